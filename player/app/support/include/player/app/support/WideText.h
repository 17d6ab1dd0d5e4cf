#pragma once
// UTF-16 texts (song fields, tags) into UTF-8 and the C runtime's multibyte
// form, bounded copies into fixed buffers, and the folding of full-width
// Japanese input to ASCII. Buffers are caller-owned; a buffer of n units or
// bytes always ends terminated.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Lumivex {

enum class Utf16ToUtf8Result : int { Done = 0, SourceEndsInSurrogatePair = 1, TargetFull = 2 };

// Lenient conversion: lone surrogates are encoded by themselves. On TargetFull
// the positions stay at the character that did not fit; on
// SourceEndsInSurrogatePair the source position stays at the lone high surrogate.
Utf16ToUtf8Result convertUtf16ToUtf8(const char16_t*& source, const char16_t* sourceEnd, char*& target,
                                     char* targetEnd) noexcept;

// Whole terminated text into at most n - 1 bytes; returns the byte length.
size_t wideToUtf8(const char16_t* text, char* buffer, size_t n) noexcept;
// Exactly count units (no terminator needed) into at most n - 1 bytes.
Utf16ToUtf8Result wideToUtf8Counted(const char16_t* source, size_t count, char* buffer, size_t n) noexcept;
// The whole text (a settings value, a tag) as UTF-8, through wideToUtf8Counted.
std::string wideToUtf8(std::u16string_view text);
// Through the C runtime's conversion of the current locale; returns the byte length.
size_t wideToMultiByte(const char16_t* text, char* buffer, size_t n) noexcept;

// At most n - 1 units; returns the copied length.
size_t copyWideTruncated(char16_t* buffer, size_t n, const char16_t* text) noexcept;
// At most min(k, n - 1) units, trailing spaces of the copy removed; returns the final length.
size_t copyWideTrimRight(size_t k, char16_t* buffer, size_t n, const char16_t* text) noexcept;

// Full-width ASCII forms (and U+2019, U+3000, U+301C) to ASCII when the whole
// text is made of them and ASCII; any other character leaves the text
// unchanged. keep holds back the characters not allowed in file names.
// out needs room for the text and its terminator; returns the output length.
size_t toHalfWidthAscii(const char16_t* text, char16_t* out, bool keep) noexcept;

// True when some unit lies outside 32..126 and 160..255.
bool containsNonLatin1Printable(const char16_t* text) noexcept;

}  // namespace Lumivex
