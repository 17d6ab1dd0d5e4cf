// The XML guard with JUCE's parser behind it, under libFuzzer. The guard's
// promise is that whatever it lets through the parser finishes quickly and
// reads only its own buffer, so a hang here (libFuzzer's -timeout) or an
// AddressSanitizer report is a fault of the guard.
#include <shared/support/XmlFileGuard.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const bool keepWhitespaceText : {false, true}) {
        support::XmlFileCheck why{};
        const auto root = support::parseUntrustedXml(bytes, 1 << 16, &why, keepWhitespaceText);
        if (root && why != support::XmlFileCheck::ok) std::abort();
        if (root) (void)root->toString();
    }
    return 0;
}
