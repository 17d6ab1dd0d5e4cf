/*
 * Ends a process within a bounded time once it is told to stop. A StopSignalWatch blocks SIGTERM
 * and SIGINT and collects them with sigwait on its own thread, which publishes the stop through
 * requested_ and changed_; unless the owner destroys the watch within the grace time, endNow()
 * terminates the process. endProcessAfter() sets a similar deadline without a signal, and both
 * paths run the actions left by runAtForcedEnd(). Construct the watch before starting other
 * threads: they inherit its mask, while a thread started earlier can still take the signal with
 * its default action.
 */
#include <platform/threads/StopSignals.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

struct ForcedEndActions {
    std::mutex mutex;
    std::map<int, std::function<void()>> actions;
    int next = 1;
};

ForcedEndActions& forcedEndActions() {
    static auto* actions = new ForcedEndActions;  // never destroyed: a deadline may run while statics go
    return *actions;
}

// The end of a program that overran its grace time after a stop (what says
// which one), from whichever thread keeps the deadline.
[[noreturn]] void endNow(const char* what, std::chrono::milliseconds grace, int exitCode,
                         const std::function<void()>& lastWords = {}) {
    std::fprintf(stderr, "The program did not end within %lld ms of %s; it ends now.\n",
                 static_cast<long long>(grace.count()), what);
    if (lastWords) lastWords();
    std::map<int, std::function<void()>> actions;
    {
        auto& registered = forcedEndActions();
        std::lock_guard lock(registered.mutex);
        // Emptied under the lock but run after it is released, so an action may itself call
        // cancelRunAtForcedEnd(), and a second deadline finds nothing left to run twice. Ascending
        // tokens give the order of registration.
        actions.swap(registered.actions);
    }
    for (auto& [token, action] : actions) action();
    // _exit() skips stdio's flush, atexit handlers and static destructors, so buffered output is
    // written here.
    std::fflush(nullptr);
    ::_exit(exitCode);
}

// A fork handler cannot be unregistered; this count tells it to leave the mask alone while no
// watch exists.
std::atomic<int> watchesRunning{0};

// In a forked child no watch thread takes the signals: blocked, they would
// leave the child (and every program it executes) deaf to a stop.
void unblockStopSignalsInChild() {
    if (watchesRunning.load() == 0) return;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::chrono::milliseconds grace, int forcedExitCode, std::function<void()> lastWords,
                                 std::function<void()> onStop)
    : grace_(grace), forcedExitCode_(forcedExitCode), lastWords_(std::move(lastWords)), onStop_(std::move(onStop)) {
    static std::once_flag childHandler;
    std::call_once(childHandler, [] { pthread_atfork(nullptr, nullptr, unblockStopSignalsInChild); });
    ++watchesRunning;
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    // Must precede the thread's creation: the thread inherits the blocked set that sigwait needs,
    // and a stop arriving in between stays pending instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals_, &callersMask_);
    thread_ = std::thread([this] { run(); });
}

StopSignalWatch::~StopSignalWatch() {
    bool inSigwait;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        // Once a stop is recorded, run() has left sigwait, and the notification alone wakes it.
        inSigwait = !requested_;
    }
    changed_.notify_all();
    // A signal aimed at the watch's own thread ends its wait; the flag tells
    // it that this one is no stop.
    if (inSigwait) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    // A signal mask belongs to one thread, so the watch has to be destroyed on the thread that
    // constructed it.
    pthread_sigmask(SIG_SETMASK, &callersMask_, nullptr);
    --watchesRunning;
}

bool StopSignalWatch::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool StopSignalWatch::waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return requested_; });
}

void StopSignalWatch::run() {
    int signal = 0;
    while (sigwait(&signals_, &signal) != 0) {
    }
    std::unique_lock lock(mutex_);
    // The destructor's own SIGTERM ends here, before it could count as a stop.
    if (ending_) return;
    requested_ = true;
    changed_.notify_all();
    if (onStop_) {
        // Released so that the callback can use requested() or waitFor(), which take the same
        // mutex.
        lock.unlock();
        onStop_();
        lock.lock();
    }
    if (changed_.wait_for(lock, grace_, [this] { return ending_; })) return;
    endNow("the stop signal", grace_, forcedExitCode_, lastWords_);
}

namespace {
std::atomic<bool> ending{false};
std::atomic<bool> exitReached{false};
constexpr std::chrono::seconds kExitGrace{30};
}  // namespace

void endProcessAfter(std::chrono::milliseconds grace, int exitCode, std::function<void()> lastWords) {
    ending = true;
    std::thread([grace, exitCode, lastWords = std::move(lastWords)] {
        std::this_thread::sleep_for(grace);
        // With a grace of 200 ms the process ends after 200 ms, or after 30.2 s if
        // endingReachedExit() was called by then.
        if (exitReached) std::this_thread::sleep_for(kExitGrace);
        endNow("its quit", grace, exitCode, lastWords);
    }).detach();
}

int runAtForcedEnd(std::function<void()> action) {
    auto& registered = forcedEndActions();
    std::lock_guard lock(registered.mutex);
    const int token = registered.next++;
    registered.actions.emplace(token, std::move(action));
    return token;
}

void cancelRunAtForcedEnd(int token) {
    auto& registered = forcedEndActions();
    std::lock_guard lock(registered.mutex);
    registered.actions.erase(token);
}

bool processIsEnding() { return ending; }

void endingReachedExit() { exitReached = true; }

ChildStopSignals::ChildStopSignals() {
    if (posix_spawnattr_init(&attributes_) != 0) return;
    // Kept apart from ready_, because the attributes need destroying even when a later setting
    // fails.
    initialised_ = true;
    sigset_t none, stops;
    sigemptyset(&none);
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    ready_ = posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes_, &stops) == 0 &&
             posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

ChildStopSignals::~ChildStopSignals() {
    if (initialised_) posix_spawnattr_destroy(&attributes_);
}

}  // namespace platform
