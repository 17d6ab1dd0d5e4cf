/*
 * Measures track and album loudness for ReplayGain. Samples pass through LoudnessFilter, a chain
 * of second-order sections, and are cut into 50 ms blocks whose level goes into a histogram; the
 * gain comes from the level that the loudest twentieth of the blocks reach. ReplayGainCalculation
 * expects Init, then AnalyzeSamples, then FinishTrack for each track, and adds every track's
 * histogram to the album's. ReplayGainAnalyzer runs this over a list of readers in Run, reducing
 * DSD to a lower rate first, and reports to its listeners under a lock.
 */
#include <shared/dsp/analysis/ReplayGain.h>

#include <shared/dsp/filters/CDecimationFilter.h>
#include <platform/fpu/FpuGuard.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

using Set = std::array<float, LoudnessFilter::kSetFloats>;

struct RateSet {
    uint32_t rate;
    Set set;
};

// High-pass b0 b1 b2 a1 a2, Yule gain, Yule sections 1..5 as b0 b1 b2 a1 a2.
const RateSet kSets[] = {
    {44100, {0.985001743f, -1.97000349f, 0.985001743f, -1.96977854f, 0.970228493f, 0.0541865639f,
             1, 0.695306063f, 0.738259792f, 0.69509691f, 0.805202603f,
             1, 0.582404375f, 0.356531292f, -0.155026704f, 0.672842979f,
             1, -0.791587353f, 0.600801468f, -0.990774035f, 0.536901772f,
             1, -1.75189865f, 0.801473737f, -1.41274261f, 0.662063122f,
             1, 0.728556156f, -0.273396552f, -1.61501312f, 0.682794631f}},
    {48000, {0.986211896f, -1.97242379f, 0.986211896f, -1.97223377f, 0.97261399f, 0.0385759957f,
             1, 0.581152916f, 0.807148218f, 0.521192014f, 0.824359059f,
             1, 0.0189619791f, 0.330960274f, -0.350159258f, 0.700470686f,
             1, -0.939287782f, 0.663175344f, -0.993607879f, 0.554471374f,
             1, -1.75167894f, 0.795140564f, -1.44540572f, 0.668195784f,
             1, 1.53082299f, 0.530850947f, -1.57866538f, 0.650621831f}},
    {88200, {0.992472529f, -1.98494506f, 0.992472529f, -1.98488843f, 0.985001743f, 0.0266748201f,
             1, 1.0403161f, 0.998077333f, -0.933601558f, 0.595900655f,
             1, -0.992572129f, 0.829512358f, -1.31987679f, 0.787630141f,
             1, -1.27618861f, 0.524182081f, -1.65254414f, 0.786346614f,
             1, -1.3545872f, 0.673079312f, -1.74835634f, 0.805994332f,
             1, -1.68221867f, 0.705452383f, -0.663985789f, -0.202116072f}},
    {96000, {0.993082047f, -1.98616409f, 0.993082047f, -1.98611617f, 0.986211956f, 0.00588138308f,
             1, 0.206473693f, 1.00091624f, -1.17590594f, 0.785480618f,
             1, -0.464591593f, 0.226819068f, -1.38690841f, 0.793594241f,
             1, -1.13825965f, 0.760362327f, -1.65980244f, 0.783293009f,
             1, -1.50759077f, 0.735249758f, -1.74667847f, 0.797416687f,
             1, 0.160464361f, -0.845638275f, -0.00879283808f, -0.258840293f}},
    {176400, {0.996229172f, -1.99245834f, 0.996229172f, -1.99244416f, 0.992472529f, 0.00268568518f,
              1, 1.64505672f, 0.723258674f, -1.68433583f, 0.862664104f,
              1, -0.809071302f, 0.288232237f, -1.861992f, 0.90470916f,
              1, -1.26794791f, 0.733439088f, -1.92660105f, 0.941650927f,
              1, -1.8765099f, 0.895155311f, 1.07192552f, 0.2251928f,
              1, -0.865315139f, 0.117727749f, -1.17412448f, 0.239361331f}},
    {192000, {0.996535003f, -1.99307001f, 0.996535003f, -1.99305797f, 0.993082047f, 0.0118474215f,
              1, 1.91911197f, 1.00199258f, -1.71407402f, 0.874214113f,
              1, -0.585450351f, 1.00080609f, -1.84683371f, 0.890081465f,
              1, -1.6835829f, 0.884981096f, -1.87705469f, 0.889454007f,
              1, -1.72285724f, 0.785463333f, 1.25694335f, 0.360328406f,
              1, -1.83616698f, 0.844318748f, -1.06625402f, 0.121691436f}},
};

}  // namespace

// ---- LoudnessFilter ----

const Set* LoudnessFilter::CoefficientSet(uint32_t sampleRate) {
    // There are no sets of their own for these two rates, so they borrow the one for 192000. Other
    // rates without a set yield null, which SetSampleRate treats as a refusal.
    if (sampleRate == 352800 || sampleRate == 384000) sampleRate = 192000;
    for (const auto& s : kSets)
        if (s.rate == sampleRate) return &s.set;
    return nullptr;
}

LoudnessFilter::LoudnessFilter() { SetSampleRate(44100); }

// Returns the rate in force, which differs from the request when no set exists; the old
// coefficients and state then stay. Asking for the current rate returns early without clearing the
// state, so a caller starting a new signal must call ClearState itself, as Init does.
uint32_t LoudnessFilter::SetSampleRate(uint32_t sampleRate) {
    if (sampleRate == sampleRate_) return sampleRate_;
    const Set* set = CoefficientSet(sampleRate);
    if (set == nullptr) return sampleRate_;
    Load(*set);
    sampleRate_ = sampleRate;
    ClearState();
    return sampleRate_;
}

void LoudnessFilter::Load(const Set& set) {
    // Section 0: the high-pass; sections 1..5: the Yule-Walker filter with its
    // gain folded into the first section's numerator.
    for (int s = 0; s < kSections; ++s) {
        // Indexes 0 to 4 hold the high-pass and index 5 the gain, so the Yule sections start at 6
        // and take five values each: section 2 starts at 11.
        const float* src = s == 0 ? set.data() : set.data() + 6 + 5 * (s - 1);
        const float g = s == 1 ? set[5] : 1.0f;
        coefficients_[s][0] = src[0] * g;
        coefficients_[s][1] = src[1] * g;
        coefficients_[s][2] = src[2] * g;
        // The feedback terms are stored negated so that Process can add all five products.
        coefficients_[s][3] = -src[3];
        coefficients_[s][4] = -src[4];
    }
}

void LoudnessFilter::ClearState() {
    for (auto& s : state_) std::fill(std::begin(s), std::end(s), 0.0f);
}

// Each section keeps its last two inputs in z[0] and z[1] and its last two outputs in z[2] and
// z[3], and its output feeds the next section. The state outlives the call, so a signal may be
// split into calls at any point with the same result. Each input is read before its output is
// written, so in and out may be the same buffer.
void LoudnessFilter::Process(const float* in, float* out, uint32_t count) {
    platform::ScopedDspFloatMode mode;
    for (uint32_t i = 0; i < count; ++i) {
        float x = in[i];
        for (int s = 0; s < kSections; ++s) {
            const float* c = coefficients_[s];
            float* z = state_[s];
            const float y = c[0] * x + c[1] * z[0] + c[2] * z[1] + c[3] * z[2] + c[4] * z[3];
            // The older value must move before the newer one overwrites it; swapping these lines
            // would lose a sample of history.
            z[1] = z[0];
            z[0] = x;
            z[3] = z[2];
            z[2] = y;
            x = y;
        }
        out[i] = x;
    }
}

// ---- ReplayGainCalculation ----

ReplayGainCalculation::ReplayGainCalculation()
    : blocks_{std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)},
      trackHistogram_(kBins, 0),
      albumHistogram_(kBins, 0) {}

// Closes any open track first, even if the new format is then refused. After a refusal channels_
// stays 0, which marks that no track is open and makes AnalyzeSamples ignore its input. A block is
// a twentieth of a second, 2205 samples at 44100. Channels beyond the second are left out.
void ReplayGainCalculation::Init(uint32_t sampleRate, uint32_t channels) {
    FinishTrack();
    const uint32_t blockLength = sampleRate / 20;
    if (channels == 0 || blockLength == 0 || blockLength > kMaxBlock) return;
    channels_ = std::min<uint32_t>(channels, 2);
    blockLength_ = blockLength;
    for (auto& f : filters_) {
        f.SetSampleRate(sampleRate);
        f.ClearState();
    }
    // The peak entry is added here and the gain entry in FinishTrack, one of each per opened
    // track, so the same index serves both lists.
    trackPeaks_.push_back(0.0f);
}

void ReplayGainCalculation::AnalyzeSamples(const float* const* channels, uint32_t count) {
    if (channels_ == 0) return;
    uint32_t done = 0;
    while (done < count) {
        // Stops at the block boundary, and a partly filled block waits for the next call. With
        // 2000 of 2205 samples filled, 500 new ones are taken as 205, which completes and scores
        // the block, and then 295.
        const uint32_t n = std::min(count - done, blockLength_ - filled_);
        for (uint32_t c = 0; c < channels_; ++c) {
            const float* x = channels[c] + done;
            float peak = trackPeaks_.back();
            // The peak is taken from the unfiltered samples; only the loudness uses the filtered
            // ones.
            for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(x[i]));
            trackPeaks_.back() = peak;
            filters_[c].Process(x, blocks_[c].data() + filled_, n);
        }
        filled_ += n;
        done += n;
        if (filled_ == blockLength_) {
            ScoreBlock();
            filled_ = 0;
        }
    }
}

void ReplayGainCalculation::ScoreBlock() {
    double sum = 0.0;
    for (uint32_t c = 0; c < channels_; ++c)
        for (uint32_t i = 0; i < blockLength_; ++i) sum += double(blocks_[c][i]) * blocks_[c][i];
    // Stereo averages the power of the two channels, so the same signal on both scores like its
    // mono version.
    const double meanSquare = sum / blockLength_ * (channels_ == 1 ? 1.0 : 0.5);
    // +90.309 dB: full-scale floats score like full-scale 16-bit samples.
    const double level = 10.0 * std::log10(meanSquare + 1e-37) + 10.0 * std::log10(1073741824.0);
    // Bins are a hundredth of a decibel wide: a mean square of 0.01 gives -20 + 90.309 = 70.309 dB
    // and so bin 7030.
    const double bin = std::trunc(level * 100.0);
    // The limits are applied while the value is still a double, because converting an out-of-range
    // double to int is undefined.
    const int index = bin < 0.0 ? 0 : bin > kBins - 1 ? kBins - 1 : static_cast<int>(bin);
    ++trackHistogram_[static_cast<size_t>(index)];
}

// Walks down from the loudest bin until a twentieth of all blocks, rounded up, has been passed.
// With 100 blocks t starts at 5 and the walk ends in the bin holding the fifth loudest. As t never
// exceeds the total, the loop breaks before i can wrap. An empty histogram, from a track shorter
// than one block, gives a gain of 0.
float ReplayGainCalculation::GainFromHistogram(const std::vector<uint32_t>& histogram) {
    uint64_t total = 0;
    for (uint32_t n : histogram) total += n;
    if (total == 0) return 0.0f;
    int64_t t = static_cast<int64_t>(std::ceil(static_cast<double>(total) * 0.05));
    size_t i = histogram.size();
    while (i-- > 0) {
        t -= histogram[i];
        if (t <= 0) break;
    }
    return kReferenceDb - static_cast<float>(i) / 100.0f;
}

// Does nothing without an open track, so Init and the album getters can call it freely. Samples
// left in an unfinished block are not scored, though they already count towards the peak.
void ReplayGainCalculation::FinishTrack() {
    if (channels_ == 0) return;
    trackGains_.push_back(GainFromHistogram(trackHistogram_));
    // The album gain is drawn from the blocks of all tracks together, so long tracks weigh more
    // than in an average of track gains.
    for (size_t i = 0; i < trackHistogram_.size(); ++i) albumHistogram_[i] += trackHistogram_[i];
    std::fill(trackHistogram_.begin(), trackHistogram_.end(), 0u);
    for (auto& f : filters_) f.ClearState();
    for (auto& b : blocks_) std::fill(b.begin(), b.end(), 0.0f);
    channels_ = 0;
    filled_ = 0;
}

float ReplayGainCalculation::GetTrackGain(size_t index) const {
    return index < trackGains_.size() ? trackGains_[index] : 0.0f;
}

float ReplayGainCalculation::GetTrackPeak(size_t index) const {
    // An open track already has a peak entry but no gain entry; testing both lists hides its peak
    // until the track is finished.
    return index < trackGains_.size() && index < trackPeaks_.size() ? trackPeaks_[index] : 0.0f;
}

// Asking for the album ends the open track, and samples sent afterwards are ignored until the next
// Init.
float ReplayGainCalculation::GetAlbumGain() {
    FinishTrack();
    return GainFromHistogram(albumHistogram_);
}

float ReplayGainCalculation::GetAlbumPeak() {
    FinishTrack();
    float peak = 0.0f;
    for (float p : trackPeaks_) peak = std::max(peak, p);
    return peak;
}

// ---- ReplayGainAnalyzer ----

ReplayGainAnalyzer::~ReplayGainAnalyzer() { Stop(); }

void ReplayGainAnalyzer::AddListener(ReplayGainAnalyzerListener* listener) {
    std::lock_guard guard(listenersLock_);
    listeners_.push_back(listener);
}

void ReplayGainAnalyzer::RemoveListener(ReplayGainAnalyzerListener* listener) {
    std::lock_guard guard(listenersLock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

template <typename F>
void ReplayGainAnalyzer::Notify(F&& f) {
    // The lock is held during the callbacks, so a RemoveListener from another thread waits for the
    // current round, and the listener is not called once it returns. A slow callback holds up the
    // analysis.
    std::lock_guard guard(listenersLock_);
    for (auto* l : listeners_) f(*l);
}

void ReplayGainAnalyzer::AddSongs(const std::vector<CAudioPlayerInput*>& readers) {
    // A run in progress ends first, so the list never changes under it.
    Stop();
    // New readers join those already in the list, and the run starts again from the first one. The
    // pointers are used by Run later, so the readers must outlive it.
    for (auto* r : readers)
        if (r != nullptr) songs_.push_back(r);
    paused_.store(false);
    Start(priority_);
}

bool ReplayGainAnalyzer::WaitWhilePaused() {
    // Short naps keep both a pause and a stop prompt.
    while (paused_.load() && !IsStopRequested()) Sleep(20);
    return !IsStopRequested();
}

// Takes each song from its start through Init, the read loop and FinishTrack, then reports it. A
// stop request ends the run with OnCancelled, and neither the current song's result nor the
// album's is sent.
void ReplayGainAnalyzer::Run() {
    constexpr uint32_t kDsdDecimation = 32;
    auto makeDecimator = [](uint32_t channels) {
        auto d = std::make_unique<CDecimationFilter>(channels);
        d->SetAttenuationDb(50.0);
        // At 2822400 a factor of 32 leaves 88200, a rate for which the loudness filter has
        // coefficients.
        d->Design(2822400, 40000, 6.0, 145, static_cast<int32_t>(kDsdDecimation));
        return d;
    };
    std::array<std::unique_ptr<CDecimationFilter>, 2> decimators{makeDecimator(1), makeDecimator(2)};
    std::array<std::vector<float>, 2> buffers{std::vector<float>(kReadFrames), std::vector<float>(kReadFrames)};
    std::array<std::vector<float>, 2> decimated{std::vector<float>(kReadFrames / kDsdDecimation + 1),
                                                std::vector<float>(kReadFrames / kDsdDecimation + 1)};
    // A fresh calculation per run: a restarted run must not count songs twice.
    ReplayGainCalculation calculation;

    for (size_t song = 0; song < songs_.size(); ++song) {
        CAudioPlayerInput& reader = *songs_[song];
        const uint32_t channels = std::min<uint32_t>(reader.GetChannels(), 2);
        const bool dsd = reader.GetBitsPerSample() == 1;
        CDecimationFilter* decimator = channels > 0 ? decimators[channels - 1].get() : nullptr;
        if (dsd) {
            calculation.Init(reader.GetSampleRate() / kDsdDecimation, channels);
            if (decimator) decimator->Reset();
        } else {
            calculation.Init(reader.GetSampleRate(), channels);
        }
        float* raw[2] = {buffers[0].data(), buffers[1].data()};
        float* low[2] = {decimated[0].data(), decimated[1].data()};
        // The reader gets a buffer for each channel up to the eighth, but only the first two are
        // analysed; the others are read into spare and dropped.
        float* readInto[8] = {raw[0], raw[1]};
        std::vector<std::vector<float>> spare;  // readers with more channels than we analyse
        for (uint32_t c = 2; c < reader.GetChannels() && c < 8; ++c) {
            spare.emplace_back(kReadFrames);
            readInto[c] = spare.back().data();
        }
        reader.SetPosition(0);
        uint32_t got = channels > 0 ? reader.ReadFloat(readInto, kReadFrames, 0) : 0;
        while (got > 0) {
            if (IsStopRequested() || !WaitWhilePaused()) {
                Notify([](auto& l) { l.OnCancelled(); });
                return;
            }
            if (dsd && decimator) {
                const uint32_t n = decimator->Process(raw, low, got);
                calculation.AnalyzeSamples(low, n);
            } else {
                calculation.AnalyzeSamples(raw, got);
            }
            const double length = reader.GetLengthInSeconds();
            const float progress =
                length > 0.0 ? static_cast<float>(reader.GetPositionInSeconds() * 100.0 / length) : 0.0f;
            const auto index = static_cast<int32_t>(song);
            Notify([&](auto& l) { l.OnProgress(progress, index); });
            got = reader.ReadFloat(readInto, kReadFrames, 0);
            Notify([](auto& l) { l.OnBlockDone(); });
        }
        // A song that opened no track (no channels, unusable rate) reports 0 and 0.
        const bool opened = calculation.IsTrackOpen();
        calculation.FinishTrack();
        const auto index = static_cast<int32_t>(song);
        // With no finished track this wraps to a huge index, but opened is then false and the
        // index is not used.
        const size_t last = calculation.GetFinishedTrackCount() - 1;
        const float gain = opened ? calculation.GetTrackGain(last) : 0.0f;
        const float peak = opened ? calculation.GetTrackPeak(last) : 0.0f;
        Notify([&](auto& l) { l.OnSongFinished(gain, peak, index); });
    }
    const float albumGain = calculation.GetAlbumGain();
    const float albumPeak = calculation.GetAlbumPeak();
    Notify([&](auto& l) { l.OnListFinished(albumGain, albumPeak); });
}
