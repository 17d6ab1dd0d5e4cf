#pragma once
// Driving the studio program and the tools around it from its tests and its
// benchmark: a fresh user of the caller's own, a bounded run of a tool, a
// wait for a condition, and a program started with its output in a log file.
#include <juce_core/juce_core.h>
#include <suite_run_tool.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace studio_test {

// A new user of the caller's own, under one temporary folder that goes with
// the object: home, runtime folder (private, as the device daemon requires)
// and settings. Once made, the environment names them (HOME, both runtime
// variables, LUMIVEX_CONFIG_DIR) and holds no other desktop folder, so a new
// user's defaults under the home apply; the object puts the environment back
// as it found it when it goes. log names a file there for the programs' output.
struct FreshUser {
    explicit FreshUser(const char* prefix)
        : tmp(juce::File::createTempFile(prefix)),
          home(tmp.getChildFile("home")),
          runtime(tmp.getChildFile("run")),
          log(tmp.getChildFile("run.log").getFullPathName().toStdString()) {}
    FreshUser(const FreshUser&) = delete;
    FreshUser& operator=(const FreshUser&) = delete;
    ~FreshUser() {
        for (const auto& [name, value] : saved)
            if (value.has_value()) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        tmp.deleteRecursively();
    }

    // Makes the folders and points the environment at them; false when a
    // folder cannot be made.
    bool make() {
        if (!tmp.createDirectory() || !home.createDirectory() || !runtime.createDirectory()) return false;
        ::chmod(runtime.getFullPathName().toRawUTF8(), 0700);
        const std::string runtimePath = runtime.getFullPathName().toStdString();
        const std::pair<const char*, std::optional<std::string>> environment[] = {
            {"HOME", home.getFullPathName().toStdString()},
            {"XDG_RUNTIME_DIR", runtimePath},
            {"LUMIVEX_RUNTIME_DIR", runtimePath},
            {"LUMIVEX_CONFIG_DIR", tmp.getChildFile("config").getFullPathName().toStdString()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_STATE_HOME", std::nullopt},
            {"XDG_CACHE_HOME", std::nullopt}};
        for (const auto& [name, value] : environment) {
            const char* before = std::getenv(name);
            saved.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
            if (value.has_value()) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
        return true;
    }

    const juce::File tmp, home, runtime;
    const std::string log;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

// What a desktop test needs: the display the test main gives it and the
// programs named (tools/packages.txt installs them, and tools/test.sh runs
// the suite on a display). Empty when all are here, else what is missing,
// which the test skips with.
inline std::string missingDesktop(std::initializer_list<const char*> tools) {
    if (std::getenv("DISPLAY") == nullptr) return "no display";
    for (const char* tool : tools)
        if (!juce::File(tool).existsAsFile()) return std::string("no ") + tool;
    return {};
}

// Runs a tool and returns its output, stopped with everything it started
// after the limit (suite_run_tool.h).
inline juce::String run(const juce::StringArray& args, int* exitCode = nullptr, int limitSeconds = 60) {
    return suite_test::runTool(args, exitCode, limitSeconds);
}

// Polls a condition every pollMs until it holds, at most timeoutMs.
template <class Condition>
bool pollUntil(Condition condition, int timeoutMs, int pollMs = 100) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

// Starts a program (args[0] a path) with both its output streams appended to
// a log file and its input from /dev/null, never the caller's own streams: a
// program left running must not keep the test runner waiting. Its process id
// goes to pid.
inline bool startLogged(std::vector<std::string> args, const std::string& logFile, pid_t& pid) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const bool ok = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

// A started program, known by its process id so that its windows can be
// told apart from those of other tests on the same display. Its output goes
// to a log file, never to the test's own output; one still running when the
// object goes is asked to end (SIGTERM), then killed after 30 s.
struct Program {
    pid_t pid = -1;
    int exitStatus = -1;  // as the shell gives it: the code, or 128 + the signal

    bool start(std::vector<std::string> args, const std::string& logFile = "/dev/null") {
        return startLogged(std::move(args), logFile, pid);
    }
    bool alive() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // Waits at most ms for the end, and reaps it.
    bool waitForExit(int ms) {
        return pollUntil(
            [&] {
                int status = 0;
                if (pid <= 0) return true;
                if (::waitpid(pid, &status, WNOHANG) != pid) return false;
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid = -1;
                return true;
            },
            ms, 50);
    }
    ~Program() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        if (!waitForExit(30000)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A number field ("Width:", "Absolute upper-left X:", ...) of xwininfo's output.
inline int geometry(const juce::String& info, const char* field) {
    return info.fromFirstOccurrenceOf(field, false, false).trim().getIntValue();
}

// The first visible window of this exact name, of any program, or empty.
inline juce::String findVisibleWindow(const juce::String& name) {
    return run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"})
        .trim()
        .upToFirstOccurrenceOf("\n", false, false);
}

// Opens the main window's title-bar menu (a click on the left end of the bar
// it draws) and, once the menu's own window is up (JUCE names its popup
// windows "menu"), sends it the keys. The menu opens on the program's message
// thread, later than the click on a busy machine: keys sent before would
// reach the main window instead. False when no menu came within timeoutMs.
inline bool chooseFromTitleBarMenu(const juce::String& main, const juce::StringArray& keys, int timeoutMs = 30000) {
    auto menuShown = [] {
        return run({"xdotool", "search", "--onlyvisible", "--name", "^menu$"}).trim().isNotEmpty();
    };
    run({"xdotool", "windowactivate", "--sync", main});
    run({"xdotool", "mousemove", "--window", main, "20", "15", "click", "1"});
    if (!pollUntil(menuShown, timeoutMs)) return false;
    juce::StringArray args{"xdotool", "key", "--delay", "150"};
    args.addArray(keys);
    run(args);
    return true;
}

// The window id an X property names, as xdotool prints ids (decimal).
inline juce::String windowProperty(const juce::String& window, const char* property) {
    const juce::String hex = run({"xprop", "-id", window, property}).fromFirstOccurrenceOf("# ", false, false).trim();
    return hex.startsWith("0x") ? juce::String(hex.substring(2).getHexValue64()) : juce::String();
}

// A visible window that belongs to the owner (a dialog of its), or empty.
inline juce::String dialogOf(const juce::String& owner) {
    for (const auto& w : juce::StringArray::fromLines(run({"xdotool", "search", "--onlyvisible", "--name", ".*"})))
        if (w.trim().isNotEmpty() && w.trim() != owner && windowProperty(w.trim(), "WM_TRANSIENT_FOR") == owner)
            return w.trim();
    return {};
}

// Closes every dialog over the studio's main window as a user does: the
// Quick Launcher by its Cancel (its content is 700 wide, the button at its
// bottom), the others by Escape or, for a message that ignores it, by its OK
// in the middle of its bottom row. True once none is left. A take's end, a
// lost device or a command can each bring a message at any moment after.
inline bool closeDialogsOf(const juce::String& main) {
    for (int attempt = 0; attempt < 12; ++attempt) {
        const juce::String dialog = dialogOf(main);
        if (dialog.isEmpty()) return true;
        const juce::String info = run({"xwininfo", "-id", dialog});
        if (run({"xdotool", "getwindowname", dialog}).trim() == "Quick Launcher") {
            const int border = (geometry(info, "Width:") - 700) / 2;
            run({"xdotool", "mousemove", "--window", dialog, juce::String(428 + border), juce::String(402 + border),
                 "click", "1"});
        } else if (attempt % 2 == 0) {
            run({"xdotool", "windowactivate", "--sync", dialog});
            run({"xdotool", "key", "--clearmodifiers", "Escape"});
        } else {
            run({"xdotool", "mousemove", "--window", dialog, juce::String(geometry(info, "Width:") / 2),
                 juce::String(geometry(info, "Height:") - 29), "click", "1"});
        }
        pollUntil([&] { return dialogOf(main) != dialog; }, 5000);
    }
    return dialogOf(main).isEmpty();
}

// The launcher's OK (its content is 700 wide, the button at its bottom),
// clicked until the new project it makes with the tracks and rate it offers
// is there (at most three times). False when it never came.
inline bool okInLauncher(const juce::File& project) {
    for (int attempt = 0; attempt < 3 && !project.existsAsFile(); ++attempt) {
        const juce::String launcher = findVisibleWindow("Quick Launcher");
        if (launcher.isEmpty()) break;
        const int border = (geometry(run({"xwininfo", "-id", launcher}), "Width:") - 700) / 2;
        run({"xdotool", "mousemove", "--window", launcher, juce::String(604 + border), juce::String(402 + border),
             "click", "1"});
        pollUntil([&] { return project.existsAsFile(); }, 30000);
    }
    return project.existsAsFile();
}

// The size of the smallest of the folder's track files (*.dff), -1 until
// there are `tracks` of them.
inline juce::int64 shortestTrack(const juce::File& folder, int tracks) {
    juce::int64 shortest = -1;
    const auto files = folder.findChildFiles(juce::File::findFiles, false, "*.dff");
    if (files.size() < tracks) return shortest;
    for (const auto& f : files) shortest = shortest < 0 ? f.getSize() : std::min(shortest, f.getSize());
    return shortest;
}

// Ctrl+Space in the main window (at most three times) starts a take, which
// records until each of the project folder's `tracks` track files holds
// `bytes`; false when it never got there.
inline bool recordUntilTracksHold(const juce::String& main, const juce::File& folder, int tracks, juce::int64 bytes) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        run({"xdotool", "windowactivate", "--sync", main});
        run({"xdotool", "key", "--clearmodifiers", "ctrl+space"});
        if (pollUntil([&] { return shortestTrack(folder, tracks) > bytes; }, 60000)) return true;
    }
    return false;
}

// The studio's log lines that say a take ended, in order.
inline juce::StringArray takeEnds(const std::string& log) {
    juce::StringArray ends;
    for (const auto& line : juce::StringArray::fromLines(juce::File(log).loadFileAsString()))
        if (line.contains("a take ended")) ends.add(line);
    return ends;
}

// The count-th take of the run has ended: the studio says so in its log once
// what it shows about the take's end (the list of its data losses) is
// closed, which this does. False when the studio said nothing of the take.
inline bool takeEnded(const std::string& log, int count, const juce::String& main) {
    return pollUntil(
        [&] {
            if (takeEnds(log).size() >= count) return true;
            closeDialogsOf(main);
            return false;
        },
        120000, 200);
}

// The device daemon of a test's own: lumivex-devsimd of the build folder on
// the studio's list of devices (beside tools/studio.sh), its output in log;
// SIGKILL leaves it no time to part. The device tool, lumivex-devsim, asks it.
struct DeviceDaemon {
    DeviceDaemon(const std::string& buildDir, const std::string& studioScript, std::string logFile)
        : tools(buildDir + "/platform/devsim/"),
          devices(juce::File(studioScript).getParentDirectory().getChildFile("studio-devices.txt")
                      .getFullPathName().toStdString()),
          log(std::move(logFile)) {}

    // Started, and false unless it lists its devices within a minute.
    bool start() {
        if (!program.start({tools + "lumivex-devsimd", "--devices", devices}, log)) return false;
        return pollUntil([&] { return list().contains("periods="); }, 60000);
    }
    void kill() {
        if (program.pid > 0) ::kill(program.pid, SIGKILL);
        program.waitForExit(30000);
    }
    // Started again, and a program's device streams on it once more (within
    // timeoutMs): the restarted daemon counts periods only while a stream
    // runs, and they grow at every read for half a second. How many a read
    // sees depends on the device's rate and buffer and on how long the read
    // takes, so no count is asked for: a stream that was opened and stopped
    // again stands still between two reads.
    bool restartAndWaitForTheDevice(int timeoutMs) {
        if (!start()) return false;
        juce::int64 before = -1;
        auto since = std::chrono::steady_clock::now();
        return pollUntil(
            [&] {
                const juce::int64 now = periods();
                const auto at = std::chrono::steady_clock::now();
                const bool grew = before >= 0 && now > before;
                if (!grew) since = at;
                before = now;
                return grew && at - since >= std::chrono::milliseconds(500);
            },
            timeoutMs);
    }
    juce::String tool(const juce::StringArray& args) const {
        juce::StringArray all{juce::String(tools + "lumivex-devsim")};
        all.addArray(args);
        return run(all);
    }
    juce::String list() const { return tool({"list"}); }
    // The multi-channel device's periods (the first line), -1 without a daemon.
    juce::int64 periods() const {
        const juce::String first = list().upToFirstOccurrenceOf("\n", false, false);
        return first.contains("periods=") ? first.fromLastOccurrenceOf("periods=", false, false).getLargeIntValue()
                                          : -1;
    }
    juce::String deviceId() const { return list().upToFirstOccurrenceOf(" ", false, false); }

    const std::string tools, devices, log;
    Program program;
};

// A user's desktop session of the studio: openbox, then the device daemon,
// then the studio through tools/studio.sh (which sees the daemon running and
// leaves it to the test), all with their output in log. start() is true
// once the studio shows its quick launcher over its main window.
struct StudioSession {
    StudioSession(const std::string& buildDir, const std::string& studioScript, const juce::File& folder,
                  std::string logFile)
        : build(buildDir),
          script(studioScript),
          log(std::move(logFile)),
          daemon(buildDir, studioScript, folder.getChildFile("daemon.log").getFullPathName().toStdString()) {}

    bool start() {
        if (!windowManager.start({"/usr/bin/openbox"}, log) ||
            !pollUntil([] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); },
                       120000) ||
            !daemon.start() || !studio.start({script, build}, log) ||
            !pollUntil([&] { return (launcher = findVisibleWindow("Quick Launcher")).isNotEmpty(); }, 120000))
            return false;
        main = findVisibleWindow("Lumivex Studio");
        return main.isNotEmpty();
    }

    const std::string build, script, log;
    Program windowManager;
    DeviceDaemon daemon;
    Program studio;
    juce::String launcher, main;
};

// A part of a window as the user sees it: the area ("WxH+X+Y" in the
// window's own coordinates) cropped into a PNG file, whose path it returns.
inline juce::String shootArea(const juce::String& window, const juce::String& area, const juce::File& file) {
    run({"import", "-window", window, "-crop", area, "+repage", file.getFullPathName()});
    return file.getFullPathName();
}

// How many pixels two such pictures differ in (ImageMagick's count).
inline int differingPixels(const juce::String& a, const juce::String& b) {
    return run({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", a, b}).trim().getIntValue();
}

// The studio's position display: the top centre of its main window.
inline juce::String positionDisplayArea(const juce::String& window) {
    const juce::String info = run({"xwininfo", "-id", window});
    const int width = info.fromFirstOccurrenceOf("Width:", false, false).trim().getIntValue();
    return "300x90+" + juce::String(width / 2 - 150) + "+0";
}

// Waits until the area has looked the same for a second (what it shows has
// come to rest: a stop's fade has ended, a drawing has finished), at most
// timeoutMs; the pictures go to folder.
inline bool standsStill(const juce::String& window, const juce::String& area, const juce::File& folder,
                        int timeoutMs = 60000) {
    const juce::String last = shootArea(window, area, folder.getChildFile("still-a.png"));
    auto since = std::chrono::steady_clock::now();
    return pollUntil(
        [&] {
            const juce::String now = shootArea(window, area, folder.getChildFile("still-b.png"));
            if (differingPixels(last, now) != 0) {
                juce::File(now).copyFileTo(juce::File(last));
                since = std::chrono::steady_clock::now();
                return false;
            }
            return std::chrono::steady_clock::now() - since >= std::chrono::seconds(1);
        },
        timeoutMs);
}

// Whether the area keeps changing (a position display while the transport
// plays): three looks 700 ms apart, each differing from the one before; the
// pictures go to folder.
inline bool keepsMoving(const juce::String& window, const juce::String& area, const juce::File& folder) {
    const juce::String a = shootArea(window, area, folder.getChildFile("moving-a.png"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const juce::String b = shootArea(window, area, folder.getChildFile("moving-b.png"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const juce::String c = shootArea(window, area, folder.getChildFile("moving-c.png"));
    return differingPixels(a, b) > 0 && differingPixels(b, c) > 0;
}

// Clicks Execute in the export dialog (870 x 556 content at the bottom of its
// window, the button at 657,520, 190 x 24), placed from the dialog's own
// geometry at the moment of the click: the dialog may still be moving to its
// place when it is first seen, and the main window is no guide to it once a
// window manager or a small screen has placed it elsewhere.
inline void clickExportExecute(const juce::String& dialog) {
    const juce::String info = run({"xwininfo", "-id", dialog});
    auto field = [&](const char* name) { return info.fromFirstOccurrenceOf(name, false, false).trim().getIntValue(); };
    const int x = field("Absolute upper-left X:") + (field("Width:") - 870) / 2 + 657 + 95;
    const int y = field("Absolute upper-left Y:") + field("Height:") - 556 + 520 + 12;
    run({"xdotool", "windowraise", dialog});
    run({"xdotool", "mousemove", "--sync", juce::String(x), juce::String(y)});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run({"xdotool", "click", "1"});
}

}  // namespace studio_test
