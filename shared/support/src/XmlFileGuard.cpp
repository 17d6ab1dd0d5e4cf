#include <shared/support/XmlFileGuard.h>

#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace support {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint32_t cp;
        if ((b & 0xE0) == 0xC0) {
            length = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            cp = b & 0x07;
        } else {
            return false;  // a continuation byte or 0xF8..0xFF where a character starts
        }
        if (n - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Before the root element only white space, instructions and comments may
// stand (a document type is dropped before this check); the root begins at
// the first '<' that opens none of them. From there on every "<?" is refused,
// and every "<!" that opens neither a comment nor a CDATA section, wherever
// it stands: the scan is deliberately blind to comments and sections, so a
// text that could not reach the parser as content still refuses a document.
XmlFileCheck checkMarkup(std::string_view text) {
    size_t at = 0;
    for (;;) {
        at = text.find('<', at);
        if (at == std::string_view::npos || at + 1 >= text.size()) return XmlFileCheck::ok;
        const std::string_view rest = text.substr(at);
        if (rest[1] == '?') {
            const size_t end = text.find("?>", at + 2);
            if (end == std::string_view::npos) return XmlFileCheck::ok;  // the parser stops at the end
            at = end + 2;
            continue;
        }
        if (rest.starts_with("<!--")) {
            const size_t end = text.find("-->", at + 4);
            if (end == std::string_view::npos) return XmlFileCheck::ok;
            at = end + 3;
            continue;
        }
        if (rest[1] == '!') return XmlFileCheck::declarationInProlog;
        break;
    }
    for (at = text.find('<', at + 1); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at);
        if (rest.size() < 2) break;
        if (rest[1] == '?') return XmlFileCheck::instructionInContent;
        if (rest[1] == '!' && !rest.starts_with("<!--") && !rest.starts_with("<![CDATA["))
            return XmlFileCheck::declarationInContent;
    }
    return XmlFileCheck::ok;
}

// Every '&' opens a whole reference: one of the five predefined entities, or
// a character reference of 1-6 hex digits after "#x" or 1-7 decimal digits
// after "#", naming a character other than NUL, a surrogate or anything above
// U+10FFFF; then ';'. With no document type there is no other entity, and
// JUCE's reader goes wrong on the rest: it runs past the end of the text on
// a reference cut short, writes whatever number it read, and parses an
// unknown entity's name as markup ("&<x>&a;").
bool hasBadReference(std::string_view text) {
    static constexpr std::string_view kPredefined[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        const std::string_view rest = text.substr(at + 1);
        if (std::any_of(std::begin(kPredefined), std::end(kPredefined),
                        [&](std::string_view name) { return rest.starts_with(name); }))
            continue;
        if (!rest.starts_with('#')) return true;
        size_t i = at + 2;
        const bool hex = i < text.size() && text[i] == 'x';
        if (hex) ++i;
        const size_t most = hex ? 6 : 7;
        uint32_t value = 0;
        size_t digits = 0;
        for (; i < text.size() && digits <= most; ++i, ++digits) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            value = value * (hex ? 16 : 10) + uint32_t(digit);
        }
        if (digits == 0 || digits > most || i >= text.size() || text[i] != ';') return true;
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return true;
    }
    return false;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Drops a document type before the root that only names a DTD. A document
// type with an internal subset (its declarations could define entities) is
// refused. Anything else is left as it is for checkMarkup to judge.
XmlFileCheck dropDocumentType(std::string& text) {
    size_t at = 0;
    for (;;) {
        at = text.find('<', at);
        if (at == std::string::npos || at + 1 >= text.size()) return XmlFileCheck::ok;
        const std::string_view rest = std::string_view(text).substr(at);
        if (rest[1] == '?') {
            const size_t end = text.find("?>", at + 2);
            if (end == std::string::npos) return XmlFileCheck::ok;
            at = end + 2;
        } else if (rest.starts_with("<!--")) {
            const size_t end = text.find("-->", at + 4);
            if (end == std::string::npos) return XmlFileCheck::ok;
            at = end + 3;
        } else if (equalsIgnoringAsciiCase(rest.substr(0, 9), "<!DOCTYPE")) {
            const size_t end = text.find('>', at);
            if (end == std::string::npos) return XmlFileCheck::declarationInProlog;
            if (text.find('[', at) < end) return XmlFileCheck::declarationInProlog;
            text.erase(at, end + 1 - at);
            return XmlFileCheck::ok;  // a second one is refused by checkMarkup
        } else {
            return XmlFileCheck::ok;
        }
    }
}

}  // namespace

XmlFileCheck checkXmlText(std::string_view bytes, size_t maxBytes) {
    if (bytes.size() > maxBytes) return XmlFileCheck::tooLarge;
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    if (bytes.find('\0') != std::string_view::npos) return XmlFileCheck::nulCharacter;
    if (!isValidUtf8(bytes)) return XmlFileCheck::invalidUtf8;
    if (hasBadReference(bytes)) return XmlFileCheck::badReference;
    return checkMarkup(bytes);
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml(std::string_view bytes, size_t maxBytes, XmlFileCheck* why,
                                                    bool keepWhitespaceText) {
    auto fail = [why](XmlFileCheck check) {
        if (why) *why = check;
        return std::unique_ptr<juce::XmlElement>();
    };
    if (why) *why = XmlFileCheck::ok;
    if (bytes.size() > maxBytes) return fail(XmlFileCheck::tooLarge);
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    // Valid UTF-8 first, so that the rewrite below only ever cuts at ASCII.
    if (bytes.find('\0') != std::string_view::npos) return fail(XmlFileCheck::nulCharacter);
    if (!isValidUtf8(bytes)) return fail(XmlFileCheck::invalidUtf8);
    std::string text(bytes);
    if (const XmlFileCheck check = dropDocumentType(text); check != XmlFileCheck::ok) return fail(check);

    // The check runs on the very bytes the parser walks: those of the JUCE
    // string, which for valid UTF-8 are the text's own (compared, not assumed).
    const juce::String document = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    const std::string_view seen(document.toRawUTF8(), document.getNumBytesAsUTF8());
    if (seen != text) return fail(XmlFileCheck::invalidUtf8);
    if (const XmlFileCheck check = checkXmlText(seen, maxBytes); check != XmlFileCheck::ok) return fail(check);
    juce::XmlDocument parser(document);
    parser.setEmptyTextElementsIgnored(!keepWhitespaceText);
    return parser.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, size_t maxBytes, XmlFileCheck* why,
                                                bool keepWhitespaceText) {
    if (why) *why = XmlFileCheck::ok;
    std::string bytes;
    const auto refusal = platform::files::readRegularFile(file.getFullPathName().toStdString(), maxBytes, bytes);
    if (refusal != platform::files::FileRefusal::none) {
        if (why)
            *why = refusal == platform::files::FileRefusal::tooLarge      ? XmlFileCheck::tooLarge
                   : refusal == platform::files::FileRefusal::unreadable ? XmlFileCheck::unreadable
                                                                          : XmlFileCheck::notARegularFile;
        return nullptr;
    }
    return parseUntrustedXml(bytes, maxBytes, why, keepWhitespaceText);
}

const char* describe(XmlFileCheck check) {
    switch (check) {
        case XmlFileCheck::ok: return "is well formed";
        case XmlFileCheck::notARegularFile: return "is missing or not a regular file";
        case XmlFileCheck::unreadable: return "cannot be read";
        case XmlFileCheck::tooLarge: return "is too large";
        case XmlFileCheck::invalidUtf8: return "is not valid UTF-8";
        case XmlFileCheck::nulCharacter: return "holds a NUL character";
        case XmlFileCheck::instructionInContent: return "holds a processing instruction inside its root element";
        case XmlFileCheck::declarationInContent: return "holds a declaration inside its root element";
        case XmlFileCheck::declarationInProlog: return "declares a document type or entities of its own";
        case XmlFileCheck::badReference: return "holds a malformed or unknown reference";
    }
    return "is refused";
}

}  // namespace support
