#pragma once
// The one place where the studio decides which audio device it uses: only
// the ASIO type, a short list of driver names and the three DSD rates the
// transport records and plays. It restores the last device at start, writes
// it back when a dialog confirms, opens and closes the device through the
// device manager (closing any device it ends up with at another rate), fills
// the audio-setting panel's lists, keeps a snapshot a cancelled dialog puts
// back, and starts the 2-channel DAC's own setting tool. Message thread only.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

class VPreferenceBase;

namespace Nerix {

class AudioSettingSlaveComponent;

class AudioSetting {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void audioSettingChanged(AudioSetting& setting) = 0;
        virtual void audioDeviceClosed() = 0;
        virtual void deviceListChanged(AudioSetting& setting) = 0;
    };

    // Starts the 2-channel DAC's setting tool, at most one at a time.
    class DAC3RSettingLauncher {
    public:
        virtual ~DAC3RSettingLauncher() = default;
        virtual bool launch() = 0;
    };
    class DAC3RSettingLauncherImpl : public DAC3RSettingLauncher {
    public:
        ~DAC3RSettingLauncherImpl() override;
        // True when the tool runs: one started earlier that still runs, or
        // one started now from where its installation says it lives.
        bool launch() override;

    private:
        std::unique_ptr<juce::ChildProcess> process_;
    };

    struct DeviceSnapshot {
        juce::String typeName, deviceName;
        int bufferSize = 0;
        double sampleRate = 0;
        // No device counts as empty names, 0 and 0.
        bool differsFrom(juce::AudioIODevice* device) const;
    };

    // A list entry for each device type the studio allows: the type (owned
    // by the device manager) and its accepted output device names.
    struct AudioDeviceStruct {
        juce::AudioIODeviceType* type = nullptr;
        juce::StringArray deviceNames;
    };

    static constexpr const char* kNoDevice = "---";
    // No driver has this name: opening it closes the open device.
    static constexpr const char* kOffDevice = "OffDeviceString";
    static constexpr const char* kTwoChannelDriver = "VARN 2ch 1zar Audio Device";
    static constexpr const char* kExDriverPrefix = "VARN Ex ASIO Driver";
    static constexpr const char* kSettingToolDisplayName = "VARN TD-DAC-3R Setting Tool";
    static constexpr const char* kSettingToolExecutable = "TDDAC3RSettingTool";

    static juce::StringArray allowedDeviceTypes;
    static juce::StringArray allowedDriverNames;
    static juce::Array<int32_t> allowedSampleRates;
    // Fills the three lists; developer mode adds two drivers of other makers.
    static void initialiseDeviceLists(bool developerMode);
    // When set (the program sets it), a start with no device stored at all
    // opens the multi-channel driver (else the first accepted one) at the
    // first allowed rate, so that a new user can record at once. Off by
    // default: a stored "nothing" stays no device either way.
    static bool openDeviceAtFirstStart;

    // Rebuilds the lists, reads the stored choice and opens that device.
    // preferences may be null: then nothing is read or written.
    AudioSetting(juce::AudioDeviceManager* devices, VPreferenceBase* preferences);
    ~AudioSetting();
    AudioSetting(const AudioSetting&) = delete;
    AudioSetting& operator=(const AudioSetting&) = delete;

    void rebuildDeviceLists();
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    int getNumListeners() const { return static_cast<int>(listeners_.size()); }

    // ---- device control: each answers whether a device is open afterwards ----
    bool openDevice(juce::String name, int bufferSize, const juce::BigInteger& inputChannels,
                    const juce::BigInteger& outputChannels, double sampleRate);
    bool openDeviceWithRate(const juce::String& name, int bufferSize, int32_t sampleRate);
    bool reopenCurrentDevice();
    // Makes a device type the settings offer the current one (a project names
    // its device within the type it was made with); false for any other type,
    // which leaves the current type as it is.
    bool selectDeviceType(const juce::String& typeName);
    bool closeDevice();
    // Closes an open device of a type without a list entry or at a rate not
    // allowed; true when a device is open and kept, or none is open.
    bool validateCurrentDevice();
    juce::BigInteger getInputChannelMask() const;
    juce::BigInteger getOutputChannelMask() const;

    // ---- snapshot and persistence ----
    void takeSnapshot();
    bool restoreSnapshot();
    const DeviceSnapshot& getSnapshot() const { return snapshot_; }
    void saveSettings();

    // ---- queries ----
    juce::AudioIODevice* getCurrentDevice() const;
    // A device is current and open (a device that stopped by itself, for
    // example with its driver's daemon, stays current but closed).
    bool hasOpenDevice() const;
    juce::String getCurrentDeviceTypeName() const;
    juce::String getCurrentDeviceName() const;
    juce::Array<int32_t> getAvailableSampleRates() const;
    juce::StringArray getDeviceNamesOfType(const juce::String& typeName) const;
    static juce::String getDefaultDeviceTypeName();
    bool hasDeviceType(const juce::String& typeName) const;
    static bool isTwoChannelDevice(const juce::AudioIODevice& device);
    static bool isExDriverName(const juce::String& name);
    static bool isAcceptedName(const juce::String& name);
    static bool isAllowedRate(double rate);
    // The DC offset a recording through that driver carries.
    static double getDeviceDcOffset(const juce::String& name);
    // The formatted current rate when it is allowed, else "---".
    juce::String getCurrentSampleRateText() const;
    // Why the last device asked for is not open (the driver's own reason),
    // empty once a device opened or none was asked for. Shown by the panel.
    const juce::String& getDeviceProblem() const { return deviceProblem_; }
    // What the panel says under the device list: why no device runs (a
    // device that stopped, one the studio waits for, no driver at all, or
    // the driver's reason for the last refusal); empty while one runs.
    juce::String describeCurrentProblem() const;

    // The device the studio waits for after losing it (empty: none); the
    // panels say so and offer nothing to confirm until it is back.
    void setAwaitedDevice(const juce::String& name);
    const juce::String& getAwaitedDevice() const { return awaitedDevice_; }
    // Counts the user's own device choices in a panel: a device chosen
    // since it was lost is the one that stands.
    int getUserChoiceCount() const { return userChoices_; }
    // The device last asked for that its driver refused with a reason of its
    // own (the multi-channel driver refuses DSD while its device's processing
    // is on), as it was asked for; empty once a device opens or none is
    // asked for.
    const juce::String& getRefusedDevice() const { return refused_.name; }
    // Asks for the refused device again as it was asked for; true once it is
    // open. The listeners hear of it only when it opened or its driver's
    // reason changed, so a panel stays as it is while nothing does.
    bool retryRefusedDevice();

    // ---- the audio-setting panel ----
    void refreshPanel(AudioSettingSlaveComponent& panel);
    void deviceTypeSelectionChanged(AudioSettingSlaveComponent& panel);
    void deviceSelectionChanged(AudioSettingSlaveComponent& panel);
    void applyPanelSelection(AudioSettingSlaveComponent& panel);
    // Opens the control panel of the open device, or of the refused one
    // (whose reason may be a setting made there); what keeps it from
    // opening, in words for the user, or empty.
    juce::String showControlPanel();
    // Whether the panel's Control Panel button has a control panel to open.
    bool offersControlPanel() const;

    void fillDeviceTypeList(juce::ComboBox& box) const;
    void fillDeviceList(juce::ComboBox& box, const juce::String& typeName) const;
    void fillSampleRateList(juce::ComboBox& box) const;
    void fillBufferSizeList(juce::ComboBox& box) const;
    void fillTrackCountList(juce::ComboBox& box) const;
    static void selectItemByText(juce::ComboBox& box, const juce::String& text);

    // 0, or the rate every open uses in place of the one asked for.
    int32_t fixedSampleRate = 0;
    bool typeApplied = false;

    // Tests plant their own launcher.
    void setLauncher(std::unique_ptr<DAC3RSettingLauncher> launcher) { launcher_ = std::move(launcher); }

    // Where an installed program lives, from the uninstall entries of the
    // settings store: its InstallLocation followed by the executable name;
    // empty when no entry with that display name has a location.
    static juce::String findInstalledProgram(const juce::String& displayName, const juce::String& executableName);

private:
    static juce::String describeDeviceProblem(const juce::String& asked, const juce::String& error,
                                              juce::AudioIODevice* device);
    static juce::String firstStartDeviceName(const juce::StringArray& accepted);
    void loadSettings();
    void notifySettingChanged();

    juce::AudioDeviceManager* devices_;
    VPreferenceBase* preferences_;
    std::vector<Listener*> listeners_;
    std::unique_ptr<DAC3RSettingLauncher> launcher_;
    DeviceSnapshot snapshot_;
    std::unique_ptr<juce::XmlElement> savedState_;
    std::vector<AudioDeviceStruct> deviceStructs_;
    juce::String deviceProblem_;
    // The driver's own text for the last opening that failed.
    juce::String lastOpenError_;
    juce::String awaitedDevice_;
    int userChoices_ = 0;
    struct RefusedDevice {
        juce::String name;
        int bufferSize = 0;
        double rate = 0;
    } refused_;
    // While set, an opening tells no listener (a retry that changes nothing).
    bool quiet_ = false;
};

}  // namespace Nerix
