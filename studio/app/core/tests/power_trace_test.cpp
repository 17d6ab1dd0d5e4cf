// Power management through a fake inhibitor, trace lines through a test
// listener, FAT detection through an injected volume query.
#include <gtest/gtest.h>
#include <studio/app/core/FileSystemInfo.h>
#include <studio/app/core/PowerManager.h>
#include <studio/app/core/VLogger.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace Nerix;

namespace {

// Kept outside the inhibitor because PowerManager owns and destroys that object, and the test
// still has to read the counts afterwards.
struct Counts {
    int acquired = 0, released = 0, poked = 0;
};

// Stands in for the system's inhibitor: it records each call in the shared Counts and reports
// success from acquire, so the tests need neither a bus nor a display.
struct FakeInhibitor : IPowerInhibitor {
    Counts& counts;
    explicit FakeInhibitor(Counts& c) : counts(c) {}
    // The comma operator counts the call first and then yields true as the result.
    bool acquire(const std::string&) override { return ++counts.acquired, true; }
    void release() override { ++counts.released; }
    void poke() override { ++counts.poked; }
    std::string describe() const override { return "fake"; }
};

// Keeps each trace line with its level, in order of arrival, so a test can check both after
// tracing has been switched off.
struct Lines : VLogger::IF::Listener {
    std::vector<std::pair<int, juce::String>> seen;
    void traceLine(int level, const juce::String& line) override { seen.emplace_back(level, line); }
};

struct CapturingLog : juce::Logger {
    juce::StringArray lines;
    void logMessage(const juce::String& m) override { lines.add(m); }
};

}  // namespace

// Creation must acquire once and start the wakeup timer, and destruction must release once. The
// inner block ends the manager's life so that the release can be counted.
TEST(PowerManager, KeepsTheSystemAwakeFromCreationToDestruction) {
    // JUCE timers need the message manager, which this object sets up for the length of the test.
    juce::ScopedJuceInitialiser_GUI gui;
    Counts fake;
    {
        PowerManager power(std::make_unique<FakeInhibitor>(fake));
        EXPECT_EQ(fake.acquired, 1);
        EXPECT_EQ(fake.released, 0);
        EXPECT_TRUE(power.getWakeupTimer().isTimerRunning());
        EXPECT_EQ(power.getWakeupTimer().getTimerInterval(), 30000);
        // Calls the timer's callback by hand: the interval is 30000 ms, and the test should not
        // wait half a minute for one poke.
        power.getWakeupTimer().timerCallback();
        EXPECT_EQ(fake.poked, 1);
    }
    EXPECT_EQ(fake.acquired, 1);
    EXPECT_EQ(fake.released, 1);
}

// Takes away both ways of reaching the system, the display and the bus, then expects acquire to
// fail twice but to log a single line. poke and release must still be harmless after a failed
// acquire.
TEST(PowerManager, WithoutBusOrDisplayItIsANoOpSaidOnce) {
    juce::ScopedJuceInitialiser_GUI gui;
    const char* display = std::getenv("DISPLAY");
    // Copied into a string because the pointer from getenv may no longer hold once the environment
    // is changed below.
    const std::string savedDisplay = display != nullptr ? display : "";
    if (!savedDisplay.empty()) {  // under Xvfb the screen-saver reset works
        auto inhibitor = createSystemPowerInhibitor();
        EXPECT_TRUE(inhibitor->acquire("test"));
        inhibitor->poke();
        inhibitor->release();
    }
    ::unsetenv("DISPLAY");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumivex-test-bus", 1);
    CapturingLog log;
    juce::Logger::setCurrentLogger(&log);
    {
        auto inhibitor = createSystemPowerInhibitor();
        EXPECT_FALSE(inhibitor->acquire("test"));
        EXPECT_FALSE(inhibitor->acquire("test"));
        inhibitor->poke();
        inhibitor->release();
    }
    // JUCE keeps only a plain pointer to the current logger and does not own it, so it is detached
    // before log goes out of scope.
    juce::Logger::setCurrentLogger(nullptr);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Later tests in the same process see the same environment, so the display is put back if
    // there was one.
    if (!savedDisplay.empty()) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
    EXPECT_EQ(log.lines.size(), 1);
}

// A line traced while the sink is disabled must not reach the listener, so exactly three of the
// four calls below are seen.
TEST(Trace, LinesCarryTimeMessageFileAndLineOnlyWhileEnabled) {
    auto* sink = VLogger::getInstance();
    EXPECT_EQ(sink, VLogger::getInstance());
    EXPECT_FALSE(sink->isEnabled());  // nothing in the program enables it
    Lines lines;
    sink->addListener(&lines);
    NERIX_TRACE("showModalDialog bgn");
    EXPECT_TRUE(lines.seen.empty());

    sink->setEnabled(true);
    NERIX_TRACE("showModalDialog bgn");
    // Checks two clean-ups at once: the line break, tab and blank at the end of the text are
    // dropped, and a path with backslashes is cut to its last part, Dialogs.cpp.
    sink->trace(3, "C:\\src\\gui\\Dialogs.cpp", 42, "export %d songs\n\t ", 7);
    // 3000 characters go in and 2047 are expected out, the longest message the sink passes on.
    sink->trace(0, "/src/a/b.cpp", 7, "%s", std::string(3000, 'x').c_str());
    sink->setEnabled(false);
    // The sink outlives this test while lines does not, so the listener is removed before the
    // first ASSERT that could leave the function early.
    sink->removeListener(&lines);

    ASSERT_EQ(lines.seen.size(), 3u);
    const std::regex first(R"(\d{4} \d{2} \d{2} \d{2}:\d{2}:\d{2} showModalDialog bgn, power_trace_test\.cpp Line \d+)");
    EXPECT_TRUE(std::regex_match(lines.seen[0].second.toStdString(), first)) << lines.seen[0].second;
    EXPECT_EQ(lines.seen[1].first, 3);
    EXPECT_TRUE(lines.seen[1].second.endsWith(" export 7 songs, Dialogs.cpp Line 42")) << lines.seen[1].second;
    EXPECT_TRUE(lines.seen[2].second.endsWith(std::string(2047, 'x') + ", b.cpp Line 7"));
    // The endsWith check above would also pass for a longer run of x; this one shows that the text
    // really was cut.
    EXPECT_FALSE(lines.seen[2].second.contains(std::string(2048, 'x')));

    // juce::Time counts months from 0, so month 0 is January and prints as 01.
    const juce::Time when(2024, 0, 5, 7, 8, 9);
    EXPECT_EQ(VLogger::DebugIF::formatLine(when, "x", "f.cpp", 1), "2024 01 05 07:08:09 x, f.cpp Line 1");
}

// Two lines must be in the file while the logger lives, and still only two after it is gone,
// although the sink stays enabled for one more trace.
TEST(Trace, TheLoggerWritesFlushedLinesAndDetaches) {
    const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("lumivex-trace", ".log", false);
    auto* sink = VLogger::getInstance();
    {
        NerixLogger logger(file);
        sink->setEnabled(true);
        NERIX_TRACE("write bgn");
        NERIX_TRACE("write end");
        // Flushed at once: readable while the logger still runs.
        juce::StringArray lines;
        file.readLines(lines);
        // The line break after the last entry can show up as an empty line, which would upset the
        // count.
        lines.removeEmptyStrings();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[1].contains("write end, power_trace_test.cpp Line"));
    }
    NERIX_TRACE("after");  // the logger has left the list
    sink->setEnabled(false);
    juce::StringArray lines;
    file.readLines(lines);
    lines.removeEmptyStrings();
    EXPECT_EQ(lines.size(), 2);
    file.deleteFile();
}

// The volume query is injected: each one returns a fixed file system name and notes in asked which
// path it was given.
TEST(FileSystemInfo, FatVolumesByName) {
    std::string asked;
    auto volume = [&asked](std::optional<std::string> name) {
        // name is captured by value because the returned function outlives this call; asked is
        // shared by reference so that the test can read it.
        return [&asked, name](const std::string& path) {
            asked = path;
            return name;
        };
    };
    struct Case { std::optional<std::string> name; bool fat; };
    // The name must begin with FAT in either letter case: exFAT only contains it, FA is too short,
    // and a query without an answer counts as not FAT.
    const Case cases[] = {{"FAT", true}, {"FAT32", true}, {"fat16", true}, {"exFAT", false},
                          {"NTFS", false}, {"ext4", false}, {std::nullopt, false}, {"FA", false}};
    const std::string tmp = std::filesystem::temp_directory_path().string();
    for (const auto& c : cases) EXPECT_EQ(FileSystemInfo(tmp, volume(c.name)).isFat(), c.fat) << c.name.value_or("-");

    // A file not written yet: its nearest existing folder is asked.
    EXPECT_TRUE(FileSystemInfo(tmp + "/no-such-folder/take_0.dff", volume("FAT32")).isFat());
    EXPECT_EQ(asked, tmp);
    // Cleared so that the check below can tell that an empty path is answered without asking the
    // query at all.
    asked.clear();
    EXPECT_FALSE(FileSystemInfo("", volume("FAT")).isFat());
    EXPECT_TRUE(asked.empty());

    // The real query on this machine's temporary folder.
    EXPECT_TRUE(FileSystemInfo::statfsQuery(tmp).has_value());
    EXPECT_FALSE(FileSystemInfo::statfsQuery("/no/such/path").has_value());
}
