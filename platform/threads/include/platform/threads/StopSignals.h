#pragma once
// SIGTERM and SIGINT for a program that must end on them in every state.
//
// The watch blocks both signals in the thread that makes it (so in every
// thread started after it) and takes them on a thread of its own. The first
// one sets requested(); the program then winds down as usual. Should it still
// run when the grace time has passed (a thread stuck in a device, a file or a
// library call), the watch runs the last words it was given and ends the
// process, so that a stop always stops it.
//
// A program with a message loop cannot wait for requested(): onStop runs on
// the watch's thread the moment the stop comes, for it to post its quit.
// A child made by fork gets both signals unblocked again (the programs it
// runs are ended by them as usual); one started by posix_spawn must ask for
// that itself: ChildStopSignals below.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

// Blocks SIGTERM and SIGINT in the calling thread by a bare system call, as
// the first code of a program, when neither the C library nor a sanitizer's
// runtime may be ready: see PLATFORM_HOLD_STOP_SIGNALS_BEFORE_LIBRARIES.
__attribute__((no_sanitize("address", "thread", "undefined"))) inline void holdStopSignalsBeforeLibraries() noexcept {
    static constexpr unsigned long kSignals = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));
    ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &kSignals, nullptr, sizeof kSignals);
}

}  // namespace platform

// In a program's main source: the program blocks both signals from its
// .preinit_array, which the system's loader runs before the initializer of
// any shared library and so before every static object; a stop that comes
// later waits for the program's watch. (Before that, while the loader maps
// the libraries, only a launcher can hold them: the platform CMake function
// platform_stop_signals_held_from_start.)
#define PLATFORM_HOLD_STOP_SIGNALS_BEFORE_LIBRARIES()                                                  \
    [[gnu::used, gnu::section(".preinit_array")]] static void (*platformHoldStopSignalsFirst)() = \
        ::platform::holdStopSignalsBeforeLibraries

namespace platform {

class StopSignalWatch {
public:
    StopSignalWatch(std::chrono::milliseconds grace, int forcedExitCode, std::function<void()> lastWords = {},
                    std::function<void()> onStop = {});
    ~StopSignalWatch();
    StopSignalWatch(const StopSignalWatch&) = delete;
    StopSignalWatch& operator=(const StopSignalWatch&) = delete;

    bool requested() const;
    // Waits up to timeout for a stop signal; true when one has come.
    bool waitFor(std::chrono::milliseconds timeout);

private:
    void run();

    sigset_t signals_{};
    sigset_t callersMask_{};  // restored in the making thread when the watch ends
    const std::chrono::milliseconds grace_;
    const int forcedExitCode_;
    const std::function<void()> lastWords_;
    const std::function<void()> onStop_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
    bool ending_ = false;
    std::thread thread_;
};

// A deadline for a program that is ending: once it has not ended within
// grace, a thread of its own says so on the standard error stream, runs
// lastWords (removing what must not outlive the process) and ends the process
// with exitCode through _exit, whatever the other threads are stuck in.
void endProcessAfter(std::chrono::milliseconds grace, int exitCode, std::function<void()> lastWords = {});
// What must not outlive the process even when a deadline ends it (a file it
// made in the runtime folder): a forced end runs every action still
// registered, after the program's last words and before it ends the process.
// The token takes an action back (once the program removed the file itself).
int runAtForcedEnd(std::function<void()> action);
void cancelRunAtForcedEnd(int token);
// Whether a deadline of endProcessAfter runs: the program is ending.
bool processIsEnding();
// The program's own ending is done (main returns): what runs at exit (a leak
// checker's scan in a sanitizer build) gets a longer grace before the
// deadline ends the process.
void endingReachedExit();

// Attributes for posix_spawn under which the child starts with no signal
// blocked and SIGTERM and SIGINT at their default action, whatever the
// spawning thread blocks (every thread of a program with a watch blocks
// both): the child, and whatever it executes, ends on a stop as usual.
// get() is null when the attributes could not be set; start no child then.
class ChildStopSignals {
public:
    ChildStopSignals();
    ~ChildStopSignals();
    ChildStopSignals(const ChildStopSignals&) = delete;
    ChildStopSignals& operator=(const ChildStopSignals&) = delete;

    const posix_spawnattr_t* get() const { return ready_ ? &attributes_ : nullptr; }

private:
    posix_spawnattr_t attributes_{};
    bool initialised_ = false;
    bool ready_ = false;
};

}  // namespace platform
