#pragma once
// The multi-channel ASIO driver object: IASIO over the group of the
// multi-channel devices, with its window (single-host) thread, its settings
// watcher and its stream thread. One object per process.
#include <asio/common/AsioServer.h>
#include <asio/ex/Devices.h>
#include <asio/ex/Settings.h>
#include <platform/com/CUnknown.h>

#include <platform/asio/Asio.h>
#include <platform/win32/Windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varn_asio::ex {

// {815B0133-3A2C-49B5-ABFA-F6A97C307BD5}
inline constexpr platform::com::CLSID CLSID_ExAsioDriver =
    platform::com::makeGuid(0x815B0133, 0x3A2C, 0x49B5, 0xABFA, 0xF6A97C307BD5ull);

// The control panel as the build lays it out: the driver in asio/ex, the
// panel in control-panel.
inline constexpr varn::common::DriverConstants kExDriverConstants{CLSID_ExAsioDriver,
                                                                  "VarnExAudioDeviceAsio.so",
                                                                  "VARN Ex ASIO Driver",
                                                                  "VARN Ex ASIO Driver",
                                                                  "Apartment",
                                                                  varn::common::kExDeviceSetupKey,
                                                                  "../../control-panel/Qo I Control Panel"};

inline constexpr char16_t kSingleHostMutexName[] = u"Global\\{D4315E1E-8A86-423c-82E6-F6D5894E87E9}";
inline constexpr char16_t kHostHandoverMutexName[] = u"Global\\{07571A43-6713-48b7-B192-337D4D5559F8}";
inline constexpr char16_t kAsioHostActiveEventName[] = u"Global\\{9C23CC4A-753C-469e-A407-FFDC0E789586}";

enum class DriverState : int32_t { Loaded = 0, Initialized = 1, Prepared = 2, Running = 3, Suspended = 4 };

// How long stop waits for a stream thread before it abandons it.
inline constexpr DWORD kStreamStopWaitMs = 10000;

struct Streaming;

// The class factory of the driver: it holds the one driver object of the
// process, whether the factory or create() made it.
varn::common::SingleObjectFactory& driverFactory();

class CItfAsioDriver final : public platform::asio::IASIO, public platform::com::CUnknown {
public:
    // A new object, or null while another one lives in this process.
    static CItfAsioDriver* create();
    // Stream threads still running (an abandoned one included): the module
    // must stay loaded while any runs.
    static int liveStreamThreads();
    // Called before the class factory makes a driver object, and when the
    // last driver object of the process is gone.
    static void setFirstObjectHook(void (*hook)());
    static void setLastObjectHook(void (*hook)());

    // IUnknown, through the owning unknown; the driver interface is asked
    // for by the class identifier.
    PLATFORM_COM_FORWARD_IUNKNOWN
    platform::com::HRESULT NonDelegatingQueryInterface(const platform::com::IID& iid, void** object) override;

    // IASIO
    platform::asio::ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char* string) override;
    platform::asio::ASIOError start() override;
    platform::asio::ASIOError stop() override;
    platform::asio::ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    platform::asio::ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    platform::asio::ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                            int32_t* granularity) override;
    platform::asio::ASIOError canSampleRate(platform::asio::ASIOSampleRate sampleRate) override;
    platform::asio::ASIOError getSampleRate(platform::asio::ASIOSampleRate* sampleRate) override;
    platform::asio::ASIOError setSampleRate(platform::asio::ASIOSampleRate sampleRate) override;
    platform::asio::ASIOError getClockSources(platform::asio::ASIOClockSource* clocks, int32_t* numSources) override;
    platform::asio::ASIOError setClockSource(int32_t reference) override;
    platform::asio::ASIOError getSamplePosition(platform::asio::ASIOSamples* sPos,
                                                platform::asio::ASIOTimeStamp* tStamp) override;
    platform::asio::ASIOError getChannelInfo(platform::asio::ASIOChannelInfo* info) override;
    platform::asio::ASIOError createBuffers(platform::asio::ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                            int32_t bufferSize, platform::asio::ASIOCallbacks* callbacks) override;
    platform::asio::ASIOError disposeBuffers() override;
    platform::asio::ASIOError controlPanel() override;
    platform::asio::ASIOError future(int32_t selector, void* opt) override;
    platform::asio::ASIOError outputReady() override;

    DriverState state() const { return state_.load(); }
    // Device checks made since a resume found a device still off.
    uint32_t resumeRetries() const { return resumeRetries_.load(); }

    // Called on the window thread.
    void powerSuspend();
    void powerResume();
    void suspendTick();
    void sendQueuedReset(bool demandsNewBuffers);

private:
    // What the class factory makes once it has reserved the process's slot.
    static platform::com::CUnknown* makeForFactory(platform::com::IUnknown* outer);
    friend varn::common::SingleObjectFactory& driverFactory();

    explicit CItfAsioDriver(platform::com::IUnknown* outer = nullptr);
    ~CItfAsioDriver() override;

    // A reset request found while the stream lock is held goes out after it
    // is released (the request takes the device-access mutex).
    struct ResetLater {
        bool wanted = false;
        bool demands = false;
        void add(bool demand) {
            wanted = true;
            demands |= demand;
        }
    };
    void flush(const ResetLater& later);
    int32_t sendResetRequest(bool demandsNewBuffers);

    bool dsdRefusedForProcessing();
    bool fail(const char* text);
    void endThreads();
    void windowThread();
    void settingsWatcher(SettingsNotificationEvents events);
    void discovery();
    bool formGroup();
    bool checkDevices();
    bool waitForPower();
    bool switchRate(uint32_t asioRate);
    bool isDsdFormat() const { return ioFormat_.FormatType == platform::asio::kASIODSDFormat; }
    uint32_t asioBufferSize(uint32_t index) const;
    platform::asio::ASIOError restart(bool resetPosition, ResetLater& later);
    void stopStreaming(ResetLater& later);
    void killTimers();

    std::atomic<DriverState> state_{DriverState::Loaded};
    // Set while a rate change switches the devices: no start or resume may
    // start streaming over devices whose channel layout is being changed.
    std::atomic<bool> rateSwitching_{false};
    char error_[128] = {};

    DeviceAccessMutex deviceAccess_;
    CRegUtil2 settings_;
    CExDeviceList list_;
    std::shared_ptr<CExDeviceGroup> group_ = std::make_shared<CExDeviceGroup>();

    HANDLE windowReady_ = nullptr;
    std::thread window_;
    std::atomic<platform::win32::HWND> hwnd_{nullptr};
    std::atomic<DWORD> windowThreadId_{0};
    SettingsNotificationEvents events_{};
    std::thread watcher_;

    // The stream lock: start, stop, power handling and the fault restart.
    std::shared_ptr<std::recursive_mutex> streamLock_ = std::make_shared<std::recursive_mutex>();
    std::shared_ptr<Streaming> stream_;  // from createBuffers to disposeBuffers
    mutable std::mutex streamPointer_;
    std::shared_ptr<CExDeviceGroup> group() const {
        std::lock_guard lock(streamPointer_);
        return group_;
    }
    void setGroup(std::shared_ptr<CExDeviceGroup> g) {
        std::lock_guard lock(streamPointer_);
        group_ = std::move(g);
    }
    std::shared_ptr<Streaming> stream() const {
        std::lock_guard lock(streamPointer_);
        return stream_;
    }

    platform::asio::ASIOIoFormat ioFormat_{};
    std::atomic<uint32_t> currentRate_{0};
    uint32_t storedRate_ = 0;
    double pendingRate_ = 0;
    std::atomic<uint32_t> bufferSizeIndex_{kDefaultBufferSizeIndex};
    uint32_t inputs_ = 0, outputs_ = 0, bits_ = 32, bytesPerSample_ = 4;
    std::atomic<platform::asio::ASIOSampleType> sampleType_{platform::asio::ASIOSTInt32LSB};
    RateRange rateRange_{};
    uint32_t groupDsd_ = 0;
    std::u16string selected_;
    bool timeCodeRead_ = false;
    std::atomic<uint32_t> resumeRetries_{0};
};

}  // namespace varn_asio::ex
