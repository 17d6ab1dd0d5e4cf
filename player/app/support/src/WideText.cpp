/*
 * Converts UTF-16 text to UTF-8 or to the locale's multibyte encoding, copies it into bounded
 * buffers and folds full-width characters to ASCII. The UTF-8 forms all run through
 * convertUtf16ToUtf8, which moves the caller's source and target pointers along; their wrappers
 * zero the buffer and hold back its last byte, so the result is terminated. A bounded conversion
 * ends between characters, not inside one.
 */
#include <player/app/support/WideText.h>

#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace Lumivex {

namespace {

using audiofile::CopyWideCounted;
using audiofile::WideLength;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// On an early return source stands at the first character not converted and target just past the
// last byte written, so the caller can go on with more room or more input. No terminator is
// written here.
Utf16ToUtf8Result convertUtf16ToUtf8(const char16_t*& source, const char16_t* sourceEnd, char*& target,
                                     char* targetEnd) noexcept {
    while (source < sourceEnd) {
        const char16_t* start = source;
        char32_t c = *source++;
        if (isHighSurrogate(c)) {
            // The other half may still come with the next piece of text, so this unit is left
            // unread.
            if (source == sourceEnd) {
                source = start;
                return Utf16ToUtf8Result::SourceEndsInSurrogatePair;
            }
            // Each half carries 10 bits: D83C DFB5 gives 10000 + F000 + 3B5 = 1F3B5 hex. A half
            // without its partner is encoded by itself in three bytes.
            if (isLowSurrogate(*source)) c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*source++) - 0xDC00);
        }
        const size_t bytes = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (static_cast<size_t>(targetEnd - target) < bytes) {
            source = start;
            return Utf16ToUtf8Result::TargetFull;
        }
        static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        char* out = target + bytes;
        // The bytes are filled from last to first, six bits at a time: E9 hex gives A9, and the 3
        // left over goes into the lead byte, C0 | 3 = C3.
        for (size_t i = bytes; i > 1; --i) {
            *--out = static_cast<char>(0x80 | (c & 0x3F));
            c >>= 6;
        }
        *--out = static_cast<char>(bytes == 1 ? c : (kLead[bytes] | c));
        target += bytes;
    }
    return Utf16ToUtf8Result::Done;
}

// Returns the bytes written without the terminator. The converter's status is dropped, so cut text
// shows only as a shorter result.
size_t wideToUtf8(const char16_t* text, char* buffer, size_t n) noexcept {
    if (!buffer || n == 0) return 0;
    std::memset(buffer, 0, n);
    const char16_t* source = text;
    char* target = buffer;
    convertUtf16ToUtf8(source, text + WideLength(text), target, buffer + n - 1);
    return static_cast<size_t>(target - buffer);
}

// The count rules here, so the source needs no terminator and a zero unit is encoded like any
// other.
Utf16ToUtf8Result wideToUtf8Counted(const char16_t* source, size_t count, char* buffer, size_t n) noexcept {
    if (!buffer || n == 0) return Utf16ToUtf8Result::TargetFull;
    std::memset(buffer, 0, n);
    char* target = buffer;
    return convertUtf16ToUtf8(source, source + count, target, buffer + n - 1);
}

std::string wideToUtf8(std::u16string_view text) {
    // At most 3 bytes a unit (a surrogate pair's 4 bytes take 2 units), and the terminator.
    std::string out(text.size() * 3 + 1, '\0');
    wideToUtf8Counted(text.data(), text.size(), out.data(), out.size());
    // The length is taken up to the first zero byte, so text with a zero unit inside ends there.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

size_t wideToMultiByte(const char16_t* text, char* buffer, size_t n) noexcept {
    if (!buffer || n == 0) return 0;
    // UTF-16 to the platform's wide characters, then the C runtime's conversion.
    std::wstring wide;
    const size_t units = WideLength(text);
    for (size_t i = 0; i < units; ++i) {
        char32_t c = text[i];
        // Joining a pair into one wide character needs a 32-bit wchar_t. A lone half is passed on
        // for wcrtomb to accept or refuse.
        if (isHighSurrogate(c) && i + 1 < units && isLowSurrogate(text[i + 1]))
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
        wide.push_back(static_cast<wchar_t>(c));
    }
    std::mbstate_t state{};
    const wchar_t* src = wide.c_str();
    size_t written = 0;
    // Character by character, so a character that does not fit ends the text cleanly.
    char one[MB_LEN_MAX];
    while (*src) {
        const size_t len = std::wcrtomb(one, *src, &state);
        // The failure value is tested first because adding to it would wrap round. One byte of n
        // stays free for the terminator.
        if (len == static_cast<size_t>(-1) || written + len > n - 1) break;
        std::memcpy(buffer + written, one, len);
        written += len;
        ++src;
    }
    buffer[written] = '\0';
    return written;
}

size_t copyWideTruncated(char16_t* buffer, size_t n, const char16_t* text) noexcept {
    return CopyWideCounted(text, WideLength(text), buffer, n);
}

// k limits the units taken from the text, n the buffer with its terminator. Trimming follows the
// cut, so "ab cd" with k = 3 gives "ab".
size_t copyWideTrimRight(size_t k, char16_t* buffer, size_t n, const char16_t* text) noexcept {
    size_t count = CopyWideCounted(text, std::min(WideLength(text), k), buffer, n);
    while (count > 0 && buffer[count - 1] == u' ') buffer[--count] = u'\0';
    return count;
}

// Folding is all or nothing: one character outside the set, such as a kanji, leaves the whole text
// unchanged. One unit becomes one unit, so out needs the length of the text plus a terminator.
size_t toHalfWidthAscii(const char16_t* text, char16_t* out, bool keep) noexcept {
    const size_t n = WideLength(text);
    auto foldable = [](char16_t c) {
        return (c >= 0x20 && c <= 0x7E) || c == 0x2019 || c == 0x3000 || c == 0x301C || (c >= 0xFF01 && c <= 0xFF5E);
    };
    if (!std::all_of(text, text + n, foldable)) {
        std::copy(text, text + n, out);
        out[n] = u'\0';
        return n;
    }
    // Full-width characters that file names may not hold stay full-width with keep.
    static constexpr char16_t kKept[] = {0xFF02, 0xFF03, 0xFF0A, 0xFF0C, 0xFF0F, 0xFF1A, 0xFF1B,
                                         0xFF1C, 0xFF1E, 0xFF1F, 0xFF20, 0xFF3E, 0xFF5C};
    for (size_t i = 0; i < n; ++i) {
        // The full-width forms lie FEE0 hex above their ASCII partners: FF21 becomes 41, an "A".
        const char16_t c = text[i];
        if (c == 0x2019) out[i] = u'\'';
        else if (c == 0x3000) out[i] = u' ';
        else if (c == 0x301C) out[i] = u'~';
        else if (c >= 0xFF01 && c <= 0xFF5E)
            out[i] = keep && std::find(std::begin(kKept), std::end(kKept), c) != std::end(kKept)
                         ? c
                         : static_cast<char16_t>(c - 0xFEE0);
        else out[i] = c;
    }
    out[n] = u'\0';
    return n;
}

// Control characters and surrogate halves count as outside the range; empty text gives false.
bool containsNonLatin1Printable(const char16_t* text) noexcept {
    for (size_t i = 0, n = WideLength(text); i < n; ++i) {
        const char16_t c = text[i];
        if (!((c >= 32 && c <= 126) || (c >= 160 && c <= 255))) return true;
    }
    return false;
}

}  // namespace Lumivex
