/*
 * Tests the two CThread classes: starting, waking, restarting and stopping a body, and what
 * happens when a body ignores its stop request. Nerix::CThread reports such a time-out by throwing
 * code 100, while Lumivex::CThread returns false from Stop. In both cases the abandoned body goes
 * on running, so the tests hold it with a release flag and wait for its end before anything it
 * uses goes away. Results from the other thread are polled through eventually, and the shared
 * counters and flags are atomic.
 */
#include <shared/support/CThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <suite_wait.h>

using namespace std::chrono_literals;

namespace {

// A studio worker as the engine writes them: block for a wake, test the flag.
class WakeWorker : public Nerix::CThread {
public:
    // Stopping here and not in the base destructor ends the body while runs and wakes still exist.
    ~WakeWorker() override { Stop(); }
    void Run() override {
        runs++;
        while (!IsStopRequested()) {
            // The flag is tested again after the wait because Stop also gets the body out of
            // WaitForWake, and that must not count as a wake.
            if (WaitForWake() && !IsStopRequested()) wakes++;
        }
    }
    std::atomic<int> runs{0}, wakes{0};
};

template <class Base>
class StuckWorker : public Base {
public:
    // The short time-out keeps the tests quick, since they let it run out on purpose. The flag is
    // held by reference and has to outlive the body.
    explicit StuckWorker(std::atomic<bool>& release) : release_(release) { this->SetStopTimeout(50); }
    void Run() override {
        // Ignores the flag until the test lets it go; the first run records
        // what it saw at its end.
        const bool first = runs++ == 0;
        while (!release_) Base::Sleep(1);
        // Only the first run records its end. A second run on the same object would otherwise
        // overwrite what the abandoned one saw.
        if (first) {
            sawStopAtEnd = this->IsStopRequested();
            ended = true;
        }
    }
    std::atomic<bool>& release_;
    std::atomic<int> runs{0};
    std::atomic<bool> sawStopAtEnd{false}, ended{false};
};

bool eventually(const std::function<bool()>& cond) { return suite_test::waitUntil(cond); }

TEST(NerixThread, StopOfANeverStartedThreadOnlySetsTheFlag) {
    WakeWorker w;
    EXPECT_NO_THROW(w.Stop());
    EXPECT_TRUE(w.IsStopRequested());
    EXPECT_FALSE(w.IsRunning());
}

TEST(NerixThread, WakeReachesTheBodyAndStopEndsAWaitingBody) {
    WakeWorker w;
    w.Start(3);
    EXPECT_TRUE(w.IsRunning());
    EXPECT_FALSE(w.IsStopRequested());
    w.Wake();
    EXPECT_TRUE(eventually([&] { return w.wakes == 1; }));
    EXPECT_NO_THROW(w.Stop());  // the body sits in WaitForWake: Stop must get it out
    EXPECT_FALSE(w.IsRunning());
}

TEST(NerixThread, StartWhileRunningEndsTheOldBodyAndRunsAFreshOne) {
    WakeWorker w;
    w.Start(10);
    ASSERT_TRUE(eventually([&] { return w.runs == 1; }));
    // runs reaches 2 only if the old body has left its wait and a new one has entered Run. The
    // worker's destructor stops the second one.
    w.Start(0);
    EXPECT_TRUE(eventually([&] { return w.runs == 2; }));
    EXPECT_TRUE(w.IsRunning());
    EXPECT_FALSE(w.IsStopRequested()) << "Start clears the flag";
}

TEST(NerixThread, ABodyThatReturnsByItselfLeavesNothingRunning) {
    struct Once : Nerix::CThread {
        void Run() override { done = true; }
        std::atomic<bool> done{false};
    } once;
    once.Start(5);
    // done is set just before Run returns, so the test also has to wait until the thread no longer
    // counts as running.
    ASSERT_TRUE(eventually([&] { return once.done && !once.IsRunning(); }));
    EXPECT_NO_THROW(once.Stop());
}

TEST(NerixThread, ABodyIgnoringTheFlagIsAbandonedWithCode100AndKeepsItsOwnFlag) {
    std::atomic<bool> release{false};
    StuckWorker<Nerix::CThread> w(release);
    w.Start(5);
    try {
        w.Stop();
        ADD_FAILURE() << "no exception";
    } catch (const Nerix::CThreadException& e) {
        EXPECT_EQ(e.GetCode(), 100);
    }
    // The object counts as stopped although the abandoned body still loops until release is set.
    EXPECT_FALSE(w.IsRunning());
    w.Start(5);  // a new run; the abandoned one must still see its stop request
    release = true;
    EXPECT_TRUE(eventually([&] { return w.ended.load(); }));
    // The second Start clears the flag for its own run only. If both runs shared one flag, the
    // first body would see false here and might never end.
    EXPECT_TRUE(w.sawStopAtEnd);
    EXPECT_TRUE(eventually([&] { return !w.IsRunning(); }));
    EXPECT_NO_THROW(w.Stop());
}

// A body that touches only process-wide state, so that it may outlive its
// object without touching freed memory.
std::atomic<bool> gEntered{false}, gRelease{false}, gEnded{false};
// Has no Stop in a destructor of its own, so that the time-out occurs in the base class
// destructor, which is what the test is about.
struct Detached : Nerix::CThread {
    Detached() { SetStopTimeout(50); }
    void Run() override {
        gEntered = true;
        while (!gRelease) Sleep(1);
        gEnded = true;
    }
};

TEST(NerixThread, TheDestructorSwallowsTheTimeOut) {
    gEntered = gRelease = gEnded = false;
    auto stuck = std::make_unique<Detached>();
    stuck->Start(5);
    // Destroying the object before the body has entered Run would test something else, so the test
    // waits for the body to report itself.
    ASSERT_TRUE(eventually([] { return gEntered.load(); }));
    EXPECT_NO_THROW(stuck.reset());
    gRelease = true;
    // Waits for the abandoned body to finish, so that it does not run on into later tests.
    EXPECT_TRUE(eventually([] { return gEnded.load(); }));
}

TEST(LumivexThread, StopNeverThrowsAndSaysWhetherTheThreadEnded) {
    struct Poller : Lumivex::CThread {
        ~Poller() override { Stop(); }
        void Run() override {
            while (!IsStopRequested()) Sleep(1);
        }
    } poller;
    // Stopping a thread that was never started counts as success.
    EXPECT_TRUE(poller.Stop());
    poller.Start(5);
    EXPECT_TRUE(poller.IsRunning());
    EXPECT_TRUE(poller.Stop());
    EXPECT_FALSE(poller.IsRunning());

    std::atomic<bool> release{false};
    {
        StuckWorker<Lumivex::CThread> stuck(release);
        stuck.Start(9);
        // False means that the body did not end within the time-out; the object still reports that
        // it is not running.
        EXPECT_FALSE(stuck.Stop());
        EXPECT_FALSE(stuck.IsRunning());
        release = true;
        // The body reads and writes members of stuck, so it has to reach its end before the block
        // destroys the object.
        ASSERT_TRUE(eventually([&] { return stuck.ended.load(); }));
    }
}

}  // namespace
