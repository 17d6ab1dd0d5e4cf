#pragma once
// The DSD idle pattern: the byte a 1-bit stream carries when it is silent
// (equal numbers of ones and zeros, so its level is zero and it clicks
// nowhere), read with the first sample in the most significant bit. Every
// library that pads, fills or recognises silence in DSD uses this one value.
#include <cstdint>

namespace platform {

inline constexpr uint8_t kDsdIdleByte = 0x96;
// The same pattern with the first sample in the least significant bit.
inline constexpr uint8_t kDsdIdleByteLsbFirst = 0x69;

}  // namespace platform
