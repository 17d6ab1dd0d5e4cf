// The daemon's device list (--devices FILE) is read only when it is a
// regular file: a pipe, a folder or a device given in its place is refused
// at once with a message, never waited on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <suite_test_paths.h>

extern char** environ;

namespace {

struct Outcome {
    int exitCode = -1;  // -1: killed after the bound
    std::string errors;
};

// Runs the daemon with this device list; its exit code and standard error.
// A daemon still running after ten seconds is killed.
Outcome startWithDevices(const std::string& list) {
    Outcome outcome;
    std::string program = DEVSIM_DAEMON, option = "--devices", path = list, parentDeath = "--exit-with-parent";
    char* argv[] = {program.data(), option.data(), path.data(), parentDeath.data(), nullptr};
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(err[0]);
        return outcome;
    }
    const auto end = start + std::chrono::seconds(10);
    char buffer[512];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{err[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        const ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        outcome.errors.append(buffer, static_cast<size_t>(n));
    }
    ::close(err[0]);
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{exited, POLLIN, 0};
    const bool ended = exited >= 0 && left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1;
    if (exited >= 0) ::close(exited);
    int status = 0;
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return outcome;
    }
    ::waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace

TEST(DeviceList, APipeAFolderOrADeviceIsRefusedWithAMessage) {
    std::string pattern = (std::filesystem::temp_directory_path() / "devsim-list-XXXXXX").string();
    const std::string folder = ::mkdtemp(pattern.data());
    const std::string fifo = folder + "/devices.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& list : {fifo, folder, std::string("/dev/zero")}) {
        SCOPED_TRACE(list);
        const Outcome outcome = startWithDevices(list);
        ASSERT_NE(outcome.exitCode, -1) << "the daemon did not end: " << outcome.errors;
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_NE(outcome.errors.find(list + " is not a regular file"), std::string::npos) << outcome.errors;
    }
    ::unlink(fifo.c_str());
    ::rmdir(folder.c_str());
}

// A list larger than any machine's is refused as such, not read.
TEST(DeviceList, AnOversizedListIsRefused) {
    std::string pattern = (std::filesystem::temp_directory_path() / "devsim-list-XXXXXX").string();
    const std::string folder = ::mkdtemp(pattern.data());
    const std::string list = folder + "/devices.txt";
    const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{64} << 20), 0);  // sparse: a comment-free blank list
    ::close(fd);
    const Outcome outcome = startWithDevices(list);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_NE(outcome.errors.find(list + " is larger than"), std::string::npos) << outcome.errors;
    ::unlink(list.c_str());
    ::rmdir(folder.c_str());
}
