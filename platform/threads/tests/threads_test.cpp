/*
 * Checks the priority tables, both kinds of Event and the life cycle of BoundedThread, including a
 * thread that outlives its owner. Waits expected to fail use timeouts of a few milliseconds, while
 * those expected to succeed get a generous limit or none, so a slow machine does not fail them.
 * Refused priority raises are tolerated, as they depend on the privileges of the process.
 */
#include <platform/threads/Threads.h>

#include <gtest/gtest.h>

#include <suite_wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

namespace {

TEST(ThreadPriority, LevelTableCoversTheWholeScale) {
    // Rows must stay in ascending order of level, because each nice value is compared with the row
    // before. The first and last rows lie outside the scale and check the clamping.
    const struct { int32_t level, priority; } rows[] = {
        {-5, THREAD_PRIORITY_IDLE},         {0, THREAD_PRIORITY_IDLE},          {1, THREAD_PRIORITY_LOWEST},
        {2, THREAD_PRIORITY_BELOW_NORMAL},  {4, THREAD_PRIORITY_BELOW_NORMAL},  {5, THREAD_PRIORITY_NORMAL},
        {6, THREAD_PRIORITY_NORMAL},        {7, THREAD_PRIORITY_ABOVE_NORMAL},  {8, THREAD_PRIORITY_ABOVE_NORMAL},
        {9, THREAD_PRIORITY_HIGHEST},       {10, THREAD_PRIORITY_TIME_CRITICAL}, {99, THREAD_PRIORITY_TIME_CRITICAL},
    };
    // Above the weakest nice value, 19, so the first row passes.
    int previousNice = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level);
        EXPECT_EQ(threadPriorityForLevel(row.level), row.priority);
        const int nice = niceForThreadPriority(row.priority);
        EXPECT_LE(nice, previousNice) << "a higher level never gets a weaker nice value";
        previousNice = nice;
    }
}

TEST(ThreadPriority, LoweringIsAlwaysPermittedAndRaisingNeverFails) {
    // Run on a thread of its own: an unprivileged process may be unable to undo the lowering,
    // which would then stick to the test runner.
    std::thread([] {
        EXPECT_TRUE(setCurrentThreadPriority(THREAD_PRIORITY_LOWEST));
        setCurrentThreadPriority(THREAD_PRIORITY_HIGHEST);  // may be refused: silently
    }).join();
}

TEST(Event, AutoResetReleasesOneWaitAndClears) {
    Event e;
    EXPECT_FALSE(e.wait(0));
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(10)) << "auto-reset: cleared by the first wait";

    std::atomic<bool> woke{false};
    std::thread waiter([&] { woke = e.wait(kInfinite); });
    // Gives the waiter time to block. If it is late, the check below still holds, since nothing
    // has set the event yet.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(woke);
    e.set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true, true);
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(0));
    e.reset();
    EXPECT_FALSE(e.wait(5));
}

TEST(BoundedThread, EndsInTimeOrIsAbandonedWithoutTouchingFreedState) {
    BoundedThread t;
    EXPECT_EQ(t.waitForEnd(10ms), BoundedThread::StopResult::NotRunning);
    ASSERT_TRUE(t.start([] {}, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(t.waitForEnd(2000ms), BoundedThread::StopResult::Ended);
    EXPECT_FALSE(t.isRunning());

    // Shared with the body, so the event outlives both the BoundedThread and this scope's use of
    // it. The count falls back to 1 only when the abandoned thread has destroyed its copy of the
    // body.
    auto release = std::make_shared<Event>(true);
    {
        BoundedThread stuck;
        ASSERT_TRUE(stuck.start([release] { release->wait(); }, THREAD_PRIORITY_NORMAL));
        EXPECT_TRUE(stuck.isRunning());
        EXPECT_EQ(stuck.waitForEnd(20ms), BoundedThread::StopResult::Abandoned);
        EXPECT_FALSE(stuck.isRunning()) << "an abandoned thread is forgotten";
        // Possible because the timeout detached the old thread, leaving thread_ free for another.
        EXPECT_TRUE(stuck.start([] {}, THREAD_PRIORITY_NORMAL)) << "a new thread may start after abandoning";
    }  // destroyed while the abandoned thread still runs
    release->set();
    // The abandoned thread ends and lets go of what its body held (the
    // sanitizers then find nothing of it still running or reachable).
    EXPECT_TRUE(suite_test::waitUntil([&] { return release.use_count() == 1; }));
}

// A thread the owner runs (a player's helper, say) asks whether its owner's
// thread still runs while the owner starts and ends that thread.
TEST(BoundedThread, IsRunningMayBeAskedFromAnotherThreadWhileItStartsAndEnds) {
    BoundedThread t;
    std::atomic<bool> done{false};
    std::thread asker([&] {
        while (!done.load()) (void)t.isRunning();
    });
    // Each round stores run_ in start() and clears it in waitForEnd(), so the asker's loads meet
    // both changes many times.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(t.start([] {}, THREAD_PRIORITY_NORMAL));
        ASSERT_EQ(t.waitForEnd(2000ms), BoundedThread::StopResult::Ended);
    }
    done.store(true);
    asker.join();
}

}  // namespace
