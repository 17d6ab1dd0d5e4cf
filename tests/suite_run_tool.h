#pragma once
// Running a tool from a test (an X client, a screenshot, a probe) and taking
// its output, bounded in time.
#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace suite_test {

// Runs a tool and returns its output; a tool that hangs (an X client on a
// busy display) is stopped, with everything it started, after the limit.
// The tests poll the display through such tools many times a second, so the
// tool is spawned without copying the sanitized caller's address space (as
// a fork would) and is timed here rather than by a `timeout` in between. It
// leads a process group of its own, which the limit kills whole; the exit
// code is the tool's, or 128 + the signal that ended it.
inline juce::String runTool(const juce::StringArray& args, int* exitCode = nullptr, int limitSeconds = 60) {
    if (exitCode) *exitCode = -1;
    std::vector<std::string> strings;
    for (const auto& a : args) strings.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Output only: X clients report errors about windows that vanish
    // meanwhile (other tests' windows) on the error stream.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        if (exitCode) *exitCode = 127;  // as a shell says of a tool it cannot start
        return {};
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    const auto msLeft = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
    };
    bool killed = false;
    const auto killAtTheLimit = [&] {
        if (!killed && msLeft() == 0) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
    };
    std::string text;
    char buffer[4096];
    for (;;) {
        killAtTheLimit();
        pollfd readable{out[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, killed ? 1000 : std::max(msLeft(), 1));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (killed) break;  // something outside the group still holds the pipe
            continue;
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    const juce::String output = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    int status = 0;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        // A tool that cannot be reaped keeps -1: its end is unknown, not a success.
        if (reaped < 0 && errno != EINTR) return output;
        if (reaped == pid) break;
        killAtTheLimit();
        std::this_thread::sleep_for(std::chrono::milliseconds(killed ? 1 : 5));
    }
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
}

}  // namespace suite_test
