/*
 * Maps levels to thread priorities and those to Linux nice values, and provides a waitable event
 * and a thread whose end is awaited for a limited time. BoundedThread shares a RunState with the
 * thread it starts: that thread marks it done after the body, and waitForEnd() either joins or, on
 * a timeout, detaches and forgets it. start(), waitForEnd() and the destructor change thread_ and
 * so belong to one owner; isRunning() touches only run_, atomically, and may be asked from
 * elsewhere.
 */
#include <platform/threads/Threads.h>

#include <memory>

#include <cstdio>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int32_t threadPriorityForLevel(int32_t level) {
    if (level <= 0) return THREAD_PRIORITY_IDLE;
    if (level == 1) return THREAD_PRIORITY_LOWEST;
    if (level <= 4) return THREAD_PRIORITY_BELOW_NORMAL;
    if (level <= 6) return THREAD_PRIORITY_NORMAL;
    if (level <= 8) return THREAD_PRIORITY_ABOVE_NORMAL;
    if (level == 9) return THREAD_PRIORITY_HIGHEST;
    return THREAD_PRIORITY_TIME_CRITICAL;
}

int niceForThreadPriority(int32_t priority) {
    if (priority <= THREAD_PRIORITY_IDLE) return 19;
    if (priority <= THREAD_PRIORITY_LOWEST) return 10;
    if (priority <= THREAD_PRIORITY_BELOW_NORMAL) return 5;
    if (priority == THREAD_PRIORITY_NORMAL) return 0;
    if (priority == THREAD_PRIORITY_ABOVE_NORMAL) return -5;
    if (priority < THREAD_PRIORITY_TIME_CRITICAL) return -10;
    return -15;
}

bool setCurrentThreadPriority(int32_t priority) {
    // On Linux a nice value set with the thread id applies to that thread alone.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // Set even for the time-critical case, so that a thread refused SCHED_FIFO still has whatever
    // nice value was granted. The result is true only if each attempted call succeeded.
    bool ok = ::setpriority(PRIO_PROCESS, tid, niceForThreadPriority(priority)) == 0;
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) {
        sched_param param{};
        param.sched_priority = 70;  // above ordinary real-time helpers, below the kernel's own
        ok = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0 && ok;
    }
    return ok;
}

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    // One waiter is enough for an auto-reset event, since the first to wake clears it. Two set()
    // calls before any wait therefore release a single wait.
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

// A timeout of 0 polls. The flag is tested and cleared under one lock, so two waiters cannot both
// consume the same set().
bool Event::wait(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs == kInfinite) {
        cv_.wait(lock, [this] { return set_; });
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; })) {
        return false;
    }
    if (!manual_) set_ = false;
    return true;
}

BoundedThread::~BoundedThread() {
    if (thread_.joinable()) {
        // Joins only when the body is known to be done, so destruction does not wait for a stuck
        // body.
        if (std::atomic_load(&run_) && !isRunning())
            thread_.join();
        else
            thread_.detach();
    }
}

bool BoundedThread::start(std::function<void()> body, int32_t priority) {
    if (thread_.joinable()) {
        if (isRunning()) return false;
        // A finished thread nobody waited for is still joinable, and assigning over a joinable
        // std::thread terminates the process.
        thread_.join();
    }
    auto run = std::make_shared<RunState>();
    try {
        // The thread keeps its own reference to the run state, so an abandoned
        // thread never touches freed memory of ours when it finally ends.
        thread_ = std::thread([run, priority, body = std::move(body)] {
            setCurrentThreadPriority(priority);
            body();
            std::lock_guard lock(run->mutex);
            run->done = true;
            run->cv.notify_all();
        });
    } catch (const std::system_error&) {
        // Drops the state of an earlier, already joined run; otherwise waitForEnd() would find it
        // done and join again.
        std::atomic_store(&run_, std::shared_ptr<RunState>());
        return false;
    }
    std::atomic_store(&run_, std::move(run));
    return true;
}

bool BoundedThread::isRunning() const {
    // Asked from any thread while the owner starts and ends the thread.
    const std::shared_ptr<RunState> run = std::atomic_load(&run_);
    if (!run) return false;
    std::lock_guard lock(run->mutex);
    return !run->done;
}

BoundedThread::StopResult BoundedThread::waitForEnd(std::chrono::milliseconds timeout) {
    const std::shared_ptr<RunState> run = std::atomic_load(&run_);
    if (!run) return StopResult::NotRunning;
    bool ended;
    {
        std::unique_lock lock(run->mutex);
        ended = run->cv.wait_for(lock, timeout, [&run] { return run->done; });
    }
    // Cleared for both outcomes: after a timeout isRunning() says false although the detached
    // thread may still run.
    std::atomic_store(&run_, std::shared_ptr<RunState>());
    if (ended) {
        thread_.join();
        return StopResult::Ended;
    }
    thread_.detach();
    return StopResult::Abandoned;
}

}  // namespace platform
