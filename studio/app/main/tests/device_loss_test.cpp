// The device daemon killed and started again at random moments, over and
// over, while a user works: idle, playing, recording, exporting, with the
// launcher, the project settings or a message open and just after they were
// cancelled, and after another project was handed over. The studio (the
// sanitized build under the suite) must live through every loss, keep a take
// that was being recorded, and run on the daemon once it is back. The seed of
// the moments is printed; LUMIVEX_DEVICE_LOSS_SEED repeats a run.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <suite_test_paths.h>

#include "studio_program_support.h"

namespace {

using studio_test::dialogOf;
using studio_test::findVisibleWindow;
using studio_test::geometry;
using studio_test::pollUntil;
using studio_test::Program;
using studio_test::run;

}  // namespace

// Six runs of nine losses each, one studio a run: CTest runs them side by
// side (most of a loss is waiting on the studio and the daemon), and together
// they go through every flow nine times.
constexpr int kRuns = 6;
constexpr int kLossesPerRun = 9;

class DeviceLoss : public ::testing::TestWithParam<int> {};

TEST_P(DeviceLoss, TheStudioLivesThroughTheDaemonKilledAtRandomMomentsInEveryFlow) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    studio_test::FreshUser user("device-loss");
    ASSERT_TRUE(user.make());
    const juce::File &tmp = user.tmp, &home = user.home;
    const std::string& log = user.log;
    const auto studioLog = [&] { return juce::File(log).loadFileAsString().getLastCharacters(6000); };
    const char* seedText = std::getenv("LUMIVEX_DEVICE_LOSS_SEED");
    const unsigned seed = seedText != nullptr ? unsigned(std::strtoul(seedText, nullptr, 10))
                                              : unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 random(seed);
    std::printf("LUMIVEX_DEVICE_LOSS_SEED=%u\n", seed);
    SCOPED_TRACE("LUMIVEX_DEVICE_LOSS_SEED=" + std::to_string(seed));
    auto randomMs = [&](int most) { return std::uniform_int_distribution<int>(0, most)(random); };

    studio_test::StudioSession session(BUILD_DIR, STUDIO_SCRIPT, tmp, log);
    ASSERT_TRUE(session.start()) << studioLog();
    studio_test::DeviceDaemon& daemon = session.daemon;
    Program& studio = session.studio;
    const juce::String main = session.main;
    const juce::File documents = home.getChildFile("Documents");
    const std::string program = std::string(BUILD_DIR) + "/studio/app/main/Lumivex Studio";

    auto key = [&](const char* keys) {
        run({"xdotool", "windowactivate", "--sync", main});
        run({"xdotool", "key", "--clearmodifiers", keys});
    };
    // The launcher's OK (its content is 700 wide, the button at its bottom).
    auto clickLauncherOk = [&](const juce::String& window) {
        const int border = (geometry(run({"xwininfo", "-id", window}), "Width:") - 700) / 2;
        run({"xdotool", "mousemove", "--window", window, juce::String(604 + border), juce::String(402 + border),
             "click", "1"});
    };
    // Every dialog over the main window closed (a message the take's end
    // brings too: the data-loss list of a take the device delivered less of
    // than the time it recorded, as a busy machine makes it).
    auto closeDialogs = [&] { return studio_test::closeDialogsOf(main); };
    // A title-bar menu command: from the top, New, Create from Audio File,
    // Open, Project Settings; from the bottom, About, Preferences, Export.
    // True when its dialog came up (the window of that name; for an untitled
    // one, any dialog).
    auto menu = [&](const juce::StringArray& keys, const juce::String& name) {
        juce::StringArray choice(keys);
        choice.add("Return");
        auto shown = [&] { return name.isNotEmpty() ? findVisibleWindow(name).isNotEmpty() : dialogOf(main).isNotEmpty(); };
        for (int attempt = 0; attempt < 3; ++attempt) {
            closeDialogs();  // a message that came meanwhile would take the click
            if (studio_test::chooseFromTitleBarMenu(main, choice) && pollUntil(shown, 30000)) return true;
            run({"xdotool", "key", "Escape"});
        }
        return false;
    };
    auto projectFolders = [&] {
        juce::StringArray names;
        for (const auto& f : documents.findChildFiles(juce::File::findDirectories, false, "New Project*"))
            names.add(f.getFileName());
        return names;
    };
    // A project made through the launcher (under the next free name), which
    // then records a take of a few seconds on the device.
    juce::StringArray projects;  // the recorded ones, in the order made
    auto folderOf = [&](const juce::String& name) { return documents.getChildFile(name); };
    auto trackBytes = [&](const juce::String& name) {
        juce::int64 smallest = -1;
        for (const auto& f : folderOf(name).findChildFiles(juce::File::findFiles, false, "*.dff"))
            smallest = smallest < 0 ? f.getSize() : std::min(smallest, f.getSize());
        return smallest;
    };
    // The launcher, by Ctrl+N after Ctrl+S (the project saved, no question
    // comes first): its window, or empty. A message still open (the end of
    // the take before, a loss) is closed first. The studio takes no command
    // while it still ends a dialog that has left the screen (the launcher
    // closed just before, a message the loss brought): such keys are lost,
    // as they are for a user, who presses them again.
    auto openLauncher = [&] {
        juce::String window = findVisibleWindow("Quick Launcher");
        for (int attempt = 0; attempt < 3 && window.isEmpty(); ++attempt) {
            closeDialogs();
            key("ctrl+s");
            key("ctrl+n");
            pollUntil([&] { return (window = findVisibleWindow("Quick Launcher")).isNotEmpty(); }, 30000);
        }
        return window;
    };
    auto newProject = [&]() -> juce::String {
        const juce::StringArray before = projectFolders();
        juce::String made;
        auto appeared = [&] {
            for (const auto& n : projectFolders())
                if (!before.contains(n) && folderOf(n).getChildFile(n + ".lxprj").existsAsFile()) made = n;
            return made.isNotEmpty();
        };
        for (int attempt = 0; attempt < 3 && made.isEmpty(); ++attempt) {
            const juce::String window = openLauncher();
            if (window.isEmpty()) continue;
            clickLauncherOk(window);
            pollUntil(appeared, 30000);
        }
        return made;
    };
    auto startRecording = [&](const juce::String& name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            key("ctrl+space");
            if (pollUntil([&] { return trackBytes(name) > 65536; }, 30000)) return true;
            closeDialogs();
        }
        return false;
    };
    auto isRecorded = [&](const juce::String& name) {
        return folderOf(name).getChildFile(name + ".lxprj").loadFileAsString().contains("Recorded=\"1\"");
    };
    // The daemon is back and the studio's device streams on it again.
    auto restartAndWaitForTheDevice = [&] { return daemon.restartAndWaitForTheDevice(90000); };

    // Two recorded projects to work on: the launcher's first one and a second.
    ASSERT_TRUE(pollUntil([&] { return daemon.periods() > 10; }, 60000));
    for (int i = 0; i < 2; ++i) {
        const juce::String name = newProject();
        ASSERT_TRUE(name.isNotEmpty()) << studioLog();
        ASSERT_TRUE(startRecording(name)) << studioLog();
        std::this_thread::sleep_for(std::chrono::seconds(2));  // a take of a few seconds
        key("space");
        ASSERT_TRUE(pollUntil([&] { return isRecorded(name); }, 60000)) << studioLog();
        projects.add(name);
    }
    EXPECT_EQ(projects, juce::StringArray({"New Project", "New Project 2"})) << "the launcher offers a free name";
    int shown = 1;  // the project open now (the last one made)
    auto handOver = [&](int index) {
        const juce::String path =
            folderOf(projects[index]).getChildFile(projects[index] + ".lxprj").getFullPathName();
        Program second;  // its own log: a second start's output is not the studio's
        const std::string secondLog = tmp.getChildFile("second-start.log").getFullPathName().toStdString();
        if (!second.start({program, path.toStdString()}, secondLog)) return false;
        shown = index;
        return second.waitForExit(120000);
    };

    struct Flow {
        const char* name;
        std::function<void()> before;  // brings the studio into the state the loss meets
        std::function<void()> after;   // once the device is back
    };
    juce::String recordingProject;
    int takesBeforeLoss = 0;
    juce::int64 keptBytes = -1;
    const std::vector<Flow> flows = {
        {"idle", [] {}, [] {}},
        {"playing",
         [&] {
             key("Return");
             key("space");
         },
         [] {}},
        {"recording",
         [&] {
             recordingProject = newProject();
             ASSERT_TRUE(recordingProject.isNotEmpty()) << studioLog();
             takesBeforeLoss = studio_test::takeEnds(log).size();
             ASSERT_TRUE(startRecording(recordingProject)) << studioLog();
         },
         [&] {
             // The take ended with the device and is kept; the project is saved
             // with it. A device back within the engine's stall limit (three
             // seconds without a buffer) carries the take on: it grows by
             // seconds of sound, and Space ends it.
             EXPECT_TRUE(closeDialogs());
             const juce::int64 lossBytes = trackBytes(recordingProject);
             bool carriedOn = false;
             EXPECT_TRUE(pollUntil(
                 [&] {
                     key("ctrl+s");  // an ended take is saved with its project
                     carriedOn = trackBytes(recordingProject) > lossBytes + 2 * 1024 * 1024;
                     return carriedOn || isRecorded(recordingProject);
                 },
                 60000, 1000));
             if (carriedOn) key("space");
             // Its end is said; a take that went on after the device was
             // gone lists where and for how long among its data losses.
             EXPECT_TRUE(studio_test::takeEnded(log, takesBeforeLoss + 1, main)) << studioLog();
             const juce::StringArray ends = studio_test::takeEnds(log);
             if (carriedOn && ends.size() > takesBeforeLoss) {
                 EXPECT_TRUE(ends[takesBeforeLoss].contains("data lost")) << ends[takesBeforeLoss];
             }
             key("ctrl+s");
             EXPECT_TRUE(pollUntil([&] { return isRecorded(recordingProject); }, 60000))
                 << folderOf(recordingProject).getChildFile(recordingProject + ".lxprj").loadFileAsString()
                 << studioLog();
             keptBytes = trackBytes(recordingProject);
             EXPECT_GT(keptBytes, 65536) << "the take was not kept";
             projects.add(recordingProject);
             shown = projects.size() - 1;
         }},
        {"export running or done",
         [&] {
             ASSERT_TRUE(menu({"Up", "Up", "Up"}, "EXPORT")) << "no export dialog";
             const juce::String dialog = findVisibleWindow("EXPORT");
             if (dialog.isNotEmpty()) studio_test::clickExportExecute(dialog);
         },
         [] {}},
        {"project settings open",
         [&] { ASSERT_TRUE(menu({"Down", "Down", "Down", "Down"}, "Project Settings")) << "no project settings"; },
         [] {}},
        {"project settings cancelled, then another project handed over",
         [&] {
             ASSERT_TRUE(menu({"Down", "Down", "Down", "Down"}, "Project Settings")) << "no project settings";
             EXPECT_TRUE(closeDialogs());
             key("ctrl+s");
             EXPECT_TRUE(handOver((shown + 1) % projects.size()));
         },
         [] {}},
        {"launcher open", [&] { ASSERT_TRUE(openLauncher().isNotEmpty()) << "no launcher"; }, [] {}},
        {"launcher cancelled",
         [&] {
             ASSERT_TRUE(openLauncher().isNotEmpty()) << "no launcher";
             EXPECT_TRUE(closeDialogs());
         },
         [] {}},
        {"about box open", [&] { ASSERT_TRUE(menu({"Up"}, {})) << "no about box"; }, [] {}},
    };

    const int first = GetParam() * kLossesPerRun;
    for (int loss = first; loss < first + kLossesPerRun; ++loss) {
        const Flow& flow = flows[size_t(loss) % flows.size()];
        SCOPED_TRACE("loss " + std::to_string(loss + 1) + ": " + flow.name);
        flow.before();
        if (HasFatalFailure()) break;
        // The loss comes at any moment of the flow, and the studio meets it
        // in any moment after.
        std::this_thread::sleep_for(std::chrono::milliseconds(randomMs(1500)));
        daemon.kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(randomMs(2500)));
        ASSERT_TRUE(studio.alive()) << "the studio ended with the device\n" << studioLog();
        ASSERT_TRUE(restartAndWaitForTheDevice()) << "the device did not come back\n" << studioLog();
        flow.after();
        ASSERT_TRUE(closeDialogs()) << studioLog();
        ASSERT_TRUE(studio.alive()) << studioLog();
    }

    // Quit; nothing the sanitizers saw on the way.
    for (int attempt = 0; attempt < 5 && studio.alive(); ++attempt) {
        closeDialogs();
        key("ctrl+s");
        key("ctrl+q");
        studio.waitForExit(30000);
    }
    EXPECT_FALSE(studio.alive()) << "still running after Ctrl+Q";
    const juce::String all = juce::File(log).loadFileAsString();
    EXPECT_FALSE(all.contains("AddressSanitizer")) << all.fromFirstOccurrenceOf("AddressSanitizer", true, false);
    EXPECT_FALSE(all.contains("runtime error:")) << all.fromFirstOccurrenceOf("runtime error:", true, false);
    daemon.kill();
}

INSTANTIATE_TEST_SUITE_P(Runs, DeviceLoss, ::testing::Range(0, kRuns));
