/*
 * Runs imports and the analysis that follows them on two single-threaded pools, and shows the
 * import progress through three parameters. An import request becomes a job with a ticket. The job
 * reports its start and end back here, and while it runs it queues overview and ReplayGain jobs on
 * the second pool. managerLock_ guards the job lists, tickets, totals, flags and last report.
 * Pausing or shutting down first raises a flag that refuses new jobs, then empties both pools. A
 * timer publishes the progress, quickly during an import and ever more slowly after it.
 */
#include <player/library/jobs/ImportManager.h>

#include <player/library/jobs/ImportJob.h>
#include <player/library/jobs/ItunesImport.h>
#include <player/library/jobs/ReplayGainJob.h>
#include <player/library/jobs/Waveform.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>
#include <player/library/PlaylistManager.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace Lumivex {

namespace {

// The timer starts at the idle period and drops to the busy one when an import is queued. The busy
// period is also the step by which updateImportParameters slows it down again.
constexpr int kIdlePeriodMs = 1000;
constexpr int kBusyPeriodMs = 100;

// Writes the overview states the repository holds back. A failure keeps them
// held for the next write; rows never written read as not ready, and the
// resume job regenerates their overviews, so nothing is lost but time.
void flushOverviewStates(WaveformRepository& waveforms) {
    // Every exception ends here, because the destructor reaches this through shutdown, and one
    // leaving a destructor would terminate the process.
    try {
        waveforms.flushStatusWrites();
    } catch (...) {
    }
}

// Callers hold instanceMutex while they use the slot. They also call instanceMutex first, so the
// mutex is constructed before the slot and outlives it at program exit.
std::unique_ptr<ImportManager>& instanceSlot() {
    static std::unique_ptr<ImportManager> instance;
    return instance;
}

std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

// The pools' priorities 1 (imports) and 0 (analysis) of the 0-10 scale, both
// below the normal priority of playback and the user interface. JUCE's
// "background" is SCHED_IDLE on Linux: on a busy machine such a thread may
// not run for seconds, holding the library's lock the message thread waits
// for, and missing the half second a pool gives its threads to stop (after
// which JUCE cancels the thread and the process aborts). Both take "low".
constexpr auto kImportPriority = juce::Thread::Priority::low;
constexpr auto kAnalysisPriority = juce::Thread::Priority::low;

bool contains(const std::vector<ThreadPoolJobWithProgress*>& jobs, const ThreadPoolJobWithProgress* job) {
    return std::find(jobs.begin(), jobs.end(), job) != jobs.end();
}

}  // namespace

// Creates the manager on first use, under the lock, so two threads cannot build two. If
// construction throws, the slot stays empty and the next call tries again.
ImportManager& ImportManager::getInstance() {
    std::lock_guard lock(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_unique<ImportManager>(PlaylistManager::getInstance(), WaveformRepository::getInstance());
    return *slot;
}

// Still creates the manager if there is none; null means that this failed with a std::exception.
// Anything else thrown would terminate, as the function is noexcept.
ImportManager* ImportManager::getInstanceIfAvailable() noexcept {
    try {
        return &getInstance();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Unlike getInstance, this never creates a manager: null before the first use and after
// deleteInstance.
ImportManager* ImportManager::peekInstance() noexcept {
    std::lock_guard lock(instanceMutex());
    return instanceSlot().get();
}

void ImportManager::deleteInstance() {
    // Declared outside the locked block, so the manager is destroyed after the mutex is released.
    // Its destructor waits for running jobs without a limit, and other threads must not be shut
    // out of the instance functions meanwhile.
    std::unique_ptr<ImportManager> gone;
    {
        std::lock_guard lock(instanceMutex());
        gone = std::move(instanceSlot());
    }
}

// Each pool has one thread, so imports run one after another and a single currentImportJob_ is
// enough, while analysis can go on beside them.
ImportManager::ImportManager(PlaylistManager& library, WaveformRepository& waveforms)
    : library_(library),
      waveforms_(waveforms),
      importPool_(1, 0, kImportPriority),
      analysisPool_(1, 0, kAnalysisPriority),
      isProcessing_(LXParameterManager::getInstance().getParameter("Import/IsProcessing")),
      progress_(LXParameterManager::getInstance().getParameter("Import/Progress")),
      message_(LXParameterManager::getInstance().getParameter("Import/Message")) {
    startTimer(kIdlePeriodMs);
}

// The timer stops first, so that no callback meets a manager being torn down. If shutdown was
// called before, it only finds empty pools here.
ImportManager::~ImportManager() {
    stopTimer();
    shutdown();
}

bool ImportManager::isRefused() const {
    std::lock_guard lock(managerLock_);
    return shutDown_ || paused_;
}

bool ImportManager::isPaused() const {
    std::lock_guard lock(managerLock_);
    return paused_;
}

// ---------------------------------------------------------------- queueing

ImportManager::Ticket ImportManager::importFiles(const std::vector<std::string>& paths, ImportHooks hooks) {
    if (isRefused()) return 0;
    // An empty name means the library. It stays empty for a disc playlist and for the library's
    // own list. The job gets a name instead of a pointer because the playlist may be gone by the
    // time it writes; it looks the name up again at each write.
    std::string target;
    LumivexPlaylist* current = library_.getCurrentPlaylist();
    if (current && !library_.isDiscPlaylist(current) && current != library_.getLibraryGroupPlaylist(0))
        target = current->getTableName();
    // Built before the lock is taken, since the constructor asks the file system about each path
    // and sorts them.
    auto* job = new ImportJob(*this, target, paths, std::move(hooks));
    std::lock_guard lock(managerLock_);
    // Read under the same lock that queueImportJob takes again (managerLock_ has to be recursive
    // for this), so it is the very number given to this job. With nextTicket_ at 5, the job gets 5
    // and the counter moves to 6. A refused job yields 0 instead.
    const Ticket ticket = nextTicket_;
    if (!queueImportJob(job)) return 0;
    return ticket;
}

ImportManager::Ticket ImportManager::importFilesInto(const std::string& playlistName,
                                                     const std::vector<std::string>& paths, ImportHooks hooks) {
    if (isRefused()) return 0;
    auto* job = new ImportJob(*this, playlistName, paths, std::move(hooks));
    std::lock_guard lock(managerLock_);
    const Ticket ticket = nextTicket_;
    if (!queueImportJob(job)) return 0;
    return ticket;
}

ImportManager::Ticket ImportManager::importItunesLibrary(const std::string& libraryFile, ImportHooks hooks) {
    if (isRefused()) return 0;
    auto* job = new ItunesImportJob(
        *this, libraryFile.empty() ? CLXItunesLibraryImporter::findLibraryFile() : libraryFile, std::move(hooks));
    std::lock_guard lock(managerLock_);
    const Ticket ticket = nextTicket_;
    if (!queueImportJob(job)) return 0;
    return ticket;
}

// Takes ownership of the job in either case: a refused one is deleted here, an accepted one by the
// pool. The callers' earlier check only saves building a job; this one counts, as a pause may have
// come in between.
bool ImportManager::queueImportJob(ThreadPoolJobWithProgress* job) {
    if (isRefused()) {
        delete job;
        return false;
    }
    // Only a slower timer is restarted. Restarting one already at the busy period would begin its
    // interval anew, and a quick run of requests would keep putting off the update.
    if (getTimerInterval() > kBusyPeriodMs) startTimer(kBusyPeriodMs);
    std::lock_guard lock(managerLock_);
    importTotal_ += job->getTotal();
    // Listener and bookkeeping come before addJob, because jobStarted recognises an import by
    // finding it in importJobs_ and would otherwise take it for an analysis job.
    job->addListener(this);
    importJobs_.push_back(job);
    const Ticket ticket = nextTicket_++;
    tickets_[job] = ticket;
    openTickets_.insert(ticket);
    importPool_.addJob(job, true);
    return true;
}

// Owns the job as queueImportJob does, but gives it no ticket and adds nothing to the totals:
// neither waitForImport nor the progress fraction covers analysis.
bool ImportManager::queueAnalysisJob(ThreadPoolJobWithProgress* job) {
    if (isRefused()) {
        delete job;
        return false;
    }
    std::lock_guard lock(managerLock_);
    job->addListener(this);
    analysisPool_.addJob(job, true);
    return true;
}

void ImportManager::queueReplayGainJob(const std::vector<LumivexPlaylistRecord>& records, bool albumMode) {
    std::vector<uint64_t> songIds;
    for (const auto& record : records) songIds.push_back(record.SongID);
    queueReplayGainJobForSongIds(std::move(songIds), albumMode);
}

void ImportManager::queueReplayGainForRecord(const LumivexPlaylistRecord& record) {
    queueReplayGainJob({record}, false);
}

void ImportManager::queueReplayGainJobForSongIds(std::vector<uint64_t> songIds, bool albumMode) {
    if (isRefused()) return;
    queueAnalysisJob(new ReplayGainJob(library_, std::move(songIds), albumMode, &waveforms_));
}

void ImportManager::queueReplayGainForSongId(uint64_t songId) { queueReplayGainJobForSongIds({songId}, false); }

void ImportManager::queueWaveformJob(uint64_t waveformRowId) {
    if (isRefused()) return;
    queueAnalysisJob(new WaveformGenerateJob(waveforms_, waveformRowId));
}

void ImportManager::startResumeJob() {
    if (isRefused()) return;
    queueAnalysisJob(new ResumeJob(*this));
}

// ---------------------------------------------------------------- waiting

bool ImportManager::waitForImport(Ticket ticket, int timeoutMs) {
    // Ticket 0 stands for a refused import, so there is nothing to wait for. True means that the
    // import has left the bookkeeping, whether finished or cancelled, not that it succeeded; false
    // means the time ran out. The caller must not hold managerLock_, or the job could never close
    // its ticket.
    if (ticket == 0) return true;
    std::unique_lock lock(managerLock_);
    return ticketClosed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return openTickets_.count(ticket) == 0; });
}

// ---------------------------------------------------------------- job events

void ImportManager::jobStarted(ThreadPoolJobWithProgress& job) {
    std::lock_guard lock(managerLock_);
    if (contains(importJobs_, &job))
        currentImportJob_ = &job;
    else
        runningAnalysisJobs_.push_back(&job);
}

// Leaves the bookkeeping: the job is neither queued nor running any more.
void ImportManager::forgetImport(ThreadPoolJobWithProgress* job, bool countAsDone) {
    // The caller holds managerLock_. A finished job counts with its whole total, even if it
    // stopped early, so the overall fraction does not fall back.
    if (countAsDone) importDone_ += job->getTotal();
    std::erase(importJobs_, job);
    if (currentImportJob_ == job) currentImportJob_ = nullptr;
    if (auto found = tickets_.find(job); found != tickets_.end()) {
        openTickets_.erase(found->second);
        tickets_.erase(found);
    }
    ticketClosed_.notify_all();
}

void ImportManager::jobFinished(ThreadPoolJobWithProgress& job) {
    {
        std::lock_guard lock(managerLock_);
        if (contains(importJobs_, &job)) return forgetImport(&job, true);
        std::erase(runningAnalysisJobs_, &job);
    }
    // The last analysis job writes the overview states still held back
    // (the pool counts this job until it returns, so the manager stays busy).
    if (analysisPool_.getNumJobs() <= 1) flushOverviewStates(waveforms_);
}

// ---------------------------------------------------------------- stopping

void ImportManager::cancelAllJobs() { cancelImports(1000); }

// Stops imports only; analysis jobs go on. A negative waitMs waits without limit, otherwise a
// running import may outlast the call.
void ImportManager::cancelImports(int waitMs) {
    {
        std::lock_guard lock(managerLock_);
        // The lock keeps the job alive between the two calls, since jobFinished needs it too
        // before the pool can delete the job.
        if (currentImportJob_) {
            currentImportJob_->signalJobShouldExit();
            currentImportJob_->cancel();
        }
    }
    // Queued imports are deleted by the pool without running: they leave the
    // bookkeeping here, so the progress does not stay at "processing". The
    // running one reports its end itself before the pool lets go of it.
    std::vector<ThreadPoolJobWithProgress*> queued;
    {
        std::lock_guard lock(managerLock_);
        // A job the pool has already picked up may not have reached jobStarted yet, so the pool is
        // asked as well. Such a job is left to report its own end.
        for (auto* job : importJobs_)
            if (job != currentImportJob_ && !importPool_.isJobRunning(job)) queued.push_back(job);
        // Collected first and removed now, as forgetImport erases from importJobs_, the list
        // walked above. The total shrinks too, because these jobs will never count as done.
        for (auto* job : queued) {
            importTotal_ -= job->getTotal();
            forgetImport(job, false);
        }
    }
    // Called without managerLock_: the running job needs that lock in jobFinished, and with an
    // unlimited wait both sides would hang.
    importPool_.removeAllJobs(true, waitMs);
}

// Callers set paused_ or shutDown_ first, so nothing new is queued while the pools empty. It must
// not run on a thread of either pool, as it would wait for its own job. The overview states are
// written last, when no analysis job can add more.
void ImportManager::stopAllWork() {
    // Pausing and shutting down hand the library to others: no import may
    // run on after this.
    cancelImports(-1);
    {
        std::lock_guard lock(managerLock_);
        for (auto* job : runningAnalysisJobs_) {
            job->signalJobShouldExit();
            job->cancel();
        }
    }
    analysisPool_.removeAllJobs(true, -1);
    flushOverviewStates(waveforms_);
}

void ImportManager::pause() {
    {
        std::lock_guard lock(managerLock_);
        paused_ = true;
    }
    stopAllWork();
}

// Imports dropped by pause are not queued again. After shutdown this does nothing, since that
// state is final.
void ImportManager::resume() {
    {
        std::lock_guard lock(managerLock_);
        if (shutDown_) return;
        paused_ = false;
    }
    startResumeJob();
}

void ImportManager::shutdown() {
    {
        std::lock_guard lock(managerLock_);
        shutDown_ = true;
    }
    stopAllWork();
}

// Queued jobs count as well as running ones.
bool ImportManager::isBusy() const { return importPool_.getNumJobs() + analysisPool_.getNumJobs() > 0; }

// ---------------------------------------------------------------- reporting

void ImportManager::timerCallback() { updateImportParameters(); }

void ImportManager::updateImportParameters() {
    std::lock_guard lock(managerLock_);
    const bool importing = !importJobs_.empty();
    // Read before the parameter is overwritten: the change from 1 to 0 is what triggers the reset
    // below.
    const bool wasProcessing = isProcessing_ && isProcessing_->getValue().asInt() != 0;
    if (isProcessing_) isProcessing_->setValue(ParameterValue::fromInt(importing ? 1 : 0));
    if (importing) {
        // One fraction covers all imports queued since the list was last empty. With three jobs of
        // total 1, two finished and the third half done, it is 2.5 / 3, about 0.83.
        double done = importDone_;
        if (currentImportJob_) done += currentImportJob_->getDone();
        const double fraction = importTotal_ > 0 ? done / importTotal_ : 0.0;
        if (progress_) progress_->setValue(ParameterValue::fromFloat(static_cast<float>(fraction)));
        std::string title, message;
        if (currentImportJob_) {
            title = currentImportJob_->getTitle();
            message = currentImportJob_->getMessage();
        } else if (!runningAnalysisJobs_.empty()) {
            title = localisedText("Songlist_AnalyzeAudioData");
            for (auto* job : runningAnalysisJobs_)
                if (const auto text = job->getMessage(); !text.empty()) message += (message.empty() ? "" : ", ") + text;
        }
        if (message_)
            message_->setValue(ParameterValue::fromString(message.empty() ? title : title + " (" + message + ")"));
        return;
    }
    if (wasProcessing) {
        if (progress_) progress_->setValue(ParameterValue::fromFloat(0.0f));
        if (message_) message_->setValue(ParameterValue::fromString(""));
        importTotal_ = 0;
        importDone_ = 0;
    }
    // With no import left, each tick lengthens the period by 100 ms: 100, 200 and so on, reaching
    // 1000 after nine ticks and staying there.
    const int period = std::min(getTimerInterval() + kBusyPeriodMs, kIdlePeriodMs);
    if (period != getTimerInterval()) startTimer(period);
}

// ---------------------------------------------------------------- known files

std::optional<ImportManager::FileStamp> ImportManager::stampOf(const std::string& path) {
    // Missing files, folders and other non-regular paths get no stamp, so ImportJob reads them
    // without a look-up and does not remember them. stat follows symbolic links, so the stamp
    // describes the target.
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.sizeBytes = static_cast<int64_t>(st.st_size);
    // Seconds are widened before multiplying, so a narrow time type cannot overflow: 2 s and 5 ns
    // give 2,000,000,005. The change time is kept as well because it still moves when a program
    // sets the modification time back.
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return stamp;
}

std::optional<ImportManager::ImportedFile> ImportManager::findImportedFile(const std::string& path,
                                                                         const FileStamp& stamp) const {
    // Without a stamp store every file counts as unknown and is simply read again.
    auto* stamps = library_.importStamps();
    return stamps ? stamps->find(path, stamp) : std::nullopt;
}

void ImportManager::rememberFiles(std::vector<std::pair<std::string, ImportedFile>> files) {
    if (auto* stamps = library_.importStamps()) stamps->remember(std::move(files));
}

ImportReport ImportManager::getLastImportReport() const {
    std::lock_guard lock(managerLock_);
    return lastReport_;
}

void ImportManager::setLastImportReport(ImportReport report) {
    std::function<void(const ImportReport&)> listener;
    {
        std::lock_guard lock(managerLock_);
        lastReport_ = report;
        // Copied under the lock and called after it is released, so the listener may call back
        // into the manager without blocking other threads. It runs on the caller's thread, which
        // for ImportJob is the import pool's.
        listener = reportListener_;
    }
    if (listener) listener(report);
}

// An empty function turns reporting off. A report already being delivered may still reach the
// previous listener, as it works on a copy.
void ImportManager::setReportListener(std::function<void(const ImportReport&)> listener) {
    std::lock_guard lock(managerLock_);
    reportListener_ = std::move(listener);
}

}  // namespace Lumivex
