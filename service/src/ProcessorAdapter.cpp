/*
 * Runs one adapter: a command thread carries out the driver's commands, and while a stream runs,
 * two I/O threads and a processing thread pass audio through the library. Each direction has two
 * buffer slots that circle between its I/O thread and the processing thread; atomic slot states
 * say whose turn it is and events wake the other side. A format has to be configured before a
 * start, since the buffers are sized from it. The threads share one State through a shared
 * pointer, so one that does not stop in time is given up without its memory going away.
 */
#include <service/ProcessorAdapter.h>

#include <platform/win32/Avrt.h>
#include <platform/win32/Clock.h>
#include <platform/win32/DeviceIo.h>
#include <platform/win32/Kernel.h>
#include <platform/win32/Trace.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace varn_service {

using namespace platform::win32;
using namespace platform::devsim;

const TraceProvider& serviceTrace() {
    static const TraceProvider provider("VARN_EX_AUDIO_DEVICE_LIBITFA");
    return provider;
}

namespace {

const TraceProvider& adapterTrace() { return serviceTrace(); }

std::string errorText(const char* what, DWORD error) { return std::string(what) + " (" + std::to_string(error) + ")"; }

// A reading slot goes Queued, Pending, Ready (filled), Processing and back to Queued. A writing
// slot uses the same ring but enters it at Ready, which there means free to be filled. Idle is a
// slot with memory and no stream, or one whose transfer failed; NoBuffer is one without memory.
enum BufferState : uint32_t { NoBuffer = 1, Idle = 2, Ready = 3, Processing = 4, Queued = 5, Pending = 6 };

}  // namespace

const MastrixApi& mastrixLibrary() {
    // The entries are matched to the fields by position. Neighbours such as setup, reset and
    // cleanup have the same type, so a swap would compile; keep the order of MastrixApi.
    static const MastrixApi api{MASTRIX_Init,
                                MASTRIX_Exit,
                                MASTRIX_GetPreferencesSize,
                                MASTRIX_GetPreferences,
                                MASTRIX_SetPreferences,
                                MASTRIX_GetParameter,
                                MASTRIX_SetParameter,
                                MASTRIX_GetCommonDeviceFormat,
                                MASTRIX_SetHostFormat,
                                MASTRIX_SetDeviceFormat,
                                MASTRIX_GetInputBufferFrameCount,
                                MASTRIX_SetOutputBufferFrameCount,
                                MASTRIX_Setup,
                                MASTRIX_Reset,
                                MASTRIX_Cleanup,
                                MASTRIX_Process};
    return api;
}

bool setLastErrorFromResult(uint32_t result) {
    // The fallback for results without a case of their own, so 1 or 7 becomes ERROR_GEN_FAILURE.
    DWORD error = ERROR_GEN_FAILURE;
    switch (result) {
    case 0: error = ERROR_SUCCESS; break;
    case 2: error = ERROR_INVALID_PARAMETER; break;
    case 3: error = ERROR_OUTOFMEMORY; break;
    case 4: error = ERROR_NOT_READY; break;
    case 5: error = ERROR_REQUEST_OUT_OF_SEQUENCE; break;
    case 6: error = ERROR_NOT_SUPPORTED; break;
    default: break;
    }
    SetLastError(error);
    return result == 0;
}

uint32_t outputFrameCount(uint32_t n, uint32_t inRate, uint32_t outRate) {
    if (inRate == 0) return 0;
    // Adding inRate - 1 before the division rounds up: 100 frames from 48000 to 44100 give (47999
    // + 4410000) / 48000 = 92, where the exact value is 91.875.
    return (inRate + outRate * n - 1) / inRate;
}

void widenSamples(const std::byte* in, size_t samples, uint32_t bytesPerSample, uint32_t* out) {
    for (size_t i = 0; i < samples; ++i) {
        std::byte word[4] = {};
        // With 2 bytes per sample the stored bytes 34 12 land behind two zero bytes, so 0x1234
        // becomes 0x12340000 and keeps its sign bit on top. bytesPerSample has to be 1 to 4, which
        // SetFormat() ensures; more would make the offset wrap.
        std::memcpy(word + (4 - bytesPerSample), in + i * bytesPerSample, bytesPerSample);
        std::memcpy(&out[i], word, 4);
    }
}

void narrowWords(const uint32_t* in, size_t samples, uint32_t bytesPerSample, std::byte* out) {
    for (size_t i = 0; i < samples; ++i) {
        std::byte word[4];
        std::memcpy(word, &in[i], 4);
        // Skips the low bytes, which come first in memory: 0x12345678 narrowed to 2 bytes is
        // stored as 34 12, the value 0x1234, without rounding.
        std::memcpy(out + i * bytesPerSample, word + (4 - bytesPerSample), bytesPerSample);
    }
}

// ---- threads ----

// A thread of the adapter: it keeps the adapter's state alive while it runs,
// so a thread that is given up on never sees its memory freed.
struct Worker {
    HANDLE done = nullptr;  // manual reset, set when the thread has ended
    bool running = false;   // the controlling thread's view
    // Set when a wait for the thread's end ran out; while it is set, the clean-up code leaves the
    // handles and memory the thread may use.
    bool abandoned = false;
    std::atomic<DWORD> exitCode{0};

    bool create() {
        done = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        return done != nullptr;
    }
    void destroy() {
        if (done != nullptr) CloseHandle(done);
        done = nullptr;
    }
    template <typename Keep, typename Body>
    bool start(Keep keep, Body body) {
        // Lowered before the thread exists; otherwise stop() could take the signal of an earlier
        // run for the end of this one.
        ResetEvent(done);
        try {
            // The lambda owns the reference, so it lives until the body has returned and the event
            // is set, and the last reference may be dropped on this very thread. The thread is
            // detached because a std::thread can only be joined without a time limit, and stop()
            // needs one.
            std::thread([this, keep = std::move(keep), body = std::move(body)]() mutable {
                exitCode = body();
                SetEvent(done);
            }).detach();
        } catch (const std::system_error&) {
            SetEvent(done);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        running = true;
        abandoned = false;
        return true;
    }
    // Sets the stop event and waits; a thread still running after the wait is
    // given up (exit code 1298) and keeps what it holds.
    bool stop(HANDLE stopEvent, const char* what) {
        if (stopEvent != nullptr) SetEvent(stopEvent);
        if (!running) return true;
        // Cleared before the wait, so a later stop() returns at once and a thread given up on
        // costs the long wait a single time.
        running = false;
        if (WaitForSingleObject(done, kThreadStopWaitMs) == WAIT_OBJECT_0) return true;
        abandoned = true;
        exitCode = kAbandonedThreadExitCode;
        adapterTrace().error(std::string(what) + " did not stop: abandoned", kAbandonedThreadExitCode);
        SetLastError(kAbandonedThreadExitCode);
        return false;
    }
};

// One of the request processors' two buffers.
struct BufferSlot {
    uint32_t capacity = 0;
    std::unique_ptr<std::byte[]> data;
    OVERLAPPED overlapped{};
    std::atomic<uint32_t> transferred{0};
    // Atomic because the I/O thread changes it without taking the processor's lock.
    std::atomic<uint32_t> state{NoBuffer};
};

using State = CAudioProcessorAdapter::State;
using CIoRequestProcessor = CAudioProcessorAdapter::CIoRequestProcessor;
using CProcessingThread = CAudioProcessorAdapter::CProcessingThread;
using CLibraryContext = CAudioProcessorAdapter::CLibraryContext;
using CCommandWatcher = CAudioProcessorAdapter::CCommandWatcher;

// Moves one direction's two buffers between the driver and the processing
// thread: its I/O thread issues and completes the reads (input) or writes
// (output), the processing thread takes and returns the buffers.
class CAudioProcessorAdapter::CIoRequestProcessor {
public:
    virtual ~CIoRequestProcessor() = default;
    CIoRequestProcessor(const CIoRequestProcessor&) = delete;
    CIoRequestProcessor& operator=(const CIoRequestProcessor&) = delete;

    bool Setup(State* owner);
    void Shutdown();
    bool SetFormat(const StreamFormat& f);
    bool SetFrameCount(uint32_t n);
    bool AllocateBuffers();
    void FreeBuffers();
    bool StartIo();
    void StopIo();
    // The processing thread's side.
    bool TakeBuffer(std::byte** data, uint32_t* frames);
    bool ReturnBuffer(uint32_t frames);

    bool isInput() const { return direction == 1; }

    const uint32_t direction;  // 1 reads, 0 writes
    State* adapter = nullptr;
    BufferSlot slot[2];
    // kick wakes the I/O thread for a queued slot and resets itself; stop stays set until the next
    // StartIo().
    HANDLE kick = nullptr, stop = nullptr;
    std::mutex lock;  // the processing thread's take and return
    // Three cursors over the two slots, each flipped with ^= 1 after its own step. As all three
    // start at slot 0, buffers are issued, completed and processed in the same order.
    uint32_t processingIndex = 0, completionIndex = 0, issueIndex = 0;
    Worker io;
    StreamFormat format{};
    uint32_t bytesPerFrame = 0;
    uint32_t framesPerBuffer = 0;

protected:
    explicit CIoRequestProcessor(uint32_t readsOrWrites) : direction(readsOrWrites) {}

private:
    bool IssueIo();
    bool CompleteIo();
    DWORD IoThread();
};

// Reads from the driver: host PCM on a playback adapter, DSD on a recording one.
class CAudioProcessorAdapter::CInputRequestProcessor final : public CIoRequestProcessor {
public:
    CInputRequestProcessor() : CIoRequestProcessor(1) {}
};

// Writes to the driver: DSD on a playback adapter, host PCM on a recording one.
class CAudioProcessorAdapter::COutputRequestProcessor final : public CIoRequestProcessor {
public:
    COutputRequestProcessor() : CIoRequestProcessor(0) {}
};

// Runs the library on one full input buffer and one free output buffer at a
// time, widening the input to 32-bit words and narrowing the output.
class CAudioProcessorAdapter::CProcessingThread {
public:
    bool Setup(State* owner);
    void Shutdown();
    bool AllocateConversionBuffers();
    void EmptyConversionBuffers();
    bool Start();
    void Stop();

    int64_t frequency = 1;
    State* adapter = nullptr;
    Worker thread;
    HANDLE stop = nullptr, inputReady = nullptr, outputReady = nullptr;
    std::vector<uint32_t> widening, narrowing;

private:
    DWORD Run();
};

// The adapter's library context: made at open in the adapter's mode, ended
// at close once no thread of the adapter can call into it.
class CAudioProcessorAdapter::CLibraryContext {
public:
    CLibraryContext(uint32_t contextMode, State* owner) : mode(contextMode), adapter(owner) {}
    CLibraryContext(const CLibraryContext&) = delete;
    CLibraryContext& operator=(const CLibraryContext&) = delete;

    // A failed start still hands back a handle; it is ended at once.
    bool Init();
    void Exit();
    MASTRIX_HANDLE handle() const { return handle_; }

    const uint32_t mode;
    State* const adapter;

private:
    MASTRIX_HANDLE handle_ = nullptr;
};

// The driver signals the command event for each command it posts; the
// command thread fetches and runs them one at a time.
class CAudioProcessorAdapter::CCommandWatcher {
public:
    // Makes the events and registers the command event with the driver.
    bool Setup(State* owner);
    bool Start();
    // Stops the command thread and takes the event back from the driver.
    void Stop();
    void Shutdown();

    State* adapter = nullptr;
    HANDLE commandEvent = nullptr, stop = nullptr;
    Worker thread;
    bool registered = false;

private:
    DWORD Run();
};

// Everything an open adapter owns. It has to be held by a shared_ptr before a thread starts,
// because each start takes a further reference through shared_from_this().
struct CAudioProcessorAdapter::State : std::enable_shared_from_this<CAudioProcessorAdapter::State> {
    State(uint32_t adapterMode, const MastrixApi& library_) : mode(adapterMode), api(&library_), library(adapterMode, this) {}

    const uint32_t mode;
    const MastrixApi* const api;
    HANDLE device = INVALID_HANDLE_VALUE;
    // Shared by all control requests, which is why adapterLock lets one through at a time.
    OVERLAPPED control{};
    std::mutex adapterLock;
    CCommandWatcher watcher;
    CLibraryContext library;
    CInputRequestProcessor in;
    COutputRequestProcessor out;
    CProcessingThread processing;
    // What a thread that was given up may still touch, kept until it ends.
    std::vector<std::unique_ptr<std::byte[]>> keptBuffers;
    std::vector<std::vector<uint32_t>> keptConversions;

    // Only the last holder gets here, so no thread of the adapter runs any more.
    ~State() {
        // With the flags lowered, release() runs to its end instead of stopping at an abandoned
        // thread.
        watcher.thread.abandoned = in.io.abandoned = out.io.abandoned = processing.thread.abandoned = false;
        release();
    }

    bool anyAbandoned() const { return watcher.thread.abandoned || streamingAbandoned(); }
    bool streamingAbandoned() const { return in.io.abandoned || out.io.abandoned || processing.thread.abandoned; }

    // The processors of the host side and of the device side.
    CIoRequestProcessor& hostSide() {
        if (mode == MASTRIX_MODE_REMASTER) return in;
        return out;
    }
    CIoRequestProcessor& deviceSide() {
        if (mode == MASTRIX_MODE_REMASTER) return out;
        return in;
    }

    bool controlRequest(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize, DWORD* returned);
    bool readExact(DWORD code, void* output, DWORD size);
    bool sendWord(DWORD code, uint32_t value) { return controlRequest(code, &value, 4, nullptr, 0, nullptr); }
    bool readPrefixed(DWORD code, std::vector<std::byte>& record);
    bool writePrefixed(DWORD code, const std::vector<std::byte>& record);

    bool open(const std::u16string& path);
    void release();
    void runOneCommand();
    bool runHandler(uint32_t command);

    bool negotiateFormat();
    bool configure();
    bool start();
    bool reset();
    bool setParameter();
    bool getParameter();
    void stop();
    bool savePreferences();
    bool loadPreferences();
    bool lib(uint32_t result, const char* what) {
        const bool ok = setLastErrorFromResult(result);
        if (!ok) adapterTrace().error(errorText(what, GetLastError()), GetLastError());
        return ok;
    }
};

// ---- control requests ----

bool State::controlRequest(DWORD code, const void* input, DWORD inSize, void* output, DWORD outSize,
                           DWORD* returned) {
    // Held until the request has finished: IsAlive() may be called on another thread while the
    // command thread is in a request, and both would use the same OVERLAPPED and event.
    std::lock_guard guard(adapterLock);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(device, code, input, inSize, output, outSize, &got, &control);
    if (ok) ok = GetOverlappedResult(device, &control, &got, TRUE);
    const DWORD error = GetLastError();
    ResetEvent(control.hEvent);
    // Handed over on failure too, since readPrefixed() needs the byte count that comes with
    // ERROR_MORE_DATA.
    if (returned != nullptr) *returned = got;
    SetLastError(ok ? ERROR_SUCCESS : error);
    return ok != FALSE;
}

bool State::readExact(DWORD code, void* output, DWORD size) {
    DWORD got = 0;
    if (!controlRequest(code, nullptr, 0, output, size, &got)) return false;
    // A request that succeeds with an answer of another size still counts as a failure, so a
    // half-filled structure is not used.
    if (got != size) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    return true;
}

bool State::readPrefixed(DWORD code, std::vector<std::byte>& record) {
    try {
        // The length is not known beforehand, so a first request fetches the 4-byte prefix alone
        // and a second one the whole record. ERROR_MORE_DATA is expected in the first.
        record.assign(4, std::byte{0});
        DWORD got = 0;
        if (!controlRequest(code, nullptr, 0, record.data(), 4, &got) && GetLastError() != ERROR_MORE_DATA)
            return false;
        if (got < 4) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        uint32_t n = 0;
        std::memcpy(&n, record.data(), 4);
        record.resize(size_t{n} + 4);
        if (!controlRequest(code, nullptr, 0, record.data(), static_cast<DWORD>(record.size()), &got)) return false;
        // The record may have changed between the two requests, so the second answer's own prefix
        // counts. With 12 announced at first, the buffer has 16 bytes; a prefix of 8 now trims the
        // record to 12 bytes, and one of 20 is refused. Callers rely on the size being exactly the
        // prefix plus 4.
        std::memcpy(&n, record.data(), 4);
        if (got < 4 || got > record.size() || n > record.size() - 4) {
            SetLastError(ERROR_GEN_FAILURE);
            return false;
        }
        record.resize(size_t{n} + 4);
        return true;
    } catch (const std::bad_alloc&) {
        // The length comes from the driver and can be too large to allocate; that ends as an error
        // code, not as an exception.
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
}

bool State::writePrefixed(DWORD code, const std::vector<std::byte>& record) {
    uint32_t n = 0;
    if (record.size() >= 4) std::memcpy(&n, record.data(), 4);
    // The prefix decides how much is sent, so it may not claim more than the vector holds. A
    // 10-byte record with prefix 4 sends 8 bytes.
    if (record.size() < 4 || n > record.size() - 4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return controlRequest(code, record.data(), n + 4, nullptr, 0, nullptr);
}

// ---- request processors ----

bool CIoRequestProcessor::Setup(State* owner) {
    if (owner == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    adapter = owner;
    kick = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    bool ok = kick != nullptr && stop != nullptr && io.create();
    for (auto& s : slot) {
        s.overlapped = OVERLAPPED{};
        s.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ok = ok && s.overlapped.hEvent != nullptr;
        s.state = NoBuffer;
    }
    if (!ok) {
        const DWORD error = GetLastError();
        Shutdown();
        SetLastError(error);
    }
    return ok;
}

void CIoRequestProcessor::Shutdown() {
    if (adapter == nullptr) return;
    // The thread is stopped before the memory goes, because its transfers point into the buffers.
    StopIo();
    FreeBuffers();
    if (adapter->streamingAbandoned()) return;  // a thread given up on may still use these
    for (auto& s : slot)
        if (s.overlapped.hEvent != nullptr) {
            CloseHandle(s.overlapped.hEvent);
            s.overlapped.hEvent = nullptr;
        }
    if (stop != nullptr) CloseHandle(stop);
    if (kick != nullptr) CloseHandle(kick);
    // Cleared because release() can run twice, once from Open() or Close() and again from the
    // destructor of State.
    stop = kick = nullptr;
    io.destroy();
}

bool CIoRequestProcessor::SetFormat(const StreamFormat& f) {
    // Whole bytes up to 32 bits per sample are what widenSamples() and narrowWords() can handle,
    // and a sample rate above 0 is what outputFrameCount() divides by.
    if (f.bitsPerSample == 0 || f.bitsPerSample % 8 != 0 || f.bitsPerSample > 32 || f.channels == 0 ||
        f.sampleRate == 0 || (f.sampleType != kSampleFormatPcm && f.sampleType != kSampleFormatDsd)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    format = f;
    bytesPerFrame = f.bitsPerSample / 8 * f.channels;
    return true;
}

bool CIoRequestProcessor::SetFrameCount(uint32_t n) {
    if (n == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    framesPerBuffer = n;
    return true;
}

bool CIoRequestProcessor::AllocateBuffers() {
    // The running I/O thread's transfers point into the buffers it has.
    if (io.running) {
        SetLastError(ERROR_REQUEST_OUT_OF_SEQUENCE);
        return false;
    }
    FreeBuffers();
    for (auto& s : slot) {
        s.capacity = bytesPerFrame * framesPerBuffer;
        // Rounded up to whole 32-bit words plus one spare word, so a capacity of 6 bytes gets 12.
        // The trailing parentheses zero the block, and the nothrow form turns a failed allocation
        // into a null pointer.
        s.data.reset(new (std::nothrow) std::byte[(size_t{s.capacity} + 3) / 4 * 4 + 4]());
        if (!s.data) {
            FreeBuffers();
            SetLastError(ERROR_OUTOFMEMORY);
            return false;
        }
        s.transferred = 0;
        s.state = Idle;
    }
    return true;
}

void CIoRequestProcessor::FreeBuffers() {
    for (auto& s : slot) {
        s.capacity = 0;
        // If any streaming thread was given up, the memory moves to the list in State, which frees
        // it when the last reference goes.
        if (s.data && adapter != nullptr && adapter->streamingAbandoned())
            adapter->keptBuffers.push_back(std::move(s.data));
        s.data.reset();
        s.transferred = 0;
        s.state = NoBuffer;
    }
}

bool CIoRequestProcessor::StartIo() {
    // Without buffers (a Reset before any Start) there is nothing to move.
    if (slot[0].state == NoBuffer || slot[1].state == NoBuffer) {
        SetLastError(ERROR_REQUEST_OUT_OF_SEQUENCE);
        return false;
    }
    // Input slots start empty and waiting to be read into; output slots start free for the
    // processing thread to fill.
    for (auto& s : slot) s.state = isInput() ? Queued : Ready;
    processingIndex = completionIndex = issueIndex = 0;
    ResetEvent(stop);
    if (!io.start(adapter->shared_from_this(), [this] { return IoThread(); })) {
        const DWORD error = GetLastError();
        adapterTrace().error("an I/O thread could not be created", error);
        StopIo();
        SetLastError(error);
        return false;
    }
    // The first push: the kick issues the first read, and IssueIo() kicks again for the second.
    // Writes cannot start before there is output, so there the processing thread is told of a free
    // buffer instead.
    if (isInput())
        SetEvent(kick);
    else
        SetEvent(adapter->processing.outputReady);
    return true;
}

void CIoRequestProcessor::StopIo() {
    // A thread that ended by itself after an error has already set its end event, so this returns
    // at once for it.
    io.stop(stop, isInput() ? "the input I/O thread" : "the output I/O thread");
    if (io.abandoned) return;  // its slots stay as the thread left them
    for (auto& s : slot)
        if (s.state != NoBuffer) s.state = Idle;
}

bool CIoRequestProcessor::TakeBuffer(std::byte** data, uint32_t* frames) {
    if (data == nullptr || frames == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard guard(lock);
    BufferSlot& s = slot[processingIndex];
    // Only the slot whose turn it is can be taken, even if the other one is ready, which keeps the
    // audio in order. Run() treats ERROR_NOT_READY as normal, because a wake-up can find nothing.
    if (s.state != Ready || bytesPerFrame == 0) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    // With 6-byte frames and a capacity of 3072, a read of 3070 bytes counts as 511 frames, or
    // 3066 bytes, and the last 6 bytes are zeroed. An output buffer offers its full capacity.
    const uint32_t bytes = isInput() ? std::min(s.transferred.load(), s.capacity) : s.capacity;
    *frames = bytes / bytesPerFrame;
    // A short read: only its whole frames count, and the rest of the block is
    // silence rather than what an earlier read left there.
    if (isInput()) std::memset(s.data.get() + *frames * bytesPerFrame, 0, s.capacity - *frames * bytesPerFrame);
    *data = s.data.get();
    s.state = Processing;
    return true;
}

bool CIoRequestProcessor::ReturnBuffer(uint32_t frames) {
    bool nextReady = false;
    {
        std::lock_guard guard(lock);
        BufferSlot& s = slot[processingIndex];
        if (s.state != Processing) {
            SetLastError(ERROR_REQUEST_OUT_OF_SEQUENCE);
            return false;
        }
        // Multiplied in 64 bits, so a huge frame count is cut below instead of wrapping to a small
        // one.
        uint64_t bytes = uint64_t{frames} * bytesPerFrame;
        if (bytes > s.capacity) {
            adapterTrace().warning("a returned frame count exceeds the buffer: cut to its capacity");
            bytes = s.capacity;
        }
        s.transferred = static_cast<uint32_t>(bytes);
        s.state = Queued;
        processingIndex ^= 1;
        SetEvent(kick);
        // The ready events reset themselves, and the processing thread drops a signal that arrives
        // while it still holds a buffer of that direction. If the other slot became ready in the
        // meantime, it is signalled again below; without this the stream could stall with a ready
        // buffer waiting.
        nextReady = slot[processingIndex].state == Ready;
    }
    if (nextReady) SetEvent(isInput() ? adapter->processing.inputReady : adapter->processing.outputReady);
    return true;
}

bool CIoRequestProcessor::IssueIo() {
    BufferSlot& s = slot[issueIndex];
    if (s.state != Queued) return true;
    // Lowered before the transfer starts, or an old signal would look like its completion.
    ResetEvent(s.overlapped.hEvent);
    const BOOL ok = isInput() ? ReadFile(adapter->device, s.data.get(), s.capacity, nullptr, &s.overlapped)
                              : WriteFile(adapter->device, s.data.get(), s.transferred, nullptr, &s.overlapped);
    // An overlapped transfer normally reports ERROR_IO_PENDING. One that finishes at once is
    // treated the same, since its event is signalled too and CompleteIo() collects it.
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
        adapterTrace().error(isInput() ? "a read could not be issued" : "a write could not be issued", GetLastError());
        return false;
    }
    // Can follow the call, because the completion is handled on this same thread.
    s.state = Pending;
    issueIndex ^= 1;
    // Two quick kicks merge into one signal, so the second queued slot gets a kick of its own.
    if (slot[issueIndex].state == Queued) SetEvent(kick);
    return true;
}

bool CIoRequestProcessor::CompleteIo() {
    BufferSlot& s = slot[completionIndex];
    bool ok = true;
    if (s.state == Pending) {
        DWORD got = 0;
        if (GetOverlappedResult(adapter->device, &s.overlapped, &got, TRUE)) {
            s.transferred = got;
            s.state = Ready;
            completionIndex ^= 1;
            SetEvent(isInput() ? adapter->processing.inputReady : adapter->processing.outputReady);
        } else {
            const DWORD error = GetLastError();
            s.state = Idle;
            adapterTrace().error(isInput() ? "a read failed" : "a write failed", error);
            ok = false;
            ResetEvent(s.overlapped.hEvent);
            SetLastError(error);
            return false;
        }
    }
    // The event is manual reset; left set, it would wake the loop again as soon as the cursor is
    // back at this slot.
    ResetEvent(s.overlapped.hEvent);
    return ok;
}

DWORD CIoRequestProcessor::IoThread() {
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(u"Pro Audio", &taskIndex);
    // Without the "Pro Audio" class and critical priority the thread ends with the error rather
    // than stream at normal priority.
    if (task == nullptr || !AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL)) {
        const DWORD error = GetLastError();
        adapterTrace().error("an I/O thread could not join \"Pro Audio\"", error);
        if (task != nullptr) AvRevertMmThreadCharacteristics(task);
        return error;
    }
    DWORD result = 0;
    for (;;) {
        // Rebuilt on each pass because completionIndex moves. Of several signalled events the
        // lowest index is reported, so a stop comes before completions, and completions before new
        // transfers.
        HANDLE waits[3] = {stop, slot[completionIndex].overlapped.hEvent, kick};
        const DWORD w = WaitForMultipleObjectsEx(3, waits, FALSE, INFINITE, TRUE);
        if (w == WAIT_IO_COMPLETION) continue;
        if (w == WAIT_OBJECT_0) {
            // CancelIo reaches only transfers issued by the calling thread, so it has to be called
            // here and not by the thread that stops the stream.
            CancelIo(adapter->device);
            break;
        }
        bool ok = true;
        if (w == WAIT_OBJECT_0 + 1)
            ok = CompleteIo();
        else if (w == WAIT_OBJECT_0 + 2)
            ok = IssueIo();
        else
            adapterTrace().error("an I/O thread's wait failed", GetLastError());
        if (!ok) {
            result = GetLastError();
            CancelIo(adapter->device);
            break;
        }
    }
    AvRevertMmThreadCharacteristics(task);
    return result;
}

// ---- processing thread ----

bool CProcessingThread::Setup(State* owner) {
    if (owner == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    adapter = owner;
    QueryPerformanceFrequency(&frequency);
    stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    inputReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    outputReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const bool ok = stop != nullptr && inputReady != nullptr && outputReady != nullptr && thread.create();
    if (!ok) {
        const DWORD error = GetLastError();
        Shutdown();
        SetLastError(error);
    }
    return ok;
}

void CProcessingThread::Shutdown() {
    if (adapter == nullptr) return;
    Stop();
    // The I/O threads signal these events too, so any streaming thread given up on keeps them
    // open.
    if (adapter->streamingAbandoned()) return;
    for (HANDLE* h : {&stop, &inputReady, &outputReady})
        if (*h != nullptr) {
            CloseHandle(*h);
            *h = nullptr;
        }
    thread.destroy();
}

bool CProcessingThread::AllocateConversionBuffers() {
    if (thread.running) {  // it converts through them
        SetLastError(ERROR_REQUEST_OUT_OF_SEQUENCE);
        return false;
    }
    EmptyConversionBuffers();
    try {
        // Counted in samples, not frames: 512 frames of 2 channels take 1024 words. The frame
        // counts come from configure(), so it has to have run.
        widening.assign(size_t{adapter->in.framesPerBuffer} * adapter->in.format.channels, 0);
        narrowing.assign(size_t{adapter->out.framesPerBuffer} * adapter->out.format.channels, 0);
    } catch (const std::bad_alloc&) {
        EmptyConversionBuffers();
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    return true;
}

void CProcessingThread::EmptyConversionBuffers() {
    // Moving a vector hands over its block at the same address, so the pointers a given-up thread
    // works with stay valid.
    if (thread.abandoned) {
        adapter->keptConversions.push_back(std::move(widening));
        adapter->keptConversions.push_back(std::move(narrowing));
    }
    widening = {};
    narrowing = {};
}

bool CProcessingThread::Start() {
    if (thread.running || thread.abandoned) {
        SetLastError(ERROR_REQUEST_OUT_OF_SEQUENCE);
        return false;
    }
    // Clears signals left from the last run. For the same reason this has to come before
    // StartIo(), whose first signal for a free output buffer would be wiped out here.
    ResetEvent(inputReady);
    ResetEvent(outputReady);
    ResetEvent(stop);
    return thread.start(adapter->shared_from_this(), [this] { return Run(); });
}

void CProcessingThread::Stop() { thread.stop(stop, "the processing thread"); }

DWORD CProcessingThread::Run() {
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(u"Pro Audio", &taskIndex);
    if (task == nullptr || !AvSetMmThreadPriority(task, AVRT_PRIORITY_CRITICAL)) {
        const DWORD error = GetLastError();
        adapterTrace().error("the processing thread could not join \"Pro Audio\"", error);
        if (task != nullptr) AvRevertMmThreadCharacteristics(task);
        return error;
    }
    CIoRequestProcessor& in = adapter->in;
    CIoRequestProcessor& out = adapter->out;
    // Null until a buffer of that side is held. They outlive a pass of the loop, since input and
    // output become ready at different times.
    std::byte* input = nullptr;
    std::byte* output = nullptr;
    uint32_t inFrames = 0, outFrames = 0;
    for (;;) {
        HANDLE waits[3] = {stop, inputReady, outputReady};
        const DWORD w = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (w == WAIT_OBJECT_0) break;
        if (w == WAIT_OBJECT_0 + 1 && input == nullptr) {
            if (!in.TakeBuffer(&input, &inFrames) && GetLastError() != ERROR_NOT_READY)
                adapterTrace().error("no input buffer", GetLastError());
        } else if (w == WAIT_OBJECT_0 + 2 && output == nullptr) {
            if (!out.TakeBuffer(&output, &outFrames) && GetLastError() != ERROR_NOT_READY)
                adapterTrace().error("no output buffer", GetLastError());
        } else if (w != WAIT_OBJECT_0 + 1 && w != WAIT_OBJECT_0 + 2) {
            adapterTrace().error("the processing thread's wait failed", GetLastError());
        }
        if (input == nullptr || output == nullptr) continue;

        const uint32_t* source = reinterpret_cast<const uint32_t*>(input);
        // 32-bit samples go to the library straight from the driver's buffer; others are widened
        // first, the zeroed tail of a short read included.
        if (in.format.bitsPerSample != 32) {
            widenSamples(input, size_t{in.framesPerBuffer} * in.format.channels, in.format.bitsPerSample / 8,
                         widening.data());
            source = widening.data();
        }
        uint32_t* target = out.format.bitsPerSample == 32 ? reinterpret_cast<uint32_t*>(output) : narrowing.data();
        // The remastering chain works on whole blocks: a short read goes in as
        // a full block whose tail is silence. DSD in is taken as far as it came.
        const uint32_t framesIn = adapter->mode == MASTRIX_MODE_REMASTER ? in.framesPerBuffer : inFrames;
        int64_t before = 0, after = 0;
        QueryPerformanceCounter(&before);
        const uint32_t produced = adapter->api->process(adapter->library.handle(), target, outFrames, source, framesIn);
        QueryPerformanceCounter(&after);
        if (adapterTrace().enabled(TraceLevel::Verbose))
            adapterTrace().verbose("processed in " + std::to_string((after - before) * 1000000 / std::max<int64_t>(frequency, 1)) +
                            " us");
        // The library's count is limited to the frames of the buffer, so neither the words read
        // nor the bytes written run past it.
        if (out.format.bitsPerSample != 32)
            narrowWords(narrowing.data(), size_t{std::min(produced, outFrames)} * out.format.channels,
                        out.format.bitsPerSample / 8, output);
        // An input buffer goes back empty, to be read into again; the output buffer carries the
        // frames that were produced, which set the length of its write.
        if (!in.ReturnBuffer(0)) adapterTrace().error("the input buffer could not be returned", GetLastError());
        if (!out.ReturnBuffer(produced)) adapterTrace().error("the output buffer could not be returned", GetLastError());
        input = output = nullptr;
    }
    if (input != nullptr && !in.ReturnBuffer(0)) adapterTrace().error("the input buffer could not be returned", GetLastError());
    if (output != nullptr && !out.ReturnBuffer(0))
        adapterTrace().error("the output buffer could not be returned", GetLastError());
    AvRevertMmThreadCharacteristics(task);
    return 0;
}

// ---- library context ----

bool CLibraryContext::Init() {
    if (!adapter->lib(adapter->api->init(&handle_, mode), "the library context could not be made")) {
        Exit();
        return false;
    }
    return true;
}

void CLibraryContext::Exit() {
    if (handle_ != nullptr) adapter->api->exit(handle_);
    handle_ = nullptr;
}

// ---- command watcher ----

bool CCommandWatcher::Setup(State* owner) {
    adapter = owner;
    commandEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // A failure leaves what exists in place; Open() then calls Stop() and release(), which cope
    // with a half-finished set-up.
    if (commandEvent == nullptr || stop == nullptr || !thread.create()) return false;
    const uint64_t value = reinterpret_cast<uintptr_t>(commandEvent);
    if (!adapter->controlRequest(IOCTL_PROC_REGISTER_EVENT, &value, 8, nullptr, 0, nullptr)) return false;
    registered = true;
    return true;
}

bool CCommandWatcher::Start() {
    ResetEvent(stop);
    return thread.start(adapter->shared_from_this(), [this] { return Run(); });
}

void CCommandWatcher::Stop() {
    // The thread first, then the event: the driver must let go of the event before Shutdown()
    // closes it.
    thread.stop(stop, "the command thread");
    if (registered) adapter->controlRequest(IOCTL_PROC_UNREGISTER_EVENT, nullptr, 0, nullptr, 0, nullptr);
    registered = false;
}

void CCommandWatcher::Shutdown() {
    thread.destroy();
    for (HANDLE* h : {&commandEvent, &stop})
        if (*h != nullptr) {
            CloseHandle(*h);
            *h = nullptr;
        }
}

DWORD CCommandWatcher::Run() {
    for (;;) {
        // With stop first in the list, it wins over a command that is waiting at the same time.
        HANDLE waits[2] = {stop, commandEvent};
        const DWORD w = WaitForMultipleObjectsEx(2, waits, FALSE, INFINITE, TRUE);
        if (w == WAIT_IO_COMPLETION) continue;
        if (w == WAIT_OBJECT_0) return 0;
        if (w == WAIT_OBJECT_0 + 1)
            adapter->runOneCommand();
        else
            adapterTrace().error("the command thread's wait failed", GetLastError());
    }
}

// ---- open and close ----

bool State::open(const std::u16string& path) {
    // Later steps need the earlier ones: registering the command event needs the control event,
    // and the stored preferences go into the library context. A step that fails just returns, and
    // Open() clears up what was made. FILE_FLAG_OVERLAPPED lets several transfers be in flight on
    // the one handle.
    device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) return false;
    control.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (control.hEvent == nullptr) return false;
    if (!watcher.Setup(this)) return false;
    if (!in.Setup(this) || !out.Setup(this) || !processing.Setup(this)) return false;
    if (!library.Init()) return false;
    if (!loadPreferences()) return false;
    // The command thread starts last, so no command meets a half-built
    // adapter; one the driver posted meanwhile waits in the event.
    return watcher.Start();
}

// Frees everything once; a thread that was given up keeps it all until it ends.
void State::release() {
    processing.Shutdown();
    out.Shutdown();
    in.Shutdown();
    // Leaves the library, the device handle and the command events open for that thread; the
    // destructor of State calls this again when the last reference is gone.
    if (anyAbandoned()) return;
    library.Exit();
    watcher.Shutdown();
    if (control.hEvent != nullptr) CloseHandle(control.hEvent);
    control.hEvent = nullptr;
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
    device = INVALID_HANDLE_VALUE;
}

void State::runOneCommand() {
    uint32_t number = 0;
    // Without a number there is nothing to answer, so this failure is just traced.
    if (!readExact(IOCTL_PROC_GET_COMMAND, &number, 4)) {
        adapterTrace().error("no command could be read", GetLastError());
        return;
    }
    const bool ok = runHandler(number);
    if (!ok) adapterTrace().error(errorText("command failed", number), GetLastError());
    // A command that was fetched is answered with its number whether it worked or not, unknown
    // ones included.
    if (!sendWord(ok ? IOCTL_PROC_COMMAND_DONE : IOCTL_PROC_COMMAND_FAILED, number))
        adapterTrace().error("a command could not be reported", GetLastError());
}

bool State::runHandler(uint32_t number) {
    switch (number) {
    case kNegotiateFormat: return negotiateFormat();
    case kConfigure: return configure();
    case kStart: return start();
    case kReset: return reset();
    case kSetParameter: return setParameter();
    case kGetParameter: return getParameter();
    // stop() only traces its failures, so this command is reported as done whatever happened in
    // it.
    case kStop: stop(); return true;
    case kSavePreferences: return savePreferences();
    default: SetLastError(ERROR_NOT_SUPPORTED); return false;
    }
}

// ---- command handlers ----

namespace {

MASTRIX_FORMAT toLibrary(const StreamFormat& f, bool keepBits) {
    // The negotiation asks with the host's own container size. When configuring, the width is 32,
    // because the processing thread hands over 32-bit words whatever the container.
    return MASTRIX_FORMAT{keepBits ? f.bitsPerSample : 32u, f.channels, f.sampleRate,
                          f.sampleType != 0 ? uint32_t{MASTRIX_SAMPLE_DSD} : uint32_t{MASTRIX_SAMPLE_INT32}};
}

StreamFormat toWire(const MASTRIX_FORMAT& f) {
    return StreamFormat{f.bitsPerSample, f.channels, f.sampleRate, f.sampleType != 0 ? kSampleFormatDsd : kSampleFormatPcm};
}

}  // namespace

bool State::negotiateFormat() {
    StreamFormat host{};
    if (!readExact(IOCTL_PROC_GET_HOST_FORMAT, &host, sizeof host)) return false;
    const MASTRIX_FORMAT wanted = toLibrary(host, true);
    MASTRIX_FORMAT common{};
    if (!lib(api->getCommonDeviceFormat(library.handle(), &common, &wanted), "no common device format")) return false;
    StreamFormat device = toWire(common);
    // The library works on 32-bit DSD words whatever container it last
    // stored (16 bits until its first device format): a narrower container
    // would cut every word in half.
    if (device.sampleType == kSampleFormatDsd) device.bitsPerSample = 32;
    return controlRequest(IOCTL_PROC_SET_DEVICE_FORMAT, &device, sizeof device, nullptr, 0, nullptr);
}

bool State::configure() {
    StreamFormat host{};
    if (!readExact(IOCTL_PROC_GET_HOST_FORMAT, &host, sizeof host)) return false;
    const MASTRIX_FORMAT hostFormat = toLibrary(host, false);
    if (!lib(api->setHostFormat(library.handle(), &hostFormat), "the host format was refused")) return false;
    if (!hostSide().SetFormat(host)) return false;

    StreamFormat device{};
    if (!readExact(IOCTL_PROC_GET_DEVICE_FORMAT, &device, sizeof device)) return false;
    // The library reads and writes the device's channel count on both sides
    // and works on the device's buffers directly: anything else would run
    // past a buffer.
    if (device.channels != host.channels || device.bitsPerSample != 32) {
        adapterTrace().error("the host and device formats do not fit together", ERROR_INVALID_PARAMETER);
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const MASTRIX_FORMAT deviceFormat = toLibrary(device, false);
    if (!lib(api->setDeviceFormat(library.handle(), &deviceFormat), "the device format was refused")) return false;
    if (!deviceSide().SetFormat(device)) return false;

    uint32_t n = 0;
    if (!lib(api->getInputBufferFrameCount(library.handle(), &n), "no input frame count")) return false;
    if (!sendWord(IOCTL_PROC_SET_INPUT_FRAMES, n)) return false;
    // A count of 0 keeps the one from an earlier configuration. If there was none,
    // outputFrameCount() yields 0 as well, for instance 47999 / 48000, and SetFrameCount() refuses
    // it.
    if (n != 0) in.framesPerBuffer = n;

    const uint32_t m = outputFrameCount(in.framesPerBuffer, in.format.sampleRate, out.format.sampleRate);
    if (!lib(api->setOutputBufferFrameCount(library.handle(), m), "the output frame count was refused")) return false;
    return out.SetFrameCount(m);
}

bool State::start() {
    if (streamingAbandoned()) {
        // A thread given up on may still be inside the library or the buffers.
        SetLastError(ERROR_REQUEST_OUT_OF_SEQUENCE);
        return false;
    }
    const char* step = nullptr;
    bool ok = true;
    // The chain ends at the first step that fails, and step names it. Memory comes before the
    // threads that use it, the library's set-up before the thread that calls process, and that
    // thread before the I/O threads, whose first signals it has to receive.
    if (!in.AllocateBuffers() || !out.AllocateBuffers())
        step = "buffers";
    else if (!processing.AllocateConversionBuffers())
        step = "conversion buffers";
    else if (!lib(api->setup(library.handle()), "set-up failed"))
        step = "library set-up";
    else if (!processing.Start())
        step = "processing thread";
    else if (!in.StartIo() || !out.StartIo())
        step = "I/O threads";
    if (step != nullptr) {
        ok = false;
        // Kept across stop(), whose requests to the driver overwrite the last error.
        const DWORD error = GetLastError();
        adapterTrace().error(std::string("start failed at: ") + step, error);
        stop();
        SetLastError(error);
    }
    return ok;
}

bool State::reset() {
    // Stops the threads but keeps the buffers and formats, so the stream can go on with the same
    // sizes. StartIo() puts both slots of each direction back to their starting states.
    out.StopIo();
    in.StopIo();
    processing.Stop();
    if (streamingAbandoned()) {
        SetLastError(ERROR_REQUEST_OUT_OF_SEQUENCE);
        return false;
    }
    // The library is reset while no thread of the stream can call it; then the threads start in
    // the same order as in start().
    bool ok = lib(api->reset(library.handle()), "reset failed") && processing.Start() && in.StartIo() && out.StartIo();
    if (!ok) {
        // Nothing streams now, so the processing thread goes too and the
        // next Start finds no thread of the stream running.
        const DWORD error = GetLastError();
        out.StopIo();
        in.StopIo();
        processing.Stop();
        SetLastError(error);
    }
    return ok;
}

bool State::setParameter() {
    std::vector<std::byte> record;
    if (!readPrefixed(IOCTL_PROC_GET_PARAMETER_TO_SET, record)) return false;
    uint32_t n = 0;
    std::memcpy(&n, record.data(), 4);
    // The record goes to the library unchanged; an odd length is the library's to refuse.
    alignas(MASTRIX_PARAMETER) std::byte payload[sizeof(MASTRIX_PARAMETER)] = {};
    std::vector<std::byte> large;
    const std::byte* p = record.data() + 4;
    // A record that fits is copied into a zeroed, aligned structure, so the pointer suits
    // MASTRIX_PARAMETER and the bytes a short record lacks read as 0. The library still gets the
    // real length n.
    if (n <= sizeof payload) {
        std::memcpy(payload, p, n);
        p = payload;
    } else {
        large.assign(record.begin() + 4, record.end());
        p = large.data();
    }
    return lib(api->setParameter(library.handle(), reinterpret_cast<const MASTRIX_PARAMETER*>(p), n), "set parameter failed");
}

bool State::getParameter() {
    uint32_t n = 0;
    if (!readExact(IOCTL_PROC_GET_REQUEST_SIZE, &n, 4)) return false;
    // The only answer the library gives is one parameter record; any other
    // size is refused before anything is allocated for it.
    if (n != sizeof(MASTRIX_PARAMETER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    MASTRIX_PARAMETER answer{};
    if (!lib(api->getParameter(library.handle(), &answer, n), "get parameter failed")) return false;
    std::vector<std::byte> record(size_t{n} + 4);
    std::memcpy(record.data(), &n, 4);
    std::memcpy(record.data() + 4, &answer, n);
    return writePrefixed(IOCTL_PROC_PUT_PARAMETER_ANSWER, record);
}

void State::stop() {
    // Each step runs even if an earlier one failed. The threads are stopped first, since the
    // clean-up must not meet a running process call. The preferences are saved ahead of the
    // clean-up and loaded back after it, so that the context has the stored values again for the
    // next start.
    out.StopIo();
    in.StopIo();
    processing.Stop();
    processing.EmptyConversionBuffers();
    if (!savePreferences()) adapterTrace().error("the preferences could not be saved", GetLastError());
    if (!lib(api->cleanup(library.handle()), "clean-up failed")) adapterTrace().warning("clean-up failed");
    if (!loadPreferences()) adapterTrace().error("the preferences could not be loaded", GetLastError());
    out.FreeBuffers();
    in.FreeBuffers();
}

bool State::savePreferences() {
    uint32_t n = 0;
    if (!lib(api->getPreferencesSize(library.handle(), &n), "no preferences size")) return false;
    std::vector<std::byte> record;
    try {
        record.assign(size_t{n} + 4, std::byte{0});
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
    }
    std::memcpy(record.data(), &n, 4);
    // The structure type gives the alignment the library's pointer needs. The count is rounded up
    // with one to spare: for a 16-byte structure, 20 bytes need 2 elements and get 3, and 0 bytes
    // still get 1.
    std::vector<MASTRIX_PREFERENCES> aligned((n + sizeof(MASTRIX_PREFERENCES) - 1) / sizeof(MASTRIX_PREFERENCES) + 1);
    if (!lib(api->getPreferences(library.handle(), aligned.data(), n), "the preferences could not be read")) return false;
    std::memcpy(record.data() + 4, aligned.data(), n);
    return writePrefixed(IOCTL_PROC_SET_PREFERENCES, record);
}

bool State::loadPreferences() {
    std::vector<std::byte> record;
    if (!readPrefixed(IOCTL_PROC_GET_PREFERENCES, record)) {
        // Nothing stored yet is no error: the library then keeps the preferences it has.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            SetLastError(ERROR_SUCCESS);
            return true;
        }
        return false;
    }
    uint32_t n = 0;
    std::memcpy(&n, record.data(), 4);
    std::vector<MASTRIX_PREFERENCES> aligned(n / sizeof(MASTRIX_PREFERENCES) + 1);
    std::memcpy(aligned.data(), record.data() + 4, n);
    // Refused preferences are traced and passed over, so a bad stored record cannot keep the
    // adapter from opening.
    if (!setLastErrorFromResult(api->setPreferences(library.handle(), aligned.data(), n)))
        adapterTrace().error("the stored preferences were refused", GetLastError());
    SetLastError(ERROR_SUCCESS);
    return true;
}

// ---- the adapter ----

CAudioProcessorAdapter::CAudioProcessorAdapter(uint32_t mode, const MastrixApi& api) : mode_(mode), api_(&api) {}

CAudioProcessorAdapter::~CAudioProcessorAdapter() { Close(); }

bool CAudioProcessorAdapter::Open(const std::u16string& path) {
    // An open adapter is closed first, so calling this again switches to the new path.
    Close();
    auto state = std::make_shared<State>(mode_, *api_);
    if (!state->open(path)) {
        const DWORD error = GetLastError();
        adapterTrace().error("an adapter could not be opened", error);
        // release() does not stop the command thread, so Stop() comes first, and it takes the
        // event back from the driver while the device is still open.
        state->watcher.Stop();
        state->release();
        SetLastError(error);
        return false;
    }
    state_ = std::move(state);
    return true;
}

void CAudioProcessorAdapter::Close() {
    if (!state_) return;
    // Saved so that closing, from the destructor for instance, leaves the caller's last error
    // alone unless a thread had to be given up.
    const DWORD error = GetLastError();
    state_->watcher.Stop();
    state_->release();
    const bool abandoned = state_->anyAbandoned();
    state_.reset();
    SetLastError(abandoned ? kAbandonedThreadExitCode : error);
}

bool CAudioProcessorAdapter::IsAlive() {
    if (!state_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // Asks the driver itself, and waits if the command thread is in a control request.
    return state_->controlRequest(IOCTL_PROC_ALIVE, nullptr, 0, nullptr, 0, nullptr);
}

}  // namespace varn_service
