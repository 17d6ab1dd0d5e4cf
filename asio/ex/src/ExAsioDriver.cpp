/*
 * Implements an ASIO driver object that streams between a host's buffers and a group of audio
 * devices run together. init starts a window thread and a settings watcher and opens the devices;
 * createBuffers then builds a Streaming object, and start hands it to a detached thread that swaps
 * two buffer halves and calls the host for each period. The state moves from Loaded through
 * Initialized and Prepared to Running, with Suspended entered on a power suspend, and most calls
 * first check it. Device settings are guarded by deviceAccess_, starting and stopping by
 * streamLock_, and the stream_ pointer by streamPointer_. Reset requests that arise under the
 * stream lock are collected in a ResetLater and sent once it is released.
 */
#include <asio/ex/ExAsioDriver.h>

#include <platform/win32/Avrt.h>
#include <platform/win32/Clock.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Trace.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace varn_asio::ex {

using namespace platform::asio;
using namespace platform::win32;
namespace com = platform::com;
namespace devsim = platform::devsim;

namespace {

const TraceProvider& trace() {
    static const TraceProvider provider("VARN_EX_AUDIO_DEVICE_ASIO");
    return provider;
}

// Counts threads that have been abandoned as well as the current one; restart raises it before
// launching a thread and run lowers it as its last act.
std::atomic<int> gLiveStreamThreads{0};
// The first hook runs in makeForFactory before the object is allocated, the last one at the very
// end of the destructor; both may be null.
std::atomic<void (*)()> gFirstObjectHook{nullptr};
std::atomic<void (*)()> gLastObjectHook{nullptr};

constexpr UINT kResetMessage = WM_USER + 1;  // from the stream thread: wParam = demands new buffers
constexpr uintptr_t kRetryTimer = 1;
constexpr uintptr_t kSuspendTimer = 2;
constexpr char16_t kWindowClass[] = u"VARN_EX_AUDIO_DEVICE";
// Four of the eight bits are set, so a run of these bytes averages to silence in DSD, where zero
// bytes would be a full-scale offset.
constexpr std::byte kDsdIdle{0x96};

// The window procedure is a plain function without an object, so it finds its driver here: set on
// WM_CREATE, cleared once the window is destroyed.
std::atomic<CItfAsioDriver*> gWindowDriver{nullptr};

const char* stateName(DriverState s) {
    switch (s) {
    case DriverState::Loaded: return "LOADED";
    case DriverState::Initialized: return "INITIALIZED";
    case DriverState::Prepared: return "PREPARED";
    case DriverState::Running: return "RUNNING";
    default: return "Unknown";
    }
}

// Each refused call is traced with the state and the code.
ASIOError refuse(const char* operation, DriverState s, ASIOError code) {
    // The level is tested first so that a disabled trace doesn't pay for building the string.
    if (trace().enabled(TraceLevel::Error))
        trace().error(std::string(operation) + " in " + stateName(s) + ": " + asioErrorName(code));
    return code;
}

}  // namespace

// Everything a stream thread touches, alive as long as the thread or the
// driver's buffers need it: a thread that is abandoned at stop keeps it, so
// nothing is freed under it.
struct Streaming {
    // Holds the group the buffers were made for; discovery may give the driver a new group while
    // this one is still in use.
    std::shared_ptr<CExDeviceGroup> group;
    // Shared with the driver, so an abandoned thread still has a valid mutex to try after the
    // driver object is gone.
    std::shared_ptr<std::recursive_mutex> streamLock;
    ASIOCallbacks callbacks{};
    std::atomic<HWND> window{nullptr};

    // frames counts device frames per half, hostSize the samples the host asked for. They are
    // equal for PCM; for DSD a host size of 4096 gives 128 frames.
    uint32_t frames = 0;
    uint32_t hostSize = 0;
    uint32_t bytesPerSample = 4;
    // Taken from the devices' channel counts, not from the channels the host asked for; hasInputs
    // decides between duplexLoop and outputLoop.
    bool hasInputs = false, hasOutputs = false;
    std::atomic<uint32_t> rate{0};

    // Indexed by the host's channel number; used to refuse duplicates and to report active
    // channels.
    std::vector<bool> inputUsed, outputUsed;
    // Entry k gives the device index and the channel on that device for the k-th buffer of that
    // direction, in the order the host listed them.
    std::vector<std::pair<size_t, uint32_t>> inputMap, outputMap;
    // inputs[h][k] is half h of the k-th mapped channel. These vectors own the memory whose raw
    // pointers the host receives, so they must not be changed while it holds them.
    std::vector<std::unique_ptr<std::byte[]>> inputs[2], outputs[2];

    // The half that the next bufferSwitch hands to the host; it alternates between 0 and 1.
    std::atomic<int> index{0};
    std::atomic<double> position{0};
    std::atomic<uint64_t> timeStampNs{0};
    bool timeInfoMode = false;
    ASIOTime timeInfo{};
    std::atomic<bool> timeCodeRead{false};
    // Set by setClockSource and taken by the next time-info callback, which reports the change
    // once.
    std::atomic<bool> clockChanged{false};

    // Once set, these buffers can't be started again: restart refuses them until the host disposes
    // of them and creates new ones.
    std::atomic<bool> resetRequested{false};
    // Works together with stopEvent: the event wakes a thread that waits on the device, the flag
    // is looked at before and after the host's callback.
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> usesOutputReady{true};
    // Cleared before each callback, so bufferSwitch can tell whether the host has already had this
    // half written.
    std::atomic<bool> outputReadyCalled{false};
    // Also set by a failed write, which is how writeOutputs reports the failure to bufferSwitch.
    std::atomic<bool> endOfStream{false};

    HANDLE stopEvent = nullptr;  // manual reset: ends the stream thread's waits
    HANDLE doneEvent = nullptr;  // manual reset: set when the stream thread has ended

    Streaming() {
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Starts signalled because no thread runs yet; restart resets it just before launching
        // one.
        doneEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    }
    ~Streaming() {
        if (stopEvent != nullptr) CloseHandle(stopEvent);
        if (doneEvent != nullptr) CloseHandle(doneEvent);
    }
    bool anyBuffer() const { return !inputMap.empty() || !outputMap.empty(); }

    // Posts to the window thread instead of calling the host from here. A host may answer a reset
    // by stopping the stream, and that stop would wait for the very thread that was calling.
    void postReset(bool demands) {
        if (HWND w = window.load()) PostMessageW(w, kResetMessage, demands ? 1 : 0, 0);
    }

    // Moves one channel between a host buffer and a device's interleaved
    // buffer (stride: the device's channel count), sample by sample.
    template <size_t B>
    static void strided(std::byte* to, size_t toStride, const std::byte* from, size_t fromStride, uint32_t count) {
        // Strides are in samples and become bytes by multiplying with B. The size is a template
        // constant, so each memcpy has a fixed length and 3-byte samples need no alignment.
        for (uint32_t j = 0; j < count; ++j, to += toStride * B, from += fromStride * B) std::memcpy(to, from, B);
    }
    static void move(std::byte* to, size_t toStride, const std::byte* from, size_t fromStride, uint32_t count, uint32_t b) {
        switch (b) {
        case 4: return strided<4>(to, toStride, from, fromStride, count);
        case 3: return strided<3>(to, toStride, from, fromStride, count);
        default: return strided<2>(to, toStride, from, fromStride, count);
        }
    }

    // Copies half h of each mapped output into its device's interleaved buffer, then submits it.
    // Runs on the stream thread from bufferSwitch, or on the host's calling thread from
    // outputReady.
    void writeOutputs(int h) {
        // A device still busy with this half's last write: the period's
        // output is dropped rather than written over data in flight.
        if (!group->writeDone(h)) return;
        for (size_t k = 0; k < outputMap.size(); ++k) {
            auto [deviceIndex, channel] = outputMap[k];
            CExAsioDevice& d = group->device(deviceIndex);
            // The start offset selects the channel and the stride steps over whole frames: channel
            // 1 of a two-output device with 4-byte samples starts at byte 4 and advances 8 bytes
            // per frame.
            move(d.writes[h].buffer.data() + size_t{channel} * bytesPerSample, d.outputs, outputs[h][k].get(), 1, frames,
                 bytesPerSample);
        }
        if (!group->write(h)) endOfStream = true;
    }

    // Reverse of writeOutputs: one interleaved device buffer is spread over the host's per-channel
    // buffers. The read of half h must be complete, and must not be queued again until this
    // returns.
    void copyInputs(int h) {
        for (size_t k = 0; k < inputMap.size(); ++k) {
            auto [deviceIndex, channel] = inputMap[k];
            CExAsioDevice& d = group->device(deviceIndex);
            move(inputs[h][k].get(), 1, d.reads[h].buffer.data() + size_t{channel} * bytesPerSample, d.inputs, frames,
                 bytesPerSample);
        }
    }

    // Runs one period: advances position and time stamp, lets the host process half index, then
    // submits output and swaps halves. False means that a stop was asked for or a write failed.
    // With fromTimer set, as during a suspend, the host is called but nothing is written to a
    // device.
    bool bufferSwitch(bool fromTimer) {
        // Milliseconds to nanoseconds; widening first keeps the product from overflowing 32 bits.
        const uint64_t ns = uint64_t{timeGetTime()} * 1'000'000;
        timeStampNs = ns;
        outputReadyCalled = false;
        endOfStream = false;
        // Advanced before the callback, so after a start from 0 with a host size of 512 the first
        // callback reports 512.
        position = position.load() + hostSize;
        if (stopRequested) {
            endOfStream = true;
            return false;
        }
        const int i = index.load();
        if (timeInfoMode && callbacks.bufferSwitchTimeInfo != nullptr) {
            const double pos = position.load();
            auto& t = timeInfo.timeInfo;
            // Splits the position into two 32-bit words: 4294967808 gives hi 1 and lo 512. Below
            // 2^32 the high word stays 0.
            t.samplePosition.hi = pos >= 4294967296.0 ? static_cast<uint32_t>(pos / 4294967296.0) : 0;
            t.samplePosition.lo = static_cast<uint32_t>(pos - double(t.samplePosition.hi) * 4294967296.0);
            t.systemTime.hi = static_cast<uint32_t>(ns >> 32);
            t.systemTime.lo = static_cast<uint32_t>(ns);
            t.sampleRate = rate.load();
            // The exchange takes and clears the request in one step, so a change set at the same
            // moment is kept for the next period instead of being lost.
            if (clockChanged.exchange(false)) t.flags |= kClockSourceChanged;
            if (timeCodeRead) {
                timeInfo.timeCode.timeCodeSamples.hi = 0;
                // Adds 600 seconds' worth of samples to the low word of the position: at 48000
                // with lo 512 the result is 28800512. The cast goes through 64 bits so that a sum
                // beyond 32 bits, as at DSD rates, wraps; a direct cast from double would be
                // undefined.
                timeInfo.timeCode.timeCodeSamples.lo =
                    static_cast<uint32_t>(static_cast<uint64_t>(double(rate.load()) * 600 + t.samplePosition.lo));
            }
            callbacks.bufferSwitchTimeInfo(&timeInfo, i, ASIOTrue);
            // These flags announce an event, so they are dropped after one callback while the
            // validity flags stay set.
            t.flags &= ~(kSampleRateChanged | kClockSourceChanged);
        } else if (callbacks.bufferSwitch != nullptr) {
            callbacks.bufferSwitch(i, ASIOTrue);
        }
        // A stop that came during the callback: the buffers are no longer ours
        // to write (the host may have disposed of them after an abandon).
        if (stopRequested) {
            endOfStream = true;
            return false;
        }
        // With no outputs, or on a suspend tick, the halves just swap.
        if (outputMap.empty() || fromTimer) {
            index = 1 - i;
        } else if (usesOutputReady) {
            // In this mode the half just filled goes out in the same period, written either by the
            // host's outputReady call during the callback or here.
            if (!outputReadyCalled) writeOutputs(i);
            index = 1 - i;
        } else {
            // Without outputReady the other half is written, the one the host filled a callback
            // earlier. That puts the output one period later but gives the host the whole next
            // period to finish half i.
            index = 1 - i;
            writeOutputs(1 - i);
        }
        return !endOfStream;
    }

    // Fault handling shared by the loops: true when the stream may go on.
    bool restartAfterFault() {
        // Only tries the lock: stopStreaming holds it while waiting for this thread to end, so
        // blocking here would hold up the stop until its time limit. Failing to get it counts as
        // no restart.
        std::unique_lock lock(*streamLock, std::try_to_lock);
        if (lock.owns_lock() && group->fault()) {
            // Transfers are cancelled before the buffers are refilled, and the group is stopped
            // before it is started again.
            group->cancel();
            group->fillIdle();
            group->stop();
            if (group->start()) return true;
        }
        return false;
    }

    // Ends a stream loop; the device's transfers are cancelled first.
    int endStream(int code) {
        // The code is 0 for a requested stop and 1 for a lost device; run doesn't use it.
        group->cancel();
        return code;
    }
    // Ends a loop that lost the device; the host is asked for a reset unless
    // it is stopping the stream anyway.
    int endAfterFault() {
        if (!stopRequested) postReset(true);
        return endStream(1);
    }

    // Loop for devices with inputs, paced by completed reads. The inner loop handles periods; the
    // outer one comes round again when restartAfterFault has brought the group back, queuing fresh
    // reads.
    int duplexLoop() {
        for (;;) {
            // Reads are queued starting from the current index, so after a restart in mid-stream
            // they complete in the order the inner loop waits for them.
            const int first = index.load();
            bool ok = group->read(first) && group->read(1 - first) && group->prepare();
            bool synchronised = false;
            while (ok) {
                const int i = index.load();
                const WaitResult r = group->wait(i, stopEvent);
                if (r == WaitResult::Stopped) return endStream(0);
                if (r == WaitResult::Error) break;
                // Done once per start or restart, after the first read has completed.
                if (!synchronised) {
                    group->synchronise();
                    synchronised = true;
                }
                // The order matters: the data is copied out before read(i) hands the same buffer
                // back to the device, and the read is queued again before the host's callback so
                // that its running time doesn't delay the next capture.
                copyInputs(i);
                if (!group->read(i)) break;
                // A false result without a stop, as after a failed write, doesn't leave the loop
                // here; the next wait decides whether the device is still there.
                if (!bufferSwitch(false) && stopRequested) return endStream(0);
            }
            // A zero-length wait just tests the event: an error that coincides with a stop ends
            // the stream quietly instead of being treated as a lost device.
            if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return endStream(0);
            if (!restartAfterFault()) return endAfterFault();
        }
    }

    // Loop for devices without inputs, paced by completed writes. Unlike duplexLoop it doesn't try
    // to restart after a fault; it ends and asks the host for a reset.
    int outputLoop() {
        // Two periods run before the first wait, so both halves have passed through the host and
        // the index is back at the half it started from.
        if (bufferSwitch(false) && bufferSwitch(false)) {
            for (;;) {
                const WaitResult r = group->wait(index.load(), stopEvent);
                if (r == WaitResult::Stopped) return endStream(0);
                if (r == WaitResult::Error) break;
                if (!bufferSwitch(false) && stopRequested) return endStream(0);
            }
        }
        if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) return endStream(0);
        return endAfterFault();
    }

    // Takes the shared pointer by value: this copy keeps the buffers, events and group alive until
    // the thread ends, even if the driver has given up on it.
    static void run(std::shared_ptr<Streaming> self) {
        DWORD taskIndex = 0;
        HANDLE task = AvSetMmThreadCharacteristicsW(u"Pro Audio", &taskIndex);
        // Without the real-time scheduling class no loop is entered; the thread traces the reason
        // and ends.
        if (task != nullptr && AvSetMmThreadPriority(task, AVRT_PRIORITY_HIGH)) {
            self->hasInputs ? self->duplexLoop() : self->outputLoop();
        } else {
            trace().error("the stream thread could not join \"Pro Audio\"", GetLastError());
        }
        if (task != nullptr) AvRevertMmThreadCharacteristics(task);
        // Signalled after the loop has cancelled its transfers, because stopStreaming stops the
        // group as soon as it sees this. The live count drops afterwards, so it may still include
        // this thread for a moment after stop returns.
        SetEvent(self->doneEvent);
        --gLiveStreamThreads;
    }
};

// ---- object ----

com::CUnknown* CItfAsioDriver::makeForFactory(com::IUnknown* outer) {
    if (auto hook = gFirstObjectHook.load()) hook();
    // Returns null instead of throwing when memory runs out.
    return new (std::nothrow) CItfAsioDriver(outer);
}

// A function-local static, built on first use and shared by both ways of creating a driver. Its
// claim, holds and release calls decide which object counts as the driver.
varn::common::SingleObjectFactory& driverFactory() {
    static varn::common::SingleObjectFactory factory(CLSID_ExAsioDriver, &CItfAsioDriver::makeForFactory);
    return factory;
}

// Creates a driver without going through the class factory. An object whose claim is refused is
// released again, and its destructor then sees that the factory doesn't hold it and skips the
// teardown.
CItfAsioDriver* CItfAsioDriver::create() {
    auto* d = new (std::nothrow) CItfAsioDriver();
    if (d == nullptr) return nullptr;
    if (!driverFactory().claim(d)) {
        d->NonDelegatingRelease();
        return nullptr;
    }
    return d;
}

int CItfAsioDriver::liveStreamThreads() { return gLiveStreamThreads.load(); }

void CItfAsioDriver::setFirstObjectHook(void (*hook)()) { gFirstObjectHook = hook; }

void CItfAsioDriver::setLastObjectHook(void (*hook)()) { gLastObjectHook = hook; }

CItfAsioDriver::CItfAsioDriver(com::IUnknown* outer) : CUnknown(outer) {
    // Puts the event set into its empty state first, since endThreads closes it even when init
    // failed before creating the events.
    clearSettingsEvents(events_);
    trace().verbose("driver object created");
}

CItfAsioDriver::~CItfAsioDriver() {
    if (!driverFactory().holds(this)) return;  // refused at creation: nothing was started
    // The state on entry is kept because the calls below change it: stop leads from Running or
    // Suspended to Prepared, and disposeBuffers from there to Initialized.
    const DriverState s = state_.load();
    if (s == DriverState::Running || s == DriverState::Suspended) stop();
    if (state_.load() == DriverState::Prepared) disposeBuffers();
    // The stored rate is passed through pcmRateForRelease and written back if that gives another
    // value. An object that was never initialised leaves the settings alone.
    if (s != DriverState::Loaded) {
        DeviceAccessLock lock(deviceAccess_);
        const uint32_t stored = settings_.getSamplingRate();
        const uint32_t pcm = pcmRateForRelease(stored);
        if (pcm != stored) {
            settings_.setSamplingRate(pcm);
            currentRate_ = pcm;
        }
    }
    // The threads end before the group and the device access go away, because both of them take
    // the device lock.
    endThreads();
    setGroup(nullptr);
    deviceAccess_.close();
    driverFactory().release(this);
    if (auto hook = gLastObjectHook.load()) hook();
}

com::HRESULT CItfAsioDriver::NonDelegatingQueryInterface(const com::IID& iid, void** object) {
    // ASIO hosts ask for the driver with its class ID in place of an interface ID, so that ID must
    // yield the IASIO pointer.
    if (object != nullptr && iid == CLSID_ExAsioDriver) return GetInterface(static_cast<IASIO*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// The device's processing remasters the host's PCM into its own DSD; a
// host's DSD has no way through it (it would reach the device as noise), so
// DSD is refused while processing is on.
bool CItfAsioDriver::dsdRefusedForProcessing() {
    if (!group()->processingOn()) return false;
    fail("DSD is not available while V.E.L.U.M. processing is on; switch it off in the Qo I Control Panel.");
    return true;
}

// Keeps the text for getErrorMessage and returns false, which lets callers write "ok = step() ||
// fail(...)".
bool CItfAsioDriver::fail(const char* text) {
    std::snprintf(error_, sizeof error_, "%s", text);
    trace().error(text);
    return false;
}

void CItfAsioDriver::getDriverName(char* name) {
    // Writes at most 31 characters and the terminating zero.
    if (name != nullptr) std::snprintf(name, 32, "%s", kExDriverConstants.driverName);
}

void CItfAsioDriver::getErrorMessage(char* text) {
    // 123 characters and the terminating zero fill the 124 bytes exactly.
    if (text != nullptr) std::snprintf(text, 124, "%.123s", error_);
}

// ---- init and release ----

ASIOBool CItfAsioDriver::init(void*) {
    // The steps depend on one another and run while ok holds; the first failure skips the rest,
    // and the cleanup undoes what was started. The state then stays Loaded, so init can be called
    // again.
    trace().verbose("init");
    if (state_.load() != DriverState::Loaded) {
        fail("ASIO driver was initialized before this time.\n");
        return ASIOFalse;
    }
    error_[0] = 0;
    pendingRate_ = 0;
    bool ok = deviceAccess_.open() || fail("No sufficient system resource\n");
    if (ok) {
        windowReady_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ok = windowReady_ != nullptr || fail("No sufficient system resource\n");
    }
    if (ok) {
        window_ = std::thread([this] { windowThread(); });
        // The window thread signals this whether it succeeded or not, so the wait ends in both
        // cases; a null hwnd_ afterwards means failure.
        WaitForSingleObject(windowReady_, INFINITE);
        ok = hwnd_.load() != nullptr;  // the thread has set the reason
    }
    if (ok) ok = createSettingsEvents(events_) || fail("No sufficient system resource\n");
    if (ok) {
        DeviceAccessLock lock(deviceAccess_);
        discovery();
        if (list_.count() == 0)
            ok = fail("No device\n");
        else if (inputs_ == 0 && outputs_ == 0)
            ok = fail("No channel\n");
        else {
            sampleType_ = sampleTypeFor(isDsdFormat(), bits_);
            // A negative sample type means that the devices' bit depth has no matching ASIO type.
            if (sampleType_ < 0) ok = fail("Unsupported bits per sample.\n");
        }
    }
    if (ok) {
        // The watcher gets its own copy of the events and is started last, when discovery has
        // already filled the values it compares against.
        SettingsNotificationEvents copy;
        ok = copySettingsEvents(events_, copy);
        if (ok) watcher_ = std::thread([this, copy] { settingsWatcher(copy); });
    }
    if (!ok) {
        endThreads();
        deviceAccess_.close();
        return ASIOFalse;
    }
    {
        DeviceAccessLock lock(deviceAccess_);
        // A fresh initialisation starts in PCM. The sample type is derived again to match, and the
        // group's DSD support is kept for later format questions.
        ioFormat_ = ASIOIoFormat{};
        sampleType_ = sampleTypeFor(false, bits_);
        groupDsd_ = group()->dsdSupport();
    }
    state_ = DriverState::Initialized;
    return ASIOTrue;
}

// Also cleans up after an init that got only part of the way: what was never started or created is
// skipped.
void CItfAsioDriver::endThreads() {
    if (window_.joinable()) {
        // A thread with a window sits in its message loop and needs WM_QUIT. One that failed to
        // make a window has no loop and ends by itself, so joining it is enough.
        if (hwnd_.load() != nullptr) PostThreadMessageW(windowThreadId_.load(), WM_QUIT, 0, 0);
        window_.join();
    }
    hwnd_ = nullptr;
    if (windowReady_ != nullptr) CloseHandle(windowReady_);
    windowReady_ = nullptr;
    if (watcher_.joinable()) {
        // The stop event ends the watcher's wait; it must be joined before the events are closed.
        SetEvent(events_.stop);
        watcher_.join();
    }
    closeSettingsEvents(events_);
}

// ---- window thread ----

namespace {

LRESULT windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Arrives during CreateWindowExW, whose last argument was the driver. Messages sent before it
    // find no driver and take the default path below, which window creation relies on.
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
        gWindowDriver = static_cast<CItfAsioDriver*>(create->lpCreateParams);
        return 0;
    }
    CItfAsioDriver* driver = gWindowDriver.load();
    if (driver == nullptr) return DefWindowProcW(window, message, w, l);
    switch (message) {
    case WM_POWERBROADCAST:
        if (w == PBT_APMSUSPEND) driver->powerSuspend();
        if (w == PBT_APMRESUMEAUTOMATIC) driver->powerResume();
        return 0;
    case WM_TIMER:
        // The retry timer simply runs the resume again; powerResume counts the attempts and
        // decides when to give up.
        if (w == kRetryTimer) driver->powerResume();
        if (w == kSuspendTimer) driver->suspendTick();
        return 0;
    case kResetMessage:
        driver->sendQueuedReset(w != 0);
        return 0;
    default:
        return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace

// Takes the machine-wide host claims, creates the window and pumps its messages until WM_QUIT,
// then releases everything in reverse order. windowReady_ is signalled on both paths: as soon as
// the window exists, or at the end after a failure.
void CItfAsioDriver::windowThread() {
    windowThreadId_ = GetCurrentThreadId();
    // Asks for initial ownership, which Windows grants only if the mutex is new. If it already
    // existed, another host has it and it must not be released here. GetLastError has to be read
    // directly after the call.
    HANDLE singleHost = CreateMutexW(nullptr, TRUE, kSingleHostMutexName);
    const bool existed = singleHost != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    bool ownsSingleHost = singleHost != nullptr && !existed;
    HANDLE handover = nullptr, active = nullptr;
    bool ownsHandover = false;
    HWND window = nullptr;
    if (!ownsSingleHost) {
        fail("Used by another ASIO host\n");
    } else if ((handover = CreateMutexW(nullptr, FALSE, kHostHandoverMutexName)) == nullptr) {
        fail("No sufficient system resource\n");
    } else {
        const DWORD w = WaitForSingleObject(handover, INFINITE);
        // A mutex abandoned by a process that died is owned just the same after the wait, so it
        // must also be released.
        ownsHandover = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED_0;
        active = CreateEventW(nullptr, TRUE, FALSE, kAsioHostActiveEventName);
        if (active == nullptr) {
            fail("No sufficient system resource\n");
        } else {
            {
                // The event is set, and later reset, with the devices locked, so it doesn't change
                // while another holder of that lock is at work.
                DeviceAccessLock lock(deviceAccess_);
                SetEvent(active);
            }
            WNDCLASSEXW wc;
            wc.lpfnWndProc = windowProcedure;
            wc.lpszClassName = kWindowClass;
            RegisterClassExW(&wc);
            // The window has no size and is not shown. It is an ordinary top-level window because
            // message-only windows don't receive the power broadcasts.
            window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, this);
            if (window == nullptr) fail("No sufficient system resource\n");
        }
    }
    if (window != nullptr) {
        // Stored before the event is set, because init reads it as soon as it wakes.
        hwnd_ = window;
        SetEvent(windowReady_);
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        KillTimer(window, kRetryTimer);
        KillTimer(window, kSuspendTimer);
        // A window can be destroyed only by the thread that created it, so this can't move to
        // endThreads.
        DestroyWindow(window);
        UnregisterClassW(kWindowClass, nullptr);
        gWindowDriver = nullptr;
    }
    if (active != nullptr) {
        DeviceAccessLock lock(deviceAccess_);
        ResetEvent(active);
        CloseHandle(active);
    }
    if (handover != nullptr) {
        if (ownsHandover) ReleaseMutex(handover);
        CloseHandle(handover);
    }
    if (singleHost != nullptr) {
        if (ownsSingleHost) ReleaseMutex(singleHost);
        CloseHandle(singleHost);
    }
    // On failure the signal comes last, when the claims have been given up and the error text is
    // set.
    if (window == nullptr) {
        hwnd_ = nullptr;
        SetEvent(windowReady_);
    }
}

// ---- settings watcher ----

void CItfAsioDriver::settingsWatcher(SettingsNotificationEvents events) {
    if (events.watcher == nullptr || events.changed == nullptr || events.stop == nullptr) return;
    // This event stays set for as long as the watcher runs and is reset on the way out.
    SetEvent(events.watcher);
    // The stop event comes first because the wait reports the lowest signalled index, so a stop
    // wins over a change that arrives with it.
    HANDLE both[2] = {events.stop, events.changed};
    for (;;) {
        const DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0) break;
        if (w != WAIT_OBJECT_0 + 1) continue;
        DeviceAccessLock lock(deviceAccess_);
        const uint32_t index = settings_.getBufferSizeIndex();
        const uint32_t rate = settings_.getSamplingRate();
        std::u16string selected;
        settings_.getSelected(selected);
        // Comparing with the driver's own values filters out changes it made itself: setSampleRate
        // updates the settings and these members under the same lock, so nothing differs by the
        // time the watcher gets in.
        const bool indexChanged = index != bufferSizeIndex_.load();
        const bool rateChanged = rate != currentRate_.load();
        const bool selectedChanged = selected != selected_;
        if (!indexChanged && !rateChanged && !selectedChanged) continue;
        if (stream()) {  // the host holds buffers and callbacks
            // With buffers in place the running rate isn't touched; the new values are noted and
            // the host is asked to rebuild. A new rate makes the old buffers unusable, while a new
            // buffer size alone leaves them playable.
            if (indexChanged) bufferSizeIndex_ = index;
            if (rateChanged) storedRate_ = rate;
            sendResetRequest(rateChanged);
        } else {
            discovery();
        }
    }
    ResetEvent(events.watcher);
}

// ---- devices ----

void CItfAsioDriver::discovery() {
    // Rebuilds the device list, the group and the values cached from them. The callers hold the
    // device lock.
    std::u16string selected;
    settings_.getSelected(selected);
    // The empty group also drops the driver's own hold on the old devices before they are opened
    // again.
    setGroup(std::make_shared<CExDeviceGroup>());  // a thread that still runs keeps the old one
    list_.refresh();
    if (list_.count() == 0) {
        bufferSizeIndex_ = kDefaultBufferSizeIndex;
        inputs_ = outputs_ = 0;
        rateRange_ = {0, 0};
        selected_.clear();
        bits_ = 32;
    } else {
        bufferSizeIndex_ = settings_.getBufferSizeIndex();
        storedRate_ = settings_.getSamplingRate();
        currentRate_ = storedRate_;
        // indexOfInstanceId answers count() for a device that isn't in the list; the first device
        // then becomes the selection and is stored as such.
        if (list_.indexOfInstanceId(selected) == list_.count()) {
            selected = list_[0].instanceId;
            settings_.setSelected(selected);
        }
        selected_ = selected;
        formGroup();
    }
    // For example 24 bits give 3 bytes and 32 bits give 4; createBuffers replaces this with 4 for
    // DSD.
    bytesPerSample_ = bits_ / 8;
}

// Opens the matching devices and brings them to one rate. It is all or nothing: one device that
// fails to open empties the group.
bool CItfAsioDriver::formGroup() {
    auto group = std::make_shared<CExDeviceGroup>();
    setGroup(group);
    // Leaves an empty group and zero channels, so getChannels reports that no device is present.
    const auto failed = [&] {
        group->clear();
        inputs_ = outputs_ = 0;
        return false;
    };
    // The group is made of the devices that share the highest infoWord, which must be at least 2.
    // With the values 1, 3 and 3 the key is 3 and the last two join.
    uint32_t key = 2;
    for (size_t i = 0; i < list_.count(); ++i) key = std::max(key, list_[i].infoWord);
    for (size_t i = 0; i < list_.count(); ++i) {
        const CExDeviceInfo& info = list_[i];
        if (info.infoWord != key) continue;
        try {
            auto device = std::make_unique<CExAsioDevice>();
            if (!device->open(info.asioPath, info.instanceId, info.description))
                throw std::runtime_error("failed to open device");
            group->add(std::move(device));
        } catch (const std::exception& e) {
            trace().error(e.what());
            return failed();
        }
    }
    rateRange_ = group->rateRange();
    if (rateRange_.lowest == 0 || rateRange_.highest == 0) return failed();
    uint32_t multiplier = 1;
    if (isDsdFormat()) {
        if (!isDsdSampleType(sampleType_)) return failed();
        // In DSD the host's rate counts single bits while the devices count 32-bit frames: 2822400
        // for the host is 88200 for the device.
        multiplier = 32;
    }
    // A rate outside the common range moves to the nearest end: 384000 with a range up to 192000
    // becomes 192000. currentRate_ then takes the rate really set, which may differ from
    // storedRate_.
    const uint32_t deviceRate = std::clamp(currentRate_.load() / multiplier, rateRange_.lowest, rateRange_.highest);
    if (!group->setRate(deviceRate)) return failed();
    currentRate_ = deviceRate * multiplier;
    inputs_ = group->inputs();
    outputs_ = group->outputs();
    bits_ = group->bits();
    if (!group->acquire()) return failed();
    return true;
}

// True when the devices can be used. Without buffers a missing group is formed again on the spot;
// once buffers exist they are tied to the old group, so the host is asked for a reset instead.
bool CItfAsioDriver::checkDevices() {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return false;
    if (group()->size() > 0 && group()->check()) return true;
    if (s != DriverState::Initialized) {
        sendResetRequest(true);
        return false;
    }
    return formGroup();
}

// Polls every 100 ms and gives up once 3000 ms of waiting have passed. A failed power query ends
// it at once.
bool CItfAsioDriver::waitForPower() {
    auto group = this->group();
    for (int waited = 0;; waited += 100) {
        bool on = false;
        if (!group->power(on)) return false;
        if (on) return true;
        if (waited >= 3000) return false;
        Sleep(100);
    }
}

// A switch that fails part-way puts the devices already switched back to the
// rate they had, so the group never runs at two rates.
bool CItfAsioDriver::switchRate(uint32_t asioRate) {
    uint32_t deviceRate = asioRate;
    if (isDsdFormat()) {
        if (!isDsdSampleType(sampleType_)) return false;
        deviceRate = asioRate / 32;
    }
    if (!checkDevices()) return false;
    // Fetched after checkDevices, which may just have formed a new group.
    auto group = this->group();
    std::vector<uint32_t> before;
    for (size_t i = 0; i < group->size(); ++i) before.push_back(group->device(i).rate);
    if (group->setRate(deviceRate)) {
        // Read again because the channel counts are taken from the group as it stands at the new
        // rate.
        inputs_ = group->inputs();
        outputs_ = group->outputs();
        return true;
    }
    for (size_t i = 0; i < group->size(); ++i)
        if (group->device(i).rate != before[i]) group->device(i).setRate(before[i]);
    return false;
}

// Converts a buffer size index to host samples; for a DSD sample type 128 device frames are 4096
// host samples.
uint32_t CItfAsioDriver::asioBufferSize(uint32_t index) const {
    const uint32_t frames = deviceFramesOfIndex(index, currentRate_.load(), isDsdFormat());
    return isDsdSampleType(sampleType_) ? frames * 32 : frames;
}

// ---- queries ----

ASIOError CItfAsioDriver::getChannels(int32_t* in, int32_t* out) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return refuse("getChannels", s, ASE_NotPresent);
    if (in == nullptr || out == nullptr) return refuse("getChannels", s, ASE_InvalidParameter);
    DeviceAccessLock lock(deviceAccess_);
    *in = static_cast<int32_t>(inputs_);
    *out = static_cast<int32_t>(outputs_);
    return inputs_ == 0 && outputs_ == 0 ? ASE_NotPresent : ASE_OK;
}

ASIOError CItfAsioDriver::getLatencies(int32_t* input, int32_t* output) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return refuse("getLatencies", s, ASE_NotPresent);
    if (input == nullptr || output == nullptr) return refuse("getLatencies", s, ASE_InvalidParameter);
    DeviceAccessLock lock(deviceAccess_);
    // Existing buffers are judged by their real size; before that, the size chosen in the settings
    // is assumed.
    auto st = stream();
    const uint32_t frames = (s == DriverState::Prepared || s == DriverState::Running) && st
                                ? st->frames
                                : deviceFramesOfIndex(bufferSizeIndex_, currentRate_, isDsdFormat());
    uint32_t in = 0, out = 0;
    if (!group()->latency(frames, in, out, isDsdFormat())) return refuse("getLatencies", s, ASE_NotPresent);
    *input = static_cast<int32_t>(in);
    *output = static_cast<int32_t>(out);
    return ASE_OK;
}

ASIOError CItfAsioDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred, int32_t* granularity) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return refuse("getBufferSize", s, ASE_NotPresent);
    if (minSize == nullptr || maxSize == nullptr || preferred == nullptr || granularity == nullptr)
        return refuse("getBufferSize", s, ASE_InvalidParameter);
    DeviceAccessLock lock(deviceAccess_);
    // Minimum, maximum and preferred are the same, so the host is offered just the size from the
    // settings. createBuffers doesn't insist on it.
    const auto size = static_cast<int32_t>(asioBufferSize(bufferSizeIndex_));
    *minSize = *maxSize = *preferred = size;
    *granularity = 0;
    return ASE_OK;
}

ASIOError CItfAsioDriver::canSampleRate(ASIOSampleRate rate) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return refuse("canSampleRate", s, ASE_NotPresent);
    DeviceAccessLock lock(deviceAccess_);
    // Written as !(rate > 0) so that NaN is refused too. The upper bound keeps the cast below
    // defined, and fractions are refused.
    if (!(rate > 0) || rate > 4294967295.0 || rate != std::floor(rate)) return ASE_NoClock;
    uint32_t x = static_cast<uint32_t>(rate);
    // A DSD rate is checked as such and then as its device rate, so 2822400 must also pass as
    // 88200.
    if (isDsdFormat()) {
        if (!isDsdRate(x)) return ASE_NoClock;
        x /= 32;
    }
    return x >= rateRange_.lowest && x <= rateRange_.highest && isStandardRate(x) ? ASE_OK : ASE_NoClock;
}

ASIOError CItfAsioDriver::getSampleRate(ASIOSampleRate* rate) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return refuse("getSampleRate", s, ASE_NotPresent);
    if (rate == nullptr) return refuse("getSampleRate", s, ASE_InvalidParameter);
    DeviceAccessLock lock(deviceAccess_);
    // A pending rate that differs wins, so a host that asks in the middle of a running switch is
    // told the rate it is about to get.
    const double current = currentRate_.load();
    *rate = pendingRate_ > 0 && pendingRate_ != current ? pendingRate_ : current;
    return ASE_OK;
}

ASIOError CItfAsioDriver::setSampleRate(ASIOSampleRate rate) {
    const DriverState s = state_.load();
    if (trace().enabled(TraceLevel::Verbose)) trace().verbose("setSampleRate " + std::to_string(rate));
    if (s == DriverState::Loaded) return refuse("setSampleRate", s, ASE_NotPresent);
    // In ASIO a rate of 0 asks for an external clock, and this driver lists just an internal one.
    if (rate == 0) return refuse("setSampleRate", s, ASE_InvalidMode);
    if (!waitForPower()) return refuse("setSampleRate", s, ASE_NotPresent);
    DeviceAccessLock lock(deviceAccess_);
    // canSampleRate takes the device lock again on this thread, so the lock has to allow nesting.
    if (canSampleRate(rate) != ASE_OK) return refuse("setSampleRate", s, ASE_NoClock);
    const auto x = static_cast<uint32_t>(rate);
    const uint32_t current = currentRate_.load();
    // Nothing to do only if the stored setting agrees as well; after a clamp in formGroup the two
    // can differ.
    if (x == current && current == storedRate_) return ASE_OK;
    // From here no start or resume starts the stream; one already under way
    // (it holds the stream lock) ends first, and is then seen as running.
    struct Switching {
        // Lowers the flag on each way out of the function, including the refusals.
        std::atomic<bool>& flag;
        explicit Switching(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~Switching() { flag = false; }
    } switching(rateSwitching_);
    { std::lock_guard wait(*streamLock_); }
    if (state_.load() == DriverState::Running) {
        // While running, the new rate is recorded before the stop, and the old values are put back
        // if the devices don't accept it.
        settings_.setSamplingRate(x);
        storedRate_ = x;
        pendingRate_ = x;
        // Leaves the state at Prepared, which the start below requires.
        stop();
        if (!switchRate(x)) {
            sendResetRequest(true);
            settings_.setSamplingRate(current);
            storedRate_ = current;
            pendingRate_ = 0;
            return refuse("setSampleRate", s, ASE_NotPresent);
        }
        currentRate_ = x;
        if (auto st = stream()) st->rate = x;
        // Must be lowered by hand here, since restart refuses to start while a rate switch is
        // under way.
        switching.flag = false;
        start();
        return ASE_OK;
    }
    if (!switchRate(x)) return refuse("setSampleRate", s, ASE_HWMalfunction);
    // The existing buffers were made for the old rate, so the host has to create new ones.
    if (state_.load() == DriverState::Prepared) sendResetRequest(true);
    settings_.setSamplingRate(x);
    storedRate_ = x;
    currentRate_ = x;
    if (auto st = stream()) st->rate = x;
    return ASE_OK;
}

ASIOError CItfAsioDriver::getClockSources(ASIOClockSource* clocks, int32_t* count) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return refuse("getClockSources", s, ASE_NotPresent);
    if (clocks == nullptr || count == nullptr) return refuse("getClockSources", s, ASE_InvalidParameter);
    *clocks = ASIOClockSource{};
    // One fixed internal clock with index 0, tied to no channel or group; setClockSource accepts
    // just that index.
    clocks->index = 0;
    clocks->associatedChannel = -1;
    clocks->associatedGroup = -1;
    clocks->isCurrentSource = ASIOTrue;
    std::snprintf(clocks->name, sizeof clocks->name, "Internal");
    *count = 1;
    return ASE_OK;
}

ASIOError CItfAsioDriver::setClockSource(int32_t reference) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded || reference != 0) return refuse("setClockSource", s, ASE_NotPresent);
    // The stream reports this to the host in its next time-info callback.
    if (auto st = stream()) st->clockChanged = true;
    return ASE_OK;
}

ASIOError CItfAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return refuse("getSamplePosition", s, ASE_NotPresent);
    if (position == nullptr || stamp == nullptr) return refuse("getSamplePosition", s, ASE_InvalidParameter);
    auto st = stream();
    // Read from atomics without the device lock, so a call from the audio callback isn't held up
    // by work on the devices. Before createBuffers both values are 0.
    const double pos = st ? st->position.load() : 0.0;
    const uint64_t ns = st ? st->timeStampNs.load() : 0;
    position->hi = pos >= 4294967296.0 ? static_cast<uint32_t>(pos / 4294967296.0) : 0;
    position->lo = static_cast<uint32_t>(pos - double(position->hi) * 4294967296.0);
    stamp->hi = static_cast<uint32_t>(ns >> 32);
    stamp->lo = static_cast<uint32_t>(ns);
    return ASE_OK;
}

ASIOError CItfAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    const DriverState s = state_.load();
    if (s == DriverState::Loaded) return refuse("getChannelInfo", s, ASE_NotPresent);
    if (info == nullptr) return refuse("getChannelInfo", s, ASE_InvalidParameter);
    DeviceAccessLock lock(deviceAccess_);
    const bool in = info->isInput != ASIOFalse;
    const uint32_t count = in ? inputs_ : outputs_;
    // The sign is tested first; a negative number would turn into a huge one in the cast.
    if (info->channel < 0 || static_cast<uint32_t>(info->channel) >= count)
        return refuse("getChannelInfo", s, ASE_InvalidParameter);
    info->type = sampleType_;
    info->channelGroup = 0;
    auto st = stream();
    info->isActive = ASIOFalse;
    // A channel is active if createBuffers was given it. The size test is needed because the table
    // has the channel counts of that time, which may differ from the current ones.
    if (s != DriverState::Initialized && st) {
        const auto& used = in ? st->inputUsed : st->outputUsed;
        info->isActive = static_cast<size_t>(info->channel) < used.size() && used[size_t(info->channel)] ? ASIOTrue : ASIOFalse;
    }
    std::string name;
    // A channel the group can't map still gets a name, built from the driver's name and the
    // channel number.
    try {
        auto [device, channel] = group()->mapChannel(in, info->channel);
        name = group()->device(device).channelName(in, channel, info->channel);
    } catch (const std::out_of_range&) {
        name = builtChannelName(kExDriverConstants.driverName, in, info->channel);
    }
    std::snprintf(info->name, sizeof info->name, "%s", name.c_str());
    return ASE_OK;
}

ASIOError CItfAsioDriver::controlPanel() {
    varn::common::LaunchControlPanel(kExDriverConstants.setupKey);
    return ASE_OK;
}

ASIOError CItfAsioDriver::future(int32_t selector, void* opt) {
    // ASIO expects ASE_SUCCESS, not ASE_OK, when a selector here is supported.
    switch (selector) {
    case kAsioEnableTimeCodeRead:
    case kAsioDisableTimeCodeRead:
        // Kept in the driver for streams created later and passed on to the current one.
        timeCodeRead_ = selector == kAsioEnableTimeCodeRead;
        if (auto st = stream()) st->timeCodeRead = timeCodeRead_;
        return ASE_SUCCESS;
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor:
        return ASE_NotPresent;
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_SUCCESS;
    case kAsioSetIoFormat: {
        if (opt == nullptr) return ASE_InvalidParameter;
        const auto* format = static_cast<const ASIOIoFormat*>(opt);
        if (trace().enabled(TraceLevel::Verbose)) trace().verbose("set I/O format " + std::to_string(format->FormatType));
        DeviceAccessLock lock(deviceAccess_);
        const int32_t before = ioFormat_.FormatType;
        // PCM is accepted at any time, DSD only when the group reported support for it.
        if (format->FormatType != kASIOPCMFormat && !(format->FormatType == kASIODSDFormat && groupDsd_ != 0))
            return ASE_InvalidParameter;
        if (format->FormatType == kASIODSDFormat && dsdRefusedForProcessing()) return ASE_InvalidMode;
        std::memcpy(&ioFormat_, format, sizeof ioFormat_);
        sampleType_ = sampleTypeFor(isDsdFormat(), bits_);
        if (sampleType_ < 0) return ASE_InvalidParameter;
        // Prepared buffers are laid out and filled for the old format, so a real change makes them
        // unusable.
        if (state_.load() == DriverState::Prepared && before != ioFormat_.FormatType) sendResetRequest(true);
        return ASE_SUCCESS;
    }
    case kAsioGetIoFormat: {
        if (opt == nullptr) return ASE_InvalidParameter;
        DeviceAccessLock lock(deviceAccess_);
        std::memcpy(opt, &ioFormat_, sizeof ioFormat_);
        return ASE_SUCCESS;
    }
    case kAsioCanDoIoFormat: {
        if (opt == nullptr) return ASE_InvalidParameter;
        const int32_t type = static_cast<const ASIOIoFormat*>(opt)->FormatType;
        if (type == kASIOPCMFormat) return ASE_SUCCESS;
        if (type == kASIODSDFormat && groupDsd_ != 0) {
            // Asking changes no format, but a refusal does leave its reason in the error text.
            DeviceAccessLock lock(deviceAccess_);
            return dsdRefusedForProcessing() ? ASE_InvalidMode : ASE_SUCCESS;
        }
        return ASE_InvalidParameter;
    }
    default:
        return ASE_InvalidParameter;
    }
}

// ---- buffers ----

ASIOError CItfAsioDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                        ASIOCallbacks* callbacks) {
    // Checks the request, builds a complete Streaming object on the side, opens the devices'
    // stream and only then publishes the object. A refusal before that point leaves stream_ and
    // the state as they were.
    const DriverState s = state_.load();
    if (trace().enabled(TraceLevel::Verbose))
        trace().verbose("createBuffers " + std::to_string(count) + " x " + std::to_string(bufferSize));
    if (s != DriverState::Initialized) return refuse("createBuffers", s, ASE_NotPresent);
    if (!waitForPower()) return refuse("createBuffers", s, ASE_NotPresent);
    DeviceAccessLock lock(deviceAccess_);
    if (!checkDevices()) return refuse("createBuffers", s, ASE_NotPresent);
    if (infos == nullptr || callbacks == nullptr || count <= 0 || static_cast<uint32_t>(count) > inputs_ + outputs_)
        return refuse("createBuffers", s, ASE_InvalidParameter);
    if (auto old = stream(); old && old->resetRequested) return refuse("createBuffers", s, ASE_InvalidParameter);
    if (isDsdFormat() && dsdRefusedForProcessing()) return refuse("createBuffers", s, ASE_InvalidMode);
    // Matching rates are merely applied to the devices again. If formGroup had to move the rate
    // into the devices' range, setSampleRate is used so that the setting follows.
    if (currentRate_.load() == storedRate_) {
        if (!switchRate(currentRate_)) return refuse("createBuffers", s, ASE_NoClock);
    } else if (const ASIOError e = setSampleRate(currentRate_.load()); e != ASE_OK) {
        return refuse("createBuffers", s, e);
    }
    bytesPerSample_ = bits_ / 8;
    // A DSD frame packs 32 one-bit samples into 4 bytes, whatever the devices' bit depth is.
    if (isDsdSampleType(sampleType_)) bytesPerSample_ = 4;
    auto st = std::make_shared<Streaming>();
    st->group = group();
    st->streamLock = streamLock_;
    st->window = hwnd_.load();
    st->bytesPerSample = bytesPerSample_;
    st->rate = currentRate_.load();
    st->timeCodeRead = timeCodeRead_;
    st->hasInputs = inputs_ > 0;
    st->hasOutputs = outputs_ > 0;
    ASIOError result = ASE_OK;
    try {
        // Failed event creation is reported in the same way as a lack of memory.
        if (st->stopEvent == nullptr || st->doneEvent == nullptr) throw std::bad_alloc();
        if (isDsdSampleType(sampleType_)) {
            // The size must fill whole 32-sample frames: 4096 gives 128 frames, while 4100 is
            // refused.
            if (bufferSize <= 0 || bufferSize % 32 != 0) throw std::invalid_argument("invalid buffer size");
            st->frames = static_cast<uint32_t>(bufferSize) / 32;
        } else {
            if (bufferSize <= 0) throw std::invalid_argument("invalid buffer size");
            st->frames = static_cast<uint32_t>(bufferSize);
        }
        st->hostSize = static_cast<uint32_t>(bufferSize);
        pendingRate_ = 0;
        st->inputUsed.assign(inputs_, false);
        st->outputUsed.assign(outputs_, false);
        const std::byte fill = isDsdFormat() ? kDsdIdle : std::byte{0};
        const size_t bytes = size_t{st->frames} * bytesPerSample_;
        for (int32_t i = 0; i < count; ++i) {
            ASIOBufferInfo& info = infos[i];
            const bool in = info.isInput != ASIOFalse;
            auto& used = in ? st->inputUsed : st->outputUsed;
            if (info.channelNum < 0 || static_cast<size_t>(info.channelNum) >= used.size())
                throw std::invalid_argument("Channel number is out of range");
            // A channel listed twice would get two buffers competing for the same place in the
            // device's data.
            if (used[size_t(info.channelNum)]) throw std::invalid_argument("Channel is overlapped");
            used[size_t(info.channelNum)] = true;
            (in ? st->inputMap : st->outputMap).push_back(group()->mapChannel(in, info.channelNum));
            for (int h = 0; h < 2; ++h) {
                auto buffer = std::make_unique<std::byte[]>(bytes);
                std::fill_n(buffer.get(), bytes, fill);
                // The host gets the raw pointer while the vector takes ownership; moving the
                // unique_ptr doesn't move the memory.
                info.buffers[h] = buffer.get();
                (in ? st->inputs[h] : st->outputs[h]).push_back(std::move(buffer));
            }
        }
    } catch (const std::bad_alloc&) {
        result = ASE_NoMemory;
    } catch (const std::exception& e) {
        trace().error(e.what());
        result = ASE_InvalidParameter;
    }
    if (result != ASE_OK) return refuse("createBuffers", s, result);  // st and its buffers go with it
    const uint32_t smallest = deviceFramesOfIndex(0, currentRate_, isDsdFormat());
    const uint32_t largest = deviceFramesOfIndex(kBufferSizeIndexCount - 1, currentRate_, isDsdFormat());
    // Where the size lies between the smallest and the largest: with limits 100 and 1100, 600
    // frames give 50. The conditions avoid a division by zero and an unsigned wrap below the
    // smallest size.
    const uint32_t percent =
        largest > smallest && st->frames >= smallest ? (st->frames - smallest) * 100 / (largest - smallest) : 0;
    if (!group()->openStream(st->frames, bytesPerSample_, inputs_ > 0, outputs_ > 0, percent,
                            isDsdFormat() ? devsim::kSampleFormatDsd : devsim::kSampleFormatPcm))
        return refuse("createBuffers", s, ASE_HWMalfunction);
    // Copied, so the host's structure needn't outlive this call.
    st->callbacks = *callbacks;
    // Outputs go out one period late until the host calls outputReady while
    // running; a host of an engine version below 2 is asked nothing more.
    st->usesOutputReady = false;
    if (callbacks->asioMessage != nullptr) callbacks->asioMessage(kAsioEngineVersion, 0, nullptr, nullptr);
    st->timeInfoMode = callbacks->asioMessage != nullptr &&
                       callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) != 0;
    if (st->timeInfoMode) {
        // Fields that stay the same are set once; bufferSwitch fills in position, time and rate
        // for each period.
        auto& t = st->timeInfo;
        t.timeInfo.speed = 1.0;
        t.timeInfo.sampleRate = currentRate_.load();
        t.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        t.timeCode.speed = 1.0;
        t.timeCode.flags = kTcValid | kTcRunning;
    }
    {
        // Published before the state changes, so code that sees Prepared also finds the stream.
        std::lock_guard p(streamPointer_);
        stream_ = st;
    }
    state_ = DriverState::Prepared;
    return ASE_OK;
}

ASIOError CItfAsioDriver::disposeBuffers() {
    const DriverState s = state_.load();
    // A running or suspended stream must be stopped first, which brings the state back to
    // Prepared.
    if (s != DriverState::Prepared) return refuse("disposeBuffers", s, ASE_NotPresent);
    std::shared_ptr<Streaming> st;
    {
        DeviceAccessLock lock(deviceAccess_);
        std::lock_guard p(streamPointer_);
        // Taken out of the driver under the locks and closed outside them. The buffers are freed
        // with the last reference, which an abandoned thread may still hold.
        st = std::move(stream_);
    }
    if (st) st->group->closeStream();
    state_ = DriverState::Initialized;
    return ASE_OK;
}

// ---- streaming ----

void CItfAsioDriver::flush(const ResetLater& later) {
    // Called after the stream lock is released, since a host may call back into the driver from
    // its reset handler.
    if (later.wanted) sendResetRequest(later.demands);
}

int32_t CItfAsioDriver::sendResetRequest(bool demands) {
    DeviceAccessLock lock(deviceAccess_);
    auto st = stream();
    if (!st || st->callbacks.asioMessage == nullptr) return 0;
    // Marked before the host is asked, so a start made from inside its handler is already refused.
    if (demands) st->resetRequested = true;
    const int32_t answer = st->callbacks.asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    trace().info("reset request answered " + std::to_string(answer));
    return answer;
}

void CItfAsioDriver::sendQueuedReset(bool demands) { sendResetRequest(demands); }

ASIOError CItfAsioDriver::start() {
    // Done before the stream lock is taken, because it can last about three seconds and would
    // block stop and the power events.
    if (!waitForPower()) return refuse("start", state_.load(), ASE_NotPresent);
    ResetLater later;
    ASIOError e;
    {
        std::lock_guard lock(*streamLock_);
        e = restart(true, later);
    }
    flush(later);
    return e;
}

ASIOError CItfAsioDriver::restart(bool resetPosition, ResetLater& later) {
    // Shared by start and powerResume, both of which hold the stream lock. What should be asked of
    // the host is left in later for the caller to send.
    const DriverState s = state_.load();
    if (rateSwitching_.load()) return refuse("start", s, ASE_NotPresent);
    auto st = stream();
    if ((s != DriverState::Prepared && s != DriverState::Suspended) || !st || st->resetRequested || !st->anyBuffer())
        return refuse("start", s, ASE_NotPresent);
    const bool dsd = isDsdFormat();
    // The rate may have changed since createBuffers, and the allowed range depends on it, so the
    // size is checked again. Buffers outside the range can't be used any more.
    if (st->frames < deviceFramesOfIndex(0, currentRate_, dsd) ||
        st->frames > deviceFramesOfIndex(kBufferSizeIndexCount - 1, currentRate_, dsd)) {
        later.add(true);
        return refuse("start", s, ASE_InvalidMode);
    }
    // The size differs from the settings but still works: the stream starts, and the host is
    // merely told that a reset is wanted.
    if (st->hostSize != asioBufferSize(bufferSizeIndex_)) later.add(false);
    // A resume after suspend skips this, so the host's position runs on.
    if (resetPosition) {
        st->position = 0;
        st->index = 0;
    }
    if (!st->group->start()) return refuse("start", s, ASE_HWMalfunction);
    state_ = DriverState::Running;
    // Traces of the last stop are cleared before the thread exists; otherwise it would end in its
    // first wait.
    st->stopRequested = false;
    ResetEvent(st->stopEvent);
    ResetEvent(st->doneEvent);
    // Raised before the launch so that the new thread can't lower it first.
    ++gLiveStreamThreads;
    try {
        // Detached because stopStreaming waits on doneEvent with a time limit, which a join can't
        // offer.
        std::thread(Streaming::run, st).detach();
    } catch (const std::system_error&) {
        // Undoes the steps above in reverse and returns to the state on entry, Prepared or
        // Suspended.
        --gLiveStreamThreads;
        SetEvent(st->doneEvent);
        st->group->stop();
        state_ = s;
        return refuse("start", s, ASE_NotPresent);
    }
    return ASE_OK;
}

ASIOError CItfAsioDriver::stop() {
    auto st = stream();
    {
        // The thread is told to stop before the wait for power, so it can wind down meanwhile. The
        // lock is released in between because that wait can be long.
        std::lock_guard lock(*streamLock_);
        if (st) {
            st->stopRequested = true;
            SetEvent(st->stopEvent);
        }
    }
    killTimers();
    if (!waitForPower()) return refuse("stop", state_.load(), ASE_NotPresent);
    ResetLater later;
    {
        std::lock_guard lock(*streamLock_);
        stopStreaming(later);
    }
    flush(later);
    return ASE_OK;
}

// Shared by stop and powerSuspend, which hold the stream lock. It leaves a running stream
// Prepared; powerSuspend then overrides that.
void CItfAsioDriver::stopStreaming(ResetLater& later) {
    auto st = stream();
    if (st) st->stopRequested = true;
    const DriverState s = state_.load();
    // The thread and the devices were already stopped at the suspend, so just the state changes.
    if (s == DriverState::Suspended) {
        state_ = DriverState::Prepared;
        return;
    }
    if (s != DriverState::Running || !st) return;
    state_ = DriverState::Prepared;
    SetEvent(st->stopEvent);
    if (WaitForSingleObject(st->doneEvent, kStreamStopWaitMs) != WAIT_OBJECT_0) {
        // A thread that ignores its stop is left to end by itself: it keeps
        // what it uses alive, and the host is asked for new buffers.
        trace().error("the stream thread did not stop: abandoned");
        later.add(true);
        // Cancels the transfers in the abandoned thread's place, so that the group can be stopped.
        st->group->cancel();
    }
    st->group->stop();
}

void CItfAsioDriver::killTimers() {
    if (HWND w = hwnd_.load()) {
        KillTimer(w, kRetryTimer);
        KillTimer(w, kSuspendTimer);
    }
}

ASIOError CItfAsioDriver::outputReady() {
    // The first call while running moves the stream to the mode without the extra period.
    // Otherwise ASE_OK merely tells a host that probes for support that the call is worth making.
    if (state_.load() == DriverState::Running) {
        if (auto st = stream()) {
            st->usesOutputReady = true;
            st->outputReadyCalled = true;
            // During the callback index still names the half the host has just filled, so it goes
            // to the devices without waiting for the callback to return.
            st->writeOutputs(st->index.load());
        }
    }
    return ASE_OK;
}

// ---- power ----

void CItfAsioDriver::powerSuspend() {
    HWND w = hwnd_.load();
    if (resumeRetries_ > 0) KillTimer(w, kRetryTimer);
    ResetLater later;
    {
        std::lock_guard lock(*streamLock_);
        resumeRetries_ = 0;
        if (state_.load() == DriverState::Running) {
            stopStreaming(later);
            // Replaces the Prepared left by stopStreaming, so powerResume knows that there is a
            // stream to bring back.
            state_ = DriverState::Suspended;
            auto st = stream();
            // The host goes on being called from the suspend timer.
            if (st) st->stopRequested = false;
            const uint32_t rate = currentRate_.load();
            if (st && rate != 0 && st->hostSize != 0) {
                // The buffer's duration in milliseconds, rounded up: 512 samples at 48000 give 11.
                // Rounding up also keeps the period from becoming 0.
                const auto period = static_cast<UINT>((uint64_t{st->hostSize} * 1000 + rate - 1) / rate);
                SetTimer(w, kSuspendTimer, period, nullptr);
            }
        }
    }
    flush(later);
}

void CItfAsioDriver::suspendTick() {
    // A tick that was already queued when the stream resumed or stopped is ignored.
    if (state_.load() != DriverState::Suspended) return;
    if (auto st = stream()) st->bufferSwitch(true);
}

void CItfAsioDriver::powerResume() {
    // Reached from the resume broadcast and from the retry timer. Both come through the window's
    // messages, so attempts don't overlap.
    HWND w = hwnd_.load();
    ResetLater later;
    {
        std::lock_guard lock(*streamLock_);
        // The stream was stopped or never suspended, so leftover timers are all there is to clear.
        if (state_.load() != DriverState::Suspended) {
            KillTimer(w, kRetryTimer);
            KillTimer(w, kSuspendTimer);
            resumeRetries_ = 0;
        } else {
            if (resumeRetries_ > 0) KillTimer(w, kRetryTimer);
            bool on = false;
            // The query itself failed: retrying is given up and the host is asked for new buffers.
            if (!group()->power(on)) {
                KillTimer(w, kSuspendTimer);
                later.add(true);
                resumeRetries_ = 0;
            } else if (on) {
                // The suspend timer ends before the stream thread starts, so that the two don't
                // both call the host.
                KillTimer(w, kSuspendTimer);
                if (restart(false, later) != ASE_OK) later.add(true);
                // The devices answer but aren't powered yet. Nine retries follow at 100 ms
                // intervals, and the tenth attempt gives up; meanwhile the suspend timer keeps
                // calling the host.
                resumeRetries_ = 0;
            } else if (++resumeRetries_ < 10) {
                SetTimer(w, kRetryTimer, 100, nullptr);
            } else {
                KillTimer(w, kSuspendTimer);
                later.add(true);
                resumeRetries_ = 0;
            }
        }
    }
    flush(later);
}

}  // namespace varn_asio::ex
