#include <gtest/gtest.h>

#include <platform/files/SafeFiles.h>

#include <suite_wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::files::FileRefusal;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "safefiles-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string write(const char* name, const std::string& bytes) const {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    std::string path;
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

// What sits at a configured path decides, never what its size claims: none of
// these blocks, and only a regular file under the limit is read.
TEST(SafeFiles, ReadsOnlyRegularFilesUnderTheLimit) {
    TempFolder folder;
    const std::string fifo = folder.path + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        FileRefusal expected;
    };
    const Case cases[] = {
        {"regular", folder.write("ok", "12345"), FileRefusal::none},
        {"empty", folder.write("empty", ""), FileRefusal::none},
        {"exactly the limit", folder.write("eight", "12345678"), FileRefusal::none},
        {"one byte over", folder.write("nine", "123456789"), FileRefusal::tooLarge},
        {"missing", folder.path + "/none", FileRefusal::notFound},
        {"below a file", folder.path + "/ok/x", FileRefusal::notFound},
        {"folder", folder.path, FileRefusal::notRegularFile},
        {"pipe without a writer", fifo, FileRefusal::notRegularFile},
        {"endless device", "/dev/zero", FileRefusal::notRegularFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "stale";
        EXPECT_EQ(platform::files::readRegularFile(c.path, 8, bytes), c.expected);
        if (c.expected != FileRefusal::none) {
            EXPECT_TRUE(bytes.empty());
        }
    }
    std::string bytes;
    ASSERT_EQ(platform::files::readRegularFile(folder.path + "/ok", 8, bytes), FileRefusal::none);
    EXPECT_EQ(bytes, "12345");
    EXPECT_STRNE(platform::files::describe(FileRefusal::notRegularFile), "");
}

TEST(SafeFiles, AnotherUsersUnreadableFileIsRefusedAsUnreadable) {
    TempFolder folder;
    const std::string file = folder.write("secret", "x");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
    // A child as nobody: root would read any file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string bytes;
        ::_exit(platform::files::readRegularFile(file, 8, bytes) == FileRefusal::unreadable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Under the common umask 022 (and a careless 000) every level made is 700 and
// every file 600; a folder that exists keeps the mode its owner gave it.
TEST(SafeFiles, PrivateFoldersAndFilesWhateverTheUmask) {
    TempFolder folder;
    for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        const std::string top = folder.path + "/m" + std::to_string(mask);
        const std::string deep = top + "/a/b";
        EXPECT_TRUE(platform::files::makePrivateFolder(deep + "/"));
        const int fd = platform::files::openPrivateFile(deep + "/f", O_TRUNC);
        ::umask(old);
        ASSERT_GE(fd, 0);
        ::close(fd);
        for (const auto& level : {top, top + "/a", deep}) EXPECT_EQ(modeOf(level), 0700u) << level;
        EXPECT_EQ(modeOf(deep + "/f"), 0600u);
    }
    // A pipe (read or not) or a folder in the file's place is refused, the pipe at once.
    const std::string pipe = folder.path + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(platform::files::openPrivateFile(pipe, O_TRUNC | O_NOFOLLOW), -1);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(platform::files::openPrivateFile(pipe, O_TRUNC | O_NOFOLLOW), -1);
    ::close(reader);
    EXPECT_EQ(platform::files::openPrivateFile(folder.path, O_TRUNC | O_NOFOLLOW), -1);
    ASSERT_EQ(::chmod(folder.path.c_str(), 0750), 0);
    EXPECT_TRUE(platform::files::makePrivateFolder(folder.path));
    EXPECT_EQ(modeOf(folder.path), 0750u);
    EXPECT_FALSE(platform::files::makePrivateFolder(folder.write("file", "x")));
}

TEST(SafeFiles, ProcessIsRunning) {
    EXPECT_TRUE(platform::files::processIsRunning(::getpid()));
    EXPECT_TRUE(platform::files::processIsRunning(1));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    // Ended but not yet waited for: no longer running.
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(platform::files::processIsRunning(child));
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(platform::files::processIsRunning(child));
    EXPECT_FALSE(platform::files::processIsRunning(0));
    // A process that started after the moment asked about is not the one
    // that had its id then.
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    EXPECT_TRUE(platform::files::processIsRunning(::getpid(), now));
    EXPECT_FALSE(platform::files::processIsRunning(1, 0));
    EXPECT_FALSE(platform::files::processIsRunning(::getpid(), now - 3600 * 24 * 365 * 30));
}

// A pipe takes a few pages at a time, and a signal that comes while the
// writer waits for room interrupts it: every byte still arrives, in order,
// and a peer that has gone is a failure, not a success.
TEST(SafeFiles, WriteAllGoesOnAfterShortWritesAndSignals) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A handler without SA_RESTART, so the blocked write returns EINTR; it
    // counts, so that the reader knows the write has been interrupted.
    static std::atomic<int> handled{0};
    handled = 0;
    struct sigaction action {}, previous {};
    action.sa_handler = [](int) { handled.fetch_add(1); };
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    // The pipe is full before the first write, so that write waits with
    // nothing written: the signal makes it fail with EINTR.
    std::string full;
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
    while (::write(ends[1], "f", 1) == 1) full += 'f';
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);
    const pthread_t writer = ::pthread_self();
    const std::string writerSyscall = "/proc/self/task/" + std::to_string(::gettid()) + "/syscall";
    std::string received;
    bool interrupted = false;
    std::thread reader([&] {
        // The writer waits in write() for room; it is interrupted there (the
        // kernel shows the call it waits in), and drained once the handler has run.
        const auto waitsInWrite = [&] {
            std::ifstream in(writerSyscall);
            long call = -1;
            return in >> call && call == SYS_write;
        };
        interrupted = suite_test::waitUntil(waitsInWrite) && ::pthread_kill(writer, SIGUSR1) == 0 &&
                      suite_test::waitUntil([] { return handled.load() > 0; });
        char block[4096];
        for (ssize_t n; (n = ::read(ends[0], block, sizeof block)) > 0;) received.append(block, size_t(n));
    });
    EXPECT_TRUE(platform::files::writeAll(ends[1], bytes.data(), bytes.size()));
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(received == full + bytes) << received.size();
    ::sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(platform::files::writeAll(ends[1], "x", 1));
    EXPECT_EQ(errno, EPIPE);
    ::signal(SIGPIPE, SIG_DFL);
    ::close(ends[1]);
}

TEST(SafeFiles, SyncFolderTakesOnlyAFolder) {
    TempFolder folder;
    EXPECT_TRUE(platform::files::syncFolder(folder.path));
    EXPECT_FALSE(platform::files::syncFolder(folder.write("file", "x")));
    EXPECT_FALSE(platform::files::syncFolder(folder.path + "/missing"));
    EXPECT_FALSE(platform::files::syncFolder(""));
}

// Why no file can be made in a folder, as the system says it: a folder of
// mode 555 to an ordinary user, a read-only mount, an immutable folder, a
// folder that is not there; nothing for a folder a file can be made in (and
// the probe leaves nothing behind).
TEST(SafeFiles, WhyNoFileCanBeMadeInAFolder) {
    TempFolder folder;
    EXPECT_EQ(platform::files::whyNoFileCanBeMadeIn(folder.path), "");
    EXPECT_TRUE(fs::is_empty(folder.path));
    EXPECT_EQ(platform::files::whyNoFileCanBeMadeIn(folder.path + "/gone"), std::strerror(ENOENT));
    const std::string locked = folder.path + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
    // A child as nobody: root makes files anywhere its modes say no.
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const std::string why = platform::files::whyNoFileCanBeMadeIn(locked);
        ::_exit(platform::files::writeAll(answer[1], why.data(), why.size()) ? 0 : 1);
    }
    ::close(answer[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(said, std::strerror(EACCES));
    // The faults root meets too.
    const std::string mounted = folder.path + "/mounted";
    ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
    if (std::system(("mount --bind '" + mounted + "' '" + mounted + "' 2>/dev/null && mount -o remount,bind,ro '" +
                     mounted + "' '" + mounted + "'")
                        .c_str()) == 0) {
        EXPECT_EQ(platform::files::whyNoFileCanBeMadeIn(mounted), std::strerror(EROFS));
        EXPECT_EQ(std::system(("umount -l '" + mounted + "'").c_str()), 0);
    } else {
        ADD_FAILURE() << "no read-only bind mount could be made";
    }
    const std::string fixed = folder.path + "/fixed";
    ASSERT_EQ(::mkdir(fixed.c_str(), 0755), 0);
    if (std::system(("chattr +i '" + fixed + "' 2>/dev/null").c_str()) == 0) {
        EXPECT_EQ(platform::files::whyNoFileCanBeMadeIn(fixed), std::strerror(EPERM));
        EXPECT_EQ(std::system(("chattr -i '" + fixed + "'").c_str()), 0);
    }
}
