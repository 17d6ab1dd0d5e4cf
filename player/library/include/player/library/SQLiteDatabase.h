#pragma once
// One table in one SQLite file, through Poco::Data's SQLite connector.
//
// Every file has one connection for the whole run, shared by all tables of
// that file and guarded by one lock: each operation of a table holds it for
// its statements, so threads never interleave on a connection and an Id read
// after an insert is that insert's. A Transaction holds the same lock for a
// group of operations and commits them together (or none of them).
//
// Values always travel as bound parameters. Names (table and column names,
// which come from user text for playlists) are quoted with embedded double
// quotes doubled; a name with a control character is refused.

#include <filesystem>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Poco::Data { class Session; }

namespace Zentrix {

class PreparedStatement;

// The path of a database that lives in memory for the connection's life.
inline constexpr const char* kInMemoryDatabase = ":memory:";

// The shared connection of one database file.
// Makes a folder of the library private to its user (0700); a folder the
// user does not own keeps its mode.
void makePrivateFolder(const std::filesystem::path& folder);

class DatabaseConnection {
public:
    // pageSize takes effect only in a new file, before anything is written.
    DatabaseConnection(const std::string& path, int pageSize);
    // A file that cannot be written (a read-only folder, file or mount, an
    // immutable file, a full disk) is read without writing or making
    // anything beside it, with the changes a log left by an earlier run
    // holds where SQLite can read them; every statement that would change
    // it fails.
    struct ReadOnly {};
    DatabaseConnection(const std::string& path, ReadOnly);
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    const std::string& path() const noexcept { return path_; }
    bool isReadOnly() const noexcept { return readOnly_; }
    // Whether a change can be written now (false for a read-only connection).
    bool isWritable();
    Poco::Data::Session& session() noexcept { return *session_; }
    std::recursive_mutex& mutex() noexcept { return mutex_; }

    // A statement of fixed text prepared once for the connection's life and
    // reset after each use, for statements that run very often (transaction
    // bounds, one-row updates): preparing one costs more than running it.
    // Call it under mutex() and finish with the statement before the next
    // call with the same text.
    PreparedStatement& reusableStatement(const std::string& sql);

private:
    friend class Transaction;
    void runReusable(const char* sql);

    std::string path_;
    bool readOnly_ = false;
    std::unique_ptr<Poco::Data::Session> session_;
    struct StatementCache;
    std::unique_ptr<StatementCache> statements_;  // finalised before the session closes
    std::recursive_mutex mutex_;
    int transactionDepth_ = 0;  // guarded by mutex_
    bool rollbackOnly_ = false; // an inner group failed: the outermost one rolls back
};

// Holds the file's lock and runs the enclosed statements as one transaction.
// Nested transactions on one file join the outermost one. commit() must be
// called for the changes to stay; a transaction left without it (an
// exception) rolls back.
class Transaction {
public:
    explicit Transaction(DatabaseConnection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    DatabaseConnection& connection_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool done_ = false;
};

// A statement text and the values bound to its "?" placeholders, in order.
struct SqlText {
    using Value = std::variant<int64_t, std::string>;
    std::string text;
    std::vector<Value> values;
};

class SQLiteDatabase {
public:
    explicit SQLiteDatabase(std::string tableName);
    virtual ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // ---- schema, answered by each table class ----
    virtual void setSearchText(const std::string& text);
    virtual std::string getColumnType(int index) const = 0;
    virtual int getColumnCount() const = 0;
    virtual std::string getColumnName(int index) const = 0;
    // A clause put behind ORDER BY in composed selects; empty for every table.
    virtual void getExtraClause(std::string& clause) const { clause.clear(); }
    // The columns searched when no single column is chosen.
    virtual void getSearchColumns(std::vector<std::string>& columns) const { columns.clear(); }

    // ---- files and tables ----
    // Rows of a song table carry their source description (a few hundred
    // bytes) in the table and in every sort index: 16 KiB pages hold several
    // times more of them than the default 4 KiB, which makes filling and
    // rewriting a large library about a quarter cheaper.
    static constexpr int kSongTablePageSize = 16384;
    // The connection of a file, created on first use (WAL journal, busy
    // timeout); a new file gets pages of pageSize bytes.
    static std::shared_ptr<DatabaseConnection> getSession(const std::string& path,
                                                          int pageSize = kSongTablePageSize);
    // A new writable session's settings: how long a statement waits for a
    // busy file, the page size of a new file, the WAL journal and its limits.
    static void configureSession(Poco::Data::Session& session, int pageSize);
    // Creates the table, or appends the columns an older file lacks; returns
    // the stored column count (without Id). A file that cannot be written
    // opens read-only when it holds the table with all its columns (the
    // file's connection is read-only from then on); otherwise this throws.
    int open(const std::string& path);
    // The table's file could only be opened for reading.
    bool isReadOnly() const noexcept { return connection_ != nullptr && connection_->isReadOnly(); }
    // The page size of a file this table is the first to open.
    virtual int newFilePageSize() const { return kSongTablePageSize; }
    // Renames the table in the file and in the object; a change of letter case
    // alone goes through an intermediate name.
    void renameTable(const std::string& newName);
    static void dropTable(const std::string& tableName, const std::string& path);
    // The file's table names in byte order, without "sqlite_sequence".
    static void listTables(std::vector<std::string>& names, const std::string& path);

    const std::string& getTableName() const noexcept { return tableName_; }
    int getStoredColumnCount() const noexcept { return storedColumnCount_; }
    DatabaseConnection* connection() const noexcept { return connection_.get(); }
    bool isOpen() const noexcept { return connection_ != nullptr; }

    // ---- search and sort state ----
    // Match modes: 0 the column starts with the text, 1 ends with it, else contains it.
    void setSearch(const std::string& text, const std::string& column, int matchMode = 2);
    void setSortColumns(const std::vector<std::string>& columns, int direction);
    std::vector<std::string> getSortColumns() const;
    int getSortDirection() const;
    std::string getSearchText() const;

    // ---- composed statements ----
    static std::string quoteIdentifier(std::string_view name);  // throws std::invalid_argument
    static std::string quoteLiteral(std::string_view text);
    // The LIKE pattern of a search text: "%" "_" and "\" escaped with "\".
    static std::string likePattern(std::string_view text, int matchMode);

    std::string makeOrderByClause() const;
    SqlText makeWhereClause() const;
    SqlText makeSelectStatement(const std::string& columns, bool useFilter) const;
    SqlText makePagedSelectStatement(uint64_t limit, uint64_t offset) const;
    // " LIMIT ? OFFSET ?" with the two numbers bound.
    static SqlText makeLimitClause(uint64_t limit, uint64_t offset);
    // Every column of the row with that Id.
    SqlText makeSelectByIdStatement(uint64_t id) const;
    std::string makeInsertOrReplaceStatement() const;
    // The same builders and queries under their other names.
    SqlText searchClause() const { return makeWhereClause(); }
    std::string orderClause() const { return makeOrderByClause(); }
    SqlText composeSelect(const std::string& columns, bool withSearch) const {
        return makeSelectStatement(columns, withSearch);
    }
    SqlText selectPageText(uint64_t limit, uint64_t offset) const { return makePagedSelectStatement(limit, offset); }
    SqlText selectByIdText(uint64_t id) const { return makeSelectByIdStatement(id); }
    std::string insertText() const { return makeInsertOrReplaceStatement(); }

    // ---- queries ----
    uint64_t countRows() const;
    uint64_t countRowsWhere() const;  // under the search filter
    std::vector<uint64_t> selectAllRowIds() const;
    // Row ids in the current sort order, filtered when asked.
    void selectRowIds(std::vector<uint64_t>& out, bool useFilter) const;
    void selectVisibleRowIds(std::set<uint64_t>& out) const;
    // Those of the ids that still exist, in the current sort order.
    void selectExistingIds(const std::set<uint64_t>& ids, std::vector<uint64_t>& out) const;
    // max(column) of a schema column; 0 for an empty table.
    uint64_t selectMax(const std::string& column) const;
    uint64_t getLastInsertRowId() const;
    uint64_t maxOf(const std::string& column) const { return selectMax(column); }
    uint64_t lastInsertRowId() const { return getLastInsertRowId(); }
    void deleteById(uint64_t id);

protected:
    // Runs a statement that returns nothing / one unsigned number / one column
    // of unsigned numbers, on this table's connection under its lock.
    void execute(const SqlText& sql) const;
    uint64_t queryNumber(const SqlText& sql) const;
    std::vector<uint64_t> queryNumbers(const SqlText& sql) const;
    DatabaseConnection& requireConnection() const;
    // Fills the connection's temporary table temp.<name> (one column "Id")
    // with the numbers, for statements about many rows at once. Call it inside
    // a Transaction and empty the table before the transaction ends.
    void fillNumberTable(const std::string& name, const std::vector<uint64_t>& numbers) const;
    std::unique_lock<std::recursive_mutex> lockState() const;
    // DELETE FROM the table with this clause (from " WHERE" on), the text
    // index kept up to date in one statement instead of row by row.
    void deleteRowsWhere(const SqlText& where);

public:
    // For a group of inserts inside a Transaction: the text index's insert
    // trigger goes aside (false when the table has no text index), and comes
    // back with the index brought up to date for the rows written.
    bool setTextIndexInsertTriggerAside();
    void restoreTextIndexInsertTrigger(const std::vector<uint64_t>& writtenIds);

protected:

private:
    int readStoredColumnCount() const;
    int openForWriting(const std::shared_ptr<DatabaseConnection>& connection);
    int openReadOnly(const std::shared_ptr<DatabaseConnection>& connection);
    // The file's shared connection, made read-only when it was not.
    static std::shared_ptr<DatabaseConnection> getReadOnlySession(const std::string& path);
    void createTable();
    void addMissingColumns(int first);
public:
    // Index upkeep, for statements that write many rows at once.
    void createIndexes();
    void dropIndexes();

    // A large addition of rows, spread over many commits: every commit would
    // rewrite the pages of each order index (and the text index) that its
    // rows land in, all over the index, so for as long as it lasts those
    // indexes are set aside and each is built once, sorted, at its end.
    // Reads stay right meanwhile (sorted without the index, searched by LIKE
    // alone); a table opened after a crash in between gets its indexes back.
    // Additions nest: the indexes come back when the last one ends.
    void beginBulkAddition();
    void endBulkAddition();
    bool isInBulkAddition() const;

private:
    void createIndex(const std::vector<std::string>& columns);
    void dropOrderAndTextIndexes();
    std::string indexName(const std::string& firstColumn) const;
    std::string textIndexName() const;
    void createTextIndex(const std::vector<std::string>& columns);
    void createTextIndexTriggers();
    void dropTextIndex();
    SqlText makeTextIndexFilter(const std::vector<std::string>& columns) const;

    std::shared_ptr<DatabaseConnection> connection_;
    std::string tableName_;
    int storedColumnCount_ = 0;
    std::vector<std::string> sortColumns_;
    int sortDirection_ = 0;
    std::string searchText_;
    std::string searchColumn_;
    int matchMode_ = 2;
    // Search and sort state when the table has no connection yet.
    mutable std::recursive_mutex unopenedMutex_;
    int bulkAdditions_ = 0;

protected:
    // The indexes the table's queries need, each a list of columns.
    virtual std::vector<std::vector<std::string>> getIndexes() const { return {}; }
    // The indexes that serve sorted reads only (created with the others): a
    // bulk addition builds them afresh at its end.
    virtual std::vector<std::vector<std::string>> getOrderIndexes() const { return {}; }
    // Columns searched through a trigram text index that narrows the rows a
    // LIKE search reads; none for a table searched by LIKE alone.
    virtual std::vector<std::string> getTextIndexColumns() const { return {}; }
};

}  // namespace Zentrix
