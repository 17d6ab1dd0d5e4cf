#include <player/app/startup/StartupSteps.h>

#include <shared/support/CLXPreferences.h>

#include <platform/registry/Registry.h>

#include <platform/threads/StopSignals.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <suite_wait.h>

#include <signal.h>

using namespace Lumivex;
namespace fs = std::filesystem;

namespace {
struct TempFolder {
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "lumivex-startup-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string touch(const std::string& name) const {
        std::ofstream(path + "/" + name) << "x";
        return path + "/" + name;
    }
    std::string path;
};
}  // namespace

TEST(CommandLineWords, QuotesAndBlanks) {
    EXPECT_EQ(splitCommandLine("  a\t\"b c\"\r\nd  "), (std::vector<std::string>{"a", "\"b c\"", "d"}));
    EXPECT_EQ(splitCommandLine(""), std::vector<std::string>{});
    EXPECT_EQ(joinCommandLine({"/a b/c.dsf", "/d.wav"}), "\"/a b/c.dsf\" /d.wav");
    EXPECT_EQ(splitCommandLine(joinCommandLine({"/a b/c.dsf", "/d.wav"})),
              (std::vector<std::string>{"\"/a b/c.dsf\"", "/d.wav"}));
}

TEST(CommandLineWords, FilesAndTheShellMarker) {
    const CommandLine files = parseCommandLine("\"/music/a b.dsf\" /music/c.wav relative.wav");
    EXPECT_FALSE(files.startedByBrowserShell);
    EXPECT_EQ(files.files, (std::vector<std::string>{"/music/a b.dsf", "/music/c.wav"}));
    const CommandLine shell = parseCommandLine("lumivexbrowser /music/c.wav");
    EXPECT_TRUE(shell.startedByBrowserShell);
    EXPECT_TRUE(shell.files.empty());
    EXPECT_TRUE(parseCommandLine("").files.empty());
}

TEST(AbnormalEnd, RunMarkerAndCleanUp) {
    TempFolder temp, images;
    CLXPreferences preferences;
    // The marker an earlier run in this process left is gone first.
    {
        platform::RegKey key;
        ASSERT_EQ(platform::reg::openKey(platform::RegKey::currentUser(), CLXPreferences::kKeyName, key), platform::ERROR_SUCCESS);
        platform::reg::deleteValue(key, "AppHasNormallyQuit");
    }
    preferences.setString("Export_Disc_TempDirectory", std::u16string(images.path.begin(), images.path.end()));
    const std::string three = temp.touch("LumivexTempFile.abc.tmp");
    const std::string four = temp.touch("LumivexTempFile.abcd.tmp");
    fs::create_directories(images.path + "/LumivexDiscImage_20260101120000/sub");
    fs::create_directories(images.path + "/LumivexDiscImage_2026");
    // First run: no marker, no clean-up, the marker becomes 0.
    EXPECT_FALSE(checkAbnormalEnd(preferences, {temp.path}));
    EXPECT_EQ(preferences.getDword("AppHasNormallyQuit", -1), 0);
    EXPECT_TRUE(fs::exists(three));
    // The run ended without its shutdown: the next start cleans up.
    EXPECT_TRUE(checkAbnormalEnd(preferences, {temp.path}));
    EXPECT_EQ(preferences.getDword("AppHasNormallyQuit", -1), 0);
    EXPECT_FALSE(fs::exists(three));
    EXPECT_TRUE(fs::exists(four));
    EXPECT_FALSE(fs::exists(images.path + "/LumivexDiscImage_20260101120000"));
    EXPECT_TRUE(fs::exists(images.path + "/LumivexDiscImage_2026"));
    // After a normal quit nothing is cleaned.
    preferences.setDword("AppHasNormallyQuit", 1);
    temp.touch("LumivexTempFile.xyz.tmp");
    EXPECT_FALSE(checkAbnormalEnd(preferences, {temp.path}));
    EXPECT_TRUE(fs::exists(temp.path + "/LumivexTempFile.xyz.tmp"));
}

TEST(BrowserShell, StartedWithTheAddressAsItsOnlyArgument) {
    TempFolder folder;
    const std::string record = folder.path + "/arguments";
    const std::string program = folder.path + "/shell with blank";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '" << record << ".part'\nmv '"
                           << record << ".part' '" << record << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    const std::string url = "http://127.0.0.1:49152/?t=abc;touch /tmp/x";
    std::string started;
    ASSERT_TRUE(launchBrowserShell(program, url, &started));
    EXPECT_EQ(started, program);
    const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "[" + url + "]\n");
}

// The process opens no display of its own, but the browser it starts gets
// the one it was given; the browser's exit status comes back. The process
// withholds its display once and for good, so the steps run in a child of
// their own: a repeated run, and every later test here, keeps the display
// this process was given. Empty when all held, else what went wrong.
namespace {
std::string displayWithheldAndHandedToTheShell() {
    TempFolder folder;
    ::setenv("DISPLAY", ":42.0", 1);
    withholdDisplayFromThisProcess();
    const char* withheld = std::getenv("DISPLAY");
    if (withheld == nullptr || std::string(withheld) != ":none")
        return std::string("DISPLAY after withholding: ") + (withheld ? withheld : "(unset)");
    const std::string record = folder.path + "/display";
    const std::string program = folder.path + "/shell";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$DISPLAY\" > '" << record << "'\nexit 3\n";
    fs::permissions(program, fs::perms::owner_all);
    std::promise<int> exited;
    if (!launchBrowserShell(program, "http://127.0.0.1:1/", nullptr, [&](int status) { exited.set_value(status); }))
        return "the shell did not start";
    auto status = exited.get_future();
    if (status.wait_for(suite_test::kEventBound) != std::future_status::ready) return "the shell's exit never came back";
    if (const int code = status.get(); code != 3) return "the shell's exit status came back as " + std::to_string(code);
    std::ifstream in(record);
    const std::string seen((std::istreambuf_iterator<char>(in)), {});
    if (seen != ":42.0") return "the shell's DISPLAY: " + seen;
    return {};
}
}  // namespace

TEST(BrowserShell, GetsTheDisplayThatTheProgramWithholdsFromItself) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string fault = displayWithheldAndHandedToTheShell();
            std::fputs(fault.c_str(), stderr);  // shown when the child fails
            std::fflush(stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The program blocks SIGTERM and SIGINT in every thread for its stop watch;
// the browser it starts must still end on SIGTERM.
TEST(BrowserShell, EndsOnSigtermWhileTheProgramBlocksIt) {
    using namespace std::chrono_literals;
    TempFolder folder;
    platform::StopSignalWatch watch(2s, 7);
    const std::string record = folder.path + "/pid";
    const std::string program = folder.path + "/shell";
    // Not a shell script: the shell unblocks every signal as it starts and
    // would hide the mask it was given.
    std::ofstream(program) << "#!/usr/bin/perl\nopen(my $f, '>', '" << record << ".part') or die;\nprint $f \"$$\\n\";\n"
                           << "close($f);\nrename('" << record << ".part', '" << record << "');\nsleep 30;\n";
    fs::permissions(program, fs::perms::owner_all);
    std::promise<int> exited;
    ASSERT_TRUE(launchBrowserShell(program, "http://127.0.0.1:1/", nullptr, [&](int status) { exited.set_value(status); }));
    const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    pid_t pid = 0;
    std::ifstream(record) >> pid;
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    auto status = exited.get_future();
    if (status.wait_for(5s) != std::future_status::ready) {
        ::kill(pid, SIGKILL);
        status.wait();
        FAIL() << "the browser shell did not end on SIGTERM";
    }
    EXPECT_EQ(status.get(), 128 + SIGTERM);
}
