// A new user's first start, as the README gives it, under a real window
// manager (openbox): tools/studio.sh registers the drivers through their own
// entry point, starts the device daemon and the studio, which opens the
// launcher on the multi-channel driver. A 10 s two-track DSD64 take is
// recorded, divided, given a fade and exported with every default (to the
// ~/Documents a fresh home lacks), all through keys and clicks; ffprobe reads
// the export. The screenshots stay in the build folder.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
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
using studio_test::windowProperty;

// The window a dialog belongs to. The program names it once the dialog is
// shown, on a later turn of its message loop, so a busy machine may see the
// dialog before the property: it is waited for.
juce::String transientOwner(const juce::String& window) {
    juce::String owner;
    pollUntil([&] { return (owner = windowProperty(window, "WM_TRANSIENT_FOR")).isNotEmpty(); }, 30000);
    return owner;
}

}  // namespace

TEST(FirstStart, TheReadmeCommandRecordsDividesFadesAndExportsUnderAWindowManager) {
    const std::string missing =
        studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop", "/usr/bin/ffprobe"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    // A fresh user: home, settings, registry and runtime folders of the test's own.
    studio_test::FreshUser user("first-start");
    ASSERT_TRUE(user.make());
    const juce::File& home = user.home;
    const std::string& log = user.log;
    // Nothing is set beforehand: the export goes where a new user's goes, to
    // ~/Documents, which a fresh home does not have.
    const juce::File exports = home.getChildFile("Documents");
    ASSERT_FALSE(exports.exists());
    const juce::File shots = juce::File(FIRST_START_SCREENSHOT_DIR);
    auto shoot = [&](const char* name) { run({"import", "-window", "root", shots.getChildFile(name).getFullPathName()}); };

    Program wm;
    ASSERT_TRUE(wm.start({"/usr/bin/openbox"}, log));
    ASSERT_TRUE(pollUntil([] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); },
                          120000))
        << "openbox did not start";

    Program studio;
    ASSERT_TRUE(studio.start({STUDIO_SCRIPT, BUILD_DIR}, log));
    juce::String launcher, main;
    ASSERT_TRUE(pollUntil([&] { return (launcher = findVisibleWindow("Quick Launcher")).isNotEmpty(); }, 120000))
        << juce::File(log).loadFileAsString();
    main = findVisibleWindow("Lumivex Studio");
    ASSERT_TRUE(main.isNotEmpty());
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the meters run a moment
    shoot("first-start-launcher.png");

    // The launcher belongs to the main window and stays above it, even when
    // the main window is clicked; the main window has one title bar, its own.
    EXPECT_EQ(transientOwner(launcher), main);
    EXPECT_TRUE(run({"xprop", "-id", launcher, "_NET_WM_STATE"}).contains("_NET_WM_STATE_MODAL"));
    EXPECT_TRUE(run({"xprop", "-id", main, "_NET_FRAME_EXTENTS"}).contains("= 0, 0, 0, 0"));
    run({"xdotool", "mousemove", "--window", main, "60", "600", "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        const juce::String stacking = run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        const auto hex = [](const juce::String& id) { return "0x" + juce::String::toHexString(id.getLargeIntValue()); };
        EXPECT_GT(stacking.indexOf(hex(launcher)), stacking.indexOf(hex(main))) << stacking;
    }

    const juce::String info = run({"xwininfo", "-id", launcher});
    const int border = (geometry(info, "Width:") - 700) / 2;
    // The location's folder chooser ("..." at the right end of the field)
    // belongs to the launcher in turn.
    {
        juce::String chooser;
        for (int attempt = 0; attempt < 3 && chooser.isEmpty(); ++attempt) {
            run({"xdotool", "mousemove", "--window", launcher, juce::String(628 + border), juce::String(132 + border),
                 "click", "1"});
            pollUntil([&] { return (chooser = findVisibleWindow("Select the directory...")).isNotEmpty(); }, 30000);
        }
        ASSERT_TRUE(chooser.isNotEmpty()) << "no folder chooser";
        EXPECT_EQ(transientOwner(chooser), launcher);
        shoot("first-start-folder-chooser.png");
        for (int attempt = 0; attempt < 3 && findVisibleWindow("Select the directory...").isNotEmpty(); ++attempt) {
            run({"xdotool", "windowactivate", "--sync", chooser});
            run({"xdotool", "key", "--clearmodifiers", "Escape"});
            pollUntil([&] { return findVisibleWindow("Select the directory...").isEmpty(); }, 30000);
        }
        ASSERT_TRUE(findVisibleWindow("Select the directory...").isEmpty()) << "the chooser stayed open";
    }

    // OK makes "New Project" in the documents folder on the multi-channel driver.
    const juce::File folder = home.getChildFile("Documents/New Project");
    const juce::File project = folder.getChildFile("New Project.lxprj");
    for (int attempt = 0; attempt < 5 && !project.existsAsFile(); ++attempt) {
        run({"xdotool", "mousemove", "--window", launcher, juce::String(604 + border), juce::String(402 + border),
             "click", "1"});
        pollUntil([&] { return project.existsAsFile(); }, 30000);
    }
    ASSERT_TRUE(project.existsAsFile()) << juce::File(log).loadFileAsString();
    EXPECT_TRUE(project.loadFileAsString().contains("VARN Ex ASIO Driver")) << project.loadFileAsString();

    auto key = [&](const char* keys) {
        run({"xdotool", "windowactivate", "--sync", main});
        run({"xdotool", "key", "--clearmodifiers", keys});
    };
    // Ten seconds of two tracks at DSD64: 352,800 bytes a second each.
    auto trackBytes = [&] {
        juce::int64 smallest = -1;
        int files = 0;
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*.dff")) {
            ++files;
            smallest = smallest < 0 ? f.getSize() : std::min(smallest, f.getSize());
        }
        return files == 2 ? smallest : juce::int64(-1);
    };
    bool recording = false;
    for (int attempt = 0; attempt < 3 && !recording; ++attempt) {
        key("ctrl+space");
        recording = pollUntil([&] { return trackBytes() > 65536; }, 30000);
    }
    ASSERT_TRUE(recording) << juce::File(log).loadFileAsString();
    ASSERT_TRUE(pollUntil([&] { return trackBytes() >= 10 * 352800; }, 120000));
    shoot("first-start-recording.png");
    key("space");
    ASSERT_TRUE(pollUntil([&] { return project.loadFileAsString().contains("Recorded=\"1\""); }, 120000))
        << project.loadFileAsString();

    // Divide the take where playback stopped, then fade the first song in.
    auto songMarks = [&] {
        const auto xml = juce::parseXML(project);
        const auto* list = xml != nullptr ? xml->getChildByName("SONGLIST") : nullptr;
        return list != nullptr ? list->getNumChildElements() : 0;
    };
    // The first song's fade-in end, in samples (0: no fade).
    auto fadeIn = [&] {
        const auto xml = juce::parseXML(project);
        if (xml != nullptr)
            for (auto* e : xml->getChildIterator())
                if (e->hasAttribute("FadeInPosition")) return e->getStringAttribute("FadeInPosition").getDoubleValue();
        return 0.0;
    };
    const int marksBefore = songMarks();
    const double fadeBefore = fadeIn();
    // A mark falls where a stop leaves the position: it is set once the
    // stop's fade has ended and the position display stands still.
    const juce::File stills = user.tmp.getChildFile("stills");
    ASSERT_TRUE(stills.createDirectory());
    auto stopped = [&] { return studio_test::standsStill(main, studio_test::positionDisplayArea(main), stills); };
    // The take's end brings the data-loss list when the device delivered
    // less than the time it recorded (a busy machine makes it so), which
    // takes the keys until it is closed: playback from the start is pressed
    // until the position display runs.
    const juce::String position = studio_test::positionDisplayArea(main);
    bool playing = false;
    for (int attempt = 0; attempt < 3 && !playing; ++attempt) {
        EXPECT_TRUE(studio_test::closeDialogsOf(main));
        key("Return");  // to the start
        key("space");   // play
        playing = studio_test::keepsMoving(main, position, stills);
    }
    ASSERT_TRUE(playing) << "Space did not play the take";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    key("space");  // stop where it played to
    ASSERT_TRUE(stopped());
    key("b");  // divide
    // A fade-in over the first song's first second and a half.
    key("Return");
    key("space");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    key("space");
    ASSERT_TRUE(stopped());
    key("d");
    key("ctrl+s");
    EXPECT_TRUE(pollUntil([&] { return songMarks() == marksBefore + 1; }, 120000)) << project.loadFileAsString();
    EXPECT_TRUE(pollUntil([&] { return fadeIn() > fadeBefore; }, 120000)) << project.loadFileAsString();
    shoot("first-start-divided.png");

    // Export: the title-bar menu from the bottom is About, Preferences, Export.
    juce::String dialog;
    for (int attempt = 0; attempt < 3 && dialog.isEmpty(); ++attempt) {
        if (studio_test::chooseFromTitleBarMenu(main, {"Up", "Up", "Up", "Return"}))
            pollUntil([&] { return (dialog = findVisibleWindow("EXPORT")).isNotEmpty(); }, 30000);
        if (dialog.isEmpty()) run({"xdotool", "key", "Escape"});
    }
    ASSERT_TRUE(dialog.isNotEmpty()) << "no export dialog";
    EXPECT_EQ(transientOwner(dialog), main);
    shoot("first-start-export.png");
    bool written = false;
    for (int attempt = 0; attempt < 3 && !written; ++attempt) {
        studio_test::clickExportExecute(dialog);
        written = pollUntil([&] { return exports.findChildFiles(juce::File::findFiles, false, "*.dff").size() >= 2; },
                            120000);
    }
    ASSERT_TRUE(written) << juce::File(log).loadFileAsString();
    EXPECT_TRUE(exports.getChildFile("01 Song 01.dff").existsAsFile());
    for (const auto& song : exports.findChildFiles(juce::File::findFiles, false, "*.dff")) {
        SCOPED_TRACE(song.getFileName());
        juce::String probe;
        pollUntil(
            [&] {
                probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                             "-of", "csv=p=0", song.getFullPathName()});
                return probe.contains("dsd_msbf,352800,2");
            },
            30000);
        EXPECT_TRUE(probe.contains("dsd_msbf,352800,2")) << probe;
    }
    // The end, once every file is finished: a DSDIFF file's FRM8 chunk
    // counts the whole file but its first 12 bytes only when it is complete.
    auto finished = [](const juce::File& song) {
        juce::MemoryBlock head;
        if (!song.loadFileAsData(head) || head.getSize() < 12) return false;
        juce::uint64 size = 0;
        for (int i = 4; i < 12; ++i) size = (size << 8) | static_cast<juce::uint8>(head[i]);
        return size + 12 == head.getSize();
    };
    for (const auto& song : exports.findChildFiles(juce::File::findFiles, false, "*.dff"))
        EXPECT_TRUE(pollUntil([&] { return finished(song); }, 120000)) << song.getFileName();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    shoot("first-start-exported.png");

    // Quit; the script stops the daemon it started and ends with the studio.
    for (int attempt = 0; attempt < 5 && studio.pid > 0; ++attempt) {
        key("ctrl+s");
        key("ctrl+q");
        studio.waitForExit(30000);
    }
    EXPECT_LE(studio.pid, 0) << "still running after Ctrl+Q";
}

// The device daemon killed and started again under an idle, a recording and
// a playing studio (an AddressSanitizer build under the suite): the studio
// never crashes, says what it lost, and runs on the restarted daemon without
// a restart of its own: it records, and it plays what the device outputs.
TEST(FirstStart, TheStudioRunsOnAfterTheDeviceDaemonRestarts) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    studio_test::FreshUser user("daemon-restart");
    ASSERT_TRUE(user.make());
    const juce::File &tmp = user.tmp, &home = user.home;
    const std::string& log = user.log;
    const auto studioLog = [&] { return juce::File(log).loadFileAsString(); };
    const juce::File shots = juce::File(FIRST_START_SCREENSHOT_DIR);
    auto shoot = [&](const char* name) { run({"import", "-window", "root", shots.getChildFile(name).getFullPathName()}); };

    studio_test::StudioSession session(BUILD_DIR, STUDIO_SCRIPT, tmp, log);
    ASSERT_TRUE(session.start()) << studioLog();
    studio_test::DeviceDaemon& daemon = session.daemon;
    Program& studio = session.studio;
    const juce::String launcher = session.launcher, main = session.main;
    const int border = (geometry(run({"xwininfo", "-id", launcher}), "Width:") - 700) / 2;
    const juce::File folder = home.getChildFile("Documents/New Project");
    const juce::File project = folder.getChildFile("New Project.lxprj");
    for (int attempt = 0; attempt < 5 && !project.existsAsFile(); ++attempt) {
        run({"xdotool", "mousemove", "--window", launcher, juce::String(604 + border), juce::String(402 + border),
             "click", "1"});
        pollUntil([&] { return project.existsAsFile(); }, 30000);
    }
    ASSERT_TRUE(project.existsAsFile()) << studioLog();

    auto key = [&](const char* keys) {
        run({"xdotool", "windowactivate", "--sync", main});
        run({"xdotool", "key", "--clearmodifiers", keys});
    };
    auto trackBytes = [&] {
        juce::int64 smallest = -1;
        for (const auto& f : folder.findChildFiles(juce::File::findFiles, false, "*.dff"))
            smallest = smallest < 0 ? f.getSize() : std::min(smallest, f.getSize());
        return smallest;
    };
    auto alive = [&] { return studio.pid > 0 && ::waitpid(studio.pid, nullptr, WNOHANG) == 0; };
    // The daemon is back and the studio's device streams on it again.
    auto restartAndWaitForTheDevice = [&] { return daemon.restartAndWaitForTheDevice(60000); };
    // Closes the message the studio shows, once it is there.
    auto dismissMessage = [&] {
        return pollUntil([&] { return dialogOf(main).isNotEmpty(); }, 15000) && studio_test::closeDialogsOf(main);
    };

    // 1. Idle: the daemon goes and comes back; the take then records.
    ASSERT_TRUE(pollUntil([&] { return daemon.periods() > 10; }, 60000));
    daemon.kill();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(alive()) << studioLog();
    ASSERT_TRUE(restartAndWaitForTheDevice()) << studioLog();
    bool recording = false;
    for (int attempt = 0; attempt < 3 && !recording; ++attempt) {
        key("ctrl+space");
        recording = pollUntil([&] { return trackBytes() > 65536; }, 30000);
    }
    ASSERT_TRUE(recording) << studioLog();

    // 2. Recording: the daemon dies once the tracks hold 4 s of the take
    // (352,800 bytes a second at DSD64); the take is kept and the studio
    // says why it stopped.
    ASSERT_TRUE(pollUntil([&] { return trackBytes() > 4 * 352800; }, 120000)) << studioLog();
    daemon.kill();
    EXPECT_TRUE(dismissMessage()) << "no message about the stopped take";
    ASSERT_TRUE(alive()) << studioLog();
    const juce::int64 kept = trackBytes();
    EXPECT_GT(kept, 4 * 352800 / 2);
    ASSERT_TRUE(restartAndWaitForTheDevice()) << studioLog();
    key("ctrl+s");
    ASSERT_TRUE(pollUntil([&] { return project.loadFileAsString().contains("Recorded=\"1\""); }, 60000))
        << project.loadFileAsString();
    EXPECT_EQ(trackBytes(), kept);
    // The take's end may also list what the device did not deliver.
    EXPECT_TRUE(studio_test::closeDialogsOf(main));

    // 3. Playing: the daemon dies a second into playback; once it is back,
    // Space plays again and the device outputs it.
    key("Return");
    key("space");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    daemon.kill();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(alive()) << studioLog();
    // Space while the device is lost says so (a first Space may still meet
    // the playback that the loss is about to stop). The box stays open
    // while the daemon comes back: the device is opened again meanwhile,
    // and the box, whose news is old then, closes itself.
    juce::String told;
    for (int attempt = 0; attempt < 3 && told.isEmpty(); ++attempt) {
        key("space");
        pollUntil([&] { return (told = dialogOf(main)).isNotEmpty(); }, 15000);
    }
    ASSERT_TRUE(told.isNotEmpty()) << "Space said nothing about the lost device";
    shoot("daemon-restart-lost-box.png");
    ASSERT_TRUE(restartAndWaitForTheDevice()) << "not reopened while the box was open\n" << studioLog();
    EXPECT_TRUE(pollUntil([&] { return dialogOf(main).isEmpty(); }, 30000)) << "the box stayed open";
    shoot("daemon-restart-reopened.png");
    const juce::String id = daemon.deviceId();
    ASSERT_TRUE(daemon.tool({"capture", id, "1000000"}).contains("ok"));
    key("Return");
    key("space");
    int saved = 0;  // the daemon writes new files only
    EXPECT_TRUE(pollUntil(
        [&] {
            const juce::File played = tmp.getChildFile("played-" + juce::String(++saved) + ".raw");
            return daemon.tool({"save", id, played.getFullPathName()}).getLargeIntValue() > 0;
        },
        30000))
        << "the device played nothing";
    key("space");

    // Quit; nothing the sanitizers saw on the way.
    for (int attempt = 0; attempt < 5 && alive(); ++attempt) {
        key("ctrl+q");
        studio.waitForExit(30000);
    }
    EXPECT_LE(studio.pid, 0) << "still running after Ctrl+Q";
    EXPECT_FALSE(studioLog().contains("AddressSanitizer")) << studioLog();
    EXPECT_FALSE(studioLog().contains("runtime error:")) << studioLog();
    daemon.kill();
}

// Started in the same moment as the window manager, as a session starts
// both, the main window comes up mapped, at its size and with no frame of
// the window manager's around the title bar it draws itself.
TEST(FirstStart, StartedTogetherWithTheWindowManagerTheMainWindowComesUpWhole) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    studio_test::FreshUser user("with-wm");
    ASSERT_TRUE(user.make());
    const std::string& log = user.log;
    Program studio, wm;
    ASSERT_TRUE(studio.start({STUDIO_SCRIPT, BUILD_DIR}, log));
    ASSERT_TRUE(wm.start({"/usr/bin/openbox"}, log));
    juce::String main, info, frame;
    const bool whole = pollUntil(
        [&] {
            main = findVisibleWindow("Lumivex Studio");
            if (main.isEmpty()) return false;
            info = run({"xwininfo", "-id", main});
            frame = run({"xprop", "-id", main, "_NET_FRAME_EXTENTS"});
            return info.contains("IsViewable") && geometry(info, "Width:") >= 1000 &&
                   geometry(info, "Height:") >= 600 && frame.contains("= 0, 0, 0, 0");
        },
        120000);
    EXPECT_TRUE(whole) << info << frame << juce::File(log).loadFileAsString();
    // The launcher that follows is drawn, not left black.
    juce::String launcher;
    ASSERT_TRUE(pollUntil([&] { return (launcher = findVisibleWindow("Quick Launcher")).isNotEmpty(); }, 120000));
    const juce::File shot = juce::File(FIRST_START_SCREENSHOT_DIR).getChildFile("with-window-manager.png");
    EXPECT_TRUE(pollUntil(
        [&] {
            shot.deleteFile();
            run({"import", "-window", "root", shot.getFullPathName()});
            return run({"convert", shot.getFullPathName(), "-format", "%[fx:mean]", "info:"}).getDoubleValue() > 0.05;
        },
        60000));
    // The script ends the studio when the test ends it.
}
