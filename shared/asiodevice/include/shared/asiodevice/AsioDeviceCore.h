#pragma once
// The core of an ASIO device as JUCE presents one: a driver loaded through
// the suite's IASIO seam, its channels, rates, buffer sizes and clock
// sources, double buffers created and started with a wait for the first
// period, the buffer switch carried to a juce::AudioIODeviceCallback, reset
// requests answered by a reopen 500 ms later on the message thread, and the
// control panel. Drivers' callbacks carry no context, so every device takes
// one of kMaxDevices process-wide slots, each with its own set of functions.
//
// What differs between the applications (which rates are offered, when a
// driver is switched to DSD, how a device opens) is left to the subclasses:
// they implement open() from the building blocks below and the hooks.
//
// DSD channels (bit depth 1) reach the callback as raw bytes: n samples are
// n/8 bytes at the start of each float buffer, first sample in the most
// significant bit, whatever the driver's bit order.
#include <array>
#include <atomic>
#include <span>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include <platform/asio/Asio.h>
#include <platform/asio/AsioDriverList.h>
#include <platform/asio/AsioSampleFormat.h>

namespace asiodevice {

class AsioDeviceTypeCore;

class AsioDeviceCore : public juce::AudioIODevice, private juce::Timer {
public:
    static constexpr int kMaxDevices = 16;
    // A channel format with this bit depth is not carried by the callback:
    // its float buffer is left as it is and its driver buffer untouched.
    static constexpr int kUncarriedBitDepth = 64;

    // The first free slot, or -1 when every slot is taken (message thread).
    static int findFreeSlot() noexcept;

    // A derived device calls close() in its own destructor: the driver thread
    // may be in a buffer switch, which calls into the derived object.
    ~AsioDeviceCore() override;

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override { return sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return bufferSizes; }
    int getDefaultBufferSize() override { return int(preferredBufferSize); }
    int getXRunCount() const noexcept override { return xruns; }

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

    // A driver's reset request: reopen after 500 ms on the message thread.
    // A device that is not running has nothing to reset (a driver asks, for
    // one, when its format changes while the device probes it): its next open
    // reads the driver afresh.
    void resetRequest() noexcept {
        if (isStarted) startTimer(500);
    }

protected:
    // Takes the slot; the subclass's constructor probes the driver.
    AsioDeviceCore(AsioDeviceTypeCore* owner, const juce::String& name, const platform::asio::AsioDriverEntry& driver,
                   int slot);

    // ---- hooks
    // Fills sampleRates for the loaded driver.
    virtual void updateSampleRates() = 0;
    // Right after openDevice's first channel count: puts the driver in the
    // format asked for; a non-empty text ends openDevice with that error.
    virtual juce::String prepareDriverFormat(bool dsd) = 0;
    // Once openDevice has read the buffer sizes: the rate the driver starts at
    // (`rate` as openDevice was given it).
    virtual void chooseOpeningRate(double rate, bool dsd) = 0;
    // The buffer-size list from the driver's answer (JUCE's rule by default).
    virtual void addBufferSizes(int32_t minSize, int32_t maxSize, int32_t preferredSize, int32_t granularity);
    // How a channel of this driver type is carried.
    virtual platform::asio::AsioSampleFormat channelFormat(platform::asio::ASIOSampleType type) const {
        return platform::asio::AsioSampleFormat(type);
    }
    // Silence in a driver output buffer of n samples.
    virtual void clearDriverBuffer(const platform::asio::AsioSampleFormat& format, void* buffer, int samples) const {
        format.clear(buffer, samples);
    }
    // The size used when the driver cannot tell its preferred one.
    virtual int fallbackBufferSize() const { return 1024; }
    // After a reset request closed the device and before it opens again.
    virtual void beforeResetReopen() {}

    // ---- building blocks
    // Loads and initialises the driver, sets its format and rate, makes dummy
    // buffers and runs a short start and stop. The error text, empty on success.
    juce::String openDevice(double rate, bool dsd);
    // The rates of `candidates` the driver accepts, else its current rate.
    void collectSampleRates(std::span<const double> candidates);
    void reloadChannelNames();
    int32_t refreshBufferSizes();
    int readBufferSizes(int bufferSizeSamples);
    double readDriverSampleRate() const;
    // Sets the rate (one retry through the first clock source when the driver
    // has no clock); the driver's answer.
    platform::asio::ASIOError setSampleRate(double newRate);
    void updateClockSources();
    bool removeCurrentDriver();
    // The driver's own text for its last refusal (getErrorMessage).
    juce::String getLastDriverError() const;
    // The second half of open: channel counts, buffers for the chosen
    // channels (the preferred size when the asked one is refused), their
    // formats, cleared outputs, latencies, start and the wait for the first
    // period. Closes again on error; the error text, empty on success.
    juce::String createBuffersAndStart(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                       int startBitDepth);

    platform::asio::AsioDriverEntry driverEntry;
    platform::com::ComObject<platform::asio::IASIO> asioObject;
    juce::String error;

    int32_t totalNumInputChans = 0, totalNumOutputChans = 0;
    juce::StringArray inputChannelNames, outputChannelNames;
    juce::Array<double> sampleRates;
    juce::Array<int> bufferSizes;
    int32_t inputLatency = 0, outputLatency = 0;
    int32_t minBufferSize = 0, maxBufferSize = 0, preferredBufferSize = 0, bufferGranularity = 0;

    int currentBlockSizeSamples = 0;
    int currentBitDepth = 16;
    double currentSampleRate = 0;
    juce::BigInteger currentChansOut, currentChansIn;
    bool shouldUsePreferredSize = false;
    bool needToReset = false;
    bool deviceIsOpen = false;
    std::atomic<bool> isStarted{false};
    // The loaded driver object was asked for its DSD format; cleared when the
    // object is released.
    bool driverInDsd = false;

private:
    friend struct AsioCallbackTable;

    void timerCallback() override;

    void createDummyBuffers(int32_t preferredSize);
    void readLatencies();
    bool loadDriver();
    juce::String initDriver();
    juce::String getChannelName(int index, bool isInput) const;
    int resetBuffers(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels);
    void disposeBuffers();
    void setCallbackFunctions() noexcept;

    // Driver thread.
    void callback(int32_t index);
    void processBuffer(int32_t bufferIndex);
    int32_t asioMessagesCallback(int32_t selector, int32_t value);

    juce::WeakReference<AsioDeviceTypeCore> owner;
    platform::asio::ASIOCallbacks callbacks{};
    int slot = -1;
    std::array<platform::asio::ASIOClockSource, 32> clocks{};
    int numClockSources = 0;

    juce::AudioIODeviceCallback* currentCallback = nullptr;
    juce::CriticalSection callbackLock;

    std::vector<platform::asio::ASIOBufferInfo> bufferInfos;
    std::vector<float*> inBuffers, outBuffers;
    std::vector<float> ioBufferSpace;
    std::vector<platform::asio::AsioSampleFormat> inputFormat, outputFormat;
    int numActiveInputChans = 0, numActiveOutputChans = 0;

    bool buffersCreated = false;
    std::atomic<bool> calledback{false};
    bool postOutput = true;
    bool insideControlPanelModalLoop = false;
    int xruns = 0;

    JUCE_DECLARE_NON_COPYABLE(AsioDeviceCore)
};

// A device type over the drivers registered under HKEY_LOCAL_MACHINE
// "software\asio"; the subclass creates its own devices.
class AsioDeviceTypeCore : public juce::AudioIODeviceType {
public:
    AsioDeviceTypeCore() : juce::AudioIODeviceType("ASIO") {}

    void scanForDevices() override;
    juce::StringArray getDeviceNames(bool wantInputNames = false) const override;
    // The last name containing "asio4all" (any case), else the first.
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }

    void sendDeviceChangeToListeners() { callDeviceChangeListeners(); }

protected:
    // Whether a scanned driver is offered (all by default).
    virtual bool isOffered(const platform::asio::AsioDriverEntry&) const { return true; }
    // The driver for a createDevice call (the output name, else the input
    // name), or null when it is not in the list.
    const platform::asio::AsioDriverEntry* findDriver(const juce::String& outputDeviceName,
                                                      const juce::String& inputDeviceName) const;

private:
    std::vector<platform::asio::AsioDriverEntry> drivers;
    juce::StringArray deviceNames;
    bool hasScanned = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE(AsioDeviceTypeCore)
};

}  // namespace asiodevice
