#pragma once
// The settings and status windows of the browser page, connected to the
// running program: the preferences (devices through the device manager, the
// host's rate and quality choices), the device rate display, the recording
// settings, the info editor over the song list's selection, the level meter
// fed by the host's timer, and the disc-burn window over its burner.
//
// Made on the message thread once the host and the song list exist; gone
// before them.

#include <player/app/host/CLXHost.h>
#include <player/app/host/JuceHostDevice.h>
#include <player/parameters/actions/CommandManager.h>
#include <player/parameters/discburn/DiscBurnWindowParameters.h>
#include <player/parameters/exportsets/ExportSettings.h>
#include <player/parameters/names/ParameterTable.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class COgpPreferences;
class LumivexPlaylist;

namespace Lumivex {

class PreferencesParameters;
class DeviceSampleRateMenuParameters;
class RecSettingParameters;
class DeviceVolume;
class InfoEditorParameters;
class LevelMeterParameters;
class FileSystemVolume;

class SettingsWindows {
public:
    struct Context {
        LXParameterManager& registry;
        CLXHost& host;
        JuceHostDevice& device;
        COgpPreferences& settings;  // the program's settings key
        ExportSettings& exports;
        CommandManager& commands;
        TextLookup lookup;
        CommandManager::TextLookup commandLookup;
        // Runs a job later on the message thread (from any thread).
        std::function<void(std::function<void()>)> post;
        // The song list's selection (row Ids) and the playlist it shows.
        std::function<std::vector<uint64_t>()> selectedRowIds;
        std::function<LumivexPlaylist*()> shownPlaylist;
        // The phono EQ the current song's files were recorded through (0: none).
        std::function<uint8_t()> currentSongFilePhonoEq;
        std::function<void()> refreshSongInformation;
        std::function<void(const std::string& title, const std::string& message)> showWarning;
        // Stores the info editor's artwork bytes for the page.
        std::function<void(const std::string& path)> showInfoEditorArtwork;
        // Starts the software updater for a silent check.
        std::function<void()> launchSilentUpdateCheck;
        // The disc burner; null: a machine without one (no drives, nothing burns).
        DiscBurnBackend* discBurner = nullptr;
    };

    explicit SettingsWindows(Context context);
    ~SettingsWindows();
    SettingsWindows(const SettingsWindows&) = delete;
    SettingsWindows& operator=(const SettingsWindows&) = delete;

    // The groups, for their first values once the rest of the program has its own.
    LevelMeterParameters& levelMeter() { return *levelMeter_; }
    PreferencesParameters& preferences() { return *preferences_; }
    DeviceSampleRateMenuParameters& rateDisplay() { return *rateDisplay_; }
    // What the recorder needs of the recording settings.
    RecSettingParameters& recordingSettings() { return *recording_; }
    // The master volume's two modes (software, or the 2-channel DAC's own).
    DeviceVolume& deviceVolume() { return *deviceVolume_; }
    // The disc-burn window, which shows export settings it shares with others.
    DiscBurnWindowParameters& discBurnWindow() { return *discBurn_; }
    // An audio device arrived or went away: the device lists and the rate display are read again.
    void audioDevicesChanged();

private:
    class HostPreferences;
    class NoDiscBurner;

    Context context_;
    std::unique_ptr<HostPreferences> hostPreferences_;
    std::unique_ptr<NoDiscBurner> noDiscBurner_;
    std::unique_ptr<FileSystemVolume> volume_;
    std::unique_ptr<LevelMeterParameters> levelMeter_;
    std::unique_ptr<PreferencesParameters> preferences_;
    std::unique_ptr<DeviceSampleRateMenuParameters> rateDisplay_;
    std::unique_ptr<RecSettingParameters> recording_;
    std::unique_ptr<InfoEditorParameters> infoEditor_;
    std::unique_ptr<DiscBurnWindowParameters> discBurn_;
    std::unique_ptr<DeviceVolume> deviceVolume_;
    std::atomic<int> reportedInputType_{0};
};

}  // namespace Lumivex
