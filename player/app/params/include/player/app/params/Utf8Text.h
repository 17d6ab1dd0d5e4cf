#pragma once
// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
// U+10FFFF. Parameter texts are always valid UTF-8, as browsers fail a
// WebSocket that carries anything else in a text frame.

#include <string>
#include <string_view>

namespace Lumivex {

bool isValidUtf8(std::string_view text) noexcept;

// The text with every byte that does not begin a valid sequence (and each
// truncated sequence) replaced by U+FFFD; valid text comes back unchanged.
std::string toValidUtf8(std::string_view text);

}  // namespace Lumivex
