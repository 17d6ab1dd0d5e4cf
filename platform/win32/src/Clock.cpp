/*
 * Gives the layer its notion of time through one replaceable source, which the tick counts and the
 * performance counter read on each call. The default follows the steady clock, while a stepped
 * source moves when it is advanced. Advancing or replacing the source wakes waiters on the shared
 * kernel condition so they can look at the time again. The source has its own lock, released
 * before the kernel lock is taken.
 */
#include <platform/win32/Clock.h>

#include "KernelState.h"

#include <atomic>
#include <chrono>
#include <utility>

namespace platform::win32 {
namespace {

class RealTimeSource final : public TimeSource {
public:
    uint64_t nowNs() const override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    bool realTime() const override { return true; }
};

// Allocated once and not freed, so the clock can still be read while other statics are being
// destroyed.
std::shared_ptr<TimeSource>& installed() {
    static auto* source = new std::shared_ptr<TimeSource>(std::make_shared<RealTimeSource>());
    return *source;
}

std::mutex& sourceLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace

uint64_t SteppedTimeSource::nowNs() const { return now_.load(); }

// The step is made under the kernel lock, so a waiter holding it between its time check and its
// sleep cannot miss the wake-up.
void SteppedTimeSource::advanceNs(uint64_t ns) {
    std::lock_guard lock(detail::kernelLock());
    now_.fetch_add(ns);
    detail::kernelChanged().notify_all();
}

// The limit runs in real time, since stepped time may be standing still; false means fewer than n
// timed waits were counted by then.
bool SteppedTimeSource::awaitTimedWaits(size_t n, uint64_t realLimitMs) {
    std::unique_lock lock(detail::kernelLock());
    return detail::kernelChanged().wait_for(lock, std::chrono::milliseconds(realLimitMs),
                                            [&] { return timedWaits_ >= n; });
}

void setTimeSource(std::shared_ptr<TimeSource> source) {
    if (!source) source = std::make_shared<RealTimeSource>();
    std::shared_ptr<TimeSource> old;
    {
        std::lock_guard lock(sourceLock());
        old = std::exchange(installed(), std::move(source));
    }
    std::lock_guard lock(detail::kernelLock());
    detail::kernelChanged().notify_all();  // waits re-read their clock
}

std::shared_ptr<TimeSource> timeSource() {
    std::lock_guard lock(sourceLock());
    return installed();
}

uint64_t GetTickCount64() { return timeSource()->nowNs() / 1'000'000; }
// Keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
DWORD timeGetTime() { return GetTickCount(); }

BOOL QueryPerformanceFrequency(int64_t* frequency) {
    if (frequency == nullptr) return FALSE;
    *frequency = 10'000'000;
    return TRUE;
}

BOOL QueryPerformanceCounter(int64_t* count) {
    if (count == nullptr) return FALSE;
    *count = static_cast<int64_t>(timeSource()->nowNs() / 100);
    return TRUE;
}

}  // namespace platform::win32
