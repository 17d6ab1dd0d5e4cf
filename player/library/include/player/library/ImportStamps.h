#pragma once
// What lets an import of a folder again skip the audio files that have not
// changed since they were imported, also after the program restarts: for each
// file, the state it had on disk when it was read (its stamp) and the library
// song it became.
//
// The stamps live in a database file of their own beside the library
// ("LumivexImportStamps.db"), never in the library's file: other programs and
// older versions read every table of that file as a playlist.
//
// A stamp is a hint, never the truth: the caller skips a file only while the
// file's stamp is the same and the library still holds the stamped SongID
// with the same FilePaths text. Stamps are written after the songs'
// commit, so a crash leaves at most songs without stamps (read again at the
// next import); a stamp whose row another program removed finds no row.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Zentrix { class DatabaseConnection; }

namespace Lumivex {

// What identifies one state of a file on disk: a file whose stamp is the
// same still holds what was read from it (the change time moves with every
// write and cannot be set back).
struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t sizeBytes = 0;
    int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// A digest of a song's source text ("FilePaths", a few hundred bytes): what
// a stamp keeps to know its row still stands for the file. FNV-1a, 64 bits,
// the same in every build.
uint64_t filePathsDigest(std::string_view filePaths);

// An audio file as it was imported: its stamp, the song's SongID and the
// digest of its source text, the song's source files, whether it had an
// album, and the folder of its first source (for its album key).
struct ImportedFile {
    FileStamp stamp;
    uint64_t songId = 0;
    uint64_t filePathsDigest = 0;
    std::vector<std::string> sourcePaths;
    bool hasAlbum = false;
    std::string firstSourceFolder;
};

class ImportStampStore {
public:
    static constexpr const char* kFileName = "LumivexImportStamps.db";

    // The stamps kept in that file (an empty path: in memory for the run).
    // When it cannot be opened or written (a read-only folder, a full disk)
    // they are kept in memory for the run.
    explicit ImportStampStore(std::string path);
    ~ImportStampStore();
    ImportStampStore(const ImportStampStore&) = delete;
    ImportStampStore& operator=(const ImportStampStore&) = delete;

    // The file as imported when its stamp is still `stamp`.
    std::optional<ImportedFile> find(const std::string& path, const FileStamp& stamp);
    // Stores the stamps of files whose songs were committed (one transaction).
    void remember(std::vector<std::pair<std::string, ImportedFile>> files);
    // Removes the stamps of songs that left the library.
    void forgetSongs(const std::vector<uint64_t>& songIds);
    // Whether stamps outlive the run.
    bool isPersistent() const;

private:
    void loadLocked();

    std::string path_;
    mutable std::mutex mutex_;
    std::shared_ptr<Zentrix::DatabaseConnection> connection_;  // null: memory only
    bool loaded_ = false;
    std::unordered_map<std::string, ImportedFile> files_;  // guarded by mutex_
};

}  // namespace Lumivex
