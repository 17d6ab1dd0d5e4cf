// What the studio costs while nobody uses it: the share of one core the
// "Lumivex Studio" process takes (all its threads, user and system time from
// /proc) while it sits idle, measured as a new user meets it through
// tools/studio.sh: the device daemon, the multi-channel driver and a display
// of the benchmark's own (Xvfb).
//   IdleLauncher  started without a project: the Quick Launcher is shown.
//   IdleProject   a two-track DSD64 project open, stopped.
//   AfterTake     the same project right after a take of some seconds has
//                 stopped, in three windows of 10 s each (the first 30 s).
// IdleProject also reports its ratio to the launcher's figure (the launcher
// runs first in the same process). Every case prints the busiest threads of
// the program on the error stream, which is where to look when a figure grows.
// Run from a Release build:
//   build/<name>-rel/studio/app/main/studio_idle_cpu_bench
#include <benchmark/benchmark.h>
#include <studio/app/document/NerixDocument.h>

#include <juce_core/juce_core.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <suite_private_display.h>
#include <suite_test_paths.h>

#include "../tests/studio_program_support.h"

namespace {

using studio_test::pollUntil;
using studio_test::run;

constexpr int kSettleSeconds = 5;   // after the window shows: start-up work ends
constexpr int kWindowSeconds = 10;  // one measured window

// User and system clock ticks of a process (all its threads) or of one thread.
long long ticksOf(const std::string& statPath, std::string* name = nullptr) {
    std::ifstream stat(statPath);
    std::string text;
    std::getline(stat, text);
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return -1;
    if (name != nullptr) *name = text.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // Fields after the name start at "state" (field 3): utime is 14, stime 15.
    if (fields.size() < 13) return -1;
    return std::stoll(fields[11]) + std::stoll(fields[12]);
}

std::map<std::string, long long> threadTicks(pid_t pid) {
    std::map<std::string, long long> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::string name;
            const long long t = ticksOf(tasks + "/" + e->d_name + "/stat", &name);
            if (t >= 0) out[name + " [" + e->d_name + "]"] = t;
        }
        ::closedir(dir);
    }
    return out;
}

// Percent of one core the process used over the seconds from now; the busiest
// threads go to the error stream under the label.
double cpuPercentOver(pid_t pid, int seconds, const std::string& label) {
    const auto before = threadTicks(pid);
    const long long start = ticksOf("/proc/" + std::to_string(pid) + "/stat");
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long end = ticksOf("/proc/" + std::to_string(pid) + "/stat");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const auto after = threadTicks(pid);
    const double tick = double(::sysconf(_SC_CLK_TCK));
    std::vector<std::pair<long long, std::string>> busiest;
    for (const auto& [name, ticks] : after) {
        const auto found = before.find(name);
        const long long used = ticks - (found != before.end() ? found->second : 0);
        if (used > 0) busiest.emplace_back(used, name);
    }
    std::sort(busiest.rbegin(), busiest.rend());
    std::fprintf(stderr, "%s: busiest threads over %.1f s\n", label.c_str(), elapsed);
    for (size_t i = 0; i < std::min<size_t>(busiest.size(), 8); ++i)
        std::fprintf(stderr, "  %6.2f %%  %s\n", 100.0 * double(busiest[i].first) / tick / elapsed, busiest[i].second.c_str());
    if (start < 0 || end < 0) return -1.0;
    return 100.0 * double(end - start) / tick / elapsed;
}

// The studio started through tools/studio.sh, which also starts the daemon;
// ended (TERM to the script, which stops both) when it goes.
struct Studio {
    pid_t script = -1;
    pid_t program = -1;
    juce::String window;

    bool start(const std::vector<std::string>& extra, const std::string& log, const char* windowName) {
        std::vector<std::string> args{STUDIO_SCRIPT, BUILD_DIR};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!studio_test::startLogged(std::move(args), log, script)) return false;
        pollUntil([&] {
            window = run({"xdotool", "search", "--onlyvisible", "--name", juce::String("^") + windowName + "$"})
                         .trim()
                         .upToFirstOccurrenceOf("\n", false, false);
            return window.isNotEmpty();
        }, 120000);
        if (window.isEmpty()) return false;
        const juce::String main = run({"xdotool", "search", "--onlyvisible", "--name", "^Lumivex Studio$"})
                                      .trim()
                                      .upToFirstOccurrenceOf("\n", false, false);
        program = run({"xdotool", "getwindowpid", main.isNotEmpty() ? main : window}).trim().getIntValue();
        return program > 0;
    }
    void key(const char* keys) const {
        run({"xdotool", "windowfocus", "--sync", window});
        run({"xdotool", "key", "--clearmodifiers", keys});
    }
    ~Studio() {
        if (script <= 0) return;
        ::kill(script, SIGTERM);
        if (!pollUntil([&] { return ::waitpid(script, nullptr, WNOHANG) == script; }, 30000)) {
            if (program > 0) ::kill(program, SIGKILL);
            ::kill(script, SIGKILL);
            ::waitpid(script, nullptr, 0);
        }
    }
};

// A fresh user of the benchmark's own: home, settings, registry, runtime
// folder and display, kept for the whole run.
struct Machine {
    studio_test::FreshUser user{"studio-idle-cpu"};
    const juce::File& tmp = user.tmp;
    const std::string& log = user.log;
    std::optional<suite_test::PrivateDisplay> display;
    std::optional<double> launcherPercent;

    Machine() {
        user.make();
        display.emplace();
    }
    // A stopped two-track DSD64 project on the multi-channel driver.
    juce::File makeProject(const char* name) const {
        NerixDocument doc;
        if (!doc.create(tmp.getFullPathName(), name, "DSD", 2, "VARN Ex ASIO Driver", 32768, 2822400) || !doc.save())
            return {};
        return juce::File(doc.getFilePath());
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

bool ready(benchmark::State& state) {
    if (!machine().display || !machine().display->ready()) {
        state.SkipWithError("no display (Xvfb) for the studio");
        return false;
    }
    if (!juce::File("/usr/bin/xdotool").existsAsFile()) {
        state.SkipWithError("no xdotool");
        return false;
    }
    return true;
}

// The project opened in the studio and left to settle; false, with the case
// skipped, when it does not open.
bool openSettled(benchmark::State& state, Studio& studio, const juce::File& project) {
    if (project == juce::File() || !studio.start({project.getFullPathName().toStdString()}, machine().log,
                                                 "Lumivex Studio")) {
        state.SkipWithError(("the project did not open; see " + machine().log).c_str());
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    return true;
}

void IdleLauncher(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        Studio studio;
        if (!studio.start({}, machine().log, "Quick Launcher")) {
            state.SkipWithError(("the launcher did not show; see " + machine().log).c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
        const double percent = cpuPercentOver(studio.program, kWindowSeconds, "idle launcher");
        state.SetIterationTime(kWindowSeconds);
        state.counters["cpu_percent"] = percent;
        machine().launcherPercent = percent;
    }
}

void IdleProject(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        const juce::File project = machine().makeProject("Idle");
        Studio studio;
        if (!openSettled(state, studio, project)) return;
        const double percent = cpuPercentOver(studio.program, kWindowSeconds, "idle project");
        state.SetIterationTime(kWindowSeconds);
        state.counters["cpu_percent"] = percent;
        if (machine().launcherPercent && *machine().launcherPercent > 0)
            state.counters["x_launcher"] = percent / *machine().launcherPercent;
    }
}

void AfterTake(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state) {
        const juce::File project = machine().makeProject("Take");
        Studio studio;
        if (!openSettled(state, studio, project)) return;
        // A take of some 5 s: about 1.7 MB of DSD64 per track.
        const auto trackBytes = [&] {
            juce::int64 total = 0;
            for (const auto& f : project.getParentDirectory().findChildFiles(juce::File::findFiles, true, "*.dff"))
                total += f.getSize();
            return total;
        };
        bool grown = false;
        for (int attempt = 0; attempt < 3 && !grown; ++attempt) {
            studio.key("ctrl+space");
            grown = pollUntil([&] { return trackBytes() > 2 * 1700000; }, 30000);
        }
        if (!grown) {
            state.SkipWithError(("no take was recorded; see " + machine().log).c_str());
            return;
        }
        // Stopped once the files stand still for a second.
        bool stopped = false;
        for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
            studio.key("space");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const juce::int64 before = trackBytes();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            stopped = trackBytes() == before;
        }
        if (!stopped) {
            state.SkipWithError("the take did not stop");
            return;
        }
        double total = 0.0;
        for (int window = 0; window < 3; ++window) {
            const double percent = cpuPercentOver(studio.program, kWindowSeconds,
                                                  "after the take, " + std::to_string(window * kWindowSeconds) + " s on");
            state.counters["cpu_percent_" + std::to_string(window * kWindowSeconds) + "s"] = percent;
            total += percent;
        }
        state.counters["cpu_percent"] = total / 3.0;
        state.SetIterationTime(3 * kWindowSeconds);
    }
}

}  // namespace

BENCHMARK(IdleLauncher)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(IdleProject)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(AfterTake)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
