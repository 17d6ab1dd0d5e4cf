#pragma once
// ReplayGain 1.0 loudness analysis: the equal-loudness filter, the mean
// square of every 50 ms block, a histogram of block levels in 0.01 dB steps up
// to 120 dB, its 95th percentile and the 64.82 dB reference. Track values per
// song, album values over all songs of a run.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/support/CThread.h>
#include <shared/signal/lock/CCriticalSection.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The equal-loudness filter: a second-order Butterworth high-pass, then the
// tenth-order Yule-Walker filter as five second-order sections.
class LoudnessFilter {
public:
    static constexpr int kSections = 6;
    static constexpr int kSetFloats = 31;

    LoudnessFilter();
    virtual ~LoudnessFilter() = default;

    // Loads the set of the rate (352800 and 384000 Hz use the 192000 Hz set)
    // and clears the state; the rate in use or a rate without a set changes
    // nothing. Returns the rate in use.
    uint32_t SetSampleRate(uint32_t sampleRate);
    uint32_t GetSampleRate() const { return sampleRate_; }
    void ClearState();
    void Process(const float* in, float* out, uint32_t count);

    // The published set of a rate: high-pass b0 b1 b2 a1 a2, Yule gain, then
    // five sections b0 b1 b2 a1 a2 (feedback subtracted); null for none.
    static const std::array<float, kSetFloats>* CoefficientSet(uint32_t sampleRate);

private:
    void Load(const std::array<float, kSetFloats>& set);

    uint32_t sampleRate_ = 0;
    // Per section b0, b1, b2, a1, a2 in the adding convention.
    alignas(16) float coefficients_[kSections][5] = {};
    alignas(16) float state_[kSections][4] = {};  // x1, x2, y1, y2
};

class ReplayGainCalculation {
public:
    static constexpr uint32_t kMaxBlock = 19200;  // 50 ms at 384000 Hz
    static constexpr int kBins = 12000;
    static constexpr float kReferenceDb = 64.82f;

    ReplayGainCalculation();
    virtual ~ReplayGainCalculation() = default;

    // Finishes the open track, then opens a new one. Rates whose 50 ms block
    // does not fit the block buffers open nothing.
    void Init(uint32_t sampleRate, uint32_t channels);
    void AnalyzeSamples(const float* const* channels, uint32_t count);
    void FinishTrack();

    float GetTrackGain(size_t index) const;
    float GetTrackPeak(size_t index) const;
    float GetAlbumGain();
    float GetAlbumPeak();
    size_t GetFinishedTrackCount() const { return trackGains_.size(); }
    bool IsTrackOpen() const { return channels_ != 0; }

    // 64.82 dB minus the level below which 95 % of the blocks lie; 0 for no blocks.
    static float GainFromHistogram(const std::vector<uint32_t>& histogram);

private:
    void ScoreBlock();

    std::array<LoudnessFilter, 2> filters_;
    std::array<std::vector<float>, 2> blocks_;
    std::vector<uint32_t> trackHistogram_;
    std::vector<uint32_t> albumHistogram_;
    std::vector<float> trackGains_;
    std::vector<float> trackPeaks_;
    uint32_t filled_ = 0;
    uint32_t blockLength_ = 2205;
    uint32_t channels_ = 0;
};

class ReplayGainAnalyzerListener {
public:
    virtual ~ReplayGainAnalyzerListener() = default;
    virtual void OnProgress(float percent, int32_t songIndex) = 0;
    virtual void OnCancelled() = 0;
    virtual void OnSongFinished(float trackGainDb, float trackPeak, int32_t songIndex) = 0;
    virtual void OnListFinished(float albumGainDb, float albumPeak) = 0;
    virtual void OnBlockDone() = 0;
};

// Analyses a list of songs on its own thread and reports through its
// listeners (called on that thread). DSD songs are decimated by 32 first.
class ReplayGainAnalyzer : public Lumivex::CThread {
public:
    static constexpr uint32_t kReadFrames = 65536;

    ReplayGainAnalyzer() = default;
    ~ReplayGainAnalyzer() override;

    void AddListener(ReplayGainAnalyzerListener* listener);
    void RemoveListener(ReplayGainAnalyzerListener* listener);
    // Appends the readers (not owned; they must outlive the run), clears the
    // pause and starts a run over the whole list.
    void AddSongs(const std::vector<CAudioPlayerInput*>& readers);
    void SetPriority(int32_t priority) { priority_ = priority; }
    void SetPaused(bool paused) { paused_.store(paused); }
    bool IsPaused() const { return paused_.load(); }

    void Run() override;

private:
    // Sleeps while paused; false when a stop was requested.
    bool WaitWhilePaused();
    template <typename F>
    void Notify(F&& f);

    CCriticalSection listenersLock_;
    std::vector<ReplayGainAnalyzerListener*> listeners_;
    std::vector<CAudioPlayerInput*> songs_;
    int32_t priority_ = 2;
    std::atomic<bool> paused_{false};
};
