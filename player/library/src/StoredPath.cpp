/*
 * Keeps a file path as the text of an XML element so that the same bytes come back, even if they
 * are not valid UTF-8 or hold control characters. Writing scans the path first and percent-escapes
 * it only when some byte needs it, marking the element with an attribute. Reading undoes escapes
 * only where that mark is present.
 */
#include <player/library/StoredPath.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string_view>

namespace Lumivex {

namespace {

constexpr const char* kEscapedPath = "escaped";

// The length of the valid UTF-8 sequence at `at` that is no control
// character; 0 when the byte there must be escaped.
size_t plainSequenceAt(std::string_view text, size_t at) {
    // A signed char would make bytes from 0x80 up negative and break the range tests below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return lead < 0x20 || lead == 0x7F || lead == '%' ? 0 : 1;
    size_t length = 0;
    uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Refuses overlong forms, surrogates and the controls 0x80 to 0x9F: C2 85 decodes to 0x85, so
    // both bytes end up escaped.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0x80 && code < 0xA0)) return 0;
    return length;
}

bool needsEscapes(std::string_view path) {
    for (size_t at = 0; at < path.size();) {
        const size_t n = plainSequenceAt(path, at);
        // A percent sign alone forces no escaping: without the mark, 50%41.wav is read back as it
        // stands.
        if (n == 0 && path[at] != '%') return true;
        at += n == 0 ? 1 : n;
    }
    return false;
}

// Percent signs are escaped too, which keeps decoding unambiguous: the bytes 61 FF 25 become
// a%FF%25.
std::string escapedPath(std::string_view path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    for (size_t at = 0; at < path.size();) {
        if (const size_t n = plainSequenceAt(path, at); n > 0) {
            out.append(path.substr(at, n));
            at += n;
            continue;
        }
        const auto b = static_cast<unsigned char>(path[at++]);
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::string unescapedPath(std::string_view text) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        // A percent sign without two hex digits after it stays literal, so a trailing %4 is kept.
        if (text[at] == '%' && at + 2 < text.size() && digit(text[at + 1]) >= 0 && digit(text[at + 2]) >= 0) {
            out += static_cast<char>(digit(text[at + 1]) * 16 + digit(text[at + 2]));
            at += 2;
        } else {
            out += text[at];
        }
    }
    return out;
}

}  // namespace

void setStoredPath(juce::XmlElement& element, const std::string& path) {
    if (needsEscapes(path)) {
        element.setAttribute("encoding", kEscapedPath);
        element.addTextElement(escapedPath(path));
    } else {
        // c_str() would end at a NUL byte, but such a path has taken the escaping branch.
        element.addTextElement(juce::String::fromUTF8(path.c_str()));
    }
}

std::string storedPath(const juce::XmlElement& element) {
    const std::string text = element.getAllSubText().toStdString();
    return element.getStringAttribute("encoding") == kEscapedPath ? unescapedPath(text) : text;
}

}  // namespace Lumivex
