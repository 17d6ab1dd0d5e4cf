#pragma once
// One import request: files and folders (searched recursively) into one
// playlist, written in batches of 100 songs, with ReplayGain queued once per
// album at the end and at once for songs without an album.
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <atomic>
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
    // stamp; one whose file is unchanged since this manager imported it has
    // no info until its library row is found.
    struct PendingSong {
        std::unique_ptr<TrackInfo> info;
        std::string audioFilePath;
        std::optional<ImportManager::FileStamp> stamp;
        std::optional<ImportManager::ImportedFile> imported;
        std::optional<LumivexPlaylistRecord> knownRecord;
        PendingSong();
        PendingSong(PendingSong&&) noexcept;
        PendingSong& operator=(PendingSong&&) noexcept;
        ~PendingSong();
    };

    void importPath(const std::string& path, double start, double weight);
    void addPending(PendingSong song);
    void resolveKnownSongs();
    void flushPending();
    std::vector<std::string> collectFolderFiles(const std::string& folder);
    bool write(std::vector<LumivexPlaylistRecord>& records);
    JobStatus finish();

    ImportManager& manager_;
    std::string targetName_;
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
    std::atomic<double> progress_{0.0};
    std::vector<PendingSong> pending_;
    std::map<std::string, std::vector<LumivexPlaylistRecord>> albumGroups_;
    ImportReport report_;
    ImportHooks hooks_;
};

}  // namespace Lumivex
