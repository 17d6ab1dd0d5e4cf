// The playlist manager: SongIDs, adding, inserting and removing with
// renumbering, updates of every copy of a song, ReplayGain waiting for its
// song, the disc file emptied at start, notifiers, and failures reported
// without leaving a half-done change.

#include "LibraryTestSupport.h"

#include <player/library/PlaylistManager.h>

#include <juce_core/juce_core.h>
#include <gmock/gmock.h>

#include <fstream>

using namespace librarytest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Drives a playlist manager over real database files and checks the outcome both through its
// playlists and through the sqlite3 shell, which sees only what has reached the file. The fixture
// installs a logger, opens the manager and attaches a fake host, which supplies the current song
// and records what the manager asks of it. A song added to a playlist of the library group also
// enters the library, which gives it its SongID; the playlist's copy has its own row and
// PlayOrder. Opening again on the same folder stands for a restart, after which playlist pointers
// taken earlier must not be used.
struct FakeHost : Lumivex::PlaylistManager::Host {
    LumivexPlaylist* playlist = nullptr;
    uint64_t rowId = 0, songId = 0;
    std::vector<std::string> refreshed;
    std::vector<std::pair<LumivexPlaylist*, uint64_t>> selected;
    int undoClears = 0;
    LumivexPlaylist* getCurrentPlaylist() override { return playlist; }
    uint64_t getCurrentSongRowId() override { return rowId; }
    uint64_t getCurrentSongId() override { return songId; }
    void refreshCurrentSong(const LumivexPlaylistRecord& record) override { refreshed.push_back(record.Title); }
    void selectSong(LumivexPlaylist* p, uint64_t id) override { selected.emplace_back(p, id); }
    void clearUndoHistory() override { ++undoClears; }
};

// Keeps each message for the tests to search and repeats it on stderr, so the output of a failing
// run shows it too.
struct CapturingLogger : juce::Logger {
    std::vector<std::string> lines;
    void logMessage(const juce::String& message) override {
        lines.push_back(message.toStdString());
        std::fprintf(stderr, "%s\n", lines.back().c_str());
    }
};

class PlaylistManagerTest : public LibraryTest {
protected:
    // The base class goes first because open() needs its folder. The logger is installed before
    // opening so that messages from opening are caught as well.
    void SetUp() override {
        LibraryTest::SetUp();
        juce::Logger::setCurrentLogger(&logger_);
        open();
    }
    // Runs in the reverse order of SetUp: the manager closes while the logger still works, and
    // JUCE must let go of the logger, which it does not own, before the fixture destroys it.
    void TearDown() override {
        manager_.reset();
        juce::Logger::setCurrentLogger(nullptr);
        LibraryTest::TearDown();
    }
    void open() {
        // The old manager must close its files before the new one is built. Assignment alone would
        // build the new one first, and both would be open on the same folder for a moment.
        manager_.reset();
        manager_ = std::make_unique<Lumivex::PlaylistManager>(folder_.string());
        ASSERT_TRUE(manager_->openDatabases());
        manager_->setHost(&host_);
    }
    LumivexPlaylist* library() { return manager_->getLibraryPlaylist(); }
    // Goes through the library group, so a name already taken would come back with a number
    // appended. The tests use a different name for each playlist.
    LumivexPlaylist* playlist(const std::string& name) {
        return manager_->getLibraryGroup()->createPlaylist(name);
    }
    // Titles in PlayOrder, each followed by its PlayOrder.
    static std::vector<std::string> orders(LumivexPlaylist* table) {
        // Reading starts at 0 so that rows without a play order show up too, as "a0". A title may
        // end in a digit itself: "t11" is the song t1 at place 1.
        std::vector<LumivexPlaylistRecord> rows;
        table->selectFromPlayOrder(rows, 0);
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.Title + std::to_string(row.PlayOrder));
        return out;
    }
    // Equal titles stand for the same file, here and in song(). Tests that add a known song again
    // depend on this.
    std::vector<LumivexPlaylistRecord> songs(std::initializer_list<const char*> titles) {
        std::vector<LumivexPlaylistRecord> out;
        for (const char* title : titles) out.push_back(song(title));
        return out;
    }

    CapturingLogger logger_;
    FakeHost host_;
    // Declared after the logger and the host, so it would be destroyed before them even without
    // the reset in TearDown.
    std::unique_ptr<Lumivex::PlaylistManager> manager_;
};

TEST_F(PlaylistManagerTest, SongIdsStartAtOneAndEachFileIsInTheLibraryOnce) {
    EXPECT_EQ(manager_->getLastSongId(), 0u);
    auto rows = songs({"a", "b"});
    std::vector<uint64_t> newIds;
    // A null playlist means the library. The id list receives only the SongIDs of songs new to the
    // library, and the records passed in are filled with their SongID and row Id.
    ASSERT_TRUE(manager_->addSongs(nullptr, rows, &newIds));
    EXPECT_THAT(newIds, ElementsAre(1, 2));
    EXPECT_EQ(rows[1].SongID, 2u);
    EXPECT_EQ(rows[1].Id, 2u);

    // The same file into a playlist: the library's SongID, no new library row.
    LumivexPlaylist* mix = playlist("mix");
    LumivexPlaylistRecord again = song("a");
    // Changing the title after the record is made leaves its file as it was, so this is still the
    // library's first song. The library's tags win, and the record comes back with the title "a".
    again.Title = "other tags";
    newIds.clear();
    ASSERT_TRUE(manager_->addSong(mix, again, &newIds));
    EXPECT_TRUE(newIds.empty());
    EXPECT_EQ(again.SongID, 1u);
    EXPECT_EQ(again.Title, "a");
    EXPECT_EQ(again.PlayOrder, 1u);
    EXPECT_EQ(library()->countRows(), 2u);
    // Into the library itself: nothing is added, the record comes back as the library's copy.
    LumivexPlaylistRecord same = song("b");
    ASSERT_TRUE(manager_->addSong(nullptr, same));
    EXPECT_EQ(same.Id, 2u);
    EXPECT_EQ(library()->countRows(), 2u);
    EXPECT_EQ(host_.undoClears, 0);
    // A record carrying another SongID for a known file clears the undo history.
    LumivexPlaylistRecord stale = song("b");
    // The library knows this file under SongID 2, so 77 must be replaced in the record as well.
    stale.SongID = 77;
    ASSERT_TRUE(manager_->addSong(mix, stale));
    EXPECT_EQ(stale.SongID, 2u);
    EXPECT_EQ(host_.undoClears, 1);
    EXPECT_THAT(orders(mix), ElementsAre("a1", "b2"));

    // The counter continues from the library after a restart.
    open();
    // The highest SongID in the library file is 2, so the reopened manager has to hand out 3.
    LumivexPlaylistRecord next = song("c");
    ASSERT_TRUE(manager_->addSong(nullptr, next));
    EXPECT_EQ(next.SongID, 3u);
}

// Batches added together are made durable by one commit. When that commit
// fails nothing of the group stays, and each batch is added again on its own:
// only the failing batch is missing, and SongIDs go on without a gap.
TEST_F(PlaylistManagerTest, BatchesAddedTogetherFallBackToOneCommitEachWhenOneFails) {
    // The trigger is put in from outside and makes SQLite refuse one title, so a single batch
    // fails in the middle of the joint write while the others are fine.
    sqliteShell(file("Lumivex.db"), "CREATE TRIGGER refuse AFTER INSERT ON Library WHEN new.Title = 'refused' "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::vector<std::vector<LumivexPlaylistRecord>> batches{{song("a"), song("b")}, {song("refused")}, {song("c")}};
    std::vector<std::vector<uint64_t>> ids;
    EXPECT_EQ(manager_->addSongBatches(nullptr, batches, &ids), (std::vector<bool>{true, false, true}));
    // The refused batch reports no SongIDs, and its number is not used up: "c" gets 3, directly
    // after the 1 and 2 of the first batch.
    EXPECT_EQ(ids, (std::vector<std::vector<uint64_t>>{{1, 2}, {}, {3}}));
    EXPECT_EQ(batches[2][0].SongID, 3u);
    EXPECT_EQ(sqliteShell(file("Lumivex.db"), "SELECT Title, SongID FROM Library ORDER BY Id;"), "a|1\nb|2\nc|3\n");

    std::vector<std::vector<LumivexPlaylistRecord>> more{{song("d")}, {song("e"), song("a")}};
    // The id list still holds the three entries of the first call, so the comparison also shows
    // that its contents are replaced and not added to. Only "e" is new in the second batch, hence
    // the single 5.
    EXPECT_EQ(manager_->addSongBatches(nullptr, more, &ids), (std::vector<bool>{true, true}));
    EXPECT_EQ(ids, (std::vector<std::vector<uint64_t>>{{4}, {5}}));
    EXPECT_EQ(more[1][1].SongID, 1u);  // a known song is the library's row
    EXPECT_EQ(sqliteShell(file("Lumivex.db"), "SELECT count(*) FROM Library;"), "5\n");
}

TEST_F(PlaylistManagerTest, InsertingMovesTheFollowingSongsBack) {
    LumivexPlaylist* list = playlist("list");
    auto base = songs({"a", "b", "c"});
    ASSERT_TRUE(manager_->addSongs(list, base));
    auto two = songs({"x", "y"});
    // Position 2 is where the first new song goes: x and y take 2 and 3, and b and c move back by
    // two, to 4 and 5.
    ASSERT_TRUE(manager_->insertSongs(list, two, 2));
    EXPECT_THAT(orders(list), ElementsAre("a1", "x2", "y3", "b4", "c5"));
    EXPECT_NE(two[0].Id, 0u);
    auto front = songs({"f"});
    // Positions outside the list are brought into range: 0 puts the song at the front, and 99 puts
    // it after the last of six rows, at 7.
    ASSERT_TRUE(manager_->insertSongs(list, front, 0));
    auto back = songs({"z"});
    ASSERT_TRUE(manager_->insertSongs(list, back, 99));
    EXPECT_THAT(orders(list), ElementsAre("f1", "a2", "x3", "y4", "b5", "c6", "z7"));

    const uint64_t libraryRows = library()->countRows();
    // Both calls succeed without changing the library: its song z is known already, and library
    // rows carry PlayOrder 0, so the range from 1 to 2 meets none of them.
    ASSERT_TRUE(manager_->insertSongs(library(), back, 1));
    ASSERT_TRUE(manager_->removeSongsInPlayOrderRange(library(), 1, 2));
    EXPECT_EQ(library()->countRows(), libraryRows);
}

TEST_F(PlaylistManagerTest, RemovingClosesTheGapsInPlayOrder) {
    LumivexPlaylist* list = playlist("list");
    auto five = songs({"a", "b", "c", "d", "e"});
    ASSERT_TRUE(manager_->addSongs(list, five));
    // The Ids are those of the playlist's rows, which adding wrote into the records. An Id without
    // a row, here 999, is passed over and does not make the call fail.
    ASSERT_TRUE(manager_->removeSongs(list, {five[1].Id, five[3].Id, 999}));
    EXPECT_THAT(orders(list), ElementsAre("a1", "c2", "e3"));
    EXPECT_EQ(library()->countRows(), 5u);

    auto more = songs({"f", "g"});
    ASSERT_TRUE(manager_->addSongs(list, more));
    // Both ends of the range are included. From a, c, e, f, g it takes c and e, and f and g move
    // from 4 and 5 to 2 and 3.
    ASSERT_TRUE(manager_->removeSongsInPlayOrderRange(list, 2, 3));
    EXPECT_THAT(orders(list), ElementsAre("a1", "f2", "g3"));

    LumivexPlaylist* single = playlist("single");
    auto one = songs({"a"});
    ASSERT_TRUE(manager_->addSongs(single, one));
    ASSERT_TRUE(manager_->removeSong(single, one[0].Id));
    EXPECT_EQ(single->countRows(), 0u);
}

// Removal renumbers the rows after the first removed one by rank, whatever
// numbering the playlist had; numbered without gaps, every row keeps its order.
TEST_F(PlaylistManagerTest, RemovalRenumbersLikeRankingForEveryStartingNumbering) {
    struct Case {
        const char* name;
        std::vector<uint64_t> playOrders;  // of a, b, c, d, e, f
        std::vector<int> removed;          // indexes into a..f
        std::vector<std::string> expected;
    };
    // The last two cases start from uneven numbering. In "gap after", removing b turns 1, 3, 7, 8,
    // 9 into 1 to 5, so the older gap closes too. In "twice the same", c and d share 3 and come
    // out as 2 and 3.
    const std::vector<Case> cases{
        {"spread", {1, 2, 3, 4, 5, 6}, {0, 2, 5}, {"b1", "d2", "e3"}},
        {"a block", {1, 2, 3, 4, 5, 6}, {1, 2, 3}, {"a1", "e2", "f3"}},
        {"the last", {1, 2, 3, 4, 5, 6}, {5}, {"a1", "b2", "c3", "d4", "e5"}},
        {"gap after", {1, 2, 3, 7, 8, 9}, {1}, {"a1", "c2", "d3", "e4", "f5"}},
        {"twice the same", {1, 2, 3, 3, 4, 5}, {0}, {"b1", "c2", "d3", "e4", "f5"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LumivexPlaylist* list = playlist("case " + std::to_string(++n));
        auto six = songs({"a", "b", "c", "d", "e", "f"});
        ASSERT_TRUE(manager_->addSongs(list, six));
        // Adding numbers the rows from 1 to 6, so the starting numbers of the case are written
        // over them. The records hold their row Ids by now, so storing replaces these rows and
        // adds none.
        for (size_t i = 0; i < six.size(); ++i) six[i].PlayOrder = c.playOrders[i];
        list->store(six);
        std::vector<uint64_t> ids;
        for (int index : c.removed) ids.push_back(six[index].Id);
        ASSERT_TRUE(manager_->removeSongs(list, ids));
        EXPECT_EQ(orders(list), c.expected);
    }
}

// A large addition sets the library's and the playlist's order and text
// indexes aside and builds them at its end: meanwhile pages come sorted and
// searches find every row (removals and edits included); afterwards the
// schema is what it was and the text index holds each row's texts; a run
// that ended in between gets them back when the library is opened.
TEST_F(PlaylistManagerTest, ALargeAdditionBuildsTheOrderIndexesAtItsEnd) {
    LumivexPlaylist* list = playlist("list");
    auto first = songs({"m", "c"});
    ASSERT_TRUE(manager_->addSongs(list, first));
    // Names and SQL text are compared together, so a changed definition shows as well as a lost
    // one. The ifnull is needed because SQLite keeps no SQL for the indexes it makes itself, and
    // joining text with null would give null.
    const std::string schemaQuery =
        "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master WHERE type IN ('index', 'table', "
        "'trigger') ORDER BY name";
    const std::string schema = sqliteShell(file("Lumivex.db"), schemaQuery);
    // Compares in both directions. The join starts at the table and finds rows whose index entry
    // is missing or different; IS NOT matters there, because a missing entry gives nulls, which <>
    // would not count.
    auto textIndexMatches = [&](const std::string& table) {
        const std::string index = "\"" + table + "/text\"", quoted = "\"" + table + "\"";
        EXPECT_EQ(sqliteShell(file("Lumivex.db"),
                              "SELECT count(*) FROM " + quoted + " t LEFT JOIN " + index +
                                  " f ON f.rowid = t.Id WHERE f.Title IS NOT t.Title OR f.Artist IS NOT t.Artist OR "
                                  "f.Album IS NOT t.Album"),
                  "0\n")
            << table;
        // Equal counts rule out index entries left behind by removed songs, which a join starting
        // at the table cannot see.
        EXPECT_EQ(sqliteShell(file("Lumivex.db"),
                              "SELECT (SELECT count(*) FROM " + index + ") - (SELECT count(*) FROM " + quoted + ")"),
                  "0\n")
            << table;
    };
    // Sorts by title downwards and takes four rows after skipping one: from z1, y1, tune x1, tune
    // w1, q1 and so on, the page starts at y1. The PlayOrder sorting is put back for the calls
    // that follow.
    auto titlesByTitle = [](LumivexPlaylist* table) {
        table->sortByTitle(1);
        std::vector<LumivexPlaylistRecord> page;
        table->selectPage(page, 4, 1);
        std::string titles;
        for (const auto& row : page) titles += row.Title;
        table->sortByPlayOrder(0);
        return titles;
    };

    for (bool endIt : {true, false}) {
        SCOPED_TRACE(endIt ? "ended" : "ended by a restart");
        ASSERT_TRUE(manager_->beginBulkAddition(list));
        EXPECT_EQ(sqliteShell(file("Lumivex.db"),
                              "SELECT count(*) FROM sqlite_master WHERE name LIKE '%/text%' OR name LIKE '%/Internal%'"),
                  "0\n");
        std::vector<std::string> more{"k", "z", "a", "q", "tune x", "b", "y", "tune w"};
        // The ending keeps the songs of the two rounds apart, so the second round adds new songs
        // and not known ones.
        for (auto& title : more) title += endIt ? "1" : "2";
        // Two batches of four. The inner loop reads four titles without a check, so the number of
        // titles must stay a multiple of four.
        for (size_t i = 0; i < more.size(); i += 4) {
            std::vector<LumivexPlaylistRecord> rows;
            for (size_t j = i; j < i + 4; ++j) rows.push_back(song(more[j]));
            ASSERT_TRUE(manager_->addSongs(list, rows));
            if (i == 0) {
                ASSERT_TRUE(manager_->removeSongs(list, {rows[0].Id}));  // "k" goes
            }
        }
        std::vector<LumivexPlaylistRecord> edited;
        library()->selectAllRecords(edited);
        // Turns "b1" or "b2" into "tune v" in the library alone; the ending is taken from the
        // first title. The playlist's copy keeps its old title, so the two tables must give
        // different search results.
        for (auto& row : edited)
            if (row.Title == "b" + more[0].substr(1)) row.Title = "tune v";
        library()->store(edited);
        // Sorted and searched without the indexes.
        const std::string page = endIt ? "y1tune x1tune w1q1" : "z1y2y1tune x2";
        EXPECT_EQ(titlesByTitle(list), page);
        for (LumivexPlaylist* table : {list, library()}) {
            table->setSearchText("tune");
            // Each round brings tune x and tune w into both tables and a tune v into the library
            // only: 2 and 3 after the first round, 4 and 6 after the second.
            EXPECT_EQ(table->countRowsWhere(), endIt ? (table == list ? 2u : 3u) : (table == list ? 4u : 6u));
            table->setSearchText("");
        }
        if (endIt) {
            manager_->endBulkAddition();
        } else {
            open();  // as after a crash: nothing ended the addition
            // The old pointer belonged to the manager that open() destroyed, so the playlist is
            // looked up again by name.
            list = manager_->getLibraryGroup()->getPlaylist(manager_->getLibraryGroup()->findPlaylistIndex("list"));
            ASSERT_NE(list, nullptr);
        }
        EXPECT_EQ(sqliteShell(file("Lumivex.db"), schemaQuery), schema);
        EXPECT_EQ(sqliteShell(file("Lumivex.db"), "PRAGMA integrity_check"), "ok\n");
        for (const std::string table : {"Library", "list"}) textIndexMatches(table);
        EXPECT_EQ(titlesByTitle(list), page);
        list->setSearchText("tune");
        EXPECT_EQ(list->countRowsWhere(), endIt ? 2u : 4u);
        list->setSearchText("");
    }
}

// Writes of many rows bring the text index up to date in one statement each
// instead of through its row triggers: after adding, replacing and every kind
// of removal it still holds exactly each row's searched texts, and the
// triggers are back for the writes of single rows.
TEST_F(PlaylistManagerTest, TheTextIndexFollowsWritesOfManyRows) {
    LumivexPlaylist* list = playlist("list");
    std::vector<LumivexPlaylistRecord> forty;
    for (int i = 0; i < 40; ++i) forty.push_back(song("song " + std::to_string(i), "A", "B"));
    ASSERT_TRUE(manager_->addSongs(list, forty));
    std::vector<LumivexPlaylistRecord> renamed(forty.begin(), forty.begin() + 25);
    // Cutting five characters drops "song ", so "song 7" becomes "tune 7". The copies keep their
    // row Ids, so storing them replaces 25 rows of the playlist.
    for (auto& record : renamed) record.Title = "tune " + record.Title.substr(5);
    list->store(renamed);
    std::vector<uint64_t> chosen;
    // Takes indexes 0, 4 and so on up to 36, ten rows. The range removal after it then meets songs
    // 1, 2 and 3, which have moved up to the front.
    for (int i = 0; i < 40; i += 4) chosen.push_back(forty[i].Id);
    ASSERT_TRUE(manager_->removeSongs(list, chosen));
    ASSERT_TRUE(manager_->removeSongsInPlayOrderRange(list, 1, 3));
    // These are row Ids of the playlist used on the library. They fit because both tables were
    // empty and took the same forty songs in the same order. The playlist loses its copies of the
    // two songs too.
    ASSERT_TRUE(manager_->removeSongs(library(), {forty[30].Id, forty[31].Id}));
    auto one = song("single tune");
    ASSERT_TRUE(manager_->addSong(list, one));

    for (const std::string table : {"Library", "list"}) {
        SCOPED_TRACE(table);
        const std::string index = "\"" + table + "/text\"";
        const std::string quoted = "\"" + table + "\"";
        EXPECT_EQ(sqliteShell(file("Lumivex.db"),
                              "SELECT count(*) FROM " + quoted + " t LEFT JOIN " + index +
                                  " f ON f.rowid = t.Id WHERE f.Title IS NOT t.Title OR f.Artist IS NOT t.Artist OR "
                                  "f.Album IS NOT t.Album"),
                  "0\n");
        EXPECT_EQ(sqliteShell(file("Lumivex.db"),
                              "SELECT (SELECT count(*) FROM " + index + ") - (SELECT count(*) FROM " + quoted + ")"),
                  "0\n");
        // SQLite's full-text tables take commands as an insert into the column named after the
        // table. The check reports an error when the index is inconsistent, so empty output means
        // that it passed.
        EXPECT_EQ(sqliteShell(file("Lumivex.db"), "INSERT INTO " + index + " (" + index + ") VALUES('integrity-check')"),
                  "");
        EXPECT_EQ(sqliteShell(file("Lumivex.db"),
                              "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '" + table + "'"),
                  "3\n");
    }
    std::vector<LumivexPlaylistRecord> rows;
    list->selectAllRecords(rows);
    const auto tunes = std::count_if(rows.begin(), rows.end(),
                                     [](const auto& row) { return row.Title.find("tune") != std::string::npos; });
    // That makes 26 rows. Of the 25 renamed ones, seven went with the chosen rows and three with
    // the range, which leaves 15; with "single tune" the search has to find 16.
    EXPECT_EQ(rows.size(), 40u - 10u - 3u - 2u + 1u);
    list->setSearchText("tune");
    EXPECT_EQ(list->countRowsWhere(), static_cast<uint64_t>(tunes));
    list->setSearchText("");
}

TEST_F(PlaylistManagerTest, RemovingFromTheLibraryRemovesEveryCopyButNotDiscs) {
    LumivexPlaylist* p1 = playlist("p1");
    LumivexPlaylist* p2 = playlist("p2");
    auto all = songs({"a", "b", "c", "d"});
    ASSERT_TRUE(manager_->addSongs(nullptr, all));
    // Adding to a playlist rewrites the records with that playlist's rows, so a copy is passed and
    // "all" keeps the library's row Ids for the removals below.
    auto copy = all;
    ASSERT_TRUE(manager_->addSongs(p1, copy));
    // The song b is in p2 twice, so its removal has to take out both rows and move d from place 3
    // to 1.
    copy = {all[1], all[1], all[3]};
    ASSERT_TRUE(manager_->addSongs(p2, copy));
    LumivexPlaylist* disc = manager_->getDiscGroup()->createPlaylist("disc");
    auto discSongs = songs({"b"});
    ASSERT_TRUE(manager_->addSongs(disc, discSongs));

    LumivexPlaylistRecord withGain = all[1];
    ASSERT_TRUE(library()->selectById(withGain, all[1].Id));
    withGain.TitleReplayGain = -4.0f;
    ASSERT_TRUE(manager_->updateSong(library(), withGain, false));

    ASSERT_TRUE(manager_->removeSongs(library(), {all[1].Id, 12345}));
    EXPECT_EQ(library()->countRows(), 3u);
    EXPECT_THAT(orders(p1), ElementsAre("a1", "c2", "d3"));
    EXPECT_THAT(orders(p2), ElementsAre("d1"));
    EXPECT_THAT(orders(disc), ElementsAre("b1"));
    // With its last library row gone, the song's gain waits under its SongID, 2, and not under a
    // row Id.
    ASSERT_EQ(manager_->getPendingReplayGain().count(2), 1u);
    EXPECT_EQ(manager_->getPendingReplayGain().at(2).titleGain, std::optional<float>(-4.0f));

    // Added again with its SongID, the song gets its ReplayGain values back.
    LumivexPlaylistRecord back = song("b");
    back.SongID = 2;
    ASSERT_TRUE(manager_->addSong(nullptr, back));
    EXPECT_EQ(back.SongID, 2u);
    EXPECT_EQ(back.TitleReplayGain, std::optional<float>(-4.0f));
    EXPECT_TRUE(manager_->getPendingReplayGain().empty());

    // A row without a play order does not place its song in the playlist:
    // the song's removal leaves it there.
    std::vector<LumivexPlaylistRecord> unplaced{all[0]};
    unplaced[0].PlayOrder = 0;
    p2->insertRecords(unplaced);
    // This call takes SongIDs, where removeSongs takes row Ids. Song 1 leaves the library and p1,
    // and the unknown 555 is passed over.
    ASSERT_TRUE(manager_->removeSongsFromLibrary({1, 555}));
    EXPECT_THAT(orders(p1), ElementsAre("c1", "d2"));
    EXPECT_THAT(orders(p2), ElementsAre("a0", "d1"));
}

TEST_F(PlaylistManagerTest, ReplayGainResultsReachEveryCopyOrWaitForTheSong) {
    LumivexPlaylist* p1 = playlist("p1");
    auto one = songs({"a"});
    ASSERT_TRUE(manager_->addSongs(p1, one));
    ASSERT_TRUE(manager_->storeReplayGain(1, -6.0f, 0.9f, -5.0f, 0.95f));
    for (LumivexPlaylist* table : {library(), p1}) {
        LumivexPlaylistRecord row;
        ASSERT_TRUE(table->selectFirst(row, 1));
        EXPECT_EQ(row.TitleReplayGain, std::optional<float>(-6.0f));
        EXPECT_EQ(row.AlbumPeakLevel, std::optional<float>(0.95f));
        // The gain is written into both copies, but each row must keep its own PlayOrder: 1 in the
        // playlist, 0 in the library.
        EXPECT_EQ(row.PlayOrder, table == p1 ? 1u : 0u);
    }
    // No song has SongID 50 yet, so the call succeeds and the values wait. The record added next
    // brings that free SongID along and comes back with them filled in.
    ASSERT_TRUE(manager_->setReplayGain(50, -1.0f, 0.5f, -2.0f, 0.6f));  // the same operation
    LumivexPlaylistRecord later = song("later");
    later.SongID = 50;
    ASSERT_TRUE(manager_->addSong(nullptr, later));
    EXPECT_EQ(later.AlbumReplayGain, std::optional<float>(-2.0f));

    // An album's results together: songs present get theirs, a missing one waits.
    auto two = songs({"b", "c"});
    ASSERT_TRUE(manager_->addSongs(p1, two));
    // The title values differ from song to song while the album values are the same, so a mix-up
    // between the songs of one album would show in the checks below.
    ASSERT_TRUE(manager_->storeReplayGains({{two[0].SongID, -3.0f, 0.4f, -3.5f, 0.7f},
                                            {two[1].SongID, -4.0f, 0.6f, -3.5f, 0.7f},
                                            {77, -1.5f, 0.2f, -3.5f, 0.7f}}));
    for (size_t i = 0; i < two.size(); ++i) {
        LumivexPlaylistRecord row;
        ASSERT_TRUE(p1->selectFirst(row, two[i].SongID));
        EXPECT_EQ(row.TitleReplayGain, std::optional<float>(i == 0 ? -3.0f : -4.0f));
        EXPECT_EQ(row.AlbumReplayGain, std::optional<float>(-3.5f));
    }
    EXPECT_EQ(manager_->getPendingReplayGain().count(77), 1u);
}

TEST_F(PlaylistManagerTest, UpdatesNeedTheHostAndRefreshItsCurrentSong) {
    LumivexPlaylist* p1 = playlist("p1");
    auto one = songs({"a"});
    ASSERT_TRUE(manager_->addSongs(p1, one));
    LumivexPlaylistRecord edited = one[0];
    edited.Title = "edited";

    manager_->setHost(nullptr);
    // Without a host the call still reports success, but the library's copy stays as it was. A
    // true result alone does not prove that the other copies were changed.
    ASSERT_TRUE(manager_->updateSong(p1, edited, true));
    LumivexPlaylistRecord row;
    ASSERT_TRUE(library()->selectFirst(row, 1));
    EXPECT_EQ(row.Title, "a");

    manager_->setHost(&host_);
    // The host names the edited song as its current one by SongID, which is what brings the
    // refresh call expected below.
    host_.songId = 1;
    ASSERT_TRUE(manager_->updateSong(p1, edited, true));
    ASSERT_TRUE(library()->selectFirst(row, 1));
    EXPECT_EQ(row.Title, "edited");
    EXPECT_EQ(row.Id, 1u);
    EXPECT_THAT(orders(p1), ElementsAre("edited1"));
    EXPECT_THAT(host_.refreshed, ElementsAre("edited"));
    // The test runs no message loop, so a notification that was asked for is still pending here
    // and can be checked.
    EXPECT_TRUE(manager_->songRowsNotifier().isPending());
}

TEST_F(PlaylistManagerTest, TheDiscFileIsEmptyAfterEveryStart) {
    LumivexPlaylist* disc = manager_->getDiscGroup()->createPlaylist("Disc");
    auto rows = songs({"t1", "t2"});
    ASSERT_TRUE(manager_->addSongs(disc, rows));
    EXPECT_THAT(orders(disc), ElementsAre("t11", "t22"));
    // Songs on a disc playlist do not enter the library and so get no SongID; 0 stands for none.
    EXPECT_EQ(rows[0].SongID, 0u);
    EXPECT_EQ(library()->countRows(), 0u);
    open();
    EXPECT_EQ(manager_->getDiscGroup()->getNumPlaylists(), 0);
    // An empty schema table shows that the playlist tables themselves are gone, not just their
    // rows.
    EXPECT_EQ(sqliteShell(file("LumivexDisc.db"), "SELECT COUNT(*) FROM sqlite_master"), "0\n");
}

TEST_F(PlaylistManagerTest, GroupsSelectionAndNotifiers) {
    int songListCalls = 0;
    manager_->songListNotifier().setFunction([&] { ++songListCalls; });
    EXPECT_EQ(manager_->getCurrentGroup(), manager_->getLibraryGroup());
    EXPECT_EQ(manager_->getCurrentPlaylist(), library());
    LumivexPlaylist* p1 = playlist("p1");
    EXPECT_TRUE(manager_->playlistCountNotifier(0).isPending());
    EXPECT_EQ(manager_->getFirstGroupPlaylistCount(), 2);
    EXPECT_EQ(manager_->findPlaylist("p1"), p1);
    EXPECT_EQ(manager_->getLibraryGroupPlaylist(1), p1);
    EXPECT_EQ(manager_->getLibraryGroupPlaylist(2), nullptr);

    // p1 is not on show, the library is: a song new to the library changes
    // the list shown, one the library holds already does not.
    auto rows = songs({"a"});
    ASSERT_TRUE(manager_->addSongs(p1, rows));
    // Delivers a waiting notification at once in place of the message loop, and does nothing if
    // none is waiting. The unchanged count after the second addition therefore means that none was
    // asked for.
    manager_->songListNotifier().handleUpdateNowIfNeeded();
    EXPECT_EQ(songListCalls, 1);
    rows = songs({"a"});
    ASSERT_TRUE(manager_->addSongs(p1, rows));
    manager_->songListNotifier().handleUpdateNowIfNeeded();
    EXPECT_EQ(songListCalls, 1);
    ASSERT_TRUE(manager_->selectPlaylist(p1));
    EXPECT_EQ(getParameter("SongListControl/SelectedSongList"), 1);
    rows = songs({"b"});
    ASSERT_TRUE(manager_->addSongs(p1, rows));
    manager_->songListNotifier().handleUpdateNowIfNeeded();
    // The new song changes both the playlist on show and the library, yet the function runs only
    // once more.
    EXPECT_EQ(songListCalls, 2);

    EXPECT_EQ(manager_->renamePlaylist(p1, "q"), "q");
    EXPECT_TRUE(manager_->playlistNamesNotifier(0).isPending());
    EXPECT_EQ(manager_->renamePlaylist(library(), "x"), "Library");

    // The host's playlist goes away: the host moves to the first row of the
    // playlist now chosen.
    host_.playlist = p1;
    ASSERT_TRUE(manager_->getLibraryGroup()->removePlaylist("q"));
    EXPECT_EQ(manager_->getCurrentPlaylist(), library());
    ASSERT_EQ(host_.selected.size(), 1u);
    EXPECT_EQ(host_.selected[0].first, library());
    EXPECT_EQ(host_.selected[0].second, 1u);

    // Setting the parameter is enough to switch groups. The disc group has no playlists here, so
    // the current playlist is null and callers must expect that.
    setParameter("SongListControl/IsDiskPlayList", 1);
    EXPECT_TRUE(manager_->isDiscGroupCurrent());
    EXPECT_EQ(manager_->getCurrentGroup(), manager_->getDiscGroup());
    EXPECT_EQ(manager_->getCurrentPlaylist(), nullptr);
}

TEST_F(PlaylistManagerTest, DatabaseErrorsAreLoggedAndLeaveTheOldState) {
    LumivexPlaylist* gone = playlist("gone");
    auto first = songs({"a"});
    ASSERT_TRUE(manager_->addSongs(nullptr, first));
    // Another program drops the playlist's table behind our back.
    ASSERT_EQ(sqliteShell(file("Lumivex.db"), "DROP TABLE gone;"), "");

    // The songs would enter the library, then the playlist fails: nothing stays.
    auto rows = songs({"x", "y"});
    std::vector<uint64_t> newIds;
    // Songs x and y would have taken SongIDs 2 and 3 in the library. When the playlist's part
    // fails, the rows, the reported ids and the counter all go back, so z gets 2 further down.
    EXPECT_FALSE(manager_->addSongs(gone, rows, &newIds));
    EXPECT_TRUE(newIds.empty());
    EXPECT_EQ(library()->countRows(), 1u);
    EXPECT_EQ(manager_->getLastSongId(), 1u);
    ASSERT_FALSE(logger_.lines.empty());
    EXPECT_THAT(logger_.lines.back(), HasSubstr("adding songs failed"));
    EXPECT_THAT(logger_.lines.back(), HasSubstr("gone"));

    EXPECT_FALSE(manager_->removeSongs(gone, {1}));
    // Failures come back as plain results: false, empty text or a null playlist. A caller that
    // wants the reason finds it in the log.
    EXPECT_EQ(manager_->renamePlaylist(gone, "still gone"), "");
    EXPECT_EQ(manager_->getLibraryGroup()->createPlaylist("bad\nname"), nullptr);
    EXPECT_THAT(logger_.lines.back(), HasSubstr("control characters"));
    // The playlist without a table still counts as part of the group, beside the library.
    EXPECT_EQ(manager_->getFirstGroupPlaylistCount(), 2);

    // The library keeps working.
    auto later = songs({"z"});
    ASSERT_TRUE(manager_->addSongs(nullptr, later));
    EXPECT_EQ(later[0].SongID, 2u);
}

TEST_F(PlaylistManagerTest, ABrokenFileMakesOpeningFailWithoutThrowing) {
    // The files must be closed before one is overwritten. TearDown later resets a pointer that is
    // already empty, which does nothing.
    manager_.reset();
    {
        // SQLite files begin with a fixed header text, so a file of x characters is not accepted
        // as a database. The block closes the stream, so all of it is written before the manager
        // opens the file.
        std::ofstream garbage(file("Lumivex.db"), std::ios::binary);
        garbage << std::string(4096, 'x');
    }
    Lumivex::PlaylistManager broken(folder_.string());
    EXPECT_FALSE(broken.openDatabases());
    // After a failed opening the manager can still be called: its library playlist and its current
    // group are null.
    EXPECT_EQ(broken.getLibraryPlaylist(), nullptr);
    auto rows = songs({"a"});
    EXPECT_TRUE(broken.addSongs(nullptr, rows));  // nothing to add to: a no-op
    EXPECT_EQ(broken.getCurrentGroup(), nullptr);
}

}  // namespace
