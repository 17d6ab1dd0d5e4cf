#include <player/library/jobs/ReplayGainJob.h>

#include <player/library/jobs/TrackInfo.h>

#include <player/audiofile/songedit/CSongRead.h>
#include <player/library/PlayerWait.h>
#include <player/library/PlaylistManager.h>

#include <player/library/jobs/Waveform.h>

namespace Lumivex {

ReplayGainJob::ReplayGainJob(PlaylistManager& library, std::vector<uint64_t> songIds, bool albumMode,
                             WaveformRepository* waveforms)
    : ThreadPoolJobWithProgress("ReplayGain"),
      library_(library),
      waveforms_(waveforms),
      songIds_(std::move(songIds)),
      albumMode_(albumMode) {}

ReplayGainJob::~ReplayGainJob() = default;

double ReplayGainJob::getDone() const {
    std::lock_guard lock(const_cast<std::mutex&>(resultsLock_));
    return static_cast<double>(titleGains_.size()) + songProgress_.load();
}

juce::ThreadPoolJob::JobStatus ReplayGainJob::run() {
    if (songIds_.empty()) return jobHasFinished;
    LumivexPlaylist* songs = library_.getLibraryGroupPlaylist(0);
    if (!songs) return jobHasFinished;

    std::vector<uint64_t> present;
    std::vector<LumivexPlaylistRecord> rows;
    bool needsAnalysis = false;
    for (uint64_t songId : songIds_) {
        LumivexPlaylistRecord row;
        if (!songs->selectFirst(row, songId)) continue;  // the song has gone
        present.push_back(songId);
        if (!row.TitleReplayGain || !row.TitlePeakLevel || !row.AlbumReplayGain || !row.AlbumPeakLevel)
            needsAnalysis = true;
        names_.push_back(row.Title);
        rows.push_back(std::move(row));
    }
    songIds_ = present;
    // An import of known songs queues their albums again: with every value
    // present, no file is opened.
    if (!needsAnalysis || rows.empty()) return jobHasFinished;
    // A file whose analysis crashed an earlier run is not analysed again.
    std::vector<std::string> paths;
    for (const auto& row : rows) {
        TrackInfo info;
        info.loadFromRecord(row);
        for (auto& path : info.collectFilePaths()) {
            if (waveforms_ && waveforms_->isAnalysisRefused(path)) return jobHasFinished;
            paths.push_back(std::move(path));
        }
    }
    const WaveformRepository::AnalysisScope analysing(waveforms_, paths);
    std::vector<std::unique_ptr<CSongRead>> readers;
    for (const auto& row : rows) {
        TrackInfo info;
        info.loadFromRecord(row);
        auto reader = std::make_unique<CSongRead>();
        waitWhilePlayerBusy();
        info.readFromSong(*reader);
        waitWhilePlayerBusy();
        readers.push_back(std::move(reader));
    }

    auto analyser = std::make_unique<ReplayGainAnalyzer>();
    analyser->AddListener(this);
    setProgressText(localisedText("Songlist_AnalyzeAudioData"), names_.front());
    bool ran = false;
    {
        std::lock_guard lock(analyserLock_);
        if (!cancelled_.load() && !shouldExit()) {
            analyser_ = analyser.get();
            std::vector<CAudioPlayerInput*> inputs;
            for (auto& reader : readers) inputs.push_back(reader.get());
            analyser->AddSongs(inputs);
            ran = true;
        }
    }
    // The wait ends when the analyser reports its end, or when the job is
    // told to stop and the analyser is no longer running.
    while (ran && !ended_.wait(kWaitStepMs))
        if ((cancelled_.load() || shouldExit()) && !analyser->IsRunning()) break;
    {
        std::lock_guard lock(analyserLock_);
        analyser_ = nullptr;
    }
    analyser.reset();
    readers.clear();

    std::lock_guard lock(resultsLock_);
    if (!ran || cancelled_.load() || !albumGain_ || titleGains_.size() < songIds_.size()) return jobHasFinished;
    std::vector<PlaylistManager::ReplayGainResult> results;
    for (size_t i = 0; i < songIds_.size(); ++i) {
        const float albumGain = albumMode_ ? *albumGain_ : titleGains_[i];
        const float albumPeak = albumMode_ ? *albumPeak_ : titlePeaks_[i];
        results.push_back({songIds_[i], titleGains_[i], titlePeaks_[i], albumGain, albumPeak});
    }
    library_.storeReplayGains(results);
    return jobHasFinished;
}

void ReplayGainJob::cancel() {
    cancelled_.store(true);
    std::lock_guard lock(analyserLock_);
    if (analyser_) {
        try {
            analyser_->Stop();
        } catch (...) {
            // A thread that did not stop in time is abandoned; the run's wait
            // still ends because the job is cancelled.
        }
    }
    ended_.signal();
}

void ReplayGainJob::OnProgress(float percent, int32_t) { songProgress_.store(percent * 0.01f); }

void ReplayGainJob::OnCancelled() { ended_.signal(); }

void ReplayGainJob::OnSongFinished(float trackGainDb, float trackPeak, int32_t songIndex) {
    size_t next = 0;
    {
        std::lock_guard lock(resultsLock_);
        titleGains_.push_back(trackGainDb);
        titlePeaks_.push_back(trackPeak);
        next = titleGains_.size();
    }
    songProgress_.store(0.0f);
    if (next < names_.size()) setProgressText(localisedText("Songlist_AnalyzeAudioData"), names_[next]);
}

void ReplayGainJob::OnBlockDone() {
    // A long song is read in many blocks: playback that runs short of read-ahead
    // meanwhile gets the disk between two of them, and between songs too.
    PlayerWait::waitWhilePlayerBusy([this] { return cancelled_.load() || shouldExit(); });
}

void ReplayGainJob::OnListFinished(float albumGainDb, float albumPeak) {
    {
        std::lock_guard lock(resultsLock_);
        albumGain_ = albumGainDb;
        albumPeak_ = albumPeak;
    }
    ended_.signal();
}

}  // namespace Lumivex
