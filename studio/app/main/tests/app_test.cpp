// The real program on the display (Xvfb in the test run).
#include <gtest/gtest.h>
#include <platform/registry/Registry.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <studio/app/document/NerixDocument.h>

#include <studio/app/testsupport/recorded_project.h>

#include <juce_core/juce_core.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <suite_private_display.h>
#include <suite_test_paths.h>
#include <suite_wait.h>

#include "studio_program_support.h"

namespace {

using studio_test::makeRecordedProject;
using studio_test::TempFolder;

using studio_test::run;

// This file's waits look every 50 ms.
template <class Condition>
bool pollUntil(Condition condition, int timeoutMs) {
    return studio_test::pollUntil(condition, timeoutMs, 50);
}

using studio_test::Program;

// The program's window once it is mapped and stays the same for a moment.
juce::String findWindow(pid_t pid, const juce::String& title) {
    juce::String last;
    // The sanitized program takes a while to start, the more so on a busy machine.
    for (const auto end = std::chrono::steady_clock::now() + suite_test::kEventBound;
         std::chrono::steady_clock::now() < end;) {
        const juce::String id = run({"xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String(pid), "--name",
                                     "^" + title + "$"})
                                    .trim()
                                    .upToFirstOccurrenceOf("\n", false, false);
        if (id.isNotEmpty() && id.containsOnly("0123456789") && id == last) return id;
        last = id;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
}

using studio_test::geometry;

// A folder, a private runtime folder and a registry of the test's own, with
// the simulated ASIO driver loaded; registerDriver() registers it there, also
// under the 2-channel DAC's name (the studio offers only its own drivers).
struct SimulatedStudio {
    static constexpr const char* kDevice = "VARN 2ch 1zar Audio Device";
    TempFolder folder;
    juce::File tmp = folder.dir;
    void* driver = nullptr;

    SimulatedStudio() {
        const juce::File runtime = tmp.getChildFile("run");
        runtime.createDirectory();
        ::chmod(runtime.getFullPathName().toRawUTF8(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        ::setenv("LUMIVEX_CONFIG_DIR", tmp.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        driver = ::dlopen(SIM_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    }
    ~SimulatedStudio() {
        if (driver != nullptr) ::dlclose(driver);
    }
    // The settings of a user who chose the simulated device at DSD64: the
    // projects that name no device run on it.
    testing::AssertionResult chooseDevice() const {
        using namespace platform;
        RegKey prefs;
        if (reg::createKey(RegKey::currentUser(), "Software\\VARN\\LumivexStudio", prefs) != ERROR_SUCCESS ||
            reg::setStringUtf8(prefs, "AudioDevice", kDevice) != ERROR_SUCCESS ||
            reg::setStringUtf8(prefs, "AudioSampleRate", "2822400") != ERROR_SUCCESS)
            return testing::AssertionFailure() << "the device settings could not be stored";
        return testing::AssertionSuccess();
    }
    // Exports go to a folder of the test's own, as a user set it last time.
    testing::AssertionResult exportTo(const juce::File& folder) const {
        using namespace platform;
        RegKey key;
        if (!folder.createDirectory() ||
            reg::createKey(RegKey::currentUser(), "Software\\VARN\\LumivexStudio", key) != ERROR_SUCCESS ||
            reg::setStringUtf8(key, "ExportDirectory", folder.getFullPathName().toStdString()) != ERROR_SUCCESS)
            return testing::AssertionFailure() << "the export folder could not be set";
        return testing::AssertionSuccess();
    }
    testing::AssertionResult registerDriver() const {
        if (driver == nullptr) return testing::AssertionFailure() << ::dlerror();
        auto registerServer = reinterpret_cast<int32_t (*)()>(::dlsym(driver, "DllRegisterServer"));
        if (registerServer == nullptr) return testing::AssertionFailure() << "no DllRegisterServer";
        if (const int32_t rc = registerServer(); rc != 0) return testing::AssertionFailure() << "registration: " << rc;
        using namespace platform;
        RegKey loopback, dac;
        std::string clsid;
        if (reg::openKey(RegKey::localMachine(), "SOFTWARE\\ASIO\\Lumivex Loopback", loopback) != ERROR_SUCCESS ||
            reg::getStringUtf8(loopback, "CLSID", clsid) != ERROR_SUCCESS ||
            reg::createKey(RegKey::localMachine(), std::string("SOFTWARE\\ASIO\\") + kDevice, dac) != ERROR_SUCCESS ||
            reg::setStringUtf8(dac, "CLSID", clsid) != ERROR_SUCCESS)
            return testing::AssertionFailure() << "no registry entry under " << kDevice;
        return testing::AssertionSuccess();
    }
};

using KeyPress = std::function<void(const char*)>;

// Ctrl+Space until the take has grown as asked (a key can be lost while the
// window settles).
template <class Condition>
bool recordUntil(const KeyPress& key, Condition grown) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        key("ctrl+space");
        if (pollUntil(grown, 10000)) return true;
    }
    return false;
}

// Space stops, Ctrl+S saves; the saved project then says it was recorded.
bool stopAndSave(const KeyPress& key, const juce::File& project) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        key("space");
        key("ctrl+s");
        if (pollUntil([&] { return project.loadFileAsString().contains("Recorded=\"1\""); }, 30000)) return true;
    }
    return false;
}

// The program's visible windows of that name ("^$": the untitled ones, its
// message boxes among them). The display's root window, which the search may
// name as well, does not count.
int visibleWindows(pid_t pid, const juce::String& name) {
    juce::StringArray ids;
    ids.addLines(run({"xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String(pid), "--name", name}));
    ids.removeEmptyStrings();
    int count = 0;
    for (const auto& id : ids)
        if (!run({"xwininfo", "-id", id}).contains("(the root window)")) ++count;
    return count;
}

// The export dialog opened from the title-bar menu (from the bottom: About,
// Preferences, then Export); empty when it did not come up. For about half a
// second after a start with a project the program is still starting, and its
// menu then offers only Normalize Waveform (when the project allows it): a
// first menu that brings no dialog is closed and the next one waits longer.
juce::String openExportDialog(pid_t pid, const juce::String& window, const std::function<void(const juce::String&)>& focus) {
    auto exportWindow = [&] {
        return run({"xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String(pid), "--name", "^EXPORT$"})
            .trim()
            .upToFirstOccurrenceOf("\n", false, false);
    };
    juce::String dialog;
    for (const int wait : {3000, 10000, 30000}) {
        // A dialog that came up after the last wait is the one asked for.
        if ((dialog = exportWindow()).isNotEmpty()) break;
        focus(window);
        const int before = visibleWindows(pid, ".*");
        run({"xdotool", "mousemove", "--window", window, "20", "15", "click", "1"});
        // The menu opens asynchronously: keys sent before its window is up are lost.
        pollUntil([&] { return visibleWindows(pid, ".*") > before; }, 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run({"xdotool", "key", "--delay", "150", "Up", "Up", "Up", "Return"});
        if (pollUntil([&] { return (dialog = exportWindow()).isNotEmpty(); }, wait)) break;
        run({"xdotool", "key", "Escape"});
    }
    return dialog;
}

}  // namespace

TEST(StudioProgram, StartsHandsOverASecondStartAndQuits) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    // The projects name no device: they run on the one stored in the settings.
    SimulatedStudio studio;
    ASSERT_TRUE(studio.registerDriver());
    const juce::File& tmp = studio.tmp;
    ASSERT_TRUE(studio.chooseDevice());
    // Quotes and blanks in paths reach the program as the system gave them.
    const juce::String project = makeRecordedProject(tmp.getChildFile("projects \"with\" blanks"), "My Take");
    const juce::String opening = makeRecordedProject(tmp.getChildFile("opening \"quoted\" here"), "Opening");

    // The first start opens the project on its own command line.
    const std::string log = tmp.getChildFile("program.log").getFullPathName().toStdString();
    Program first;
    ASSERT_TRUE(first.start({STUDIO_PROGRAM, opening.toStdString()}, log));
    const juce::String window = findWindow(first.pid, "Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << "no window titled Lumivex Studio\n" << juce::File(log).loadFileAsString();

    const juce::String info = run({"xwininfo", "-id", window});
    EXPECT_GE(geometry(info, "Width:"), 1200) << info;
    EXPECT_GE(geometry(info, "Height:"), 640) << info;

    // The screenshot stays in the build folder. Other tests' windows may
    // cover ours on the shared display, so it is raised first and taken
    // again when it came out blank.
    int status = -1;
    pollUntil(
        [&] {
            run({"xdotool", "windowraise", window});
            run({"import", "-window", window, STUDIO_SCREENSHOT}, &status);
            return status == 0 && juce::File(STUDIO_SCREENSHOT).getSize() > 1000;
        },
        30000);
    EXPECT_EQ(status, 0);
    EXPECT_GT(juce::File(STUDIO_SCREENSHOT).getSize(), 1000);

    // A later start hands its command line over and ends once the running
    // program has begun acting on it: what the test does next comes after.
    // It starts in folder, where a relative argument is resolved.
    auto startAgain = [&log](const juce::String& argument, const juce::File& folder = juce::File()) {
        Program again;
        const std::string cwd = (folder == juce::File() ? juce::File::getCurrentWorkingDirectory() : folder)
                                    .getFullPathName()
                                    .toStdString();
        ASSERT_TRUE(again.start({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", cwd, STUDIO_PROGRAM,
                                 argument.toStdString()},
                                log));
        ASSERT_TRUE(again.waitForExit(120000));
        EXPECT_EQ(again.exitStatus, 0);
    };

    // A broken project is refused with a message. A start while that message
    // is open waits for it: once it is closed, the project handed over opens
    // (another broken one here, so that its opening shows as a new message).
    // Message windows are the program's untitled ones (drop shadows are
    // untitled too): those that were not there before.
    auto untitled = [&] {
        juce::StringArray ids;
        ids.addLines(run({"xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String(first.pid), "--name", "^$"}));
        ids.removeEmptyStrings();
        return ids;
    };
    const juce::StringArray before = untitled();
    auto newWindows = [&](const juce::StringArray& known) {
        juce::StringArray fresh;
        for (const auto& id : untitled())
            if (!before.contains(id) && !known.contains(id)) fresh.add(id);
        return fresh;
    };
    // Escape goes to each message window in turn until they are gone.
    auto closeMessages = [&](const juce::StringArray& windows) {
        auto open = [&] {
            const juce::StringArray now = untitled();
            for (const auto& id : windows)
                if (now.contains(id)) return true;
            return false;
        };
        for (int attempt = 0; attempt < 3 && open(); ++attempt) {
            for (const auto& id : windows) {
                run({"xdotool", "windowfocus", "--sync", id});
                run({"xdotool", "key", "--clearmodifiers", "Escape"});
            }
            pollUntil([&] { return !open(); }, 30000);
        }
        return !open();
    };
    const juce::File broken = tmp.getChildFile("broken.lxprj");
    broken.replaceWithText("<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"0\"/></NERIX_DOCUMENT>");
    const juce::File waiting = tmp.getChildFile("waiting.lxprj");
    waiting.replaceWithText("<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"0\"/></NERIX_DOCUMENT>");
    startAgain(broken.getFullPathName());
    juce::StringArray firstMessage;
    ASSERT_TRUE(pollUntil([&] { return !(firstMessage = newWindows({})).isEmpty(); }, 120000)) << "no message window";
    startAgain(waiting.getFullPathName());
    ASSERT_TRUE(closeMessages(firstMessage)) << "the message stayed open after Escape";
    juce::StringArray secondMessage;
    ASSERT_TRUE(pollUntil([&] { return !(secondMessage = newWindows(firstMessage)).isEmpty(); }, 120000))
        << "the project handed over while the message was open did not open after it";
    ASSERT_TRUE(closeMessages(secondMessage)) << "the second message stayed open after Escape";

    startAgain(juce::File(project).getRelativePathFrom(tmp), tmp);
    EXPECT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^Lumivex Studio$"}).trim(), window);  // still one program

    // The quit command (Ctrl+Q) ends the program. The key goes to the focused
    // window; without a window manager (and with other tests' windows on the
    // same display) the focus may need to be given again.
    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
        run({"xdotool", "windowfocus", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
        ended = first.waitForExit(30000);
    }
    ASSERT_TRUE(ended) << "still running after Ctrl+Q";
    EXPECT_EQ(first.exitStatus, 0) << juce::File(log).loadFileAsString();

    // Both projects it opened are there, in path order; the broken ones are not.
    const juce::File history =
        juce::File(juce::String::fromUTF8(std::getenv("LUMIVEX_CONFIG_DIR"))).getChildFile("LumivexStudio/.DocHistory");
    EXPECT_EQ(history.loadFileAsString(), opening + "\r\n" + project + "\r\n");

    // The project file type is registered for the user.
    platform::RegKey key;
    std::string value;
    ASSERT_EQ(platform::reg::openKey(platform::RegKey::currentUser(), "Software\\Classes\\.lxprj", key),
              platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::reg::getStringUtf8(key, "", value), platform::ERROR_SUCCESS);
    EXPECT_EQ(value, "LumivexStudio.Document");
}

TEST(StudioProgram, WithoutADisplayItSaysSoAndFails) {
    int status = 0;
    const juce::String out = run({"sh", "-c", "env -u DISPLAY \"$1\" 2>&1", "sh", STUDIO_PROGRAM}, &status);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(out.contains("needs a graphical display")) << out;
}

TEST(StudioProgram, OnASmallDisplayTheWindowStartsAtItsMinimumSize) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    TempFolder folder;
    const juce::File runtime = folder.dir;  // made private by mkdtemp
    ::setenv("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);

    // A display of its own, smaller than the main component (1280 x 800),
    // named in DISPLAY while it lives.
    suite_test::PrivateDisplay small("1024x600x24");
    ASSERT_TRUE(small.ready()) << small.reason();
    const std::string log = runtime.getChildFile("program.log").getFullPathName().toStdString();
    Program program;
    ASSERT_TRUE(program.start({STUDIO_PROGRAM}, log));
    const juce::String window = findWindow(program.pid, "Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << juce::File(log).loadFileAsString();

    // The size the window settles at: two equal readings in a row.
    juce::String info, last;
    pollUntil(
        [&] {
            info = run({"xwininfo", "-id", window});
            const bool settled = geometry(info, "Width:") > 0 && info == last;
            last = info;
            return settled;
        },
        30000);
    EXPECT_EQ(geometry(info, "Width:"), 1200) << info;
    EXPECT_EQ(geometry(info, "Height:"), 640) << info;
}

// The user's whole road through the window on the simulated ASIO driver,
// driven by xdotool: a project opened from the command line records a take
// (Ctrl+Space), Space stops it and Ctrl+S saves it, the menu's Export opens
// the export dialog and Execute writes the song; Ctrl+Q quits. The take stays
// as it was stopped, and ffprobe reads it as 1-bit audio at 2.8224 MHz and
// the export as stereo DSD.
TEST(StudioProgram, RecordsKeepsTheTakeAndExportsIt) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    const bool ffprobe = juce::File("/usr/bin/ffprobe").existsAsFile();

    SimulatedStudio studio;
    ASSERT_TRUE(studio.registerDriver());
    const juce::File& tmp = studio.tmp;
    const juce::File exports = tmp.getChildFile("exports");
    ASSERT_TRUE(studio.exportTo(exports));

    NerixDocument doc;
    ASSERT_TRUE(doc.create(tmp.getFullPathName(), "Road", "DSD", 2, SimulatedStudio::kDevice, 32768, 2822400));
    ASSERT_TRUE(doc.save());
    const juce::File project(doc.getFilePath());
    const juce::File track0(doc.getTrackAudioFilePath(0));

    const std::string log = tmp.getChildFile("program.log").getFullPathName().toStdString();
    Program program;
    ASSERT_TRUE(program.start({STUDIO_PROGRAM, project.getFullPathName().toStdString()}, log));
    const juce::String window = findWindow(program.pid, "Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << juce::File(log).loadFileAsString();
    auto focus = [&](const juce::String& id) {
        run({"xdotool", "windowraise", id});
        run({"xdotool", "windowfocus", "--sync", id});
    };
    auto key = [&](const juce::String& id, const char* keys) {
        focus(id);
        run({"xdotool", "key", "--clearmodifiers", keys});
    };

    // Record about a second, stop, save.
    const KeyPress mainKey = [&](const char* keys) { key(window, keys); };
    const bool growing = recordUntil(mainKey, [&] { return track0.getSize() > 352800; });
    run({"xdotool", "windowraise", window});
    run({"import", "-window", "root", STUDIO_RECORDING_SCREENSHOT});
    ASSERT_TRUE(growing) << juce::File(log).loadFileAsString();
    ASSERT_TRUE(stopAndSave(mainKey, project)) << project.loadFileAsString();
    const juce::int64 length = track0.getSize();

    const juce::String dialog = openExportDialog(program.pid, window, focus);
    ASSERT_TRUE(dialog.isNotEmpty()) << "no export dialog";

    // The screenshot once the dialog has drawn itself (a window just mapped
    // is still black).
    const juce::File dialogShot = tmp.getChildFile("export-dialog.png");
    pollUntil(
        [&] {
            run({"import", "-window", dialog, dialogShot.getFullPathName()});
            return run({"convert", dialogShot.getFullPathName(), "-format", "%[fx:mean]", "info:"}).getDoubleValue() >
                   0.05;
        },
        30000);
    run({"import", "-window", "root", STUDIO_EXPORT_SCREENSHOT});
    bool written = false;
    for (int attempt = 0; attempt < 3 && !written; ++attempt) {
        studio_test::clickExportExecute(dialog);
        written = pollUntil([&] { return exports.getNumberOfChildFiles(juce::File::findFiles) == 1; }, 30000);
    }
    ASSERT_TRUE(written) << juce::File(log).loadFileAsString() << exports.getNumberOfChildFiles(juce::File::findFiles);
    const juce::File song = exports.findChildFiles(juce::File::findFiles, false)[0];
    EXPECT_EQ(song.getFileName(), "01 Song 01.dff");  // one stereo file per song carries no channel suffix
    // Read once the writer has finished it (its header then gives the size).
    if (ffprobe) {
        juce::String probe;
        pollUntil(
            [&] {
                probe = run({"ffprobe", "-v", "error", "-show_entries",
                             "stream=codec_name,sample_rate,channels:format=size", "-of", "csv=p=0",
                             song.getFullPathName()});
                return probe.contains("dsd_msbf,352800,2") && probe.contains(juce::String(song.getSize()));
            },
            30000);
        EXPECT_TRUE(probe.contains("dsd_msbf,352800,2")) << probe;
    }

    // The export wrote the song titles back: saved, then the program quits.
    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
        key(window, "ctrl+s");
        key(window, "ctrl+q");
        ended = program.waitForExit(30000);
    }
    ASSERT_TRUE(ended) << "still running after Ctrl+Q";
    EXPECT_EQ(program.exitStatus, 0) << juce::File(log).loadFileAsString();
    EXPECT_EQ(track0.getSize(), length);  // stopped: nothing more was written
    EXPECT_TRUE(project.existsAsFile());

    // An outside reader takes the take as 1-bit audio at 2.8224 MHz.
    if (ffprobe) {
        const juce::String probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate",
                                        "-of", "csv=p=0", track0.getFullPathName()});
        EXPECT_TRUE(probe.contains("dsd_msbf")) << probe;
        EXPECT_TRUE(probe.contains("352800")) << probe;  // 2822400 / 8 bytes per second
    }
}

// Started without a project, the program opens the quick launcher on the
// stored device: a click on OK makes "New Project" in the stored location,
// ready to record; Ctrl+Space records into its folder, Space stops (the
// project is saved as recorded) and Space again plays the take back.
TEST(StudioProgram, QuickLauncherMakesANewProjectThatRecords) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    SimulatedStudio studio;
    ASSERT_TRUE(studio.registerDriver());
    const juce::File& tmp = studio.tmp;
    using namespace platform;
    RegKey prefs;
    const juce::File projects = tmp.getChildFile("projects");
    ASSERT_TRUE(projects.createDirectory());
    ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\VARN\\LumivexStudio", prefs), ERROR_SUCCESS);
    reg::setStringUtf8(prefs, "AudioDevice", SimulatedStudio::kDevice);
    reg::setStringUtf8(prefs, "AudioSampleRate", "2822400");
    reg::setStringUtf8(prefs, "WorkingDirectory", projects.getFullPathName().toStdString());

    const std::string log = tmp.getChildFile("program.log").getFullPathName().toStdString();
    Program program;
    ASSERT_TRUE(program.start({STUDIO_PROGRAM}, log));
    const juce::String window = findWindow(program.pid, "Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << juce::File(log).loadFileAsString();

    // The launcher's window is named "Quick Launcher" (it draws no title
    // bar); OK sits at (534, 390, 140, 24) in it.
    const juce::File made = projects.getChildFile("New Project");
    // The launcher at its size, and the border of one pixel the window draws
    // around it.
    auto launcher = [&](int& border) {
        juce::StringArray ids;
        ids.addLines(run({"xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String(program.pid), "--name",
                          "^Quick Launcher$"}));
        ids.removeEmptyStrings();
        for (const auto& id : ids) {
            const juce::String info = run({"xwininfo", "-id", id});
            border = (geometry(info, "Width:") - 700) / 2;
            if (border >= 0 && border <= 2 && geometry(info, "Height:") == 430 + 2 * border) return id;
        }
        return juce::String();
    };
    bool created = false;
    for (int attempt = 0; attempt < 10 && !created; ++attempt) {
        juce::String id;
        int border = 0;
        if (pollUntil([&] { return (id = launcher(border)).isNotEmpty() || made.isDirectory(); }, 60000) &&
            id.isNotEmpty())
            run({"xdotool", "mousemove", "--window", id, juce::String(604 + border), juce::String(402 + border), "click",
                 "1"});
        created = pollUntil([&] { return made.isDirectory(); }, 10000);
    }
    ASSERT_TRUE(created) << juce::File(log).loadFileAsString();

    // Recording fills the new project's track files.
    auto trackBytes = [&] {
        juce::int64 smallest = -1;
        int files = 0;
        for (const auto& f : made.findChildFiles(juce::File::findFiles, false, "*.dff;*.dsf;*.wsd")) {
            ++files;
            smallest = smallest < 0 ? f.getSize() : std::min(smallest, f.getSize());
        }
        return files >= 2 ? smallest : juce::int64(-1);
    };
    bool growing = false;
    for (int attempt = 0; attempt < 3 && !growing; ++attempt) {
        run({"xdotool", "windowfocus", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+space"});
        growing = pollUntil([&] { return trackBytes() > 65536; }, 10000);
    }
    EXPECT_TRUE(growing) << juce::File(log).loadFileAsString();
    // Some three seconds, so that the playback below runs long enough to watch.
    EXPECT_TRUE(pollUntil([&] { return trackBytes() > 3 * 352800; }, 120000));
    const juce::File shots = juce::File(STUDIO_RECORDING_SCREENSHOT).getParentDirectory();
    run({"import", "-window", "root", shots.getChildFile("lumivex-studio-launcher-recording.png").getFullPathName()});

    // Space stops: the take is written and the project saved as recorded.
    const juce::File projectFile = made.getChildFile("New Project.lxprj");
    bool stopped = false;
    for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
        run({"xdotool", "windowfocus", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", "space"});
        stopped = pollUntil([&] { return projectFile.loadFileAsString().contains("Recorded=\"1\""); }, 30000);
    }
    ASSERT_TRUE(stopped) << projectFile.loadFileAsString() << juce::File(log).loadFileAsString();

    // Space again plays the take back: the position display (the top centre
    // of the window) keeps changing while it plays.
    const juce::String info = run({"xwininfo", "-id", window});
    const juce::String displayArea = "300x90+" + juce::String(geometry(info, "Width:") / 2 - 150) + "+0";
    auto shootDisplay = [&](const juce::String& name) {
        const juce::String path = shots.getChildFile(name).getFullPathName();
        run({"import", "-window", window, "-crop", displayArea, "+repage", path});
        return path;
    };
    auto differingPixels = [&](const juce::String& a, const juce::String& b) {
        return run({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", a, b}).trim().getIntValue();
    };
    bool playing = false;
    for (int attempt = 0; attempt < 3 && !playing; ++attempt) {
        run({"xdotool", "windowfocus", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", "space"});
        const juce::String first = shootDisplay("lumivex-studio-playing-a.png");
        playing = pollUntil([&] { return differingPixels(first, shootDisplay("lumivex-studio-playing-b.png")) > 0; },
                            30000);
    }
    run({"import", "-window", "root", shots.getChildFile("lumivex-studio-launcher-playing.png").getFullPathName()});
    EXPECT_TRUE(playing) << juce::File(log).loadFileAsString();
}

namespace {

// A recorded two-track project tmp/Take/Take.lxprj on the simulated device,
// its tracks long enough to play and divide.
juce::String longRecordedProject(const juce::File& tmp, int seconds) {
    NerixDocument doc;
    if (!doc.create(tmp.getFullPathName(), "Take", "DSD", 2, SimulatedStudio::kDevice, 32768, 2822400)) return {};
    doc.setRecorded();
    if (!doc.save()) return {};
    for (int i = 0; i < 2; ++i) {
        if (!studio_test::writeSilentTrack(doc.getTrackAudioFilePath(i), int64_t(2822400) * seconds)) return {};
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    return doc.getFilePath();
}

}  // namespace

// The sanitized build looks for leaks once main has returned: on a loaded
// machine that scan alone can take seconds, which says nothing of how the
// program ends. The programs a timed stop ends run without it while this
// lives (the quits of the other tests keep it).
struct NoLeakScanAtExit {
    NoLeakScanAtExit() : had(std::getenv("ASAN_OPTIONS") != nullptr), saved(had ? std::getenv("ASAN_OPTIONS") : "") {
        ::setenv("ASAN_OPTIONS", (saved.empty() ? std::string() : saved + ":").append("detect_leaks=0").c_str(), 1);
    }
    ~NoLeakScanAtExit() {
        if (had) ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else ::unsetenv("ASAN_OPTIONS");
    }
    const bool had;
    const std::string saved;
};

// SIGTERM, as the end of the user's session sends it, ends the program within
// five seconds in every state a user meets, as a quit does but without
// asking: open dialogs go as their Cancel would, a take being recorded is
// finished and kept as a quit keeps it, the project history is written, and
// changes the user did not save stay unsaved.
TEST(StudioProgram, EndsOnSigtermInEveryStateAsAQuitWithoutAsking) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    struct Run {
        const juce::File& tmp;
        juce::String project;  // the program's argument; empty for none
        Program& program;
        juce::String window;
        KeyPress key;
        juce::String projectText;  // the project file as the state found it
    };
    struct Case {
        const char* state;
        bool withProject;
        std::function<juce::String(const juce::File& tmp)> project;
        std::function<testing::AssertionResult(Run&)> enter;
        std::function<void(Run&)> check;
    };
    auto history = [](const juce::File& tmp) {
        return tmp.getChildFile("config/LumivexStudio/.DocHistory");
    };
    auto none = [](const juce::File&) { return juce::String(); };
    auto recorded = [](const juce::File& tmp) { return longRecordedProject(tmp, 10); };
    // A division needs a second of song on either side of it: a take long
    // enough that playback watched on a busy machine stops well inside it.
    auto longTake = [](const juce::File& tmp) { return longRecordedProject(tmp, 30); };
    auto newProject = [](const juce::File& tmp) {
        NerixDocument doc;
        doc.create(tmp.getFullPathName(), "Take", "DSD", 2, SimulatedStudio::kDevice, 32768, 2822400);
        return doc.save() ? doc.getFilePath() : juce::String();
    };
    auto inHistory = [&](Run& r) { EXPECT_EQ(history(r.tmp).loadFileAsString(), r.project + "\r\n"); };
    auto untitledWindows = [](Run& r) { return visibleWindows(r.program.pid, "^$"); };

    // What the user sees of the window, cropped ("WxH+X+Y" areas of it).
    auto shots = [](Run& r) {
        const juce::File folder = r.tmp.getChildFile("shots");
        folder.createDirectory();
        return folder;
    };
    auto shoot = [&](Run& r, const juce::String& area, const char* name) {
        return studio_test::shootArea(r.window, area, shots(r).getChildFile(name));
    };
    auto windowInfo = [](Run& r) { return run({"xwininfo", "-id", r.window}); };
    auto positionArea = [](Run& r) { return studio_test::positionDisplayArea(r.window); };
    // The track view, below the tool bar (31 + 96 pixels) and left of the
    // two tracks' meters (134 pixels).
    auto trackViewArea = [&](Run& r) {
        const juce::String info = windowInfo(r);
        return juce::String(geometry(info, "Width:") - 134) + "x" + juce::String(geometry(info, "Height:") - 127) +
               "+0+127";
    };
    auto moving = [&](Run& r) {
        const juce::String area = positionArea(r);
        const juce::String first = shoot(r, area, "a.png");
        return pollUntil([&] { return studio_test::differingPixels(first, shoot(r, area, "b.png")) > 0; }, 10000);
    };
    auto still = [&](Run& r, const juce::String& area) { return studio_test::standsStill(r.window, area, shots(r)); };

    // Space plays: the position display keeps changing. The key is given
    // again while the program, still busy, does not take it.
    auto play = [&](Run& r) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            r.key("space");
            if (moving(r) && moving(r)) return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "the position does not move";
    };
    // Opened: the program gives a project without songs its first song and
    // saves it, and the track view has drawn the take (its levels are read
    // in the background, drawn as they come).
    auto opened = [&](Run& r) {
        if (!pollUntil([&] { return juce::File(r.project).loadFileAsString().contains("<SONG "); }, 60000))
            return testing::AssertionFailure() << "the project does not open";
        if (!still(r, trackViewArea(r))) return testing::AssertionFailure() << "the take is never drawn whole";
        return testing::AssertionSuccess();
    };
    auto openedAndPlaying = [&](Run& r) {
        if (auto open = opened(r); !open) return open;
        return play(r);
    };

    const Case cases[] = {
        {"the quick launcher of a start without a project", false, none,
         [](Run& r) {
             if (pollUntil([&] { return visibleWindows(r.program.pid, "^Quick Launcher$") > 0; }, 60000))
                 return testing::AssertionSuccess();
             return testing::AssertionFailure() << "no launcher";
         },
         // The quit's own writes happened: the history is there, empty.
         [&](Run& r) { EXPECT_TRUE(history(r.tmp).existsAsFile()); }},
        {"a recorded project open", true, recorded, opened, inHistory},
        {"playing a take", true, longTake, openedAndPlaying, inHistory},
        // The take played a while, stopped and divided there: Ctrl+Q asks
        // whether to save the change, and that question is open when the
        // signal comes.
        {"the save question of a quit", true, longTake,
         [&](Run& r) {
             if (auto playing = openedAndPlaying(r); !playing) return playing;
             std::this_thread::sleep_for(std::chrono::seconds(1));  // past the first second of the song
             r.key("space");
             // The division falls where the stop leaves the position, once
             // its fade has ended and the display stands still. Divided, the
             // undo button lights up beside the division's own.
             if (!still(r, positionArea(r))) return testing::AssertionFailure() << "the position does not stop";
             r.projectText = juce::File(r.project).loadFileAsString();  // as the opening saved it
             const juce::String editButtons =
                 "140x30+" + juce::String(geometry(windowInfo(r), "Width:") / 2 - 409) + "+74";
             const juce::String undivided = shoot(r, editButtons, "undivided.png");
             bool divided = false;
             for (int attempt = 0; attempt < 3 && !divided; ++attempt) {
                 r.key("b");
                 divided = pollUntil(
                     [&] { return studio_test::differingPixels(undivided, shoot(r, editButtons, "divided.png")) > 0; },
                     10000);
             }
             if (!divided) return testing::AssertionFailure() << "the take is not divided";
             const int before = untitledWindows(r);
             r.key("ctrl+q");
             if (pollUntil([&] { return untitledWindows(r) > before; }, 30000)) return testing::AssertionSuccess();
             return testing::AssertionFailure() << "no question";
         },
         [&](Run& r) {
             inHistory(r);
             EXPECT_EQ(juce::File(r.project).loadFileAsString(), r.projectText);  // nobody said Yes
         }},
        {"recording", true, newProject,
         [&](Run& r) {
             // Keys and menu commands are refused until the start is over.
             if (auto open = opened(r); !open) return open;
             NerixDocument doc(r.project);
             const juce::File track0(doc.getTrackAudioFilePath(0)), track1(doc.getTrackAudioFilePath(1));
             if (recordUntil(r.key, [&] { return track0.getSize() > 65536 && track1.getSize() > 65536; }))
                 return testing::AssertionSuccess();
             return testing::AssertionFailure() << "the take does not grow";
         },
         // The take is finished as a quit finishes it: the project says it
         // was recorded, and an outside reader takes the track as DSD.
         [&](Run& r) {
             inHistory(r);
             EXPECT_TRUE(juce::File(r.project).loadFileAsString().contains("Recorded=\"1\""));
             // Its end is said in the log as any take's end is.
             const juce::String log = r.tmp.getChildFile("program.log").loadFileAsString();
             EXPECT_TRUE(log.contains("a take ended with")) << log;
             if (!juce::File("/usr/bin/ffprobe").existsAsFile()) return;
             const juce::String track = NerixDocument(r.project).getTrackAudioFilePath(0);
             const juce::String probe =
                 run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                      "default=nw=1", track});
             EXPECT_TRUE(probe.contains("codec_name=dsd_msbf")) << probe;
             EXPECT_GT(probe.fromFirstOccurrenceOf("duration=", false, false).getDoubleValue(), 0.0) << probe;
         }},
        // The title-bar menu from the bottom is About, Preferences, Export.
        {"the export dialog", true, recorded,
         [&](Run& r) {
             if (auto open = opened(r); !open) return open;
             const juce::String dialog = openExportDialog(r.program.pid, r.window, [](const juce::String& id) {
                 run({"xdotool", "windowactivate", "--sync", id});
             });
             if (dialog.isEmpty()) return testing::AssertionFailure() << "no export dialog";
             r.projectText = juce::File(r.project).loadFileAsString();  // as the opening saved it
             return testing::AssertionSuccess();
         },
         [&](Run& r) {
             inHistory(r);
             EXPECT_EQ(juce::File(r.project).loadFileAsString(), r.projectText);  // nothing was exported or saved
         }},
        {"the refusal of a project that is a pipe", true,
         [](const juce::File& tmp) {
             const juce::File pipe = tmp.getChildFile("pipe.lxprj");
             return ::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600) == 0 ? pipe.getFullPathName() : juce::String();
         },
         [&](Run& r) {
             if (pollUntil([&] { return untitledWindows(r) > 0; }, 60000)) return testing::AssertionSuccess();
             return testing::AssertionFailure() << "no message";
         },
         [&](Run& r) { EXPECT_EQ(history(r.tmp).loadFileAsString(), ""); }},
    };

    const NoLeakScanAtExit timedStop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        SimulatedStudio studio;
        ASSERT_TRUE(studio.registerDriver());
        ASSERT_TRUE(studio.chooseDevice());
        const juce::String project = c.project(studio.tmp);
        ASSERT_TRUE(project.isNotEmpty() || !c.withProject) << "no project made";
        const std::string log = studio.tmp.getChildFile("program.log").getFullPathName().toStdString();
        Program program;
        std::vector<std::string> args{STUDIO_PROGRAM};
        if (project.isNotEmpty()) args.push_back(project.toStdString());
        ASSERT_TRUE(program.start(args, log));
        const juce::String window = findWindow(program.pid, "Lumivex Studio");
        ASSERT_TRUE(window.isNotEmpty()) << juce::File(log).loadFileAsString();
        Run r{studio.tmp, project, program, window,
              [&](const char* keys) {
                  run({"xdotool", "windowfocus", "--sync", window});
                  run({"xdotool", "key", "--clearmodifiers", keys});
              },
              {}};
        ASSERT_TRUE(c.enter(r)) << juce::File(log).loadFileAsString();

        ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
        const auto sent = std::chrono::steady_clock::now();
        const bool ended = program.waitForExit(20000);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
        ASSERT_TRUE(ended) << "still running 20 s after SIGTERM\n" << juce::File(log).loadFileAsString();
        // How long the end took is a figure, not a verdict: a loaded machine
        // stretches it. What the program promises is that its own quit ends
        // it, not the forced end at the end of its grace, checked below.
        ::testing::Test::RecordProperty("ms_to_end_case_" + std::to_string(&c - cases), std::to_string(took.count()));
        EXPECT_EQ(program.exitStatus, 0) << juce::File(log).loadFileAsString();
        // Ended by the program's own quit, not by the forced end after the grace.
        EXPECT_FALSE(juce::File(log).loadFileAsString().contains("did not end within")) << juce::File(log).loadFileAsString();
        c.check(r);
    }
}

// Space pressed while the program still opens its project, then once more
// after the start: the second Space does the opposite of the first. A first
// Space held back until the next key came along would be handled together
// with it, a start at once followed by a stop, and nothing would play.
TEST(StudioProgram, ASpacePressedWhileTheProjectOpensIsNotHeldForTheNextKey) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    SimulatedStudio studio;
    ASSERT_TRUE(studio.registerDriver());
    ASSERT_TRUE(studio.chooseDevice());
    const juce::File project(longRecordedProject(studio.tmp, 30));
    ASSERT_TRUE(project.existsAsFile());
    ASSERT_FALSE(project.loadFileAsString().contains("<SONG "));
    const std::string log = studio.tmp.getChildFile("program.log").getFullPathName().toStdString();
    Program program;
    ASSERT_TRUE(program.start({STUDIO_PROGRAM, project.getFullPathName().toStdString()}, log));
    const juce::String window = findWindow(program.pid, "Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << juce::File(log).loadFileAsString();
    auto space = [&] {
        run({"xdotool", "windowfocus", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", "space"});
    };
    // Typed while the program starts and opens the project: whether it
    // falls in the start-up phase or after it, it is handled once the
    // project is open, without waiting for another key.
    space();

    // Opened (the program gives the take its first song and saves).
    ASSERT_TRUE(pollUntil([&] { return project.loadFileAsString().contains("<SONG "); }, 60000))
        << juce::File(log).loadFileAsString();
    // It plays: the position display keeps moving.
    const juce::String display = studio_test::positionDisplayArea(window);
    EXPECT_TRUE(pollUntil([&] { return studio_test::keepsMoving(window, display, studio.tmp); }, 30000))
        << "the first Space was not handled\n" << juce::File(log).loadFileAsString();
    // The next Space stops it, at once: a first Space held back until now
    // would be handled together with this one, and it would play on (or
    // never have moved).
    space();
    EXPECT_TRUE(studio_test::standsStill(window, display, studio.tmp, 20000)) << juce::File(log).loadFileAsString();
}

namespace {

// A mono DSDIFF track at DSD64: a first-order modulator's bits for a sine.
bool writeToneTrack(const juce::String& path, int64_t samples, double hz, double amplitude) {
    std::vector<uint8_t> bytes(size_t(samples / 8), 0);
    double integ = 0.0, y = 0.0;
    for (size_t i = 0; i < bytes.size() * 8; ++i) {
        integ += amplitude * std::sin(2.0 * M_PI * hz * double(i) / 2822400.0) - y;
        const bool bit = integ >= 0.0;
        y = bit ? 1.0 : -1.0;
        if (bit) bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    CDsdiffFileWrite track;
    if (track.Create(path.toRawUTF8(), 2822400, 1, 1, 0) != audiofile::kFileOk) return false;
    uint8_t* channels[] = {bytes.data()};
    const bool written = track.WriteDsd(channels, uint32_t(samples)) == uint32_t(samples);
    return track.Close() == 0 && written;
}

// ffmpeg's astats RMS level (dB) of every channel of the files, merged in
// order, over [from, to) seconds after resampling to 44.1 kHz (which leaves
// the modulators' noise above the audio band out).
std::vector<double> astatsRmsDb(const juce::StringArray& files, double from, double to) {
    juce::StringArray args{"ffmpeg", "-nostats", "-v", "info"};
    for (const auto& f : files) args.addArray(juce::StringArray{"-i", f});
    juce::String graph = files.size() > 1 ? "amerge=inputs=" + juce::String(files.size()) + "," : juce::String();
    graph << "aresample=44100,atrim=start=" << from << ":end=" << to
          << ",astats=measure_overall=none:measure_perchannel=RMS_level";
    args.addArray(juce::StringArray{"-filter_complex", graph, "-f", "null", "-"});
    // astats reports on the error stream.
    juce::StringArray command{"sh", "-c", "\"$@\" 2>&1", "sh"};
    command.addArray(args);
    const juce::String log = run(command);
    std::vector<double> levels;
    for (const auto& line : juce::StringArray::fromLines(log))
        if (line.contains("RMS level dB:")) levels.push_back(line.fromLastOccurrenceOf(":", false, false).getDoubleValue());
    return levels;
}

}  // namespace

// An eight-track project with GainValue 0.1 and fades of 0.4 s, exported by
// the program (menu, Execute) as stereo files: every track comes out at its
// own level 20 dB down in the middle and about 5.7 dB further down inside
// each fade (the mean square of the linear ramp over the window), as ffmpeg's
// astats measures each channel. Tracks 5 to 8 once came out at full level.
TEST(StudioProgram, ExportsEveryTrackWithTheProjectsGainAndFades) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/ffmpeg"});
    if (!missing.empty()) GTEST_SKIP() << missing;
    constexpr int kTracks = 8;
    constexpr int64_t kRate = 2822400, kLength = kRate * 9 / 5;  // 1.8 s
    constexpr double kFade = 0.4;

    SimulatedStudio studio;
    ASSERT_TRUE(studio.registerDriver());
    const juce::File exports = studio.tmp.getChildFile("exports");
    ASSERT_TRUE(studio.exportTo(exports));
    NerixDocument doc;
    ASSERT_TRUE(doc.create(studio.tmp.getFullPathName(), "Eight", "DSD", kTracks, SimulatedStudio::kDevice, 32768,
                           double(kRate)));
    juce::StringArray sources;
    for (int t = 0; t < kTracks; ++t) {
        ASSERT_TRUE(writeToneTrack(doc.getTrackAudioFilePath(t), kLength, 250.0 * (t + 1), 0.5 - 0.03 * t));
        ASSERT_TRUE(juce::File(doc.getTrackWaveformFilePath(t)).create());
        sources.add(doc.getTrackAudioFilePath(t));
    }
    doc.setRecorded();
    doc.resetSongs(kLength);
    // The gain as Normalize Waveform leaves it, over the whole song: the menu
    // then offers no second normalizing that would replace it.
    doc.setGainValue(0.1);
    doc.setGainRangeBegin(double(doc.getSongs().front()->start));
    doc.setGainRangeEnd(double(doc.getSongs().back()->start));
    doc.setFadeInLength(kFade * kRate);
    doc.setFadeOutLength(kFade * kRate);
    ASSERT_TRUE(doc.save());

    const std::string log = studio.tmp.getChildFile("program.log").getFullPathName().toStdString();
    Program program;
    ASSERT_TRUE(program.start({STUDIO_PROGRAM, doc.getFilePath().toStdString()}, log));
    const juce::String window = findWindow(program.pid, "Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << juce::File(log).loadFileAsString();
    auto focus = [&](const juce::String& id) {
        run({"xdotool", "windowraise", id});
        run({"xdotool", "windowfocus", "--sync", id});
    };
    const juce::String dialog = openExportDialog(program.pid, window, focus);
    ASSERT_TRUE(dialog.isNotEmpty()) << "no export dialog";
    juce::StringArray files;
    for (int t = 0; t < kTracks; t += 2)
        files.add(exports.getChildFile(juce::String::formatted("01 Song 01.ch%d-%d.dff", t + 1, t + 2)).getFullPathName());
    auto complete = [&] {
        // Each file read once its writer has finished it: the form size in
        // its header covers the whole file only from the close on (a file
        // still being written has its header, and a part of its sound, on
        // disk long before; measured then, the first window held no samples).
        for (const auto& f : files) {
            // Only the header is read: the 12 bytes of "FRM8" and its size.
            juce::FileInputStream in{juce::File(f)};
            uint8_t header[12] = {};
            if (!in.openedOk() || in.read(header, 12) != 12) return false;
            uint64_t form = 0;
            for (size_t i = 4; i < 12; ++i) form = form << 8 | header[i];
            if (form + 12 != uint64_t(in.getTotalLength())) return false;
        }
        return true;
    };
    bool written = false;
    for (int attempt = 0; attempt < 3 && !written; ++attempt) {
        studio_test::clickExportExecute(dialog);
        written = pollUntil(complete, 60000);
    }
    ASSERT_TRUE(written) << juce::File(log).loadFileAsString() << exports.getNumberOfChildFiles(juce::File::findFiles);

    struct Window {
        double from, to, fadeDb;
    };
    const double rampDb = 10.0 * std::log10((0.027 - 0.001) / (3.0 * kFade * kFade * 0.2));  // 0.1-0.3 s into a fade
    for (const Window w : {Window{0.1, 0.3, rampDb}, Window{0.8, 1.0, 0.0}, Window{1.5, 1.7, rampDb}}) {
        const auto source = astatsRmsDb(sources, w.from, w.to);
        const auto exported = astatsRmsDb(files, w.from, w.to);
        ASSERT_EQ(source.size(), size_t(kTracks));
        ASSERT_EQ(exported.size(), size_t(kTracks));
        for (size_t t = 0; t < size_t(kTracks); ++t)
            EXPECT_NEAR(exported[t], source[t] - 20.0 + w.fadeDb, 0.3) << "track " << t + 1 << ", " << w.from << " s";
    }

    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
        run({"xdotool", "windowfocus", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+s"});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
        ended = program.waitForExit(30000);
    }
    EXPECT_TRUE(ended) << "still running after Ctrl+Q";
}

// A Space typed in the moment a project opens from the launcher (OK clicked,
// the launcher and its "Loading" box still on screen, the program busy
// opening) plays the project once it is open, whether it comes with the
// click, 100 ms or 300 ms after it: the position display then keeps moving.
// Under a window manager, which moves the keyboard focus between the
// windows as they come and go, and with the key typed as a user types it
// (to whatever window has the focus).
TEST(StudioProgram, ASpaceTypedRightAfterOkInTheLauncherPlaysTheOpenedProject) {
    const std::string missing = studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/openbox"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    SimulatedStudio studio;
    ASSERT_TRUE(studio.registerDriver());
    ASSERT_TRUE(studio.chooseDevice());
    // Two projects in the recent list: the launcher lists those not open.
    juce::StringArray projects;
    for (const char* name : {"a", "b"}) {
        const juce::File parent = studio.tmp.getChildFile(name);
        ASSERT_TRUE(parent.createDirectory());
        const juce::String path = longRecordedProject(parent, 60);
        ASSERT_TRUE(juce::File(path).existsAsFile());
        projects.add(path);
    }
    // A click that missed the recent projects would make a new one: here.
    {
        using namespace platform;
        RegKey prefs;
        ASSERT_EQ(reg::createKey(RegKey::currentUser(), "Software\\VARN\\LumivexStudio", prefs), ERROR_SUCCESS);
        reg::setStringUtf8(prefs, "WorkingDirectory", studio.tmp.getFullPathName().toStdString());
    }
    const juce::File history = studio.tmp.getChildFile("config/LumivexStudio/.DocHistory");
    ASSERT_TRUE(history.getParentDirectory().createDirectory());
    ASSERT_TRUE(history.replaceWithText(projects.joinIntoString("\r\n") + "\r\n"));

    const std::string log = studio.tmp.getChildFile("program.log").getFullPathName().toStdString();
    Program wm, program;
    ASSERT_TRUE(wm.start({"/usr/bin/openbox"}, log));
    ASSERT_TRUE(pollUntil([] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); },
                          120000));
    ASSERT_TRUE(program.start({STUDIO_PROGRAM}, log));
    const juce::String window = findWindow(program.pid, "Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << juce::File(log).loadFileAsString();
    const juce::File shots = juce::File(STUDIO_SCREENSHOT).getParentDirectory();
    const juce::String display = studio_test::positionDisplayArea(window);

    for (const int delayMs : {0, 100, 300}) {
        SCOPED_TRACE(delayMs);
        if (delayMs != 0) {
            // Stop, then Ctrl+O: the launcher on its recent projects.
            run({"xdotool", "windowactivate", "--sync", window});
            run({"xdotool", "key", "--clearmodifiers", "space"});
            ASSERT_TRUE(studio_test::standsStill(window, display, studio.tmp));
            run({"xdotool", "key", "--clearmodifiers", "ctrl+o"});
        }
        juce::String launcher;
        ASSERT_TRUE(pollUntil([&] { return (launcher = findWindow(program.pid, "Quick Launcher")).isNotEmpty(); },
                              60000))
            << juce::File(log).loadFileAsString();
        const int border = (geometry(run({"xwininfo", "-id", launcher}), "Width:") - 700) / 2;
        auto at = [&](int x, int y) { return juce::StringArray{juce::String(x + border), juce::String(y + border)}; };
        // The recent projects' tab (the third), its first row, then OK and
        // the Space in one run of the tool, so the delay is what it says.
        juce::StringArray select{"xdotool", "mousemove", "--window", launcher};
        select.addArray(at(250, 12));
        select.addArray({"click", "1", "sleep", "0.5", "mousemove", "--window", launcher});
        select.addArray(at(200, 150));
        select.addArray({"click", "1"});
        run(select);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (delayMs == 0) run({"import", "-window", "root", shots.getChildFile("lumivex-studio-recent.png").getFullPathName()});
        juce::StringArray okAndSpace{"xdotool", "mousemove", "--window", launcher};
        okAndSpace.addArray(at(604, 402));
        okAndSpace.addArray({"click", "1", "sleep", juce::String(delayMs / 1000.0), "key", "space"});
        run(okAndSpace);
        ASSERT_TRUE(pollUntil([&] { return visibleWindows(program.pid, "^Quick Launcher$") == 0; }, 60000))
            << "the launcher stayed open";
        EXPECT_TRUE(pollUntil([&] { return studio_test::keepsMoving(window, display, studio.tmp); }, 30000))
            << "nothing plays\n" << juce::File(log).loadFileAsString();
        run({"import", "-window", "root",
             shots.getChildFile("lumivex-studio-space-after-ok-" + juce::String(delayMs) + ".png").getFullPathName()});
    }
}

// The studio's start registers project files with the desktop in the user's
// data folder (one of the test's own here): `xdg-open` on a project, as a
// file manager would run it, then opens it in the running studio.
TEST(StudioProgram, XdgOpenOpensAProjectInTheRunningStudio) {
    const std::string missing =
        studio_test::missingDesktop({"/usr/bin/xdotool", "/usr/bin/xdg-open", "/usr/bin/mimetype", "/usr/bin/update-mime-database"});
    if (!missing.empty()) GTEST_SKIP() << missing;

    SimulatedStudio studio;
    ASSERT_TRUE(studio.registerDriver());
    ASSERT_TRUE(studio.chooseDevice());
    // The data and settings folders of the desktop, for this test only.
    struct DesktopFolders {
        explicit DesktopFolders(const juce::File& tmp) {
            for (auto* saved : {&data, &config}) {
                const char* value = std::getenv(saved->first);
                saved->second = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
            }
            ::setenv("XDG_DATA_HOME", tmp.getChildFile("data").getFullPathName().toRawUTF8(), 1);
            ::setenv("XDG_CONFIG_HOME", tmp.getChildFile("desktop-config").getFullPathName().toRawUTF8(), 1);
        }
        ~DesktopFolders() {
            // The test process's own folders come back for the cases after this one.
            for (auto* saved : {&data, &config}) {
                if (saved->second) ::setenv(saved->first, saved->second->c_str(), 1);
                else ::unsetenv(saved->first);
            }
        }
        std::pair<const char*, std::optional<std::string>> data{"XDG_DATA_HOME", std::nullopt};
        std::pair<const char*, std::optional<std::string>> config{"XDG_CONFIG_HOME", std::nullopt};
    } folders(studio.tmp);
    const juce::String first = makeRecordedProject(studio.tmp.getChildFile("first"), "First");
    const juce::File second(longRecordedProject(studio.tmp.getChildFile("My Songs"), 5));
    ASSERT_TRUE(second.existsAsFile());
    ASSERT_FALSE(second.loadFileAsString().contains("<SONG "));

    const std::string log = studio.tmp.getChildFile("program.log").getFullPathName().toStdString();
    Program program;
    ASSERT_TRUE(program.start({STUDIO_PROGRAM, first.toStdString()}, log));
    const juce::String window = findWindow(program.pid, "Lumivex Studio");
    ASSERT_TRUE(window.isNotEmpty()) << juce::File(log).loadFileAsString();
    // Registered as the start goes on (the window shows before).
    ASSERT_TRUE(pollUntil(
        [&] { return studio.tmp.getChildFile("data/applications/lumivex-studio.desktop").existsAsFile(); }, 60000));

    // A plain session: no desktop environment named.
    const juce::String said = run({"env", "-u", "XDG_CURRENT_DESKTOP", "-u", "DESKTOP_SESSION", "-u", "XDG_DATA_DIRS",
                                   "xdg-open", second.getFullPathName()},
                                  nullptr, 120);
    // The running studio took it over: it gives the take its first song and saves.
    EXPECT_TRUE(pollUntil([&] { return second.loadFileAsString().contains("<SONG "); }, 60000))
        << said << juce::File(log).loadFileAsString();

    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
        run({"xdotool", "windowfocus", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+q"});
        ended = program.waitForExit(30000);
    }
    EXPECT_TRUE(ended) << "still running after Ctrl+Q";
}
