// Lumivex records from its page: started under Xvfb on the simulated ASIO
// loopback driver and driven by an outside WebSocket client, as a user of
// the page would. ffprobe judges the files it writes.
#include <player/app/testsupport/ProgramFixture.h>

#include <shared/support/CLXPreferences.h>

#include <platform/com/InprocServer.h>
#include <platform/devsim/InputSignal.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <suite_dsdiff.h>
#include <suite_test_paths.h>

extern char** environ;

namespace fs = std::filesystem;
using servertest::leftovers;
using suite_test::dsdiffSoundData;
using servertest::readFile;
using servertest::runCommand;
using servertest::waitUntil;
using servertest::wide;

namespace {

// The program, ended with SIGKILL if it is still running at the end of the test.
struct Program : servertest::ProgramProcess {
    explicit Program(const std::string& output, const std::string& file = "")
        : ProgramProcess(LUMIVEX_PROGRAM, file.empty() ? std::vector<std::string>{} : std::vector<std::string>{file}, output) {}
};

// The takes of a folder, by name.
std::vector<std::string> takesIn(const std::string& folder, const std::string& extension) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == extension) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string probe(const std::string& path, const std::string& entries) {
    return runCommand("ffprobe -v error -show_entries " + entries + " -of default=nw=1 '" + path + "' 2>&1");
}

// The sample bytes of a WAV file's data chunk.
std::string wavData(const std::string& path) {
    const std::string bytes = readFile(path);
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (id == "data") return bytes.substr(at + 8, std::min<size_t>(size, bytes.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    return {};
}

// A small tmpfs at `path` (made if need be), unmounted again at the end of
// the test; `mounted` is false where this machine allows no mount.
struct SmallTmpfs {
    SmallTmpfs(const std::string& path, const char* size) : path(path) {
        fs::create_directories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallTmpfs() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted = false;
};

// The simulated device's inputs carry a tone, and every sample they deliver
// is logged to `log`, for the rest of the test.
struct InputToneLogged {
    explicit InputToneLogged(const std::string& log) {
        ::setenv("LUMIVEX_SIM_INPUT_TONE", "997", 1);
        ::setenv("LUMIVEX_SIM_INPUT_LOG", log.c_str(), 1);
    }
    ~InputToneLogged() {
        ::unsetenv("LUMIVEX_SIM_INPUT_TONE");
        ::unsetenv("LUMIVEX_SIM_INPUT_LOG");
    }
};

class RecordingApp : public servertest::ProgramFixture {
protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        ::unsetenv("XDG_MUSIC_DIR");
        // The loopback driver, registered as a real driver is, in a machine-wide
        // store of this test's own.
        ::setenv("LUMIVEX_SYSTEM_CONFIG_DIR", (root.path() + "/system").c_str(), 1);
        ASSERT_EQ(platform::com::InprocModule::load(SIM_DRIVER_PATH, module), platform::com::S_OK);
        ASSERT_EQ(module->registerServer(), platform::com::S_OK);
    }
    void TearDown() override {
        if (module) module->unregisterServer();
        ProgramFixture::TearDown();
    }

    void useDevice(const char* rate) {
        CLXPreferences preferences;
        preferences.setString("AudioDriverTypeName", u"ASIO");
        preferences.setString("AudioDevice", u"Lumivex Loopback");
        preferences.setString("AudioSampleRate", wide(rate));
        preferences.setString("BrowserShellProgram", wide(shell));
    }

    // The program started and its page's address taken.
    bool ready(const Program& app) { return app.started() && waitForShellAddress(); }

    std::string python(const std::string& script, const std::string& argument = "") {
        // The shared opening (connect, send, until, value, register, text, ...)
        // of pageclient.py, then the recording steps these tests share.
        return runClient("import asyncio, sys, websockets\nfrom pageclient import *\n"
                         "# Rec from the page; the take records until its time reaches `at`.\n"
                         "async def record_until(ws, at):\n"
                         "    await send(ws, 'setvalue', 'Transport/Rec', 'e', '')\n"
                         "    await until(ws, value('RecoderInformation/RecorderStatus', '2'))\n"
                         "    await until(ws, lambda f: value('PlayerInformation/CurrentTime')(f) and f[3] >= at)\n"
                         "# Rec again ends the take, which becomes song number `songs` of the list.\n"
                         "async def stop_take(ws, songs):\n"
                         "    await send(ws, 'setvalue', 'Transport/Rec', 'e', '')\n"
                         "    await until(ws, value('RecoderInformation/RecorderStatus', '0'))\n"
                         "    await send(ws, 'getvalue', 'SongListControl/NumOfSong')\n"
                         "    await until(ws, value('SongListControl/NumOfSong', songs))\n"
                         "# The first song of the list made current and played (its time registered too).\n"
                         "async def play_first_song(ws):\n"
                         "    await register(ws, 'PlayerInformation/PlayerStatus', 'SongListControl/CurrentSong',\n"
                         "                   'Transport/PlayPause', 'SongListControl/WindowSize',\n"
                         "                   'SongListControl/SongLine0', 'PlayerInformation/CurrentTime')\n"
                         "    await first_song_row(ws)\n"
                         "    await send(ws, 'setvalue', 'SongListControl/CurrentSong', 'i', '0')\n"
                         "    await until(ws, value('PlayerInformation/PlayerStatus', '1'))\n"
                         "    await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')\n"
                         "    await until(ws, value('PlayerInformation/PlayerStatus', '0'))\n"
                         + script,
                         argument);
    }

    // A take started from the page and recording until its time reaches `at`
    // (left running): "recording" then.
    std::string recordUntil(const std::string& at) {
        return python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'Transport/Rec', 'PlayerInformation/CurrentTime')
        await record_until(ws, sys.argv[3])
        print('recording')
asyncio.run(main())
)",
                      "'" + at + "'");
    }

    // The 2-channel DAC's driver registered (as a user installs it) and the
    // settings that open the DAC at DSD64 for output and input (the DAC found
    // at start-up opens at the rate kept for it), with this test's shell.
    void chooseTheTwoChannelDacAtDsd64(CLXPreferences& preferences, std::shared_ptr<platform::com::InprocModule>& dac) {
        ASSERT_EQ(platform::com::InprocModule::load(DAC_DRIVER_PATH, dac), platform::com::S_OK);
        ASSERT_EQ(dac->registerServer(), platform::com::S_OK);
        preferences.setString("AudioDriverTypeName", u"ASIO");
        preferences.setString("AudioDevice", u"VARN 2ch 1zar Audio Device");
        preferences.setString("AudioDeviceInput", u"VARN 2ch 1zar Audio Device");
        preferences.setString("AudioSampleRate", u"2822400");
        preferences.setDword("TDDAC3RSampleRate", 2822400);
        preferences.setString("BrowserShellProgram", wide(shell));
    }

    // This user's device machine with the given devices (its daemon ends with
    // the test), their inputs carrying the known signal when asked.
    bool startDeviceMachine(const std::string& devicesLine, bool inputSignal = false) {
        const char* runtime = std::getenv("LUMIVEX_RUNTIME_DIR");
        if (runtime == nullptr) return false;
        const std::string devices = std::string(runtime) + "/recording_app_devices.txt";
        std::ofstream(devices) << devicesLine << "\n";
        std::vector<std::string> args{DEVSIM_DAEMON, "--exit-with-parent", "--devices", devices};
        if (inputSignal) args.push_back("--input-signal");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&daemon.pid, DEVSIM_DAEMON, nullptr, nullptr, argv.data(), environ) != 0) return false;
        return waitUntil([] { return runCommand("'" + std::string(DEVSIM_TOOL) + "' list 2>&1").find("VID_0E1B") !=
                                     std::string::npos; },
                         std::chrono::seconds(120));
    }
    static constexpr const char* kNoDeviceMachine =
        "the device daemon did not start, or did not list its device within 120 s";
    struct Daemon {
        pid_t pid = 0;
        ~Daemon() {
            if (pid <= 0) return;
            runCommand("'" + std::string(DEVSIM_TOOL) + "' quit > /dev/null 2>&1");
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    };

    std::shared_ptr<platform::com::InprocModule> module;
    Daemon daemon;
};

}  // namespace

// The number of stretches of what the device delivered (interleaved stereo
// 32-bit samples) that a take (interleaved stereo samples of `bits`) is made
// of, in order; -1 when some of the take is not what the device delivered.
int deliveredStretches(const std::string& take, int bits, const std::string& delivered) {
    const size_t bytes = size_t(bits / 8), takeFrames = take.size() / (2 * bytes), logFrames = delivered.size() / 8;
    const auto takeSample = [&](size_t frame, int c) {
        uint32_t v = 0;
        for (size_t b = 0; b < bytes; ++b) v |= uint32_t(uint8_t(take[(frame * 2 + size_t(c)) * bytes + b])) << (8 * b);
        return static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
    };
    const auto logSample = [&](size_t frame, int c) {
        int32_t v = 0;
        std::memcpy(&v, delivered.data() + (frame * 2 + size_t(c)) * 4, 4);
        return v >> (32 - bits);
    };
    const auto same = [&](size_t t, size_t l) {
        return takeSample(t, 0) == logSample(l, 0) && takeSample(t, 1) == logSample(l, 1);
    };
    int stretches = 0;
    size_t l = 0;
    for (size_t t = 0; t < takeFrames;) {
        // The next stretch starts where 64 frames (or the rest) agree.
        const size_t probe = std::min<size_t>(64, takeFrames - t);
        size_t found = logFrames;
        for (size_t j = l; j + probe <= logFrames && found == logFrames; ++j) {
            size_t k = 0;
            while (k < probe && same(t + k, j + k)) ++k;
            if (k == probe) found = j;
        }
        if (found == logFrames) return -1;
        ++stretches;
        for (l = found; t < takeFrames && l < logFrames && same(t, l); ++t, ++l) {}
    }
    return stretches;
}

// Rec, record-pause, resume and stop from the page: 96 kHz / 24-bit takes
// in WAV files of the default folder, each a song of the playlist "Recording".
// The device's inputs carry a tone, and every sample of each take is one it
// delivered, in order (the pause leaves out what came meanwhile).
TEST_F(RecordingApp, RecordsPausesAndStopsTakesThatBecomeSongs) {
    useDevice("96000");
    const std::string delivered = root.path() + "/delivered.raw";
    InputToneLogged tone(delivered);
    // A new user: no music folder yet; the recording folder is made for the first take.
    ASSERT_FALSE(fs::exists(root.path() + "/Music"));
    Program app(root.path() + "/out.txt");
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'PlayerInformation/CurrentTime',
                       'RecSetting/BitDepth', 'RecSetting/RecordingFileName', 'SongListControl/NumOfSong',
                       'Transport/Rec', 'Transport/PlayPause', 'SongInformation/Title', 'SongInformation/BitDepth')
        await send(ws, 'setvalue', 'RecSetting/BitDepth', 'i', '2')
        await until(ws, value('RecSetting/BitDepth', '2'))
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '2'))
        f = await until(ws, value('SongInformation/BitDepth'))
        print('panel', f[3])
        await until(ws, lambda f: value('PlayerInformation/CurrentTime')(f) and f[3] >= '00:00:10.000')
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '1'))
        # The take is paused on the message thread right after the status is
        # published: settled, it is paused, and only the next time shown can
        # still move (to where it paused). Then the time holds for half a second.
        await settled(ws)
        async def now():
            await send(ws, 'getvalue', 'PlayerInformation/CurrentTime')
            return (await until(ws, value('PlayerInformation/CurrentTime')))[3]
        a = await now()
        await asyncio.sleep(0.5)
        b = await now()
        if a != b:
            a = b
            await asyncio.sleep(0.5)
            b = await now()
        print('standby holds the time', a == b)
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '2'))
        await until(ws, lambda f: value('PlayerInformation/CurrentTime')(f) and f[3] > b)
        await stop_take(ws, '1')
        f = await until(ws, lambda f: value('SongInformation/Title')(f) and f[3].startswith('Recording_'))
        print('first take is the current song')
        # A second take: a new file beside the first.
        await record_until(ws, '00:00:01.000')
        await stop_take(ws, '2')
        print('second take added')
asyncio.run(main())
)");
    EXPECT_EQ(output, "panel 24 bit\nstandby holds the time True\nfirst take is the current song\nsecond take added\n")
        << readFile(root.path() + "/out.txt");
    const auto takes = takesIn(root.path() + "/Music", ".wav");
    ASSERT_EQ(takes.size(), 2u);
    const std::string input = readFile(delivered);
    for (size_t i = 0; i < takes.size(); ++i) {
        const std::string& take = takes[i];
        EXPECT_TRUE(std::regex_match(fs::path(take).filename().string(),
                                     std::regex(R"(Recording_\d{14}( - \d+)?\.wav)")))
            << take;
        EXPECT_EQ(probe(take, "stream=codec_name,sample_rate,channels"),
                  "codec_name=pcm_s24le\nsample_rate=96000\nchannels=2\n");
        const std::string data = wavData(take);
        EXPECT_EQ(data.size() % 6, 0u);
        EXPECT_NE(data.find_first_not_of('\0'), std::string::npos);  // the tone, not silence
        // The first take was paused once: two stretches of the input; the second one.
        EXPECT_EQ(deliveredStretches(data, 24, input), i == 0 ? 2 : 1) << take;
    }
    const double first = std::stod(probe(takes[0], "format=duration").substr(9));
    EXPECT_GE(first, 10.0);
    EXPECT_LT(first, 30.0);
    // Both takes are songs of the library's database.
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const std::string rows = runCommand("sqlite3 '" + std::string(settings) +
                                        "/Lumivex/Lumivex.db' 'SELECT Title, SampleRate, NumChannels FROM Library "
                                        "ORDER BY Title'");
    EXPECT_TRUE(std::regex_match(rows, std::regex(R"((Recording_\d{14}( - \d+)?\|96000\|2\n){2})"))) << rows;
}

// Rec pressed again as soon as a take has stopped, before that take has
// become a song: the new take records to its end (the first take's import
// leaves the current song alone while it records), and each song keeps its
// own take's title.
TEST_F(RecordingApp, ATakeStartedBeforeTheLastOneIsASongRecordsToItsEnd) {
    useDevice("48000");
    Program app(root.path() + "/out.txt");
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'Transport/Rec', 'PlayerInformation/CurrentTime',
                       'SongListControl/NumOfSong')
        await record_until(ws, '00:00:01.000')
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '0'))
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '2'))
        await until(ws, lambda f: value('PlayerInformation/CurrentTime')(f) and f[3] >= '00:00:02.000')
        print('second take reached 2 s')
        await stop_take(ws, '2')
asyncio.run(main())
)");
    EXPECT_EQ(output, "second take reached 2 s\n") << readFile(root.path() + "/out.txt");
    const auto takes = takesIn(root.path() + "/Music", ".wav");
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_GE(std::stod(probe(takes[1], "format=duration").substr(9)), 2.0);
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(waitUntil([&] {
        return runCommand("sqlite3 '" + std::string(settings) + "/Lumivex/Lumivex.db' 'SELECT Title FROM Library ORDER BY Title'") ==
               fs::path(takes[0]).stem().string() + "\n" + fs::path(takes[1]).stem().string() + "\n";
    }));
    EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
}

// A disk that fills during a take: the take ends by itself with an alert on
// the page, and what reached the disk is a readable file and a song. (The
// take's own time limit keeps it within the free space it started with, so
// another program fills the disk.)
TEST_F(RecordingApp, AFullDiskEndsTheTakeWithAnAlertAndKeepsWhatWasWritten) {
    const std::string disk = root.path() + "/small disk";
    const SmallTmpfs tmpfs(disk, "size=40m");
    if (!tmpfs.mounted) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    useDevice("384000");
    {
        Program app(root.path() + "/out.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'RecSetting/BitDepth', 'RecSetting/SelectedOutputFolder',
                       'SongListControl/NumOfSong', 'Transport/Rec', 'Alert/ShowAlertWindow', 'Alert/Message')
        await send(ws, 'setvalue', 'RecSetting/BitDepth', 'i', '3')
        await until(ws, value('RecSetting/BitDepth', '3'))
        await send(ws, 'setvalue', 'RecSetting/SelectedOutputFolder', 's', sys.argv[3])
        await until(ws, value('RecSetting/SelectedOutputFolder', sys.argv[3]))
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '2'))
        # Another program fills the disk while the take records, once the
        # take has written more than a MiB (and a header) to it.
        import os
        def written():
            return max((os.path.getsize(os.path.join(sys.argv[3], n)) for n in os.listdir(sys.argv[3])), default=0)
        end = asyncio.get_running_loop().time() + 120
        while written() <= (1 << 20) + 65536 and asyncio.get_running_loop().time() < end:
            await asyncio.sleep(0.05)
        try:
            with open(sys.argv[3] + '/filler', 'wb') as filler:
                while True:
                    filler.write(b'\0' * 65536)
                    filler.flush()
        except OSError:
            pass
        await until(ws, value('RecoderInformation/RecorderStatus', '0'))
        print('the take ended by itself')
        await until(ws, value('Alert/ShowAlertWindow', '1'))
        await send(ws, 'getvalue', 'Alert/Message')
        f = await until(ws, value('Alert/Message'))
        print('alert shown', f[3] != '')
        # It may have changed while other waits read past it: ask for it.
        await send(ws, 'getvalue', 'SongListControl/NumOfSong')
        await until(ws, value('SongListControl/NumOfSong', '1'))
        print('the take is a song')
asyncio.run(main())
)",
                                          "'" + disk + "'");
        EXPECT_EQ(output, "the take ended by itself\nalert shown True\nthe take is a song\n")
            << readFile(root.path() + "/out.txt");
    }
    const auto takes = takesIn(disk, ".wav");
    ASSERT_EQ(takes.size(), 1u);
    // Word length 3 is "32 bit (float)": IEEE float samples.
    EXPECT_EQ(probe(takes[0], "stream=codec_name,sample_rate,channels"),
              "codec_name=pcm_f32le\nsample_rate=384000\nchannels=2\n");
    // Whole frames of eight bytes, and ffprobe's length is the data's.
    const std::string data = wavData(takes[0]);
    EXPECT_GT(data.size(), 1u * 1024 * 1024);
    EXPECT_EQ(data.size() % 8, 0u);
    const double seconds = std::stod(probe(takes[0], "format=duration").substr(9));
    EXPECT_NEAR(seconds, data.size() / 8.0 / 384000.0, 0.001);
}

// A take into a folder no file can be made in (made immutable after it was
// chosen) is refused with the folder and the system's reason.
TEST_F(RecordingApp, ATakeIntoAFolderNoFileCanBeMadeInNamesTheFolderAndWhy) {
    const std::string folder = root.path() + "/takes";
    fs::create_directories(folder);
    struct Undo {
        std::string folder;
        ~Undo() { std::system(("chattr -i '" + folder + "' 2>/dev/null").c_str()); }
    } undo{folder};
    useDevice("48000");
    Program app(root.path() + "/out.txt");
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    const std::string output = python(R"(
import subprocess
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'RecSetting/SelectedOutputFolder', 'Transport/Rec',
                       'Alert/ShowAlertWindow', 'Alert/Message')
        await send(ws, 'setvalue', 'RecSetting/SelectedOutputFolder', 's', sys.argv[3])
        await until(ws, value('RecSetting/SelectedOutputFolder', sys.argv[3]))
        if subprocess.run(['chattr', '+i', sys.argv[3]]).returncode != 0:
            print('no immutable folders here')
            return
        told = {}
        def alert(f):
            if value('Alert/Message')(f): told['m'] = f[3]
            return value('Alert/ShowAlertWindow', '1')(f)
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, alert)
        print(told['m'] == text('Recording_CannotWriteFolder').replace('%1', sys.argv[3]).replace('%2', 'Operation not permitted'))
asyncio.run(main())
)",
                                      "'" + folder + "'");
    EXPECT_EQ(output, "True\n") << readFile(root.path() + "/out.txt");
    EXPECT_TRUE(fs::is_empty(folder));
}

// A take in a folder whose free space allows only a few seconds ends there,
// and the page says that the space (not the time the user chose) ended it.
TEST_F(RecordingApp, ATakeThatTheFreeSpaceCutsShortSaysSo) {
    const std::string disk = root.path() + "/small disk";
    // 11 MiB: 2 MiB above what stays free, 5 s of 96 kHz stereo at the
    // default 16 bits.
    const SmallTmpfs tmpfs(disk, "size=11m");
    if (!tmpfs.mounted) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    useDevice("96000");
    Program app(root.path() + "/out.txt");
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'RecSetting/SelectedOutputFolder', 'RecSetting/TotalRecTime',
                       'SongListControl/NumOfSong', 'Transport/Rec', 'Alert/ShowAlertWindow', 'Alert/Title',
                       'Alert/Message')
        await send(ws, 'setvalue', 'RecSetting/SelectedOutputFolder', 's', sys.argv[3])
        await until(ws, value('RecSetting/SelectedOutputFolder', sys.argv[3]))
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '2'))
        await send(ws, 'getvalue', 'RecSetting/TotalRecTime')
        f = await until(ws, value('RecSetting/TotalRecTime'))
        print('longest take', f[3])
        told = {}
        def alert(f):
            if f[0] == 'value' and f[1] in ('Alert/Title', 'Alert/Message'): told[f[1]] = f[3]
            return value('Alert/ShowAlertWindow', '1')(f)
        await until(ws, alert, 60)
        said = (told.get('Alert/Title'), told.get('Alert/Message'))
        print('told', 'as the table says' if said == (text('Recording_Recording'), text('Recording_LongestTakeReached')) else said)
        await send(ws, 'getvalue', 'RecoderInformation/RecorderStatus')
        f = await until(ws, value('RecoderInformation/RecorderStatus'))
        print('recorder', f[3])
        # It may have changed while other waits read past it: ask for it.
        await send(ws, 'getvalue', 'SongListControl/NumOfSong')
        await until(ws, value('SongListControl/NumOfSong', '1'))
        print('the take is a song')
asyncio.run(main())
)",
                                      "'" + disk + "'");
    EXPECT_EQ(output, "longest take 00:00:05.000\ntold as the table says\nrecorder 0\nthe take is a song\n")
        << readFile(root.path() + "/out.txt");
    const auto takes = takesIn(disk, ".wav");
    ASSERT_EQ(takes.size(), 1u);
    const double seconds = std::stod(probe(takes[0], "format=duration").substr(9));
    EXPECT_GE(seconds, 5.0);
    EXPECT_LT(seconds, 5.5);
}

// A drive that goes away while its song plays: the song stops and closes.
TEST_F(RecordingApp, ARemovedDriveClosesItsSong) {
    const std::string drive = root.path() + "/usb stick";
    const SmallTmpfs tmpfs(drive, "size=16m");
    if (!tmpfs.mounted) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
    const std::string song = drive + "/song.wav";
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + song + "' synth 30 sine 440 2>&1");
    ASSERT_TRUE(fs::exists(song));
    useDevice("44100");
    Program app(root.path() + "/out.txt", song);
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    // The song is imported from the "drive" and played; then the drive goes.
    const std::string output = python(R"(
import subprocess
async def main():
    async with connect() as ws:
        await play_first_song(ws)
        await until(ws, lambda f: value('PlayerInformation/CurrentTime')(f) and f[3] >= '00:00:01.000')
        print('playing')
        subprocess.run(['umount', '-l', sys.argv[3]], check=True)
        await until(ws, value('PlayerInformation/PlayerStatus', '2'))
        print('stopped')
asyncio.run(main())
)",
                                      "'" + drive + "'");
    EXPECT_EQ(output, "playing\nstopped\n") << readFile(root.path() + "/out.txt");
}

// The input monitor from the page: on and off; Rec while monitoring starts a
// take, and InputMonitor during the take ends it (the take is kept as a song).
TEST_F(RecordingApp, InputMonitorTurnsOnAndOffAndEndsATake) {
    useDevice("48000");
    Program app(root.path() + "/out.txt");
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'Transport/InputMonitor', 'Transport/Rec',
                       'SongListControl/NumOfSong', 'PlayerInformation/CurrentTime')
        for expected in ['3', '0', '3']:
            await send(ws, 'setvalue', 'Transport/InputMonitor', 'e', '')
            await until(ws, value('RecoderInformation/RecorderStatus', expected))
        print('monitor on, off, on')
        await record_until(ws, '00:00:01.000')
        await send(ws, 'setvalue', 'Transport/InputMonitor', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '0'))
        # It may have changed while other waits read past it: ask for it.
        await send(ws, 'getvalue', 'SongListControl/NumOfSong')
        await until(ws, value('SongListControl/NumOfSong', '1'))
        print('the take ended and is a song')
asyncio.run(main())
)");
    EXPECT_EQ(output, "monitor on, off, on\nthe take ended and is a song\n") << readFile(root.path() + "/out.txt");
    EXPECT_EQ(takesIn(root.path() + "/Music", ".wav").size(), 1u);
}

// The device machine puts the system to sleep while a song plays: the song
// pauses. (The machine's daemon and tool are those of the device simulator.)
TEST_F(RecordingApp, ASystemSuspendFromTheDeviceMachinePausesPlayback) {
    if (!startDeviceMachine("USB\\VID_0E1B&PID_0400\\D1|Shared 8|8|1")) FAIL() << kNoDeviceMachine;
    const std::string song = root.path() + "/song.wav";
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + song + "' synth 30 sine 440 2>&1");
    useDevice("44100");
    Program app(root.path() + "/out.txt", song);
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    const std::string output = python(R"(
import subprocess
async def main():
    async with connect() as ws:
        await play_first_song(ws)
        print('playing')
        subprocess.run([sys.argv[3], 'suspend'], check=True, capture_output=True)
        await until(ws, value('PlayerInformation/PlayerStatus', '1'))
        print('paused')
asyncio.run(main())
)",
                                      DEVSIM_TOOL);
    EXPECT_EQ(output, "playing\npaused\n") << readFile(root.path() + "/out.txt");
    runCommand("'" + std::string(DEVSIM_TOOL) + "' resume > /dev/null 2>&1");
}

// The recording time set in the recording settings ends the take by itself,
// without an alert; the song panel shows that time while the take records.
TEST_F(RecordingApp, TheRecordingTimeEndsTheTake) {
    useDevice("48000");
    Program app(root.path() + "/out.txt");
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'Transport/Rec', 'RecSetting/ChangeTotalRecTime',
                       'RecSetting/TotalRecTime', 'SongInformation/TotalTime', 'SongListControl/NumOfSong',
                       'Alert/ShowAlertWindow')
        await send(ws, 'setvalue', 'RecSetting/ChangeTotalRecTime', 's', '0:00:02')
        await until(ws, value('RecSetting/TotalRecTime', '0:00:02'))
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        # The panel's time is what it showed between Rec and the take's end:
        # a busy machine may take the 2 seconds before a question is answered.
        statuses, panel = '', None
        def take(f):
            nonlocal statuses, panel
            if value('RecoderInformation/RecorderStatus')(f): statuses += f[3]
            elif value('SongInformation/TotalTime')(f) and panel is None: panel = f[3]
            # Stopped before Rec, the status is pushed again only once it
            # changed: recording ('2') and stopped again, or only the stop
            # when a late page gets the newest of both.
            return statuses.endswith('0')
        await until(ws, take)
        print('panel', panel)
        # It may have changed while other waits read past it: ask for it.
        await send(ws, 'getvalue', 'SongListControl/NumOfSong')
        await until(ws, value('SongListControl/NumOfSong', '1'))
        await send(ws, 'getvalue', 'Alert/ShowAlertWindow')
        f = await until(ws, value('Alert/ShowAlertWindow'))
        print('ended, alert', f[3])
asyncio.run(main())
)");
    EXPECT_EQ(output, "panel 00:00:02.000\nended, alert 0\n") << readFile(root.path() + "/out.txt");
    const auto takes = takesIn(root.path() + "/Music", ".wav");
    ASSERT_EQ(takes.size(), 1u);
    const double seconds = std::stod(probe(takes[0], "format=duration").substr(9));
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 2.5);
}

// DSD64 from the 2-channel DAC of the device machine (its ASIO driver, as a
// user installs it): a DSDIFF take that ffprobe reads with the DAC's rate,
// and whose every byte is what the DAC delivered (the pass-through loop
// carries the DAC's idle pattern).
TEST_F(RecordingApp, RecordsDsd64FromTheTwoChannelDacToDsdiff) {
    if (!startDeviceMachine("USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000|VARN 2ch DAC|dac"))
        FAIL() << kNoDeviceMachine;
    std::shared_ptr<platform::com::InprocModule> dac;
    CLXPreferences preferences;
    chooseTheTwoChannelDacAtDsd64(preferences, dac);
    if (HasFatalFailure()) return;
    std::string output;
    {
        Program app(root.path() + "/out.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'PlayerInformation/CurrentTime', 'Transport/Rec',
                       'SongListControl/NumOfSong', 'SongInformation/BitDepth', 'Alert/Message')
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, lambda f: value('RecoderInformation/RecorderStatus', '2')(f) or value('Alert/Message')(f) and f[3] != '')
        f = await until(ws, value('SongInformation/BitDepth'))
        print('panel', f[3])
        await until(ws, lambda f: value('PlayerInformation/CurrentTime')(f) and f[3] >= '00:00:10.000')
        await stop_take(ws, '1')
        print('the take is a song')
asyncio.run(main())
)");
    }
    dac->unregisterServer();
    EXPECT_EQ(output, "panel 1 bit\nthe take is a song\n") << readFile(root.path() + "/out.txt");
    const auto takes = takesIn(root.path() + "/Music", ".dff");
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(probe(takes[0], "stream=codec_name,sample_rate,channels"),
              "codec_name=dsd_msbf\nsample_rate=352800\nchannels=2\n");
    const double seconds = std::stod(probe(takes[0], "format=duration").substr(9));
    EXPECT_GE(seconds, 10.0);
    EXPECT_LT(seconds, 30.0);
    // The sound data chunk: two channels interleaved byte by byte, all of it
    // the DAC's own silence, as the pass-through loop carried it.
    const auto whole = dsdiffSoundData(takes[0]);
    ASSERT_TRUE(whole.has_value());
    const std::string& data = *whole;
    const uint64_t size = data.size();
    EXPECT_EQ(size % 2, 0u);
    EXPECT_GE(size, static_cast<uint64_t>(2822400 / 8 * 2 * 10));
    std::set<char> bytes(data.begin(), data.end());
    EXPECT_EQ(bytes.size(), 1u);
    EXPECT_TRUE(bytes.count(static_cast<char>(0x69)) == 1 || bytes.count(static_cast<char>(0x96)) == 1);
}

// A take through each of the device machine's drivers, its inputs carrying
// their known signal: the DSDIFF (or WAV) file's two channels are inputs 0
// and 1 sample by sample, in one stretch (no buffer lost, repeated or
// swapped, no bit out of order) but where the device says it lost one.
struct SignalDevice {
    const char* name;
    bool dac;  // the 2-channel DAC, else the multi-channel device
    int rate;
    int pcmBits = 0;  // a PCM take of these bits (a WAV file), else DSD
};
void PrintTo(const SignalDevice& d, std::ostream* os) { *os << d.name; }

class RecordingAppSignal : public RecordingApp, public ::testing::WithParamInterface<SignalDevice> {};

TEST_P(RecordingAppSignal, ATakeIsTheInputsSignalSampleBySample) {
    const SignalDevice device = GetParam();
    const std::string dacLine = "USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000|VARN 2ch DAC|dac";
    if (!startDeviceMachine(device.dac ? dacLine : readFile(STUDIO_DEVICES), true))
        FAIL() << kNoDeviceMachine;
    std::vector<std::shared_ptr<platform::com::InprocModule>> drivers(1);
    CLXPreferences preferences;
    if (device.dac) {
        chooseTheTwoChannelDacAtDsd64(preferences, drivers[0]);
        if (HasFatalFailure()) return;
        preferences.setString("AudioSampleRate", wide(std::to_string(device.rate)));
        preferences.setDword("TDDAC3RSampleRate", static_cast<uint32_t>(device.rate));
    } else {
        ASSERT_EQ(platform::com::InprocModule::load(EX_DRIVER_PATH, drivers[0]), platform::com::S_OK);
        ASSERT_EQ(drivers[0]->registerServer(), platform::com::S_OK);
        useDevice("48000");  // the device machine's device comes first at start-up
        preferences.setDword("QoISampleRate", static_cast<uint32_t>(device.rate));
    }
    std::string output;
    {
        Program app(root.path() + "/out.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        output = python(R"(
import re, subprocess
# Input periods the program never got, as the device counts them (its line
# in the device machine's list).
def lost():
    listed = subprocess.run([sys.argv[4], 'list'], check=True, capture_output=True, text=True).stdout
    line = next(l for l in listed.split('\n') if sys.argv[5] in l)
    found = re.search(r' lost=(\d+)', line)
    return int(found.group(1)) if found else 0
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'PlayerInformation/CurrentTime', 'Transport/Rec',
                       'SongListControl/NumOfSong', 'RecSetting/BitDepth')
        if sys.argv[3] == '24':
            await send(ws, 'setvalue', 'RecSetting/BitDepth', 'i', '2')
            await until(ws, value('RecSetting/BitDepth', '2'))
        before = lost()
        await record_until(ws, '00:00:05.000')
        await stop_take(ws, '1')
        print('the take is a song')
        print('lost while it recorded', lost() - before)
asyncio.run(main())
)",
                        std::to_string(device.pcmBits) + " '" + DEVSIM_TOOL + "' " +
                            (device.dac ? "PID_0312" : "PID_0318"));
    }
    for (auto& d : drivers) d->unregisterServer();
    // Input periods the device says the program never got while it
    // recorded: the DAC's halves are shared memory, so a host held up longer
    // than a half on a busy machine passes one over. (Periods passed over
    // before the take and after it, while the stream runs and nothing
    // records, do not count: they cannot break the take.)
    const std::string said = "the take is a song\nlost while it recorded ";
    ASSERT_EQ(output.rfind(said, 0), 0u) << output << readFile(root.path() + "/out.txt");
    const size_t lost = std::stoul(output.substr(said.size()));
    const bool pcm = device.pcmBits > 0;
    const auto takes = takesIn(root.path() + "/Music", pcm ? ".wav" : ".dff");
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(probe(takes[0], "stream=codec_name,sample_rate,channels"),
              pcm ? "codec_name=pcm_s" + std::to_string(device.pcmBits) + "le\nsample_rate=" +
                        std::to_string(device.rate) + "\nchannels=2\n"
                  : "codec_name=dsd_msbf\nsample_rate=" + std::to_string(device.rate / 8) + "\nchannels=2\n");
    const std::optional<std::string> data = pcm ? std::optional<std::string>(wavData(takes[0])) : dsdiffSoundData(takes[0]);
    ASSERT_TRUE(data.has_value());
    // Two channels interleaved: byte by byte in DSD, sample by sample in PCM.
    const size_t unitBytes = pcm ? size_t(device.pcmBits) / 8 : 1;
    ASSERT_GE(data->size(), (pcm ? size_t(device.rate) * unitBytes : size_t(device.rate) / 8) * 2 * 5);
    platform::devsim::SignalTake take;
    take.dsd = !pcm;
    take.pcmBits = pcm ? uint32_t(device.pcmBits) : 32;
    take.pcmTolerance = pcm ? 1 : 0;  // the program's PCM goes through floats, which round to the upper bits
    take.channels = 2;
    take.length = data->size() / (2 * unitBytes);
    take.unit = [&](uint32_t c, size_t i) {
        uint32_t v = 0;
        for (size_t b = 0; b < unitBytes; ++b) v |= uint32_t(uint8_t((*data)[(2 * i + c) * unitBytes + b])) << (8 * b);
        return v;
    };
    const auto compared = platform::devsim::compareWithInputSignal(take);
    EXPECT_EQ(compared.problem, "");
    ASSERT_FALSE(compared.stretches.empty());
    // One stretch, or a break for each period the device says the program
    // never got, each going on later in the signal (nothing repeated).
    if (lost > 0) std::printf("the device lost %zu input periods while the program recorded\n", lost);
    EXPECT_LE(compared.stretches.size(), lost + 1) << "lost while it recorded: " << lost;
    for (size_t s = 1; s < compared.stretches.size(); ++s) {
        const auto& before = compared.stretches[s - 1];
        EXPECT_GT(compared.stretches[s].signalIndex, before.signalIndex + before.length)
            << "from signal byte " << before.signalIndex + before.length << " on, the take goes on at "
            << compared.stretches[s].signalIndex;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, RecordingAppSignal,
                         ::testing::Values(SignalDevice{"Dac_Dsd64", true, 2822400},
                                           SignalDevice{"Dac_Dsd128", true, 5644800},
                                           SignalDevice{"MultiChannel_Dsd64", false, 2822400},
                                           SignalDevice{"MultiChannel_Dsd256", false, 11289600},
                                           SignalDevice{"Dac_Pcm96k_24bit", true, 96000, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// A take cut off by kill -9 is found at the next start: its header is made
// to say what reached the disk, it becomes a song, and the page says so.
// Every sample of it is one the device delivered, in order.
TEST_F(RecordingApp, ATakeCutOffByACrashIsASongAfterTheNextStart) {
    useDevice("48000");
    const std::string delivered = root.path() + "/delivered.raw";
    InputToneLogged tone(delivered);
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const std::string markers = std::string(settings) + "/Lumivex/UnfinishedTakes";
    const auto markerCount = [&] {
        std::error_code ec;
        return std::distance(fs::directory_iterator(markers, ec), fs::directory_iterator());
    };
    {
        Program app(root.path() + "/out.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        const std::string output = recordUntil("00:00:03.000");
        ASSERT_EQ(output, "recording\n") << readFile(root.path() + "/out.txt");
        EXPECT_EQ(markerCount(), 1);
        app.signal(SIGKILL);
        ASSERT_EQ(app.exitCode(), 128 + SIGKILL);
    }
    // The next start logs no input of its own.
    ::unsetenv("LUMIVEX_SIM_INPUT_LOG");
    const auto takes = takesIn(root.path() + "/Music", ".wav");
    ASSERT_EQ(takes.size(), 1u);
    // As the kill left it: sound data on disk, a header that says there is none.
    EXPECT_TRUE(wavData(takes[0]).empty());
    const auto killedBytes = fs::file_size(takes[0]);
    ASSERT_GT(killedBytes, 2u * 48000 * 4);
    fs::remove(root.path() + "/url");
    {
        Program app(root.path() + "/out2.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out2.txt");
        const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'Alert/ShowAlertWindow', 'Alert/Message')
        await until(ws, value('SongListControl/NumOfSong', '1'))
        print('the take is a song')
        await until(ws, value('Alert/ShowAlertWindow', '1'))
        await send(ws, 'getvalue', 'Alert/Message')
        f = await until(ws, value('Alert/Message'))
        print('the alert names it', sys.argv[3] in f[3])
asyncio.run(main())
)",
                                          "'" + takes[0] + "'");
        EXPECT_EQ(output, "the take is a song\nthe alert names it True\n") << readFile(root.path() + "/out2.txt");
        EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out2.txt");
    }
    EXPECT_EQ(markerCount(), 0);
    // Whole frames of what was on disk, and ffprobe's length is theirs.
    const std::string data = wavData(takes[0]);
    EXPECT_EQ(data.size() % 4, 0u);
    EXPECT_GE(data.size(), 2u * 48000 * 4);
    EXPECT_LE(data.size() + 44, killedBytes);
    EXPECT_EQ(probe(takes[0], "stream=codec_name"), "codec_name=pcm_s16le\n");
    EXPECT_NEAR(std::stod(probe(takes[0], "format=duration").substr(9)), data.size() / 4.0 / 48000.0, 0.001);
    EXPECT_EQ(deliveredStretches(data, 16, readFile(delivered)), 1);
    const std::string rows = runCommand("sqlite3 '" + std::string(settings) +
                                        "/Lumivex/Lumivex.db' 'SELECT SampleRate, NumChannels FROM Library'");
    EXPECT_EQ(rows, "48000|2\n");
    // As a take ended by Rec, it is a song of the playlist "Recording".
    EXPECT_EQ(runCommand("sqlite3 '" + std::string(settings) + "/Lumivex/Lumivex.db' 'SELECT Title FROM Recording'"),
              fs::path(takes[0]).stem().string() + "\n");
}

// At start-up the 2-channel DAC the device machine has attached is chosen
// (with the rate and buffer size kept for it), whatever device the settings name.
TEST_F(RecordingApp, AtStartUpAnAttachedTwoChannelDacIsChosen) {
    if (!startDeviceMachine("USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000|VARN 2ch DAC|dac"))
        FAIL() << kNoDeviceMachine;
    std::shared_ptr<platform::com::InprocModule> dac;
    ASSERT_EQ(platform::com::InprocModule::load(DAC_DRIVER_PATH, dac), platform::com::S_OK);
    ASSERT_EQ(dac->registerServer(), platform::com::S_OK);
    useDevice("48000");  // the loopback driver
    {
        Program app(root.path() + "/out.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
    }
    dac->unregisterServer();
    CLXPreferences preferences;
    EXPECT_EQ(preferences.getString("AudioDevice", u""), u"VARN 2ch 1zar Audio Device");
    EXPECT_EQ(preferences.getString("AudioSampleRate", u""), u"5644800");
    EXPECT_EQ(preferences.getDword("ConnectedTDDAC3R", 0), 1);
}

// At start-up an attached multi-channel device is chosen through its driver
// (with the rate kept for it), ahead of an attached 2-channel DAC and
// whatever device the settings name. The machine is the one tools/studio.sh
// gives a new user: its 8-channel device and its 2-channel DAC.
TEST_F(RecordingApp, AtStartUpAnAttachedMultiChannelDeviceIsChosenFirst) {
    const std::string machine = readFile(STUDIO_DEVICES);
    ASSERT_NE(machine.find("USB\\VID_0E1B&PID_0318&MI_00\\"), std::string::npos) << machine;
    ASSERT_NE(machine.find("USB\\VID_0E1B&PID_0312&MI_00\\"), std::string::npos) << machine;
    if (!startDeviceMachine(machine)) FAIL() << kNoDeviceMachine;
    std::vector<std::shared_ptr<platform::com::InprocModule>> drivers(2);
    ASSERT_EQ(platform::com::InprocModule::load(EX_DRIVER_PATH, drivers[0]), platform::com::S_OK);
    ASSERT_EQ(platform::com::InprocModule::load(DAC_DRIVER_PATH, drivers[1]), platform::com::S_OK);
    for (auto& d : drivers) ASSERT_EQ(d->registerServer(), platform::com::S_OK);
    useDevice("48000");  // the loopback driver
    CLXPreferences().setDword("QoISampleRate", 2822400);
    {
        Program app(root.path() + "/out.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
    }
    for (auto& d : drivers) d->unregisterServer();
    CLXPreferences preferences;
    EXPECT_NE(preferences.getString("AudioDevice", u"").find(u"VARN Ex ASIO Driver"), std::u16string::npos)
        << std::string(preferences.getString("AudioDevice", u"").begin(), preferences.getString("AudioDevice", u"").end());
    EXPECT_EQ(preferences.getString("AudioSampleRate", u""), u"2822400");
    EXPECT_EQ(preferences.getDword("ConnectedQoI", 0), 1);
    EXPECT_EQ(preferences.getDword("ConnectedTDDAC3R", 0), 0);
}

// The 2-channel DAC's controls over its System Exclusive messages, with the
// DAC's MIDI ports simulated in the program: it is asked whether it is there,
// the input type follows the recording setting, a take lights its recording
// indicator and moves the volume to the device, the master volume reaches
// the DAC, and what is changed on the DAC itself reaches the parameters.
TEST_F(RecordingApp, TheTwoChannelDacFollowsAndReportsOverItsSysEx) {
    if (!startDeviceMachine("USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000|VARN 2ch DAC|dac"))
        FAIL() << kNoDeviceMachine;
    std::shared_ptr<platform::com::InprocModule> dac;
    CLXPreferences preferences;
    chooseTheTwoChannelDacAtDsd64(preferences, dac);
    if (HasFatalFailure()) return;
    const std::string midi = root.path() + "/midi";
    fs::create_directories(midi);
    std::ofstream(midi + "/panel") << "0 100\n";
    ::setenv("LUMIVEX_SIMULATED_DAC_MIDI", midi.c_str(), 1);
    std::string output;
    {
        Program app(root.path() + "/out.txt");
        ::unsetenv("LUMIVEX_SIMULATED_DAC_MIDI");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        output = python(R"(
import os
MIDI = sys.argv[3]
REQUEST = 'F0 6A 30 00 01 3A 0E 00 F7'
def sent():
    try:
        with open(MIDI + '/sent') as f: return f.read().splitlines()
    except FileNotFoundError: return []
def requests(): return sent().count(REQUEST)
async def sent_line(line, limit=120):
    for _ in range(limit * 20):
        if line in sent(): return
        await asyncio.sleep(0.05)
    raise TimeoutError(line)
async def requests_after(n, more, limit=120):
    for _ in range(limit * 20):
        if requests() >= n + more: return
        await asyncio.sleep(0.05)
    raise TimeoutError('state requests')
def panel(text):
    with open(MIDI + '/panel.part', 'w') as f: f.write(text)
    os.rename(MIDI + '/panel.part', MIDI + '/panel')
def position(step): return ((step - 71) / 183) ** 2.5
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'Transport/Rec', 'MasterVolume/Volume',
                       'RecSetting/InputType', 'Alert/Message')
        await sent_line('F0 6A 30 00 01 3A 50 00 55 F7')
        await requests_after(0, 1)
        print('asked and answered')
        # Line (the setting starts at Phono).
        await send(ws, 'setvalue', 'RecSetting/InputType', 'i', '0')
        await sent_line('F0 6A 30 00 01 3A 41 00 00 00 F7')
        print('input type sent')
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, lambda f: value('RecoderInformation/RecorderStatus', '2')(f) or value('Alert/Message')(f) and f[3] != '')
        await sent_line('F0 6A 30 00 01 3A 41 02 00 02 F7')
        # The take also puts the slider on the device's own volume (full, sent
        # to the DAC); a change made before that switch would be replaced.
        await sent_line('F0 6A 30 00 01 3A 41 01 01 7E F7')
        print('indicator on')
        await send(ws, 'setvalue', 'MasterVolume/Volume', 'f', '0.5')
        await sent_line('F0 6A 30 00 01 3A 41 01 01 51 F7')
        print('volume sent')
        # Changes made on the DAC: the program takes the ones after the first it reads.
        for text in ('1 130\n', '0 140\n'):
            n = requests()
            panel(text)
            await requests_after(n, 2)
        panel('1 150\n')
        seen = {}
        def reported(f):
            if value('RecSetting/InputType')(f): seen['type'] = f[3]
            if value('MasterVolume/Volume')(f): seen['volume'] = float(f[3])
            return seen.get('type') == '1' and abs(seen.get('volume', -1) - position(150)) < 1e-4
        await until(ws, reported)
        print('input type and volume reported')
        await send(ws, 'setvalue', 'Transport/Rec', 'e', '')
        await until(ws, value('RecoderInformation/RecorderStatus', '0'))
        await sent_line('F0 6A 30 00 01 3A 41 02 00 00 F7')
        print('indicator off')
asyncio.run(main())
)",
                        midi);
        EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out.txt");
    }
    dac->unregisterServer();
    EXPECT_EQ(output,
              "asked and answered\ninput type sent\nindicator on\nvolume sent\ninput type and volume reported\n"
              "indicator off\n")
        << readFile(root.path() + "/out.txt") << readFile(midi + "/sent");
    // The input type is kept for the next start, and the DAC is put back to
    // its first input as the program ends.
    EXPECT_EQ(CLXPreferences().getDword("TDDAC3RInputIndex", 0), 1);
    const std::string sent = readFile(midi + "/sent");
    EXPECT_EQ(sent.substr(sent.rfind("F0", sent.size() - 2)), "F0 6A 30 00 01 3A 41 00 00 00 F7\n");
}

// The 2-channel DAC unplugged and plugged again on the device machine: the
// device rate display follows, and the DAC is opened again.
TEST_F(RecordingApp, TheRateDisplayFollowsTheDacUnpluggedAndPluggedAgain) {
    const std::string id = "USB\\VID_0E1B&PID_0312&MI_00\\7&1A2B3C&0&0000";
    if (!startDeviceMachine(id + "|VARN 2ch DAC|dac")) FAIL() << kNoDeviceMachine;
    std::shared_ptr<platform::com::InprocModule> dac;
    ASSERT_EQ(platform::com::InprocModule::load(DAC_DRIVER_PATH, dac), platform::com::S_OK);
    ASSERT_EQ(dac->registerServer(), platform::com::S_OK);
    useDevice("48000");
    CLXPreferences().setDword("TDDAC3RSampleRate", 2822400);
    std::string output;
    {
        Program app(root.path() + "/out.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        output = python(R"(
import subprocess
async def main():
    async with connect() as ws:
        await register(ws, 'DeviceSampleRateMenu/SampleRate')
        rate = (await until(ws, lambda f: value('DeviceSampleRateMenu/SampleRate')(f) and f[3] not in ('', 'No Device')))[3]
        print('open')
        subprocess.run([sys.argv[3], 'unplug', sys.argv[4]], check=True, capture_output=True)
        await until(ws, value('DeviceSampleRateMenu/SampleRate', 'No Device'))
        print('unplugged')
        subprocess.run([sys.argv[3], 'plug', sys.argv[4]], check=True, capture_output=True)
        await until(ws, value('DeviceSampleRateMenu/SampleRate', rate))
        print('open again')
asyncio.run(main())
)",
                        std::string(DEVSIM_TOOL) + " '" + id + "'");
    }
    dac->unregisterServer();
    EXPECT_EQ(output, "open\nunplugged\nopen again\n") << readFile(root.path() + "/out.txt");
}

// Every way out after a take that is then played: the page's quit request,
// Ctrl-C in the terminal and the last page closing. The players, recorders
// and monitors stop before what they read goes, and the program ends cleanly
// (a sanitizer build reports any use of what is gone), without the forced end.
class RecordingAppQuit : public RecordingApp, public ::testing::WithParamInterface<std::string> {};

TEST_P(RecordingAppQuit, AfterATakeThatPlaysTheProgramEndsCleanly) {
    useDevice("48000");
    Program app(root.path() + "/out.txt");
    ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
    const std::string way = GetParam();
    const std::string output = python(R"(
import os, signal
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'Transport/Rec',
                       'PlayerInformation/CurrentTime', 'PlayerInformation/PlayerStatus', 'Transport/PlayPause',
                       'SongListControl/NumOfSong', 'ProcessControl/QuitRequest', 'ProcessControl/QuitReply',
                       'ProcessControl/LumivexPID')
        pid = int((await until(ws, value('ProcessControl/LumivexPID')))[3])
        await record_until(ws, '00:00:02.000')
        await stop_take(ws, '1')
        # The take is the current song: it plays.
        await until(ws, value('PlayerInformation/PlayerStatus', '1'))
        await send(ws, 'setvalue', 'Transport/PlayPause', 'e', '')
        await until(ws, value('PlayerInformation/PlayerStatus', '0'))
        await until(ws, lambda f: value('PlayerInformation/CurrentTime')(f) and f[3] >= '00:00:00.300')
        print('recorded and playing')
        if sys.argv[3] == 'request':
            await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
            await until(ws, value('ProcessControl/QuitReply', '1'))
        elif sys.argv[3] == 'interrupt':
            os.kill(pid, signal.SIGINT)
            try:
                await until(ws, lambda f: False)
            except Exception:
                pass
asyncio.run(main())
)",
                                      way);
    EXPECT_EQ(output, "recorded and playing\n") << readFile(root.path() + "/out.txt");
    const auto asked = std::chrono::steady_clock::now();
    const auto code = app.exitCode();
    ASSERT_TRUE(code.has_value()) << readFile(root.path() + "/out.txt");
    EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
    EXPECT_EQ(leftovers(readFile(root.path() + "/out.txt")), "");
    std::cout << way << ": ended " << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
              << " s after the quit" << std::endl;
    const auto takes = takesIn(root.path() + "/Music", ".wav");
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_GE(std::stod(probe(takes[0], "format=duration").substr(9)), 2.0);
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, RecordingAppQuit, ::testing::Values("request", "interrupt", "lastclose"));

// Every way out while a take records: the page's quit request, Ctrl-C, a
// termination request and the last page closing. The program ends in order,
// without the forced end, its socket and pages gone. The take's file is
// finished (ffprobe reads it to its last frame) and, as after a crash, the
// next start makes it a song and says so. A take that became a song before
// the quit is not imported again.
class RecordingAppQuitDuringATake : public RecordingApp, public ::testing::WithParamInterface<std::string> {};

TEST_P(RecordingAppQuitDuringATake, TheTakeIsASongAfterTheNextStart) {
    useDevice("48000");
    const char* settings = std::getenv("LUMIVEX_CONFIG_DIR");
    ASSERT_NE(settings, nullptr);
    const std::string markers = std::string(settings) + "/Lumivex/UnfinishedTakes";
    const auto markerCount = [&] {
        std::error_code ec;
        return std::distance(fs::directory_iterator(markers, ec), fs::directory_iterator());
    };
    const std::string way = GetParam();
    {
        Program app(root.path() + "/out.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out.txt");
        const std::string output = python(R"(
import os, signal
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'Transport/Rec', 'PlayerInformation/CurrentTime',
                       'SongListControl/NumOfSong', 'ProcessControl/QuitRequest', 'ProcessControl/QuitReply',
                       'ProcessControl/LumivexPID', 'SongInformation/Title')
        pid = int((await until(ws, value('ProcessControl/LumivexPID')))[3])
        await record_until(ws, '00:00:01.000')
        await stop_take(ws, '1')
        await until(ws, lambda f: value('SongInformation/Title')(f) and f[3].startswith('Recording_'))
        await record_until(ws, '00:00:02.000')
        print('second take recording')
        if sys.argv[3] == 'request':
            await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
            await until(ws, value('ProcessControl/QuitReply', '1'))
        elif sys.argv[3] in ('interrupt', 'terminate'):
            os.kill(pid, signal.SIGINT if sys.argv[3] == 'interrupt' else signal.SIGTERM)
            try:
                await until(ws, lambda f: False)
            except Exception:
                pass
asyncio.run(main())
)",
                                          way);
        ASSERT_EQ(output, "second take recording\n") << readFile(root.path() + "/out.txt");
        const auto code = app.exitCode();
        ASSERT_TRUE(code.has_value()) << readFile(root.path() + "/out.txt");
        EXPECT_EQ(*code, 0) << readFile(root.path() + "/out.txt");
        EXPECT_EQ(leftovers(readFile(root.path() + "/out.txt")), "");
    }
    // The first take is a song and has no marker left; the second keeps its own.
    EXPECT_EQ(markerCount(), 1);
    const auto takes = takesIn(root.path() + "/Music", ".wav");
    ASSERT_EQ(takes.size(), 2u);
    // The quit finished the file: its header's sizes are final, and ffprobe's
    // length is that of all the data on disk (16-bit stereo, the default).
    const auto finished = [&](const std::string& take) {
        const std::string data = wavData(take);
        EXPECT_EQ(data.size() + 44, fs::file_size(take)) << take;
        EXPECT_EQ(probe(take, "stream=codec_name"), "codec_name=pcm_s16le\n");
        const double seconds = std::stod(probe(take, "format=duration").substr(9));
        EXPECT_NEAR(seconds, data.size() / 4.0 / 48000.0, 0.001) << take;
        return seconds;
    };
    EXPECT_GE(finished(takes[1]), 2.0);
    const auto quitBytes = fs::file_size(takes[1]);
    fs::remove(root.path() + "/url");
    {
        Program app(root.path() + "/out2.txt");
        ASSERT_TRUE(ready(app)) << readFile(root.path() + "/out2.txt");
        const std::string output = python(R"(
async def main():
    async with connect() as ws:
        await register(ws, 'SongListControl/NumOfSong', 'Alert/ShowAlertWindow', 'Alert/Message')
        await until(ws, value('SongListControl/NumOfSong', '2'))
        print('the take is a song')
        await until(ws, value('Alert/ShowAlertWindow', '1'))
        await send(ws, 'getvalue', 'Alert/Message')
        m = (await until(ws, value('Alert/Message')))[3]
        print('the alert says so', m.startswith(text('Recording_TakesRecovered')))
        print('it names the quit take only', sys.argv[4] in m and sys.argv[3] not in m)
asyncio.run(main())
)",
                                          "'" + takes[0] + "' '" + takes[1] + "'");
        EXPECT_EQ(output, "the take is a song\nthe alert says so True\nit names the quit take only True\n")
            << readFile(root.path() + "/out2.txt");
        EXPECT_EQ(app.terminate(), 0) << readFile(root.path() + "/out2.txt");
    }
    EXPECT_EQ(markerCount(), 0);
    // Nothing was repaired, and each take is one song of the library.
    EXPECT_EQ(fs::file_size(takes[1]), quitBytes);
    finished(takes[1]);
    const std::string rows = runCommand("sqlite3 '" + std::string(settings) +
                                        "/Lumivex/Lumivex.db' 'SELECT Title, SampleRate FROM Library ORDER BY Title'");
    EXPECT_EQ(rows, fs::path(takes[0]).stem().string() + "|48000\n" + fs::path(takes[1]).stem().string() + "|48000\n");
    // Both are songs of the playlist "Recording", the one ended by Rec and the one the quit ended.
    EXPECT_EQ(runCommand("sqlite3 '" + std::string(settings) +
                         "/Lumivex/Lumivex.db' 'SELECT Title FROM Recording ORDER BY Title'"),
              fs::path(takes[0]).stem().string() + "\n" + fs::path(takes[1]).stem().string() + "\n");
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, RecordingAppQuitDuringATake,
                         ::testing::Values("request", "interrupt", "terminate", "lastclose"));

// Quitting while busy on the simulated machine's devices, as tools/studio.sh
// runs it (the 8-channel device through its ASIO driver over the device
// daemon): each way out once while a take records or a song plays. The
// program ends with 0 in order, never through the forced end, its socket and
// pages gone, and a take's file is finished: its header holds all the sound
// data on the disk, which ffprobe reads.
struct BusyQuit {
    const char* way;   // request, interrupt or terminate
    const char* busy;  // take or play
};
void PrintTo(const BusyQuit& c, std::ostream* os) { *os << c.way << " while a " << c.busy << " runs"; }

class RecordingAppQuitOnTheDevices : public RecordingApp, public ::testing::WithParamInterface<BusyQuit> {};

TEST_P(RecordingAppQuitOnTheDevices, EndsInOrderAndKeepsTheTake) {
    if (!startDeviceMachine(readFile(STUDIO_DEVICES))) FAIL() << kNoDeviceMachine;
    std::vector<std::shared_ptr<platform::com::InprocModule>> drivers(2);
    ASSERT_EQ(platform::com::InprocModule::load(EX_DRIVER_PATH, drivers[0]), platform::com::S_OK);
    ASSERT_EQ(platform::com::InprocModule::load(DAC_DRIVER_PATH, drivers[1]), platform::com::S_OK);
    for (auto& d : drivers) ASSERT_EQ(d->registerServer(), platform::com::S_OK);
    useDevice("48000");  // the device machine's device comes first at start-up
    CLXPreferences().setDword("QoISampleRate", 2822400);  // DSD64
    const auto [way, busy] = GetParam();
    const std::string song = root.path() + "/tone.wav", out = root.path() + "/out.txt";
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + song + "' synth 30 sine 440 vol 0.5 2>&1");
    {
        Program app(out, std::string(busy) == "play" ? song : "");
        ASSERT_TRUE(ready(app)) << readFile(out);
        const std::string output = python(R"(
import os, signal
async def main():
    async with connect() as ws:
        await register(ws, 'RecoderInformation/RecorderStatus', 'Transport/Rec', 'PlayerInformation/CurrentTime',
                       'ProcessControl/QuitRequest', 'ProcessControl/QuitReply', 'ProcessControl/LumivexPID',
                       'DeviceSampleRateMenu/SampleRate')
        pid = int((await until(ws, value('ProcessControl/LumivexPID')))[3])
        await until(ws, value('DeviceSampleRateMenu/SampleRate', '2.8 MHz'))
        if sys.argv[4] == 'take':
            await record_until(ws, '00:00:02.000')
        else:
            await play_first_song(ws)
            await until(ws, lambda f: value('PlayerInformation/CurrentTime')(f) and f[3] >= '00:00:01.000')
        print('busy')
        if sys.argv[3] == 'request':
            await send(ws, 'setvalue', 'ProcessControl/QuitRequest', 'e', '')
            await until(ws, value('ProcessControl/QuitReply', '1'))
        else:
            os.kill(pid, signal.SIGINT if sys.argv[3] == 'interrupt' else signal.SIGTERM)
        try:
            await until(ws, lambda f: False)
        except websockets.ConnectionClosedOK:
            print('closed in order')
asyncio.run(main())
)",
                                          std::string(way) + " " + busy);
        EXPECT_EQ(output, "busy\nclosed in order\n") << readFile(out);
        EXPECT_EQ(app.exitCode().value_or(-1), 0) << readFile(out);
        EXPECT_EQ(leftovers(readFile(out)), "") << readFile(out);
    }
    for (auto& d : drivers) d->unregisterServer();
    const auto takes = takesIn(root.path() + "/Music", ".dff");
    if (std::string(busy) != "take") {
        EXPECT_TRUE(takes.empty());
        return;
    }
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(probe(takes[0], "stream=codec_name,sample_rate,channels"),
              "codec_name=dsd_msbf\nsample_rate=352800\nchannels=2\n");
    // The header counts the file to its end, and ffprobe's length is that of
    // all the sound data (352,800 bytes a second for each channel).
    const auto data = dsdiffSoundData(takes[0]);
    ASSERT_TRUE(data.has_value());
    const double seconds = std::stod(probe(takes[0], "format=duration").substr(9));
    EXPECT_GE(seconds, 2.0);
    EXPECT_NEAR(seconds, data->size() / 2.0 / 352800, 0.001);
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, RecordingAppQuitOnTheDevices,
                         ::testing::Values(BusyQuit{"request", "take"}, BusyQuit{"interrupt", "take"},
                                           BusyQuit{"terminate", "play"}),
                         [](const auto& info) { return std::string(info.param.way) + "_" + info.param.busy; });
