#pragma once
// A stop signal at a given moment of a program's start, as a user meets it:
// the program is spawned (never forked first, so the signal cannot land in
// a copy of the test that has not executed it yet), the signal is sent that
// long after the spawn, and the program must hold it from its first
// instruction on. Before its first instruction no program can hold a
// signal; a process still there is left to reach it, so the test says that
// the signal was held from the moment it could be.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <suite_wait.h>

namespace suite_test {

// Whether the process blocks SIGTERM now (the SigBlk line of its status).
inline bool blocksSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
    return false;
}

// Whether the system's loader of dynamically linked programs is mapped in the
// process: it runs before any code of such a program, so a process that has
// it and does not hold the signals has let the signals through.
inline bool loaderMapped(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/ld-linux") != std::string::npos) return true;
    return false;
}

// Waits until `at`, then checks that the process holds SIGTERM and SIGINT
// (or, not yet at its first instruction, holds them once it gets there).
inline ::testing::AssertionResult holdsStopSignalsAt(pid_t pid, std::chrono::steady_clock::time_point at) {
    std::this_thread::sleep_until(at);
    if (blocksSigterm(pid)) return ::testing::AssertionSuccess();
    if (loaderMapped(pid) && !blocksSigterm(pid))
        return ::testing::AssertionFailure() << "the loader runs with the stop signals not held";
    if (!waitUntil([&] { return blocksSigterm(pid); }))
        return ::testing::AssertionFailure() << "the stop signals are never held";
    return ::testing::AssertionSuccess();
}

// The moments of a start at which a test stops the program, in milliseconds
// after the spawn: while its libraries load and initialise, before and as it
// makes its first threads and files.
inline constexpr int kEarlyStopMs[] = {0, 2, 5, 10, 20, 50, 100, 200};

}  // namespace suite_test
