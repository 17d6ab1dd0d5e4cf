/*
 * Checks the lock's ownership count, its mutual exclusion between threads, and its use through a
 * base pointer and std::lock_guard. Whether the lock is free is asked through a helper that tries
 * it from a second thread.
 */
#include <shared/signal/lock/CCriticalSection.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

// Asks from another thread whether the lock is free right now.
bool freeForOtherThread(CCriticalSection& cs) {
    // The owner's own try_lock would succeed on a recursive mutex, so the attempt needs another
    // thread; get() waits for its answer.
    return std::async(std::launch::async, [&cs] {
               if (!cs.try_lock()) return false;
               // Gives back the level that try_lock has just taken, so the probe leaves the lock
               // as it found it.
               cs.Leave();
               return true;
           }).get();
}

TEST(CCriticalSection, OwnerReentersAndOthersWaitForTheLastLeave) {
    CCriticalSection cs;
    cs.Enter();
    cs.Enter();  // must not block
    EXPECT_FALSE(freeForOtherThread(cs));
    cs.Leave();
    EXPECT_FALSE(freeForOtherThread(cs)) << "free after only one of two Leave calls";
    cs.Leave();
    EXPECT_TRUE(freeForOtherThread(cs));
}

TEST(CCriticalSection, SerialisesAPlainCounter) {
    CCriticalSection cs;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            cs.Enter();
            ++counter;
            cs.Leave();
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads times 20000 increments; an unlocked counter could lose some.
    EXPECT_EQ(counter, 40000);
}

TEST(CCriticalSection, DeletesThroughBasePointerAndWorksAsScopedGuard) {
    struct Owner : CCriticalSection {
        explicit Owner(bool* d) : destroyed(d) {}
        ~Owner() override { *destroyed = true; }
        bool* destroyed;
    };
    bool destroyed = false;
    std::unique_ptr<CCriticalSection> cs = std::make_unique<Owner>(&destroyed);
    {
        std::lock_guard guard(*cs);
        EXPECT_FALSE(freeForOtherThread(*cs));
    }
    EXPECT_TRUE(freeForOtherThread(*cs));
    // The flag is set only if the virtual destructor reaches Owner.
    cs.reset();
    EXPECT_TRUE(destroyed);
}

}  // namespace
