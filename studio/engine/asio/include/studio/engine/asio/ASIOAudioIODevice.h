#pragma once
// The studio's ASIO device type: JUCE's audio device interface over the
// suite's IASIO drivers, able to stream native 1-bit audio. At a DSD rate
// (2822400 Hz and up) the driver is switched to its DSD format and the audio
// callback receives, per channel, n/8 raw DSD bytes (first sample in the most
// significant bit) at the start of each float buffer, and fills its outputs
// the same way.
#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include <platform/asio/Asio.h>
#include <platform/asio/AsioDriverList.h>
#include <platform/asio/AsioDsd.h>
#include <platform/asio/AsioSampleFormat.h>

namespace Nerix {

class ASIOAudioIODeviceType;

class ASIOAudioIODevice : public juce::AudioIODevice, private juce::Timer {
public:
    static constexpr int kMaxDevices = 16;

    ASIOAudioIODevice(ASIOAudioIODeviceType* owner, const juce::String& name,
                      const platform::asio::AsioDriverEntry& driver, int slot);
    ~ASIOAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override { return sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return bufferSizes; }
    int getDefaultBufferSize() override { return int(preferredBufferSize); }
    int getXRunCount() const noexcept override { return xruns; }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return deviceIsOpen || insideControlPanelModalLoop; }
    bool isPlaying() override { return asioObject && currentCallback != nullptr; }

    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override { return currentSampleRate; }
    int getCurrentBitDepth() override { return currentBitDepth; }
    juce::BigInteger getActiveOutputChannels() const override { return currentChansOut; }
    juce::BigInteger getActiveInputChannels() const override { return currentChansIn; }
    int getOutputLatencyInSamples() override { return int(outputLatency); }
    int getInputLatencyInSamples() override { return int(inputLatency); }

    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    juce::String getLastError() override { return error; }
    bool hasControlPanel() const override { return true; }
    bool showControlPanel() override;

    // The rates offered whatever the driver reports (chosen by driver name, or
    // what a DSD probe of another maker's driver found).
    const juce::Array<double>& getPresetRates() const { return presetRates; }
    // Whether the loaded driver object was asked for its DSD format. It stays
    // in DSD until it is released: drivers leave DSD by being created afresh.
    bool isInDsdMode() const { return driverInDsd; }

    // A driver's reset request: reopen after 500 ms on the message thread.
    void resetRequest() noexcept { startTimer(500); }

private:
    friend struct AsioCallbackTable;

    void timerCallback() override;

    juce::String openDevice(double rate, bool dsd);
    void updateSampleRates();
    void addPresetRates();
    void reloadChannelNames();
    int32_t refreshBufferSizes();
    int readBufferSizes(int bufferSizeSamples);
    int resetBuffers(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels);
    void addBufferSizes(int32_t minSize, int32_t maxSize, int32_t preferredSize, int32_t granularity);
    double readDriverSampleRate() const;
    void setSampleRate(double newRate);
    void updateClockSources();
    void readLatencies();
    void createDummyBuffers(int32_t preferredSize);
    bool removeCurrentDriver();
    bool loadDriver();
    juce::String initDriver();
    juce::String getLastDriverError() const;
    juce::String getChannelName(int index, bool isInput) const;
    void disposeBuffers();
    void setCallbackFunctions() noexcept;

    // Driver thread.
    void callback(int32_t index);
    void processBuffer(int32_t bufferIndex);
    int32_t asioMessagesCallback(int32_t selector, int32_t value);

    juce::WeakReference<ASIOAudioIODeviceType> owner;
    platform::asio::AsioDriverEntry driverEntry;
    platform::com::ComObject<platform::asio::IASIO> asioObject;
    platform::asio::ASIOCallbacks callbacks{};
    int slot = -1;
    juce::String error;

    int32_t totalNumInputChans = 0, totalNumOutputChans = 0;
    juce::StringArray inputChannelNames, outputChannelNames;

    juce::Array<double> sampleRates;
    juce::Array<double> presetRates;
    juce::Array<int> bufferSizes;
    int32_t inputLatency = 0, outputLatency = 0;
    int32_t minBufferSize = 0, maxBufferSize = 0, preferredBufferSize = 0, bufferGranularity = 0;
    std::array<platform::asio::ASIOClockSource, 32> clocks{};
    int numClockSources = 0;

    int currentBlockSizeSamples = 0;
    int currentBitDepth = 16;
    double currentSampleRate = 0;
    juce::BigInteger currentChansOut, currentChansIn;
    juce::AudioIODeviceCallback* currentCallback = nullptr;
    juce::CriticalSection callbackLock;

    std::vector<platform::asio::ASIOBufferInfo> bufferInfos;
    std::vector<float*> inBuffers, outBuffers;
    std::vector<float> ioBufferSpace;
    std::vector<platform::asio::AsioSampleFormat> inputFormat, outputFormat;
    int numActiveInputChans = 0, numActiveOutputChans = 0;

    bool deviceIsOpen = false, buffersCreated = false;
    std::atomic<bool> isStarted{false};
    std::atomic<bool> calledback{false};
    bool postOutput = true, needToReset = false;
    bool insideControlPanelModalLoop = false;
    bool shouldUsePreferredSize = false;
    bool driverInDsd = false;
    int xruns = 0;

    JUCE_DECLARE_NON_COPYABLE(ASIOAudioIODevice)
};

class ASIOAudioIODeviceType : public juce::AudioIODeviceType {
public:
    ASIOAudioIODeviceType();
    ~ASIOAudioIODeviceType() override;

    // Drivers come from the registry (HKEY_LOCAL_MACHINE "software\asio").
    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

    void sendDeviceChangeToListeners() { callDeviceChangeListeners(); }

private:
    std::vector<platform::asio::AsioDriverEntry> drivers;
    juce::StringArray deviceNames;
    bool hasScanned = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ASIOAudioIODeviceType)
    JUCE_DECLARE_NON_COPYABLE(ASIOAudioIODeviceType)
};

}  // namespace Nerix
