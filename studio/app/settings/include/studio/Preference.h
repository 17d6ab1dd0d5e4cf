#pragma once
// The studio application's preferences: values under
// HKEY_CURRENT_USER\Software\VARN\LumivexStudio, one process-wide object.
#include <support/CZRTSingleton.h>
#include <support/VPreferenceBase.h>

class Preference : public VPreferenceBase {
public:
    static constexpr const char* kKeyPath = "Software\\VARN\\LumivexStudio";

    Preference();

    // The process-wide instance, created on first use and kept to the end.
    static Preference* getInstance() { return CZRTSingleton<Preference>::getInstance(); }

    // Fixed when the object is made: the user's DeveloperMode value equals the
    // access code exactly.
    bool isDeveloperMode() const { return developerMode_; }

    // The keyboard layout used when KeyboardType is absent: 1 with the
    // Japanese string table, else 0.
    static int defaultKeyboardType();

    // The access code is a setting of the machine (HKEY_LOCAL_MACHINE, same
    // key, value DeveloperAccessCode), whose default is the code the program
    // has always accepted.
    static juce::String developerAccessCode();

private:
    bool developerMode_ = false;
};
