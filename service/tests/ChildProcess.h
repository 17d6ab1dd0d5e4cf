#pragma once
// A program of this build run as a child of a test, in the test's own
// namespace folder, with its standard error read back as text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_wait.h>

namespace servicetest {

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard error
    std::string text;

    // env: more NAME=VALUE settings for the child.
    void start(const std::vector<std::string>& argv, const std::string& runtimeDir,
               const std::vector<std::string>& env = {}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            ::setenv("LUMIVEX_RUNTIME_DIR", runtimeDir.c_str(), 1);
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    // Reads standard error until the text appears or it closes.
    bool readUntil(const std::string& wanted, std::chrono::milliseconds bound = suite_test::kEventBound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text.find(wanted) != std::string::npos;
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        if (out >= 0) ::close(out);
        out = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // A child a failed test leaves behind does not outlive it.
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
    }
};

}  // namespace servicetest
