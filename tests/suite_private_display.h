#pragma once
// A virtual X display of the test process's own. Window tests run in parallel:
// on one shared display another test's window takes the keyboard focus (a cell
// editor then closes in the middle of a case) or covers the window a test
// clicks. Each such process starts its own Xvfb and points DISPLAY at it while
// it lives; the server ends with the process, even one that is killed. A
// display that cannot start says why (reason()): a test never falls back to
// the display it was started on, where another test's windows are.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace suite_test {

class PrivateDisplay {
public:
    // screen: Xvfb's "WIDTHxHEIGHTxDEPTH" of its one screen. noDisplayWhenNotStarted:
    // a display that does not start leaves the process without DISPLAY.
    explicit PrivateDisplay(std::string screen = "1280x1024x24", bool noDisplayWhenNotStarted = false)
        : screen_(std::move(screen)) {
        // A server that wrote its number but takes no connection is replaced
        // by another.
        for (int attempt = 0; attempt < kAttempts && !ready_; ++attempt) {
            std::string number = startServer();
            if (number.empty()) continue;
            if (!accepts(number)) {
                reason_ = "display :" + number + " took no connection";
                stopServer();
                continue;
            }
            if (const char* old = std::getenv("DISPLAY")) saved_ = old;
            ::setenv("DISPLAY", (":" + number).c_str(), 1);
            ready_ = true;
            reason_.clear();
        }
        if (!ready_) reason_ = "Xvfb did not start (" + std::to_string(kAttempts) + " tries; the last: " + reason_ + ")";
        if (!ready_ && noDisplayWhenNotStarted) ::unsetenv("DISPLAY");
    }
    ~PrivateDisplay() {
        if (ready_ && saved_)
            ::setenv("DISPLAY", saved_->c_str(), 1);
        else if (ready_)
            ::unsetenv("DISPLAY");
        stopServer();
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ready() const { return ready_; }
    // Why the display did not start; empty once it has.
    const std::string& reason() const { return reason_; }

    // For test runs that ask for it (SUITE_PRIVATE_DISPLAY=1, set by CTest for
    // the window tests) and have a display to begin with: a run without one
    // keeps skipping its window cases. Listing the cases needs no display.
    // One that did not start leaves the process without DISPLAY, so that
    // nothing it starts opens a window on the display it was given; the
    // caller fails the run with reason().
    static std::optional<PrivateDisplay> startIfAsked(int argc, char** argv) {
        const char* asked = std::getenv("SUITE_PRIVATE_DISPLAY");
        if (asked == nullptr || std::strcmp(asked, "1") != 0 || std::getenv("DISPLAY") == nullptr) return std::nullopt;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return std::nullopt;
        // Helper processes the test starts share its display.
        ::unsetenv("SUITE_PRIVATE_DISPLAY");
        return std::optional<PrivateDisplay>(std::in_place, "1280x1024x24", true);
    }

private:
    static constexpr int kAttempts = 3;
    static constexpr int kNumberWaitMs = 30000;

    // Starts Xvfb and returns the display number it writes once it accepts
    // clients; empty when it wrote none, with the reason in reason_.
    std::string startServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            reason_ = std::string("pipe: ") + std::strerror(errno);
            return {};
        }
        // The server's own words, for the reason when it fails.
        const int log = ::memfd_create("xvfb-output", MFD_CLOEXEC);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) reason_ = std::string("fork: ") + std::strerror(errno);
        if (pid_ == 0) {
            // The server goes when the test does, however the test ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 1);
            if (log >= 0)
                ::dup2(log, 2);
            else if (null >= 0)
                ::dup2(null, 2);
            // No reset when the last client leaves: a test's tools come and
            // go between its program's windows, and every reset compiles the
            // keymap again in a child process, a needless way to fail on a
            // loaded machine.
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen_.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        bool timedOut = false;
        while (pid_ > 0) {
            const int ready = ::poll(&p, 1, kNumberWaitMs);
            if (ready < 0 && errno == EINTR) continue;
            timedOut = ready == 0;
            if (ready != 1 || ::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty() && pid_ > 0) {
            const int status = stopServer();
            if (timedOut)
                reason_ = "Xvfb wrote no display number in " + std::to_string(kNumberWaitMs / 1000) + " s";
            else if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                reason_ = "Xvfb could not be run";
            else if (WIFEXITED(status))
                reason_ = "Xvfb exited with status " + std::to_string(WEXITSTATUS(status));
            else
                reason_ = "Xvfb ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            const std::string said = lastLines(log);
            if (!said.empty()) reason_ += ", saying: " + said;
        }
        if (log >= 0) ::close(log);
        return number;
    }

    // The end of what the server wrote, on one line.
    static std::string lastLines(int log) {
        if (log < 0) return {};
        char text[600];
        const off_t size = ::lseek(log, 0, SEEK_END);
        const off_t from = size > off_t(sizeof text) ? size - off_t(sizeof text) : 0;
        const ssize_t n = ::pread(log, text, sizeof text, from);
        std::string said(text, n > 0 ? size_t(n) : 0);
        for (char& ch : said)
            if (ch == '\n') ch = ' ';
        return said;
    }

    // Ends the server (when it still runs) and returns its wait status.
    int stopServer() {
        int status = 0;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return status;
    }

    // The server is alive and its local socket takes a connection.
    bool accepts(const std::string& number) {
        if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;  // gone and reaped: its number may already be another process's
            return false;
        }
        const std::string name = "/tmp/.X11-unix/X" + number;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The abstract name first, as Xlib tries it, then the file.
        for (const bool abstract : {true, false}) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            std::memset(address.sun_path, 0, sizeof address.sun_path);
            std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size());
            const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
            ::close(fd);
            if (connected) return true;
        }
        return false;
    }

    std::string screen_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string reason_;
    std::optional<std::string> saved_;
};

}  // namespace suite_test
