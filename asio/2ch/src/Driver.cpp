/*
 * Implements the COM object an ASIO host loads: its setup, its teardown and its answers about
 * names, channels, clock and I/O format. init takes state_ from Loaded to Initialized by way of
 * mutexes and events, a guard thread, the saved settings, a watcher thread and a window thread, in
 * that order. undoInit and the destructor take these down through the same three stop methods.
 * Channel and clock queries answer ASE_NotPresent until init has succeeded.
 */
#include <asio/2ch/Driver.h>

#include "Handles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <asio/2ch/Settings.h>
#include <asio/2ch/Tables.h>
#include <platform/coreaudio/CoreAudio.h>
#include <platform/win32/Avrt.h>
#include <platform/win32/Clock.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Windows.h>

namespace varn::twoch {

using namespace platform::win32;
using namespace platform::asio;
namespace com = platform::com;
namespace devsim = platform::devsim;

namespace {

com::CUnknown* makeDriver(com::IUnknown* outer) { return new CItfAsioDriver(outer); }

constexpr uint32_t kPrivateDsdMode = devsim::KSPROPERTY_TWOCH_DSD_MODE;

}  // namespace

const varn::common::DriverConstants kDriverConstants{CLSID_TwoChannelAsioDriver,
                                                     "VARN2ch1bitAsio.so",
                                                     kDriverName,
                                                     kDriverName,
                                                     "Apartment",
                                                     varn::common::kTwoChannelSetupKey,
                                                     nullptr};

varn::common::SingleObjectFactory& driverFactory() {
    static varn::common::SingleObjectFactory factory(CLSID_TwoChannelAsioDriver, makeDriver);
    return factory;
}

// ---- threads ----

DriverThread::~DriverThread() {
    // Destroying a std::thread that is still joinable ends the process, so this waits as long as
    // it takes.
    if (thread_.joinable()) finish(INFINITE, "thread");
}

bool DriverThread::start(std::function<void()> body) {
    ended_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ended_ == nullptr) return false;
    // The thread gets its own copy of the handle because finish clears ended_ when it abandons the
    // thread, which may still set the event later.
    HANDLE ended = ended_;
    thread_ = std::thread([body = std::move(body), ended] {
        body();
        SetEvent(ended);
    });
    return true;
}

// True at once when there is no thread to wait for. Otherwise the end event has to be set within
// ms, or the thread is abandoned and the answer is false.
bool DriverThread::finish(DWORD ms, const char* what) {
    if (!thread_.joinable()) return true;
    if (WaitForSingleObject(ended_, ms) != WAIT_OBJECT_0) {
        // It ignored its stop: leave it be (it still owns its end event).
        trace().error(std::string(what) + " did not end and is abandoned");
        thread_.detach();
        ended_ = nullptr;
        return false;
    }
    // The event is set just before the thread function returns. join covers that last stretch, and
    // only then can the handle be closed.
    thread_.join();
    closeHandle(ended_);
    return true;
}

// ---- object ----

CItfAsioDriver::CItfAsioDriver(com::IUnknown* outer) : CUnknown(outer) {}

com::HRESULT CItfAsioDriver::NonDelegatingQueryInterface(const com::IID& iid, void** object) {
    // ASIO hosts ask for a driver by its class id in place of an interface id, hence the
    // comparison with a CLSID.
    if (object != nullptr && iid == CLSID_TwoChannelAsioDriver) return GetInterface(static_cast<IASIO*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

bool CItfAsioDriver::NotifyAsioRunning(bool on) {
    if (runningEvent_ == nullptr) return false;
    return (on ? SetEvent(runningEvent_) : ResetEvent(runningEvent_)) != FALSE;
}

// Reads bitsPerSample_ and the DSD state, so both must be set first. A negative type means no
// match and leaves both fields as they were; 24 bits give 3 bytes per sample.
bool CItfAsioDriver::updateSampleType() {
    const ASIOSampleType t = SampleTypeFor(bitsPerSample_, isDsd());
    if (t < 0) return false;
    sampleType_ = t;
    bytesPerSample_ = uint16_t(bitsPerSample_ / 8);
    return true;
}

void CItfAsioDriver::writeRate(uint32_t rate) { writeDword(kSettingSamplingRate, rate); }

// A step that fails after the first test stores a message for getErrorMessage, calls undoInit and
// returns with state_ still Loaded. The guard has to accept this instance before settings and
// device are touched, and state_ changes once the threads are up.
ASIOBool CItfAsioDriver::init(void*) {
    if (state_ != Loaded) {
        error_ = "ASIO driver was initialized before this time.\n";
        return ASIOFalse;
    }
    pendingRate_ = 0;
    SECURITY_ATTRIBUTES attributes;  // any process of this user may open them
    attributes.bInheritHandle = TRUE;
    // Each creation depends on the one before, so a null rateMutex_ stands for a failure of any of
    // the three.
    instanceMutex_ = CreateMutexW(&attributes, FALSE, kInstanceMutexName);
    resourceMutex_ = instanceMutex_ ? CreateMutexW(&attributes, FALSE, kResourceMutexName) : nullptr;
    rateMutex_ = resourceMutex_ ? CreateMutexW(&attributes, FALSE, kRateMutexName) : nullptr;
    if (rateMutex_ == nullptr) {
        error_ = "Failed to acquire a system resource.";
        undoInit();
        return ASIOFalse;
    }
    // The second argument chooses manual reset: the running and watcher events stay set until they
    // are reset, while the changed and stop events let one waiter through and clear themselves.
    runningEvent_ = CreateEventW(nullptr, TRUE, FALSE, kRunningEventName);
    watcherEvent_ = CreateEventW(nullptr, TRUE, FALSE, kWatcherEventName);
    changedEvent_ = CreateEventW(nullptr, FALSE, FALSE, kSettingsChangedEventName);
    watcherStop_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!runningEvent_ || !watcherEvent_ || !changedEvent_ || !watcherStop_) {
        error_ = "Memories are not enough.\n";
        undoInit();
        return ASIOFalse;
    }
    guardRelease_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    guardReady_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!guardRelease_ || !guardReady_) {
        error_ = "Failed to acquire a resource.";
        undoInit();
        return ASIOFalse;
    }
    if (!guard_.start([this] { guardThread(); })) {
        error_ = "Failed to acquire a system resource.";
        undoInit();
        return ASIOFalse;
    }
    // guardResult_ is read only after this wait: 0 lets init go on, 1 reports another instance,
    // other values a failed resource.
    WaitForSingleObject(guardReady_, INFINITE);
    if (guardResult_ != 0) {
        error_ = guardResult_ == 1 ? "Another instance already exists." : "Failed to acquire a system resource.";
        undoInit();
        return ASIOFalse;
    }
    loadSettingsAndSelectDevice();
    if (!updateSampleType()) {
        error_ = "Unsupported bits per sample.\n";
        undoInit();
        return ASIOFalse;
    }
    // Creating an event under a name already in use opens the existing one in its current state,
    // so a leftover signal is cleared here.
    NotifyAsioRunning(false);
    streamMutex_ = CreateMutexW(nullptr, FALSE, nullptr);
    if (!streamMutex_) {
        error_ = "Memories are not enough.\n";
        undoInit();
        return ASIOFalse;
    }
    // A watcher or window thread that cannot start is a missing system
    // resource like the others, and says so.
    if (!watch_.start([this] { watchThread(); })) {
        error_ = "Failed to acquire a system resource.";
        undoInit();
        return ASIOFalse;
    }
    windowReady_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (windowReady_ == nullptr || !window_.start([this] { windowThread(); })) {
        error_ = "Failed to acquire a system resource.";
        undoInit();
        return ASIOFalse;
    }
    // The ready event alone does not mean success; a null handle after it counts as a failed
    // window.
    WaitForSingleObject(windowReady_, INFINITE);
    if (windowHandle_.load() == nullptr) {
        error_ = "Failed to acquire a system resource.";
        undoInit();
        return ASIOFalse;
    }
    state_ = Initialized;
    if (CKsAudFilter2* filter = devices_.SelectedFilter()) {
        DWORD access = 0;
        if (com::succeeded(filter->PropertyBasicSupport(devsim::KSPROPSETID_TwoChannelPrivate, kPrivateDsdMode, &access))) {
            // Must be set before sendDsdMode, which otherwise returns without sending anything.
            dsdSwitchSupported_ = true;
            ioFormat_ = ASIOIoFormat{};
            sendDsdMode();
        }
    }
    return ASIOTrue;
}

// Works from any later point of init, since the stop methods skip a thread that does not exist.
// Window and watcher end first because the last method closes the events and mutexes they may
// depend on.
void CItfAsioDriver::undoInit() {
    stopWindowThread();
    stopWatchThread();
    releaseGuardAndCloseHandles();
}

void CItfAsioDriver::stopWindowThread() {
    if (window_.exists()) {
        if (void* w = windowHandle_.load()) PostMessageW(w, WM_QUIT, 0, 0);
        window_.finish(INFINITE, "window thread");
    }
    closeHandle(windowReady_);
}

void CItfAsioDriver::stopWatchThread() {
    if (watch_.exists()) {
        SetEvent(watcherStop_);
        watch_.finish(INFINITE, "settings-watch thread");
    }
    closeHandle(streamMutex_);
}

// Runs after the other two stop methods in both teardowns, as it closes handles shared by the
// whole object. The guard thread is let go and awaited before its own two events are closed.
void CItfAsioDriver::releaseGuardAndCloseHandles() {
    if (guard_.exists()) {
        SetEvent(guardRelease_);
        guard_.finish(INFINITE, "instance-guard thread");
    }
    closeHandle(guardRelease_);
    closeHandle(guardReady_);
    closeHandle(runningEvent_);
    closeHandle(watcherEvent_);
    closeHandle(changedEvent_);
    closeHandle(watcherStop_);
    closeHandle(rateMutex_);
    closeHandle(resourceMutex_);
    closeHandle(instanceMutex_);
}

// state_ is read again after stop(), so one object can pass through both steps. The rate is then
// settled and saved while the mutex, the filter and the events still exist.
CItfAsioDriver::~CItfAsioDriver() {
    if (state_ == Running) stop();
    if (state_ == Prepared) disposeBuffers();
    stopWindowThread();
    if (state_ != Loaded) {
        if (isDsd()) {
            ioFormat_ = ASIOIoFormat{};
            sendDsdMode();
        }
        // Held to the end of this block, thus released before the mutex handle is closed below.
        MutexHold hold(rateMutex_);
        uint32_t rate = uint32_t(currentRate_);
        uint32_t answer[4] = {};
        CKsAudFilter2* filter = devices_.SelectedFilter();
        if (filter != nullptr &&
            filter->GetPropertySimple(devsim::KSPROPSETID_TwoChannelPrivate, devsim::KSPROPERTY_TWOCH_DEVICE_RATE,
                                      answer, sizeof answer) == com::S_OK) {
            rate = answer[0];
        } else {
            // Without an answer from the device the rate is worked out: one listed as DSD is
            // divided by 32, so 2822400 becomes 88200, and a result missing from the PCM table
            // falls back to 44100.
            if (varn::common::isLabelled(kLabelledDsdRates, rate)) rate /= 32;
            if (!varn::common::isLabelled(kLabelledPcmRates, rate)) rate = 44100;
        }
        currentRate_ = rate;
        writeRate(rate);
        requestedRate_ = rate;
        NotifyAsioRunning(false);
    }
    stopWatchThread();
    // Pins are closed while their filters still exist; DestroyLists deletes those at the very end.
    if (capturePin_) capturePin_->ClosePin();
    if (renderPin_) renderPin_->ClosePin();
    closeHandle(control_);
    releaseGuardAndCloseHandles();
    driverFactory().release(this);
    devices_.DestroyLists();
}

void CItfAsioDriver::getDriverName(char* name) {
    if (name != nullptr) std::snprintf(name, 32, "%s", kDriverName);
}

void CItfAsioDriver::getErrorMessage(char* string) {
    if (string != nullptr) std::snprintf(string, 124, "%s", error_.c_str());
}

ASIOError CItfAsioDriver::getChannels(int32_t* inputs, int32_t* outputs) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (inputs) *inputs = inputChannels_;
    if (outputs) *outputs = outputChannels_;
    return ASE_OK;
}

ASIOError CItfAsioDriver::getClockSources(ASIOClockSource* clocks, int32_t* count) {
    if (state_ == Loaded) return ASE_NotPresent;
    // Writes one entry without looking at the size passed in count; -1 ties the clock to no
    // channel or group.
    if (clocks != nullptr) {
        *clocks = ASIOClockSource{};
        clocks->index = 0;
        clocks->associatedChannel = -1;
        clocks->associatedGroup = -1;
        clocks->isCurrentSource = ASIOTrue;
        std::snprintf(clocks->name, sizeof clocks->name, "Internal");
    }
    if (count) *count = 1;
    return ASE_OK;
}

ASIOError CItfAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (state_ == Loaded) return ASE_NotPresent;
    if (info == nullptr || info->channel < 0 ||
        info->channel >= (info->isInput ? inputChannels_ : outputChannels_))
        return ASE_InvalidParameter;
    const auto& inUse = info->isInput ? inputInUse_ : outputInUse_;
    const int32_t active = info->isInput ? activeInputs_ : activeOutputs_;
    // A channel counts as active only past the Initialized state; the size test keeps the index
    // inside inUse, which may be shorter than the channel count.
    info->isActive = state_ != Initialized && active > 0 && size_t(info->channel) < inUse.size() &&
                             inUse[size_t(info->channel)] != 0
                         ? ASIOTrue
                         : ASIOFalse;
    info->channelGroup = 0;
    info->type = sampleType_;
    std::string device;
    if (auto index = devices_.FirstSelectedIndex())
        for (char16_t c : devices_.RecordAt(*index)->friendlyName) {
            if (device.size() == 31) break;
            device.push_back(c < 0x80 ? char(c) : '?');
        }
    // Drops a leading counter, so "2- USB DAC" becomes "USB DAC".
    size_t skip = 0;
    while (skip < device.size() && (std::isdigit(static_cast<unsigned char>(device[skip])) || device[skip] == '-' ||
                                    device[skip] == ' '))
        ++skip;
    device = device.substr(skip);  // a name of such characters only leaves nothing
    const char* direction = info->isInput ? "In" : "Out";
    // Two digits are all a name has room for (and more than two channels a side).
    const int number = std::clamp(int(info->channel) + 1, 0, 99);
    // A name has 32 bytes with its terminator. The longest suffix, " Out 01", takes 7, so up to 24
    // characters fit whole: 24 + 7 = 31. Longer names keep 21 characters and three dots, again 21
    // + 3 + 7 = 31.
    if (device.size() + 7 < 32)
        std::snprintf(info->name, sizeof info->name, "%s %s %02d", device.c_str(), direction, number);
    else
        std::snprintf(info->name, sizeof info->name, "%.21s... %s %02d", device.c_str(), direction, number);
    return ASE_OK;
}

ASIOError CItfAsioDriver::controlPanel() {
    varn::common::LaunchControlPanel(kDriverConstants.setupKey);
    return ASE_OK;
}

// Success is ASE_SUCCESS here, the value ASIO reserves for this call, not ASE_OK.
ASIOError CItfAsioDriver::future(int32_t selector, void* opt) {
    switch (selector) {
    case kAsioEnableTimeCodeRead: setTimeCodeRead(true); return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead: setTimeCodeRead(false); return ASE_SUCCESS;
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor: return ASE_NotPresent;
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode: return ASE_SUCCESS;
    case kAsioSetIoFormat: {
        auto* format = static_cast<ASIOIoFormat*>(opt);
        if (format == nullptr) return ASE_InvalidParameter;
        const auto type = format->FormatType;
        if (!(type == kASIOPCMFormat || (type == kASIODSDFormat && dsdSwitchSupported_))) return ASE_InvalidParameter;
        const auto before = ioFormat_.FormatType;
        ioFormat_ = *format;
        if (!updateSampleType()) return ASE_InvalidParameter;
        // Prepared buffers were made for the previous format, which needsReset_ records; setting
        // the same format again leaves the flag alone.
        if (state_ == Prepared && type != before) needsReset_ = true;
        return ASE_SUCCESS;
    }
    case kAsioGetIoFormat:
        if (opt == nullptr) return ASE_InvalidParameter;
        *static_cast<ASIOIoFormat*>(opt) = ioFormat_;
        return ASE_SUCCESS;
    case kAsioCanDoIoFormat: {
        auto* format = static_cast<ASIOIoFormat*>(opt);
        if (format == nullptr) return ASE_InvalidParameter;
        const auto type = format->FormatType;
        return type == kASIOPCMFormat || (type == kASIODSDFormat && dsdSwitchSupported_) ? ASE_SUCCESS
                                                                                          : ASE_InvalidParameter;
    }
    default: return ASE_InvalidParameter;
    }
}

}  // namespace varn::twoch
