// Playlist groups: loading, unique names, rename and removal with the
// selection kept on the right playlist, and the stored sort settings.

#include "LibraryTestSupport.h"

#include <player/library/PlaylistGroup.h>
#include <player/library/PlaylistManager.h>

#include <player/app/params/LXParameterManager.h>

#include <gmock/gmock.h>

using namespace librarytest;
using ::testing::ElementsAre;

namespace {

// Checks a playlist group against a SQLite file in the test's own folder, first directly and then
// through playlist managers rebuilt on one folder, as a program restart would do. The recording
// listener turns each callback into a line of text, so a test can compare both which calls came
// and in what order. The selection lives in shared parameters rather than in the group, so the
// tests set it there and read back the index that the group writes when its playlists move.
struct RecordingListener : Lumivex::PlaylistGroup::Listener {
    std::vector<std::string> calls;
    void playlistAdded(Lumivex::PlaylistGroup&, LumivexPlaylist& p) override { calls.push_back("added " + p.getTableName()); }
    void playlistRenamed(Lumivex::PlaylistGroup&, LumivexPlaylist& p) override {
        calls.push_back("renamed " + p.getTableName());
    }
    void playlistRemoving(Lumivex::PlaylistGroup&, LumivexPlaylist& p) override {
        calls.push_back("removing " + p.getTableName());
    }
    void playlistRemoved(Lumivex::PlaylistGroup&, LumivexPlaylist& p) override {
        calls.push_back("removed " + p.getTableName());
    }
};

class PlaylistGroupTest : public LibraryTest {
protected:
    // Each call opens another group on the same g.db, so a later call loads whatever earlier
    // groups or separately opened tables left in the file. An empty group name gives a group
    // without a fixed playlist.
    std::unique_ptr<Lumivex::PlaylistGroup> makeGroup(const std::string& groupName = "Library") {
        auto group = std::make_unique<Lumivex::PlaylistGroup>(file("g.db").string(), groupName);
        auto& registry = Lumivex::LXParameterManager::getInstance();
        group->setIndex(0);
        group->setGroupChoiceParameter(registry.getParameter("SongListControl/IsDiskPlayList"));
        group->setPlaylistChoiceParameter(registry.getParameter("SongListControl/SelectedSongList"));
        group->addListener(&listener_);
        return group;
    }
    int selection() { return getParameter("SongListControl/SelectedSongList"); }
    // Belongs to the fixture because groups keep its address: it outlives the groups, which are
    // locals of the test bodies.
    RecordingListener listener_;
};

TEST_F(PlaylistGroupTest, LoadsTheFixedPlaylistFirstThenByteOrder) {
    EXPECT_THAT(makeGroup()->getPlaylistNames(), ElementsAre("Library"));
    // The tables are made by playlist objects of their own, with no group involved, so the next
    // group can learn of them only from the file.
    for (const char* name : {"b", "a", "Zoo"}) {
        LumivexPlaylist table(name);
        table.open(file("g.db").string());
    }
    auto group = makeGroup();
    // Capitals sort before small letters by byte value ('Z' is 90, 'a' is 97), so Zoo comes ahead
    // of a and b.
    EXPECT_THAT(group->getPlaylistNames(), ElementsAre("Library", "Zoo", "a", "b"));
    EXPECT_EQ(group->getPlaylist(2)->getTableName(), "a");
    EXPECT_EQ(group->getMainTable()->getTableName(), "Library");
    EXPECT_EQ(group->findPlaylistIndex("b"), 3);
    // Lookup needs the exact letter case and gives -1 for no match, although the check for taken
    // names ignores case.
    EXPECT_EQ(group->findPlaylistIndex("B"), -1);

    // With no fixed name there is no main table, and the Library table found in the file is listed
    // like the others.
    auto disc = makeGroup("");
    EXPECT_EQ(disc->getMainTable(), nullptr);
    EXPECT_THAT(disc->getPlaylistNames(), ElementsAre("Library", "Zoo", "a", "b"));
}

TEST_F(PlaylistGroupTest, NamesStayUniqueIgnoringCase) {
    auto group = makeGroup();
    EXPECT_EQ(group->createPlaylist("Rock")->getTableName(), "Rock");
    EXPECT_EQ(group->createPlaylist("rock")->getTableName(), "rock 1");
    // "Rock" is taken and "Rock 1" clashes with "rock 1", so the number goes on to 2. The letter
    // case asked for is kept in each new name.
    EXPECT_EQ(group->createPlaylist("Rock")->getTableName(), "Rock 2");
    EXPECT_EQ(group->createPlaylist("library")->getTableName(), "library 1");
    EXPECT_THAT(group->getPlaylistNames(), ElementsAre("Library", "Rock", "Rock 2", "library 1", "rock 1"));
    EXPECT_THAT(listener_.calls, ElementsAre("added Rock", "added rock 1", "added Rock 2", "added library 1"));

    // A change of letter case alone keeps the name, rows included.
    LumivexPlaylist* rock = group->getPlaylist(1);
    std::vector<LumivexPlaylistRecord> rows{song("kept")};
    rock->insertRecords(rows);
    EXPECT_EQ(group->renamePlaylist("Rock", "ROCK"), "ROCK");
    EXPECT_EQ(rock->getTableName(), "ROCK");
    EXPECT_EQ(rock->countRows(), 1u);
    // The number is added to the whole requested name, so a clash with "rock 1" gives "rock 1 1"
    // and not "rock 2".
    EXPECT_EQ(group->renamePlaylist("ROCK", "rock 1"), "rock 1 1");
    // Refusals differ in their result: the fixed playlist answers with its unchanged name, an
    // unknown one with empty text.
    EXPECT_EQ(group->renamePlaylist("Library", "Other"), "Library");
    EXPECT_EQ(group->renamePlaylist("missing", "x"), "");
    EXPECT_FALSE(group->removePlaylist("Library"));
    EXPECT_FALSE(group->removePlaylist("missing"));
    EXPECT_EQ(group->getNumPlaylists(), 5);

    std::vector<std::string> tables;
    Zentrix::SQLiteDatabase::listTables(tables, file("g.db").string());
    EXPECT_THAT(tables, ElementsAre("Library", "Rock 2", "library 1", "rock 1", "rock 1 1"));
}

TEST_F(PlaylistGroupTest, RenameAndRemoveKeepTheSelectionOnTheSamePlaylist) {
    auto group = makeGroup();
    for (const char* name : {"a", "b", "c"}) group->createPlaylist(name);
    setParameter("SongListControl/SelectedSongList", 2);  // "b"
    // The byte of "0" is below that of "a", so the playlist goes from index 2 to 1 and the
    // selection must follow it.
    EXPECT_EQ(group->renamePlaylist("b", "0"), "0");       // moves in front of "a"
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(group->getCurrentPlaylist()->getTableName(), "0");

    EXPECT_TRUE(group->removePlaylist("0"));  // the selected one: the one now at its place
    EXPECT_EQ(group->getCurrentPlaylist()->getTableName(), "a");
    setParameter("SongListControl/SelectedSongList", 2);  // "c", the last
    // The list is Library, a, c. Taking out index 1 moves "c" from 2 to 1, and the selection drops
    // by one with it.
    EXPECT_TRUE(group->removePlaylist("a"));               // above the selection
    EXPECT_EQ(selection(), 1);
    EXPECT_EQ(group->getCurrentPlaylist()->getTableName(), "c");
    EXPECT_TRUE(group->removePlaylist("c"));  // selected and last: the new last
    EXPECT_EQ(selection(), 0);
    // Each removal reports before and after. The second call still reads the table name, so the
    // playlist object must outlive the removal until its listeners have run.
    EXPECT_THAT(listener_.calls, ElementsAre("added a", "added b", "added c", "renamed 0", "removing 0", "removed 0",
                                             "removing a", "removed a", "removing c", "removed c"));

    // The only playlist of a group without a fixed one: the selection stays.
    auto disc = std::make_unique<Lumivex::PlaylistGroup>(file("d.db").string(), "");
    disc->setIndex(0);
    disc->setGroupChoiceParameter(Lumivex::LXParameterManager::getInstance().getParameter("SongListControl/IsDiskPlayList"));
    disc->setPlaylistChoiceParameter(
        Lumivex::LXParameterManager::getInstance().getParameter("SongListControl/SelectedSongList"));
    disc->createPlaylist("only");
    setParameter("SongListControl/SelectedSongList", 0);
    // Nothing is left to select, yet the parameter must stay at 0 and not become -1.
    EXPECT_TRUE(disc->removePlaylist("only"));
    EXPECT_EQ(selection(), 0);
    EXPECT_EQ(disc->getNumPlaylists(), 0);
}

TEST_F(PlaylistGroupTest, SortSettingsKeepOneRowPerPlaylistAcrossRestarts) {
    std::vector<std::string> ids;  // each run's "Id|name" rows
    // Each turn is one program run: the manager closes at the end of the body. The shell reads the
    // file before the next one opens, so each entry in ids shows what the previous run left.
    for (int run = 0; run < 3; ++run) {
        if (run > 0)
            ids.push_back(sqliteShell(file("LumivexPlayListInfo.db"),
                                      "SELECT Id, PlaylistName FROM LumivexPlaylistDatabase ORDER BY Id"));
        Lumivex::PlaylistManager manager(folder_.string());
        ASSERT_TRUE(manager.openDatabases());
        auto* group = manager.getLibraryGroup();
        if (run == 0) {
            for (const char* name : {"x", "y", "z"}) group->createPlaylist(name);
        }
        ASSERT_EQ(group->getNumPlaylists(), 4);
        if (run > 0) {
            EXPECT_EQ(manager.findPlaylist("y")->getSortField(), run == 1 ? "Genre" : "TotalTime");
        }
        // Run 0 stores Genre, run 1 finds it and stores TotalTime, and run 2 finds that. No save
        // is asked for, so closing the manager must leave the setting in the file.
        manager.findPlaylist("y")->setSortField(run == 0 ? "Genre" : "TotalTime", 1);
    }
    // An empty stored field (never sorted) comes back as the PlayOrder order.
    EXPECT_EQ(sqliteShell(file("LumivexPlayListInfo.db"),
                          "SELECT PlaylistName, PlaylistSortField, SortOrder FROM LumivexPlaylistDatabase ORDER BY "
                          "PlaylistName"),
              "Library|PlayOrder|0\nx|PlayOrder|0\ny|TotalTime|1\nz|PlayOrder|0\n");
    // A playlist keeps its Id from one start to the next.
    ids.push_back(sqliteShell(file("LumivexPlayListInfo.db"), "SELECT Id, PlaylistName FROM LumivexPlaylistDatabase ORDER BY Id"));
    EXPECT_EQ(ids[0], "1|Library\n2|x\n3|y\n4|z\n");
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);
}

TEST_F(PlaylistGroupTest, SettingsWrittenByOlderRunsApplyTheNewestRowOfEachName) {
    {
        // The block closes the settings file before a manager opens it. Only the last row has
        // SortOrder 1, so the direction also shows which row was applied.
        LumivexPlaylistDatabase settings;
        settings.open(file("LumivexPlayListInfo.db").string());
        std::vector<LumivexPlaylistDatabaseRecord> rows(3);
        rows[0].PlaylistName = rows[1].PlaylistName = rows[2].PlaylistName = "Library";
        rows[0].PlaylistSortField = "Genre";
        rows[1].PlaylistSortField = "InternalSortAlbum";
        rows[2].PlaylistSortField = "InternalSortArtist";
        rows[2].SortOrder = 1;
        settings.storeAll(rows);
    }
    {
        Lumivex::PlaylistManager manager(folder_.string());
        ASSERT_TRUE(manager.openDatabases());
        EXPECT_EQ(manager.getLibraryPlaylist()->getSortField(), "InternalSortArtist");
        EXPECT_EQ(manager.getLibraryPlaylist()->getSortDirection(), 1);
    }
    // An empty stored field (never sorted) comes back as the PlayOrder order.
    EXPECT_EQ(sqliteShell(file("LumivexPlayListInfo.db"), "SELECT COUNT(*) FROM LumivexPlaylistDatabase"), "1\n");
}

}  // namespace
