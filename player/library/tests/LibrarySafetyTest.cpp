// Hostile playlist names and several threads at once: names never become
// SQL, and threads never interleave on a file's connection.

#include "LibraryTestSupport.h"

#include <player/library/PlaylistManager.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <filesystem>

#include <sys/stat.h>
#include <thread>
#include <suite_wait.h>

using namespace librarytest;
using ::testing::ElementsAre;

namespace {

TEST(LibraryQuoting, NamesAreQuotedAndControlCharactersRefused) {
    EXPECT_EQ(Zentrix::SQLiteDatabase::quoteIdentifier("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(Zentrix::SQLiteDatabase::quoteIdentifier("x\"; DROP TABLE \"Library"),
              "\"x\"\"; DROP TABLE \"\"Library\"");
    EXPECT_EQ(Zentrix::SQLiteDatabase::quoteLiteral("O'Neil"), "'O''Neil'");
    for (const char* bad : {"a\nb", "tab\there", "del\x7f"})
        EXPECT_THROW(Zentrix::SQLiteDatabase::quoteIdentifier(bad), std::invalid_argument) << bad;
    EXPECT_EQ(Zentrix::SQLiteDatabase::likePattern("50%_\\", 2), "%50\\%\\_\\\\%");
}

int modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

class LibraryFilesTest : public LibraryTest {};

// The library is private to its user: folder 700, every database file 600,
// also when an older run left them readable by others.
TEST_F(LibraryFilesTest, DatabasesArePrivateToTheUser) {
    const auto data = folder_ / "data";
    std::filesystem::create_directories(data);
    ::chmod(data.c_str(), 0755);
    {
        // An older library, readable by everyone.
        Lumivex::PlaylistManager older(data.string());
        ASSERT_TRUE(older.openDatabases());
    }
    for (const char* name : {"Lumivex.db", "LumivexPlayListInfo.db"}) ::chmod((data / name).c_str(), 0644);
    ::chmod(data.c_str(), 0755);
    Lumivex::PlaylistManager manager(data.string());
    ASSERT_TRUE(manager.openDatabases());
    auto rows = std::vector<LumivexPlaylistRecord>{song("one")};
    ASSERT_TRUE(manager.addSongs(nullptr, rows));
    EXPECT_EQ(modeOf(data), 0700);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        ++files;
        EXPECT_EQ(modeOf(entry.path()), 0600) << entry.path();
    }
    EXPECT_GE(files, 3);
}

// A database path that is a folder, a pipe or in a folder that cannot be
// written fails the opening at once: no busy wait, no exception out.
TEST_F(LibraryFilesTest, ADatabaseThatIsNoFileFailsAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"folder", [](const auto& dir) { std::filesystem::create_directories(dir / "Lumivex.db"); }},
        {"pipe", [](const auto& dir) { ASSERT_EQ(::mkfifo((dir / "Lumivex.db").c_str(), 0600), 0); }},
        {"read-only folder", [](const auto& dir) { ::chmod(dir.c_str(), 0500); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = folder_ / c.name;
        std::filesystem::create_directories(dir);
        c.make(dir);
        if (::geteuid() == 0 && std::string(c.name) == "read-only folder") continue;  // root writes anyway
        const auto start = std::chrono::steady_clock::now();
        Lumivex::PlaylistManager manager(dir.string());
        EXPECT_FALSE(manager.openDatabases());
        // Refused, not blocked for good (an open of a pipe waits for a writer).
        EXPECT_LT(std::chrono::steady_clock::now() - start, suite_test::kEventBound);
        EXPECT_EQ(manager.getLibraryPlaylist(), nullptr);
        ::chmod(dir.c_str(), 0700);
    }
}

// The names, sizes and change times of a folder's files.
std::string folderState(const std::filesystem::path& dir) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        entries.push_back(entry.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(entries.begin(), entries.end());
    std::string state;
    for (const auto& entry : entries) state += entry + "\n";
    return state;
}

// A library on a read-only mount lists what it holds, also the songs a run
// that did not end in order left only in the log beside the file, and writes
// or makes nothing there. That run's end is a copy of its folder taken while
// it still has the files open.
TEST_F(LibraryFilesTest, AReadOnlyLibraryShowsTheSongsItsLogHolds) {
    if (::geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
    const auto data = folder_ / "data";
    {
        Lumivex::PlaylistManager first(data.string());
        ASSERT_TRUE(first.openDatabases());
        auto rows = std::vector<LumivexPlaylistRecord>{song("file 1"), song("file 2")};
        ASSERT_TRUE(first.addSongs(nullptr, rows));
    }
    struct Case {
        const char* name;
        uint64_t inTheFile;  // as the sqlite3 shell reads the file alone
        uint64_t listed;
    };
    const Case cases[] = {
        {"log and its index", 2, 5},
        // SQLite cannot read a log without an index file it could make: the file as it stands.
        {"log without its index", 2, 2},
        {"no log", 5, 5},
    };
    {
        Lumivex::PlaylistManager second(data.string());
        ASSERT_TRUE(second.openDatabases());
        auto rows = std::vector<LumivexPlaylistRecord>{song("log 1"), song("log 2"), song("log 3")};
        ASSERT_TRUE(second.addSongs(nullptr, rows));
        for (const char* name : {"log and its index", "log without its index"})
            std::filesystem::copy(data, folder_ / name, std::filesystem::copy_options::recursive);
    }
    std::filesystem::copy(data, folder_ / "no log", std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "log without its index"))
        if (entry.path().string().ends_with("-shm")) std::filesystem::remove(entry.path());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = folder_ / c.name;
        const std::string db = (dir / "Lumivex.db").string();
        EXPECT_EQ(commandOutput("sqlite3 'file:" + db + "?immutable=1' 'SELECT COUNT(*) FROM Library'"),
                  std::to_string(c.inTheFile) + "\n");
        const std::string quoted = "'" + dir.string() + "'";
        if (commandOutput("mount --bind " + quoted + " " + quoted + " && echo done") != "done\n")
            GTEST_SKIP() << "no bind mounts here";
        struct Unmount {
            std::string quoted;
            ~Unmount() { commandOutput("umount -l " + quoted); }
        } unmountAtEnd{quoted};
        ASSERT_EQ(commandOutput("mount -o remount,bind,ro " + quoted + " && echo done"), "done\n");
        if (c.inTheFile != c.listed) {
            EXPECT_EQ(commandOutput("sqlite3 'file:" + db + "?mode=ro' 'SELECT COUNT(*) FROM Library'"),
                      std::to_string(c.listed) + "\n");
        }
        const std::string before = folderState(dir);
        {
            Lumivex::PlaylistManager manager(dir.string());
            ASSERT_TRUE(manager.openDatabases());
            EXPECT_TRUE(manager.isReadOnly());
            EXPECT_EQ(manager.getLibraryPlaylist()->countRows(), c.listed);
        }
        EXPECT_EQ(folderState(dir), before);
    }
}

class HostileNamesTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        manager_ = std::make_unique<Lumivex::PlaylistManager>(folder_.string());
        ASSERT_TRUE(manager_->openDatabases());
        auto rows = std::vector<LumivexPlaylistRecord>{song("keep 1"), song("keep 2")};
        ASSERT_TRUE(manager_->addSongs(nullptr, rows));
        bystander_ = manager_->getLibraryGroup()->createPlaylist("bystander");
        ASSERT_TRUE(manager_->addSongs(bystander_, rows));
    }
    // Everything that must stay as it was, as the sqlite3 shell sees it.
    std::string untouched() {
        return sqliteShell(file("Lumivex.db"),
                           "SELECT COUNT(*) FROM Library; SELECT group_concat(Title) FROM bystander;");
    }
    std::unique_ptr<Lumivex::PlaylistManager> manager_;
    LumivexPlaylist* bystander_ = nullptr;
};

TEST_F(HostileNamesTest, PlaylistsWithHostileNamesLiveAndDieAlone) {
    const std::string before = untouched();
    ASSERT_EQ(before, "2\nkeep 1,keep 2\n");
    auto* group = manager_->getLibraryGroup();
    const std::string names[] = {"a\"b", "name", "tbl_name", "x\"; DROP TABLE \"Library", "50%_off", "音楽 ♪",
                                 "Library\"--"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        LumivexPlaylist* list = group->createPlaylist(name);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->getTableName(), name);
        auto rows = std::vector<LumivexPlaylistRecord>{song("keep 1"), song(name + " song")};
        ASSERT_TRUE(manager_->addSongs(list, rows));
        EXPECT_EQ(list->countRows(), 2u);

        list->setSearchText(name);
        std::vector<LumivexPlaylistRecord> found;
        list->selectPage(found, 10, 0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Title, name + " song");
        list->setSearchText("");

        const std::string renamed = group->renamePlaylist(name, name + " 2");
        EXPECT_EQ(renamed, name + " 2");
        EXPECT_EQ(list->countRows(), 2u);
        EXPECT_TRUE(group->removePlaylist(renamed));
        EXPECT_EQ(untouched(), sqliteShell(file("Lumivex.db"),
                                           "SELECT COUNT(*) FROM Library; SELECT group_concat(Title) FROM bystander;"));
    }
    // The library gained only the hostile songs; the bystander is as it was.
    EXPECT_EQ(sqliteShell(file("Lumivex.db"), "SELECT group_concat(Title) FROM bystander"), "keep 1,keep 2\n");
    EXPECT_EQ(manager_->getLibraryPlaylist()->countRows(), 2u + std::size(names));
    std::vector<std::string> tables;
    Zentrix::SQLiteDatabase::listTables(tables, file("Lumivex.db").string());
    EXPECT_THAT(tables, ElementsAre("Library", "bystander"));
}

TEST_F(HostileNamesTest, NamesSQLiteReservesAreRefusedWithoutHarm) {
    const std::string before = untouched();
    auto* group = manager_->getLibraryGroup();
    EXPECT_EQ(group->createPlaylist("sqlite_x"), nullptr);
    EXPECT_EQ(group->renamePlaylist("bystander", "sqlite_x"), "");
    EXPECT_EQ(bystander_->getTableName(), "bystander");
    EXPECT_EQ(group->createPlaylist("bad\x01name"), nullptr);
    EXPECT_THAT(group->getPlaylistNames(), ElementsAre("Library", "bystander"));
    EXPECT_EQ(untouched(), before);
}

// Import, analysis and user threads at once: adds, removals and searches on
// one library file. Every thread runs a fixed amount of work.
TEST_F(HostileNamesTest, ConcurrentAddRemoveAndSearchKeepTheLibraryConsistent) {
    constexpr int kRounds = 20;
    auto* manager = manager_.get();
    LumivexPlaylist* list = manager->getLibraryGroup()->createPlaylist("shared");
    ASSERT_NE(list, nullptr);
    std::atomic<int> failures{0};

    std::thread adder([&] {
        for (int i = 0; i < kRounds; ++i) {
            auto rows = std::vector<LumivexPlaylistRecord>{song("add " + std::to_string(i) + " a"),
                                                           song("add " + std::to_string(i) + " b")};
            if (!manager->addSongs(list, rows)) ++failures;
        }
    });
    std::thread remover([&] {
        for (int i = 0; i < kRounds; ++i) {
            std::vector<LumivexPlaylistRecord> page;
            list->selectPage(page, 1, 0);
            if (!page.empty() && !manager->removeSongs(list, {page[0].Id})) ++failures;
        }
    });
    std::thread searcher([&] {
        LumivexPlaylist reader("shared");
        reader.open(file("Lumivex.db").string());
        reader.sortByTitle(0);
        reader.setSearchText("add");
        for (int i = 0; i < kRounds; ++i) {
            std::vector<LumivexPlaylistRecord> page;
            reader.selectPage(page, 50, 0);
            for (const auto& row : page)
                if (row.Title.rfind("add ", 0) != 0) ++failures;
            reader.countRowsWhere();
        }
    });
    std::thread analyser([&] {
        for (int i = 0; i < kRounds; ++i)
            if (!manager->storeReplayGain(1, -1.0f * i, 0.5f, -2.0f, 0.6f)) ++failures;
    });
    // Ids read after inserts into another table of the file are that insert's.
    std::thread waveforms([&] {
        LumivexWaveformList table("AllWaveforms");
        table.open(file("Lumivex.db").string());
        for (int i = 0; i < kRounds; ++i) {
            std::vector<LumivexWaveformListRecord> rows(2);
            rows[0].AudioFilePath = "/w" + std::to_string(2 * i);
            rows[1].AudioFilePath = "/w" + std::to_string(2 * i + 1);
            table.insertRecords(rows);
            for (const auto& row : rows) {
                LumivexWaveformListRecord back;
                if (!table.selectById(back, row.Id) || back.AudioFilePath != row.AudioFilePath) ++failures;
            }
        }
    });
    for (auto* t : {&adder, &remover, &searcher, &analyser, &waveforms}) t->join();

    EXPECT_EQ(failures.load(), 0);
    // Play orders are still a gap-free sequence, and the library holds every added song once.
    std::vector<LumivexPlaylistRecord> rows;
    list->selectFromPlayOrder(rows, 0);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].PlayOrder, i + 1);
    EXPECT_EQ(manager->getLibraryPlaylist()->countRows(), 2u + 2 * kRounds);
    EXPECT_EQ(manager->getLastSongId(), 2u + 2 * kRounds);
}

}  // namespace
