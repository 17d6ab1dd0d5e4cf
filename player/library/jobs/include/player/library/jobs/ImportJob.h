#pragma once
// One import request: files and folders (searched recursively) into one
// playlist, written in batches of 100 songs, with ReplayGain queued once per
// album at the end and at once for songs without an album.
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <atomic>
#include <map>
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
    void importPath(const std::string& path, double start, double weight);
    void addPending(std::unique_ptr<TrackInfo> info);
    void flushPending();
    std::vector<std::string> collectFolderFiles(const std::string& folder);
    bool write(std::vector<LumivexPlaylistRecord>& records);
    JobStatus finish();

    ImportManager& manager_;
    std::string targetName_;
    std::vector<std::string> files_;
    std::vector<std::string> folders_;
    std::atomic<double> progress_{0.0};
    std::vector<std::unique_ptr<TrackInfo>> pending_;
    std::map<std::string, std::vector<LumivexPlaylistRecord>> albumGroups_;
    ImportReport report_;
    ImportHooks hooks_;
};

}  // namespace Lumivex
