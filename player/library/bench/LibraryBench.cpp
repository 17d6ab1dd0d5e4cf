// Song library speed on a 100,000-song library: adding every song, one page
// of 100 rows sorted or searched, and removing 1,000 songs with renumbering
// from a playlist of 10,000 and of 100,000 songs.
// Targets: adding < 5 s, a page < 20 ms, the removal < 200 ms.

#include <player/library/PlaylistManager.h>

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/names/ParameterTable.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <suite_storage_writes.h>

namespace {

constexpr int kSongs = 100000;

std::vector<LumivexPlaylistRecord> makeSongs(int count) {
    std::mt19937 random(7);
    static const char* const words[] = {"love", "night", "river", "blue", "sky", "dance", "rain", "fire",
                                        "dream", "light", "road", "home", "heart", "storm", "moon", "sun"};
    auto word = [&] { return std::string(words[random() % 16]); };
    std::vector<LumivexPlaylistRecord> songs(count);
    for (int i = 0; i < count; ++i) {
        auto& song = songs[i];
        song.Title = word() + " " + word() + " " + std::to_string(i);
        song.Artist = "Artist " + std::to_string(i % 2000);
        song.Album = "Album " + std::to_string(i % 9000);
        song.Genre = word();
        song.FileFormat = i % 3 ? "DSF" : "WAV";
        song.TrackNumber = static_cast<uint16_t>(i % 12 + 1);
        song.setTotalTime(static_cast<int>(120 + random() % 400));
        song.FilePaths = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileInfo><Section><Track><File>"
                         "<FilePath type=\"string\" option=\"absolute\">/music/" +
                         song.Artist + "/" + song.Album + "/" + std::to_string(i) +
                         ".dsf</FilePath><StartSample type=\"integer\">0</StartSample><StopSample "
                         "type=\"integer\">-1</StopSample><MediaUniqueID type=\"integer\">0</MediaUniqueID>"
                         "</File></Track></Section></FileInfo>";
    }
    return songs;
}

std::filesystem::path freshFolder(const char* name) {
    auto folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void ensureParameters() {
    auto& registry = Lumivex::LXParameterManager::getInstance();
    if (!registry.getParameter("SongListControl/IsDiskPlayList")) Lumivex::registerFixedParameters(registry);
}

// One library of kSongs songs with a playlist "big" holding all of them, built once.
struct BigLibrary {
    std::filesystem::path folder = freshFolder("lumivex-library-bench");
    std::unique_ptr<Lumivex::PlaylistManager> manager;
    LumivexPlaylist* big = nullptr;
    LumivexPlaylist* tenThousand = nullptr;

    BigLibrary() {
        ensureParameters();
        manager = std::make_unique<Lumivex::PlaylistManager>(folder.string());
        manager->openDatabases();
        big = manager->getLibraryGroup()->createPlaylist("big");
        auto songs = makeSongs(kSongs);
        manager->addSongs(big, songs);
        tenThousand = manager->getLibraryGroup()->createPlaylist("ten thousand");
        songs.resize(10000);
        manager->addSongs(tenThousand, songs);
    }
    static BigLibrary& get() {
        static BigLibrary library;
        return library;
    }
};

void BM_Add100000Songs(benchmark::State& state) {
    ensureParameters();
    const auto songs = makeSongs(kSongs);
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = freshFolder("lumivex-library-bench-add");
        auto manager = std::make_unique<Lumivex::PlaylistManager>(folder.string());
        manager->openDatabases();
        auto copy = songs;
        state.ResumeTiming();
        if (!manager->addSongs(nullptr, copy)) state.SkipWithError("adding failed");
        state.PauseTiming();
        manager.reset();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Add100000Songs)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SortedPage(benchmark::State& state) {
    auto& library = BigLibrary::get();
    LumivexPlaylist reader("big");
    reader.open((library.folder / "Lumivex.db").string());
    const int sort = static_cast<int>(state.range(0));
    reader.setSortField(sort == 0 ? "InternalSortTitle" : sort == 1 ? "InternalSortArtist" : "TotalTime", 1);
    uint64_t offset = 0;
    for (auto _ : state) {
        std::vector<LumivexPlaylistRecord> page;
        reader.selectPage(page, 100, offset);
        benchmark::DoNotOptimize(page.data());
        offset = (offset + 33331) % (kSongs - 100);
    }
}
BENCHMARK(BM_SortedPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SearchedPage(benchmark::State& state) {
    auto& library = BigLibrary::get();
    LumivexPlaylist reader("big");
    reader.open((library.folder / "Lumivex.db").string());
    reader.sortByTitle(0);
    // A common word, and a text only one song holds.
    reader.setSearchText(state.range(0) == 0 ? "river" : "Artist 1999");
    for (auto _ : state) {
        std::vector<LumivexPlaylistRecord> page;
        reader.selectPage(page, 100, 0);
        benchmark::DoNotOptimize(page.data());
    }
}
BENCHMARK(BM_SearchedPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1,000 rows spread over the playlist, so nearly every row after the first
// removed one is renumbered. Beside the time: the bytes each removal wrote
// and the database's size. The bytes are the commit to the database's log
// and the copy of the log into the file that SQLite makes at that commit
// once the log is long. Of the log, the renumbering is about the playlist
// table's own size (every row after the first removed one changes); the
// rest is the removed rows' entries in the table's nine indexes, a page of
// each index for nearly every row when the rows are spread.
void BM_Remove1000SongsWithRenumbering(benchmark::State& state) {
    auto& library = BigLibrary::get();
    LumivexPlaylist* playlist = state.range(0) == 100000 ? library.big : library.tenThousand;
    const size_t size = static_cast<size_t>(state.range(0));
    double written = 0;
    int removals = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every repetition removes from a playlist of the full size: the
        // songs of the last one are added back first.
        std::vector<uint64_t> ids;
        playlist->selectRowIds(ids, false);
        if (ids.size() < size) {
            auto refill = makeSongs(static_cast<int>(size - ids.size()));
            library.manager->addSongs(playlist, refill);
            ids.clear();
            playlist->selectRowIds(ids, false);
        }
        if (ids.size() != size) {
            state.SkipWithError("the playlist could not be refilled");
            break;
        }
        std::vector<uint64_t> chosen;
        for (size_t i = 0; i < ids.size() && chosen.size() < 1000; i += ids.size() / 1000) chosen.push_back(ids[i]);
        const double before = suite_test::storageWrites();
        state.ResumeTiming();
        if (!library.manager->removeSongs(playlist, chosen)) state.SkipWithError("removing failed");
        state.PauseTiming();
        written += suite_test::storageWrites() - before;
        ++removals;
        state.ResumeTiming();
    }
    state.counters["playlist_songs"] = static_cast<double>(size);
    if (removals > 0) state.counters["written_MB_per_removal"] = written / removals / 1e6;
    std::error_code error;
    double databases = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(library.folder, error))
        if (entry.is_regular_file(error) && entry.path().extension() == ".db") databases += double(entry.file_size(error));
    state.counters["databases_MB"] = databases / 1e6;
}
BENCHMARK(BM_Remove1000SongsWithRenumbering)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
