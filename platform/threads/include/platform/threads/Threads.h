#pragma once
// Threads, priorities, events and the bounded stop of the suite.
//
// Priorities: callers speak the original platform's thread priorities
// (THREAD_PRIORITY_IDLE .. THREAD_PRIORITY_TIME_CRITICAL). Here they become a
// nice value of the thread, and time-critical becomes SCHED_FIFO, each where
// the process is permitted; where it is not, the thread keeps running at the
// priority it has, silently.
//
// Forced termination does not exist on POSIX. A stop that runs out of time
// abandons the thread instead: it is detached, keeps the state it shares with
// its owner alive for as long as it runs, and the caller learns of the
// failure.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

inline constexpr int32_t THREAD_PRIORITY_IDLE = -15;
inline constexpr int32_t THREAD_PRIORITY_LOWEST = -2;
inline constexpr int32_t THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int32_t THREAD_PRIORITY_NORMAL = 0;
inline constexpr int32_t THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int32_t THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int32_t THREAD_PRIORITY_TIME_CRITICAL = 15;

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The audio code's 0..10 scale: 0 or less idle, 1 lowest, 2-4 below normal,
// 5-6 normal, 7-8 above normal, 9 highest, 10 or more time-critical.
int32_t threadPriorityForLevel(int32_t level);

// The nice value a thread priority maps to (time-critical: also SCHED_FIFO).
int niceForThreadPriority(int32_t priority);

// Applies a thread priority to the calling thread, as far as permitted.
// True when the whole mapping took effect.
bool setCurrentThreadPriority(int32_t priority);

// An event with auto-reset (one waiter is released and the event clears) or
// manual-reset (stays set until reset) behaviour.
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Waits up to timeoutMs (kInfinite: without limit); true when the event
    // was set, false on time-out.
    bool wait(uint32_t timeoutMs = kInfinite);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    const bool manual_;
    bool set_;
};

// One worker thread at a time, with a stop bounded in time.
class BoundedThread {
public:
    enum class StopResult { NotRunning, Ended, Abandoned };

    BoundedThread() = default;
    // A thread still running here is abandoned (see waitForEnd).
    ~BoundedThread();
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    // Starts body on a new thread at the given thread priority. The previous
    // thread must have ended or been abandoned. False when no thread could be
    // created.
    bool start(std::function<void()> body, int32_t priority);
    // True from start until the body has returned.
    bool isRunning() const;
    // Waits until the body returns, at most timeout: Ended (joined) or
    // Abandoned (detached, still running, forgotten here); NotRunning when
    // there was no thread.
    StopResult waitForEnd(std::chrono::milliseconds timeout);

private:
    struct RunState {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<RunState> run_;
    std::thread thread_;
};

}  // namespace platform
