// The stored format: table texts as the sqlite3 shell reads them, record round
// trips, migration of older files, Ids of new rows, and the record helpers.

#include "LibraryTestSupport.h"

#include <player/library/LibraryTables.h>
#include <player/library/PlaylistManager.h>

#include <gmock/gmock.h>

using namespace librarytest;
using ::testing::HasSubstr;

namespace {

// The expected columns after Id, in stored order, written out here so that a change in the
// library's own definition fails a test. The order is part of the format: the insert statement
// names no columns and fills them by position. The last four are the ones an older file lacks.
const char* const kSongColumns[50][2] = {
    {"SongID", "INTEGER"}, {"FilePaths", "VARCHAR"}, {"PlayOrder", "INTEGER"}, {"LinkError", "INTEGER"},
    {"Markers", "VARCHAR"}, {"FileFormat", "VARCHAR"}, {"SampleRate", "INTEGER"}, {"BitsPerSample", "INTEGER"},
    {"NumChannels", "INTEGER"}, {"BitRate", "INTEGER"}, {"TotalTime", "VARCHAR"}, {"Gain", "REAL"},
    {"Balance", "REAL"}, {"FadeInType", "INTEGER"}, {"FadeInTime", "REAL"}, {"FadeOutType", "INTEGER"},
    {"FadeOutTime", "REAL"}, {"DCCut", "INTEGER"}, {"Title", "VARCHAR"}, {"SortTitle", "VARCHAR"},
    {"InternalSortTitle", "VARCHAR"}, {"Artist", "VARCHAR"}, {"SortArtist", "VARCHAR"},
    {"InternalSortArtist", "VARCHAR"}, {"Album", "VARCHAR"}, {"SortAlbum", "VARCHAR"},
    {"InternalSortAlbum", "VARCHAR"}, {"AlbumArtist", "VARCHAR"}, {"SortAlbumArtist", "VARCHAR"},
    {"InternalSortAlbumArtist", "VARCHAR"}, {"Genre", "VARCHAR"}, {"Location", "VARCHAR"}, {"RecDate", "VARCHAR"},
    {"RecTime", "VARCHAR"}, {"AttachedPicturePath", "VARCHAR"}, {"ISRC", "VARCHAR"}, {"Publisher", "VARCHAR"},
    {"PublisherWebsite", "VARCHAR"}, {"TrackNumber", "INTEGER"}, {"TotalTracks", "INTEGER"},
    {"DiscNumber", "INTEGER"}, {"TotalDiscs", "INTEGER"}, {"TitleReplayGain", "REAL"}, {"TitlePeakLevel", "REAL"},
    {"AlbumReplayGain", "REAL"}, {"AlbumPeakLevel", "REAL"}, {"iTunesPersistentID", "VARCHAR"},
    {"PhonoEQType", "INTEGER"}, {"FilePhonoEQType", "INTEGER"}, {"InvertPhase", "INTEGER"}};

// Builds the table text for the first so many columns; 46 gives the older layout. The name is
// quoted because a list can be called "Disc 1", with a space.
std::string songTableText(const std::string& name, int columns = 50) {
    std::string text = "CREATE TABLE \"" + name + "\" (Id INTEGER PRIMARY KEY AUTOINCREMENT";
    for (int i = 0; i < columns; ++i) text += std::string(", \"") + kSongColumns[i][0] + "\" " + kSongColumns[i][1];
    return text + ");";
}

class SchemaTest : public LibraryTest {};

// Guards the files' format against accidental change by comparing the complete stored texts, down
// to spacing and quotes.
TEST_F(SchemaTest, TheFourFilesHoldTheExactTableTexts) {
    {
        // The manager and the waveform list live in this block, so they are destroyed before the
        // shell reads the files.
        Lumivex::PlaylistManager manager(folder_.string());
        ASSERT_TRUE(manager.openDatabases());
        ASSERT_NE(manager.getDiscGroup()->createPlaylist("Disc 1"), nullptr);
        // SQLite creates a missing database file but not a missing folder, so the folder is made
        // first.
        std::filesystem::create_directories(file("waveform"));
        LumivexWaveformList waveforms;
        waveforms.open(file("waveform/LumivexWaveform.db").string());
    }
    // The stored texts, as the sqlite3 shell reads them from each file.
    auto tableText = [&](const char* db, const char* table) {
        // SQLite keeps the text of a CREATE statement without its final semicolon, so one is added
        // to match songTableText. The shell ends its output with a newline, which the expected
        // texts carry.
        return sqliteShell(file(db), std::string("SELECT sql || ';' FROM sqlite_master WHERE type = 'table' AND name = '") +
                                         table + "'");
    };
    EXPECT_EQ(tableText("Lumivex.db", "Library"), songTableText("Library") + "\n");
    EXPECT_EQ(tableText("LumivexDisc.db", "Disc 1"), songTableText("Disc 1") + "\n");
    EXPECT_EQ(tableText("LumivexPlayListInfo.db", "LumivexPlaylistDatabase"),
              "CREATE TABLE \"LumivexPlaylistDatabase\" (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "\"PlaylistName\" VARCHAR, \"PlaylistSortField\" VARCHAR, \"SortOrder\" INTEGER);\n");
    EXPECT_EQ(tableText("waveform/LumivexWaveform.db", "AllWaveforms"),
              "CREATE TABLE \"AllWaveforms\" (Id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "\"AudioFilePath\" VARCHAR, \"WaveformFileStatus\" INTEGER);\n");
    EXPECT_THAT(sqliteShell(file("Lumivex.db"), ".schema"),
                HasSubstr("CREATE INDEX \"Library/FilePaths\" ON \"Library\" (\"FilePaths\");"));
    // The WAL setting is stored in the database file, so the shell's separate connection sees it.
    EXPECT_EQ(sqliteShell(file("Lumivex.db"), "PRAGMA journal_mode"), "wal\n");
}

// Writes one record with the fields filled and one nearly empty, then reads both back through the
// library and finally through the shell, so that an error made alike in writing and reading cannot
// hide.
TEST_F(SchemaTest, SongRecordRoundTripsWithEmptyTextForMissingNumbers) {
    LumivexPlaylist table("Library");
    // The number returned leaves out Id; the statement below therefore has 51 placeholders, one
    // for Id and 50 for the columns.
    ASSERT_EQ(table.open(file("a.db").string()), 50);
    std::string insert = "INSERT OR REPLACE INTO \"Library\" VALUES(?";
    for (int i = 0; i < 50; ++i) insert += ",?";
    EXPECT_EQ(table.makeInsertOrReplaceStatement(), insert + ")");

    // Its numbers mostly differ from one another and from the defaults, so that two swapped
    // columns or a skipped one show up.
    LumivexPlaylistRecord full = song("Title", "Artist", "Album");
    full.SongID = 7;
    full.PlayOrder = 3;
    full.LinkError = true;
    full.Markers = "0;44100;";
    full.SampleRate = 2822400;
    full.BitsPerSample = 1;
    full.NumChannels = 6;
    full.BitRate = 5644800;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, kept as the text "01:02:05".
    full.setTotalTime(3725);
    full.Gain = -3.5f;
    full.Balance = 0.25f;
    full.FadeInType = 1;
    full.FadeInTime = 2.5f;
    full.FadeOutType = 2;
    full.FadeOutTime = 4.0f;
    full.DCCut = true;
    // A given sort title goes into InternalSortTitle. No sort artist is set, so there the plain
    // artist is used instead.
    full.SortTitle = "Sort T";
    full.AlbumArtist = "AA";
    full.SortAlbumArtist = "SAA";
    full.Genre = "Jazz";
    full.Location = "Tokyo";
    full.setRecDate(2024, 2, 29);
    full.setRecTime(23, 5, 9);
    full.AttachedPicturePath = "/p.jpg";
    full.ISRC = "JPX";
    full.Publisher = "P";
    full.PublisherWebsite = "https://p";
    // A present 0 is not the same as no number: it has to come back as 0 and be stored as 0, not
    // as empty text.
    full.TrackNumber = 0;
    full.TotalTracks = 12;
    full.DiscNumber = 1;
    full.TotalDiscs = 2;
    full.TitleReplayGain = -7.25f;
    full.TitlePeakLevel = 0.5f;
    full.AlbumReplayGain = -6.5f;
    full.AlbumPeakLevel = 0.75f;
    full.iTunesPersistentID = "ABCDEF";
    full.PhonoEQType = 9;
    full.FilePhonoEQType = 3;
    full.InvertPhase = true;
    // Leaves the optional numbers unset, to show how missing ones are stored and read.
    LumivexPlaylistRecord sparse = song("Plain", "", "");

    std::vector<LumivexPlaylistRecord> rows{full, sparse};
    table.insertRecords(rows);
    ASSERT_EQ(rows[0].Id, 1u);
    ASSERT_EQ(rows[1].Id, 2u);

    LumivexPlaylistRecord back;
    ASSERT_TRUE(table.selectById(back, 1));
    EXPECT_EQ(back.SongID, 7u);
    EXPECT_EQ(back.FilePaths, full.FilePaths);
    EXPECT_EQ(back.PlayOrder, 3u);
    EXPECT_TRUE(back.LinkError);
    EXPECT_EQ(back.Markers, "0;44100;");
    EXPECT_EQ(back.SampleRate, 2822400u);
    EXPECT_EQ(back.BitsPerSample, std::optional<uint16_t>(1));
    EXPECT_EQ(back.NumChannels, 6);
    EXPECT_EQ(back.BitRate, 5644800u);
    EXPECT_EQ(back.TotalTime, "01:02:05");
    EXPECT_FLOAT_EQ(back.Gain, -3.5f);
    EXPECT_FLOAT_EQ(back.Balance, 0.25f);
    EXPECT_EQ(back.FadeInType, 1);
    EXPECT_FLOAT_EQ(back.FadeInTime, 2.5f);
    EXPECT_EQ(back.FadeOutType, 2);
    EXPECT_FLOAT_EQ(back.FadeOutTime, 4.0f);
    EXPECT_TRUE(back.DCCut);
    EXPECT_EQ(back.Title, "Title");
    EXPECT_EQ(back.SortTitle, "Sort T");
    EXPECT_EQ(back.AlbumArtist, "AA");
    EXPECT_EQ(back.SortAlbumArtist, "SAA");
    EXPECT_EQ(back.Genre, "Jazz");
    EXPECT_EQ(back.Location, "Tokyo");
    EXPECT_EQ(back.RecDate, "2024-02-29");
    EXPECT_EQ(back.RecTime, "23:05:09");
    EXPECT_EQ(back.AttachedPicturePath, "/p.jpg");
    EXPECT_EQ(back.ISRC, "JPX");
    EXPECT_EQ(back.Publisher, "P");
    EXPECT_EQ(back.PublisherWebsite, "https://p");
    EXPECT_EQ(back.TrackNumber, std::optional<uint16_t>(0));
    EXPECT_EQ(back.TotalTracks, std::optional<uint16_t>(12));
    EXPECT_EQ(back.DiscNumber, std::optional<uint16_t>(1));
    EXPECT_EQ(back.TotalDiscs, std::optional<uint16_t>(2));
    EXPECT_EQ(back.TitleReplayGain, std::optional<float>(-7.25f));
    EXPECT_EQ(back.TitlePeakLevel, std::optional<float>(0.5f));
    EXPECT_EQ(back.AlbumReplayGain, std::optional<float>(-6.5f));
    EXPECT_EQ(back.AlbumPeakLevel, std::optional<float>(0.75f));
    EXPECT_EQ(back.iTunesPersistentID, "ABCDEF");
    EXPECT_EQ(back.PhonoEQType, 9);
    EXPECT_EQ(back.FilePhonoEQType, 3);
    EXPECT_TRUE(back.InvertPhase);

    // Reuses the record that still holds the first row, so the missing numbers must be cleared,
    // not just skipped.
    ASSERT_TRUE(table.selectById(back, 2));
    EXPECT_FALSE(back.BitsPerSample);
    EXPECT_FALSE(back.TrackNumber);
    EXPECT_FALSE(back.TitleReplayGain);
    EXPECT_EQ(back.RecDate, LumivexPlaylistRecord().RecDate);

    // What the file holds, read by the sqlite3 shell: '' for the missing
    // numbers, 0 for a present 0, and the sort texts.
    EXPECT_EQ(sqliteShell(file("a.db"),
                          "SELECT quote(TrackNumber), quote(TotalTracks), quote(BitsPerSample), quote(TitleReplayGain), "
                          "InternalSortTitle, InternalSortArtist, InternalSortAlbumArtist FROM Library ORDER BY Id"),
              "0|12|1|-7.25|Sort T|Artist|SAA\n''|''|''|''|Plain||\n");
}

TEST_F(SchemaTest, SqlNullAndEmptyTextReadAsMissingAndNullPlainColumnsKeepDefaults) {
    {
        // Opening creates the table; the list is gone again at the end of the block, before the
        // shell writes its row.
        LumivexPlaylist table("Library");
        table.open(file("a.db").string());
    }
    // Columns not named here become NULL. The 'x' and '' stay text although their columns are
    // numeric, because SQLite converts a text just when it looks like a number.
    sqliteShell(file("a.db"), "INSERT INTO Library (Id, Title, TitleReplayGain, TrackNumber, TitlePeakLevel) "
                              "VALUES (5, NULL, NULL, 'x', '')");
    LumivexPlaylist table("Library");
    table.open(file("a.db").string());
    // A record that held another row takes this one's defaults for its NULL columns.
    LumivexPlaylistRecord back;
    back.Title = "stale";
    back.SampleRate = 96000;
    back.TitleReplayGain = -3.0f;
    ASSERT_TRUE(table.selectById(back, 5));
    EXPECT_EQ(back.Title, "");
    EXPECT_FALSE(back.TitleReplayGain);
    // Empty text is how a missing number is stored, so it does not turn into 0 as the 'x' below
    // does.
    EXPECT_FALSE(back.TitlePeakLevel);
    EXPECT_EQ(back.TrackNumber, std::optional<uint16_t>(0));  // text that is no number: present 0
    // The default of 44100 has to replace the 96000 set above; a NULL column must not let the
    // previous row show through.
    EXPECT_EQ(back.SampleRate, 44100u);
    EXPECT_EQ(back.NumChannels, 2);
    EXPECT_EQ(back.BitRate, 192000u);
    EXPECT_EQ(back.RecTime, LumivexPlaylistRecord().RecTime);
}

TEST_F(SchemaTest, AnOlderFileGainsTheMissingColumnsAndReadsDefaults) {
    // Creates the table with the first 46 columns and one row, all through the shell, so the
    // library meets the file for the first time in open().
    sqliteShell(file("old.db"), songTableText("Library", 46) +
                                    "INSERT INTO Library (SongID, Title, PlayOrder) VALUES (9, 'Old', 1);");
    LumivexPlaylist table("Library");
    EXPECT_EQ(table.open(file("old.db").string()), 50);
    const std::string insert = table.makeInsertOrReplaceStatement();
    // The statement covers the added columns at once: 50 of them and Id.
    EXPECT_EQ(std::count(insert.begin(), insert.end(), '?'), 51);
    // The columns were appended at the end, in order.
    const std::string full = songTableText("Library");
    // Compared from "(Id" onwards, since the part before it may be written differently. Added
    // columns have to sit at the end in this order, because the insert fills them by position.
    EXPECT_THAT(sqliteShell(file("old.db"), ".schema Library"), HasSubstr(full.substr(full.find("(Id"))));
    EXPECT_EQ(sqliteShell(file("old.db"), "SELECT COUNT(*) FROM pragma_table_info('Library')"), "51\n");

    std::vector<LumivexPlaylistRecord> rows;
    table.selectAllRecords(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Title, "Old");
    // The old row has no values for the added columns and reads as the record's defaults.
    EXPECT_EQ(rows[0].iTunesPersistentID, "");
    EXPECT_EQ(rows[0].PhonoEQType, 0);
    EXPECT_FALSE(rows[0].InvertPhase);

    // Opening again adds nothing.
    LumivexPlaylist again("Library");
    EXPECT_EQ(again.open(file("old.db").string()), 50);
}

TEST_F(SchemaTest, NewRowsGetFreshIdsWrittenBackForEveryRecordKind) {
    LumivexPlaylist songs("Library");
    songs.open(file("a.db").string());
    std::vector<LumivexPlaylistRecord> first{song("x")};
    songs.insertRecords(first);
    // The record carries Id 1 since the insertion, so inserting it again replaces that row.
    first[0].Title = "replaced";
    std::vector<LumivexPlaylistRecord> mixed{song("n1"), first[0], song("n2")};
    songs.insertRecords(mixed);
    // The replaced row in the middle uses up no new Id: the new ones get 2 and 3, and the table
    // ends with three rows, not four.
    EXPECT_EQ(mixed[0].Id, 2u);
    EXPECT_EQ(mixed[1].Id, 1u);
    EXPECT_EQ(mixed[2].Id, 3u);
    EXPECT_EQ(songs.countRows(), 3u);
    LumivexPlaylistRecord back;
    ASSERT_TRUE(songs.selectById(back, 1));
    EXPECT_EQ(back.Title, "replaced");

    // Another table of the same file shares the connection: its insert's Id is its own.
    LumivexWaveformList waveforms("AllWaveforms");
    // Same file as the songs, whose last Id is also 3; the numbering here starts again at 1
    // because AUTOINCREMENT counts for each table by itself.
    waveforms.open(file("a.db").string());
    std::vector<LumivexWaveformListRecord> paths(3);
    for (int i = 0; i < 3; ++i) paths[i].AudioFilePath = "/w" + std::to_string(i);
    waveforms.insertRecords(paths);
    EXPECT_EQ(paths[0].Id, 1u);
    EXPECT_EQ(paths[2].Id, 3u);
    EXPECT_EQ(waveforms.getLastInsertRowId(), 3u);
    LumivexWaveformListRecord found;
    ASSERT_TRUE(waveforms.selectByPath(found, "/w1"));
    // "/w1" was the second path inserted.
    EXPECT_EQ(found.Id, 2u);

    // The list settings have a record type of their own, and their Ids are written back in the
    // same way.
    LumivexPlaylistDatabase settings;
    settings.open(file("info.db").string());
    std::vector<LumivexPlaylistDatabaseRecord> rows(2);
    rows[0].PlaylistName = "a";
    rows[1].PlaylistName = "b";
    settings.insertRecords(rows);
    EXPECT_EQ(rows[0].Id, 1u);
    EXPECT_EQ(rows[1].Id, 2u);
}

TEST(RecordHelpers, TotalTimeMarkersAndCombining) {
    struct TimeCase {
        int seconds;
        const char* text;
    };
    // 86399 is the last second that fits into a day. 90000 seconds are 25 hours, which has no
    // valid hour, so the hour field is left blank while minutes and seconds are still written.
    for (const auto& c : {TimeCase{0, "00:00:00"}, TimeCase{3725, "01:02:05"}, TimeCase{86399, "23:59:59"},
                          TimeCase{90000, "  :00:00"}}) {
        LumivexPlaylistRecord record;
        record.setTotalTime(c.seconds);
        EXPECT_EQ(record.TotalTime, c.text) << c.seconds;
    }
    LumivexPlaylistRecord timed;
    timed.TotalTime = "01:02:05";
    // The way back: 1 * 3600 + 2 * 60 + 5.
    EXPECT_EQ(timed.getTotalTimeSeconds(), 3725);

    EXPECT_EQ(parseMarkerList("10;20;"), (std::vector<int64_t>{10, 20}));
    // The semicolon ends a number and does not merely separate two, so a last number without one
    // is dropped. That is why formatMarkerList writes one after the last marker as well.
    EXPECT_EQ(parseMarkerList("10;20"), (std::vector<int64_t>{10}));
    EXPECT_TRUE(parseMarkerList("").empty());
    EXPECT_EQ(formatMarkerList({0, 44100, 88200}), "0;44100;88200;");

    LumivexPlaylistRecord defaults;
    // An unset date or time keeps its separators with blanks in place of the digits; the total
    // time has no such form and starts empty.
    EXPECT_EQ(defaults.RecDate, "    -  -  -");
    EXPECT_EQ(defaults.RecTime, "  :  :  :");
    EXPECT_EQ(defaults.TotalTime, "");
    EXPECT_FALSE(defaults.BitsPerSample);

    LumivexPlaylistRecord track1 = song("1", "A", "Album", "/music/Album/01.dsf");
    LumivexPlaylistRecord track2 = song("2", "A", "Album", "/music/Album/02.dsf");
    LumivexPlaylistRecord elsewhere = song("3", "A", "Album", "/other/03.dsf");
    // The key ends with the folder of the song's file, not the file itself: tracks 1 and 2 share a
    // key, and the same album in another folder gets a different one.
    EXPECT_EQ(track1.getAlbumKey(), "0:44100:WAV:Album:/music/Album");
    EXPECT_EQ(track1.getAlbumKey(), track2.getAlbumKey());
    EXPECT_NE(track1.getAlbumKey(), elsewhere.getAlbumKey());
    // A name that is not UTF-8 is stored escaped ("%" too): its folder is
    // still that of the plain names beside it.
    LumivexPlaylistRecord plain = song("4", "A", "Album", "/music/100%/01.dsf");
    // Here %25 stands for a percent sign and %FF for a byte that is not valid UTF-8. Decoded, the
    // folder is "/music/100%", the one the plain path above names directly.
    LumivexPlaylistRecord escaped = song("5", "A", "Album", "/music/100%25/02%FF.dsf");
    const std::string mark = "option=\"absolute\"";
    // Marks the path as escaped, right behind the existing option. The mark is what tells this
    // "%25" from a folder literally named that way, since the plain path has a bare % of its own.
    escaped.FilePaths.insert(escaped.FilePaths.find(mark) + mark.size(), " encoding=\"escaped\"");
    EXPECT_EQ(escaped.getFirstSourceFolder(), "/music/100%");
    EXPECT_EQ(plain.getAlbumKey(), escaped.getAlbumKey());

    LumivexPlaylistRecord a, b;
    a.FileFormat = b.FileFormat = "WAV";
    a.BitsPerSample = b.BitsPerSample = 24;
    a.SampleRate = b.SampleRate = 96000;
    EXPECT_TRUE(a.isCombinableWith(b));
    // A missing bit depth does not combine with 24, even though format and sample rate still
    // agree.
    b.BitsPerSample.reset();
    EXPECT_FALSE(a.isCombinableWith(b));
    // Restores the depth, so that the format alone can be the reason for the refusal below: two
    // MP3 files do not combine even when all three values are equal.
    b.BitsPerSample = 24;
    a.FileFormat = b.FileFormat = "MP3";
    EXPECT_FALSE(a.isCombinableWith(b));
}

}  // namespace
