/*
 * Checks the loudness filter, the ReplayGain calculation built on block levels, and the analyzer
 * that runs the calculation over whole songs. The calculation is driven by Init, AnalyzeSamples
 * and FinishTrack in that order, and a further Init closes the open track. The analyzer tests hand
 * it in-memory readers, collect its callbacks in a Recorder and wait for the album result before
 * comparing. Their expected values come from a direct calculation, a known level difference or an
 * equivalent PCM song.
 */
#include <shared/dsp/analysis/ReplayGain.h>

#include <shared/dsp/testsupport/MemoryReader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>
#include <suite_wait.h>

namespace {

// Every section of every set must be stable: 1 + a1 z^-1 + a2 z^-2 with its
// roots inside the unit circle. Catches a mistyped coefficient.
TEST(LoudnessFilter, EverySetIsStableAndHighRatesShareTheTopSet) {
    for (uint32_t rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        SCOPED_TRACE(rate);
        const auto* set = LoudnessFilter::CoefficientSet(rate);
        ASSERT_NE(set, nullptr);
        for (int s = 0; s < 6; ++s) {
            // The first section takes 6 values and each later one 5, so section 1 starts at 6 and
            // section 5 at 26.
            const float* c = s == 0 ? set->data() : set->data() + 6 + 5 * (s - 1);
            // With a1 in c[3] and a2 in c[4], both roots lie inside the unit circle exactly when
            // |a2| < 1 and |a1| < 1 + a2.
            EXPECT_LT(std::abs(c[4]), 1.0f) << s;
            EXPECT_LT(std::abs(c[3]), 1.0f + c[4]) << s;
            if (s > 0) {
                EXPECT_EQ(c[0], 1.0f);
            }
        }
    }
    // The pointers are compared, so these rates must share the very same table and not an equal
    // copy.
    EXPECT_EQ(LoudnessFilter::CoefficientSet(352800), LoudnessFilter::CoefficientSet(192000));
    EXPECT_EQ(LoudnessFilter::CoefficientSet(384000), LoudnessFilter::CoefficientSet(192000));
    LoudnessFilter f;
    EXPECT_EQ(f.SetSampleRate(22050), 44100u) << "no set: keeps the one loaded";
    EXPECT_EQ(f.SetSampleRate(96000), 96000u);
}

TEST(LoudnessFilter, CutsRumbleAndKeepsTheMidrange) {
    for (uint32_t rate : {44100u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        LoudnessFilter f;
        f.SetSampleRate(rate);
        auto gainAt = [&](double hz) {
            // Without this the previous tone's decaying output would leak into the next
            // measurement.
            f.ClearState();
            std::vector<float> x(rate), y(rate);
            for (size_t i = 0; i < x.size(); ++i) x[i] = float(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
            f.Process(x.data(), y.data(), rate);
            float peak = 0;
            // Only the second half of the one-second tone is measured, once the start-up transient
            // has died away.
            for (size_t i = rate / 2; i < rate; ++i) peak = std::max(peak, std::abs(y[i]));
            return 20 * std::log10(peak / 0.5);
        };
        EXPECT_LT(gainAt(20.0), gainAt(1000.0) - 10.0);
        EXPECT_NEAR(gainAt(1000.0), gainAt(1500.0), 3.0);
    }
}

TEST(ReplayGainCalculation, SilenceShortTracksAndAlbumReadings) {
    ReplayGainCalculation rg;
    std::vector<float> zeros(44100, 0.0f);
    const float* ch[] = {zeros.data(), zeros.data()};
    rg.Init(44100, 2);
    rg.AnalyzeSamples(ch, 44100);
    EXPECT_EQ(rg.GetTrackPeak(0), 0.0f) << "not finished yet";
    rg.Init(44100, 2);  // finishes the silent track
    // Silence falls into the lowest level, 0 dB, so the gain is the full reference of 64.82 dB.
    EXPECT_FLOAT_EQ(rg.GetTrackGain(0), 64.82f);
    // A block is 50 ms, 2205 samples at 44.1 kHz, so this track ends one sample short of its first
    // block.
    rg.AnalyzeSamples(ch, 2204);  // less than one block
    rg.FinishTrack();
    // A track without a block has no level and reads 0, as does an index past the list on the next
    // line.
    EXPECT_EQ(rg.GetTrackGain(1), 0.0f);
    EXPECT_EQ(rg.GetTrackGain(7), 0.0f);
    const float album = rg.GetAlbumGain();
    // The short track added no blocks, so the album holds just the silent ones.
    EXPECT_FLOAT_EQ(album, 64.82f);
    EXPECT_EQ(rg.GetAlbumGain(), album);
    EXPECT_EQ(rg.GetFinishedTrackCount(), 2u) << "reading album values adds no track";
    // 50 ms at this rate is 38400 samples.
    rg.Init(768000, 2);
    EXPECT_FALSE(rg.IsTrackOpen()) << "50 ms at 768 kHz does not fit the block buffer";
}

TEST(ReplayGainCalculation, HistogramPercentile) {
    std::vector<uint32_t> h(ReplayGainCalculation::kBins, 0);
    // An empty histogram has no loudest block, so the gain is 0 and not the reference.
    EXPECT_EQ(ReplayGainCalculation::GainFromHistogram(h), 0.0f);
    // Bins are hundredths of a dB, and blocks are counted from the loudest bin downwards.
    h[6000] = 95;  // 60.00 dB
    h[8000] = 5;   // 80.00 dB: exactly the loudest 5 %
    EXPECT_FLOAT_EQ(ReplayGainCalculation::GainFromHistogram(h), 64.82f - 80.0f);
    // Of 99 blocks, 5 % is 4.95, so a fifth block is needed and it lies in the 60 dB bin. The gain
    // jumps from -15.18 to 4.82 dB.
    h[8000] = 4;  // now the 5 % reach into the 60 dB blocks
    EXPECT_FLOAT_EQ(ReplayGainCalculation::GainFromHistogram(h), 64.82f - 60.0f);
}

TEST(ReplayGainCalculation, TrackAndAlbumPeaks) {
    ReplayGainCalculation rg;
    std::vector<float> a(8820, 0.25f), b(8820, -0.75f);
    const float* mono[] = {a.data()};
    rg.Init(44100, 1);
    rg.AnalyzeSamples(mono, 8820);
    const float* stereo[] = {a.data(), b.data()};
    // Closes the mono track with its peak of 0.25 before the stereo one begins.
    rg.Init(48000, 2);
    rg.AnalyzeSamples(stereo, 8820);
    rg.FinishTrack();
    EXPECT_EQ(rg.GetTrackPeak(0), 0.25f);
    // The samples are -0.75 throughout, so the peak must be taken from magnitudes.
    EXPECT_EQ(rg.GetTrackPeak(1), 0.75f);
    EXPECT_EQ(rg.GetAlbumPeak(), 0.75f);
}

// Keeps what the analyzer reports. The test reads it while a run may still be going on, so the
// mutex guards both vectors and the counters are atomic.
struct Recorder : ReplayGainAnalyzerListener {
    std::mutex m;
    std::vector<std::pair<float, float>> songs;
    std::vector<float> album;
    std::atomic<int> blocks{0}, cancelled{0};
    std::atomic<float> lastProgress{0};
    void OnProgress(float p, int32_t) override { lastProgress = p; }
    void OnCancelled() override { ++cancelled; }
    void OnSongFinished(float g, float p, int32_t) override {
        std::lock_guard l(m);
        songs.emplace_back(g, p);
    }
    void OnListFinished(float g, float p) override {
        std::lock_guard l(m);
        album = {g, p};
    }
    void OnBlockDone() override { ++blocks; }
};

std::vector<float> sine(uint32_t rate, double seconds, double amplitude) {
    std::vector<float> x(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * i / rate));
    return x;
}

using suite_test::waitUntil;

TEST(ReplayGainAnalyzer, ReportsSongsAndTheAlbum) {
    MemoryReader loud(44100, {sine(44100, 10, 0.5), sine(44100, 10, 0.5)});
    MemoryReader quiet(48000, {sine(48000, 10, 0.125)});
    // The same sines as a direct calculation.
    ReplayGainCalculation direct;
    // Plays the same songs through the calculation by hand; each Init closes the song before it,
    // and the last one needs the FinishTrack after the loop.
    for (auto* r : {&loud, &quiet}) {
        std::vector<std::vector<float>> data(r->GetChannels(), std::vector<float>(r->GetLength()));
        std::vector<float*> p;
        for (auto& d : data) p.push_back(d.data());
        r->ReadFloat(p.data(), static_cast<uint32_t>(r->GetLength()), 0);
        direct.Init(r->GetSampleRate(), r->GetChannels());
        direct.AnalyzeSamples(p.data(), static_cast<uint32_t>(r->GetLength()));
    }
    direct.FinishTrack();
    Recorder rec;
    ReplayGainAnalyzer analyzer;
    analyzer.AddListener(&rec);
    analyzer.AddSongs({&loud, &quiet});
    // The lambda's lock is gone before the next line takes the mutex again, which matters because
    // std::mutex can't be locked twice by one thread. The album comes after the songs, so waiting
    // for it covers both.
    ASSERT_TRUE(waitUntil([&] { std::lock_guard l(rec.m); return !rec.album.empty(); }));
    std::lock_guard l(rec.m);
    ASSERT_EQ(rec.songs.size(), 2u);
    EXPECT_FLOAT_EQ(rec.songs[0].first, direct.GetTrackGain(0));
    EXPECT_FLOAT_EQ(rec.songs[1].first, direct.GetTrackGain(1));
    // The amplitudes differ by 0.5 / 0.125 = 4, and 20 x log10(4) = 12.04 dB. That one song is
    // mono and the other stereo must not shift the result.
    EXPECT_NEAR(rec.songs[1].first - rec.songs[0].first, 12.04f, 0.05f);
    EXPECT_NEAR(rec.songs[0].second, 0.5f, 1e-5);
    EXPECT_FLOAT_EQ(rec.album[0], direct.GetAlbumGain());
    EXPECT_NEAR(rec.album[1], 0.5f, 1e-5);
    EXPECT_GT(rec.blocks.load(), 0);
    EXPECT_FLOAT_EQ(rec.lastProgress.load(), 100.0f);
    EXPECT_EQ(rec.cancelled.load(), 0);
}

TEST(ReplayGainAnalyzer, PausesAndStopsPromptly) {
    MemoryReader longSong(44100, {sine(44100, 120, 0.5)});
    Recorder rec;
    auto analyzer = std::make_unique<ReplayGainAnalyzer>();
    analyzer->AddListener(&rec);
    analyzer->AddSongs({&longSong});
    ASSERT_TRUE(waitUntil([&] { return rec.blocks.load() > 0; }));
    analyzer->SetPaused(true);
    // The block in hand is finished, then no other begins.
    const int held = rec.blocks.load();
    // Long enough for an analyzer that ignored the pause to finish many more blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LE(rec.blocks.load(), held + 1) << "paused";
    // The analyzer is still paused here, so the stop must also end a waiting run. The count is
    // read right after, so OnCancelled has to arrive before the destructor returns.
    analyzer.reset();  // stops the run
    EXPECT_EQ(rec.cancelled.load(), 1);
    // Stopped, not run to the end of the two-minute song first.
    std::lock_guard l(rec.m);
    EXPECT_TRUE(rec.songs.empty());
    EXPECT_TRUE(rec.album.empty());
}

TEST(ReplayGainAnalyzer, DsdSongsAreDecimatedFirst) {
    // A 1 kHz sine as a 1-bit stream (first-order modulator), +-1 per bit.
    const uint32_t rate = 2822400;
    std::vector<float> bits(rate * 2);
    double integrator = 0.0;
    for (size_t i = 0; i < bits.size(); ++i) {
        // The integrator sums the error between the sine and the bits sent, and its sign picks the
        // next bit, so the running mean of the bits follows x. For x = 0 the bits alternate +1,
        // -1.
        const double x = 0.25 * std::sin(2 * std::numbers::pi * 1000.0 * i / rate);
        const double y = integrator >= 0 ? 1.0 : -1.0;
        integrator += x - y;
        bits[i] = float(y);
    }
    MemoryReader dsd(rate, {bits}, 1);
    // 88200 is 2822400 / 32, the rate chosen for the PCM twin of the DSD song.
    MemoryReader pcm(88200, {[] {
                         std::vector<float> x(88200 * 2);
                         // The decimator's +6 dB makes a DSD level of 0.25 read as 0.5.
                         for (size_t i = 0; i < x.size(); ++i)
                             x[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 88200));
                         return x;
                     }()});
    Recorder rec;
    ReplayGainAnalyzer analyzer;
    analyzer.AddListener(&rec);
    analyzer.AddSongs({&dsd, &pcm});
    ASSERT_TRUE(waitUntil([&] { std::lock_guard l(rec.m); return !rec.album.empty(); }));
    std::lock_guard l(rec.m);
    ASSERT_EQ(rec.songs.size(), 2u);
    // A missing 6 dB boost would miss this tolerance by far.
    EXPECT_NEAR(rec.songs[0].first, rec.songs[1].first, 0.2f);
}

}  // namespace
