// Lumivex as a program: started under Xvfb on the simulated device, driven by
// an outside WebSocket client and by its console page in headless Chromium.
#include <player/app/testsupport/ServerTestSupport.h>

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using servertest::runCommand;
using servertest::TempDir;
using servertest::waitUntil;

namespace {

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::string& output) {
        std::vector<std::string> args{LUMIVEX_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, LUMIVEX_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !exitCode(std::chrono::seconds(0))) {
            ::kill(pid_, SIGKILL);
            exitCode(std::chrono::seconds(10));
        }
    }
    // The exit code once the program has ended within the limit.
    std::optional<int> exitCode(std::chrono::milliseconds limit) {
        if (ended_) return code_;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                ended_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return code_;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void signal(int number) const { ::kill(pid_, number); }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = 0;
    bool ended_ = false;
    int code_ = -1;
};

class App : public ::testing::Test {
protected:
    void SetUp() override {
        // A private runtime folder: the single-instance socket of this test only.
        ::setenv("XDG_RUNTIME_DIR", (root.path() + "/run").c_str(), 1);
        fs::create_directories(root.path() + "/run");
        fs::permissions(root.path() + "/run", fs::perms::owner_all);
        ::setenv("HOME", root.path().c_str(), 1);
        shell = root.path() + "/shell.sh";
        std::ofstream(shell) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << root.path() << "/url.part'\nmv '"
                             << root.path() << "/url.part' '" << root.path() << "/url'\n";
        fs::permissions(shell, fs::perms::owner_all);
        CLXPreferences preferences;
        preferences.setString("AudioDriverTypeName", u"Simulated");
        preferences.setString("AudioDevice", u"Simulated Output");
        preferences.setString("BrowserShellProgram", wide(shell));
        song = root.path() + "/music dir/first song.wav";
        fs::create_directories(root.path() + "/music dir");
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + song + "' trim 0 30 2>&1");
    }

    // The address the program gave its browser shell.
    bool waitForShellAddress() {
        const std::string file = root.path() + "/url";
        if (!waitUntil([&] { return fs::exists(file); }, std::chrono::seconds(60))) return false;
        url = readFile(file);
        std::smatch m;
        if (!std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{32}))"))) return false;
        port = m[1];
        token = m[2];
        return true;
    }

    std::string python(const std::string& script) {
        const std::string file = root.path() + "/client.py";
        std::ofstream(file) << "import asyncio, sys, websockets\nSEP = '\\x1f'\nPORT, TOKEN = sys.argv[1], sys.argv[2]\n"
                               "def connect():\n"
                               "    return websockets.connect(f'ws://127.0.0.1:{PORT}/ws?t={TOKEN}', max_size=None, ping_interval=None)\n"
                               "async def send(ws, *fields):\n    await ws.send(SEP.join(fields))\n"
                               "async def until(ws, test, limit=20):\n"
                               "    async def loop():\n"
                               "        while True:\n"
                               "            f = (await ws.recv()).split(SEP)\n"
                               "            if test(f): return f\n"
                               "    return await asyncio.wait_for(loop(), limit)\n"
                            << script;
        return runCommand("/usr/bin/python3 " + file + " " + port + " " + token + " 2>&1");
    }

    int32_t registryValue(const char* name) {
        CLXPreferences preferences;
        return preferences.getDword(name, -1);
    }

    TempDir root;
    std::string shell, song, url, port, token;
};

}  // namespace

TEST_F(App, StartsPlaysFromTheBrowserAndQuitsInOrder) {
    Program app({song}, root.path() + "/out.txt");
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/out.txt");
    // The run marker is set once the start has passed its shell step.
    EXPECT_TRUE(waitUntil([&] { return registryValue("AppHasNormallyQuit") == 0; }, std::chrono::seconds(30)));
    // Without the token nothing is served.
    EXPECT_EQ(runCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + port + "/"), "403");
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        for name in ['SongListControl/NumOfSong', 'SongListControl/SongLine0', 'PlayerInformation/PlayerStatus',
                     'PlayerInformation/CurrentTime', 'SongListControl/CurrentSong', 'Transport/PlayPause',
                     'ProcessControl/LumivexPID', 'ProcessControl/QuitRequest']:
            await send(ws, 'registparam', name)
        f = await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/SongLine0')
        print('song', f[3])
        await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '1')
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '0')
        times = set()
        while len(times) < 4:
            f = await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/CurrentTime')
            times.add(f[3])
        print('time advances', min(times) < max(times))
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'PlayerInformation/PlayerStatus' and f[3] == '1')
        print('paused')
        await send(ws, 'registparam', 'ProcessControl/QuitReply')
        await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'ProcessControl/QuitReply' and f[3] == '1')
        print('quit answered')
asyncio.run(main())
)");
    EXPECT_EQ(output, "song first song\ntime advances True\npaused\nquit answered\n");
    // The client has gone: the quit runs.
    const auto code = app.exitCode(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
    CLXPreferences preferences;
    EXPECT_EQ(preferences.getString("AudioDriverTypeName", u""), u"Simulated");
}

TEST_F(App, SecondStartHandsItsFilesToTheFirstAndTheLastCloseQuits) {
    Program first({}, root.path() + "/first.txt");
    ASSERT_TRUE(waitForShellAddress()) << readFile(root.path() + "/first.txt");
    {
        Program second({song, "relative.wav"}, root.path() + "/second.txt");
        const auto code = second.exitCode(std::chrono::seconds(30));
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0);
    }
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await send(ws, 'registparam', 'SongListControl/NumOfSong')
        await until(ws, lambda f: f[0] == 'value' and f[1] == 'SongListControl/NumOfSong' and f[3] == '1')
        print('imported')
asyncio.run(main())
)");
    EXPECT_EQ(output, "imported\n");
    // That was the last connection: the program quits.
    const auto code = first.exitCode(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/first.txt");
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
}

TEST_F(App, AfterACrashTheLeftoversGoAndTheShellIsNotStartedForItself) {
    const std::string images = root.path() + "/images", temp = root.path() + "/temp";
    fs::create_directories(images + "/LumivexDiscImage_20261213101010");
    fs::create_directories(images + "/LumivexDiscImage_1234");
    fs::create_directories(temp);
    std::ofstream(temp + "/LumivexTempFile.001.tmp") << "x";
    std::ofstream(temp + "/LumivexTempFile.0001.tmp") << "x";
    {
        CLXPreferences preferences;
        preferences.setDword("AppHasNormallyQuit", 0);  // the last run never reached its shutdown
        preferences.setString("Export_Disc_TempDirectory", wide(images));
        preferences.setString("Export_Disc_TempDirectory0", wide(temp));
    }
    Program app({"LumivexBrowser", song}, root.path() + "/out.txt");
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(temp + "/LumivexTempFile.001.tmp"); }, std::chrono::seconds(60)))
        << readFile(root.path() + "/out.txt");
    EXPECT_TRUE(fs::exists(temp + "/LumivexTempFile.0001.tmp"));
    EXPECT_FALSE(fs::exists(images + "/LumivexDiscImage_20261213101010"));
    EXPECT_TRUE(fs::exists(images + "/LumivexDiscImage_1234"));
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 0);
    // A termination request is an orderly quit.
    app.signal(SIGTERM);
    const auto code = app.exitCode(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(registryValue("AppHasNormallyQuit"), 1);
    EXPECT_FALSE(fs::exists(root.path() + "/url"));  // the shell started the program: none was launched
    EXPECT_NE(readFile(root.path() + "/out.txt").find("Lumivex: serving on http://127.0.0.1:"), std::string::npos);
}
