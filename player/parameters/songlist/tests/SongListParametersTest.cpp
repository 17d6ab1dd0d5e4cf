// The song list over a small library, driven over the real WebSocket by the
// Python client: the paging window, row texts, selection by Id across sorting
// and searching, the sort state and moves, search kinds, adding to a playlist.

#include "../../../library/tests/LibraryTestSupport.h"
#include "../../tests/GuiEnvironment.h"

#include <player/app/testsupport/MessageThreadServerFixture.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/parameters/songlist/SongListParameters.h>

#include <gmock/gmock.h>

#include <future>

using namespace Lumivex;
using ::testing::ElementsAre;
namespace N = ParameterName::SongListControl;

namespace {

class SongListTest : public servertest::MessageThreadServerFixture {
protected:
    void SetUp() override {
        MessageThreadServerFixture::SetUp();
        ::setenv("LUMIVEX_CONFIG_DIR", library.path().c_str(), 1);
        registerFixedParameters(*registry);
        PlaylistManager::deleteInstance();
        ASSERT_TRUE(playlists().openDatabases());
        commands = std::make_unique<CommandManager>([](const juce::String& key) { return key; });
        SongListParameters::Hooks hooks;
        hooks.post = [](std::function<void()> job) { juce::MessageManager::callAsync(std::move(job)); };
        hooks.currentSong = [this] { return current; };
        hooks.playOrderChanged = [this](LumivexPlaylist* shown, bool reshuffle) { orderChanges.emplace_back(shown, reshuffle); };
        list = std::make_unique<SongListParameters>(*registry, *commands, nullptr, hooks);
    }
    void TearDown() override {
        list.reset();
        commands->clearUndoHistory();
        commands.reset();
        PlaylistManager::deleteInstance();
        ::unsetenv("LUMIVEX_CONFIG_DIR");
        MessageThreadServerFixture::TearDown();
    }
    static PlaylistManager& playlists() { return PlaylistManager::getInstance(); }

    // A user playlist "P" of songs T01 .. Tnn; artists alternate "Ann" and "Bob".
    LumivexPlaylist* playlistOf(int count) {
        auto* playlist = playlists().getLibraryGroup()->createPlaylist("P");
        std::vector<LumivexPlaylistRecord> songs;
        for (int i = 1; i <= count; ++i) {
            char title[16];  // room for any int
            std::snprintf(title, sizeof title, "T%02d", i);
            auto record = librarytest::song(title, i % 2 == 1 ? "Ann" : "Bob", "Al");
            record.TotalTime = "00:03:07";
            songs.push_back(record);
        }
        EXPECT_TRUE(playlists().addSongs(playlist, songs));
        return playlist;
    }
    void drive(const std::vector<std::vector<std::string>>& messages) {
        EXPECT_EQ(MessageThreadServerFixture::drive(messages), "");
    }
    int value(std::string_view name) { return registry->getParameter(name)->getValue().asInt(); }
    std::string line(int row) {
        return registry->getParameter("SongListControl/SongLine" + std::to_string(row))->getValue().asString();
    }
    // Field index of row's text (0 selected, 1 current, 3 play order, 4 title).
    std::string field(int row, int index) {
        auto text = line(row);
        for (int i = 0; i < index; ++i) text = text.substr(text.find('\x1E') + 1);
        return text.substr(0, text.find('\x1E'));
    }
    std::vector<std::string> column(int rows, int index) {
        std::vector<std::string> out;
        for (int row = 0; row < rows; ++row) out.push_back(field(row, index));
        return out;
    }

    servertest::TempDir library;
    std::pair<LumivexPlaylist*, uint64_t> current{nullptr, 0};
    // Each play-order notice: the shown playlist, and whether the host reshuffles.
    std::vector<std::pair<LumivexPlaylist*, bool>> orderChanges;
    std::unique_ptr<CommandManager> commands;
    std::unique_ptr<SongListParameters> list;
};

}  // namespace

TEST_F(SongListTest, TheWindowPagesThePlaylistAndKeepsRowsPastTheEnd) {
    playlistOf(25);
    drive({set(N::WindowSize, "i", "10"), set(N::SelectedSongList, "i", "1")});
    EXPECT_EQ(value(N::NumOfSong), 25);
    EXPECT_EQ(registry->getParameter(N::LineOffset)->getMaximum().asInt(), 15);
    EXPECT_THAT(column(3, 4), ElementsAre("T01", "T02", "T03"));
    drive({set(N::LineOffset, "i", "40")});  // clamped to the last full window
    EXPECT_EQ(value(N::LineOffset), 15);
    EXPECT_EQ(field(0, 4), "T16");
    EXPECT_EQ(field(9, 4), "T25");
    // A search with fewer matches than rows: the rows past them keep their text.
    drive({set(N::SearchType, "l", "1"), set(N::SearchKeyword, "s", "T2")});
    EXPECT_EQ(value(N::NumOfSong), 6);
    EXPECT_EQ(value(N::LineOffset), 0);
    EXPECT_THAT(column(7, 4), ElementsAre("T20", "T21", "T22", "T23", "T24", "T25", "T22"));
    // Another keyword with as many matches: the count stays, the rows follow.
    drive({set(N::SearchKeyword, "s", "5")});
    EXPECT_EQ(value(N::NumOfSong), 3);
    EXPECT_THAT(column(4, 4), ElementsAre("T05", "T15", "T25", "T23"));
    drive({set(N::SearchKeyword, "s", "4")});
    EXPECT_EQ(value(N::NumOfSong), 3);
    EXPECT_THAT(column(4, 4), ElementsAre("T04", "T14", "T24", "T23"));
}

// Counts a page writes make rows up to a bound, never a parameter for every
// number up to 2^31: the window's maximum is that bound.
TEST_F(SongListTest, HugeCountsFromAPageMakeRowsOnlyUpToTheirBound) {
    playlistOf(3);
    drive({set(N::WindowSize, "i", "2147483647"), set(N::NumOfSongList, "i", "2147483647"),
           set(N::NumOfDiskPlayList, "i", "2147483647"), set(N::SelectedSongList, "i", "1")});
    EXPECT_EQ(value(N::WindowSize), SongListParameters::kMostSongRows);
    EXPECT_NE(registry->getParameter("SongListControl/SongLine999"), nullptr);
    EXPECT_EQ(registry->getParameter("SongListControl/SongLine1000"), nullptr);
    EXPECT_NE(registry->getParameter("SongListControl/SongListLine9999"), nullptr);
    EXPECT_EQ(registry->getParameter("SongListControl/SongListLine10000"), nullptr);
    EXPECT_EQ(registry->getParameter("SongListControl/DiskPlayListLine10000"), nullptr);
    EXPECT_THAT(column(3, 4), ElementsAre("T01", "T02", "T03"));
}

TEST_F(SongListTest, RowTexts) {
    auto* playlist = playlistOf(2);
    LumivexPlaylistRecord record;
    ASSERT_TRUE(playlist->selectByPlayOrder(record, 2));
    record.TotalTime = "01:02:05";
    record.Genre = "Jazz";
    record.LinkError = true;
    current = {playlist, record.Id};
    drive({set(N::WindowSize, "i", "5"), set(N::SelectedSongList, "i", "1")});
    EXPECT_EQ(list->makeSongLineText(record, false), "0\x1E" "1\x1E" "1\x1E" "2\x1E" "T02\x1E" "1:02:05\x1E" "Bob\x1E" "Al\x1E" "Jazz\x1E" "WAV");
    EXPECT_EQ(line(0), "0\x1E" "0\x1E" "0\x1E" "1\x1E" "T01\x1E" "3:07\x1E" "Ann\x1E" "Al\x1E\x1E" "WAV");
    drive({set(N::SelectedSongList, "i", "0")});  // the library: no play orders
    EXPECT_EQ(field(0, 3), " ");
    EXPECT_EQ(SongListParameters::getSongLineName(12), "SongListControl/SongLine12");
    EXPECT_EQ(SongListParameters::getSongListLineName(0), "SongListControl/SongListLine0");
    EXPECT_EQ(SongListParameters::getDiskPlayListLineName(3), "SongListControl/DiskPlayListLine3");
}

TEST_F(SongListTest, TheSelectionFollowsItsSongsThroughSortAndSearch) {
    auto* shown = playlistOf(6);
    drive({set(N::WindowSize, "i", "6"), set(N::SelectedSongList, "i", "1"), set(N::SetSelectedSong, "i", "0"),
           set(N::AddSelectedSong, "i", "2"), set(N::AddSelectedSong, "i", "2")});
    EXPECT_EQ(value(N::AddSelectedSong), -1);
    EXPECT_EQ(list->selectedSongIds().size(), 2u);
    EXPECT_THAT(column(6, 0), ElementsAre("1", "0", "1", "0", "0", "0"));
    ASSERT_FALSE(orderChanges.empty());
    EXPECT_EQ(orderChanges.back(), std::make_pair(shown, true)) << "another playlist is shown: a new shuffle";
    const size_t changes = orderChanges.size();
    drive({set(N::SortByTitle, "i", "1")});  // descending: T06 .. T01
    EXPECT_THAT(column(6, 4), ElementsAre("T06", "T05", "T04", "T03", "T02", "T01"));
    ASSERT_EQ(orderChanges.size(), changes + 1) << "the host's play order follows the sort";
    EXPECT_EQ(orderChanges.back(), std::make_pair(shown, false)) << "a sort keeps the shuffle";
    EXPECT_THAT(column(6, 0), ElementsAre("0", "0", "0", "1", "0", "1"));
    EXPECT_EQ(list->sortState(), 2);
    drive({set(N::SearchType, "l", "2"), set(N::SearchKeyword, "s", "Ann")});  // the artist: T05, T03, T01
    EXPECT_EQ(value(N::NumOfSong), 3);
    ASSERT_GE(orderChanges.size(), changes + 3) << "and each search";
    for (size_t i = changes + 1; i < orderChanges.size(); ++i)
        EXPECT_EQ(orderChanges[i], std::make_pair(shown, true)) << "a search reshuffles";
    EXPECT_THAT(column(3, 0), ElementsAre("0", "1", "1"));
    std::vector<std::string> rows;
    registry->getParameter(N::AddSelectedSongSet)->collectStringSet(rows);
    EXPECT_THAT(rows, ElementsAre("1", "2"));
    drive({set(N::DelSelectedSong, "i", "1")});
    EXPECT_THAT(column(3, 0), ElementsAre("0", "0", "1"));
}

TEST_F(SongListTest, MovesFollowThePlayOrderSortAndAreRefusedOtherwise) {
    auto* playlist = playlistOf(10);
    const auto titles = [&] {
        std::vector<LumivexPlaylistRecord> rows;
        playlist->selectFromPlayOrder(rows, 0);
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.Title);
        return out;
    };
    drive({set(N::WindowSize, "i", "10"), set(N::SelectedSongList, "i", "1"), set(N::SortByTitle, "i", "0"),
           set(N::SetSelectedSong, "i", "0"), set(N::MoveSelectedSong, "i", "5")});
    EXPECT_EQ(titles().front(), "T01");  // sorted by title: no move
    EXPECT_FALSE(commands->canUndo());
    // Descending play order: position 0 is T10; moving T10 to position 3 puts it before play order 8.
    drive({set(N::SortByPlayOrder, "i", "1"), set(N::SetSelectedSong, "i", "0"), set(N::MoveSelectedSong, "i", "3")});
    EXPECT_EQ(list->sortState(), 1);
    EXPECT_THAT(titles(), ElementsAre("T01", "T02", "T03", "T04", "T05", "T06", "T07", "T10", "T08", "T09"));
    ASSERT_FALSE(orderChanges.empty());
    EXPECT_EQ(orderChanges.back(), std::make_pair(playlist, false)) << "a move rebuilds without a reshuffle";
    ASSERT_TRUE(commands->undo());
    EXPECT_EQ(titles().back(), "T10");
}

TEST_F(SongListTest, AddingTheSelectionToAPlaylistAndCombiningFlags) {
    playlistOf(4);
    auto* other = playlists().getLibraryGroup()->createPlaylist("Q");
    drive({set(N::WindowSize, "i", "4"), set(N::SelectedSongList, "i", "1"), set(N::SetSelectedSong, "i", "1"),
           set(N::AddSelectedSong, "i", "3"), set(N::AddToPlaylist, "i", "1")});
    std::vector<LumivexPlaylistRecord> rows;
    other->selectFromPlayOrder(rows, 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Title, "T02");
    EXPECT_EQ(rows[1].Title, "T04");
    drive({set(N::AddToPlaylist, "i", "2")});  // past the last user playlist: nothing
    EXPECT_EQ(other->countRows(), 2u);
    // The test songs have no known bit depth, so they cannot be joined.
    EXPECT_FALSE(list->canCombine());
}

// Each sort parameter orders the rows by its own column.
TEST_F(SongListTest, EachSortParameterOrdersByItsColumn) {
    auto* playlist = playlists().getLibraryGroup()->createPlaylist("P");
    struct Song { const char *title, *artist, *album, *genre, *time, *format; };
    std::vector<LumivexPlaylistRecord> songs;
    for (const Song& s : {Song{"Mid", "Cy", "Bb", "Rock", "00:00:09", "WAV"}, Song{"Zed", "Al", "Cc", "Jazz", "00:00:01", "MP3"},
                          Song{"Ace", "Bo", "Aa", "Pop", "00:00:05", "FLAC"}}) {
        auto record = librarytest::song(s.title, s.artist, s.album);
        record.Genre = s.genre;
        record.TotalTime = s.time;
        record.FileFormat = s.format;
        songs.push_back(record);
    }
    ASSERT_TRUE(playlists().addSongs(playlist, songs));
    drive({set(N::WindowSize, "i", "3"), set(N::SelectedSongList, "i", "1")});
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {N::SortByTitle, {"Ace", "Mid", "Zed"}},  {N::SortByArtist, {"Zed", "Ace", "Mid"}},
        {N::SortByAlbum, {"Ace", "Mid", "Zed"}},  {N::SortByGenre, {"Zed", "Ace", "Mid"}},
        {N::SortByTime, {"Zed", "Ace", "Mid"}},   {N::SortByFormat, {"Ace", "Zed", "Mid"}},
        {N::SortByPlayOrder, {"Mid", "Zed", "Ace"}},
    };
    for (const auto& [parameter, titles] : cases) {
        drive({set(parameter, "i", "0")});
        EXPECT_EQ(column(3, 4), titles) << parameter;
    }
}

// The row number of the current song follows the song when the shown order
// changes under it, without selecting its row again; hidden, it is -1.
TEST_F(SongListTest, TheCurrentSongsRowFollowsItsSong) {
    auto* shown = playlistOf(6);
    drive({set(N::WindowSize, "i", "8"), set(N::SelectedSongList, "i", "1")});
    LumivexPlaylistRecord record;
    ASSERT_TRUE(shown->selectByPlayOrder(record, 2));
    current = {shown, record.Id};  // T02, chosen at its row; T05 is selected as well
    drive({set(N::CurrentSong, "i", "1"), set(N::AddSelectedSong, "i", "4")});
    EXPECT_THAT(column(6, 0), ElementsAre("0", "1", "0", "0", "1", "0"));
    drive({set(N::SortByTitle, "i", "1")});  // T06 .. T01
    EXPECT_EQ(value(N::CurrentSong), 4);
    EXPECT_EQ(field(4, 1), "1");
    EXPECT_THAT(column(6, 0), ElementsAre("0", "1", "0", "0", "1", "0")) << "the selection stays";
    // Songs that come in while it is current (an import) sort in before it.
    std::vector<LumivexPlaylistRecord> added{librarytest::song("T10", "Ann", "Al"), librarytest::song("T00", "Bob", "Al")};
    ASSERT_TRUE(playlists().addSongs(shown, added));
    list->refreshAfterContentChange();
    EXPECT_EQ(value(N::NumOfSong), 8);
    EXPECT_EQ(value(N::CurrentSong), 5);
    EXPECT_EQ(list->getRowIdAt(5), record.Id);
    const std::pair<const char*, int> searches[] = {{"T05", -1}, {"", 5}};  // hidden by a search, then shown again
    for (const auto& [keyword, row] : searches) {
        drive({set(N::SearchType, "l", "1"), set(N::SearchKeyword, "s", keyword)});
        EXPECT_EQ(value(N::CurrentSong), row) << keyword;
    }
    drive({set(N::SelectedSongList, "i", "0")});  // another playlist shown
    EXPECT_EQ(value(N::CurrentSong), -1);
    drive({set(N::SelectedSongList, "i", "1")});
    EXPECT_EQ(value(N::CurrentSong), 5);
}
