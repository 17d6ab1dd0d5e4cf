#pragma once
// The main application's one owner of the audio device: chooses among its
// device types, opens one output and one input device with a stereo pair
// each, snaps rates and buffer sizes to what the device offers, switches an
// ASIO driver between PCM and DSD by reopening it, falls back to the previous
// device when an open fails, and restarts a device whose callbacks stall.
//
// ALSA takes the role the PCM system types have (rescan before creating a
// device, 1024-sample base buffer), as does the simulated output ("Simulated")
// of machines without a sound card; "DirectSound", "WASAPI" and "ASIO" keep
// their own.
#include <player/device/PortivoControl.h>
#include <player/device/UsbDevices.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class COgpPreferences;

namespace Lumivex {

class CLXAudioDeviceManagerListener {
public:
    virtual ~CLXAudioDeviceManagerListener() = default;
    virtual void audioDeviceChanged(juce::AudioIODevice* device) = 0;
    virtual void audioDeviceStopped() = 0;
    virtual void audioDeviceFailed() = 0;
};

class CLXAudioDeviceManagerProcessor {
public:
    virtual ~CLXAudioDeviceManagerProcessor() = default;
    // In DSD mode the float pointers carry raw DSD bytes, numSamples / 8 per channel.
    virtual void processAudio(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                              int numSamples) = 0;
};

// An auto-reset event.
class WatchdogEvent {
public:
    void set();
    void reset();
    // Consumes the signal when set.
    bool tryConsume();
    // Real-time wait; true when signalled.
    bool wait(int ms);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// How the watchdog waits: real time in the application, a hand-driven clock in tests.
class WatchdogClock {
public:
    virtual ~WatchdogClock() = default;
    virtual bool waitFor(WatchdogEvent& event, int ms) = 0;
};

class CLXAudioDeviceManager final : public CLXAudioDeviceConnectionDetectorListener,
                                    public juce::AudioIODeviceCallback,
                                    public CPortivoControlListener {
public:
    struct Environment {
        // Runs a message on the message thread later (0 = watchdog report, 1 = reopen saved device).
        std::function<void(int)> post;
        WatchdogClock* clock = nullptr;                    // null: real time
        CLXAudioDeviceConnectionDetector* detector = nullptr;  // optional
        PortivoChannel* controlChannel = nullptr;          // null: no device controls
        // Called after the rate changed through setSampleRate (the player-quality choices follow it).
        std::function<void()> rateChanged;
    };

    explicit CLXAudioDeviceManager(Environment environment);
    ~CLXAudioDeviceManager() override;

    // Keeps the types named "DirectSound", "WASAPI", "ASIO", "ALSA" or "Simulated" and
    // scans them once; the name lists stay those of this scan.
    void initialise(juce::OwnedArray<juce::AudioIODeviceType> types);

    void restoreSettings(const COgpPreferences& preferences);
    void saveSettings(COgpPreferences& preferences) const;

    void setAudioDeviceType(const juce::String& name);
    juce::String setAudioDevice(const juce::String& outputName, const juce::String& inputName, int inputPair,
                                int outputPair, int bufferSize, double rate);
    juce::String setSampleRate(double rate, bool snap);
    juce::String setSampleRateScalingBufferSize(int bufferSize, double rate);
    juce::String setBufferSize(int size);
    juce::String setInputChannelIndex(int index);
    juce::String setOutputChannelIndex(int index);
    juce::String restartAudioDevice();
    void closeAudioDevice(bool restoreRate);
    bool canKeepSampleRate(double rate) const;
    void shutdown();

    // The readers below may be called from any thread, while another
    // changes the device: each answers from one consistent moment, and
    // the device itself is never touched outside the device lock. The
    // device pointer says only whether a device is there: it may go as soon
    // as it is read, so callers other than the one that changes the device
    // do not call into it.
    juce::String getCurrentDeviceName(bool input) const;
    juce::String getCurrentDeviceTypeName() const;
    juce::StringArray getAvailableDeviceTypes() const;
    juce::StringArray getOutputDeviceNames() const;
    juce::StringArray getInputDeviceNames() const;
    juce::AudioIODevice* getCurrentAudioDevice() const { return openDevice.load(); }
    int getCurrentBufferSize() const { return openBufferSize.load(); }
    double getCurrentSampleRate() const { return openRate.load(); }
    // 0 without an open device.
    int getCurrentBitDepth() const { return openBitDepth.load(); }
    int getActiveInputChannelCount() const { return openInputChannels.load(); }
    juce::Array<double> getSampleRates() const;
    juce::Array<int> getBufferSizes() const;
    juce::StringArray getOutputChannelPairNames() const;
    juce::StringArray getInputChannelPairNames() const;
    int getOutputChannelIndex() const;
    int getInputChannelIndex() const;
    bool isRunning() const { return running.load(); }
    bool isShuttingDown() const { return shuttingDown.load(); }
    bool isDsdMode() const { return dsdMode.load(); }
    // Whether the current type's device has a panel of its own (the system's
    // sound settings for DirectSound and WASAPI); false without a device.
    bool hasControlPanel() const;
    // Shows the current device's panel, when it has one.
    void showControlPanel();
    // Asks the open device for its buffer sizes again (its list may have
    // changed with its rate).
    void updateBufferSizes();
    CPortivoDeviceControlBase* getDeviceControl() const { return deviceControl.get(); }
    // Times the watchdog did not end when asked and was left to finish on its own.
    int abandonedWatchdogs() const { return abandoned.load(); }

    void setProcessor(CLXAudioDeviceManagerProcessor* processor);
    void addListener(CLXAudioDeviceManagerListener* listener);
    void removeListener(CLXAudioDeviceManagerListener* listener);

    // Message thread: a posted message arrives (0: onCallbackWatchdog, 1: reopenSavedDevice).
    void handleMessage(int message);
    // The device stopped calling back: restart it, else tell the listeners it failed.
    void onCallbackWatchdog();
    // A device of the maker came: open the saved device again (with the fallback).
    void reopenSavedDevice();
    void deviceConnected() override;

    // juce::AudioIODeviceCallback
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    juce::String openAudioDevice(const juce::String& outputName, const juce::String& inputName, double rate,
                                 int inputPair, int outputPair, int bufferSize, bool fallback);
    // Every kept type's device names, once: the lists stay those of this scan.
    void scanDevices();
    void startCallbacks();
    void stopCallbacks();
    void startWatchdog();
    void watchdogRun();
    void updateSampleRates();
    void rebuildPairNames();
    void createDeviceControl(const juce::String& outputName);
    bool isPcmSystemType() const;
    juce::AudioIODeviceType* currentType() const;
    bool waitFor(WatchdogEvent& event, int ms);
    // Copies what the readers see of the device (under the device lock).
    void publishDevice();

    Environment env;
    std::vector<CLXAudioDeviceManagerListener*> listeners;
    std::unique_ptr<CPortivoDeviceControlBase> deviceControl;
    juce::OwnedArray<juce::AudioIODeviceType> deviceTypes;
    std::map<juce::String, juce::AudioIODeviceType*> typesByName;
    std::map<juce::String, juce::StringArray> outputNamesByType, inputNamesByType;
    juce::StringArray availableTypes;
    juce::Array<double> sampleRates;
    juce::StringArray outputPairNames, inputPairNames;
    juce::Array<int> bufferSizes;
    CLXAudioDeviceManagerProcessor* processor = nullptr;
    juce::String currentTypeName;
    std::unique_ptr<juce::AudioIODevice> device;
    int outputPairIndex = 0, inputPairIndex = 0;
    // Held by whoever changes the device, for as long as the change takes.
    std::recursive_mutex deviceLock;
    // Guards the names, lists and indexes the readers copy; held only for
    // the copy, never while calling out.
    mutable std::mutex stateLock;
    std::atomic<juce::AudioIODevice*> openDevice{nullptr};
    std::atomic<double> openRate{0.0};
    std::atomic<int> openBufferSize{0}, openBitDepth{0}, openInputChannels{0};
    std::atomic<bool> openHasPanel{false};
    std::mutex callbackLock;
    std::atomic<bool> running{false};
    WatchdogEvent heartbeat, watchdogStop;
    std::atomic<bool> watchdogExit{false};
    std::thread watchdog;
    std::shared_ptr<WatchdogEvent> watchdogDone;
    std::atomic<int> abandoned{0};
    uint8_t silenceByte = 0;
    std::atomic<bool> dsdMode{false};
    double lastRate = 44100;
    juce::String savedOutputName, savedInputName;
    std::atomic<bool> shuttingDown{false};
};

}  // namespace Lumivex
