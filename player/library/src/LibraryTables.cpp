/*
 * Defines three SQLite tables: the songs of a playlist, the sort setting of each playlist, and the
 * waveform status of audio files. Constant arrays describe the columns, and one list of named sort
 * orders drives the indexes, the sort methods and the restoring of a stored sort. Reads turn rows
 * into records through the Zentrix helpers, with reused statements where a look-up repeats.
 * Deletes by a list of ids first put the ids in a temp table and run in one transaction. PlayOrder
 * is a row's position, with 0 treated as no position, so removing rows leaves gaps until the rows
 * behind them are renumbered.
 */
#include <player/library/LibraryTables.h>

#include "RecordStatements.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

using Zentrix::SqlText;

namespace {

struct Column {
    std::string_view name;
    std::string_view type;
};

// The place of an entry is its column index in getColumnName, getColumnType and getSortColumn, so
// moving one changes what those indexes mean. The array size has to grow with the list, and a size
// larger than the list would leave columns with empty names. Id is used by the statements below
// but is not listed here.
constexpr std::array<Column, 50> kSongColumns{{
    {"SongID", "INTEGER"},
    {"FilePaths", "VARCHAR"},
    {"PlayOrder", "INTEGER"},
    {"LinkError", "INTEGER"},
    {"Markers", "VARCHAR"},
    {"FileFormat", "VARCHAR"},
    {"SampleRate", "INTEGER"},
    {"BitsPerSample", "INTEGER"},
    {"NumChannels", "INTEGER"},
    {"BitRate", "INTEGER"},
    {"TotalTime", "VARCHAR"},
    {"Gain", "REAL"},
    {"Balance", "REAL"},
    {"FadeInType", "INTEGER"},
    {"FadeInTime", "REAL"},
    {"FadeOutType", "INTEGER"},
    {"FadeOutTime", "REAL"},
    {"DCCut", "INTEGER"},
    {"Title", "VARCHAR"},
    {"SortTitle", "VARCHAR"},
    {"InternalSortTitle", "VARCHAR"},
    {"Artist", "VARCHAR"},
    {"SortArtist", "VARCHAR"},
    {"InternalSortArtist", "VARCHAR"},
    {"Album", "VARCHAR"},
    {"SortAlbum", "VARCHAR"},
    {"InternalSortAlbum", "VARCHAR"},
    {"AlbumArtist", "VARCHAR"},
    {"SortAlbumArtist", "VARCHAR"},
    {"InternalSortAlbumArtist", "VARCHAR"},
    {"Genre", "VARCHAR"},
    {"Location", "VARCHAR"},
    {"RecDate", "VARCHAR"},
    {"RecTime", "VARCHAR"},
    {"AttachedPicturePath", "VARCHAR"},
    {"ISRC", "VARCHAR"},
    {"Publisher", "VARCHAR"},
    {"PublisherWebsite", "VARCHAR"},
    {"TrackNumber", "INTEGER"},
    {"TotalTracks", "INTEGER"},
    {"DiscNumber", "INTEGER"},
    {"TotalDiscs", "INTEGER"},
    {"TitleReplayGain", "REAL"},
    {"TitlePeakLevel", "REAL"},
    {"AlbumReplayGain", "REAL"},
    {"AlbumPeakLevel", "REAL"},
    {"iTunesPersistentID", "VARCHAR"},
    {"PhonoEQType", "INTEGER"},
    {"FilePhonoEQType", "INTEGER"},
    {"InvertPhase", "INTEGER"},
}};

constexpr std::array<Column, 3> kPlaylistInfoColumns{{
    {"PlaylistName", "VARCHAR"},
    {"PlaylistSortField", "VARCHAR"},
    {"SortOrder", "INTEGER"},
}};

constexpr std::array<Column, 2> kWaveformColumns{{
    {"AudioFilePath", "VARCHAR"},
    {"WaveformFileStatus", "INTEGER"},
}};

template <size_t N>
std::string nameAt(const std::array<Column, N>& columns, int index) {
    // The sign is tested before the cast, since -1 as size_t would be a huge number. An index
    // outside the array gives an empty string.
    return index >= 0 && static_cast<size_t>(index) < N ? std::string(columns[index].name) : std::string();
}

template <size_t N>
std::string typeAt(const std::array<Column, N>& columns, int index) {
    return index >= 0 && static_cast<size_t>(index) < N ? std::string(columns[index].type) : std::string();
}

// SQLite integers are signed 64-bit, so unsigned ids and positions are cast before they are bound.
// Values up to 2^63 - 1 keep their number.
int64_t asValue(uint64_t n) { return static_cast<int64_t>(n); }

// The named sort orders: their first columns are what the settings store.
struct SortOrder {
    // Must equal the first entry of columns: getSortField reports that entry, and setSortField and
    // getSortColumn look it up here.
    std::string_view first;
    std::vector<std::string> columns;
};

// The sort methods pick entries by number and getIndexes takes entry 0, so a new order belongs at
// the end. The later columns of an order break ties, for example keeping an album's tracks in disc
// and track order. The list is built once, on first use.
const std::vector<SortOrder>& sortOrders() {
    static const std::vector<SortOrder> orders{
        {"PlayOrder", {"PlayOrder"}},
        {"InternalSortTitle",
         {"InternalSortTitle", "InternalSortArtist", "InternalSortAlbum", "DiscNumber", "TrackNumber", "FilePaths"}},
        {"InternalSortArtist", {"InternalSortArtist", "InternalSortAlbum", "DiscNumber", "TrackNumber", "FilePaths"}},
        {"InternalSortAlbum",
         {"InternalSortAlbum", "InternalSortAlbumArtist", "DiscNumber", "TrackNumber", "FilePaths"}},
        {"Genre", {"Genre", "InternalSortAlbum", "DiscNumber", "TrackNumber", "FilePaths"}},
        {"TotalTime", {"TotalTime", "InternalSortTitle"}},
        {"FileFormat", {"FileFormat", "InternalSortAlbum", "DiscNumber", "TrackNumber", "FilePaths"}},
    };
    return orders;
}

// The texts of `texts` that some row of `table` holds in `column` (an indexed
// one), through one prepared look-up run per text.
std::set<std::string> selectKnownTexts(Zentrix::DatabaseConnection& connection, const std::string& table,
                                       const std::string& column, const std::vector<std::string>& texts) {
    std::set<std::string> known;
    // Returns before a statement is prepared, so an empty request costs no database work.
    if (texts.empty()) return known;
    // The column name goes into the SQL unquoted, so it has to be a plain column name fixed in the
    // code. The text looked for is bound instead.
    Zentrix::ReusedStatement lookUp(connection, "SELECT 1 FROM " + Zentrix::SQLiteDatabase::quoteIdentifier(table) +
                                                    " WHERE " + column + " = ? LIMIT 1");
    for (const auto& text : texts) {
        // Skips a repeated text that was already found. A repeated text without a row is looked up
        // again, with the same result.
        if (known.count(text)) continue;
        Zentrix::columns::text(lookUp->get(), 1, text);
        if (lookUp->step()) known.insert(text);
        // SQLite refuses new bindings on a statement that has been stepped but not reset, so the
        // next round depends on this.
        lookUp->reset();
    }
    return known;
}

}  // namespace


// ---------------------------------------------------------------- LumivexPlaylist

std::string LumivexPlaylist::getColumnType(int index) const { return typeAt(kSongColumns, index); }
int LumivexPlaylist::getColumnCount() const { return static_cast<int>(kSongColumns.size()); }
std::string LumivexPlaylist::getColumnName(int index) const { return nameAt(kSongColumns, index); }
void LumivexPlaylist::getSearchColumns(std::vector<std::string>& columns) const {
    columns = {"Title", "Artist", "Album"};
}

// Look-ups by song, by source and by position.
std::vector<std::vector<std::string>> LumivexPlaylist::getIndexes() const {
    // Entry 0 is the plain PlayOrder order, which also serves the range reads and the contiguity
    // check.
    return {{"SongID"}, {"FilePaths"}, sortOrders()[0].columns};
}

// Every other sort order in full, so a page deep in a sorted list skips the
// rows before it in the index alone.
std::vector<std::vector<std::string>> LumivexPlaylist::getOrderIndexes() const {
    std::vector<std::vector<std::string>> indexes;
    // Starts at 1 because getIndexes already covers order 0.
    for (size_t i = 1; i < sortOrders().size(); ++i) indexes.push_back(sortOrders()[i].columns);
    return indexes;
}

// A search for a rare text reads only the rows the text index names instead
// of every row of a large playlist.
std::vector<std::string> LumivexPlaylist::getTextIndexColumns() const {
    std::vector<std::string> columns;
    // Taking the list from getSearchColumns keeps the text index and the searched columns the same
    // when either changes.
    getSearchColumns(columns);
    return columns;
}

void LumivexPlaylist::sortByPlayOrder(int order) { setSortColumns(sortOrders()[0].columns, order); }
void LumivexPlaylist::sortByTitle(int order) { setSortColumns(sortOrders()[1].columns, order); }
void LumivexPlaylist::sortByArtist(int order) { setSortColumns(sortOrders()[2].columns, order); }
void LumivexPlaylist::sortByAlbum(int order) { setSortColumns(sortOrders()[3].columns, order); }
void LumivexPlaylist::sortByGenre(int order) { setSortColumns(sortOrders()[4].columns, order); }
void LumivexPlaylist::sortByTime(int order) { setSortColumns(sortOrders()[5].columns, order); }
void LumivexPlaylist::sortByFormat(int order) { setSortColumns(sortOrders()[6].columns, order); }

// Expands a stored first column into its full order: "Genre" sorts by Genre, InternalSortAlbum,
// DiscNumber, TrackNumber and FilePaths. A name that starts no order, such as "Title" or an empty
// one, falls back to play order but keeps the given direction.
void LumivexPlaylist::setSortField(const std::string& column, int order) {
    for (const auto& named : sortOrders()) {
        if (named.first == column) {
            setSortColumns(named.columns, order);
            return;
        }
    }
    sortByPlayOrder(order);
}

// Gives just the leading sort column, which is enough for setSortField to rebuild the whole order
// later.
std::string LumivexPlaylist::getSortField() const {
    const auto columns = getSortColumns();
    return columns.empty() ? std::string() : columns.front();
}

// Finds the index of the leading sort column, provided it also starts a named order. With the
// genre order the result is 30, the place of Genre in kSongColumns.
int LumivexPlaylist::getSortColumn() const {
    const std::string first = getSortField();
    for (int i = 0; i < getColumnCount(); ++i) {
        if (kSongColumns[i].name != first) continue;
        for (const auto& named : sortOrders())
            if (named.first == first) return i;
    }
    // 2 is the index of PlayOrder in kSongColumns, the same fallback as in setSortField. It has to
    // follow if that column moves.
    return 2;
}

void LumivexPlaylist::setTitleFilter(const std::string& text) { setSearch(text, "Title"); }
void LumivexPlaylist::setArtistFilter(const std::string& text) { setSearch(text, "Artist"); }
void LumivexPlaylist::setAlbumFilter(const std::string& text) { setSearch(text, "Album"); }

void LumivexPlaylist::query(const SqlText& sql, std::vector<LumivexPlaylistRecord>& out) const {
    Zentrix::selectRecordsInto(requireConnection(), sql, out);
}

void LumivexPlaylist::store(const std::vector<LumivexPlaylistRecord>& records) {
    Zentrix::insertOrReplaceRecords(*this, records);
}

void LumivexPlaylist::insertRecords(std::vector<LumivexPlaylistRecord>& records) {
    Zentrix::insertRecordsWithIds(*this, records);
}

bool LumivexPlaylist::selectById(LumivexPlaylistRecord& record, uint64_t id) const {
    std::vector<LumivexPlaylistRecord> rows;
    query(makeSelectByIdStatement(id), rows);
    // The caller's record stays untouched when no row has this Id.
    if (rows.empty()) return false;
    record = rows.front();
    return true;
}

void LumivexPlaylist::selectPage(std::vector<LumivexPlaylistRecord>& out, uint64_t limit, uint64_t offset) const {
    // Held until the method returns, so it covers both the building of the statement and the
    // reading of its rows.
    auto lock = lockState();
    query(makePagedSelectStatement(limit, offset), out);
}

void LumivexPlaylist::selectAllRecords(std::vector<LumivexPlaylistRecord>& out) const {
    // There is no ORDER BY, so callers cannot rely on the order of the rows.
    query({"SELECT * FROM " + quoteIdentifier(getTableName()), {}}, out);
}

bool LumivexPlaylist::selectBySongId(std::vector<LumivexPlaylistRecord>& out, uint64_t songId) const {
    // One song can stand at several positions of a playlist, so several rows may match.
    query({"SELECT * FROM " + quoteIdentifier(getTableName()) + " WHERE (\"SongID\" = ?) ", {asValue(songId)}}, out);
    return !out.empty();
}

bool LumivexPlaylist::selectFirst(LumivexPlaylistRecord& record, uint64_t songId) const {
    // Cleared first so that after a failed look-up the record does not still carry the id of an
    // earlier song.
    record.SongID = 0;
    std::vector<LumivexPlaylistRecord> rows;
    query({"SELECT * FROM " + quoteIdentifier(getTableName()) + " WHERE (\"SongID\" = ?)  LIMIT 1",
           {asValue(songId)}},
          rows);
    if (rows.empty()) return false;
    record = rows.front();
    return record.SongID == songId;
}

bool LumivexPlaylist::selectByPlayOrder(LumivexPlaylistRecord& record, uint64_t playOrder) const {
    std::vector<LumivexPlaylistRecord> rows;
    query({"SELECT * FROM " + quoteIdentifier(getTableName()) + " WHERE \"PlayOrder\" = ? LIMIT 1",
           {asValue(playOrder)}},
          rows);
    if (rows.empty()) return false;
    record = rows.front();
    return true;
}

// Reads the row at from and everything behind it, in playing order. An earlier content of out is
// dropped, and false means no such row exists.
bool LumivexPlaylist::selectFromPlayOrder(std::vector<LumivexPlaylistRecord>& out, uint64_t from) const {
    out.clear();
    query({"SELECT * FROM " + quoteIdentifier(getTableName()) + " WHERE PlayOrder >= ? ORDER BY PlayOrder ASC",
           {asValue(from)}},
          out);
    return !out.empty();
}

// Both bounds are included: from 5 to 8 covers four positions.
bool LumivexPlaylist::selectPlayOrderRange(std::vector<LumivexPlaylistRecord>& out, uint64_t from,
                                           uint64_t to) const {
    out.clear();
    query({"SELECT * FROM " + quoteIdentifier(getTableName()) +
               " WHERE PlayOrder >= ? AND PlayOrder <= ? ORDER BY PlayOrder ASC",
           {asValue(from), asValue(to)}},
          out);
    return !out.empty();
}

bool LumivexPlaylist::selectUpToPlayOrder(std::vector<LumivexPlaylistRecord>& out, uint64_t from,
                                          uint64_t end) const {
    // Here end is excluded, so 5 and 8 read positions 5, 6 and 7. This test handles the empty
    // range and also keeps end - 1 from wrapping around when end is 0.
    if (end <= from) {
        out.clear();
        return false;
    }
    return selectPlayOrderRange(out, from, end - 1);
}

bool LumivexPlaylist::selectByFilePaths(std::vector<LumivexPlaylistRecord>& out, const std::string& filePaths) const {
    // Compares the whole stored FilePaths text, so a path that is just part of it does not match.
    query({"SELECT * FROM " + quoteIdentifier(getTableName()) + " WHERE FilePaths = ?", {filePaths}}, out);
    return !out.empty();
}

void LumivexPlaylist::selectMissingReplayGain(std::vector<LumivexPlaylistRecord>& out) const {
    query({"SELECT * FROM " + quoteIdentifier(getTableName()) +
               " WHERE TitleReplayGain = '' OR TitlePeakLevel = '' OR AlbumReplayGain = '' OR AlbumPeakLevel = ''",
           {}},
          out);
}

// Gives the earliest position of a song that may stand in the list more than once. Rows with
// PlayOrder 0 are left out, as they would otherwise win the minimum.
uint64_t LumivexPlaylist::getMinPlayOrderOfSong(uint64_t songId) const {
    return queryNumber({"SELECT min(PlayOrder) FROM " + quoteIdentifier(getTableName()) +
                            " WHERE SongID = ? AND PlayOrder != 0",
                        {asValue(songId)}});
}

uint64_t LumivexPlaylist::getMaxPlayOrder() const { return selectMax("PlayOrder"); }
uint64_t LumivexPlaylist::getMaxSongId() const { return selectMax("SongID"); }

bool LumivexPlaylist::existsItunesSong(const std::string& persistentId) const {
    // Goes through the batch form, so even a single id costs a pass over the table. Callers with
    // many ids should ask for them together.
    return !existsItunesSong(std::vector<std::string>{persistentId}).empty();
}

std::set<std::string> LumivexPlaylist::existsItunesSong(const std::vector<std::string>& persistentIds) const {
    std::set<std::string> held;
    // The set drops repeated ids and makes the test for each row a quick look-up.
    const std::set<std::string> asked(persistentIds.begin(), persistentIds.end());
    if (asked.empty()) return held;
    // No index serves the column: one pass reads it alone, however many are asked.
    auto& connection = requireConnection();
    // The statement is stepped directly on the connection, so its mutex is held until the last row
    // has been read.
    std::lock_guard lock(connection.mutex());
    Zentrix::PreparedStatement statement(connection, "SELECT DISTINCT iTunesPersistentID FROM " +
                                                         quoteIdentifier(getTableName()) +
                                                         " WHERE iTunesPersistentID != ''");
    while (statement.step()) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
        // SQLite owns the text and may free it at the next step, so insert has to copy it now.
        if (text != nullptr && asked.count(text) != 0) held.insert(text);
    }
    return held;
}

void LumivexPlaylist::deleteBySongId(uint64_t songId) { deleteBySongId(std::vector<uint64_t>{songId}); }

// Removes every row of the given songs, wherever they stand. The ids go through a temp table
// because SQLite limits the number of bound parameters in a statement, while a selection may be
// large.
void LumivexPlaylist::deleteBySongId(const std::vector<uint64_t>& songIds) {
    if (songIds.empty()) return;
    Zentrix::Transaction transaction(requireConnection());
    fillNumberTable("chosen_songs", songIds);
    deleteRowsWhere({" WHERE SongID IN (SELECT Id FROM temp.chosen_songs)", {}});
    // The temp table outlives the transaction, so it is emptied here to keep no ids behind for
    // later statements on this connection.
    execute({"DELETE FROM temp.chosen_songs", {}});
    transaction.commit();
}

// Both bounds are included. The rows behind the range keep their numbers, so a gap stays until
// renumberPlayOrderFrom or a similar step closes it.
void LumivexPlaylist::deletePlayOrderRange(uint64_t from, uint64_t to) {
    deleteRowsWhere({" WHERE PlayOrder >= ? AND PlayOrder <= ?", {asValue(from), asValue(to)}});
}

// Writes each record's song data to all rows of that song. If song 7 stands in Ids 3 and 9 at
// positions 2 and 5, two copies are stored, each with its own Id and position. A song without rows
// adds nothing.
void LumivexPlaylist::updateSongsBySongId(const std::vector<LumivexPlaylistRecord>& records) {
    auto& connection = requireConnection();
    Zentrix::Transaction transaction(connection);
    std::vector<LumivexPlaylistRecord> copies;
    for (const auto& record : records) {
        std::vector<LumivexPlaylistRecord> rows;
        selectBySongId(rows, record.SongID);
        for (const auto& row : rows) {
            LumivexPlaylistRecord copy = record;
            // Id and PlayOrder belong to the row and not to the song. Without them the copies
            // would not replace the rows they stand for, or would all claim the same position.
            copy.Id = row.Id;
            copy.PlayOrder = row.PlayOrder;
            copies.push_back(std::move(copy));
        }
    }
    // Stored after all reads are done, in the same transaction, so no other writer can commit
    // between reading the rows and replacing them.
    store(copies);
    transaction.commit();
}

// Touches just the four gain columns, in every row of the song at once, so the other fields of the
// given record are neither needed nor written.
void LumivexPlaylist::updateReplayGainBySongId(const LumivexPlaylistRecord& record) {
    Zentrix::ReusedStatement statement(requireConnection(),
                                       "UPDATE " + quoteIdentifier(getTableName()) +
                                           " SET TitleReplayGain = ?, TitlePeakLevel = ?, AlbumReplayGain = ?,"
                                           " AlbumPeakLevel = ? WHERE SongID = ?");
    // The parameter numbers follow the question marks in the SQL, so both have to change together.
    Zentrix::columns::optional(statement->get(), 1, record.TitleReplayGain);
    Zentrix::columns::optional(statement->get(), 2, record.TitlePeakLevel);
    Zentrix::columns::optional(statement->get(), 3, record.AlbumReplayGain);
    Zentrix::columns::optional(statement->get(), 4, record.AlbumPeakLevel);
    Zentrix::columns::integer(statement->get(), 5, asValue(record.SongID));
    statement->run();
}

uint64_t LumivexPlaylist::getSongIdById(uint64_t id) const {
    return queryNumber({"SELECT SongID FROM " + quoteIdentifier(getTableName()) + " WHERE Id = ?", {asValue(id)}});
}

// Turns row ids into song ids in order of first appearance, each once. Rows holding songs 7, 4 and
// 7 give 7, 4.
void LumivexPlaylist::getSongIdsByIds(const std::vector<uint64_t>& ids, std::vector<uint64_t>& songIds) const {
    songIds.clear();
    // Kept over the whole loop rather than taken anew for each id.
    auto lock = lockState();
    for (uint64_t id : ids) {
        const uint64_t songId = getSongIdById(id);
        // An id that leads to song 0 is skipped. The linear search keeps the order of the input,
        // at a cost that grows with the number of different songs.
        if (songId != 0 && std::find(songIds.begin(), songIds.end(), songId) == songIds.end())
            songIds.push_back(songId);
    }
}

// ---------------------------------------------------------------- LumivexPlaylistDatabase

LumivexPlaylistDatabaseRecord makeSettingsRecord(const LumivexPlaylist& playlist) {
    LumivexPlaylistDatabaseRecord record;
    record.PlaylistName = playlist.getTableName();
    // Holds the leading column alone; setSortField turns it back into the full order. Id is not
    // filled in here, because replaceByName finds the row by its name.
    record.PlaylistSortField = playlist.getSortField();
    record.SortOrder = playlist.getSortDirection();
    return record;
}

std::string LumivexPlaylistDatabase::getColumnType(int index) const { return typeAt(kPlaylistInfoColumns, index); }
int LumivexPlaylistDatabase::getColumnCount() const { return static_cast<int>(kPlaylistInfoColumns.size()); }
std::string LumivexPlaylistDatabase::getColumnName(int index) const { return nameAt(kPlaylistInfoColumns, index); }
void LumivexPlaylistDatabase::getSearchColumns(std::vector<std::string>& columns) const {
    columns = {"PlaylistName"};
}

void LumivexPlaylistDatabase::loadAll(std::vector<LumivexPlaylistDatabaseRecord>& out) const {
    out.clear();
    // The order by Id matters to replaceByName, which keeps the first row it finds for a name.
    Zentrix::selectRecordsInto(requireConnection(), {"SELECT * FROM " + quoteIdentifier(getTableName()) + " ORDER BY Id", {}},
                               out);
}

void LumivexPlaylistDatabase::storeAll(const std::vector<LumivexPlaylistDatabaseRecord>& records) {
    Zentrix::insertOrReplaceRecords(*this, records);
}

void LumivexPlaylistDatabase::insertRecords(std::vector<LumivexPlaylistDatabaseRecord>& records) {
    Zentrix::insertRecordsWithIds(*this, records);
}

// Playlists that are not named in records keep their rows unchanged.
void LumivexPlaylistDatabase::replaceByName(const std::vector<LumivexPlaylistDatabaseRecord>& records) {
    auto& connection = requireConnection();
    Zentrix::Transaction transaction(connection);
    // A playlist keeps its row, and so its Id, from one run to the next: only
    // what the row holds changes. Rows of the same name beside it (left by
    // earlier versions) go.
    std::vector<LumivexPlaylistDatabaseRecord> existing;
    loadAll(existing);
    // Works on a copy, since the Ids are assigned here and the caller's records are const.
    std::vector<LumivexPlaylistDatabaseRecord> rows = records;
    for (auto& record : rows) {
        const auto kept = std::find_if(existing.begin(), existing.end(),
                                       [&](const auto& row) { return row.PlaylistName == record.PlaylistName; });
        // With rows 2 and 5 both named "Jazz", the record takes Id 2 and the delete below removes
        // row 5. A new name gets Id 0, and the delete then finds nothing.
        record.Id = kept != existing.end() ? kept->Id : 0;
        execute({"DELETE FROM " + quoteIdentifier(getTableName()) + " WHERE PlaylistName = ? AND Id <> ?",
                 {record.PlaylistName, asValue(record.Id)}});
    }
    storeAll(rows);
    transaction.commit();
}

// ---------------------------------------------------------------- LumivexWaveformList

std::string LumivexWaveformList::getColumnType(int index) const { return typeAt(kWaveformColumns, index); }
int LumivexWaveformList::getColumnCount() const { return static_cast<int>(kWaveformColumns.size()); }
std::string LumivexWaveformList::getColumnName(int index) const { return nameAt(kWaveformColumns, index); }

// Serves the look-ups by path, which would otherwise read the whole table for each file.
std::vector<std::vector<std::string>> LumivexWaveformList::getIndexes() const { return {{"AudioFilePath"}}; }

void LumivexWaveformList::store(const std::vector<LumivexWaveformListRecord>& records) {
    Zentrix::insertOrReplaceRecords(*this, records);
}

void LumivexWaveformList::insertRecords(std::vector<LumivexWaveformListRecord>& records) {
    Zentrix::insertRecordsWithIds(*this, records);
}

// Every overview job reads its row and writes its status twice: these run
// through statements prepared once.
bool LumivexWaveformList::selectById(LumivexWaveformListRecord& record, uint64_t id) const {
    // Just the text of the statement is used, so the id has to be bound again below.
    Zentrix::ReusedStatement statement(requireConnection(), makeSelectByIdStatement(id).text);
    Zentrix::columns::integer(statement->get(), 1, asValue(id));
    if (!statement->step()) return false;
    Zentrix::prepareRecord(record);
    Zentrix::extractRecord(statement->get(), record);
    return true;
}

// Both Id and path must match, so a status that arrives late cannot land on a row that meanwhile
// belongs to another file. False tells the caller that no such row exists.
bool LumivexWaveformList::updateStatus(const LumivexWaveformListRecord& record) {
    auto& connection = requireConnection();
    Zentrix::ReusedStatement statement(connection, "UPDATE " + quoteIdentifier(getTableName()) +
                                                       " SET WaveformFileStatus = ? WHERE Id = ? AND AudioFilePath = ?");
    Zentrix::columns::integer(statement->get(), 1, record.WaveformFileStatus);
    Zentrix::columns::integer(statement->get(), 2, asValue(record.Id));
    Zentrix::columns::text(statement->get(), 3, record.AudioFilePath);
    statement->step();
    // Counts the rows matched by the last finished write on this connection, even when the status
    // was already the same. It has to be read before another statement writes.
    return sqlite3_changes(Poco::Data::SQLite::Utility::dbHandle(connection.session())) > 0;
}

bool LumivexWaveformList::selectByPath(LumivexWaveformListRecord& record, const std::string& path) const {
    std::vector<LumivexWaveformListRecord> rows;
    Zentrix::selectRecordsInto(
        requireConnection(), {"SELECT * FROM " + quoteIdentifier(getTableName()) + " WHERE AudioFilePath = ?", {path}},
        rows);
    // As in selectById, a missing row leaves the caller's record as it was.
    if (rows.empty()) return false;
    record = rows.front();
    return true;
}

std::set<std::string> LumivexWaveformList::selectKnownPaths(const std::vector<std::string>& paths) const {
    return selectKnownTexts(requireConnection(), getTableName(), "AudioFilePath", paths);
}

// A path without a row is simply missing from the map. If several rows share a path, the one with
// the lowest Id is taken.
std::map<std::string, LumivexWaveformListRecord> LumivexWaveformList::selectByPaths(
    const std::vector<std::string>& paths) const {
    std::map<std::string, LumivexWaveformListRecord> found;
    if (paths.empty()) return found;
    Zentrix::ReusedStatement lookUp(requireConnection(), "SELECT * FROM " + quoteIdentifier(getTableName()) +
                                                             " WHERE AudioFilePath = ? ORDER BY Id LIMIT 1");
    for (const auto& path : paths) {
        // Paths already in the map are skipped, so a repeated path costs no second query.
        if (found.count(path)) continue;
        Zentrix::columns::text(lookUp->get(), 1, path);
        if (lookUp->step()) {
            LumivexWaveformListRecord record;
            Zentrix::prepareRecord(record);
            Zentrix::extractRecord(lookUp->get(), record);
            found.emplace(path, std::move(record));
        }
        lookUp->reset();
    }
    return found;
}

void LumivexWaveformList::selectPendingRowIds(std::vector<uint64_t>& out) const {
    // Takes every status other than 2 as pending, so a new status value would be picked up here as
    // well.
    out = queryNumbers({"SELECT rowid FROM " + quoteIdentifier(getTableName()) + " WHERE WaveformFileStatus <> 2", {}});
}

// ---------------------------------------------------------------- batch helpers

void LumivexPlaylist::selectByFilePaths(const std::vector<std::string>& filePaths,
                                        std::map<std::string, LumivexPlaylistRecord>& found) const {
    // Cleared before the early return, so an empty request cannot leave results from an earlier
    // call.
    found.clear();
    if (filePaths.empty()) return;
    // One look-up run per text, each an index search, on a statement the
    // connection keeps: every import batch asks twice.
    Zentrix::ReusedStatement lookUp(requireConnection(), "SELECT * FROM " + quoteIdentifier(getTableName()) +
                                                             " WHERE FilePaths = ? ORDER BY Id LIMIT 1");
    for (const auto& text : filePaths) {
        if (found.count(text)) continue;
        Zentrix::columns::text(lookUp->get(), 1, text);
        if (lookUp->step()) {
            LumivexPlaylistRecord record;
            Zentrix::extractRecord(lookUp->get(), record);
            // The key is the text asked for, so callers can look up the result with the string
            // they passed in.
            found.emplace(text, std::move(record));
        }
        lookUp->reset();
    }
}

// Batch form of the look-up by song: the row with the lowest Id stands for a song that occurs
// several times, and songs without a row are missing from the map.
void LumivexPlaylist::selectFirst(const std::vector<uint64_t>& songIds,
                                  std::map<uint64_t, LumivexPlaylistRecord>& found) const {
    found.clear();
    if (songIds.empty()) return;
    Zentrix::ReusedStatement lookUp(requireConnection(), "SELECT * FROM " + quoteIdentifier(getTableName()) +
                                                             " WHERE SongID = ? ORDER BY Id LIMIT 1");
    for (uint64_t songId : songIds) {
        if (found.count(songId)) continue;
        Zentrix::columns::integer(lookUp->get(), 1, asValue(songId));
        if (lookUp->step()) {
            LumivexPlaylistRecord record;
            Zentrix::extractRecord(lookUp->get(), record);
            found.emplace(songId, std::move(record));
        }
        // Ends the current row before the next id is bound; SQLite rejects a binding while the
        // statement is still active.
        lookUp->reset();
    }
}

// Deletes rows and returns the lowest nonzero position among them, the point from which the list
// needs renumbering. The rows behind it are not moved here; deleteByIdsAndRenumber does both. An
// empty list returns 0 without opening a transaction.
uint64_t LumivexPlaylist::deleteByIds(const std::vector<uint64_t>& ids, std::vector<LumivexPlaylistRecord>* removed) {
    if (ids.empty()) return 0;
    auto& connection = requireConnection();
    Zentrix::Transaction transaction(connection);
    fillNumberTable("removal_ids", ids);
    const std::string table = quoteIdentifier(getTableName());
    const std::string chosen = " WHERE Id IN (SELECT Id FROM temp.removal_ids)";
    // The copies and the lowest position must be read before the delete, as nothing can be learned
    // about the rows afterwards.
    if (removed) query({"SELECT * FROM " + table + chosen + " ORDER BY Id", {}}, *removed);
    const uint64_t first = queryNumber({"SELECT min(PlayOrder) FROM " + table + chosen + " AND PlayOrder != 0", {}});
    deleteRowsWhere({chosen, {}});
    execute({"DELETE FROM temp.removal_ids", {}});
    transaction.commit();
    return first;
}

// True when the rows from start on hold start, start + 1, ... each once (the
// state every edit keeps), read from the PlayOrder index alone.
bool LumivexPlaylist::isPlayOrderContiguousFrom(uint64_t start) const {
    auto& connection = requireConnection();
    // Protects the statement for as long as it is stepped and its columns are read.
    std::lock_guard lock(connection.mutex());
    Zentrix::PreparedStatement statement(connection, "SELECT count(*), count(DISTINCT PlayOrder), max(PlayOrder) FROM " +
                                                         quoteIdentifier(getTableName()) + " WHERE PlayOrder >= ?");
    Zentrix::columns::integer(statement.get(), 1, asValue(start));
    if (!statement.step()) return false;
    const auto rows = sqlite3_column_int64(statement.get(), 0);
    const auto distinct = sqlite3_column_int64(statement.get(), 1);
    const auto last = sqlite3_column_int64(statement.get(), 2);
    // Equal counts rule out duplicates, and the span rules out gaps. From 4, the positions 4, 5, 7
    // are three rows over a span of four and fail; 4, 5, 5 have just two distinct values and fail
    // too.
    return rows == distinct && last - asValue(start) + 1 == rows;
}

// Renumbering rewrites every row after the first removed one. In a playlist
// numbered without gaps each such row moves down by the number of removed
// rows before it, which one pass in table order applies from a small table of
// moves, instead of ranking the remaining rows and finding each by its Id.
// Otherwise the rows are ranked as renumberPlayOrderFrom does.
uint64_t LumivexPlaylist::deleteByIdsAndRenumber(const std::vector<uint64_t>& ids) {
    if (ids.empty()) return 0;
    auto& connection = requireConnection();
    Zentrix::Transaction transaction(connection);
    fillNumberTable("removal_ids", ids);
    const std::string table = quoteIdentifier(getTableName());
    const std::string chosen = " WHERE Id IN (SELECT Id FROM temp.removal_ids)";
    const uint64_t first = queryNumber({"SELECT min(PlayOrder) FROM " + table + chosen + " AND PlayOrder != 0", {}});
    // Has to be tested before the delete, which makes the gaps itself. A first of 0 means that no
    // removed row had a position, so there is nothing to move.
    const bool moveDown = first != 0 && isPlayOrderContiguousFrom(first);
    std::vector<int64_t> removedPositions;
    if (moveDown)
        for (uint64_t position :
             queryNumbers({"SELECT PlayOrder FROM " + table + chosen + " AND PlayOrder != 0 ORDER BY PlayOrder", {}}))
            removedPositions.push_back(static_cast<int64_t>(position));
    // From here on the positions of the removed rows exist only in removedPositions and first.
    deleteRowsWhere({chosen, {}});
    if (moveDown) {
        // Each row moves down by the number of removed positions before its
        // own, counted by a function of this statement alone (a binary
        // search, several times cheaper per row than a sub-select).
        Zentrix::ScopedSqlFunction removedBefore(connection, "lumivex_removed_before", [&](int64_t position) {
            return static_cast<int64_t>(std::lower_bound(removedPositions.begin(), removedPositions.end(), position) -
                                        removedPositions.begin());
        });
        // "+PlayOrder" keeps the PlayOrder index out of the row choice, so
        // the update walks the table once instead of collecting Ids first.
        execute({"UPDATE " + table + " SET PlayOrder = PlayOrder - lumivex_removed_before(PlayOrder) WHERE +PlayOrder > ?",
                 {asValue(first)}});
    } else if (first != 0) {
        // Closes the gaps by ranking, which also resolves duplicates and older gaps behind the
        // first removed row.
        renumberPlayOrderFrom(first);
    }
    execute({"DELETE FROM temp.removal_ids", {}});
    // Deleting and renumbering are committed together, so a failure in between does not leave a
    // half-numbered playlist.
    transaction.commit();
    return first;
}

// Numbers the rows from start onwards without gaps, in their present order, with Id deciding
// between equal positions. From 4, the positions 4, 7, 7, 9 become 4, 5, 6, 7.
void LumivexPlaylist::renumberPlayOrderFrom(uint64_t start) {
    const std::string table = quoteIdentifier(getTableName());
    // ROW_NUMBER begins at 1, so start - 1 is added to make the first row land on start. The last
    // condition leaves rows that already have the right number unwritten. The start value is bound
    // twice, once for the offset and once for the row filter.
    execute({"UPDATE " + table +
                 " SET PlayOrder = renumbered.position FROM (SELECT Id, ? - 1 + ROW_NUMBER() OVER "
                 "(ORDER BY PlayOrder, Id) AS position FROM " +
                 table + " WHERE PlayOrder >= ?) AS renumbered WHERE " + table +
                 ".Id = renumbered.Id AND PlayOrder != renumbered.position",
             {asValue(start), asValue(start)}});
}
