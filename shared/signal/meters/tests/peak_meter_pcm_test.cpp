/*
 * Feeds the meter known blocks and checks the dB values read back, first on one thread and then
 * with a display thread reading during the feed. Configuration fields are set before Reset, which
 * is what turns the delay into whole blocks and positions the writer. Most cases use a delay of 0,
 * so a block becomes readable as soon as it is complete.
 */
#include <shared/signal/meters/PeakMeterPcm.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Feeds one block per call: a constant-magnitude block per channel.
struct Feeder {
    PeakMeterPcm& meter;
    // One sample per channel is non-zero, at n / 2 and n / 3, and its magnitude is therefore the
    // block's peak.
    void block(float left, float right, int n = 2205) {
        std::vector<float> l(n, 0.0f), r(n, 0.0f);
        l[n / 2] = left;
        r[n / 3] = right;
        const float* ch[] = {l.data(), r.data()};
        meter.Process(ch, n);
    }
};

TEST(PeakMeterPcm, NewMeterAndUnknownChannelReadSilence) {
    PeakMeterPcm meter(2);
    // No Reset has run here; the constructor alone fills the ring with silence.
    EXPECT_EQ(meter.GetPeakDb(0), -200.0f);
    EXPECT_EQ(meter.GetPeakDb(1), -200.0f);
    EXPECT_EQ(meter.GetPeakDb(2), -200.0f);  // out of range: no reading, nothing changed
}

TEST(PeakMeterPcm, CompletedBlockReadsItsPeakInDb) {
    PeakMeterPcm meter(2);
    meter.delayLength = 0;
    meter.Reset();
    Feeder f{meter};
    f.block(1.0f, -0.5f, 2000);
    EXPECT_EQ(meter.GetPeakDb(0), -200.0f) << "block not complete yet";
    // 2000 + 205 samples complete the 2205-sample block, and the silent remainder must not lower
    // the peak already stored.
    f.block(0.0f, 0.0f, 205);
    EXPECT_FLOAT_EQ(meter.GetPeakDb(0), 0.0f);
    EXPECT_NEAR(meter.GetPeakDb(1), -6.0206f, 1e-4);
    // No new input: the newest completed block stays visible.
    EXPECT_FLOAT_EQ(meter.GetPeakDb(0), 0.0f);
    EXPECT_NEAR(meter.GetPeakDb(1), -6.0206f, 1e-4);
}

TEST(PeakMeterPcm, PeakBeforeSilentBlocksIsNotLostBetweenReadings) {
    PeakMeterPcm meter(2);
    meter.delayLength = 0;
    meter.Reset();
    Feeder f{meter};
    f.block(0.5f, 0.5f);
    // Each call folds the blocks finished before it, so the 0.5 ends up in the running maximum
    // while the newest slot is silent.
    for (int i = 0; i < 5; ++i) f.block(0.0f, 0.0f);
    EXPECT_NEAR(meter.GetPeakDb(0), -6.0206f, 1e-4);
    EXPECT_EQ(meter.GetPeakDb(0), -200.0f) << "held peak is released by the reading";
}

TEST(PeakMeterPcm, DelayLagsTheReadingByWholeBlocks) {
    PeakMeterPcm meter(2);
    meter.delayLength = 4410;  // two blocks of 2205
    meter.Reset();
    Feeder f{meter};
    f.block(1.0f, 1.0f);
    EXPECT_EQ(meter.GetPeakDb(0), -200.0f);
    f.block(0.0f, 0.0f);
    EXPECT_EQ(meter.GetPeakDb(0), -200.0f);
    f.block(0.0f, 0.0f);
    // The first block went into slot 3. The three readings move the read index to 1, 2 and 3, so
    // it shows once two later blocks are complete.
    EXPECT_FLOAT_EQ(meter.GetPeakDb(0), 0.0f);
}

TEST(PeakMeterPcm, SkipCompletesBlocksAndDoublesAreMetered) {
    PeakMeterPcm meter(1);
    meter.delayLength = 0;
    meter.blockLength = 4;
    meter.Reset();
    // The largest magnitude belongs to a negative sample: 20 x log10(0.25) = -12.0412 dB, whereas
    // 0.125 would give about -18.06.
    const double samples[] = {0.0, -0.25, 0.125, 0.0};
    const double* ch[] = {samples};
    meter.Process(ch, 4);
    EXPECT_NEAR(meter.GetPeakDb(0), -12.0412f, 1e-4);
    meter.Skip(8);  // two empty blocks
    EXPECT_EQ(meter.GetPeakDb(0), -200.0f);
}

}  // namespace


namespace {

// The display thread reads while the audio thread feeds; every reading is a
// level that was really fed (or silence), never a torn value.
TEST(PeakMeterPcm, ReadingFromAnotherThread) {
    PeakMeterPcm meter(2);
    meter.delayLength = 0;
    meter.blockLength = 64;
    meter.Reset();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread display([&] {
        while (!stop.load()) {
            const float db = meter.GetPeakDb(1);
            // The right channel is fed nothing but blocks peaking at 0.5, so a reading is either
            // silence or -6.0206 dB.
            if (db != -200.0f && std::abs(db + 6.0206f) > 1e-3f) ++bad;
        }
    });
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    r[10] = 0.5f;
    const float* ch[] = {l.data(), r.data()};
    // 20000 blocks take the writer round the 128-slot ring more than 150 times, so slots are
    // reused while the other thread reads.
    for (int i = 0; i < 20000; ++i) meter.Process(ch, 64);
    stop = true;
    display.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
