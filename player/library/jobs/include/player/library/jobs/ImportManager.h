#pragma once
// The song library's background work: imports on one pool thread, analysis
// (ReplayGain) on another; the progress of queued imports is published in
// "Import/IsProcessing", "Import/Progress" and "Import/Message".
//
// How the program uses it:
//   auto& imports = Lumivex::ImportManager::getInstance();   // after the playlist manager opened its databases
//   auto ticket = imports.importFiles({"/music/album", "/music/song.flac"});  // 0: refused (paused, shut down)
//   imports.waitForImport(ticket, 60000);   // optional; every wait has an end
//   imports.importItunesLibrary();           // "FileMenu/ImportItunesSong" (check the file exists first:
//                                            //  CLXItunesLibraryImporter::findLibraryFile)
//   imports.cancelAllJobs();                 // "Import/Cancel"
//   imports.pause(); imports.resume();       // around a recording (resume re-queues unfinished overviews)
//   imports.startResumeJob();                // at start-up
//   imports.shutdown();                      // at exit, before the playlist manager goes
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <player/library/ImportStamps.h>
#include <player/library/LibraryRecords.h>

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Lumivex {

class ParameterBase;
class PlaylistManager;
class WaveformRepository;

// What the last finished import did.
struct ImportReport {
    int songsWritten = 0;
    // Of those, the songs of files unchanged since they were imported (in
    // this run or before) whose library rows and analysis were complete: nothing was read,
    // written or queued for them.
    int songsUnchanged = 0;
    // Of those, the songs imported into the library that it held already
    // (their files imported before): an import of nothing else added nothing.
    int songsKnown = 0;
    // Files that opened but whose format, rate or channel count is refused,
    // and files no reader opens.
    std::vector<std::string> refusedFiles;
    // Song-list tracks with missing parts or a refused format.
    int skippedSongListTracks = 0;
    // Songs were read but the library refused to store them.
    bool libraryWriteFailed = false;
    // Why a named source gave no song: a text key and the source's path
    // ("Import_FolderEmpty", "Import_DiscUnreadable", "Import_ItunesLibraryDamaged", ...).
    std::vector<std::pair<std::string, std::string>> emptySources;
    // The import was stopped before its end (cancel, pause, shutdown).
    bool stopped = false;
};

// What an import tells its requester, on the import thread.
struct ImportHooks {
    // After each write: the SongIDs the library gave to the songs new to it.
    std::function<void(const std::vector<uint64_t>& newSongIds)> songsAdded;
    // Once, when the import job has written its last songs; ranToEnd is
    // false when a cancel, a pause or the shutdown stopped it before its end
    // (what it had read by then is written all the same), also for a job
    // stopped while it still waited for its turn, which never ran.
    std::function<void(bool ranToEnd)> finished;
};

// Tells an import job's `finished` hook exactly once: when the job ends, or
// as stopped when the job goes without having told it (the pool deletes a
// queued job that a pause or cancel removed before it ran; its requester
// would otherwise wait for an end that never comes).
class ImportEnd {
public:
    explicit ImportEnd(std::function<void(bool ranToEnd)> finished) : finished_(std::move(finished)) {}
    ~ImportEnd() { tell(false); }
    ImportEnd(const ImportEnd&) = delete;
    ImportEnd& operator=(const ImportEnd&) = delete;
    void tell(bool ranToEnd) {
        if (auto finished = std::exchange(finished_, {})) finished(ranToEnd);
    }

private:
    std::function<void(bool ranToEnd)> finished_;
};

class ImportManager : public ThreadPoolJobWithProgress::Listener, private juce::Timer {
public:
    using Ticket = uint64_t;

    // Throws when the overview store beside the library cannot be opened
    // (a folder that cannot be written, a full disk).
    static ImportManager& getInstance();
    // The manager, or null when it cannot be made: nothing can be imported then.
    static ImportManager* getInstanceIfAvailable() noexcept;
    // The manager when it exists; never makes one.
    static ImportManager* peekInstance() noexcept;
    static void deleteInstance();

    ImportManager(PlaylistManager& library, WaveformRepository& waveforms);
    ~ImportManager() override;

    // Into the selected playlist of the current group (the library when a
    // disc playlist is selected). 0 when refused (paused or shut down).
    Ticket importFiles(const std::vector<std::string>& paths, ImportHooks hooks = {});
    // Into the named playlist of the library group, whichever is selected
    // (the library when it is gone by the time the songs are written).
    Ticket importFilesInto(const std::string& playlistName, const std::vector<std::string>& paths,
                           ImportHooks hooks = {});
    // The songs of an iTunes library file (default: the user's) into the
    // selected playlist; nothing while a disc playlist is current.
    Ticket importItunesLibrary(const std::string& libraryFile = {}, ImportHooks hooks = {});
    // True once that import finished or was cancelled; false on timeout.
    bool waitForImport(Ticket ticket, int timeoutMs);

    void queueReplayGainJob(const std::vector<LumivexPlaylistRecord>& records, bool albumMode);
    void queueReplayGainForRecord(const LumivexPlaylistRecord& record);
    void queueReplayGainJobForSongIds(std::vector<uint64_t> songIds, bool albumMode);
    void queueReplayGainForSongId(uint64_t songId);
    void queueWaveformJob(uint64_t waveformRowId);
    // Queues the waveform jobs that an interruption left undone.
    void startResumeJob();

    // Jobs of any kind; the manager owns them from here (false and deleted when refused).
    bool queueImportJob(ThreadPoolJobWithProgress* job);
    bool queueAnalysisJob(ThreadPoolJobWithProgress* job);

    // Stops the running import and drops the queued ones; returns once the
    // running one has ended, or after a second at most (the message thread
    // never waits longer for a job; one that ends later reports its end
    // itself). Dropped imports leave the bookkeeping too.
    void cancelAllJobs();
    void pause();
    void resume();
    void shutdown();
    bool isBusy() const;
    bool isPaused() const;

    // The timer's work: publishes the import state (message thread).
    void updateImportParameters();
    int getTimerPeriod() const { return getTimerInterval(); }

    ImportReport getLastImportReport() const;
    // Also hands the report to the report listener (on the calling thread,
    // the import thread for imports).
    void setLastImportReport(ImportReport report);
    void setReportListener(std::function<void(const ImportReport&)> listener);
    PlaylistManager& library() const { return library_; }
    WaveformRepository& waveforms() const { return waveforms_; }

    using FileStamp = Lumivex::FileStamp;
    using ImportedFile = Lumivex::ImportedFile;
    // The stamp of a file, none when it cannot be read.
    static std::optional<FileStamp> stampOf(const std::string& path);
    // The file as imported into the library when its stamp is still `stamp`
    // (also before a restart: the library keeps the stamps). Lets an import
    // of a folder again skip re-reading the files that have not changed; the
    // caller still checks that the library holds the song's row.
    std::optional<ImportedFile> findImportedFile(const std::string& path, const FileStamp& stamp) const;
    // The files whose songs were just committed to the library.
    void rememberFiles(std::vector<std::pair<std::string, ImportedFile>> files);

    void jobStarted(ThreadPoolJobWithProgress& job) override;
    void jobFinished(ThreadPoolJobWithProgress& job) override;

private:
    void timerCallback() override;
    void stopAllWork();
    // cancelAllJobs with a bound on the wait for the running import (-1: none).
    void cancelImports(int waitMs);
    bool isRefused() const;
    void forgetImport(ThreadPoolJobWithProgress* job, bool countAsDone);

    PlaylistManager& library_;
    WaveformRepository& waveforms_;
    juce::ThreadPool importPool_;
    juce::ThreadPool analysisPool_;
    ParameterBase* isProcessing_;
    ParameterBase* progress_;
    ParameterBase* message_;

    mutable std::recursive_mutex managerLock_;
    bool shutDown_ = false;
    bool paused_ = false;
    std::vector<ThreadPoolJobWithProgress*> importJobs_;
    std::map<ThreadPoolJobWithProgress*, Ticket> tickets_;
    ThreadPoolJobWithProgress* currentImportJob_ = nullptr;
    double importTotal_ = 0;
    double importDone_ = 0;
    std::vector<ThreadPoolJobWithProgress*> runningAnalysisJobs_;
    Ticket nextTicket_ = 1;
    std::set<Ticket> openTickets_;
    std::condition_variable_any ticketClosed_;
    ImportReport lastReport_;
    std::function<void(const ImportReport&)> reportListener_;
};

}  // namespace Lumivex
