#pragma once
// How each record travels through a statement, and the record statements
// themselves. Rows are many (a library holds 100,000 songs), so these run on
// SQLite's own prepared statements over the connector's handle, under the
// connection's lock: the per-column binding objects of the database library
// cost several times the whole budget of a large import. Position 1 (column
// 0 when reading) is the row's "Id"; the columns follow in table order.

#include <player/library/LibraryRecords.h>
#include <player/library/SQLiteDatabase.h>

#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Zentrix {

// One prepared statement, finalised when it goes.
class PreparedStatement {
public:
    PreparedStatement(DatabaseConnection& connection, const std::string& sql)
        : db_(Poco::Data::SQLite::Utility::dbHandle(connection.session())), sql_(sql) {
        const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr);
        if (rc != SQLITE_OK) fail(rc);
    }
    ~PreparedStatement() { sqlite3_finalize(statement_); }
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    sqlite3_stmt* get() const noexcept { return statement_; }

    // Binds the values of an SqlText from position first on.
    void bindValues(const SqlText& sql, int first = 1) {
        int position = first;
        for (const auto& value : sql.values) {
            if (const auto* number = std::get_if<int64_t>(&value))
                check(sqlite3_bind_int64(statement_, position++, *number));
            else {
                const auto& text = std::get<std::string>(value);
                check(sqlite3_bind_text(statement_, position++, text.data(), static_cast<int>(text.size()),
                                        SQLITE_TRANSIENT));
            }
        }
    }
    // True while rows come; throws on an error.
    bool step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(rc);
        return false;
    }
    // Runs a statement that returns no rows, then readies it for new values.
    void run() {
        while (step()) {
        }
        reset();
    }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    void check(int rc) {
        if (rc != SQLITE_OK) fail(rc);
    }

private:
    [[noreturn]] void fail(int rc) {
        Poco::Data::SQLite::Utility::throwException(db_, rc, sql_);
        throw std::runtime_error(sql_);  // not reached: the call above throws
    }

    sqlite3* db_;
    std::string sql_;
    sqlite3_stmt* statement_ = nullptr;
};

// A statement of the connection's reusable ones (DatabaseConnection::
// reusableStatement), held under the connection's lock and reset when done.
class ReusedStatement {
public:
    ReusedStatement(DatabaseConnection& connection, const std::string& sql)
        : lock_(connection.mutex()), statement_(connection.reusableStatement(sql)) {}
    ~ReusedStatement() { statement_.reset(); }
    ReusedStatement(const ReusedStatement&) = delete;
    ReusedStatement& operator=(const ReusedStatement&) = delete;

    PreparedStatement& operator*() noexcept { return statement_; }
    PreparedStatement* operator->() noexcept { return &statement_; }

private:
    std::unique_lock<std::recursive_mutex> lock_;
    PreparedStatement& statement_;
};

// A function of one integer argument, known to the connection only while
// this lives (for one statement of the caller's, under the connection's lock).
class ScopedSqlFunction {
public:
    using Function = std::function<int64_t(int64_t)>;
    ScopedSqlFunction(DatabaseConnection& connection, std::string name, Function function)
        : lock_(connection.mutex()),
          db_(Poco::Data::SQLite::Utility::dbHandle(connection.session())),
          name_(std::move(name)),
          function_(std::move(function)) {
        const int rc = sqlite3_create_function_v2(db_, name_.c_str(), 1, SQLITE_UTF8, &function_, &call, nullptr,
                                                  nullptr, nullptr);
        if (rc != SQLITE_OK) Poco::Data::SQLite::Utility::throwException(db_, rc, name_);
    }
    ~ScopedSqlFunction() {
        sqlite3_create_function_v2(db_, name_.c_str(), 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    ScopedSqlFunction(const ScopedSqlFunction&) = delete;
    ScopedSqlFunction& operator=(const ScopedSqlFunction&) = delete;

private:
    static void call(sqlite3_context* context, int, sqlite3_value** arguments) {
        const auto& function = *static_cast<Function*>(sqlite3_user_data(context));
        sqlite3_result_int64(context, function(sqlite3_value_int64(arguments[0])));
    }

    std::unique_lock<std::recursive_mutex> lock_;
    sqlite3* db_;
    std::string name_;
    Function function_;
};

// ---- writing ----

namespace columns {

inline void text(sqlite3_stmt* s, int position, const std::string& value) {
    sqlite3_bind_text(s, position, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}
inline void integer(sqlite3_stmt* s, int position, int64_t value) { sqlite3_bind_int64(s, position, value); }
inline void real(sqlite3_stmt* s, int position, float value) { sqlite3_bind_double(s, position, value); }
// Id 0 is a new row: NULL lets SQLite give it the next Id.
inline void id(sqlite3_stmt* s, uint64_t value) {
    if (value != 0)
        sqlite3_bind_int64(s, 1, static_cast<int64_t>(value));
    else
        sqlite3_bind_null(s, 1);
}
// A missing optional number is written as the empty text '', not as NULL.
template <class T>
void optional(sqlite3_stmt* s, int position, const std::optional<T>& value) {
    if (!value)
        sqlite3_bind_text(s, position, "", 0, SQLITE_STATIC);
    else if constexpr (std::is_floating_point_v<T>)
        sqlite3_bind_double(s, position, *value);
    else
        sqlite3_bind_int64(s, position, *value);
}

// ---- reading: a NULL column keeps the field's default ----

inline bool isNull(sqlite3_stmt* s, int column) { return sqlite3_column_type(s, column) == SQLITE_NULL; }
inline void read(sqlite3_stmt* s, int column, std::string& field) {
    if (isNull(s, column)) return;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    field.assign(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(s, column)));
}
template <class T>
void read(sqlite3_stmt* s, int column, T& field) {
    if (isNull(s, column)) return;
    if constexpr (std::is_floating_point_v<T>)
        field = static_cast<T>(sqlite3_column_double(s, column));
    else
        field = static_cast<T>(sqlite3_column_int64(s, column));
}
// An optional column: empty text or NULL is missing; any other content is
// read as the number (0 when it is not one).
// Only a text can be empty: the length of a number is not asked for, as
// SQLite would format the number as text to count it.
template <class T>
void readOptional(sqlite3_stmt* s, int column, std::optional<T>& field) {
    const int type = sqlite3_column_type(s, column);
    if (type == SQLITE_NULL || ((type == SQLITE_TEXT || type == SQLITE_BLOB) && sqlite3_column_bytes(s, column) == 0)) {
        field.reset();
        return;
    }
    T value{};
    read(s, column, value);
    field = value;
}

}  // namespace columns

inline void bindRecord(sqlite3_stmt* s, const LumivexPlaylistRecord& r) {
    using namespace columns;
    id(s, r.Id);
    integer(s, 2, static_cast<int64_t>(r.SongID));
    text(s, 3, r.FilePaths);
    integer(s, 4, static_cast<int64_t>(r.PlayOrder));
    integer(s, 5, r.LinkError ? 1 : 0);
    text(s, 6, r.Markers);
    text(s, 7, r.FileFormat);
    integer(s, 8, r.SampleRate);
    optional(s, 9, r.BitsPerSample);
    integer(s, 10, r.NumChannels);
    integer(s, 11, r.BitRate);
    text(s, 12, r.TotalTime);
    real(s, 13, r.Gain);
    real(s, 14, r.Balance);
    integer(s, 15, r.FadeInType);
    real(s, 16, r.FadeInTime);
    integer(s, 17, r.FadeOutType);
    real(s, 18, r.FadeOutTime);
    integer(s, 19, r.DCCut ? 1 : 0);
    text(s, 20, r.Title);
    text(s, 21, r.SortTitle);
    text(s, 22, r.internalSortTitle());
    text(s, 23, r.Artist);
    text(s, 24, r.SortArtist);
    text(s, 25, r.internalSortArtist());
    text(s, 26, r.Album);
    text(s, 27, r.SortAlbum);
    text(s, 28, r.internalSortAlbum());
    text(s, 29, r.AlbumArtist);
    text(s, 30, r.SortAlbumArtist);
    text(s, 31, r.internalSortAlbumArtist());
    text(s, 32, r.Genre);
    text(s, 33, r.Location);
    text(s, 34, r.RecDate);
    text(s, 35, r.RecTime);
    text(s, 36, r.AttachedPicturePath);
    text(s, 37, r.ISRC);
    text(s, 38, r.Publisher);
    text(s, 39, r.PublisherWebsite);
    optional(s, 40, r.TrackNumber);
    optional(s, 41, r.TotalTracks);
    optional(s, 42, r.DiscNumber);
    optional(s, 43, r.TotalDiscs);
    optional(s, 44, r.TitleReplayGain);
    optional(s, 45, r.TitlePeakLevel);
    optional(s, 46, r.AlbumReplayGain);
    optional(s, 47, r.AlbumPeakLevel);
    text(s, 48, r.iTunesPersistentID);
    integer(s, 49, r.PhonoEQType);
    integer(s, 50, r.FilePhonoEQType);
    integer(s, 51, r.InvertPhase ? 1 : 0);
}

// The four sort columns (21, 24, 27, 30) are written only.
inline void extractRecord(sqlite3_stmt* s, LumivexPlaylistRecord& r) {
    using namespace columns;
    read(s, 0, r.Id);
    read(s, 1, r.SongID);
    read(s, 2, r.FilePaths);
    read(s, 3, r.PlayOrder);
    read(s, 4, r.LinkError);
    read(s, 5, r.Markers);
    read(s, 6, r.FileFormat);
    read(s, 7, r.SampleRate);
    readOptional(s, 8, r.BitsPerSample);
    read(s, 9, r.NumChannels);
    read(s, 10, r.BitRate);
    read(s, 11, r.TotalTime);
    read(s, 12, r.Gain);
    read(s, 13, r.Balance);
    read(s, 14, r.FadeInType);
    read(s, 15, r.FadeInTime);
    read(s, 16, r.FadeOutType);
    read(s, 17, r.FadeOutTime);
    read(s, 18, r.DCCut);
    read(s, 19, r.Title);
    read(s, 20, r.SortTitle);
    read(s, 22, r.Artist);
    read(s, 23, r.SortArtist);
    read(s, 25, r.Album);
    read(s, 26, r.SortAlbum);
    read(s, 28, r.AlbumArtist);
    read(s, 29, r.SortAlbumArtist);
    read(s, 31, r.Genre);
    read(s, 32, r.Location);
    read(s, 33, r.RecDate);
    read(s, 34, r.RecTime);
    read(s, 35, r.AttachedPicturePath);
    read(s, 36, r.ISRC);
    read(s, 37, r.Publisher);
    read(s, 38, r.PublisherWebsite);
    readOptional(s, 39, r.TrackNumber);
    readOptional(s, 40, r.TotalTracks);
    readOptional(s, 41, r.DiscNumber);
    readOptional(s, 42, r.TotalDiscs);
    readOptional(s, 43, r.TitleReplayGain);
    readOptional(s, 44, r.TitlePeakLevel);
    readOptional(s, 45, r.AlbumReplayGain);
    readOptional(s, 46, r.AlbumPeakLevel);
    read(s, 47, r.iTunesPersistentID);
    read(s, 48, r.PhonoEQType);
    read(s, 49, r.FilePhonoEQType);
    read(s, 50, r.InvertPhase);
}

inline void bindRecord(sqlite3_stmt* s, const LumivexPlaylistDatabaseRecord& r) {
    columns::id(s, r.Id);
    columns::text(s, 2, r.PlaylistName);
    columns::text(s, 3, r.PlaylistSortField);
    columns::integer(s, 4, r.SortOrder);
}

inline void extractRecord(sqlite3_stmt* s, LumivexPlaylistDatabaseRecord& r) {
    columns::read(s, 0, r.Id);
    columns::read(s, 1, r.PlaylistName);
    columns::read(s, 2, r.PlaylistSortField);
    columns::read(s, 3, r.SortOrder);
}

inline void bindRecord(sqlite3_stmt* s, const LumivexWaveformListRecord& r) {
    columns::id(s, r.Id);
    columns::text(s, 2, r.AudioFilePath);
    columns::integer(s, 3, r.WaveformFileStatus);
}

inline void extractRecord(sqlite3_stmt* s, LumivexWaveformListRecord& r) {
    columns::read(s, 0, r.Id);
    columns::read(s, 1, r.AudioFilePath);
    columns::read(s, 2, r.WaveformFileStatus);
}

// Readies a record to take a row: the default record, so that a column the
// row holds as NULL (one an older table was given later) leaves its field at
// the default, whatever the record held before.
template <class Record>
void prepareRecord(Record& record) {
    record = Record{};
}

// Rows of a select into records (appended), on the connection under its lock.
template <class Record>
void selectRecordsInto(DatabaseConnection& connection, const SqlText& sql, std::vector<Record>& out) {
    std::lock_guard lock(connection.mutex());
    PreparedStatement statement(connection, sql.text);
    statement.bindValues(sql);
    Record record;
    while (statement.step()) {
        prepareRecord(record);
        extractRecord(statement.get(), record);
        out.push_back(std::move(record));
    }
}

inline constexpr size_t kIndexRebuildRows = 1000;
inline constexpr size_t kTextIndexGroupRows = 20;

// Records with an Id replace their rows, then those without become new rows,
// each group through one prepared statement; one transaction for both.
// Returns the rowid of the last row inserted.
template <class Record>
uint64_t insertOrReplaceRecords(SQLiteDatabase& table, const std::vector<Record>& records) {
    if (records.empty()) return 0;
    auto& connection = *table.connection();
    Transaction transaction(connection);
    // A batch at least as large as the table (an import into a new library)
    // builds the indexes once afterwards, which is many times quicker than
    // growing them a row at a time.
    const bool rebuildIndexes = records.size() >= kIndexRebuildRows && !table.isInBulkAddition() &&
                                records.size() >= table.countRows();
    if (rebuildIndexes) table.dropIndexes();
    // A smaller group still writes its text index rows in one statement
    // instead of one trigger run per row (see SQLiteDatabase::deleteRowsWhere).
    const bool textIndexAtEnd =
        !rebuildIndexes && records.size() >= kTextIndexGroupRows && table.setTextIndexInsertTriggerAside();
    std::vector<uint64_t> writtenIds;
    uint64_t newRows = 0;
    PreparedStatement statement(connection, table.makeInsertOrReplaceStatement());
    for (bool withId : {true, false}) {
        for (const auto& record : records) {
            if ((record.Id != 0) != withId) continue;
            bindRecord(statement.get(), record);
            statement.run();
            if (withId && textIndexAtEnd) writtenIds.push_back(record.Id);
            newRows += withId ? 0 : 1;
        }
    }
    const uint64_t lastRowId = table.getLastInsertRowId();
    // The new rows of one locked transaction take consecutive ids, the last
    // of them lastRowId.
    if (textIndexAtEnd)
        for (uint64_t k = newRows; k > 0; --k) writtenIds.push_back(lastRowId - k + 1);
    if (textIndexAtEnd) table.restoreTextIndexInsertTrigger(writtenIds);
    if (rebuildIndexes) table.createIndexes();
    transaction.commit();
    return lastRowId;
}

// insertOrReplaceRecords, then the records without Id receive the Ids of the
// rows just added, read under the same lock: the last insert's rowid counts
// down from the last record (the rows of one locked transaction are consecutive).
template <class Record>
void insertRecordsWithIds(SQLiteDatabase& table, std::vector<Record>& records) {
    if (records.empty()) return;
    auto& connection = *table.connection();
    Transaction transaction(connection);
    uint64_t next = insertOrReplaceRecords(table, records);
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->Id == 0) it->Id = next--;
    transaction.commit();
}

}  // namespace Zentrix
