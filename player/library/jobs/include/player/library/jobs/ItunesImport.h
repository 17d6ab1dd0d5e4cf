#pragma once
// Copies the songs of an iTunes library export (Apple's XML property list)
// into the current playlist: tags from the library, format data from the
// audio files. Tracks already imported (same Persistent ID) are passed over.
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Lumivex {

class ImportManager;

class CLXItunesLibraryImporter {
public:
    // "iTunes Library.xml" in the user's music folder's "iTunes" folder, else
    // "iTunes Music Library.xml" there (named even when it does not exist).
    static std::string findLibraryFile();
    // A "file://" location of the library as a local path.

    explicit CLXItunesLibraryImporter(std::string libraryFile);
    // Imports into the playlist of the library group named `targetName` (the
    // library when empty); `progress` runs from 0 to 1.
    // songsAdded (when set) receives the SongIDs new to the library after each write.
    void importLibrary(ImportManager& manager, const std::string& targetName, std::atomic<double>& progress,
                       const std::function<void(const std::vector<uint64_t>&)>& songsAdded = {});
    void cancel() { cancelled_.store(true); }

    // "Name 3/120" while the third of 120 tracks is read; empty before.
    std::string getMessage() const;
    int getSongsWritten() const { return songsWritten_; }
    // After an import that added nothing: why, as a text key (empty when the
    // refused files say it), and the track files that could not be read.
    const std::string& getEmptyReason() const { return emptyReason_; }
    const std::vector<std::string>& getRefusedFiles() const { return refusedFiles_; }
    bool libraryWriteFailed() const { return writeFailed_; }
    bool wasStopped() const { return stopped_; }
    const std::string& libraryFile() const { return libraryFile_; }

private:
    std::string libraryFile_;
    std::atomic<bool> cancelled_{false};
    std::atomic<int> trackCount_{1};
    std::atomic<int> currentIndex_{-1};
    mutable std::mutex nameLock_;
    std::string currentTrackName_;
    int songsWritten_ = 0;
    std::string emptyReason_;
    std::vector<std::string> refusedFiles_;
    bool writeFailed_ = false;
    bool stopped_ = false;
};

class ItunesImportJob : public ThreadPoolJobWithProgress {
public:
    ItunesImportJob(ImportManager& manager, std::string libraryFile, ImportHooks hooks = {});
    double getDone() const override { return progress_.load(); }
    JobStatus run() override;
    void cancel() override { importer_.cancel(); }
    std::string getMessage() const override { return importer_.getMessage(); }

private:
    ImportManager& manager_;
    CLXItunesLibraryImporter importer_;
    std::atomic<double> progress_{0.0};
    ImportHooks hooks_;
    ImportEnd end_{hooks_.finished};
};

}  // namespace Lumivex
