#pragma once
// CItfAsioDriver: the IASIO object of the 2-channel DAC. The host's ASIO
// buffers are the device's own channel buffers; a stream thread waits for
// the device's event once per half and calls the host. Settings, the
// one-instance guard and power handling are shared with the DAC's settings
// program through a registry key, named mutexes and named events.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/2ch/DevInfo.h>
#include <asio/common/AsioServer.h>
#include <platform/com/CUnknown.h>
#include <platform/asio/Asio.h>
#include <platform/devsim/TwoChannelCodes.h>
#include <platform/win32/Types.h>

namespace varn::twoch {

namespace asio = platform::asio;

// {A18FFAB3-0AB2-40EF-9686-94271FDA1DB3}
inline constexpr platform::com::CLSID CLSID_TwoChannelAsioDriver =
    platform::com::makeGuid(0xA18FFAB3, 0x0AB2, 0x40EF, 0x9686, 0x94271FDA1DB3ull);
inline constexpr const char* kDriverName = "VARN 2ch 1zar Audio Device";
extern const varn::common::DriverConstants kDriverConstants;
// The class factory of this process (one driver object at a time).
varn::common::SingleObjectFactory& driverFactory();

// A thread whose end can be awaited with a time-out: one that does not end
// in time is abandoned (detached) and reported, never killed.
class DriverThread {
public:
    ~DriverThread();
    bool start(std::function<void()> body);
    // True when it ended (and was joined) within ms.
    bool finish(w32::DWORD ms, const char* what);
    bool exists() const { return thread_.joinable(); }

private:
    std::thread thread_;
    w32::HANDLE ended_ = nullptr;
};

// What a stream thread touches, shared between the driver and the thread
// (defined with the streaming code): a thread abandoned at stop keeps its
// share, so nothing it may still reach is freed when the host releases the
// driver, and it never touches the device's buffers once stopped.
struct StreamBlock;
struct StreamRun;

class CItfAsioDriver final : public asio::IASIO, public platform::com::CUnknown {
public:
    enum State : int { Loaded = 0, Initialized = 1, Prepared = 2, Running = 3 };

    // outer: the controlling unknown when the driver is part of an aggregate.
    explicit CItfAsioDriver(platform::com::IUnknown* outer = nullptr);
    ~CItfAsioDriver() override;

    PLATFORM_COM_FORWARD_IUNKNOWN
    // The driver interface is asked for by the class identifier.
    platform::com::HRESULT NonDelegatingQueryInterface(const platform::com::IID& iid, void** object) override;

    asio::ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char* string) override;
    asio::ASIOError start() override;
    asio::ASIOError stop() override;
    asio::ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    asio::ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    asio::ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                  int32_t* granularity) override;
    asio::ASIOError canSampleRate(asio::ASIOSampleRate sampleRate) override;
    asio::ASIOError getSampleRate(asio::ASIOSampleRate* sampleRate) override;
    asio::ASIOError setSampleRate(asio::ASIOSampleRate sampleRate) override;
    asio::ASIOError getClockSources(asio::ASIOClockSource* clocks, int32_t* numSources) override;
    asio::ASIOError setClockSource(int32_t reference) override;
    asio::ASIOError getSamplePosition(asio::ASIOSamples* sPos, asio::ASIOTimeStamp* tStamp) override;
    asio::ASIOError getChannelInfo(asio::ASIOChannelInfo* info) override;
    asio::ASIOError createBuffers(asio::ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                  asio::ASIOCallbacks* callbacks) override;
    asio::ASIOError disposeBuffers() override;
    asio::ASIOError controlPanel() override;
    asio::ASIOError future(int32_t selector, void* opt) override;
    asio::ASIOError outputReady() override;

    // What tests look at.
    State state() const { return state_.load(); }
    bool dsdSwitchSupported() const { return dsdSwitchSupported_; }
    bool needsReset() const { return needsReset_; }
    uint32_t deviceBufferSize() const { return bufferSize_; }
    uint32_t bufferSizeCode() const { return sizeCode_; }
    double currentRate() const { return currentRate_; }

    // The window procedure's handlers.
    void suspendHandler();
    void resumeHandler();

    // Sets (on) or resets the named running event that tells the settings
    // program the stream runs; false without the event.
    bool NotifyAsioRunning(bool on);

private:
    bool isDsd() const { return ioFormat_.FormatType == asio::kASIODSDFormat; }
    bool updateSampleType();
    // Rates and formats.
    asio::ASIOSampleType sampleTypeNow() const { return sampleType_; }
    uint32_t clampRate(uint32_t rate) const;
    bool isRateSupported(double rate) const;
    bool sendDsdMode();
    bool canInstantiatePin(bool capture, uint32_t channels, uint32_t bits, uint32_t rate);
    CKsAudPin* createPinFor(bool capture, uint32_t channels, double rate, uint32_t bits);
    bool changeSamplingRate(double rate);
    // Devices.
    void loadSettingsAndSelectDevice();
    void applyRecord(const DeviceRecord& record);
    bool applyDeviceRate(double rate);
    bool refreshEndpoints(const DeviceRecord& record, uint32_t rate);
    // Streaming.
    asio::ASIOError startStream(bool resetPosition);
    asio::ASIOError stopStream(bool updateSavedState);
    void releaseBuffers();
    bool requestChannelBuffers(uint8_t direction, asio::ASIOBufferInfo* infos, int32_t count,
                               platform::devsim::SharedBufferStatus*& status);
    bool setPinState(CKsPin* pin, w32::KSSTATE state);
    bool stopStreamThread();
    void resetRequest();
    void setTimeCodeRead(bool on);
    // Threads of init.
    void guardThread();
    void watchThread();
    void windowThread();
    void undoInit();
    // The pieces of teardown that undoInit and the destructor share, in
    // the order both run them.
    void stopWindowThread();
    void stopWatchThread();
    void releaseGuardAndCloseHandles();
    void writeRate(uint32_t rate);
    void normaliseStoredRate();

    bool dsdSwitchSupported_ = false;
    asio::ASIOIoFormat ioFormat_{};
    CDevInfo devices_;
    uint8_t lock_ = 0, notify_ = 0;
    // Changed by the settings watcher beside the host's calls.
    std::atomic<uint32_t> bufferSizeIndex_{14};
    std::atomic<double> currentRate_{0}, requestedRate_{0};
    std::atomic<uint32_t> pendingRate_{0};
    std::u16string selected_;
    uint16_t inputChannels_ = 0, outputChannels_ = 0, bitsPerSample_ = 32, bytesPerSample_ = 4;
    asio::ASIOSampleType sampleType_ = asio::ASIOSTInt32LSB;
    uint32_t lowestRate_ = 0, highestRate_ = 0;
    uint32_t bufferSize_ = 0;       // frames in PCM, bytes per channel in DSD (what the device is told)
    uint32_t hostBufferSize_ = 0;   // frames in PCM, DSD samples in DSD (the host's unit)
    uint32_t sizeCode_ = 0;
    int32_t activeInputs_ = 0, activeOutputs_ = 0;
    std::vector<uint32_t> inputInUse_, outputInUse_;
    std::atomic<State> state_{Loaded};
    State savedState_ = Loaded;
    bool needsReset_ = false;
    asio::ASIOCallbacks* callbacks_ = nullptr;
    std::string error_;
    std::atomic<bool> timeCodeRead_{false};
    // Stream thread: the block lives from createBuffers to disposeBuffers
    // (and as long as a thread still holds it), a run from start to stop.
    std::shared_ptr<StreamBlock> block_;
    std::shared_ptr<StreamRun> run_;
    DriverThread stream_;
    w32::HANDLE streamMutex_ = nullptr;
    CKsAudPin* capturePin_ = nullptr;
    CKsAudPin* renderPin_ = nullptr;
    // Named events and the settings-watch thread.
    w32::HANDLE runningEvent_ = nullptr, watcherEvent_ = nullptr, changedEvent_ = nullptr, watcherStop_ = nullptr;
    DriverThread watch_;
    // Instance guard.
    int guardResult_ = 0;
    DriverThread guard_;
    w32::HANDLE guardReady_ = nullptr, guardRelease_ = nullptr;
    w32::HANDLE instanceMutex_ = nullptr, resourceMutex_ = nullptr, rateMutex_ = nullptr;
    // Window.
    DriverThread window_;
    w32::HANDLE windowReady_ = nullptr;
    std::atomic<void*> windowHandle_{nullptr};
    uint32_t powerRetries_ = 0;
    w32::HANDLE control_ = INVALID_HANDLE_VALUE;
};

}  // namespace varn::twoch
