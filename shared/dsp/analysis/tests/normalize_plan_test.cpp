/*
 * Checks the normalizing plan with figures that can be worked out by hand: converter lookup, both
 * window functions and the single-pass gain. Each test calls the functions directly, with no audio
 * involved.
 */
#include <shared/dsp/analysis/NormalizePlan.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NormalizePlan, FastConverterPerRatePair) {
    struct Row { uint32_t from, to; const char* converter; };
    // 352800 to 88200 has the same 4 to 1 ratio as 176400 to 44100, yet expects no converter,
    // because only listed pairs match.
    const Row rows[] = {
        {44100, 384000, "CConverter44_1kHz_To_384kHz_Peak_Detection"},
        {176400, 192000, "CConverter44_1kHz_To_48kHz_Peak_Detection"},
        {96000, 192000, "CConverter44_1kHz_To_88_2kHz_Peak_Detection"},
        {384000, 48000, "CConverter352_8kHz_To_44_1kHz_Peak_Detection"},
        {192000, 44100, "CConverter192kHz_To_44_1kHz_Peak_Detection"},
        {352800, 88200, nullptr},
        {44100, 44100, nullptr},
        {48000, 192000, "CConverter44_1kHz_To_176_4kHz_Peak_Detection"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to);
        const auto c = normalize::FastConverterFor(r.from, r.to);
        if (r.converter == nullptr) {
            EXPECT_FALSE(c.has_value());
        } else {
            // The assertion ends the test before an empty optional could be dereferenced.
            ASSERT_TRUE(c.has_value());
            EXPECT_EQ(*c, r.converter);
        }
    }
}

// In the DC cut case 44100 - 200 - 11025 is 32875, which aligns down to 32872.
TEST(NormalizePlan, SecondPassWindowAroundThePeak) {
    // Peak at output sample 96000 of a 44.1 to 96 kHz pass: file sample 44100.
    EXPECT_EQ(normalize::SecondPassWindow(96000, 44100, 96000, 100, true, false, 1, 1000000),
              (normalize::Window{44100 - 200, 44100 + 200}));
    // DC cut on a lossless file: a quarter second earlier; aligned to the factor.
    EXPECT_EQ(normalize::SecondPassWindow(96000, 44100, 96000, 100, true, true, 4, 1000000),
              (normalize::Window{32872, 44300}));
    // Lossy: a second each way, clamped to the song.
    EXPECT_EQ(normalize::SecondPassWindow(96000, 44100, 96000, 100, false, true, 1, 60000),
              (normalize::Window{0, 60000}));
}

TEST(NormalizePlan, ExactRangesOfTheDsdScan) {
    // Twice the latency is 160, and 99840 is already a multiple of 32.
    EXPECT_EQ(normalize::ExactRange(100000, 200000, 2822400, 80, false, 32, 10000000),
              (normalize::Window{99840, 200160}));
    // A quarter second is 705600 samples here, more than lies before the range, so the start
    // clamps to 0; the end clamps from 200160 to the song length.
    EXPECT_EQ(normalize::ExactRange(100000, 200000, 2822400, 80, true, 32, 150000),
              (normalize::Window{0, 150000}));
}

TEST(NormalizePlan, OnePassLeavesNearlyFullScaleSongsAlone) {
    const float minus01 = std::pow(10.0f, -0.1f / 20.0f);  // a peak at -0.1 dBFS
    EXPECT_EQ(normalize::OnePassResult(minus01, true, false), 0.0f);
    EXPECT_NEAR(normalize::OnePassResult(minus01, true, true), -0.15f, 1e-4) << "DC cut on";
    EXPECT_NEAR(normalize::OnePassResult(minus01, false, false), -0.15f, 1e-4) << "converted rate";
    // Half scale needs 6.0206 dB to reach full scale, less the quarter decibel of headroom.
    EXPECT_NEAR(normalize::OnePassResult(0.5f, true, false), 5.7706f, 1e-4);
    EXPECT_EQ(normalize::OnePassResult(0.0f, true, true), 0.0f);
}

}  // namespace
