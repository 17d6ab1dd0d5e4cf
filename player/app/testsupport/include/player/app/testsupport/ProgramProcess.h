#pragma once
// The program under test as a process of its own, for the tests that drive it
// from outside: started with its output (stdout and stderr) in a file, sent
// signals, waited for; and the exchange of the one-time code its browser shell
// is given for the session secret, as the page does it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "player/app/testsupport/ServerTestSupport.h"
#include <suite_wait.h>

extern char** environ;

namespace servertest {

class ProgramProcess {
public:
    ProgramProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& output) {
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Still running at the end of the test: killed.
    ~ProgramProcess() {
        if (pid_ > 0 && !exitCode(std::chrono::seconds(0))) {
            ::kill(pid_, SIGKILL);
            exitCode();
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number) const {
        if (pid_ > 0 && !ended_) ::kill(pid_, number);
    }
    // The exit code once the program has ended within the limit (128 + the
    // signal's number when a signal ended it).
    std::optional<int> exitCode(std::chrono::milliseconds limit = suite_test::kEventBound) {
        if (ended_ || pid_ <= 0) return ended_ ? std::optional<int>(code_) : std::nullopt;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return code_;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Whether the program's main thread blocks SIGTERM (to take it in order).
    bool blocksSigterm() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        return false;
    }
    // Asks the program to end (SIGTERM) and waits for it: its exit code, or -1.
    int terminate() {
        signal(SIGTERM);
        return exitCode().value_or(-1);
    }

private:
    pid_t pid_ = 0;
    bool ended_ = false;
    int code_ = -1;
};

// What an ending program left that it should not have: the forced end's
// words or a thread left running in its output, its socket or a page of its
// own in its runtime folder. "" when it ended in order.
inline std::string leftovers(const std::string& output) {
    const char* named = std::getenv("LUMIVEX_RUNTIME_DIR");
    const std::string runtimeFolder = named ? named : std::getenv("XDG_RUNTIME_DIR");
    std::string found;
    for (const char* words : {"did not end within", "left running"})
        if (output.find(words) != std::string::npos) found += std::string("said \"") + words + "\"; ";
    for (const auto& entry : std::filesystem::directory_iterator(runtimeFolder)) {
        const std::string name = entry.path().filename().string();
        if (name == "Lumivex.socket" || name.rfind("Lumivex-open-", 0) == 0) found += "left " + name + "; ";
    }
    return found;
}

// POST /session with a one-time code, as the page does: the session secret,
// or "" when the program refuses it. `curlArguments` adds headers (an Origin).
inline std::string exchangeOneTimeCode(const std::string& port, const std::string& code,
                                       const std::string& curlArguments = "") {
    const std::string answer = runCommand("curl -s --max-time 10 -w ' %{http_code}' -X POST -H 'X-Lumivex-Code: " +
                                          code + "' " + curlArguments + " http://127.0.0.1:" + port + "/session");
    return answer.size() > 4 && answer.substr(answer.size() - 4) == " 200" ? answer.substr(0, answer.size() - 4)
                                                                            : std::string();
}

// A browser shell for the tests. Like a browser, it reads the page whose
// file:// address it is given and keeps what it read in folder/url; the
// argument itself goes to folder/argument, and the list of the descriptors
// it was started with (as a child of its own lists them: `ls -l`, whose own
// is 3) to folder/fds.
inline std::string browserShellScript(const std::string& folder) {
    const std::string f = "'" + folder;
    return "#!/bin/sh\nls -l /proc/self/fd > " + f + "/fds.part'\nmv " + f + "/fds.part' " + f + "/fds'\n" +
           "printf '%s' \"$1\" > " + f + "/argument.part'\nmv " + f + "/argument.part' " + f + "/argument'\n" +
           "case \"$1\" in file://*) cat \"${1#file://}\" ;; *) printf '%s' \"$1\" ;; esac > " + f + "/url.part'\n" +
           "mv " + f + "/url.part' " + f + "/url'\n";
}

// Waits until no process runs this browser shell script, then forgets the
// address the last one kept in folder/url. The program does not wait for its
// shell, so the shell of a start that was stopped early may still be reading
// that start's page and write its address after the program ended, where the
// next start's address is awaited. False when a shell outlives the wait.
inline bool forgetShellAddress(const std::string& shell, const std::string& folder) {
    const auto shellRuns = [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            for (std::string argument; std::getline(in, argument, '\0');)
                if (argument == shell) return true;
        }
        return false;
    };
    const bool ended = waitUntil([&] { return !shellRuns(); });
    std::filesystem::remove(folder + "/url");
    return ended;
}

// The address with a one-time code that a page the program gave its browser
// shell sends the browser on to: m[1] the address, m[2] the port, m[3] the code.
inline bool findPageAddress(const std::string& page, std::smatch& m) {
    return std::regex_search(page, m, std::regex(R"((http://127\.0\.0\.1:(\d+)/\?c=([0-9a-f]{32})))"));
}

}  // namespace servertest
