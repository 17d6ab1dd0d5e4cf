#pragma once
// The preferences window of the browser user interface as the parameters
// "Preferences/...". The device page is live: every change reopens the device
// through the device manager, and every list is rebuilt from what the open
// device offers (after an error, from what actually runs). OK makes the
// settings store agree with what was chosen; Cancel brings the device and the
// host back to the snapshot taken when the window was shown.
//
// What changes the device, and the window's OK and Cancel, runs on the
// message thread (writes that come while one waits join it); the other
// listeners run on the thread that writes their parameter. The device
// manager's notifications only post one refresh to the message thread.

#include <player/app/params/LXParameterManager.h>
#include <player/device/CLXAudioDeviceManager.h>
#include <player/parameters/exportsets/ExportSettings.h>
#include <player/parameters/names/ParameterTable.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class COgpPreferences;

namespace Lumivex {

// What the window reads and changes of the host.
class PreferencesHost {
public:
    struct ReplayGainValues {
        std::optional<double> titleGain, titlePeak, albumGain, albumPeak;
        double songGainDb = 0.0;  // the song's own gain, which shares the headroom
    };
    enum class Driver { MultiChannel, TwoChannelDac };

    virtual ~PreferencesHost() = default;
    // The device rate follows each song ("Auto").
    virtual bool getSynchronizeSampleRate() const = 0;
    virtual void setSynchronizeSampleRate(bool on) = 0;
    // The rate the user chose for the device.
    virtual double getIdealSampleRate() const = 0;
    virtual void setIdealSampleRate(double rateHz) = 0;
    // The device rate the current song wants (44100 until a song sets it).
    virtual double getWantedSampleRate() const = 0;
    // 0 without a current song.
    virtual double getCurrentSongSampleRate() const = 0;
    virtual double chooseDeviceSampleRate(double songRateHz) const = 0;
    virtual bool isPlayerRunning() const = 0;
    virtual ReplayGainValues getCurrentSongReplayGain() const = 0;
    // Hands the offset to the current player; nothing without one.
    virtual void setReplayGainOffset(double db) = 0;
    virtual bool getHighQuality() const = 0;
    virtual void setHighQuality(bool on) = 0;
    virtual bool getAutoUpdate() const = 0;
    virtual void setAutoUpdate(bool on) = 0;
    virtual void rememberDriverSettings(Driver driver, int rateHz, int bufferSize) = 0;
    // The host reads the ReplayGain mode kept in the settings (0 off, 1 by
    // song, 2 by album) into "Preferences/ReplayGain".
    virtual void restoreReplayGainSetting() = 0;
    virtual void saveSettings() = 0;
    virtual void stop() = 0;
};

class PreferencesParameters final : public CLXAudioDeviceManagerListener {
public:
    struct Hooks {
        // Runs a job later on the message thread (from any thread).
        std::function<void(std::function<void()>)> post;
        std::function<void(const std::string& title, const std::string& message)> showWarning;
        // Starts the software updater for a silent check.
        std::function<void()> launchSilentUpdateCheck;
        // Lets the disc-burning warnings the user hid appear again.
        std::function<void()> clearDriveWarnings;
        // The recording time left depends on the device.
        std::function<void()> updateTotalRecTime;
    };

    // The device settings are saved to and restored from deviceSettings.
    PreferencesParameters(LXParameterManager& registry, CLXAudioDeviceManager& devices,
                          COgpPreferences& deviceSettings, PreferencesHost& host, ExportSettings& exports,
                          TextLookup lookup, Hooks hooks);
    ~PreferencesParameters() override;
    PreferencesParameters(const PreferencesParameters&) = delete;
    PreferencesParameters& operator=(const PreferencesParameters&) = delete;

    // Every value of the window (start-up and each show or close).
    void refreshTempFolders();
    void refreshDeviceParameters();
    void refreshSampleRateList();
    void refreshPlayerQualityList();
    void setIdealAudioDeviceSampleRate(double rateHz);

    // CLXAudioDeviceManagerListener: each posts one refresh; a burst makes one.
    void audioDeviceChanged(juce::AudioIODevice*) override { scheduleRefresh(); }
    void audioDeviceStopped() override { scheduleRefresh(); }
    void audioDeviceFailed() override { scheduleRefresh(); }

private:
    class Listener;
    class MergingListener;
    void attach(std::string_view name, void (PreferencesParameters::*work)(const ParameterValue&), bool onTrigger);
    // The work is posted, writes that come while it waits joining it (run
    // inline without a post hook).
    void attachPosted(std::string_view name, void (PreferencesParameters::*work)(const ParameterValue&),
                      bool onTrigger);
    void scheduleRefresh();
    std::string text(std::string_view key) const;
    void setInt(std::string_view name, int value);
    void setString(std::string_view name, const std::string& value);
    void setList(std::string_view name, const std::vector<std::string>& items, int value);
    int intValue(std::string_view name) const;

    void onShowWindow(const ParameterValue& v);
    void onOk(const ParameterValue&);
    void onCancel(const ParameterValue&);
    void onShowControlPanel(const ParameterValue&);
    void onDeviceType(const ParameterValue& v);
    void onOutputDevice(const ParameterValue& v);
    void onInputDevice(const ParameterValue& v);
    void onSampleRate(const ParameterValue& v);
    void onBufferSize(const ParameterValue& v);
    void onOutputChannel(const ParameterValue& v);
    void onInputChannel(const ParameterValue& v);
    void onSelectedTempFolder(const ParameterValue& v);
    void onTempFolderList(const ParameterValue& v);
    void onResetWarnings(const ParameterValue&);
    void onPlayerQuality(const ParameterValue& v);
    void onReplayGain(const ParameterValue& v);

    LXParameterManager& registry_;
    CLXAudioDeviceManager& devices_;
    COgpPreferences& deviceSettings_;
    PreferencesHost& host_;
    ExportSettings& exports_;
    TextLookup lookup_;
    Hooks hooks_;
    std::shared_ptr<std::atomic<PreferencesParameters*>> self_;
    std::atomic<bool> refreshPending_{false};
    // The window as the message thread last saw it shown or closed, and
    // what it may change of the host as it was when it was shown.
    struct WindowSnapshot {
        bool synchronize = false;
        double idealRate = 0.0;
        bool highQuality = false;
        int replayGain = 0;
    };
    bool windowShown_ = false;
    WindowSnapshot shownWith_;
};

// "DeviceSampleRateMenu/SampleRate": the rate the open device runs at, or
// "No Device" while none runs; refreshed on the message thread after the
// device manager's notifications (a burst makes one refresh).
class DeviceSampleRateMenuParameters final : public CLXAudioDeviceManagerListener {
public:
    DeviceSampleRateMenuParameters(LXParameterManager& registry, CLXAudioDeviceManager& devices,
                            std::function<void(std::function<void()>)> post);
    ~DeviceSampleRateMenuParameters() override;
    DeviceSampleRateMenuParameters(const DeviceSampleRateMenuParameters&) = delete;
    DeviceSampleRateMenuParameters& operator=(const DeviceSampleRateMenuParameters&) = delete;

    void refreshSampleRates();

    void audioDeviceChanged(juce::AudioIODevice*) override { schedule(); }
    void audioDeviceStopped() override { schedule(); }
    void audioDeviceFailed() override { schedule(); }

private:
    void schedule();
    LXParameterManager& registry_;
    CLXAudioDeviceManager& devices_;
    std::function<void(std::function<void()>)> post_;
    std::shared_ptr<std::atomic<DeviceSampleRateMenuParameters*>> self_;
    std::atomic<bool> pending_{false};
};

}  // namespace Lumivex
