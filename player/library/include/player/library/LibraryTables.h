#pragma once
// The three table classes of the song library: a playlist of songs, the
// playlist sort settings and the waveform list.

#include <player/library/LibraryRecords.h>
#include <player/library/SQLiteDatabase.h>

#include <map>
#include <set>
#include <string>
#include <vector>

// One playlist: a table of song rows.
class LumivexPlaylist : public Zentrix::SQLiteDatabase {
public:
    explicit LumivexPlaylist(std::string tableName) : SQLiteDatabase(std::move(tableName)) {}

    std::string getColumnType(int index) const override;
    int getColumnCount() const override;
    std::string getColumnName(int index) const override;
    void getSearchColumns(std::vector<std::string>& columns) const override;

    // ---- sort orders (the secondary columns take the first one's direction) ----
    void sortByPlayOrder(int order);
    void sortByTitle(int order);
    void sortByArtist(int order);
    void sortByAlbum(int order);
    void sortByGenre(int order);
    void sortByTime(int order);
    void sortByFormat(int order);
    // The order whose first column is the name ("PlayOrder", "InternalSortTitle",
    // "InternalSortArtist", "InternalSortAlbum", "Genre", "TotalTime",
    // "FileFormat"); any other name gives the PlayOrder order.
    void setSortField(const std::string& column, int order);
    // The first sort column, empty when there is none.
    std::string getSortField() const;
    // Data-column index of the first sort column: 2 (PlayOrder) when unsorted.
    int getSortColumn() const;

    void setTitleFilter(const std::string& text);
    void setArtistFilter(const std::string& text);
    void setAlbumFilter(const std::string& text);

    // ---- rows ----
    // Stores the records as one transaction: those with an Id replace their
    // rows, the others become new rows. Ids of the records are not changed.
    void store(const std::vector<LumivexPlaylistRecord>& records);
    // store, then the records without Id receive the Ids of their new rows.
    void insertRecords(std::vector<LumivexPlaylistRecord>& records);
    bool selectById(LumivexPlaylistRecord& record, uint64_t id) const;
    // A page of rows under the search filter in the sort order.
    void selectPage(std::vector<LumivexPlaylistRecord>& out, uint64_t limit, uint64_t offset) const;
    void selectAllRecords(std::vector<LumivexPlaylistRecord>& out) const;
    bool selectBySongId(std::vector<LumivexPlaylistRecord>& out, uint64_t songId) const;
    bool selectFirst(LumivexPlaylistRecord& record, uint64_t songId) const;
    bool selectByPlayOrder(LumivexPlaylistRecord& record, uint64_t playOrder) const;
    bool selectFromPlayOrder(std::vector<LumivexPlaylistRecord>& out, uint64_t from) const;
    bool selectPlayOrderRange(std::vector<LumivexPlaylistRecord>& out, uint64_t from, uint64_t to) const;
    // The rows from PlayOrder `from` up to, not including, `end` (the next
    // free PlayOrder after rows appended from `from`).
    bool selectUpToPlayOrder(std::vector<LumivexPlaylistRecord>& out, uint64_t from, uint64_t end) const;
    bool selectByFilePaths(std::vector<LumivexPlaylistRecord>& out, const std::string& filePaths) const;
    // For many FilePaths texts at once: the first row (lowest Id) of each text
    // that the table holds, keyed by the text.
    void selectByFilePaths(const std::vector<std::string>& filePaths,
                           std::map<std::string, LumivexPlaylistRecord>& found) const;
    void selectMissingReplayGain(std::vector<LumivexPlaylistRecord>& out) const;
    // The smallest non-zero PlayOrder of the rows of the song, 0 when there is
    // none.
    uint64_t getMinPlayOrderOfSong(uint64_t songId) const;
    uint64_t getMaxPlayOrder() const;
    uint64_t getMaxSongId() const;
    // Whether a row holds the iTunes Persistent ID; for many at once, those
    // of them that rows hold (one pass over the table).
    bool existsItunesSong(const std::string& persistentId) const;
    std::set<std::string> existsItunesSong(const std::vector<std::string>& persistentIds) const;
    // Every row of the song (of each of the songs) goes; one transaction.
    void deleteBySongId(uint64_t songId);
    void deleteBySongId(const std::vector<uint64_t>& songIds);
    void deletePlayOrderRange(uint64_t from, uint64_t to);
    // Every row holding a record's SongID takes the record's fields but keeps
    // its own Id and PlayOrder; one transaction.
    // Writes the record's four ReplayGain values into every row of its
    // SongID in place (no other column, so no index is touched).
    void updateReplayGainBySongId(const LumivexPlaylistRecord& record);
    void updateSongsBySongId(const std::vector<LumivexPlaylistRecord>& records);

    // For many SongIDs at once: the first row (lowest Id) of each that the
    // table holds, keyed by the SongID.
    void selectFirst(const std::vector<uint64_t>& songIds, std::map<uint64_t, LumivexPlaylistRecord>& found) const;
    // Deletes the rows of those Ids (one transaction); the rows found before
    // deletion go to removed when it is given. Returns the smallest non-zero
    // PlayOrder of the deleted rows, 0 when there is none.
    uint64_t deleteByIds(const std::vector<uint64_t>& ids, std::vector<LumivexPlaylistRecord>* removed = nullptr);
    // Deletes the rows of those Ids and closes the gaps they leave in the
    // play order, as deleteByIds followed by renumberPlayOrderFrom with the
    // value returned (one transaction).
    uint64_t deleteByIdsAndRenumber(const std::vector<uint64_t>& ids);
    // The rows with PlayOrder >= start, in PlayOrder order, take start,
    // start + 1, ... (one statement).
    void renumberPlayOrderFrom(uint64_t start);

    uint64_t getSongIdById(uint64_t id) const;
    // Non-zero SongIDs of those rows, each once, in the order of the Ids.
    void getSongIdsByIds(const std::vector<uint64_t>& ids, std::vector<uint64_t>& songIds) const;


protected:
    std::vector<std::vector<std::string>> getIndexes() const override;
    std::vector<std::vector<std::string>> getOrderIndexes() const override;
    std::vector<std::string> getTextIndexColumns() const override;

private:
    void query(const Zentrix::SqlText& sql, std::vector<LumivexPlaylistRecord>& out) const;
    bool isPlayOrderContiguousFrom(uint64_t start) const;
};

// The settings row of a playlist: its name, first sort column and direction; Id 0.
LumivexPlaylistDatabaseRecord makeSettingsRecord(const LumivexPlaylist& playlist);

// The sort settings of every playlist, one row per playlist name.
class LumivexPlaylistDatabase : public Zentrix::SQLiteDatabase {
public:
    explicit LumivexPlaylistDatabase(std::string tableName = "LumivexPlaylistDatabase")
        : SQLiteDatabase(std::move(tableName)) {}

    std::string getColumnType(int index) const override;
    int getColumnCount() const override;
    std::string getColumnName(int index) const override;
    void getSearchColumns(std::vector<std::string>& columns) const override;

    // Every row in Id order.
    void loadAll(std::vector<LumivexPlaylistDatabaseRecord>& out) const;
    void storeAll(const std::vector<LumivexPlaylistDatabaseRecord>& records);
    // storeAll, then the records without Id receive the Ids of their new rows.
    void insertRecords(std::vector<LumivexPlaylistDatabaseRecord>& records);
    // Replaces the rows of the given names by the given records (one
    // transaction), so the table keeps one row per playlist.
    void replaceByName(const std::vector<LumivexPlaylistDatabaseRecord>& records);
};

// The waveform-overview state of the audio files.
class LumivexWaveformList : public Zentrix::SQLiteDatabase {
public:
    explicit LumivexWaveformList(std::string tableName = "AllWaveforms") : SQLiteDatabase(std::move(tableName)) {}

    std::string getColumnType(int index) const override;
    int getColumnCount() const override;
    std::string getColumnName(int index) const override;
    // Rows of a path and a status: every commit of an import batch or of a
    // batch of status changes rewrites a few pages in place, and 16 KiB pages
    // made that four times the writes.
    int newFilePageSize() const override { return 4096; }

    void store(const std::vector<LumivexWaveformListRecord>& records);
    void insertRecords(std::vector<LumivexWaveformListRecord>& records);
    bool selectById(LumivexWaveformListRecord& record, uint64_t id) const;
    // Writes the status of the row with the record's Id and path in place;
    // false when there is no such row.
    bool updateStatus(const LumivexWaveformListRecord& record);
    bool selectByPath(LumivexWaveformListRecord& record, const std::string& path) const;
    // The paths of the list that have a row, through one prepared look-up.
    std::set<std::string> selectKnownPaths(const std::vector<std::string>& paths) const;
    // The row of each path that has one (the first), through one prepared look-up.
    std::map<std::string, LumivexWaveformListRecord> selectByPaths(const std::vector<std::string>& paths) const;
    void selectPendingRowIds(std::vector<uint64_t>& out) const;

protected:
    std::vector<std::vector<std::string>> getIndexes() const override;
};
