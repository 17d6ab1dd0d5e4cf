#pragma once
// A program of this build run as a child of a test, in the test's own
// namespace folder, with its standard error read back as text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_wait.h>

extern char** environ;

namespace servicetest {

struct Child {
    pid_t pid = -1;
    int out = -1;  // its standard error
    std::string text;

    // env: more NAME=VALUE settings for the child. It is spawned, not forked
    // first: a signal the test sends at once meets the program itself.
    // folder: the child's working folder (empty: this process's).
    void start(const std::vector<std::string>& argv, const std::string& runtimeDir,
               const std::vector<std::string>& env = {}, const std::string& folder = {}) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        std::vector<std::string> environment;
        const auto overridden = [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (name == "LUMIVEX_RUNTIME_DIR=") return true;
            for (const auto& e : env)
                if (e.rfind(name, 0) == 0) return true;
            return false;
        };
        for (char** e = environ; *e != nullptr; ++e)
            if (!overridden(*e)) environment.push_back(*e);
        environment.push_back("LUMIVEX_RUNTIME_DIR=" + runtimeDir);
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> strings = argv;
        std::vector<char*> args;
        for (auto& a : strings) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out = fds[0];
        if (spawned != 0) pid = -1;
        ASSERT_EQ(spawned, 0) << argv[0];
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
