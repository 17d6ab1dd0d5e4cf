/*
 * Builds the parameter groups behind the settings windows and ties them to the host, the audio
 * device and each other through small callbacks. Requests from a group reach the host or device
 * through its hooks, while levels, rate changes and DAC reports come back through listeners
 * registered here. Those listeners hold plain pointers into the groups, so the constructor creates
 * a group before anything that points at it, and the destructor detaches the listeners before the
 * groups they use are gone.
 */
#include <player/app/settings/SettingsWindows.h>

#include <player/app/host/DeviceVolume.h>

#include <player/device/CLXAudioDeviceManager.h>
#include <player/parameters/infoeditor/InfoEditorParameters.h>
#include <player/parameters/levelmeter/LevelMeterParameters.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/preferences/PreferencesParameters.h>
#include <player/parameters/recsettings/RecSettingParameters.h>

#include <shared/support/CLXPreferences.h>

#include <juce_core/juce_core.h>

namespace Lumivex {

// The preferences window's view of the host.
class SettingsWindows::HostPreferences final : public PreferencesHost {
public:
    // Only references are kept, so the host and the settings must outlive this object.
    HostPreferences(CLXHost& host, COgpPreferences& settings) : host_(host), settings_(settings) {}

    bool getSynchronizeSampleRate() const override { return host_.getSynchronizeSampleRate(); }
    void setSynchronizeSampleRate(bool on) override { host_.setSynchronizeSampleRate(on); }
    double getIdealSampleRate() const override { return host_.getIdealAudioDeviceSampleRate(); }
    void setIdealSampleRate(double rateHz) override { host_.setIdealAudioDeviceSampleRate(rateHz); }
    double getWantedSampleRate() const override { return host_.getWantedSampleRate(); }
    double getCurrentSongSampleRate() const override { return host_.getCurrentSongSampleRate(); }
    double chooseDeviceSampleRate(double songRateHz) const override { return host_.chooseDeviceSampleRate(songRateHz); }
    bool isPlayerRunning() const override {
        const CAudioFilePlayer* player = host_.getCurrentPlayer();
        // With no current player the answer is false, the same as for a player that is not
        // running.
        return player != nullptr && player->IsRunning();
    }
    ReplayGainValues getCurrentSongReplayGain() const override {
        const auto& song = host_.getCurrentSongRecord();
        if (!song) return {};
        // The values are matched by position, so their order must follow that of ReplayGainValues;
        // the last one comes from the record's sound part, not from its track or album gains.
        return {song->trackGain, song->trackPeak, song->albumGain, song->albumPeak, song->sound.gainDb};
    }
    void setReplayGainOffset(double db) override {
        // Acts on the current player only: without one the offset is dropped, and no copy is kept
        // here for a later player.
        if (CAudioFilePlayer* player = host_.getCurrentPlayer()) player->SetReplayGainDb(db);
    }
    bool getHighQuality() const override { return host_.getHighQuality(); }
    void setHighQuality(bool on) override { host_.setHighQuality(on); }
    bool getAutoUpdate() const override { return host_.getAutoUpdate(); }
    void setAutoUpdate(bool on) override { host_.setAutoUpdate(on); }
    void rememberDriverSettings(Driver driver, int rateHz, int bufferSize) override {
        // The host takes a yes or no instead of the driver itself, so every driver other than
        // TwoChannelDac is passed as false.
        host_.rememberDriverSettings(driver == Driver::TwoChannelDac, rateHz, bufferSize);
    }
    void restoreReplayGainSetting() override {
        // The host needs the derived CLXPreferences, while this class holds the base type.
        // Settings of another type fail the cast and nothing is restored; saveSettings does the
        // same.
        if (auto* preferences = dynamic_cast<CLXPreferences*>(&settings_)) host_.restoreReplayGainSetting(*preferences);
    }
    void saveSettings() override {
        if (auto* preferences = dynamic_cast<CLXPreferences*>(&settings_)) host_.saveSettings(*preferences);
    }
    void stop() override { host_.stop(); }

private:
    CLXHost& host_;
    COgpPreferences& settings_;
};

// A machine without a disc burner: no drives, so nothing is ready to burn
// and no session ever runs; a burn or erase asked for anyway is logged.
class SettingsWindows::NoDiscBurner final : public DiscBurnBackend {
public:
    void stopDrivePolling() override {}
    void startDrivePolling() override {}
    void refreshSourceChoices() override {}
    void refreshDrives() override {}
    void selectDrive(int) override {}
    void closeDrive() override {}
    void ejectDrive() override {}
    bool driveWritesCdText() const override { return false; }
    bool isDiscReadyForBurn() const override { return false; }
    void setAlbumInfoFromSongs(bool) override {}
    void scheduleGapWarning() override {}
    void scheduleBurn() override { juce::Logger::writeToLog("No disc burner: the burn request is ignored."); }
    void scheduleErase() override { juce::Logger::writeToLog("No disc burner: the erase request is ignored."); }
};

SettingsWindows::SettingsWindows(Context context) : context_(std::move(context)) {
    // From here on the context must be read through context_, because the parameter has been moved
    // from.
    auto& c = context_;
    auto& devices = c.device.getDeviceManager();
    hostPreferences_ = std::make_unique<HostPreferences>(c.host, c.settings);
    volume_ = std::make_unique<FileSystemVolume>();
    // Created exactly when the context brings no burner, which is what lets the disc-burn window
    // below dereference one or the other without a further test.
    if (c.discBurner == nullptr) noDiscBurner_ = std::make_unique<NoDiscBurner>();

    LevelMeterParameters::Hooks meter;
    meter.peakHoldMs = [&host = c.host] { return host.getPeakHoldMs(); };
    meter.clipHoldMs = [&host = c.host] { return host.getClipHoldMs(); };
    meter.setPeakHoldMs = [&host = c.host](int ms) { host.setPeakHoldMs(ms); };
    meter.setClipHoldMs = [&host = c.host](int ms) { host.setClipHoldMs(ms); };
    meter.isViewSwitched = [&registry = c.registry] {
        const auto* view = registry.getParameter(ParameterName::ViewMenu::SwitchView);
        // A missing parameter counts as not switched, and so does any value other than 1.
        return view != nullptr && view->getValue().asInt() == 1;
    };
    levelMeter_ = std::make_unique<LevelMeterParameters>(c.registry, c.lookup, std::move(meter));
    // The first callback feeds channel 0 from the left level and channel 1 from the right, then
    // the clip status; the second resets the meters. Both hold a plain pointer to the meter, so
    // the sink must be detached before levelMeter_ goes.
    c.host.setLevelSink(
        [meter = levelMeter_.get()](double left, double right, int clip) {
            meter->updateLevels(0, static_cast<float>(left));
            meter->updateLevels(1, static_cast<float>(right));
            meter->updateClipStatus(clip);
        },
        [meter = levelMeter_.get()] { meter->resetMeters(); });

    RecSettingParameters::Hooks rec;
    rec.deviceSampleRate = [&device = c.device] { return device.getCurrentSampleRate(); };
    rec.inputDeviceName = [&devices] {
        // The device is tested on each call, so the name becomes empty when no device is open.
        return devices.getCurrentAudioDevice() != nullptr ? devices.getCurrentDeviceName(true).toStdString()
                                                          : std::string();
    };
    rec.refreshSongInformation = c.refreshSongInformation;
    rec.setPhonoEqType = [&host = c.host](int type) { host.setPhonoEqType(type); };
    // The 2-channel DAC's input type follows the setting, and the setting
    // follows what the DAC reports.
    rec.sendInputType = [&device = c.device](int type) { device.sendInputType(type); };
    // Reads 0 until the DAC has reported a type.
    rec.reportedInputType = [this] { return reportedInputType_.load(); };
    // The folder is asked for through the export window; its answer changes the output folder.
    rec.requestOutputFolder = [&registry = c.registry] {
        if (auto* p = registry.getParameter(ParameterName::Export::SelectOutputFolder)) p->trigger();
    };
    recording_ = std::make_unique<RecSettingParameters>(c.registry, c.exports, c.settings, *volume_, c.lookup,
                                                        std::move(rec));

    PreferencesParameters::Hooks prefs;
    prefs.post = c.post;
    prefs.showWarning = c.showWarning;
    prefs.launchSilentUpdateCheck = c.launchSilentUpdateCheck;
    // Points straight at the recording settings, so recording_ has to be created before
    // preferences_ and destroyed after it.
    prefs.updateTotalRecTime = [rec = recording_.get()] { rec->updateTotalRecTime(); };
    preferences_ = std::make_unique<PreferencesParameters>(c.registry, devices, c.settings, *hostPreferences_,
                                                           c.exports, c.lookup, std::move(prefs));
    rateDisplay_ = std::make_unique<DeviceSampleRateMenuParameters>(c.registry, devices, c.post);
    // The player's quality choices follow a rate the device was switched to.
    c.device.setRateChangedListener([preferences = preferences_.get()] { preferences->refreshPlayerQualityList(); });
    // The two hooks are given by position: first the test for DAC output, then the call that sends
    // a volume step to the device.
    deviceVolume_ = std::make_unique<DeviceVolume>(
        c.registry, c.host,
        DeviceVolume::Hooks{[&device = c.device] { return device.isTwoChannelDacOutput(); },
                            [&device = c.device](int step) { device.sendVolume(step); }});
    // Registered only now because the reports use both deviceVolume_ and recording_. Volume steps
    // travel both ways: sendVolume above takes them to the device, and this callback brings the
    // device's own back.
    c.device.setDacReports([volume = deviceVolume_.get()](int step) { volume->applyDeviceVolume(step); },
                           [this](int type) {
                               // Stored before the sync, so that a read through the
                               // reportedInputType hook during it gets the new type and not the
                               // previous one.
                               reportedInputType_ = type;
                               recording_->syncInputType();
                           });

    InfoEditorParameters::Hooks info;
    info.post = c.post;
    info.selectedRowIds = c.selectedRowIds;
    info.currentPlaylist = c.shownPlaylist;
    info.currentSongFilePhonoEq = c.currentSongFilePhonoEq;
    // Either condition alone blocks edits, and both are asked of the host afresh on each call.
    info.editsBlocked = [&host = c.host] { return host.isTransportBusy() || host.isInputMonitoring(); };
    info.showWarning = c.showWarning;
    info.showArtwork = c.showInfoEditorArtwork;
    infoEditor_ = std::make_unique<InfoEditorParameters>(c.registry, c.commands, c.commandLookup, std::move(info));

    discBurn_ = std::make_unique<DiscBurnWindowParameters>(
        c.registry, c.exports, c.discBurner != nullptr ? *c.discBurner : *noDiscBurner_);
}

SettingsWindows::~SettingsWindows() {
    context_.device.setDacReports({}, {});
    context_.device.setRateChangedListener({});
    deviceVolume_.reset();
    // The level sink points at levelMeter_, so it is detached before that group is reset at the
    // end.
    context_.host.setLevelSink({});
    discBurn_.reset();
    infoEditor_.reset();
    rateDisplay_.reset();
    // Goes before recording_, which its updateTotalRecTime hook points at.
    preferences_.reset();
    recording_.reset();
    levelMeter_.reset();
}

// Needs no null tests, because both groups exist from the end of the constructor until the
// destructor.
void SettingsWindows::audioDevicesChanged() {
    preferences_->refreshDeviceParameters();
    rateDisplay_->refreshSampleRates();
}

}  // namespace Lumivex
