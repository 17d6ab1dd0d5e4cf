// Exporting 10 songs of 4 minutes from 44.1 kHz FLAC to DSD64 DSF, one song
// at a time against one song per core. The inputs are made once in a
// temporary folder (ffmpeg); each run writes into a fresh output folder.
//   player_export_bench --benchmark_filter=Export
// The speed-up over one core: the same run pinned to one core and to four,
//   taskset -c 0 player_export_bench --benchmark_filter='Export.*/0'
//   taskset -c 0-3 player_export_bench --benchmark_filter='Export.*/0'
// LUMIVEX_EXPORT_BENCH_SECONDS shortens the songs for a quick look.
#include <player/export/FileExportSession.h>

#include <player/library/LibraryTables.h>
#include <player/library/jobs/TrackReaders.h>

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace Lumivex;

namespace {

constexpr int kSongs = 10;

int songSeconds() {
    const char* text = std::getenv("LUMIVEX_EXPORT_BENCH_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 240;
}

// CPU seconds of every thread of this process so far.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

struct Inputs : ExportSongSource {
    fs::path folder;
    std::unique_ptr<LumivexPlaylist> table;
    std::vector<uint64_t> ids;

    Inputs() {
        std::string templ = "/tmp/player_export_bench_XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) return;
        folder = templ;
        table = std::make_unique<LumivexPlaylist>("Library");
        table->open((folder / "library.db").string());
        std::vector<LumivexPlaylistRecord> rows;
        for (int k = 0; k < kSongs; ++k) {
            const std::string path = (folder / ("song" + std::to_string(k) + ".flac")).string();
            const std::string cmd = "ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.4*sin(2*PI*(300+" +
                                    std::to_string(k * 50) + ")*t)|0.3*sin(2*PI*700*t):s=44100:d=" +
                                    std::to_string(songSeconds()) + "' -sample_fmt s16 '" + path + "'";
            if (std::system(cmd.c_str()) != 0) continue;
            AudioFileReader reader(path);
            auto info = reader.next();
            if (!info) continue;
            info->setPropertyValue(TrackInfo::kTitle, "Song " + std::to_string(k + 1));
            LumivexPlaylistRecord record;
            info->storeToRecord(record);
            rows.push_back(record);
        }
        table->insertRecords(rows);
        for (const auto& row : rows) ids.push_back(row.Id);
    }
    ~Inputs() override {
        table.reset();
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
    LumivexPlaylist* collect(int, std::vector<uint64_t>& rowIds) override {
        rowIds = ids;
        return table.get();
    }
};

Inputs& inputs() {
    static Inputs made;
    return made;
}

struct Done : ExportSessionListener {
    std::atomic<bool> finished{false};
    std::atomic<bool> aborted{false};
    void sessionFinished(ExportSession&, bool wasAborted) override {
        aborted = wasAborted;
        finished = true;
    }
};

void BM_ExportFlacToDsf(benchmark::State& state) {
    juce::MessageManager::getInstance();
    Inputs& in = inputs();
    if (in.ids.size() != kSongs) {
        state.SkipWithError("inputs could not be made (ffmpeg?)");
        return;
    }
    std::set<std::string> names;
    double cpuSeconds = 0.0, wallSeconds = 0.0;
    for (auto _ : state) {
        const fs::path out = in.folder / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        FileExportOptions o;
        o.source = 1;
        o.outputPath = out.string();
        o.formatName = "DSF";
        o.sampleRate = 2822400;
        o.bitDepth = 1;
        o.workers = static_cast<int>(state.range(0));
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        FileExportSession session(in, o);
        Done done;
        session.addListener(&done);
        if (!session.runChecks() || !session.start()) {
            state.SkipWithError("the export did not start");
            return;
        }
        while (!done.finished) juce::Thread::sleep(5);
        cpuSeconds += processCpuSeconds() - cpuBefore;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        if (done.aborted) state.SkipWithError("the export was aborted");
        names.clear();
        for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename());
    }
    state.counters["files"] = static_cast<double>(names.size());
    state.counters["cores"] = usableCores();
    // The cores the export kept busy on average: near the worker count when
    // nothing serialises the songs and the cores are free for it.
    state.counters["cpu_s"] = cpuSeconds;
    state.counters["busy_cores"] = wallSeconds > 0.0 ? cpuSeconds / wallSeconds : 0.0;
    state.counters["song_s"] = songSeconds();
    state.counters["songs_per_s"] = benchmark::Counter(kSongs, benchmark::Counter::kIsIterationInvariantRate);
}

// 1: one song at a time; 0: one song per core.
BENCHMARK(BM_ExportFlacToDsf)->Arg(1)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
