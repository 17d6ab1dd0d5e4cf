// The song queries: the texts of the sort orders and searches, paging, the
// song look-ups and the in-place update of every copy of a song.

#include "LibraryTestSupport.h"

#include <player/library/LibraryTables.h>

#include <gmock/gmock.h>

#include <set>

using namespace librarytest;
using ::testing::ElementsAre;

namespace {

// Fixture with one song list per test. The list keeps its sort and its search between calls, so
// each step of a test starts from what the step before it left set.
class QueryTest : public LibraryTest {
protected:
    // The base set-up runs before file() is asked for a path; the list is built with a name alone
    // and has no database until open().
    void SetUp() override {
        LibraryTest::SetUp();
        table_.open(file("q.db").string());
    }
    // Reads through selectPage, so the titles come back under the list's current sort and search.
    // The default limit of 100 covers the small tests that call this without arguments.
    std::vector<std::string> titles(uint64_t limit = 100, uint64_t offset = 0) {
        std::vector<LumivexPlaylistRecord> rows;
        table_.selectPage(rows, limit, offset);
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.Title);
        return out;
    }
    LumivexPlaylist table_{"Songs"};
};

// Compares whole statement texts, so a changed tie-breaker, direction or quote shows here even
// where the rows found would stay the same.
TEST_F(QueryTest, SortOrdersAndSearchModesComposeTheseStatements) {
    struct SortCase {
        // A pointer to member lets one loop drive each sort method with its own direction: 0 is
        // ascending, 1 is descending, and the direction applies to the tie-breakers too.
        void (LumivexPlaylist::*sort)(int);
        int order;
        const char* orderBy;
    };
    const SortCase sorts[] = {
        {&LumivexPlaylist::sortByPlayOrder, 0, "ORDER BY \"PlayOrder\" ASC"},
        {&LumivexPlaylist::sortByTitle, 1,
         "ORDER BY \"InternalSortTitle\" DESC, \"InternalSortArtist\" DESC, \"InternalSortAlbum\" DESC, "
         "\"DiscNumber\" DESC, \"TrackNumber\" DESC, \"FilePaths\" DESC"},
        {&LumivexPlaylist::sortByArtist, 0,
         "ORDER BY \"InternalSortArtist\" ASC, \"InternalSortAlbum\" ASC, \"DiscNumber\" ASC, \"TrackNumber\" ASC, "
         "\"FilePaths\" ASC"},
        {&LumivexPlaylist::sortByAlbum, 0,
         "ORDER BY \"InternalSortAlbum\" ASC, \"InternalSortAlbumArtist\" ASC, \"DiscNumber\" ASC, "
         "\"TrackNumber\" ASC, \"FilePaths\" ASC"},
        {&LumivexPlaylist::sortByGenre, 1,
         "ORDER BY \"Genre\" DESC, \"InternalSortAlbum\" DESC, \"DiscNumber\" DESC, \"TrackNumber\" DESC, "
         "\"FilePaths\" DESC"},
        {&LumivexPlaylist::sortByTime, 0, "ORDER BY \"TotalTime\" ASC, \"InternalSortTitle\" ASC"},
        {&LumivexPlaylist::sortByFormat, 1,
         "ORDER BY \"FileFormat\" DESC, \"InternalSortAlbum\" DESC, \"DiscNumber\" DESC, \"TrackNumber\" DESC, "
         "\"FilePaths\" DESC"},
    };
    for (const auto& c : sorts) {
        (table_.*c.sort)(c.order);
        // Limit and offset differ so that swapped values would show: 100 belongs to the first
        // placeholder, 200 to the second.
        const auto page = table_.makePagedSelectStatement(100, 200);
        EXPECT_EQ(page.text, std::string("SELECT * FROM \"Songs\" ") + c.orderBy + " LIMIT ? OFFSET ?");
        EXPECT_EQ(page.values, (std::vector<Zentrix::SqlText::Value>{int64_t{100}, int64_t{200}}));
        // The stored first column brings the same order back.
        LumivexPlaylist other("Other");
        // This list was not opened, so composing an order needs no database.
        other.setSortField(table_.getSortField(), c.order);
        EXPECT_EQ(other.makeOrderByClause(), c.orderBy);
    }
    // The last case sorted by format. Columns are counted from SongID as 0, without Id, which puts
    // FileFormat at 5.
    EXPECT_EQ(table_.getSortColumn(), 5);  // FileFormat

    struct SearchCase {
        int mode;
        const char* pattern;
    };
    const char* const all = "WHERE \"Title\" LIKE ? ESCAPE '\\' OR \"Artist\" LIKE ? ESCAPE '\\' OR "
                            "\"Album\" LIKE ? ESCAPE '\\'";
    // A text of three or more characters first narrows the rows through the
    // text index; the LIKE decides.
    const char* const narrowed = "WHERE Id IN (SELECT rowid FROM \"Songs/text\" WHERE \"Songs/text\" MATCH ?) AND (";
    // Mode 0 matches the start of a value, 1 its end, 2 any part. Wildcards typed by the user get
    // a backslash, while the added % stays bare; the apostrophe needs nothing, as the pattern is a
    // bound value.
    for (const auto& c : {SearchCase{0, "O'Ne\\%il\\_%"}, SearchCase{1, "%O'Ne\\%il\\_"},
                          SearchCase{2, "%O'Ne\\%il\\_%"}}) {
        table_.setSearch("O'Ne%il_", "", c.mode);
        const auto where = table_.makeWhereClause();
        // Skipping six characters drops the leading "WHERE ", leaving the bare conditions to go
        // inside the parentheses. Without those, the ORs would escape the AND with the index
        // look-up.
        EXPECT_EQ(where.text, std::string(narrowed) + (all + 6) + ")");
        // One copy of the pattern for each of the three LIKE conditions.
        std::vector<Zentrix::SqlText::Value> values(3, std::string(c.pattern));
        // The index text goes first because its placeholder does. The eight characters are cut
        // into threes: 0-2 "O'N", 3-5 "e%i", and since just two remain, the last piece steps back
        // to 5-7 and shares the "i". The pieces are the same in all modes; the LIKE settles the
        // position.
        values.insert(values.begin(), std::string("\"O'N\" \"e%i\" \"il_\""));
        EXPECT_EQ(where.values, values);
    }
    // Eight characters again, cut at 0-2, 3-5 and 5-7. Each piece stands in double quotes, so a
    // quote inside a piece is doubled: the piece made of a space, a quote and an h is written with
    // two quotes.
    table_.setTitleFilter("say \"hi\"");
    EXPECT_EQ(table_.makeWhereClause().values.front(),
              Zentrix::SqlText::Value(std::string("\"say\" \" \"\"h\" \"hi\"\"\"")));
    // Two characters are too short for a piece of three, so the index condition is left out. The
    // artist filter also replaces the title filter instead of adding to it.
    table_.setArtistFilter("ab");
    EXPECT_EQ(table_.makeWhereClause().text, "WHERE \"Artist\" LIKE ? ESCAPE '\\'");
    // An empty text removes the whole clause, not just its pattern; no WHERE keyword may remain.
    table_.setSearchText("");
    EXPECT_EQ(table_.makeWhereClause().text, "");
}

// One row's look-up and a page's bounds travel as bound values; the
// builders' other names give the same statements.
TEST_F(QueryTest, RowAndPageBoundsAreBoundValues) {
    using Values = std::vector<Zentrix::SqlText::Value>;
    const auto byId = table_.makeSelectByIdStatement(7);
    EXPECT_EQ(byId.text, "SELECT * FROM \"Songs\" WHERE Id = ?");
    EXPECT_EQ(byId.values, Values{int64_t{7}});
    // SQLite integers are signed 64 bits wide, so the unsigned maximum has to be capped before it
    // is bound.
    const auto limit = Zentrix::SQLiteDatabase::makeLimitClause(UINT64_MAX, 3);
    EXPECT_EQ(limit.text, " LIMIT ? OFFSET ?");
    EXPECT_EQ(limit.values, (Values{int64_t{INT64_MAX}, int64_t{3}})) << "no limit is the largest one SQLite takes";
    // A sort and a search are set first so that the pairs below are compared on clauses that are
    // not empty.
    table_.sortByTitle(0);
    table_.setSearch("ab", "Title", 0);
    EXPECT_EQ(table_.selectByIdText(7).values, byId.values);
    EXPECT_EQ(table_.selectPageText(5, 6).text, table_.makePagedSelectStatement(5, 6).text);
    EXPECT_EQ(table_.composeSelect("rowid", true).values, table_.makeSelectStatement("rowid", true).values);
    EXPECT_EQ(table_.searchClause().text, table_.makeWhereClause().text);
    EXPECT_EQ(table_.orderClause(), table_.makeOrderByClause());
    EXPECT_EQ(table_.insertText(), table_.makeInsertOrReplaceStatement());
    LumivexPlaylistRecord row;
    row.Title = "x";
    std::vector<LumivexPlaylistRecord> rows{row};
    // The new Id is written into the vector's element. The local row was copied into the vector
    // and keeps its old Id, so the checks below read rows[0].
    table_.insertRecords(rows);
    EXPECT_EQ(table_.lastInsertRowId(), rows[0].Id);
    EXPECT_EQ(table_.maxOf("Id"), rows[0].Id);
    LumivexPlaylistRecord back;
    // The search for titles starting with "ab" is still set, yet the row titled "x" is found: a
    // look-up by Id does not go through the search.
    EXPECT_TRUE(table_.selectById(back, rows[0].Id));
    EXPECT_EQ(back.Title, "x");
}

TEST_F(QueryTest, UnknownSortNamesGivePlayOrderAndAnEmptyListGivesColumnTwo) {
    // Before a sort is chosen the field name is empty, and the column reported is that of
    // PlayOrder, number 2 when SongID is 0.
    EXPECT_EQ(table_.getSortColumn(), 2);
    EXPECT_EQ(table_.getSortField(), "");
    // Sets a real sort first, so the next check shows that an unknown name replaces it and does
    // not leave it standing.
    table_.sortByTitle(0);
    // "Title" is a column of the table but not the first column of a sort; the title sort starts
    // with InternalSortTitle. The fallback still honours the direction, so 1 gives DESC.
    table_.setSortField("Title", 1);
    EXPECT_EQ(table_.makeOrderByClause(), "ORDER BY \"PlayOrder\" DESC");
    table_.setSortField("InternalSortArtist", 1);
    EXPECT_EQ(table_.getSortColumn(), 23);
}

TEST_F(QueryTest, PagesFollowSortAndSearch) {
    std::vector<LumivexPlaylistRecord> rows;
    const char* names[] = {"delta", "Alpha", "charlie", "bravo", "echo"};
    for (int i = 0; i < 5; ++i) {
        // Odd positions are by Smith: Alpha and bravo. The play orders run from 1 to 5 in the
        // order of the names.
        rows.push_back(song(names[i], i % 2 ? "Smith" : "Jones"));
        rows.back().PlayOrder = i + 1;
    }
    rows[3].SortTitle = "zulu";  // bravo sorts by its sort title
    table_.insertRecords(rows);

    table_.sortByPlayOrder(0);
    // Limit 2 after skipping 1: delta is passed over, and the second and third songs come back.
    EXPECT_THAT(titles(2, 1), ElementsAre("Alpha", "charlie"));
    table_.sortByTitle(0);
    // bravo comes last because its sort title "zulu" takes the place of its title in the order.
    EXPECT_THAT(titles(), ElementsAre("Alpha", "charlie", "delta", "echo", "bravo"));
    table_.sortByTitle(1);
    EXPECT_THAT(titles(3, 0), ElementsAre("bravo", "echo", "delta"));
    table_.setSearchText("SMITH");  // LIKE ignores ASCII case
    // The descending title sort is still in force, so bravo, filed under "zulu", comes before
    // Alpha.
    EXPECT_THAT(titles(), ElementsAre("bravo", "Alpha"));
    // This count obeys the search; countRows below ignores it.
    EXPECT_EQ(table_.countRowsWhere(), 2u);
    EXPECT_EQ(table_.countRows(), 5u);
    // Finds "ha" inside a title. charlie is by Jones, so its appearance also shows that the search
    // for SMITH is gone.
    table_.setTitleFilter("ha");
    EXPECT_THAT(titles(), ElementsAre("charlie", "Alpha"));
    // Mode 1 asks for the end of the title: charlie ends in "e", while echo merely starts with it.
    table_.setSearch("e", "Title", 1);
    EXPECT_THAT(titles(), ElementsAre("charlie"));
    table_.setSearch("d", "Title", 0);
    EXPECT_THAT(titles(), ElementsAre("delta"));

    std::vector<uint64_t> ids;
    table_.setSearchText("");
    table_.sortByTitle(0);
    table_.selectRowIds(ids, true);
    // Ids follow the insertion, delta being 1 and bravo 4, so this is Alpha, charlie, delta, echo,
    // bravo in title order.
    EXPECT_THAT(ids, ElementsAre(2, 3, 1, 5, 4));
}

TEST_F(QueryTest, SearchTextIsMatchedLiterally) {
    std::vector<LumivexPlaylistRecord> rows{song("O'Neil"), song("100% pure"), song("1000 pure"), song("a_b"),
                                            song("axb"), song("音楽の時間")};
    table_.insertRecords(rows);
    table_.sortByTitle(0);
    table_.setSearchText("O'Neil");
    EXPECT_THAT(titles(), ElementsAre("O'Neil"));
    // As a wildcard the % would let "1000 pure" in as well, since that title also contains a 0.
    table_.setSearchText("0%");
    EXPECT_THAT(titles(), ElementsAre("100% pure"));
    // An unescaped underscore would stand for any one character and also find "axb".
    table_.setSearchText("a_b");
    EXPECT_THAT(titles(), ElementsAre("a_b"));
    // Two characters, though six bytes in UTF-8: a text too short for a three-character piece must
    // still be found in the middle of a title.
    table_.setSearchText("の時");
    EXPECT_THAT(titles(), ElementsAre("音楽の時間"));
}

// LIKE as SQLite defines it: % and _ are literal here, ASCII letters match
// either case, every other character only itself.
bool likeMatches(const std::string& value, const std::string& text, int mode) {
    // Folds A to Z alone. Bytes of a multi-byte UTF-8 character lie outside that range, so É and é
    // stay different, as they do for LIKE.
    auto fold = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const std::string v = fold(value), t = fold(text);
    // Must come before the mode 1 comparison, where the unsigned difference of the lengths would
    // otherwise wrap around.
    if (t.size() > v.size()) return false;
    if (mode == 0) return v.compare(0, t.size(), t) == 0;
    if (mode == 1) return v.compare(v.size() - t.size(), t.size(), t) == 0;
    return v.find(t) != std::string::npos;
}

// Checks the indexed search against likeMatches, an independent scan over a copy of the rows held
// in memory. The copy has to follow each change made to the table, or the expected sets are wrong.
TEST_F(QueryTest, SearchesFindWhatAPlainScanFinds) {
    const char* const texts[] = {"Love Song",  "LOVE song",     "glove box", "100% Pure", "100 pure", "a_b_c",
                                 "axbxc",      "Café Noir",     "CAFÉ NOIR", "café noir", "音楽の時間", "say \"hi\"",
                                 "O'Neil",     "lo",            "",          "Ünder",     "ünder",    "tab\there"};
    std::vector<LumivexPlaylistRecord> rows;
    for (size_t i = 0; i < std::size(texts); ++i) {
        const size_t n = std::size(texts);
        // The shifts give each row three different texts. Of the 18, row 0 takes number 0 as
        // title, 5 as artist and 11 as album, so a match in the wrong column is noticed.
        rows.push_back(song(texts[i], texts[(i + 5) % n], texts[(i + 11) % n]));
    }
    // More than a batch that rebuilds the indexes, then single rows, an edit,
    // a removal and a rename: the text index follows every one of them.
    // So many rows that a search for one of their texts walks the sort index.
    std::vector<LumivexPlaylistRecord> filler(2100, song("filler", "nobody", "nothing"));
    table_.insertRecords(filler);
    table_.insertRecords(rows);
    std::vector<LumivexPlaylistRecord> late{song("late love"), song("gone love")};
    table_.insertRecords(late);
    // Copied after the insertion, so that the copies carry their new Ids; the expected sets are
    // built from those.
    rows.insert(rows.end(), late.begin(), late.end());
    rows[0].Title = "Lost Song";
    // Row 0 already has its Id, so this replaces the stored row. Afterwards "Lost" must find it by
    // title and "Love Song" must not.
    table_.store({rows[0]});
    // The last row is "gone love" at this point, which is why the filler joins the copy further
    // down, after the removal.
    table_.deleteById(rows.back().Id);
    rows.pop_back();
    table_.renameTable("Renamed");
    table_.sortByTitle(0);
    rows.insert(rows.end(), filler.begin(), filler.end());

    // A mix of texts under three characters, which skip the index, and longer ones that use it,
    // with wildcards, quotes, a tab, accented letters and "xyz", which is in no row.
    const char* const searches[] = {"love", "LOVE", "lov", "ove s", "0% p", "% p", "_b_", "a_b", "café", "CAFÉ",
                                    "afé n", "ünd", "ÜND", "の時間", "\"hi\"", "'Ne", "lo", "e", "b\th", "xyz",
                                    "Lost", "Love Song", "fill", "iller", "FILLER"};
    for (const char* search : searches) {
        for (int mode : {0, 1, 2}) {
            for (const char* column : {"", "Title", "Album"}) {
                // An empty column name searches title, artist and album together.
                table_.setSearch(search, column, mode);
                std::vector<uint64_t> found;
                table_.selectRowIds(found, true);
                std::set<uint64_t> expected;
                for (const auto& row : rows) {
                    const std::string name = column;
                    if ((name.empty() || name == "Title") && likeMatches(row.Title, search, mode))
                        expected.insert(row.Id);
                    if (name.empty() && likeMatches(row.Artist, search, mode)) expected.insert(row.Id);
                    if ((name.empty() || name == "Album") && likeMatches(row.Album, search, mode))
                        expected.insert(row.Id);
                }
                // Compared as sets, because the order is not the point here; the row count below
                // would still reveal a row counted once per matching column.
                EXPECT_EQ(std::set<uint64_t>(found.begin(), found.end()), expected)
                    << "'" << search << "' mode " << mode << " column '" << column << "'";
                EXPECT_EQ(table_.countRowsWhere(), expected.size()) << search;
            }
        }
    }
}

// A search text longer than the longest LIKE pattern SQLite takes is no error
// of the query: it finds what a plain scan finds, with the text index and
// without it (while songs are added in bulk), in each mode.
TEST_F(QueryTest, SearchTextsLongerThanALikePatternAreSearchedToo) {
    // Two such parts make a text of 60004 bytes, above SQLite's default limit of 50000 for a LIKE
    // pattern, while one part alone stays below it.
    const std::string part(30000, 'x');
    const std::string text = "Ab" + part + part + "cD";
    // The first title starts with the text in other letter case, the second ends with it, the
    // third is shorter than the text. Modes 0, 1 and 2 therefore find the first, the second, and
    // both.
    std::vector<LumivexPlaylistRecord> rows{song("ab" + part + part + "cd" + " tail"),
                                            song("head " + text), song("a" + part), song("plain")};
    table_.insertRecords(rows);
    table_.sortByTitle(0);
    const auto expectFound = [&](int mode, std::vector<uint64_t> expected) {
        table_.setSearch(text, "Title", mode);
        std::vector<uint64_t> found;
        table_.selectRowIds(found, true);
        EXPECT_EQ(std::set<uint64_t>(found.begin(), found.end()), std::set<uint64_t>(expected.begin(), expected.end()))
            << "mode " << mode;
        EXPECT_EQ(table_.countRowsWhere(), expected.size()) << "mode " << mode;
    };
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "in a bulk addition" : "with the text index");
        // Begun in the second pass alone, so the single end after the loop matches it.
        if (bulk) table_.beginBulkAddition();
        expectFound(0, {rows[0].Id});
        expectFound(1, {rows[1].Id});
        expectFound(2, {rows[0].Id, rows[1].Id});
        table_.setSearchText(text);
        EXPECT_EQ(table_.countRowsWhere(), 2u);
    }
    table_.endBulkAddition();
}

TEST_F(QueryTest, SongLookUpsAndPlayOrderQueries) {
    std::vector<LumivexPlaylistRecord> rows;
    for (int i = 0; i < 4; ++i) {
        rows.push_back(song("s" + std::to_string(i)));
        rows.back().SongID = 10 + i % 2;  // songs 10 and 11, twice each
        // Leaves s0 and s2 as song 10 at play orders 0 and 2, and s1 and s3 as song 11 at 1 and 3.
        rows.back().PlayOrder = i;        // the first row has PlayOrder 0
    }
    rows[0].TitleReplayGain = rows[0].TitlePeakLevel = rows[0].AlbumReplayGain = rows[0].AlbumPeakLevel = 1.0f;
    rows[1].iTunesPersistentID = "P1";
    table_.insertRecords(rows);

    std::vector<LumivexPlaylistRecord> found;
    EXPECT_TRUE(table_.selectBySongId(found, 10));
    EXPECT_EQ(found.size(), 2u);
    LumivexPlaylistRecord first;
    EXPECT_TRUE(table_.selectFirst(first, 11));
    EXPECT_EQ(first.Title, "s1");
    // A miss also clears the record that was passed in; it held song 11 a moment ago.
    EXPECT_FALSE(table_.selectFirst(first, 99));
    EXPECT_EQ(first.SongID, 0u);

    EXPECT_EQ(table_.getMinPlayOrderOfSong(10), 2u);  // PlayOrder 0 does not count
    // 0 is the answer for a song that is not in the list, which fits with play order 0 being left
    // out of the minimum.
    EXPECT_EQ(table_.getMinPlayOrderOfSong(99), 0u);
    EXPECT_EQ(table_.getMaxPlayOrder(), 3u);
    EXPECT_EQ(table_.getMaxSongId(), 11u);
    EXPECT_TRUE(table_.existsItunesSong("P1"));
    EXPECT_FALSE(table_.existsItunesSong("P2"));
    EXPECT_TRUE(table_.selectByPlayOrder(first, 3));
    EXPECT_EQ(first.Title, "s3");
    // Both ends are included here, unlike in the next query.
    EXPECT_TRUE(table_.selectPlayOrderRange(found, 1, 2));
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(table_.selectUpToPlayOrder(found, 2, 4));  // the end is the next free PlayOrder
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.back().PlayOrder, 3u);
    // Equal bounds are an empty range; the rows left from the call before must be cleared.
    EXPECT_FALSE(table_.selectUpToPlayOrder(found, 2, 2));
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(table_.selectByFilePaths(found, rows[2].FilePaths));
    std::vector<LumivexPlaylistRecord> missing;
    table_.selectMissingReplayGain(missing);
    // Row 0 has all four gain and peak values, the other three rows have none.
    EXPECT_EQ(missing.size(), 3u);

    std::vector<uint64_t> songIds;
    // Ids 4 and 2 are both copies of song 11, which is listed once; Id 3 is song 10, and the
    // unknown 77 adds nothing.
    table_.getSongIdsByIds({4, 2, 3, 77}, songIds);
    EXPECT_THAT(songIds, ElementsAre(11, 10));

    // Takes away s1 and s2. Of the remaining two, s0 is song 10 and goes next, leaving s3.
    table_.deletePlayOrderRange(1, 2);
    EXPECT_EQ(table_.countRows(), 2u);
    table_.deleteBySongId(10);
    EXPECT_EQ(table_.countRows(), 1u);

    LumivexPlaylist empty("Empty");
    empty.open(file("q.db").string());
    // Makes sure there is something to clear, so the empty result below comes from the query
    // itself.
    found.push_back(first);
    EXPECT_FALSE(empty.selectFromPlayOrder(found, 1));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(empty.getMaxSongId(), 0u);
}

// Rows 1 and 3 are copies of song 5. An update by song number must change their contents but leave
// each copy at its own place in the list.
TEST_F(QueryTest, UpdateBySongIdKeepsEachRowsIdAndPlayOrder) {
    std::vector<LumivexPlaylistRecord> rows{song("a"), song("b"), song("c")};
    rows[0].SongID = rows[2].SongID = 5;
    rows[1].SongID = 6;
    for (int i = 0; i < 3; ++i) rows[i].PlayOrder = 7 + i;
    table_.insertRecords(rows);

    LumivexPlaylistRecord edited = song("edited");
    edited.SongID = 5;
    // The Id and play order of 99 are decoys; neither may reach the stored rows.
    edited.Id = 99;
    edited.PlayOrder = 99;
    edited.Gain = 3.0f;
    LumivexPlaylistRecord nobody = song("nobody");
    // No row has song 42, and the update must not insert one: the count stays at 3.
    nobody.SongID = 42;
    table_.updateSongsBySongId({edited, nobody});

    EXPECT_EQ(table_.countRows(), 3u);
    for (uint64_t id : {1u, 3u}) {
        LumivexPlaylistRecord row;
        ASSERT_TRUE(table_.selectById(row, id));
        EXPECT_EQ(row.Title, "edited");
        EXPECT_EQ(row.Gain, 3.0f);
        EXPECT_EQ(row.PlayOrder, id == 1 ? 7u : 9u);
    }
    LumivexPlaylistRecord other;
    ASSERT_TRUE(table_.selectById(other, 2));
    EXPECT_EQ(other.Title, "b");
}

TEST_F(QueryTest, ThousandsOfSelectedIdsAreOneQuery) {
    std::vector<LumivexPlaylistRecord> rows(3000, song("x"));
    // Starting at 10000 keeps the numbers five digits long, so text order equals number order and
    // the descending sort begins with Id 3000.
    for (size_t i = 0; i < rows.size(); ++i) rows[i].Title = "t" + std::to_string(10000 + i);
    table_.insertRecords(rows);
    std::set<uint64_t> wanted;
    for (uint64_t id = 1; id <= 5000; id += 1) wanted.insert(id);  // 2000 of them are gone
    table_.sortByTitle(1);
    std::vector<uint64_t> existing;
    // Keeps the wanted Ids that exist and returns them in the list's sort order, not in the
    // ascending order of the set.
    table_.selectExistingIds(wanted, existing);
    ASSERT_EQ(existing.size(), 3000u);
    EXPECT_EQ(existing.front(), 3000u);
    EXPECT_EQ(existing.back(), 1u);
}

}  // namespace
