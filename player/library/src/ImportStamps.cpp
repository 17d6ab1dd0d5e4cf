/*
 * Remembers which files were imported and in what state, so that an unchanged file can be
 * recognised by its stamp. A map in memory answers the look-ups; an SQLite table carries it from
 * one run to the next. The map is filled from the table at the first find or remember, and later
 * changes go to both. When the table cannot be opened or written, the error is logged and the map
 * goes on alone. One mutex guards the map, and loadLocked expects its caller to hold it.
 */
#include <player/library/ImportStamps.h>

#include <player/library/PlaylistGroup.h>

#include "RecordStatements.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace Lumivex {

namespace {

// The layout of the stamps' table. A file of another layout (an older or a
// newer build) is emptied and started again: stamps only save work.
constexpr int kLayout = 1;

// Sources and Folder may be NULL, which means that they follow from Path. A change to the columns
// has to raise kLayout and be carried into the SELECT and INSERT below, which go by position.
constexpr const char* kCreateTable =
    "CREATE TABLE ImportStamps (Path TEXT PRIMARY KEY NOT NULL, Device INTEGER NOT NULL, Inode INTEGER NOT NULL, "
    "Size INTEGER NOT NULL, Modified INTEGER NOT NULL, Changed INTEGER NOT NULL, SongID INTEGER NOT NULL, "
    "FilePathsDigest INTEGER NOT NULL, Sources BLOB, HasAlbum INTEGER NOT NULL, Folder TEXT) WITHOUT ROWID";
// Serves forgetSongs, which deletes by song and would otherwise search the whole table for each
// one.
constexpr const char* kCreateIndex = "CREATE INDEX ImportStampsBySong ON ImportStamps (SongID)";

// Cuts at the last separator of either kind: /m/a.wav gives /m. A path without a separator comes
// back whole.
std::string folderOf(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(0, cut);
}

// Nearly every file is its song's only source in its own folder: those two
// are left out of the row and taken from the path when it is read.
bool isOwnSourceOnly(const std::string& path, const ImportedFile& file) {
    return file.sourcePaths.size() == 1 && file.sourcePaths.front() == path;
}

// A zero byte separates the paths because no file path can contain one; any printable character
// could be part of a name.
std::string joinSources(const std::vector<std::string>& sources) {
    std::string joined;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (i) joined += '\0';
        joined += sources[i];
    }
    return joined;
}

std::vector<std::string> splitSources(const std::string& joined) {
    std::vector<std::string> sources;
    size_t start = 0;
    for (size_t end = joined.find('\0'); end != std::string::npos; end = joined.find('\0', start)) {
        sources.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    // What follows the last separator is a path too, so a string without separators comes back as
    // a single path.
    sources.push_back(joined.substr(start));
    return sources;
}

// The length comes from SQLite and not from a terminator, so the zero bytes between joined sources
// survive. NULL and a value of no length both give an empty string.
std::string columnBytes(sqlite3_stmt* statement, int column) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes ? std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the bytes must stay alive and
// unchanged until the statement has run.
void bindBytes(Zentrix::PreparedStatement& statement, int position, const std::string& bytes, bool asText) {
    statement.check(asText ? sqlite3_bind_text(statement.get(), position, bytes.data(), static_cast<int>(bytes.size()),
                                               SQLITE_STATIC)
                           : sqlite3_bind_blob(statement.get(), position, bytes.data(), static_cast<int>(bytes.size()),
                                               SQLITE_STATIC));
}

}  // namespace

// The 64-bit FNV-1a hash: xor with the byte, then multiply, wrapping on overflow. Digests are
// stored in the table, so another formula would no longer match those of earlier runs.
uint64_t filePathsDigest(std::string_view filePaths) {
    uint64_t digest = 0xcbf29ce484222325ull;
    for (unsigned char c : filePaths) {
        digest ^= c;
        digest *= 0x100000001b3ull;
    }
    return digest;
}

// An empty path asks for a store in memory only, and a failure to open ends the same way instead
// of reaching the caller.
ImportStampStore::ImportStampStore(std::string path) : path_(std::move(path)) {
    if (path_.empty()) return;
    try {
        auto connection = Zentrix::SQLiteDatabase::getSession(path_, 4096);
        if (connection->isReadOnly()) throw std::runtime_error("the file can only be read");
        std::lock_guard lock(connection->mutex());
        // Dropping, creating and setting the version share one transaction, so an interrupted
        // start does not leave the new version number on a table of the old layout.
        Zentrix::Transaction transaction(*connection);
        int layout = 0;
        {
            // The inner block ends this query before the table is dropped, as SQLite refuses a
            // drop while another read is under way. A new file reports version 0 and so gets its
            // table here.
            Zentrix::PreparedStatement version(*connection, "PRAGMA user_version");
            if (version.step()) layout = sqlite3_column_int(version.get(), 0);
        }
        if (layout != kLayout) {
            Zentrix::PreparedStatement(*connection, "DROP TABLE IF EXISTS ImportStamps").run();
            Zentrix::PreparedStatement(*connection, kCreateTable).run();
            Zentrix::PreparedStatement(*connection, kCreateIndex).run();
            Zentrix::PreparedStatement(*connection, "PRAGMA user_version=" + std::to_string(kLayout)).run();
        }
        transaction.commit();
        // Set only after the commit, so a failure at any earlier step leaves connection_ null, the
        // sign for memory only.
        connection_ = std::move(connection);
    } catch (const std::exception& error) {
        logLibraryError("opening the import stamps \"" + path_ + "\" (kept in memory for this run)", error);
    }
}

ImportStampStore::~ImportStampStore() = default;

bool ImportStampStore::isPersistent() const {
    std::lock_guard lock(mutex_);
    return connection_ != nullptr;
}

// All at once on first use: one pass over the file costs less than a
// look-up per file of an import, and most imports ask for most stamps.
void ImportStampStore::loadLocked() {
    if (loaded_) return;
    // Marked before the reading, so a read that fails is not tried again at every look-up.
    loaded_ = true;
    if (!connection_) return;
    try {
        std::lock_guard connectionLock(connection_->mutex());
        Zentrix::PreparedStatement rows(*connection_,
                                        "SELECT Path, Device, Inode, Size, Modified, Changed, SongID, FilePathsDigest, "
                                        "Sources, HasAlbum, Folder FROM ImportStamps");
        while (rows.step()) {
            auto* statement = rows.get();
            std::string path = columnBytes(statement, 0);
            ImportedFile file;
            // SQLite integers are signed. The casts keep all 64 bits, so a digest with its top bit
            // set is stored as a negative number and comes back unchanged.
            file.stamp.device = static_cast<uint64_t>(sqlite3_column_int64(statement, 1));
            file.stamp.inode = static_cast<uint64_t>(sqlite3_column_int64(statement, 2));
            file.stamp.sizeBytes = sqlite3_column_int64(statement, 3);
            file.stamp.modifiedNs = sqlite3_column_int64(statement, 4);
            file.stamp.changedNs = sqlite3_column_int64(statement, 5);
            file.songId = static_cast<uint64_t>(sqlite3_column_int64(statement, 6));
            file.filePathsDigest = static_cast<uint64_t>(sqlite3_column_int64(statement, 7));
            // NULL stands for a file that is its own only source, the case isOwnSourceOnly picks
            // out when the row is written.
            file.sourcePaths = sqlite3_column_type(statement, 8) == SQLITE_NULL
                                   ? std::vector<std::string>{path}
                                   : splitSources(columnBytes(statement, 8));
            file.hasAlbum = sqlite3_column_int(statement, 9) != 0;
            file.firstSourceFolder =
                sqlite3_column_type(statement, 10) == SQLITE_NULL ? folderOf(path) : columnBytes(statement, 10);
            // The path is moved last, because the defaults for the sources and the folder are
            // still taken from it above.
            files_.insert_or_assign(std::move(path), std::move(file));
        }
    } catch (const std::exception& error) {
        // What was read stands: each stamp is still checked against its row.
        logLibraryError("reading the import stamps", error);
    }
}

// Answers only when the whole stamp matches, so an unknown file and a changed one look the same to
// the caller. The result is a copy and stays valid after the lock is released.
std::optional<ImportedFile> ImportStampStore::find(const std::string& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    loadLocked();
    const auto found = files_.find(path);
    if (found == files_.end() || !(found->second.stamp == stamp)) return std::nullopt;
    return found->second;
}

void ImportStampStore::remember(std::vector<std::pair<std::string, ImportedFile>> files) {
    if (files.empty()) return;
    std::lock_guard lock(mutex_);
    // Loaded before anything is added: a later load would put rows from the file over newer
    // entries whose write had failed.
    loadLocked();
    if (connection_) {
        try {
            // One transaction covers the whole batch, which spares a commit for each file.
            Zentrix::Transaction transaction(*connection_);
            Zentrix::PreparedStatement insert(*connection_,
                                              "INSERT OR REPLACE INTO ImportStamps (Path, Device, Inode, Size, Modified, "
                                              "Changed, SongID, FilePathsDigest, Sources, HasAlbum, Folder) "
                                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            for (const auto& [path, file] : files) {
                bindBytes(insert, 1, path, true);
                insert.check(sqlite3_bind_int64(insert.get(), 2, static_cast<int64_t>(file.stamp.device)));
                insert.check(sqlite3_bind_int64(insert.get(), 3, static_cast<int64_t>(file.stamp.inode)));
                insert.check(sqlite3_bind_int64(insert.get(), 4, file.stamp.sizeBytes));
                insert.check(sqlite3_bind_int64(insert.get(), 5, file.stamp.modifiedNs));
                insert.check(sqlite3_bind_int64(insert.get(), 6, file.stamp.changedNs));
                insert.check(sqlite3_bind_int64(insert.get(), 7, static_cast<int64_t>(file.songId)));
                insert.check(sqlite3_bind_int64(insert.get(), 8, static_cast<int64_t>(file.filePathsDigest)));
                // Lives to the end of this pass, beyond run(), because the binding only points at
                // its bytes.
                const std::string sources = joinSources(file.sourcePaths);
                // Position 9, like 11 below, is bound only when the value differs from what the
                // path gives; loadLocked relies on NULL in the other rows.
                if (!isOwnSourceOnly(path, file)) bindBytes(insert, 9, sources, false);
                insert.check(sqlite3_bind_int(insert.get(), 10, file.hasAlbum ? 1 : 0));
                if (file.firstSourceFolder != folderOf(path)) bindBytes(insert, 11, file.firstSourceFolder, true);
                insert.run();
            }
            transaction.commit();
        } catch (const std::exception& error) {
            // Those files are read again after a restart; nothing else is lost.
            logLibraryError("storing import stamps", error);
        }
    }
    // Comes after the table because the entries are moved out here. It also runs when the write
    // failed, so this run still knows the files. A path given twice keeps its last entry.
    for (auto& [path, file] : files) files_.insert_or_assign(std::move(path), std::move(file));
}

void ImportStampStore::forgetSongs(const std::vector<uint64_t>& songIds) {
    if (songIds.empty()) return;
    std::lock_guard lock(mutex_);
    // The set drops repeated ids, so each song is deleted once, and makes the test for every map
    // entry quick.
    const std::set<uint64_t> gone(songIds.begin(), songIds.end());
    // The map need not be loaded for this: if it is still empty, the later load reads only the
    // rows the delete below has left.
    std::erase_if(files_, [&](const auto& entry) { return gone.count(entry.second.songId) != 0; });
    if (!connection_) return;
    try {
        Zentrix::Transaction transaction(*connection_);
        Zentrix::PreparedStatement remove(*connection_, "DELETE FROM ImportStamps WHERE SongID = ?");
        // One song may own several stamps, one for each imported path, and a single delete removes
        // them all.
        for (uint64_t songId : gone) {
            remove.check(sqlite3_bind_int64(remove.get(), 1, static_cast<int64_t>(songId)));
            remove.run();
        }
        transaction.commit();
    } catch (const std::exception& error) {
        // A stamp left behind finds no row of its song and skips nothing.
        logLibraryError("removing import stamps", error);
    }
}

}  // namespace Lumivex
