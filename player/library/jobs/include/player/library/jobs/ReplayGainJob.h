#pragma once
// Measures title and album ReplayGain of songs of the library and stores the
// four values in their rows. Songs that already hold all four are not
// measured again; nothing is stored unless the whole set was measured.
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <shared/dsp/analysis/ReplayGain.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Lumivex {

class PlaylistManager;
class WaveformRepository;

class ReplayGainJob : public ThreadPoolJobWithProgress, private ReplayGainAnalyzerListener {
public:
    // The analyser is polled in steps of this length while it runs.
    static constexpr int kWaitStepMs = 1000;
    static constexpr int kStopTimeoutMs = 5000;

    // waveforms (when given) keeps the list of files under analysis.
    ReplayGainJob(PlaylistManager& library, std::vector<uint64_t> songIds, bool albumMode,
                  WaveformRepository* waveforms = nullptr);
    ~ReplayGainJob() override;

    double getTotal() const override { return static_cast<double>(songIds_.size()); }
    double getDone() const override;
    JobStatus run() override;
    void cancel() override;

    const std::vector<uint64_t>& getSongIds() const { return songIds_; }
    bool isAlbumMode() const { return albumMode_; }

private:
    void OnProgress(float percent, int32_t songIndex) override;
    void OnCancelled() override;
    void OnSongFinished(float trackGainDb, float trackPeak, int32_t songIndex) override;
    void OnListFinished(float albumGainDb, float albumPeak) override;
    // After every block the analysis gives way to playback that needs the disk.
    void OnBlockDone() override;

    PlaylistManager& library_;
    WaveformRepository* waveforms_ = nullptr;
    std::vector<uint64_t> songIds_;
    bool albumMode_;
    std::vector<std::string> names_;

    std::mutex resultsLock_;
    std::vector<float> titleGains_, titlePeaks_;
    std::optional<float> albumGain_, albumPeak_;
    std::atomic<float> songProgress_{0.0f};
    std::atomic<bool> cancelled_{false};

    std::mutex analyserLock_;
    ReplayGainAnalyzer* analyser_ = nullptr;
    juce::WaitableEvent ended_;
};

}  // namespace Lumivex
