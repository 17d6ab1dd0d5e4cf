#pragma once
// Brings texts chosen in the browser (file paths) to Unicode normalisation
// form C, so that a decomposed "e" + U+0301 and a precomposed U+00E9 name the
// same file.

#include <player/app/params/ParameterBase.h>

namespace Lumivex {

class PrecomposedTextDescriptor final : public ParameterDescriptor {
public:
    void adjustValue(ParameterValue& value) override;
    void adjustStringSet(std::vector<std::string>& strings) override;
};

// NFC of a UTF-8 text; the text comes back unchanged when ICU reports an error.
std::string toPrecomposedUtf8(const std::string& utf8);

}  // namespace Lumivex
