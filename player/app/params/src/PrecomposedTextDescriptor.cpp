#include <player/app/params/PrecomposedTextDescriptor.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace Lumivex {

std::string toPrecomposedUtf8(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return utf8;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(utf8);
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return utf8;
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
