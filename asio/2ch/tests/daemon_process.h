// This user's device daemon (the binary of this build) serving one DAC,
// stepped by the test; the test process is the host that reaches it.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <suite_test_paths.h>

extern char** environ;

namespace asio2ch_test {

struct DaemonProcess {
    pid_t pid = -1;
    // devicesFile names the device list written in the runtime folder.
    explicit DaemonProcess(const char* devicesFile) {
        const std::string devices = std::string(std::getenv("LUMIVEX_RUNTIME_DIR")) + "/" + devicesFile;
        std::ofstream(devices) << "USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000|VARN 2ch DAC|dac\n";
        int ready[2];
        if (::pipe(ready) != 0) return;
        std::string readyFd = std::to_string(ready[1]);
        std::vector<std::string> args{DEVSIM_DAEMON, "--stepped", "--exit-with-parent", "--devices", devices,
                                      "--ready-fd", readyFd};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char line[8] = {};
        if (pid < 0 || ::poll(&p, 1, 10000) != 1 || ::read(ready[0], line, sizeof line) <= 0) pid = -1;
        ::close(ready[0]);
    }
    ~DaemonProcess() {
        if (pid < 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;
};

}  // namespace asio2ch_test
