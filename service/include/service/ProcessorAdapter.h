#pragma once
// One processing adapter on a device's processor interface: "\oaproc" (mode
// 0, host PCM in, DSD out) or "\iaproc" (mode 1, DSD in, host PCM out).
//
// The driver posts commands 0 to 7 and signals the adapter's command event;
// the command thread fetches each one, carries it out through the
// remastering library and reports it done or failed. Once started, two
// request processors keep two reads and two writes in flight and a
// processing thread runs the library between them, widening the input to
// 32-bit words and narrowing the output to the driver's containers.
//
// Functions return a boolean and leave the reason in the layer's last error.
#include <mastrix/lib/mastrix.h>
#include <platform/devsim/AsioCodes.h>
#include <platform/win32/Trace.h>
#include <platform/win32/Types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace varn_service {

using platform::devsim::StreamFormat;
using platform::win32::DWORD;

// The service's trace provider, "VARN_EX_AUDIO_DEVICE_LIBITFA".
const platform::win32::TraceProvider& serviceTrace();

// The library calls the adapter makes, so a test can stand in for one.
struct MastrixApi {
    uint32_t (*init)(MASTRIX_HANDLE*, uint32_t);
    void (*exit)(MASTRIX_HANDLE);
    uint32_t (*getPreferencesSize)(MASTRIX_HANDLE, uint32_t*);
    uint32_t (*getPreferences)(MASTRIX_HANDLE, MASTRIX_PREFERENCES*, uint32_t);
    uint32_t (*setPreferences)(MASTRIX_HANDLE, const MASTRIX_PREFERENCES*, uint32_t);
    uint32_t (*getParameter)(MASTRIX_HANDLE, MASTRIX_PARAMETER*, uint32_t);
    uint32_t (*setParameter)(MASTRIX_HANDLE, const MASTRIX_PARAMETER*, uint32_t);
    uint32_t (*getCommonDeviceFormat)(MASTRIX_HANDLE, MASTRIX_FORMAT*, const MASTRIX_FORMAT*);
    uint32_t (*setHostFormat)(MASTRIX_HANDLE, const MASTRIX_FORMAT*);
    uint32_t (*setDeviceFormat)(MASTRIX_HANDLE, const MASTRIX_FORMAT*);
    uint32_t (*getInputBufferFrameCount)(MASTRIX_HANDLE, uint32_t*);
    uint32_t (*setOutputBufferFrameCount)(MASTRIX_HANDLE, uint32_t);
    uint32_t (*setup)(MASTRIX_HANDLE);
    uint32_t (*reset)(MASTRIX_HANDLE);
    uint32_t (*cleanup)(MASTRIX_HANDLE);
    uint32_t (*process)(MASTRIX_HANDLE, uint32_t*, uint32_t, const uint32_t*, uint32_t);
};
const MastrixApi& mastrixLibrary();

// The library's result as the thread's last error; true only for 0.
bool setLastErrorFromResult(uint32_t result);

// Output frames per buffer for n input frames: the ceiling of
// n x outRate / inRate in 32-bit unsigned arithmetic.
uint32_t outputFrameCount(uint32_t n, uint32_t inRate, uint32_t outRate);

// Each sample's bytes placed in the most significant bytes of a zeroed
// little-endian 32-bit word, and back (plain truncation).
void widenSamples(const std::byte* in, size_t samples, uint32_t bytesPerSample, uint32_t* out);
void narrowWords(const uint32_t* in, size_t samples, uint32_t bytesPerSample, std::byte* out);

// How long the adapter waits for one of its threads to stop before giving it
// up (and the exit code it reports then).
inline constexpr DWORD kThreadStopWaitMs = 10000;
inline constexpr DWORD kAbandonedThreadExitCode = 1298;

class CAudioProcessorAdapter {
public:
    // The adapter's parts, which only its open, close and command handlers
    // start and stop: the request processors of the two directions, the
    // processing thread between them, the library context and the command
    // watcher. State holds them, shared with the adapter's threads.
    class CIoRequestProcessor;
    class CInputRequestProcessor;
    class COutputRequestProcessor;
    class CProcessingThread;
    class CLibraryContext;
    class CCommandWatcher;
    struct State;

    // mode: MASTRIX_MODE_REMASTER on "\oaproc", MASTRIX_MODE_DSD_TO_PCM on "\iaproc".
    explicit CAudioProcessorAdapter(uint32_t mode, const MastrixApi& api = mastrixLibrary());
    ~CAudioProcessorAdapter();
    CAudioProcessorAdapter(const CAudioProcessorAdapter&) = delete;
    CAudioProcessorAdapter& operator=(const CAudioProcessorAdapter&) = delete;

    bool Open(const std::u16string& path);
    void Close();  // safe on a closed adapter
    bool IsAlive();
    bool isOpen() const { return state_ != nullptr; }
    uint32_t mode() const { return mode_; }

private:
    uint32_t mode_;
    const MastrixApi* api_;
    std::shared_ptr<State> state_;
};

}  // namespace varn_service
