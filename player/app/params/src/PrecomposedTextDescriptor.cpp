#include <player/app/params/PrecomposedTextDescriptor.h>

#include <unicode/normalizer2.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

namespace Lumivex {

namespace {

bool isValidUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::string toPrecomposedUtf8(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return utf8;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(utf8);
    // Text already in NFC comes back as it is, unless it is not UTF-8 at all:
    // bytes that are no UTF-8 become U+FFFD, as the conversion reads them.
    if (isValidUtf8(utf8) && nfc->isNormalized(source, status) && U_SUCCESS(status)) return utf8;
    status = U_ZERO_ERROR;
    const icu::UnicodeString composed = nfc->normalize(source, status);
    if (U_FAILURE(status)) return utf8;
    std::string out;
    composed.toUTF8String(out);
    return out;
}

void PrecomposedTextDescriptor::adjustValue(ParameterValue& value) {
    if (value.getType() == ParameterValueType::String) value.setString(toPrecomposedUtf8(value.asString()));
}

void PrecomposedTextDescriptor::adjustStringSet(std::vector<std::string>& strings) {
    for (auto& s : strings) s = toPrecomposedUtf8(s);
}

}  // namespace Lumivex
