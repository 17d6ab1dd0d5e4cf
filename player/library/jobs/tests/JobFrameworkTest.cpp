// The job base, the manager's bookkeeping of queued, running, cancelled and
// finished jobs, and the import parameters it publishes.
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/Waveform.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>
#include <player/library/PlaylistManager.h>

#include "../../tests/LibraryTestSupport.h"

#include <atomic>
#include <stdexcept>
#include <suite_wait.h>

namespace {

using namespace librarytest;
using Lumivex::ThreadPoolJobWithProgress;

// The managers' timers leave juce's timer thread behind; it goes before the
// message manager does.
struct TimerThreadCleanup : ::testing::Environment {
    void TearDown() override {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registering it from a
// static initialiser puts it in place before the tests run, and its TearDown comes after the last
// of them. The pointer exists only to make that call happen.
[[maybe_unused]] auto* const cleanup = ::testing::AddGlobalTestEnvironment(new TimerThreadCleanup);

// A job that waits until released (every wait has an end) and may throw.
class GateJob : public ThreadPoolJobWithProgress {
public:
    // The job keeps references to the event and the counter, so both must outlive it. The
    // fixture's members do, because TearDown ends the manager first.
    GateJob(juce::WaitableEvent& release, std::atomic<int>& deleted, bool throws = false)
        : ThreadPoolJobWithProgress("gate"), release_(release), deleted_(deleted), throws_(throws) {}
    // Counting here lets a test see the deletion without touching a job pointer that may already
    // dangle.
    ~GateJob() override { ++deleted_; }
    // The wait is cut into 20 ms slices so that a request to exit is noticed even when nobody
    // signals the release. The throw comes after the loop, so a throwing job has already reported
    // that it started.
    JobStatus run() override {
        started.signal();
        while (!shouldExit() && !release_.wait(20)) {
        }
        if (throws_) throw std::runtime_error("broken");
        return jobHasFinished;
    }
    // Manual reset: a test that waits after the job has begun still gets through.
    juce::WaitableEvent started{true};

private:
    juce::WaitableEvent& release_;
    std::atomic<int>& deleted_;
    bool throws_;
};

// The counts are atomic because a job may report from a pool thread while the test reads them.
struct CountingListener : ThreadPoolJobWithProgress::Listener {
    std::atomic<int> started{0}, finished{0};
    void jobStarted(ThreadPoolJobWithProgress&) override { ++started; }
    void jobFinished(ThreadPoolJobWithProgress&) override { ++finished; }
};

class JobFrameworkTest : public LibraryTest {
protected:
    // The manager is built last because it is handed the library and the waveform repository. If
    // the databases don't open, the assertion leaves the manager null, which TearDown's reset
    // tolerates.
    void SetUp() override {
        LibraryTest::SetUp();
        library_ = std::make_unique<Lumivex::PlaylistManager>(folder_.string());
        ASSERT_TRUE(library_->openDatabases());
        waveforms_ = std::make_unique<Lumivex::WaveformRepository>((folder_ / "data").string());
        manager_ = std::make_unique<Lumivex::ImportManager>(*library_, *waveforms_);
    }
    // The release comes first so that a gate still waiting can end before the manager is
    // destroyed. The manager then goes before the library it was built on.
    void TearDown() override {
        release_.signal();
        manager_.reset();
        library_.reset();
        LibraryTest::TearDown();
    }
    // The looked-up parameter is dereferenced unchecked, so the name must be one that is
    // registered.
    std::string text(std::string_view name) {
        return Lumivex::LXParameterManager::getInstance().getParameter(name)->getValue().asString();
    }
    float number(std::string_view name) {
        return Lumivex::LXParameterManager::getInstance().getParameter(name)->getValue().asFloat();
    }

    std::unique_ptr<Lumivex::PlaylistManager> library_;
    std::unique_ptr<Lumivex::WaveformRepository> waveforms_;
    std::unique_ptr<Lumivex::ImportManager> manager_;
    // Manual reset: one signal frees the gates now waiting and those that start later.
    juce::WaitableEvent release_{true};
    std::atomic<int> deleted_{0};
};

TEST_F(JobFrameworkTest, AThrowingJobStillReportsItsEndAndIsDeleted) {
    CountingListener listener;
    auto* job = new GateJob(release_, deleted_, true);
    // The listener is added before the job is queued, since the job may start at once and its
    // start would be missed.
    job->addListener(&listener);
    ASSERT_TRUE(manager_->queueImportJob(job));
    release_.signal();
    // The import leaves the bookkeeping when it finishes.
    ASSERT_TRUE(manager_->waitForImport(1, 10000));
    EXPECT_EQ(listener.started.load(), 1);
    EXPECT_EQ(listener.finished.load(), 1);
    // The job leaves the bookkeeping before it is deleted, so the deletion is polled for with a
    // bound instead of being expected at once.
    suite_test::waitUntil([&] { return deleted_.load() != 0; }, suite_test::kEventBound, std::chrono::milliseconds(10));
    EXPECT_EQ(deleted_.load(), 1);
}

TEST_F(JobFrameworkTest, CancelDropsQueuedImportsFromTheProgress) {
    auto* running = new GateJob(release_, deleted_);
    ASSERT_TRUE(manager_->queueImportJob(running));
    ASSERT_TRUE(manager_->queueImportJob(new GateJob(release_, deleted_)));
    ASSERT_TRUE(manager_->queueImportJob(new GateJob(release_, deleted_)));
    // Waiting for the start makes sure the cancel meets one job inside run() and not three queued
    // ones.
    ASSERT_TRUE(running->started.wait(10000));
    manager_->updateImportParameters();
    EXPECT_EQ(getParameter("Import/IsProcessing"), 1);

    manager_->cancelAllJobs();  // returns once the running one has ended
    // The pool deletes the running job just after it ends.
    suite_test::waitUntil([&] { return deleted_.load() >= 3; }, suite_test::kEventBound, std::chrono::milliseconds(10));
    EXPECT_EQ(deleted_.load(), 3);
    // A fresh manager numbers its imports from 1 in queue order. With a timeout of 0 the wait is a
    // plain check that the ticket has left the bookkeeping.
    for (Lumivex::ImportManager::Ticket ticket : {1, 2, 3}) EXPECT_TRUE(manager_->waitForImport(ticket, 0)) << ticket;
    manager_->updateImportParameters();
    EXPECT_EQ(getParameter("Import/IsProcessing"), 0);
    EXPECT_EQ(number("Import/Progress"), 0.0f);
    EXPECT_EQ(text("Import/Message"), "");
    EXPECT_FALSE(manager_->isBusy());
}

// A take's import waiting behind another job when the next take pauses the
// imports must still say it was stopped, or the take never becomes a song.
TEST_F(JobFrameworkTest, AnImportStoppedBeforeItRanStillTellsItsEnd) {
    auto* running = new GateJob(release_, deleted_);
    ASSERT_TRUE(manager_->queueImportJob(running));
    ASSERT_TRUE(running->started.wait(10000));
    std::atomic<int> ends{0};
    // This starts as true so that the false expected later can only come from the hook. The hook
    // stores it before raising the count, so once the count is seen the flag is valid too.
    std::atomic<bool> ranToEnd{true};
    Lumivex::ImportHooks hooks;
    hooks.finished = [&](bool toEnd) {
        ranToEnd = toEnd;
        ++ends;
    };
    // The gate is still held, so this import is accepted with a ticket but has to wait. The pause
    // then ends it before it has run.
    ASSERT_NE(manager_->importFiles({folder_.string()}, std::move(hooks)), 0u);
    manager_->pause();
    suite_test::waitUntil([&] { return ends.load() >= 1; }, suite_test::kEventBound, std::chrono::milliseconds(10));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_FALSE(ranToEnd.load());
    manager_->resume();
}

TEST_F(JobFrameworkTest, PausedOrShutDownManagerRefusesWithoutWaiting) {
    manager_->pause();
    EXPECT_EQ(manager_->importFiles({folder_.string()}), 0u);
    EXPECT_TRUE(manager_->waitForImport(0, 0));  // a refused import is never waited for
    auto* refused = new GateJob(release_, deleted_);
    EXPECT_FALSE(manager_->queueAnalysisJob(refused));
    // The manager deletes a job it refuses before returning, so the caller must not delete it or
    // use the pointer again.
    EXPECT_EQ(deleted_.load(), 1);
    manager_->resume();
    const auto ticket = manager_->importFiles({folder_.string()});
    EXPECT_NE(ticket, 0u);
    EXPECT_TRUE(manager_->waitForImport(ticket, 10000));
    manager_->shutdown();
    manager_->resume();
    // The manager no longer counts as paused, so the refusal that follows comes from the shutdown,
    // which resume does not undo.
    EXPECT_TRUE(manager_->isPaused() == false);
    EXPECT_EQ(manager_->importFiles({folder_.string()}), 0u);
}

TEST_F(JobFrameworkTest, ProgressAndMessageFollowTheRunningImport) {
    auto* first = new GateJob(release_, deleted_);
    ASSERT_TRUE(manager_->queueImportJob(first));
    ASSERT_TRUE(manager_->queueImportJob(new GateJob(release_, deleted_)));
    ASSERT_TRUE(first->started.wait(10000));
    EXPECT_EQ(manager_->getTimerPeriod(), 100);
    manager_->updateImportParameters();
    EXPECT_EQ(getParameter("Import/IsProcessing"), 1);
    EXPECT_FLOAT_EQ(number("Import/Progress"), 0.0f);
    release_.signal();
    ASSERT_TRUE(manager_->waitForImport(2, 10000));
    manager_->updateImportParameters();
    EXPECT_EQ(getParameter("Import/IsProcessing"), 0);
    EXPECT_EQ(text("Import/Message"), "");
    // Idle ticks slow down by 100 ms each, back to 1000 ms.
    EXPECT_EQ(manager_->getTimerPeriod(), 200);
    // From 200 ms, eight idle updates reach 1000 ms, and the other four show that the period stops
    // there.
    for (int i = 0; i < 12; ++i) manager_->updateImportParameters();
    EXPECT_EQ(manager_->getTimerPeriod(), 1000);
}

}  // namespace
