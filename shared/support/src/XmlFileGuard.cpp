#include <shared/support/XmlFileGuard.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The root element begins at the first '<' that opens neither a declaration,
// an instruction nor a comment; from there on, "<?" is refused.
bool hasInstructionInContent(std::string_view text) {
    size_t at = 0;
    for (;;) {
        at = text.find('<', at);
        if (at == std::string_view::npos || at + 1 >= text.size()) return false;
        const char next = text[at + 1];
        if (next == '?') {
            const size_t end = text.find("?>", at + 2);
            if (end == std::string_view::npos) return false;  // the parser stops at the end
            at = end + 2;
            continue;
        }
        if (next == '!') {
            const size_t end = text.find('>', at + 2);
            if (end == std::string_view::npos) return false;
            at = end + 1;
            continue;
        }
        break;
    }
    return text.find("<?", at) != std::string_view::npos;
}

}  // namespace

XmlFileCheck checkXmlText(std::string_view bytes, size_t maxBytes) {
    if (bytes.size() > maxBytes) return XmlFileCheck::tooLarge;
    if (bytes.substr(0, kBom.size()) == kBom) bytes.remove_prefix(kBom.size());
    if (bytes.find('\0') != std::string_view::npos) return XmlFileCheck::nulCharacter;
    if (!isValidUtf8(bytes)) return XmlFileCheck::invalidUtf8;
    if (hasInstructionInContent(bytes)) return XmlFileCheck::instructionInContent;
    return XmlFileCheck::ok;
}

std::unique_ptr<juce::XmlElement> parseXmlFile(const juce::File& file, size_t maxBytes, XmlFileCheck* why) {
    auto fail = [why](XmlFileCheck check) {
        if (why) *why = check;
        return std::unique_ptr<juce::XmlElement>();
    };
    if (why) *why = XmlFileCheck::ok;
    const juce::String path = file.getFullPathName();
    int fd;
    do {
        fd = ::open(path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(errno == ENOENT ? XmlFileCheck::notARegularFile : XmlFileCheck::unreadable);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(XmlFileCheck::unreadable);
    if (!S_ISREG(st.st_mode)) return fail(XmlFileCheck::notARegularFile);
    if (uint64_t(st.st_size) > maxBytes) return fail(XmlFileCheck::tooLarge);

    // Read up to one byte more than allowed: a file that grew meanwhile is
    // judged by what is there.
    std::string bytes(size_t(st.st_size) + 1, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(XmlFileCheck::unreadable);
        if (n == 0) break;
        got += size_t(n);
    }
    bytes.resize(got);
    if (const XmlFileCheck check = checkXmlText(bytes, maxBytes); check != XmlFileCheck::ok) return fail(check);

    std::string_view text = bytes;
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    juce::XmlDocument document(juce::String::fromUTF8(text.data(), int(text.size())));
    return document.getDocumentElement();
}

}  // namespace support
