/*
 * Reads settings with the studio's own fallbacks. Developer mode is worked out once, in the
 * constructor, by comparing the stored entry with a code from the machine's key or, when that is
 * missing or empty, the built-in one; a later change of the entry shows only in a new object.
 */
#include <studio/app/core/Preference.h>

#include <platform/registry/Registry.h>

#include <cstring>
#include <new>

namespace Nerix {

namespace {

struct IntDefault {
    const char* name;
    int value;
};

constexpr IntDefault kIntDefaults[] = {
    {Preference::kAudioBufferSize, 0},        {Preference::kRecentTableSortColumn, 1},
    {Preference::kRecentTableSortForward, 1}, {Preference::kPeakIndicatorDispType, 0},
    {Preference::kMeterHoldDurationMS, 2000}, {Preference::kLevelMeterDispType, 0},
    {Preference::kShowPopupHelp, 1},          {Preference::kKeyboardType, 0},
};

}  // namespace

Preference& Preference::getInstance() {
    if (Preference* instance = CUixSingleton<Preference>::getInstance()) return *instance;
    throw std::bad_alloc();
}

Preference::Preference() : VPreferenceBase(kKeyPath) {
    const juce::String entered = getString(kDeveloperMode, {});
    developerMode_ = entered.isNotEmpty() && entered == developerAccessCode();  // exact, case-sensitive
}

juce::String Preference::developerAccessCode() {
    platform::RegKey key;
    std::string code;
    const std::string path = std::string(kKeyPath);
    if (platform::reg::openKey(platform::RegKey::localMachine(), path, key) == platform::ERROR_SUCCESS &&
        platform::reg::getStringUtf8(key, kDeveloperAccessCodeValue, code) == platform::ERROR_SUCCESS && !code.empty())
        return juce::String::fromUTF8(code.c_str());
    return kDefaultDeveloperAccessCode;
}

// Names are compared by content, not by pointer: MeterHoldDurationMS falls back to 2000, while a
// name without a row, such as NumberOfTracks, falls back to 0.
int Preference::getIntOrDefault(const char* name) {
    for (const auto& d : kIntDefaults)
        if (std::strcmp(d.name, name) == 0) return getInt(name, d.value);
    return getInt(name, 0);
}

// Bypasses the table, whose row for this value is fixed at 0 whatever the language.
int Preference::getKeyboardType(bool japaneseTable) { return getInt(kKeyboardType, japaneseTable ? 1 : 0); }

}  // namespace Nerix
