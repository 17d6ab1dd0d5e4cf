/*
 * Checks the DSD peak meters with streams built from three bytes: 0xFF is all ones, 0x00 all
 * zeros, and 0x96 the idle pattern with four of each. Process takes its count in bits, and -200 dB
 * is the reading of a silent or inactive meter. The tests move from the filter taps to one meter,
 * the waveform extremes, the owning list and the enable and suspend flags.
 */
#include <shared/dsp/eq/CDsdPeakValue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

TEST(CDsdToPeakValueBase, FilterTaps) {
    const auto& c = CDsdToPeakValueBase::Coefficients();
    EXPECT_NEAR(c[0], 4.96e-5, 0.01e-5);
    EXPECT_NEAR(c[191], 0.04251, 0.00001);
    // Doubling the sum counts the mirrored half of the filter; 1.99454 is about 5.997 dB, the
    // ceiling behind the level bounds in the later tests.
    EXPECT_NEAR(2.0 * std::accumulate(c.begin(), c.end(), 0.0), 1.99454, 0.00001);
    std::vector<int> signChanges;
    // Records the first tap of each new sign; the expected flips lie 47 taps apart.
    for (int k = 1; k < 192; ++k)
        if ((c[k] < 0) != (c[k - 1] < 0)) signChanges.push_back(k);
    EXPECT_EQ(signChanges, (std::vector<int>{4, 51, 98, 145}));
    // The value is ones minus zeros: 0x96 is 10010110, so 4 - 4 = 0.
    EXPECT_EQ(CDsdToPeakValueBase::ByteValue(0xFF), 8);
    EXPECT_EQ(CDsdToPeakValueBase::ByteValue(0x00), -8);
    EXPECT_EQ(CDsdToPeakValueBase::ByteValue(0x96), 0);
}

std::vector<uint8_t> bytes(size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); }

TEST(CDsdPeakMeter, ReadsIdleAsSilenceAndFullOnesAsAboutPlus6Db) {
    CDsdPeakMeter meter;
    const auto ones = bytes(4096, 0xFF);
    meter.Process(ones.data(), 4096 * 8);
    EXPECT_EQ(meter.GetPeakDb(), -200.0) << "inactive meters read nothing";
    meter.SetEnabled(true);
    ASSERT_FALSE(meter.IsInactive());
    const auto idle = bytes(4096, 0x96);
    meter.Process(idle.data(), 4096 * 8);
    EXPECT_EQ(meter.GetPeakDb(), -200.0);
    // The first extreme of a run is located where the run begins, so the
    // filter still sees part of the idle pattern before it.
    meter.Process(ones.data(), 4096 * 8);
    const double onset = meter.GetPeakDb();
    EXPECT_GT(onset, 5.3);
    EXPECT_LT(onset, 5.99);
    // A steady stream of ones reads the full filter sum, about +6 dB.
    meter.Process(ones.data(), 4096 * 8);
    const double db = meter.GetPeakDb();
    EXPECT_NEAR(db, 20 * std::log10(1.99454), 0.001);
    EXPECT_EQ(meter.GetPeakDb(), db) << "no new bytes: same position";
    // Full negative modulation reads the same level.
    const auto zeros = bytes(4096, 0x00);
    meter.Process(zeros.data(), 4096 * 8);
    // This reading is dropped because its block directly follows ones, as in the onset case; the
    // next block has only zeros before it.
    meter.GetPeakDb();
    meter.Process(zeros.data(), 4096 * 8);
    EXPECT_NEAR(meter.GetPeakDb(), db, 1e-5);
    EXPECT_NEAR(meter.GetPeakDb(), db, 1e-5) << "the hold stays until cleared";
    meter.ClearHold();
    EXPECT_EQ(meter.GetPeakDb(), -200.0) << "the window is idle again";
    // Switching off resets and silences the reading.
    meter.SetEnabled(false);
    EXPECT_EQ(meter.GetPeakDb(), -200.0);
}

TEST(CDsdPeakMeter, LocatesAShortBurstInsideIdle) {
    CDsdPeakMeter meter;
    meter.SetEnabled(true);
    auto stream = bytes(8192, 0x96);
    std::fill(stream.begin() + 3000, stream.begin() + 3100, 0xFF);  // 800 bits of full scale
    meter.Process(stream.data(), static_cast<int32_t>(stream.size() * 8));
    const double db = meter.GetPeakDb();
    // The 800-bit burst outlasts the 2 x 192 = 384 taps, so a window inside it can reach nearly
    // the full level.
    EXPECT_GT(db, 5.3);
    EXPECT_LT(db, 6.0);
}

TEST(CDsdToWaveformPeakValue, GivesFilteredExtremesPerPoint) {
    CDsdToWaveformPeakValue wave;
    // Starting at 1 makes the zero checks fail if GetMinMax writes nothing.
    float hi = 1, lo = 1;
    const auto idle = bytes(1764, 0x96);
    wave.Process(idle.data(), 14112);
    wave.GetMinMax(hi, lo);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(lo, 0.0f);
    auto point = bytes(1764, 0x96);
    // Two opposite bursts of 200 bytes, 1600 bits each, stand 600 idle bytes apart, so the
    // extremes should mirror each other.
    std::fill(point.begin() + 100, point.begin() + 300, 0xFF);
    std::fill(point.begin() + 900, point.begin() + 1100, 0x00);
    wave.Process(point.data(), 14112);
    wave.GetMinMax(hi, lo);
    EXPECT_GT(hi, 1.8f);
    EXPECT_LT(hi, 1.9946f);
    EXPECT_NEAR(lo, -hi, 1e-3);
    // Drops the bursts, so the next idle point must read exactly zero again.
    wave.Reset();
    wave.Process(idle.data(), 14112);
    wave.GetMinMax(hi, lo);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(lo, 0.0f);
}

TEST(CMultiTrackPeakMeter, ListOfOwnedMeters) {
    CMultiTrackPeakMeter list;
    for (int i = 0; i < 2; ++i) {
        auto m = std::make_unique<CDsdPeakMeter>();
        m->SetEnabled(true);
        list.AddMeter(std::move(m));
    }
    EXPECT_EQ(list.GetMeter(2), nullptr);
    const auto ones = bytes(512, 0xFF), idle = bytes(512, 0x96);
    // Entry i feeds meter i: the first meter hears ones, the second idle.
    const void* buffers[] = {ones.data(), idle.data()};
    list.ProcessAll(buffers, 512 * 8);
    EXPECT_GT(list.GetMeter(0)->GetPeakDb(), 5.3);
    EXPECT_EQ(list.GetMeter(1)->GetPeakDb(), -200.0);
    list.RemoveMeter(0);
    // One meter is left by now, so index 7 is out of range and ignored.
    list.RemoveMeter(7);
    EXPECT_EQ(list.GetCount(), 1u);
}

}  // namespace

namespace {

TEST(CPeakMeterBase, RunsOnlyWhileEnabledAndNotSuspended) {
    struct Row { bool enabled, suspended, inactive; };
    // Covers all four flag pairs, each on a fresh meter; only enabled without suspended is active.
    for (const Row r : {Row{false, false, true}, Row{true, false, false}, Row{true, true, true}, Row{false, true, true}}) {
        CDsdPeakMeter meter;
        meter.SetEnabled(r.enabled);
        meter.SetSuspended(r.suspended);
        EXPECT_EQ(meter.IsInactive(), r.inactive) << r.enabled << r.suspended;
    }
    // Suspending resets the held peak: after resuming, idle input reads silence.
    CDsdPeakMeter meter;
    meter.SetEnabled(true);
    const auto ones = bytes(512, 0xFF), idle = bytes(512, 0x96);
    meter.Process(ones.data(), 512 * 8);
    meter.SetSuspended(true);
    // The enabled flag was kept during suspension, so resuming needs no second SetEnabled.
    meter.SetSuspended(false);
    meter.Process(idle.data(), 512 * 8);
    EXPECT_EQ(meter.GetPeakDb(), -200.0);
}

}  // namespace
