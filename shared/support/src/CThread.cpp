#include <shared/support/CThread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace thread_detail {

// One run of a thread: its stop flag. The thread holds its own reference
// (and one to the wake event), so an abandoned thread keeps a valid flag, set
// for good, and a valid event after its owner has moved on or gone.
struct RunState {
    std::atomic<bool> stop{false};
};

namespace {
// The run the calling thread belongs to (null on threads that are no worker).
thread_local const RunState* tlsRun = nullptr;
thread_local const ThreadCore* tlsOwner = nullptr;
}  // namespace

ThreadCore::ThreadCore() : state_(std::make_shared<RunState>()), wake_(std::make_shared<platform::Event>(false, false)) {}

ThreadCore::~ThreadCore() = default;

void ThreadCore::start(unsigned (*threadProc)(void*), void* object, int32_t level) {
    // A fresh run: an abandoned predecessor keeps its own (set) stop flag.
    auto run = std::make_shared<RunState>();
    state_ = run;
    thread_.start(
        [run, wake = wake_, threadProc, object, owner = this] {
            tlsRun = run.get();
            tlsOwner = owner;
            (void)threadProc(object);
            tlsRun = nullptr;
            tlsOwner = nullptr;
        },
        platform::threadPriorityForLevel(level));
}

bool ThreadCore::stop(uint32_t timeoutMs) {
    state_->stop = true;
    if (!thread_.isRunning()) {
        thread_.waitForEnd(std::chrono::milliseconds(0));  // collects a body that returned by itself
        return true;
    }
    wake_->set();
    if (thread_.waitForEnd(std::chrono::milliseconds(timeoutMs)) != platform::BoundedThread::StopResult::Abandoned)
        return true;
    std::fprintf(stderr, "thread: the worker did not stop within %u ms and was abandoned\n", timeoutMs);
    return false;
}

bool ThreadCore::isRunning() const { return thread_.isRunning(); }

bool ThreadCore::isStopRequested() const {
    if (tlsOwner == this && tlsRun) return tlsRun->stop;
    return state_->stop;
}

void ThreadCore::wake() { wake_->set(); }

bool ThreadCore::waitForWake() { return wake_->wait(); }

}  // namespace thread_detail

namespace Nerix {

CThread::CWaitableEvent::CWaitableEvent() : event_(false, false) {}
CThread::CWaitableEvent::~CWaitableEvent() = default;
void CThread::CWaitableEvent::Set() { event_.set(); }
bool CThread::CWaitableEvent::Wait() { return event_.wait(); }

CThread::CThread() = default;

CThread::~CThread() {
    try {
        Stop();
    } catch (const CThreadException&) {
    }
}

unsigned CThread::ThreadProc(void* object) {
    static_cast<CThread*>(object)->Run();
    return 0;
}

void CThread::Start(int32_t priority) {
    try {
        Stop();
    } catch (const CThreadException&) {
    }
    core_.start(&CThread::ThreadProc, this, priority);
}

void CThread::Stop() {
    if (!core_.stop(stopTimeoutMs_)) throw CThreadException(CThreadException::kStopTimedOut);
}

void CThread::Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace Nerix

namespace Lumivex {

CThread::CThread() = default;
CThread::~CThread() { Stop(); }

unsigned CThread::ThreadProc(void* object) {
    static_cast<CThread*>(object)->Run();
    return 0;
}

void CThread::Start(int32_t priority) {
    Stop();
    core_.start(&CThread::ThreadProc, this, priority);
}

bool CThread::Stop() { return core_.stop(stopTimeoutMs_); }

void CThread::Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace Lumivex
