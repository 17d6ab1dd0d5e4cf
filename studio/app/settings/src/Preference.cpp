/*
 * Decides once, at construction, whether the user's stored text unlocks developer mode, and
 * derives the fallback keyboard layout from the language of the string table, which it releases
 * again after reading.
 */
#include <studio/Preference.h>

#include <platform/Registry.h>
#include <support/CZRTResource.h>

juce::String Preference::developerAccessCode() {
    std::string code = "Wq7rTmX2pLe9HsKu";
    platform::RegKey key;
    if (platform::reg::openKey(platform::RegKey::localMachine(), kKeyPath, key) == platform::ERROR_SUCCESS) {
        std::string configured;
        if (platform::reg::getStringUtf8(key, "DeveloperAccessCode", configured) == platform::ERROR_SUCCESS)
            code = configured;
    }
    return juce::String::fromUTF8(code.c_str());
}

Preference::Preference() : VPreferenceBase(kKeyPath) {
    const juce::String code = developerAccessCode();
    // A machine value that is present but empty replaces the built-in code, so without the
    // non-empty test a user with no DeveloperMode value would match it.
    developerMode_ = code.isNotEmpty() && getString("DeveloperMode", {}) == code;
}

int Preference::defaultKeyboardType() {
    CZRTResource* table = CZRTSingleton<CZRTResource>::getInstance();
    const bool japanese = table && table->getString("Common_Language") == "ja";
    CZRTSingleton<CZRTResource>::release();
    return japanese ? 1 : 0;
}
