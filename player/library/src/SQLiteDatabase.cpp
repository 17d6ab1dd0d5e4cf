#include <player/library/SQLiteDatabase.h>

#include "RecordStatements.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Zentrix {

using namespace Poco::Data::Keywords;

namespace {

// How long a statement waits for another process that holds the file.
constexpr std::size_t kBusyTimeoutSeconds = 30;
// Opening a database file either works at once or never does (a folder in its
// place, no right to create it): the connector's default of a minute of
// retries would hold the program's start for that long.
constexpr std::size_t kOpenTimeoutSeconds = 1;

// Above this many rows that may hold a search text, a search walks the sort
// index instead of reading the candidates the text index names.
constexpr uint64_t kTextIndexMostRows = 2000;
// The trigrams of a search text the index is asked for, at most: a
// candidate must hold them all, so any of them narrow the rows as the
// comparison after them needs, and a long text (a page may send 70,000
// characters) asks no more of the index than a short one.
constexpr size_t kMostIndexTrigrams = 16;
// The longest LIKE pattern SQLite takes (its built-in limit).
constexpr size_t kMostLikePatternBytes = 50000;

std::string lowercaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string textIndexNameOf(const std::string& tableName) { return tableName + "/text"; }

}  // namespace

// ---- connection and transaction ----

namespace {

// The library is private to its user: a new database file is made 0600
// before SQLite opens it (SQLite gives its log files the same mode), an
// older one loses the other users' rights. A path that is a folder, a pipe
// or a device is refused at once (SQLite would wait on its busy timeout),
// as is one that cannot be created.
void prepareDatabaseFile(const std::string& path) {
    if (path == kInMemoryDatabase) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw std::runtime_error("\"" + path + "\" is not a regular file");
        if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
        for (const char* suffix : {"-wal", "-shm"}) {
            const std::string log = path + suffix;
            if (::lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
                ::chmod(log.c_str(), st.st_mode & 0700);
        }
        return;
    }
    const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (made < 0 && errno != EEXIST)
        throw std::runtime_error("\"" + path + "\" cannot be created: " + std::strerror(errno));
    if (made >= 0) ::close(made);
}

}  // namespace

void makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 ignored);
}

void SQLiteDatabase::configureSession(Poco::Data::Session& session, int pageSize) {
    // A statement that meets a busy or locked file waits for it this long.
    session.setConnectionTimeout(kBusyTimeoutSeconds);
    // Older files keep the page size they were made with.
    session << "PRAGMA page_size=" + std::to_string(pageSize), now;
    std::string mode;
    session << "PRAGMA journal_mode=WAL", into(mode), now;
    // With a write-ahead log a commit stays atomic and the file consistent
    // without a sync at every commit; a power cut may lose only the last ones.
    session << "PRAGMA synchronous=NORMAL", now;
    // A large transaction (an index built at the end of an import) grows the
    // log far beyond what the checkpoints after ordinary commits leave in it;
    // once copied into the file, the log goes back to about that size instead
    // of taking the space for good.
    session << "PRAGMA journal_size_limit=16777216", now;
    // A library of 100,000 songs keeps its sort indexes in memory while it is
    // filled or read page by page; look-up tables of one call stay in memory.
    session << "PRAGMA cache_size=-65536", now;
    session << "PRAGMA temp_store=MEMORY", now;
}

DatabaseConnection::DatabaseConnection(const std::string& path, int pageSize) : path_(path) {
    prepareDatabaseFile(path);
    session_ = std::make_unique<Poco::Data::Session>("SQLite", path, kOpenTimeoutSeconds);
    SQLiteDatabase::configureSession(*session_, pageSize);
    // SQLite opens a file this process may not write (a read-only file of
    // its own) for reading without a word, and the first change would fail
    // much later: it is found out now.
    if (!isWritable()) throw std::runtime_error("\"" + path + "\" can only be read");
}

bool DatabaseConnection::isWritable() {
    if (readOnly_) return false;
    std::lock_guard lock(mutex_);
    try {
        // The header's own user version, written back.
        int version = 0;
        *session_ << "PRAGMA user_version", into(version), now;
        *session_ << "PRAGMA user_version=" + std::to_string(version), now;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// A file: URI of a path, with the characters a URI gives a meaning escaped.
std::string fileUri(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7F) {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri;
}

// A read-only session on a file: URI, whose first look at the schema has
// shown the file to be one SQLite reads.
std::unique_ptr<Poco::Data::Session> readOnlySession(const std::string& uri) {
    auto session = std::make_unique<Poco::Data::Session>("SQLite", uri, kOpenTimeoutSeconds);
    *session << "PRAGMA cache_size=-65536", now;
    *session << "PRAGMA temp_store=MEMORY", now;
    int tables = 0;
    *session << "SELECT COUNT(*) FROM sqlite_master", into(tables), now;
    return session;
}

bool isRegularFile(const std::string& path, off_t leastSize) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= leastSize;
}

}  // namespace

DatabaseConnection::DatabaseConnection(const std::string& path, ReadOnly) : path_(path), readOnly_(true) {
    if (!isRegularFile(path, 0))
        throw std::runtime_error("\"" + path + "\" cannot be read");
    // A run that did not end in order (a crash, a kill, a quit cut short)
    // leaves its last changes in the log beside the file. SQLite reads them
    // without writing when the log and its index file are both there; the
    // index file is only read ("readonly_shm"), so nothing in the folder
    // changes or is made. Without them, or when that fails, the file is read
    // as it stands: "immutable" takes no locks and never looks for a log,
    // which a folder or mount that refuses writes would not allow otherwise.
    if (isRegularFile(path + "-wal", 1) && isRegularFile(path + "-shm", 0)) {
        try {
            session_ = readOnlySession(fileUri(path) + "?mode=ro&readonly_shm=1");
            return;
        } catch (const std::exception&) {
            // An index file SQLite cannot read, a log it cannot open: as below.
        }
    }
    session_ = readOnlySession(fileUri(path) + "?mode=ro&immutable=1");
}

struct DatabaseConnection::StatementCache {
    std::unordered_map<std::string, std::unique_ptr<PreparedStatement>> statements;
};

DatabaseConnection::~DatabaseConnection() { statements_.reset(); }

PreparedStatement& DatabaseConnection::reusableStatement(const std::string& sql) {
    std::lock_guard lock(mutex_);
    if (!statements_) statements_ = std::make_unique<StatementCache>();
    auto& slot = statements_->statements[sql];
    if (!slot) slot = std::make_unique<PreparedStatement>(*this, sql);
    return *slot;
}

void DatabaseConnection::runReusable(const char* sql) {
    std::lock_guard lock(mutex_);
    auto& statement = reusableStatement(sql);
    try {
        statement.run();
    } catch (...) {
        statement.reset();
        throw;
    }
}

Transaction::Transaction(DatabaseConnection& connection) : connection_(connection), lock_(connection.mutex_) {
    if (connection_.transactionDepth_ == 0) {
        connection_.rollbackOnly_ = false;
        connection_.runReusable("BEGIN IMMEDIATE");
    }
    ++connection_.transactionDepth_;
}

void Transaction::commit() {
    if (done_) return;
    done_ = true;
    if (--connection_.transactionDepth_ == 0) {
        if (connection_.rollbackOnly_) {
            connection_.rollbackOnly_ = false;
            connection_.runReusable("ROLLBACK");
            throw std::runtime_error("a nested group of statements failed; the transaction was rolled back");
        }
        try {
            connection_.runReusable("COMMIT");
        } catch (...) {
            try {
                connection_.runReusable("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    }
}

Transaction::~Transaction() {
    if (done_) return;
    if (--connection_.transactionDepth_ == 0) {
        connection_.rollbackOnly_ = false;
        try {
            connection_.runReusable("ROLLBACK");
        } catch (...) {
            // The connection is unusable anyway; the caller already sees the first error.
        }
    } else {
        connection_.rollbackOnly_ = true;
    }
}

// ---- table object ----

SQLiteDatabase::SQLiteDatabase(std::string tableName) : tableName_(std::move(tableName)) {}

SQLiteDatabase::~SQLiteDatabase() = default;

namespace {

// Every file's one connection, by path.
struct Connections {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<DatabaseConnection>> byPath;
};

Connections& connections() {
    static Connections all;
    return all;
}

}  // namespace

std::shared_ptr<DatabaseConnection> SQLiteDatabase::getSession(const std::string& path, int pageSize) {
    auto& all = connections();
    std::lock_guard lock(all.mutex);
    if (all.byPath.empty()) Poco::Data::SQLite::Connector::registerConnector();
    if (auto existing = all.byPath[path].lock()) return existing;
    std::shared_ptr<DatabaseConnection> made;
    try {
        made = std::make_shared<DatabaseConnection>(path, pageSize);
    } catch (const std::exception&) {
        // A file that exists but cannot be opened for writing is read as it stands.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw;
        made = std::make_shared<DatabaseConnection>(path, DatabaseConnection::ReadOnly{});
    }
    all.byPath[path] = made;
    return made;
}

std::shared_ptr<DatabaseConnection> SQLiteDatabase::getReadOnlySession(const std::string& path) {
    auto& all = connections();
    std::lock_guard lock(all.mutex);
    if (auto existing = all.byPath[path].lock(); existing && existing->isReadOnly()) return existing;
    // The file's other tables open on it from now on; those already open keep theirs.
    auto made = std::make_shared<DatabaseConnection>(path, DatabaseConnection::ReadOnly{});
    all.byPath[path] = made;
    return made;
}

std::unique_lock<std::recursive_mutex> SQLiteDatabase::lockState() const {
    if (connection_) return std::unique_lock(connection_->mutex());
    return std::unique_lock(unopenedMutex_);
}

DatabaseConnection& SQLiteDatabase::requireConnection() const {
    if (!connection_) throw std::logic_error("table \"" + tableName_ + "\" is not open");
    return *connection_;
}

void SQLiteDatabase::execute(const SqlText& sql) const {
    auto& connection = requireConnection();
    std::lock_guard lock(connection.mutex());
    PreparedStatement statement(connection, sql.text);
    statement.bindValues(sql);
    statement.run();
}

uint64_t SQLiteDatabase::queryNumber(const SqlText& sql) const {
    auto numbers = queryNumbers(sql);
    return numbers.empty() ? 0 : numbers.front();
}

// The first column of every row; NULL reads as 0.
std::vector<uint64_t> SQLiteDatabase::queryNumbers(const SqlText& sql) const {
    auto& connection = requireConnection();
    std::lock_guard lock(connection.mutex());
    PreparedStatement statement(connection, sql.text);
    statement.bindValues(sql);
    std::vector<uint64_t> values;
    while (statement.step()) values.push_back(static_cast<uint64_t>(sqlite3_column_int64(statement.get(), 0)));
    return values;
}

int SQLiteDatabase::open(const std::string& path) {
    auto connection = getSession(path, newFilePageSize());
    if (connection->isReadOnly()) return openReadOnly(connection);
    try {
        return openForWriting(connection);
    } catch (const std::exception&) {
        // A file that cannot be written (a read-only folder, file or mount, an
        // immutable file, a full disk): what it holds can still be shown.
        // Any other failure is the table's own.
        if (connection->isWritable()) throw;
        {
            std::lock_guard stateLock(unopenedMutex_);
            connection_.reset();
        }
        return openReadOnly(getReadOnlySession(path));
    }
}

int SQLiteDatabase::openReadOnly(const std::shared_ptr<DatabaseConnection>& connection) {
    std::lock_guard lock(connection->mutex());
    {
        std::lock_guard stateLock(unopenedMutex_);
        connection_ = connection;
    }
    const uint64_t exists =
        queryNumber({"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {tableName_}});
    const int stored = exists != 0 ? readStoredColumnCount() : 0;
    if (exists == 0 || stored < getColumnCount()) {
        std::lock_guard stateLock(unopenedMutex_);
        connection_.reset();
        throw std::runtime_error("the table \"" + tableName_ + "\" cannot be made in \"" + connection->path() +
                                 "\", which can only be read");
    }
    storedColumnCount_ = stored;
    return storedColumnCount_;
}

int SQLiteDatabase::openForWriting(const std::shared_ptr<DatabaseConnection>& connection) {
    std::lock_guard lock(connection->mutex());
    {
        std::lock_guard stateLock(unopenedMutex_);
        connection_ = connection;
    }
    Transaction transaction(*connection);
    const uint64_t exists =
        queryNumber({"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {tableName_}});
    if (exists != 0) {
        const int stored = readStoredColumnCount();
        if (stored < getColumnCount()) addMissingColumns(stored);
    } else {
        createTable();
    }
    createIndexes();
    storedColumnCount_ = readStoredColumnCount();
    transaction.commit();
    return storedColumnCount_;
}

int SQLiteDatabase::readStoredColumnCount() const {
    const uint64_t columns = queryNumber({"SELECT COUNT(*) FROM pragma_table_info(?)", {tableName_}});
    return columns == 0 ? 0 : static_cast<int>(columns - 1);
}

void SQLiteDatabase::createTable() {
    std::string text = "CREATE TABLE " + quoteIdentifier(tableName_) + " (Id INTEGER PRIMARY KEY AUTOINCREMENT";
    for (int i = 0; i < getColumnCount(); ++i)
        text += ", " + quoteIdentifier(getColumnName(i)) + " " + getColumnType(i);
    text += ")";
    execute({text, {}});
}

void SQLiteDatabase::addMissingColumns(int first) {
    for (int i = first; i < getColumnCount(); ++i)
        execute({"ALTER TABLE " + quoteIdentifier(tableName_) + " ADD COLUMN " + quoteIdentifier(getColumnName(i)) +
                     " " + getColumnType(i),
                 {}});
}

// Index names carry the table name, so they follow the table through renames.
std::string SQLiteDatabase::indexName(const std::string& firstColumn) const { return tableName_ + "/" + firstColumn; }

void SQLiteDatabase::createIndex(const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& column : columns) list += (list.empty() ? "" : ", ") + quoteIdentifier(column);
    execute({"CREATE INDEX IF NOT EXISTS " + quoteIdentifier(indexName(columns.front())) + " ON " +
                 quoteIdentifier(tableName_) + " (" + list + ")",
             {}});
}

// The indexes the table has now: during a bulk addition, its look-up indexes only.
void SQLiteDatabase::createIndexes() {
    for (const auto& columns : getIndexes()) createIndex(columns);
    if (bulkAdditions_ > 0) return;
    for (const auto& columns : getOrderIndexes()) createIndex(columns);
    if (const auto columns = getTextIndexColumns(); !columns.empty()) createTextIndex(columns);
}

void SQLiteDatabase::dropIndexes() {
    for (const auto& columns : getIndexes())
        execute({"DROP INDEX IF EXISTS " + quoteIdentifier(indexName(columns.front())), {}});
    dropOrderAndTextIndexes();
}

void SQLiteDatabase::dropOrderAndTextIndexes() {
    for (const auto& columns : getOrderIndexes())
        execute({"DROP INDEX IF EXISTS " + quoteIdentifier(indexName(columns.front())), {}});
    if (!getTextIndexColumns().empty()) dropTextIndex();
}

void SQLiteDatabase::beginBulkAddition() {
    auto& connection = requireConnection();
    std::lock_guard lock(connection.mutex());
    if (bulkAdditions_++ > 0) return;
    try {
        Transaction transaction(connection);
        dropOrderAndTextIndexes();
        transaction.commit();
    } catch (...) {
        --bulkAdditions_;
        throw;
    }
}

// Each index is built and committed on its own: the log then never holds
// more than the largest of them, and readers wait for one at a time.
void SQLiteDatabase::endBulkAddition() {
    auto& connection = requireConnection();
    std::lock_guard lock(connection.mutex());
    if (bulkAdditions_ == 0 || --bulkAdditions_ > 0) return;
    try {
        for (const auto& columns : getOrderIndexes()) {
            Transaction transaction(connection);
            createIndex(columns);
            transaction.commit();
        }
        if (const auto columns = getTextIndexColumns(); !columns.empty()) {
            Transaction transaction(connection);
            createTextIndex(columns);
            transaction.commit();
        }
    } catch (...) {
        // Reads keep going without the missing indexes; opening the table
        // again builds them.
        bulkAdditions_ = 1;
        throw;
    }
    // The indexes are in the file now (each large commit was copied there):
    // the log they went through is emptied.
    try {
        queryNumbers({"PRAGMA wal_checkpoint(TRUNCATE)", {}});
    } catch (...) {
        // A log left as it is costs only its space.
    }
}

bool SQLiteDatabase::isInBulkAddition() const {
    auto lock = lockState();
    return bulkAdditions_ > 0;
}

// The text index is an FTS5 table with the trigram tokenizer holding a copy of
// the searched columns under each row's Id, kept in step by triggers. Its
// matches are a superset of the LIKE matches (it folds case at least as widely
// as LIKE does), so the LIKE still decides which rows are found.
std::string SQLiteDatabase::textIndexName() const { return textIndexNameOf(tableName_); }

void SQLiteDatabase::createTextIndex(const std::vector<std::string>& columns) {
    const std::string table = quoteIdentifier(tableName_);
    const std::string index = quoteIdentifier(textIndexName());
    std::string list;
    for (const auto& column : columns) list += ", " + quoteIdentifier(column);
    const uint64_t exists =
        queryNumber({"SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {textIndexName()}});
    if (exists == 0) {
        execute({"CREATE VIRTUAL TABLE " + index + " USING fts5(" + list.substr(2) +
                     ", tokenize = 'trigram', detail = 'none')",
                 {}});
        execute({"INSERT INTO " + index + " (rowid" + list + ") SELECT Id" + list + " FROM " + table, {}});
    }
    createTextIndexTriggers();
}

void SQLiteDatabase::createTextIndexTriggers() {
    const auto columns = getTextIndexColumns();
    const std::string table = quoteIdentifier(tableName_);
    const std::string index = quoteIdentifier(textIndexName());
    std::string list, newValues;
    for (const auto& column : columns) {
        const std::string name = quoteIdentifier(column);
        list += ", " + name;
        newValues += ", new." + name;
    }
    // INSERT OR REPLACE removes a replaced row without running delete
    // triggers, so an added row first clears its Id from the index.
    execute({"CREATE TRIGGER IF NOT EXISTS " + quoteIdentifier(textIndexName() + "/insert") + " AFTER INSERT ON " +
                 table + " BEGIN DELETE FROM " + index + " WHERE rowid = new.Id; INSERT INTO " + index + " (rowid" +
                 list + ") VALUES (new.Id" + newValues + "); END",
             {}});
    execute({"CREATE TRIGGER IF NOT EXISTS " + quoteIdentifier(textIndexName() + "/delete") + " AFTER DELETE ON " +
                 table + " BEGIN DELETE FROM " + index + " WHERE rowid = old.Id; END",
             {}});
    // Only statements that set a searched column or the Id: renumbering the
    // play order leaves the index alone.
    execute({"CREATE TRIGGER IF NOT EXISTS " + quoteIdentifier(textIndexName() + "/update") + " AFTER UPDATE OF Id" +
                 list + " ON " + table + " BEGIN DELETE FROM " + index + " WHERE rowid = old.Id; INSERT INTO " +
                 index + " (rowid" + list + ") VALUES (new.Id" + newValues + "); END",
             {}});
}

// The triggers keep the text index right for every statement, but a trigger
// that writes the index makes it flush its pending changes to a new segment
// (and merge segments) at every row: for a statement over many rows that
// costs several times the statement itself. Such statements set the
// trigger aside and bring the index up to date in one statement instead.
// DDL is transactional, so a failure in between leaves the trigger in place.
void SQLiteDatabase::deleteRowsWhere(const SqlText& where) {
    const std::string table = quoteIdentifier(tableName_);
    if (getTextIndexColumns().empty() || bulkAdditions_ > 0) {
        execute({"DELETE FROM " + table + where.text, where.values});
        return;
    }
    const std::string index = quoteIdentifier(textIndexName());
    Transaction transaction(requireConnection());
    execute({"DROP TRIGGER IF EXISTS " + quoteIdentifier(textIndexName() + "/delete"), {}});
    execute({"DELETE FROM " + index + " WHERE rowid IN (SELECT Id FROM " + table + where.text + ")", where.values});
    execute({"DELETE FROM " + table + where.text, where.values});
    createTextIndexTriggers();
    transaction.commit();
}

bool SQLiteDatabase::setTextIndexInsertTriggerAside() {
    if (getTextIndexColumns().empty() || bulkAdditions_ > 0) return false;
    execute({"DROP TRIGGER IF EXISTS " + quoteIdentifier(textIndexName() + "/insert"), {}});
    return true;
}

void SQLiteDatabase::restoreTextIndexInsertTrigger(const std::vector<uint64_t>& writtenIds) {
    const std::string table = quoteIdentifier(tableName_);
    const std::string index = quoteIdentifier(textIndexName());
    std::string list;
    for (const auto& column : getTextIndexColumns()) list += ", " + quoteIdentifier(column);
    fillNumberTable("text_index_ids", writtenIds);
    execute({"DELETE FROM " + index + " WHERE rowid IN (SELECT Id FROM temp.text_index_ids)", {}});
    execute({"INSERT INTO " + index + " (rowid" + list + ") SELECT Id" + list + " FROM " + table +
                 " WHERE Id IN (SELECT Id FROM temp.text_index_ids)",
             {}});
    execute({"DELETE FROM temp.text_index_ids", {}});
    createTextIndexTriggers();
}

void SQLiteDatabase::dropTextIndex() {
    for (const char* trigger : {"/insert", "/delete", "/update"})
        execute({"DROP TRIGGER IF EXISTS " + quoteIdentifier(textIndexName() + trigger), {}});
    execute({"DROP TABLE IF EXISTS " + quoteIdentifier(textIndexName()), {}});
}

void SQLiteDatabase::renameTable(const std::string& newName) {
    quoteIdentifier(newName);  // refuse a bad name before anything changes
    auto lock = lockState();
    if (!connection_) {
        tableName_ = newName;
        return;
    }
    const std::string oldName = tableName_;
    try {
        Transaction transaction(*connection_);
        dropIndexes();
        if (lowercaseAscii(tableName_) == lowercaseAscii(newName)) {
            // SQLite compares table names ignoring case: go through another name.
            const std::string between = newName + "_";
            execute({"ALTER TABLE " + quoteIdentifier(tableName_) + " RENAME TO " + quoteIdentifier(between), {}});
            tableName_ = between;
        }
        execute({"ALTER TABLE " + quoteIdentifier(tableName_) + " RENAME TO " + quoteIdentifier(newName), {}});
        tableName_ = newName;
        createIndexes();
        transaction.commit();
    } catch (...) {
        tableName_ = oldName;  // the transaction put the file back too
        throw;
    }
}

void SQLiteDatabase::dropTable(const std::string& tableName, const std::string& path) {
    auto connection = getSession(path);
    std::lock_guard lock(connection->mutex());
    auto& session = connection->session();
    session << "DROP TABLE IF EXISTS " + quoteIdentifier(tableName), now;
    session << "DROP TABLE IF EXISTS " + quoteIdentifier(textIndexNameOf(tableName)), now;
    session << "VACUUM", now;
}

void SQLiteDatabase::listTables(std::vector<std::string>& names, const std::string& path) {
    auto connection = getSession(path);
    std::lock_guard lock(connection->mutex());
    names.clear();
    // Text indexes and their own tables are not tables of records.
    connection->session() << "SELECT name FROM sqlite_master WHERE type='table' AND name NOT IN (SELECT name FROM "
                             "pragma_table_list WHERE schema = 'main' AND type IN ('virtual', 'shadow')) ORDER BY name",
        into(names), now;
    auto found = std::find(names.begin(), names.end(), "sqlite_sequence");
    if (found != names.end()) names.erase(found);
}

// ---- search and sort state ----

void SQLiteDatabase::setSearchText(const std::string& text) { setSearch(text, {}, 2); }

void SQLiteDatabase::setSearch(const std::string& text, const std::string& column, int matchMode) {
    auto lock = lockState();
    searchText_ = text;
    searchColumn_ = column;
    matchMode_ = matchMode;
}

void SQLiteDatabase::setSortColumns(const std::vector<std::string>& columns, int direction) {
    auto lock = lockState();
    sortColumns_ = columns;
    sortDirection_ = direction == 1 ? 1 : 0;
}

std::vector<std::string> SQLiteDatabase::getSortColumns() const {
    auto lock = lockState();
    return sortColumns_;
}

int SQLiteDatabase::getSortDirection() const {
    auto lock = lockState();
    return sortDirection_;
}

std::string SQLiteDatabase::getSearchText() const {
    auto lock = lockState();
    return searchText_;
}

// ---- texts ----

std::string SQLiteDatabase::quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) throw std::invalid_argument("a name may not hold control characters");
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string SQLiteDatabase::quoteLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string SQLiteDatabase::likePattern(std::string_view text, int matchMode) {
    std::string escaped;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') escaped += '\\';
        escaped += c;
    }
    if (matchMode == 0) return escaped + "%";
    if (matchMode == 1) return "%" + escaped;
    return "%" + escaped + "%";
}

std::string SQLiteDatabase::makeOrderByClause() const {
    auto lock = lockState();
    if (sortColumns_.empty()) return {};
    const char* direction = sortDirection_ == 1 ? "DESC" : "ASC";
    std::string clause = "ORDER BY ";
    for (size_t i = 0; i < sortColumns_.size(); ++i) {
        if (i != 0) clause += ", ";
        clause += quoteIdentifier(sortColumns_[i]) + " " + direction;
    }
    return clause;
}

SqlText SQLiteDatabase::makeWhereClause() const {
    auto lock = lockState();
    SqlText clause;
    if (searchText_.empty()) return clause;
    const std::string pattern = likePattern(searchText_, matchMode_);
    std::vector<std::string> columns;
    if (!searchColumn_.empty())
        columns.push_back(searchColumn_);
    else
        getSearchColumns(columns);
    // SQLite refuses a LIKE pattern longer than its limit as an error of the
    // statement: a longer text is matched the same way (ASCII letters folded,
    // as LIKE folds them) by its position in the column instead.
    const bool longText = pattern.size() > kMostLikePatternBytes;
    for (size_t i = 0; i < columns.size(); ++i) {
        clause.text += i == 0 ? "WHERE " : " OR ";
        const std::string column = quoteIdentifier(columns[i]);
        if (!longText) {
            clause.text += column + " LIKE ? ESCAPE '\\'";
            clause.values.emplace_back(pattern);
        } else if (matchMode_ == 0) {
            clause.text += "instr(lower(" + column + "), lower(?)) = 1";
            clause.values.emplace_back(searchText_);
        } else if (matchMode_ == 1) {
            clause.text += "substr(lower(" + column + "), -length(?)) = lower(?)";
            clause.values.emplace_back(searchText_);
            clause.values.emplace_back(searchText_);
        } else {
            clause.text += "instr(lower(" + column + "), lower(?)) > 0";
            clause.values.emplace_back(searchText_);
        }
    }
    SqlText filter = makeTextIndexFilter(columns);
    if (!filter.text.empty()) {
        clause.text = "WHERE " + filter.text + " AND (" + clause.text.substr(6) + ")";
        clause.values.insert(clause.values.begin(), filter.values.begin(), filter.values.end());
    }
    return clause;
}

// The rows whose searched columns may hold the search text, or nothing when
// the text index cannot tell: a text under three characters has no trigram,
// and a column outside the index is searched by LIKE alone. The index keeps
// neither columns nor positions (a third of the cost of keeping them when a
// library is filled), so a candidate holds, in any searched column, every one
// of a set of trigrams that covers the text.
SqlText SQLiteDatabase::makeTextIndexFilter(const std::vector<std::string>& columns) const {
    const auto indexed = getTextIndexColumns();
    if (indexed.empty() || bulkAdditions_ > 0) return {};
    for (const auto& column : columns)
        if (std::find(indexed.begin(), indexed.end(), column) == indexed.end()) return {};
    // Character starts as the tokenizer reads UTF-8: a lead byte from 0xC0 up
    // takes the continuation bytes after it.
    std::vector<size_t> starts;
    for (size_t i = 0; i < searchText_.size();) {
        starts.push_back(i);
        const auto lead = static_cast<unsigned char>(searchText_[i++]);
        if (lead >= 0xC0)
            while (i < searchText_.size() && (static_cast<unsigned char>(searchText_[i]) & 0xC0) == 0x80) ++i;
    }
    if (starts.size() < 3) return {};
    starts.push_back(searchText_.size());
    const size_t characters = starts.size() - 1;
    std::string query;
    auto addTrigram = [&](size_t first) {
        query += query.empty() ? "\"" : " \"";
        for (size_t i = starts[first]; i < starts[first + 3]; ++i)
            query += searchText_[i] == '"' ? std::string("\"\"") : std::string(1, searchText_[i]);
        query += '"';
    };
    std::vector<size_t> firsts;
    for (size_t first = 0; first + 3 <= characters; first += 3) firsts.push_back(first);
    if (characters % 3 != 0) firsts.push_back(characters - 3);
    if (firsts.size() <= kMostIndexTrigrams) {
        for (const size_t first : firsts) addTrigram(first);
    } else {
        // Spread over the text, its first and last among them.
        for (size_t i = 0; i < kMostIndexTrigrams; ++i)
            addTrigram(firsts[i * (firsts.size() - 1) / (kMostIndexTrigrams - 1)]);
    }
    const std::string index = quoteIdentifier(textIndexName());
    // A text that many rows hold fills the first pages sooner by walking the
    // sort index than by sorting every candidate.
    if (connection_ &&
        queryNumber({"SELECT COUNT(*) FROM " + index + " WHERE " + index + " MATCH ?", {query}}) > kTextIndexMostRows)
        return {};
    return {"Id IN (SELECT rowid FROM " + index + " WHERE " + index + " MATCH ?)", {query}};
}

SqlText SQLiteDatabase::makeSelectStatement(const std::string& columns, bool useFilter) const {
    auto lock = lockState();
    SqlText sql{"SELECT " + columns + " FROM " + quoteIdentifier(tableName_), {}};
    if (useFilter) {
        SqlText where = makeWhereClause();
        if (!where.text.empty()) {
            sql.text += " " + where.text;
            sql.values = std::move(where.values);
        }
    }
    const std::string order = makeOrderByClause();
    if (!order.empty()) sql.text += " " + order;
    std::string extra;
    getExtraClause(extra);
    if (!extra.empty()) sql.text += " " + extra;
    return sql;
}

SqlText SQLiteDatabase::makeLimitClause(uint64_t limit, uint64_t offset) {
    return {" LIMIT ? OFFSET ?",
            {static_cast<int64_t>(std::min<uint64_t>(limit, INT64_MAX)),
             static_cast<int64_t>(std::min<uint64_t>(offset, INT64_MAX))}};
}

SqlText SQLiteDatabase::makePagedSelectStatement(uint64_t limit, uint64_t offset) const {
    SqlText sql = makeSelectStatement("*", true);
    SqlText page = makeLimitClause(limit, offset);
    sql.text += page.text;
    sql.values.insert(sql.values.end(), page.values.begin(), page.values.end());
    return sql;
}

SqlText SQLiteDatabase::makeSelectByIdStatement(uint64_t id) const {
    auto lock = lockState();
    return {"SELECT * FROM " + quoteIdentifier(tableName_) + " WHERE Id = ?",
            {static_cast<int64_t>(std::min<uint64_t>(id, INT64_MAX))}};
}

std::string SQLiteDatabase::makeInsertOrReplaceStatement() const {
    auto lock = lockState();
    std::string text = "INSERT OR REPLACE INTO " + quoteIdentifier(tableName_) + " VALUES(?";
    for (int i = 0; i < storedColumnCount_; ++i) text += ",?";
    return text + ")";
}

// ---- queries ----

uint64_t SQLiteDatabase::countRows() const {
    if (!connection_) return 0;
    return queryNumber({"SELECT COUNT(*) FROM " + quoteIdentifier(tableName_), {}});
}

uint64_t SQLiteDatabase::countRowsWhere() const {
    if (!connection_) return 0;
    auto lock = lockState();
    SqlText sql{"SELECT COUNT(*) FROM " + quoteIdentifier(tableName_), {}};
    SqlText where = makeWhereClause();
    if (!where.text.empty()) {
        sql.text += " " + where.text;
        sql.values = std::move(where.values);
    }
    return queryNumber(sql);
}

std::vector<uint64_t> SQLiteDatabase::selectAllRowIds() const {
    if (!connection_) return {};
    return queryNumbers({"SELECT rowid FROM " + quoteIdentifier(tableName_), {}});
}

void SQLiteDatabase::selectRowIds(std::vector<uint64_t>& out, bool useFilter) const {
    auto lock = lockState();
    out = queryNumbers(makeSelectStatement("rowid", useFilter));
}

void SQLiteDatabase::selectVisibleRowIds(std::set<uint64_t>& out) const {
    auto lock = lockState();
    SqlText sql{"SELECT rowid FROM " + quoteIdentifier(tableName_), {}};
    SqlText where = makeWhereClause();
    if (!where.text.empty()) {
        sql.text += " " + where.text;
        sql.values = std::move(where.values);
    }
    const auto ids = queryNumbers(sql);
    out.clear();
    out.insert(ids.begin(), ids.end());
}

void SQLiteDatabase::fillNumberTable(const std::string& name, const std::vector<uint64_t>& numbers) const {
    auto& connection = requireConnection();
    std::lock_guard lock(connection.mutex());
    execute({"CREATE TEMP TABLE IF NOT EXISTS " + name + " (Id INTEGER PRIMARY KEY)", {}});
    execute({"DELETE FROM temp." + name, {}});
    PreparedStatement insert(connection, "INSERT OR IGNORE INTO temp." + name + " VALUES(?)");
    for (uint64_t number : numbers) {
        columns::integer(insert.get(), 1, static_cast<int64_t>(number));
        insert.run();
    }
}

void SQLiteDatabase::selectExistingIds(const std::set<uint64_t>& ids, std::vector<uint64_t>& out) const {
    out.clear();
    if (ids.empty()) return;
    // The ids go through a temporary table, so a selection of any size is one
    // statement without a chain of ORs.
    auto& connection = requireConnection();
    Transaction transaction(connection);
    fillNumberTable("selection_ids", {ids.begin(), ids.end()});
    SqlText sql{"SELECT Id FROM " + quoteIdentifier(tableName_) + " WHERE Id IN (SELECT Id FROM temp.selection_ids)",
                {}};
    sql.text += " " + makeOrderByClause();
    out = queryNumbers(sql);
    execute({"DELETE FROM temp.selection_ids", {}});
    transaction.commit();
}

uint64_t SQLiteDatabase::selectMax(const std::string& column) const {
    return queryNumber({"SELECT max(" + quoteIdentifier(column) + ") FROM " + quoteIdentifier(tableName_), {}});
}

uint64_t SQLiteDatabase::getLastInsertRowId() const { return queryNumber({"select last_insert_rowid()", {}}); }

void SQLiteDatabase::deleteById(uint64_t id) {
    execute({"DELETE FROM " + quoteIdentifier(tableName_) + " WHERE Id = ?", {static_cast<int64_t>(id)}});
}

}  // namespace Zentrix
