#pragma once
// One import request: files and folders (searched recursively) into one
// playlist, written in batches of 100 songs (the batches of about a second
// made durable by one commit), with ReplayGain queued once per
// album at the end and at once for songs without an album, for the songs
// whose rows lack it. A file unchanged since it was imported, whose song is
// in the library with its analysis, costs a look-up and nothing more.
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Lumivex {

class TrackInfo;

class ImportJob : public ThreadPoolJobWithProgress {
public:
    static constexpr size_t kBatchSongs = 100;
    // Full batches wait (at most this many songs, and this long) to be
    // written together in one commit.
    static constexpr size_t kGroupSongs = 2000;
    static constexpr int kGroupWaitMs = 1000;
    // An import that adds mostly new songs and has at least this many (and
    // at least as many as the library held) still to add builds the sort and
    // text indexes once at its end instead of commit by commit.
    static constexpr size_t kBulkAdditionSongs = 2 * kGroupSongs;

    // `targetName` names a playlist of the library group; empty (or a name
    // that is gone by the time songs are written) means the library.
    ImportJob(ImportManager& manager, std::string targetName, const std::vector<std::string>& paths,
              ImportHooks hooks = {});
    ~ImportJob() override;

    double getDone() const override { return progress_.load(); }
    JobStatus run() override;

    const std::vector<std::string>& files() const { return files_; }
    const std::vector<std::string>& folders() const { return folders_; }

private:
    // A song waiting for its batch. One from an audio file carries the file's
    // stamp; one whose file is unchanged since it was imported (before a
    // restart too) has no info until its library row is found.
    struct PendingSong {
        std::unique_ptr<TrackInfo> info;
        std::string audioFilePath;
        std::optional<ImportManager::FileStamp> stamp;
        std::optional<ImportManager::ImportedFile> imported;
        std::optional<LumivexPlaylistRecord> knownRecord;
        // Its library row holds its ReplayGain and its files' overviews are
        // made: nothing is registered or queued for it.
        bool analysed = false;
        PendingSong();
        PendingSong(PendingSong&&) noexcept;
        PendingSong& operator=(PendingSong&&) noexcept;
        ~PendingSong();
    };

    // The SongIDs of an album's songs in this import, and whether any of
    // them lacks its ReplayGain (then the whole album is measured again).
    struct AlbumGroup {
        std::vector<uint64_t> songIds;
        bool needsReplayGain = false;
    };

    bool writesIntoLibrary() const;
    void importPath(const std::string& path, double start, double weight);
    void addPending(PendingSong song);
    void resolveKnownSongs();
    void flushPending();
    void writeReadyBatches();
    std::vector<std::string> collectFolderFiles(const std::string& folder);
    bool write(std::vector<LumivexPlaylistRecord>& records);
    std::vector<bool> write(std::vector<std::vector<LumivexPlaylistRecord>>& batches);
    JobStatus importAll();
    JobStatus finish();
    void considerBulkAddition(size_t songs, size_t newSongs);
    void endBulkAddition();

    ImportManager& manager_;
    std::string targetName_;
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
    std::atomic<double> progress_{0.0};
    std::vector<PendingSong> pending_;
    // Batches read and resolved, not written yet, and when the first was ready.
    std::vector<std::vector<PendingSong>> readyBatches_;
    size_t readySongs_ = 0;
    std::chrono::steady_clock::time_point readySince_;
    std::map<std::string, AlbumGroup> albumGroups_;
    ImportReport report_;
    ImportHooks hooks_;
    ImportEnd end_{hooks_.finished};
    // Files of the current list not read yet, and whether the library's
    // indexes are set aside for this import.
    size_t filesAhead_ = 0;
    bool bulkAddition_ = false;
    // Songs read so far: a folder or disc that adds none says why.
    size_t songsRead_ = 0;
};

}  // namespace Lumivex
