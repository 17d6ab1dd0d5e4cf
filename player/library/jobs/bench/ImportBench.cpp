// Importing a folder of 100,000 small tagged files into a new library,
// importing the same folder again (nothing new), and importing it again after
// a restart: the libraries closed and opened anew as at the program's start.
// Targets: under 60 s and under 5 s for both imports again. The files are generated once in a temporary folder. The time
// and the CPU time run until the import and every analysis job it queued
// have ended. Beside them, each run reports what the import and its analysis
// wrote to the disk, counted until the libraries are closed (their last
// writes happen then), and the size of the library it left, so that write
// traffic far beyond the library's own size shows.
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/Waveform.h>

#include <player/app/params/LXParameterManager.h>
#include <player/library/PlaylistManager.h>

#include "../../tests/LibraryTestSupport.h"
#include <player/parameters/names/ParameterTable.h>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <suite_storage_writes.h>

namespace {

constexpr int kFilesPerFolder = 1000;

// LUMIVEX_IMPORT_BENCH_FILES picks a smaller count for profiling runs
// (callgrind, perf) whose results are then scaled up.
int fileCount() {
    static const int count = [] {
        const char* text = std::getenv("LUMIVEX_IMPORT_BENCH_FILES");
        const int chosen = text ? std::atoi(text) : 0;
        return chosen > 0 ? chosen : 100000;
    }();
    return count;
}

void put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A mono 44.1 kHz 16-bit WAV of 441 frames with an INFO list (title, artist, album).
std::string smallTaggedWav(int index) {
    auto chunk = [](const char* id, const std::string& text) {
        std::string body = text + '\0';
        if (body.size() % 2) body += '\0';
        std::string c = id;
        put(c, static_cast<uint32_t>(body.size()), 4);
        return c + body;
    };
    const std::string info = "INFO" + chunk("INAM", "Song " + std::to_string(index)) +
                             chunk("IART", "Artist " + std::to_string(index % 500)) +
                             chunk("IPRD", "Album " + std::to_string(index / 12));
    std::string fmt = "fmt ";
    put(fmt, 16, 4), put(fmt, 1, 2), put(fmt, 1, 2), put(fmt, 44100, 4), put(fmt, 88200, 4), put(fmt, 2, 2),
        put(fmt, 16, 2);
    std::string list = "LIST";
    put(list, static_cast<uint32_t>(info.size()), 4);
    list += info;
    std::string data = "data";
    put(data, 882, 4);
    for (int i = 0; i < 441; ++i) put(data, static_cast<uint32_t>((i * 37 + index) & 0x3FFF), 2);
    std::string body = "WAVE" + fmt + list + data;
    std::string file = "RIFF";
    put(file, static_cast<uint32_t>(body.size()), 4);
    return file + body;
}

const std::filesystem::path& sourceFolder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("lumivex-import-bench-files-" + std::to_string(fileCount()));
        if (!std::filesystem::exists(path / "done")) {
            std::filesystem::remove_all(path);
            for (int i = 0; i < fileCount(); ++i) {
                const auto sub = path / std::to_string(i / kFilesPerFolder);
                if (i % kFilesPerFolder == 0) std::filesystem::create_directories(sub);
                std::ofstream(sub / (std::to_string(i) + ".wav"), std::ios::binary) << smallTaggedWav(i);
            }
            std::ofstream(path / "done") << "";
        }
        return path;
    }();
    return folder;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The files under the library's folder, by kind: the databases (with their
// logs) and the overview files, each by content and by the blocks it takes
// on the disk (an overview of one point takes a whole block).
struct FolderSize {
    double databaseBytes = 0, databaseBlocks = 0, logBytes = 0;
    double overviewBytes = 0, overviewBlocks = 0;
    double otherBytes = 0, otherBlocks = 0;
    double allBlocks() const { return databaseBlocks + overviewBlocks + otherBlocks; }
};

bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

FolderSize folderSize(const std::filesystem::path& folder) {
    FolderSize size;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string name = it->path().filename().string();
        const auto bytes = static_cast<double>(st.st_size);
        const auto blocks = static_cast<double>(st.st_blocks) * 512.0;
        if (endsWith(name, ".db") || endsWith(name, ".db-wal") || endsWith(name, ".db-shm")) {
            if (!endsWith(name, ".db")) size.logBytes += bytes;
            size.databaseBytes += bytes;
            size.databaseBlocks += blocks;
        } else if (endsWith(name, ".waveform")) {
            size.overviewBytes += bytes;
            size.overviewBlocks += blocks;
        } else {
            size.otherBytes += bytes;
            size.otherBlocks += blocks;
        }
    }
    return size;
}

void ensureParameters() {
    auto& registry = Lumivex::LXParameterManager::getInstance();
    if (!registry.getParameter("SongListControl/IsDiskPlayList")) Lumivex::registerFixedParameters(registry);
}

// The program's player host as the library sees it, with nothing playing.
// The library stores analysis results only once a host exists (it refreshes
// the current song with them), so without one every import measured again.
struct Library {
    std::filesystem::path data = std::filesystem::temp_directory_path() / "lumivex-import-bench-library";
    bool keep = false;
    librarytest::IdleHost host;
    std::unique_ptr<Lumivex::PlaylistManager> manager;
    std::unique_ptr<Lumivex::WaveformRepository> waveforms;
    std::unique_ptr<Lumivex::ImportManager> imports;

    Library() {
        std::error_code ignored;
        std::filesystem::remove_all(data, ignored);
        open();
    }
    // The library in that folder as it stands, kept after the run.
    explicit Library(std::filesystem::path folder) : data(std::move(folder)), keep(true) { open(); }
    void open() {
        ensureParameters();
        manager = std::make_unique<Lumivex::PlaylistManager>(data.string());
        manager->openDatabases();
        manager->setHost(&host);
        waveforms = std::make_unique<Lumivex::WaveformRepository>(data.string());
        imports = std::make_unique<Lumivex::ImportManager>(*manager, *waveforms);
    }
    ~Library() {
        close();
        if (keep) return;
        // Overview files may still be closing; what is left goes with the next run.
        std::error_code ignored;
        std::filesystem::remove_all(data, ignored);
    }
    // Ends the jobs and closes the libraries.
    void close() {
        if (imports) imports->shutdown();
        imports.reset();
        waveforms.reset();
        manager.reset();
    }
    // Imports the folder and waits until the analysis jobs the import queued
    // have ended too: they are part of the work. On a loaded machine the wall
    // time says little: the CPU time of all threads says more.
    void importAll(benchmark::State& state) {
        const double cpuBefore = processCpuSeconds();
        const auto ticket = imports->importFiles({sourceFolder().string()});
        if (!imports->waitForImport(ticket, 3600 * 1000)) state.SkipWithError("import did not end");
        // The analysis has the import's hour too: on a busy machine it runs
        // on for many minutes after the songs are in, and a count of 1 ms
        // sleeps ran out long before (each sleep lasting longer there).
        const auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
        while (imports->isBusy() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (imports->isBusy()) state.SkipWithError("the analysis did not end");
        state.counters["cpu_s"] = processCpuSeconds() - cpuBefore;
    }
};

void BM_Import100000Files(benchmark::State& state) {
    sourceFolder();
    for (auto _ : state) {
        state.PauseTiming();
        auto library = std::make_unique<Library>();
        state.ResumeTiming();
        const double before = suite_test::storageWrites();
        library->importAll(state);
        // A failed import ends the case: the timer must not be paused again.
        if (state.error_occurred()) break;
        state.PauseTiming();
        state.counters["songs"] = static_cast<double>(library->imports->getLastImportReport().songsWritten);
        library->close();
        const double after = suite_test::storageWrites();
        if (before >= 0) {
            const double written = after - before;
            const FolderSize size = folderSize(library->data);
            // Each overview file is written once, whole: its blocks are what
            // its writes cost. The rest are the databases' (and those of the
            // short lists the analysis keeps beside them).
            const double databaseWritten = written - size.overviewBlocks;
            state.counters["written_MB"] = written / 1e6;
            // The whole process since it started (the source files made on a
            // first run included), for comparison with outside counts.
            state.counters["process_written_MB"] = after / 1e6;
            state.counters["databases_MB"] = size.databaseBytes / 1e6;
            state.counters["database_logs_MB"] = size.logBytes / 1e6;
            state.counters["overviews_MB"] = size.overviewBytes / 1e6;
            state.counters["overviews_disk_MB"] = size.overviewBlocks / 1e6;
            state.counters["library_disk_MB"] = size.allBlocks() / 1e6;
            state.counters["written_per_disk_byte"] = size.allBlocks() > 0 ? written / size.allBlocks() : 0;
            state.counters["db_written_per_db_byte"] =
                size.databaseBytes > 0 ? databaseWritten / size.databaseBytes : 0;
        }
        library.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Import100000Files)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ImportTheSameFolderAgain(benchmark::State& state) {
    sourceFolder();
    Library library;
    library.importAll(state);
    for (auto _ : state) {
        const double before = suite_test::storageWrites();
        library.importAll(state);
        state.counters["written_MB"] = (suite_test::storageWrites() - before) / 1e6;
        const auto report = library.imports->getLastImportReport();
        state.counters["songs"] = static_cast<double>(report.songsWritten);
        state.counters["songs_unchanged"] = static_cast<double>(report.songsUnchanged);
    }
}
BENCHMARK(BM_ImportTheSameFolderAgain)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The library that the restart case opens: made by one import of the folder
// and closed, once; later runs (fresh processes) find it ready, so a run of
// this case alone is a whole program's start, import again and quit, and an
// outside count of that process (time, /proc/<pid>/io) sees nothing else.
// Remove the folder to measure against a library made by another build.
std::filesystem::path preparedLibrary(benchmark::State& state) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("lumivex-import-bench-restart-library-" + std::to_string(fileCount()));
    if (!std::filesystem::exists(folder / "prepared")) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        {
            Library library(folder);
            library.importAll(state);
        }
        std::ofstream(folder / "prepared") << "";
    }
    return folder;
}

// Everything from opening the libraries to closing them again: the time, the
// CPU time of all threads and the bytes the whole process wrote meanwhile.
void BM_ImportTheSameFolderAfterARestart(benchmark::State& state) {
    sourceFolder();
    const auto folder = preparedLibrary(state);
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const double before = suite_test::storageWrites();
        const auto start = std::chrono::steady_clock::now();
        {
            Library library(folder);
            state.counters["open_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            library.importAll(state);
            const auto report = library.imports->getLastImportReport();
            state.counters["songs"] = static_cast<double>(report.songsWritten);
            state.counters["songs_unchanged"] = static_cast<double>(report.songsUnchanged);
        }
        const double after = suite_test::storageWrites();
        state.counters["cpu_s"] = processCpuSeconds() - cpuBefore;
        if (before >= 0) {
            state.counters["written_MB"] = (after - before) / 1e6;
            state.counters["process_written_MB"] = after / 1e6;
        }
    }
}
BENCHMARK(BM_ImportTheSameFolderAfterARestart)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
