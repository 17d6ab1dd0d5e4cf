#pragma once
// A test environment for executables whose code under test starts detached
// threads (a driver's stream thread ends on its own after a stop has been
// answered). The leak check at exit stops every thread of the process, and a
// thread that is just ending at that moment can make the check itself fail:
// after the last test, this waits until the threads started since the first
// test have ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "suite_wait.h"

namespace suite_test {

// The number of threads of this process.
inline int threadCount() {
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return count;
}

class ThreadsEndBeforeExit : public ::testing::Environment {
public:
    void SetUp() override { before_ = threadCount(); }
    // Bounded: a thread the tests leave for good must not hold the exit.
    void TearDown() override {
        waitUntil([this] { return threadCount() <= before_; }, std::chrono::seconds(10),
                  std::chrono::milliseconds(5));
    }

private:
    int before_ = 0;
};

}  // namespace suite_test
