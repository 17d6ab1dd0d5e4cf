/*
 * Checks text for valid UTF-8 and repairs it where it is not. Both functions walk the text with
 * the same sequence check, which gives the number of bytes to step over or 0 for a bad byte.
 */
#include <player/app/params/Utf8Text.h>

#include <cstdint>

namespace Lumivex {

namespace {

// Length of the valid sequence at text[pos], or 0 when none starts there.
size_t validSequenceLength(std::string_view text, size_t pos) noexcept {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;       // overlong
        else if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;       // overlong
        else if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Comes before any further byte is read, so a sequence cut off at the end is invalid and
    // nothing past the text is touched.
    if (text.size() - pos < length) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) noexcept {
    for (size_t pos = 0; pos < text.size();) {
        // Runs of ASCII are the common case.
        if (static_cast<uint8_t>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const size_t n = validSequenceLength(text, pos);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string toValidUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t pos = 0; pos < text.size();) {
        const size_t n = validSequenceLength(text, pos);
        if (n == 0) {
            // One U+FFFD per bad byte, then a fresh try at the next. E2 82 41 gives two of them
            // and then "A": E2 lacks its third byte, and 82 cannot start a sequence. Three bytes
            // thus become seven, so the result can outgrow the input.
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(text.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

}  // namespace Lumivex
