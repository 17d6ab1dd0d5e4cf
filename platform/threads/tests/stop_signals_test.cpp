#include <gtest/gtest.h>

#include <platform/threads/StopSignals.h>

#include <chrono>
#include <string>
#include <thread>

#include <pthread.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

extern char** environ;

namespace {

// Runs body in a child process that has a stop watch, sends it SIGTERM once
// the watch is up and returns the child's exit status.
template <class Body>
int statusAfterStop(Body body) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        platform::StopSignalWatch watch(300ms, 7, [] { (void)!::write(2, "last words\n", 11); });
        (void)!::write(ready[1], "r", 1);
        ::_exit(body(watch));
    }
    ::close(ready[1]);
    char byte = 0;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

}  // namespace

// A program that winds down on the stop ends with its own exit code; one
// stuck in a call that never returns is ended by the watch after the grace
// time with the forced code. (No timing is asserted: the stuck child would
// otherwise never end and the test would hang.)
TEST(StopSignalWatch, EveryStopEndsTheProgram) {
    const int orderly = statusAfterStop([](platform::StopSignalWatch& watch) {
        while (!watch.waitFor(50ms)) {
        }
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(orderly) && WEXITSTATUS(orderly) == 0) << orderly;

    const int stuck = statusAfterStop([](platform::StopSignalWatch&) {
        for (;;) ::pause();
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(stuck) && WEXITSTATUS(stuck) == 7) << stuck;
}

// Without a stop the watch ends quietly with its owner.
TEST(StopSignalWatch, EndsQuietlyWithoutAStop) {
    platform::StopSignalWatch watch(300ms, 7);
    EXPECT_FALSE(watch.waitFor(10ms));
    EXPECT_FALSE(watch.requested());
}

// A program stuck while it ends is ended at the deadline.
TEST(StopSignalWatch, AQuitDeadlineEndsAStuckProgram) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::endProcessAfter(200ms, 5);
        for (;;) ::pause();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
}

// A program with a message loop hears of the stop through onStop, on the
// watch's thread, at once; should it not end, the grace still ends it.
TEST(StopSignalWatch, OnStopHearsTheStopAndTheGraceStillHolds) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const int out = pipeFds[1];
        platform::StopSignalWatch watch(300ms, 7, {}, [out] { (void)!::write(out, "s", 1); });
        (void)!::write(out, "r", 1);
        for (;;) ::pause();
    }
    ::close(pipeFds[1]);
    char bytes[2] = {};
    ASSERT_EQ(::read(pipeFds[0], &bytes[0], 1), 1);
    ::kill(child, SIGTERM);
    EXPECT_EQ(::read(pipeFds[0], &bytes[1], 1), 1);
    ::close(pipeFds[0]);
    EXPECT_EQ(std::string(bytes, 2), "rs");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

// A child forked while the watch runs has no watch thread: it gets the two
// signals unblocked, so it (and any program it executes) ends on them.
TEST(StopSignalWatch, AForkedChildIsNotDeafToStops) {
    platform::StopSignalWatch watch(300ms, 7);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        ::_exit(sigismember(&mask, SIGTERM) || sigismember(&mask, SIGINT) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A program started by posix_spawn while the watch runs (and with SIGINT
// ignored, as some callers have it) still ends on SIGTERM and SIGINT: the
// attributes give it no blocked signal and both at their default action.
TEST(ChildStopSignals, ASpawnedChildEndsOnEitherStop) {
    platform::StopSignalWatch watch(300ms, 7);
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &previous);
    for (const int stop : {SIGTERM, SIGINT}) {
        platform::ChildStopSignals attributes;
        ASSERT_NE(attributes.get(), nullptr);
        char program[] = "/bin/sleep", seconds[] = "30";
        char* argv[] = {program, seconds, nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, program, nullptr, attributes.get(), argv, environ), 0);
        // Signals sent before the exec are held by the new image's mask as well.
        ::kill(child, stop);
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the child did not end on signal " << stop;
            continue;
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << status;
    }
    ::sigaction(SIGINT, &previous, nullptr);
}
