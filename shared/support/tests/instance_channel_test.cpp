#include <gtest/gtest.h>
#include <shared/support/InstanceChannel.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>
#include <suite_wait.h>

using support::InstanceChannel;

namespace {

struct RuntimeFolder {
    std::string path;
    explicit RuntimeFolder(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "lumivex-run-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~RuntimeFolder() { std::filesystem::remove_all(path); }
};

struct Inbox {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> got;
    void put(const std::string& s) {
        std::lock_guard lock(m);
        got.push_back(s);
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, suite_test::kEventBound, [&] { return got.size() >= n; });
    }
};

}  // namespace

TEST(InstanceChannel, ASecondStartHandsItsCommandLineToTheFirst) {
    RuntimeFolder run;
    Inbox inbox;
    InstanceChannel first("studio.sock", run.path);
    EXPECT_FALSE(first.sendToRunningInstance("nobody listens yet"));
    ASSERT_TRUE(first.listen([&](const std::string& s) { inbox.put(s); }));

    struct stat st {};
    ASSERT_EQ(::stat(first.socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // nobody else may connect

    InstanceChannel second("studio.sock", run.path);
    EXPECT_FALSE(second.listen(nullptr));  // the first instance holds the name
    const std::string longLine = "\"/home/me/My Project/" + std::string(10000, 'x') + ".lxprj\"";
    EXPECT_TRUE(second.sendToRunningInstance(""));  // taken, though there is nothing to open
    EXPECT_TRUE(second.sendToRunningInstance("/p/a.lxprj"));
    EXPECT_TRUE(second.sendToRunningInstance(longLine));
    EXPECT_FALSE(second.sendToRunningInstance(std::string(InstanceChannel::kMaxMessageBytes + 1, 'y')));
    ASSERT_TRUE(inbox.waitFor(2));
    ASSERT_EQ(inbox.got.size(), 2u);
    EXPECT_EQ(inbox.got[0], "/p/a.lxprj");
    EXPECT_TRUE(inbox.got[1] == longLine);
}

// The running instance may answer: a start with nothing to hand over learns
// where the running one can be reached.
TEST(InstanceChannel, TheRunningInstanceAnswersTheSender) {
    RuntimeFolder run;
    InstanceChannel first("player.sock", run.path);
    ASSERT_TRUE(first.listenAndReply([](const std::string& line) {
        return line == "page" ? std::string("Open http://127.0.0.1:1/?c=x in a browser") : std::string();
    }));
    InstanceChannel second("player.sock", run.path);
    std::string reply = "stale";
    EXPECT_TRUE(second.sendToRunningInstance("page", &reply));
    EXPECT_EQ(reply, "Open http://127.0.0.1:1/?c=x in a browser");
    EXPECT_TRUE(second.sendToRunningInstance("/a.wav", &reply));
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(second.sendToRunningInstance("page"));  // no reply wanted
}

TEST(InstanceChannel, ALeftOverSocketIsTakenOverButForeignFilesAreNot) {
    RuntimeFolder run;
    const std::string path = run.path + "/studio.sock";
    {
        // A socket file whose program ended without removing it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    Inbox inbox;
    {
        InstanceChannel first("studio.sock", run.path);
        ASSERT_TRUE(first.listen([&](const std::string& s) { inbox.put(s); }));
        EXPECT_TRUE(InstanceChannel("studio.sock", run.path).sendToRunningInstance("x"));
        ASSERT_TRUE(inbox.waitFor(1));
    }
    EXPECT_FALSE(std::filesystem::exists(path));  // removed when the instance ends

    // A regular file at the socket's name is left alone.
    { std::ofstream(path) << "keep"; }
    InstanceChannel blocked("studio.sock", run.path);
    EXPECT_FALSE(blocked.listen(nullptr));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));

    // A folder others may write to is refused.
    ::chmod(run.path.c_str(), 0777);
    InstanceChannel open("other.sock", run.path);
    EXPECT_FALSE(open.listen(nullptr));
}

TEST(InstanceChannel, AnotherUsersMessageIsNotTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to act as a second user";
    // The test process's own temporary folder is private, so the other user
    // could not even reach the socket; /tmp lets it get as far as the peer check.
    RuntimeFolder run("/tmp");
    ::chmod(run.path.c_str(), 0755);  // others may look, not write
    Inbox inbox;
    InstanceChannel first("studio.sock", run.path);
    ASSERT_TRUE(first.listen([&](const std::string& s) { inbox.put(s); }));
    ::chmod(first.socketPath().c_str(), 0777);  // only the peer check stands in the way now

    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, first.socketPath().c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        const char message[] = "/tmp/evil.lxprj";
        // The server may already have closed the connection: no SIGPIPE.
        (void) !::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char ack = 0;
        const ssize_t n = ::read(fd, &ack, 1);
        ::_exit(n == 1 ? 4 : 0);  // no answer expected
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(InstanceChannel("studio.sock", run.path).sendToRunningInstance("mine"));
    ASSERT_TRUE(inbox.waitFor(1));
    ASSERT_EQ(inbox.got.size(), 1u);
    EXPECT_EQ(inbox.got[0], "mine");
}

// The runtime folder is the first one named that is the user's alone; one
// another user made first, or with a looser mode, is passed over and said.
TEST(InstanceChannel, RuntimeFoldersOfAnotherUserOrLooseModeAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a folder of a second user";
    // In the shared temporary folder, where the other user can reach it.
    RuntimeFolder run("/tmp");
    const std::string squatted = run.path + "/squatted", loose = run.path + "/loose", home = run.path + "/home";
    ::chmod(run.path.c_str(), 01777);  // shared, as the temporary folder is
    // Another user makes the folder before the program does.
    ASSERT_EQ(std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups mkdir -m 700 '" + squatted + "'").c_str()), 0);
    ASSERT_EQ(::mkdir(loose.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    struct Saved {
        std::vector<std::pair<const char*, std::optional<std::string>>> values;
        Saved() {
            for (const char* name : {"LUMIVEX_RUNTIME_DIR", "XDG_RUNTIME_DIR", "HOME"}) {
                const char* v = std::getenv(name);
                values.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
            }
        }
        ~Saved() {
            for (const auto& [name, v] : values) v ? ::setenv(name, v->c_str(), 1) : ::unsetenv(name);
        }
    } saved;
    ::setenv("LUMIVEX_RUNTIME_DIR", squatted.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", loose.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    std::vector<std::string> refusals;
    const std::string chosen = InstanceChannel::privateRuntimeFolder(&refusals);
    EXPECT_EQ(chosen, home + "/.local/state/lumivex/run");
    struct stat st {};
    ASSERT_EQ(::lstat(chosen.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[0], "the runtime folder " + squatted + " is refused: it belongs to another user (uid 65534)");
    EXPECT_EQ(refusals[1], "the runtime folder " + loose + " is refused: its mode is 755, not 700");
    // The default of the other programs passes over the loose folder too.
    EXPECT_EQ(InstanceChannel::defaultRuntimeFolder(), chosen);

    // A named folder that does not exist yet is made, private, and chosen.
    const std::string fresh = run.path + "/fresh";
    ::setenv("LUMIVEX_RUNTIME_DIR", fresh.c_str(), 1);
    refusals.clear();
    EXPECT_EQ(InstanceChannel::privateRuntimeFolder(&refusals), fresh);
    EXPECT_TRUE(refusals.empty());
    // A link to a private folder is not one.
    const std::string link = run.path + "/link";
    ASSERT_EQ(::symlink(fresh.c_str(), link.c_str()), 0);
    ::setenv("LUMIVEX_RUNTIME_DIR", link.c_str(), 1);
    refusals.clear();
    EXPECT_EQ(InstanceChannel::privateRuntimeFolder(&refusals), chosen);
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals[0], "the runtime folder " + link + " is refused: it is a symbolic link");
}

// A private folder is no use where another user may rename it away and put
// one of theirs in its place: under a folder that user owns, or one others
// may write to without the sticky bit, anywhere above it. Such a folder is
// refused before it is made, and said; the next one is chosen.
TEST(InstanceChannel, RuntimeFoldersUnderFoldersOthersMayWriteAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs a folder of a second user";
    RuntimeFolder run("/tmp");
    ::chmod(run.path.c_str(), 0755);
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        gid_t group;
        const char* why;  // "" when the folder below it is taken
    };
    const Case cases[] = {
        {"loose", 0777, 0, 0, "can be written by other users and is not sticky (mode 777)"},
        {"group", 0775, 0, 65534, "can be written by other users and is not sticky (mode 775)"},
        {"others", 0755, 65534, 65534, "belongs to another user (uid 65534)"},
        {"sticky", 01777, 0, 0, ""},
        {"shut", 0755, 0, 65534, ""},
    };
    struct Saved {
        std::optional<std::string> value;
        Saved() {
            if (const char* v = std::getenv("LUMIVEX_RUNTIME_DIR")) value = v;
        }
        ~Saved() { value ? ::setenv("LUMIVEX_RUNTIME_DIR", value->c_str(), 1) : ::unsetenv("LUMIVEX_RUNTIME_DIR"); }
    } saved;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is named two levels below the one under test.
        const std::string above = run.path + "/" + c.name, named = above + "/a/run";
        ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((above + "/a").c_str(), 0700), 0);
        ASSERT_EQ(::chown(above.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
        ::setenv("LUMIVEX_RUNTIME_DIR", named.c_str(), 1);
        std::vector<std::string> refusals;
        const std::string chosen = InstanceChannel::privateRuntimeFolder(&refusals);
        if (*c.why == 0) {
            EXPECT_EQ(chosen, named);
            EXPECT_TRUE(refusals.empty());
            continue;
        }
        EXPECT_NE(chosen, named);
        EXPECT_FALSE(std::filesystem::exists(named));
        ASSERT_FALSE(refusals.empty());
        EXPECT_EQ(refusals[0], "the runtime folder " + named + " is refused: the folder " + above + " above it " + c.why);
    }
}
