#pragma once
// The control panel's settings, under "Software\Qo I Control Panel". Its
// texts (setlists) are longer: strings are read into 2048 characters with the
// limit 2047, at most 2046 characters of text. The panel has one store at a
// time, taken through CUixSingleton<QCPreference>: the first getInstance opens
// the key, the release that brings the count to 0 closes it.
#include <shared/support/CUixSingleton.h>
#include <shared/support/VPreferenceBase.h>

class QCPreference : public VPreferenceBase {
public:
    static constexpr int kStringBufferChars = 2048;
    static constexpr const char* kKeyPath = "Software\\Qo I Control Panel";

    QCPreference() : VPreferenceBase(kKeyPath) {}
    juce::String getString(const juce::String& name, const juce::String& defaultText) override;
};
