#include <platform/threads/StopSignals.h>

#include <cstdio>

#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// The end of a program that overran its grace time after a stop (what says
// which one), from whichever thread keeps the deadline.
[[noreturn]] void endNow(const char* what, std::chrono::milliseconds grace, int exitCode,
                         const std::function<void()>& lastWords = {}) {
    std::fprintf(stderr, "The program did not end within %lld ms of %s; it ends now.\n",
                 static_cast<long long>(grace.count()), what);
    if (lastWords) lastWords();
    std::fflush(nullptr);
    ::_exit(exitCode);
}

}  // namespace

StopSignalWatch::StopSignalWatch(std::chrono::milliseconds grace, int forcedExitCode, std::function<void()> lastWords)
    : grace_(grace), forcedExitCode_(forcedExitCode), lastWords_(std::move(lastWords)) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, &callersMask_);
    thread_ = std::thread([this] { run(); });
}

StopSignalWatch::~StopSignalWatch() {
    bool inSigwait;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        inSigwait = !requested_;
    }
    changed_.notify_all();
    // A signal aimed at the watch's own thread ends its wait; the flag tells
    // it that this one is no stop.
    if (inSigwait) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &callersMask_, nullptr);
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
    if (ending_) return;
    requested_ = true;
    changed_.notify_all();
    if (changed_.wait_for(lock, grace_, [this] { return ending_; })) return;
    endNow("the stop signal", grace_, forcedExitCode_, lastWords_);
}

void endProcessAfter(std::chrono::milliseconds grace, int exitCode) {
    std::thread([grace, exitCode] {
        std::this_thread::sleep_for(grace);
        endNow("its quit", grace, exitCode);
    }).detach();
}

}  // namespace platform
