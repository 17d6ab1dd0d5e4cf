#pragma once
// A virtual X display of the test process's own. Window tests run in parallel:
// on one shared display another test's window takes the keyboard focus (a cell
// editor then closes in the middle of a case) or covers the window a test
// clicks. Each such process starts its own Xvfb and points DISPLAY at it while
// it lives; the server ends with the process, even one that is killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace suite_test {

class PrivateDisplay {
public:
    // screen: Xvfb's "WIDTHxHEIGHTxDEPTH" of its one screen.
    explicit PrivateDisplay(std::string screen = "1280x1024x24") : screen_(std::move(screen)) {
        // A server that wrote its number but takes no connection is replaced
        // by another.
        for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
            std::string number = startServer();
            if (number.empty()) continue;
            if (!accepts(number)) {
                stopServer();
                continue;
            }
            if (const char* old = std::getenv("DISPLAY")) saved_ = old;
            ::setenv("DISPLAY", (":" + number).c_str(), 1);
            ready_ = true;
        }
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

    // For test runs that ask for it (SUITE_PRIVATE_DISPLAY=1, set by CTest for
    // the window tests) and have a display to begin with: a run without one
    // keeps skipping its window cases. Listing the cases needs no display.
    static std::optional<PrivateDisplay> startIfAsked(int argc, char** argv) {
        const char* asked = std::getenv("SUITE_PRIVATE_DISPLAY");
        if (asked == nullptr || std::strcmp(asked, "1") != 0 || std::getenv("DISPLAY") == nullptr) return std::nullopt;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return std::nullopt;
        // Helper processes the test starts share its display.
        ::unsetenv("SUITE_PRIVATE_DISPLAY");
        return std::optional<PrivateDisplay>(std::in_place);
    }

private:
    // Starts Xvfb and returns the display number it writes once it accepts
    // clients; empty when it wrote none.
    std::string startServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return {};
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server goes when the test does, however the test ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(1);
            ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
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
        while (pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) stopServer();
        return number;
    }

    void stopServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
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
    std::optional<std::string> saved_;
};

}  // namespace suite_test
