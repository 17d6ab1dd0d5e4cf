#pragma once
// Shared by the driver's tests: a host recorder behind the plain-function
// ASIO callbacks, bounded waits, and a second process (this test binary run
// again as a helper) for what another host or the control panel does.
#include <platform/asio/Asio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <suite_wait.h>

namespace extest {

// What the host saw, with waits on it.
struct HostRecord {
    std::mutex mutex;
    std::condition_variable changed;
    int switches = 0;
    int resets = 0;
    bool timeInfo = false;
    // Runs inside each buffer switch (index), on the driver's thread.
    std::function<void(int32_t index)> onSwitch;

    void reset() {
        std::lock_guard lock(mutex);
        switches = resets = 0;
        timeInfo = false;
        onSwitch = nullptr;
    }
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds bound = suite_test::kEventBound) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [&] { return pred(*this); });
    }
    int switchCount() {
        std::lock_guard lock(mutex);
        return switches;
    }
    int resetCount() {
        std::lock_guard lock(mutex);
        return resets;
    }
};

HostRecord& host();
platform::asio::ASIOCallbacks* hostCallbacks();

// Polls a condition until it holds; false when it never does.
inline bool eventually(const std::function<bool()>& pred) { return suite_test::waitUntil(pred); }

// Runs this test binary again as a helper process with the command (see
// ExTestSupport.cpp) and the same settings and named-object folders; its exit
// code and what it printed.
int runHelper(const std::string& command, std::string& output);

}  // namespace extest
