/*
 * Tests the real-time rate converters, which choose their stages when SetRates is called and are
 * then queried or fed with samples. Rev2 is compared with stage parameters and latencies written
 * out by hand or derived here, and HQ by the exact class of the offline converter it holds. Both
 * also run through their common base, where equal rates must copy and an unchanged pair must not
 * rebuild.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

#include "shared/dsp/converters/PcmOutputConverters.h"
#include "shared/dsp/converters/RealTimeFsConverters.h"

// SetRates reports whether it rebuilt anything: false for equal rates on a new object, true for
// the first differing pair, and false when that pair is repeated.
TEST(RealTimeConverters, EqualRatesCopyAndUnchangedRatesRebuildNothing) {
    CRealTimeFsConverterPcmOutputRev2 rev2(2);
    CRealTimeFsConverterPcmOutputHQ hq(2);
    for (CRealTimeFsConverterPcmOutputBase* c : std::initializer_list<CRealTimeFsConverterPcmOutputBase*>{&rev2, &hq}) {
        EXPECT_FALSE(c->SetRates(44100, 44100));
        EXPECT_FALSE(c->IsConverting());
        EXPECT_EQ(c->GetLatencySeconds(), 0.0);
        std::vector<float> a = {0.5f, -0.25f}, b = {1, 2}, x(2), y(2);
        float* in[] = {a.data(), b.data()};
        float* out[] = {x.data(), y.data()};
        EXPECT_EQ(c->Process(in, out, 2), 2u);
        EXPECT_EQ(x, a);
        EXPECT_TRUE(c->SetRates(96000, 44100));
        EXPECT_FALSE(c->SetRates(96000, 44100));
    }
    EXPECT_EQ(GetRateFamily(176400), 44100u);
    EXPECT_EQ(GetRateFamily(384000), 48000u);
    EXPECT_EQ(GetRateFamily(32000), 32000u);
    // The multiple is the rate over its family's base, 352800 / 44100 = 8. A rate outside both
    // families, such as 32000, counts as its own family with multiple 1.
    EXPECT_EQ(GetRateMultiple(352800), 8u);
    EXPECT_EQ(GetRateMultiple(32000), 1u);
}

TEST(RealTimeConverters, Rev2PicksItsStagesByTheStatedRules) {
    // decTaps of 0 marks a pair without a decimator; up, down, taps and cutoff describe the
    // resampler. Each DSD row first comes down to 352800 Hz, as in 11289600 / 32, and its
    // decimator has six taps per unit of the factor plus one: 6 * 32 + 1 = 193.
    struct Case {
        uint32_t in, out;
        int32_t decTaps;
        uint32_t decFactor, up, down;
        int32_t taps, cutoff;
    } cases[] = {
        {44100, 48000, 0, 0, 160, 147, 5120, 22050},
        {2822400, 44100, 49, 8, 1, 8, 256, 22050},
        {11289600, 44100, 193, 32, 1, 8, 256, 22050},
        {5644800, 96000, 97, 16, 40, 147, 20 * 147, 31500},   // 352800 (44.1k family) to 96000: m is 2 x 48000
        {96000, 44100, 0, 0, 147, 320, 10240, 22050},
        {88200, 176400, 0, 0, 2, 1, 20 * 2, 31500},
        {176400, 352800, 0, 0, 2, 1, 16 * 2, 50000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        CRealTimeFsConverterPcmOutputRev2 r(2);
        r.SetRates(c.in, c.out);
        EXPECT_EQ(r.IsDecimating(), c.decTaps != 0);
        if (c.decTaps) {
            EXPECT_EQ(r.GetDecimator().GetTaps(), static_cast<uint32_t>(c.decTaps));
            EXPECT_EQ(r.GetDecimator().GetDownFactor(), c.decFactor);
            EXPECT_EQ(r.GetDecimator().GetDesigner()->GetCutoff(), 150000);
            EXPECT_EQ(r.GetDecimator().GetDesigner()->GetAttenuationDb(), 85.0);
        }
        ASSERT_TRUE(r.IsResampling());
        EXPECT_EQ(r.GetResampler().GetUpFactor(), c.up);
        EXPECT_EQ(r.GetResampler().GetDownFactor(), c.down);
        EXPECT_EQ(r.GetResampler().GetDesigner()->GetLength(), c.taps);
        EXPECT_EQ(r.GetResampler().GetDesigner()->GetCutoff(), c.cutoff);
        // Each delay counts at the rate its stage's delay is measured in. With 49 taps at 2822400
        // Hz the decimator adds 24 / 2822400 s, and the resampler's delay is divided by 352800.
        const double rateAfter = c.decFactor ? double(c.in) / c.decFactor : double(c.in);
        const double expect = (c.decTaps ? double(c.decTaps / 2) / c.in : 0.0) +
                              double(r.GetResampler().GetDelay()) / rateAfter;
        EXPECT_DOUBLE_EQ(r.GetLatencySeconds(), expect);
    }
}

TEST(RealTimeConverters, Rev2ConvertsASecondToTheOutputRate) {
    CRealTimeFsConverterPcmOutputRev2 r(1);
    r.SetRates(2822400, 44100);
    std::vector<float> x(2822400), y(44200);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 3) % 2 ? 1.0f : -1.0f;
    uint32_t produced = 0;
    // A hundred blocks of 10 ms each. The stages decimate by 8 * 8 = 64, so a block yields about
    // 441 samples.
    for (size_t done = 0; done < x.size(); done += 28224) {
        float* in[] = {x.data() + done};
        float* out[] = {y.data() + produced};
        produced += r.Process(in, out, 28224);
    }
    EXPECT_NEAR(produced, 44100, 1);
}

TEST(RealTimeConverters, HqBuildsTheOfflineClassOfThePair) {
    CRealTimeFsConverterPcmOutputHQ hq(2);
    EXPECT_EQ(hq.GetConverter(), nullptr);
    hq.SetRates(5644800, 88200);
    ASSERT_NE(hq.GetConverter(), nullptr);
    // typeid of the dereferenced pointer gives the real class, not the base. 5644800 to 88200 is
    // the same ratio of 64 as 2822400 to 44100, so one class serves both, and the latency in
    // seconds has to use the actual input rate.
    EXPECT_EQ(typeid(*hq.GetConverter()), typeid(CConverter2_8MHz_To_44_1kHz));
    EXPECT_DOUBLE_EQ(hq.GetLatencySeconds(), double(hq.GetConverter()->GetLatency()) / 5644800);
    hq.SetRates(2822400, 176400);
    EXPECT_EQ(typeid(*hq.GetConverter()), typeid(CConverter2_8MHz_To_176_4kHz_FastRolloff));
    // A new roll-off choice takes effect at once, without another SetRates.
    hq.SetRolloffChoice(2);
    EXPECT_EQ(typeid(*hq.GetConverter()), typeid(CConverter2_8MHz_To_176_4kHz));
    // A pair outside the table keeps the converter built before, and a
    // converter-less HQ gives silence instead of failing.
    CConverterPcmOutputDspBase* before = hq.GetConverter();
    hq.SetRates(44100, 384000);
    EXPECT_EQ(hq.GetConverter(), before);
    CRealTimeFsConverterPcmOutputHQ empty(1);
    empty.SetRates(32000, 44100);
    std::vector<float> x(320, 0.5f), y(441, 1.0f);
    float* in[] = {x.data()};
    float* out[] = {y.data()};
    // 320 frames at 32000 Hz last 10 ms, which is 441 frames at 44100 Hz. y was filled with 1.0,
    // so the zero at its end shows that silence was really written.
    EXPECT_EQ(empty.Process(in, out, 320), 441u);
    EXPECT_EQ(y[440], 0.0f);
}
