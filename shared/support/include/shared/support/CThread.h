#pragma once
// The worker-thread base of the audio code, in the two designs the suite
// carries: the studio's (Nerix::CThread: wake event, a stop that throws when
// the thread will not end) and the main application's (Lumivex::CThread: no
// wake event, a stop that never throws).
//
// A stop waits at most 5000 ms for the body to return. A thread cannot be
// killed safely here, so one that does not end in time is abandoned: it keeps
// running detached with its own stop flag still set (a later Start never
// clears it for that thread), and nothing this class owns that it may touch
// (stop flag, wake event) is freed before it ends. The body itself must not
// outlive the object it runs on: derived classes stop their thread in their
// own destructor.
#include <cstdint>
#include <exception>
#include <memory>

#include <platform/threads/Threads.h>

namespace thread_detail {

struct RunState;

// What the two designs share: start at a 0..10 level, a stop flag per run,
// the bounded wait.
class ThreadCore {
public:
    ThreadCore();
    ~ThreadCore();
    ThreadCore(const ThreadCore&) = delete;
    ThreadCore& operator=(const ThreadCore&) = delete;

    // Starts a new run of threadProc on object (the previous one must have
    // been ended first); its result is not used.
    void start(unsigned (*threadProc)(void*), void* object, int32_t level);
    // Sets the stop flag, wakes the body (when it waits for a wake) and waits
    // up to timeoutMs. False when the thread had to be abandoned.
    bool stop(uint32_t timeoutMs);
    bool isRunning() const;
    bool isStopRequested() const;
    void wake();
    bool waitForWake();

private:
    // Touched by the controlling thread only; the worker reads its own run.
    std::shared_ptr<RunState> state_;
    // One event for the object's life: producers may signal it from any
    // thread at any time, and an abandoned body may still be waiting in it.
    const std::shared_ptr<platform::Event> wake_;
    platform::BoundedThread thread_;
};

}  // namespace thread_detail

namespace Nerix {

// Raised by CThread::Stop when the body did not end within the time allowed.
class CThreadException : public std::exception {
public:
    explicit CThreadException(int32_t code) : code_(code) {}
    ~CThreadException() override = default;
    int32_t GetCode() const { return code_; }
    const char* what() const noexcept override { return "thread did not stop in time"; }

    static constexpr int32_t kStopTimedOut = 100;

private:
    int32_t code_;
};

class CThread {
public:
    static constexpr uint32_t kStopTimeoutMs = 5000;

    // An auto-reset event, not set at construction.
    class CWaitableEvent {
    public:
        CWaitableEvent();
        virtual ~CWaitableEvent();
        CWaitableEvent(const CWaitableEvent&) = delete;
        CWaitableEvent& operator=(const CWaitableEvent&) = delete;
        void Set();
        // Waits without time-out; true when the event was set.
        bool Wait();

    private:
        platform::Event event_;
    };

    CThread();
    // Stops the thread; a time-out is not reported from here.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    virtual void Run() = 0;
    // Ends a running thread first (at most 5000 ms), then starts Run on a new
    // thread at the priority level (0 idle .. 10 time-critical).
    virtual void Start(int32_t priority);

    // Sets the stop flag and waits for the body to return; throws
    // CThreadException(100) when it did not within 5000 ms.
    void Stop();
    bool IsRunning() const { return core_.isRunning(); }
    bool IsStopRequested() const { return core_.isStopRequested(); }
    void Wake() { core_.wake(); }
    bool WaitForWake() { return core_.waitForWake(); }
    static void Sleep(uint32_t milliseconds);

protected:
    // Tests shorten the wait; the programs keep 5000 ms.
    void SetStopTimeout(uint32_t milliseconds) { stopTimeoutMs_ = milliseconds; }

private:
    // The thread's body: Run on the object; 0.
    static unsigned ThreadProc(void* object);
    thread_detail::ThreadCore core_;
    uint32_t stopTimeoutMs_ = kStopTimeoutMs;
};

}  // namespace Nerix

namespace Lumivex {

class CThread {
public:
    static constexpr uint32_t kStopTimeoutMs = 5000;

    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    virtual void Run() = 0;
    virtual void Start(int32_t priority);

    // Sets the stop flag and waits up to 5000 ms; a thread that has not ended
    // by then is abandoned. Nothing is thrown: the result says whether the
    // thread ended (true, also when none ran).
    bool Stop();
    bool IsRunning() const { return core_.isRunning(); }
    bool IsStopRequested() const { return core_.isStopRequested(); }
    static void Sleep(uint32_t milliseconds);

protected:
    void SetStopTimeout(uint32_t milliseconds) { stopTimeoutMs_ = milliseconds; }

private:
    // The thread's body: Run on the object; 0.
    static unsigned ThreadProc(void* object);
    thread_detail::ThreadCore core_;
    uint32_t stopTimeoutMs_ = kStopTimeoutMs;
};

}  // namespace Lumivex
