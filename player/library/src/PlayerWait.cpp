#include <player/library/PlayerWait.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace Lumivex::PlayerWait {

namespace {

std::mutex& testLock() {
    static std::mutex lock;
    return lock;
}

std::function<bool()>& busyTest() {
    static std::function<bool()> test;
    return test;
}

const void*& testOwner() {
    static const void* owner = nullptr;
    return owner;
}

// A count, not a flag: the import and the analysis thread may both wait,
// and the flag stays set until the last of them goes on.
std::atomic<int> waiting{0};

bool playerBusy() {
    std::lock_guard hold(testLock());
    return busyTest() && busyTest()();
}

}  // namespace

void setBusyTest(const void* owner, std::function<bool()> test) {
    std::lock_guard hold(testLock());
    busyTest() = std::move(test);
    testOwner() = owner;
}

void clearBusyTest(const void* owner) {
    std::lock_guard hold(testLock());
    if (testOwner() != owner) return;
    busyTest() = nullptr;
    testOwner() = nullptr;
}

void waitWhilePlayerBusy(const std::function<bool()>& giveUp) {
    const auto stopping = [&giveUp] { return giveUp && giveUp(); };
    if (stopping() || !playerBusy()) {
        std::this_thread::yield();
        return;
    }
    waiting.fetch_add(1, std::memory_order_acq_rel);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    } while (!stopping() && playerBusy());
    waiting.fetch_sub(1, std::memory_order_acq_rel);
}

bool isWaiting() { return waiting.load(std::memory_order_acquire) > 0; }

}  // namespace Lumivex::PlayerWait
