#pragma once
// A GUI program started where it cannot have a window, the two ways a user
// meets it: no DISPLAY at all (a console login, ssh without forwarding), and
// a DISPLAY that names a display without a server (a session that has
// ended). Each run ends by itself; the caller checks how.
#include "suite_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace suite_test {

struct NoDisplayRun {
    std::string how;     // "no DISPLAY" or "DISPLAY=:N without a server"
    bool ended = false;  // within the bound
    int exitCode = -1;   // when it exited
    int signal = 0;      // when a signal ended it (a crash)
    std::string output;  // standard output and error together
};

// A display number that no server on this machine holds (no lock file, no socket).
inline std::string displayWithoutServer() {
    for (int n = 1937; n < 2037; ++n) {
        struct stat st {};
        const std::string number = std::to_string(n);
        if (::stat(("/tmp/.X" + number + "-lock").c_str(), &st) != 0 &&
            ::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) != 0)
            return ":" + number;
    }
    return ":1937";
}

// Runs the program (no arguments) with display set to DISPLAY, or with no
// DISPLAY when it is empty; the rest of the environment is this process's.
inline NoDisplayRun runWithDisplayValue(const std::string& program, const std::string& display) {
    NoDisplayRun run;
    run.how = display.empty() ? "no DISPLAY" : "DISPLAY=" + display + " without a server";
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment.emplace_back(*e);
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return run;
    }
    int status = 0;
    run.ended = waitUntil([&] {
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            char buffer[512];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.output.append(buffer, size_t(n));
        }
        return ::waitpid(pid, &status, WNOHANG) == pid;
    }, kEventBound, std::chrono::milliseconds(20));
    if (!run.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, size_t(n));
    ::close(out[0]);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

// Both runs.
inline std::vector<NoDisplayRun> runWithoutDisplay(const std::string& program) {
    return {runWithDisplayValue(program, ""), runWithDisplayValue(program, displayWithoutServer())};
}

}  // namespace suite_test
