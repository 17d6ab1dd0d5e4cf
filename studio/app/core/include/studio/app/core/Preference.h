#pragma once
// The studio's preferences: values under the current user's registry key
// Software/VARN/LumivexStudio, read and written by the dialogs and views that own them.
#include <shared/support/CUixSingleton.h>
#include <shared/support/VPreferenceBase.h>

namespace Nerix {

class Preference : public VPreferenceBase, public CUixSingleton<Preference> {
public:
    static constexpr const char* kKeyPath = "Software\\VARN\\LumivexStudio";

    // Value names.
    static constexpr const char* kDeveloperMode = "DeveloperMode";
    static constexpr const char* kAudioDriverTypeName = "AudioDriverTypeName";
    static constexpr const char* kAudioDevice = "AudioDevice";
    static constexpr const char* kAudioSampleRate = "AudioSampleRate";
    static constexpr const char* kAudioBufferSize = "AudioBufferSize";
    // The number of tracks of the last new project the quick launcher made.
    static constexpr const char* kNumberOfTracks = "NumberOfTracks";
    static constexpr const char* kRecOutputDirectory = "RecOutputDirectory";
    static constexpr const char* kWorkingDirectory = "WorkingDirectory";
    static constexpr const char* kExportDirectory = "ExportDirectory";
    static constexpr const char* kRecentTableSortColumn = "RecentTableSortColumn";
    static constexpr const char* kRecentTableSortForward = "RecentTableSortForward";
    static constexpr const char* kPeakIndicatorDispType = "PeakIndicatorDispType";
    static constexpr const char* kMeterHoldDurationMS = "MeterHoldDurationMS";
    static constexpr const char* kLevelMeterDispType = "LevelMeterDispType";
    static constexpr const char* kShowPopupHelp = "ShowPopupHelp";
    static constexpr const char* kKeyboardType = "KeyboardType";

    // The developer access code is a setting of the machine (a value that
    // only the administrator can write), with the code the program always
    // accepted as its default.
    static constexpr const char* kDeveloperAccessCodeValue = "DeveloperAccessCode";
    static constexpr const char* kDefaultDeveloperAccessCode = "Wq7rTmX2pLe9HsKu";

    // The process-wide instance, made on first use and kept until exit: each
    // request counts one more user of the message thread's singleton, and
    // none releases it.
    static Preference& getInstance();

    // Opens the key and fixes developer mode for the object's life.
    Preference();

    bool isDeveloperMode() const { return developerMode_; }

    // The stored value or its default (the integer values of the table).
    int getIntOrDefault(const char* name);
    // KeyboardType defaults to the JIS layout (1) with the Japanese string table.
    int getKeyboardType(bool japaneseTable);

private:
    static juce::String developerAccessCode();
    bool developerMode_ = false;
};

}  // namespace Nerix
