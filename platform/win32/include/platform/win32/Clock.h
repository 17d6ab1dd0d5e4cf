#pragma once
// Clocks of the Windows-like layer over one injectable time source.
//
// The real source is the monotonic clock. A stepped source moves only when a
// test advances it, so a wait with a time-out ends by time only when the test
// says so, however busy the machine is.
#include <platform/win32/Types.h>

#include <atomic>
#include <memory>

namespace platform::win32 {

class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual uint64_t nowNs() const = 0;
    // True when time passes by itself (waits then sleep until their deadline).
    virtual bool realTime() const = 0;
};

class SteppedTimeSource final : public TimeSource {
public:
    explicit SteppedTimeSource(uint64_t startNs = 1'000'000'000) : now_(startNs) {}
    uint64_t nowNs() const override;
    bool realTime() const override { return false; }
    // Moves time forward and wakes every wait whose deadline has come.
    void advanceNs(uint64_t ns);
    void advanceMs(uint64_t ms) { advanceNs(ms * 1'000'000); }
    // Blocks until at least n waits with a time-out are parked on this source
    // (so a step cannot come before the wait it is meant to end); false when
    // realLimitMs of real time passed first.
    bool awaitTimedWaits(size_t n, uint64_t realLimitMs = 10'000);

    // The layer's waits count themselves in and out (kernel lock held).
    void enterTimedWait() { ++timedWaits_; }
    void leaveTimedWait() { --timedWaits_; }

private:
    std::atomic<uint64_t> now_;
    size_t timedWaits_ = 0;
};

// Installs a source (null: the real clock again). Tests install a stepped
// source before they start threads and put the real one back at the end.
void setTimeSource(std::shared_ptr<TimeSource> source);
std::shared_ptr<TimeSource> timeSource();

DWORD GetTickCount();
uint64_t GetTickCount64();
BOOL QueryPerformanceCounter(int64_t* count);
BOOL QueryPerformanceFrequency(int64_t* frequency);  // 10 MHz, as the original
DWORD timeGetTime();

}  // namespace platform::win32
