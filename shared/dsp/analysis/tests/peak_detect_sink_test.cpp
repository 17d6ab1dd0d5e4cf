/*
 * Feeds short hand-made float, integer and DSD buffers to the peak sinks and checks the extremes
 * they keep, the positions attached to them and the effect of clearing or resetting. PCM positions
 * are sample indices, while DSD positions are the bit index at which a byte starts, so byte 29
 * reads as 232. Several expected positions depend on which of two equal values wins. The last test
 * covers turning a peak into a normalizing gain.
 */
#include <shared/dsp/analysis/CPeakValueDetectVirtualFile.h>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

TEST(CPeakValueDetectVirtualFile, TracksExtremesAndTheirPositions) {
    CPeakValueDetectVirtualFile sink(3, 48000, 32);  // capped at two channels
    EXPECT_EQ(sink.GetChannels(), 2);
    EXPECT_EQ(sink.GetPeakValue(), 0.0f);
    std::vector<float> l{0.1f, 0.5f, -0.2f}, r{-0.5f, 0.0f, 0.3f};
    float* ch[] = {l.data(), r.data(), nullptr};
    EXPECT_EQ(sink.WriteFloat(ch, 3), 3u);
    std::vector<float> l2{-0.7f, 0.0f}, r2{0.0f, 0.0f};
    float* ch2[] = {l2.data(), r2.data()};
    EXPECT_EQ(sink.WriteFloat(ch2, 2), 2u);
    const PeakRecord left = sink.GetMinMax(0);
    EXPECT_EQ(left.largest, 0.5f);
    EXPECT_EQ(left.largestPosition, 1);
    EXPECT_EQ(left.smallest, -0.7f);
    EXPECT_EQ(left.smallestPosition, 3) << "positions count across writes";
    // Index 2 lies past the two channels kept and reads as a zero record.
    EXPECT_EQ(sink.GetMinMax(2).largest, 0.0f);
    EXPECT_EQ(sink.GetPeak(0).smallestPosition, 3) << "GetPeak hands out the same record";
    EXPECT_EQ(sink.GetPeak(2).smallest, 0.0f);
    // The overall peak compares magnitudes: -0.7 beats 0.5 and is returned without its sign.
    EXPECT_EQ(sink.GetPeakValue(), 0.7f);
    EXPECT_EQ(sink.GetPeakPosition(), 3);
    sink.Reset();
    EXPECT_EQ(sink.GetPeakValue(), 0.0f);
    // Reset must have dropped the old 0.7, or it would still outrank the 0.5 in this data.
    EXPECT_EQ(sink.WriteFloat(ch, 3), 3u);
    // 0.5 appears as channel 0's largest and channel 1's smallest: the later wins.
    EXPECT_EQ(sink.GetPeakPosition(), 0);
}

TEST(CPeakValueDetectVirtualFile, IntegerSamplesMeasureAtTheirLevel) {
    CPeakValueDetectVirtualFile sink(2, 44100, 32);
    std::vector<int32_t> l(3000, 0), r(3000, 0);
    // 2^30 / 2^31 = 0.5, and INT32_MIN below maps to exactly -1.0.
    l[2500] = 1073741824;  // past the first chunk
    r[7] = INT32_MIN;
    int32_t* ch[] = {l.data(), r.data()};
    EXPECT_EQ(sink.WriteInt(ch, 3000), 3000u);
    EXPECT_EQ(sink.GetMinMax(0).largest, 0.5f);
    EXPECT_EQ(sink.GetMinMax(0).largestPosition, 2500);
    EXPECT_EQ(sink.GetMinMax(1).smallest, -1.0f);
    EXPECT_EQ(l[2500], 1073741824) << "the caller's samples are left alone";
}

TEST(CPeakValueDetectVirtualFileDsd, MovingSumOfSixBytesScaled) {
    CPeakValueDetectVirtualFileDsd sink(1, 2822400);
    // 5 is 101 in binary and is refused; 7 is 111 and is accepted.
    EXPECT_FALSE(sink.SetWindowMask(5));
    EXPECT_TRUE(sink.SetWindowMask(7));
    // A byte counts ones minus zeros, so six 0xEE bytes sum to 6 x 4 = 24, which this scales to
    // 1.0.
    sink.SetScale(1.0f / 24.0f);
    // 75 % ones (value +4 per byte) is a 50 % modulation: level 1.0.
    std::vector<uint8_t> bytes(64, 0x96);
    std::fill(bytes.begin() + 10, bytes.begin() + 30, uint8_t{0xEE});
    std::fill(bytes.begin() + 40, bytes.begin() + 43, uint8_t{0x00});
    uint8_t* ch[] = {bytes.data()};
    // The five bits beyond the last whole byte are not consumed, hence 512 and not 517.
    EXPECT_EQ(sink.WriteDsd(ch, 64 * 8 + 5), 64u * 8);
    const PeakRecord r = sink.GetMinMax(0);
    EXPECT_FLOAT_EQ(r.largest, 1.0f);
    // The sum holds its extremes over several bytes: the last of them counts.
    EXPECT_EQ(r.largestPosition, 29 * 8) << "last byte whose window holds six 0xEE";
    EXPECT_FLOAT_EQ(r.smallest, -1.0f) << "three bytes of zeros: 3 x -8";
    EXPECT_EQ(r.smallestPosition, 45 * 8) << "last byte whose window holds the three zeros";
    sink.ClearExtremes();
    EXPECT_FLOAT_EQ(sink.GetMinMax(0).largest, 0.0f);
    sink.Reset();
    EXPECT_EQ(sink.GetPeakValue(), 0.0f);
}

// Equal sums replace the extreme they tie; a sum that ties the maximum is not
// also taken as the minimum.
TEST(CPeakValueDetectVirtualFileDsd, TiesMoveToTheLastByte) {
    struct Case {
        const char* name;
        uint8_t fill;
        float largest;
        int64_t largestPosition;
        float smallest;
        int64_t smallestPosition;
    } cases[] = {
        {"full positive modulation", 0xFF, 2.0f, 9 * 8, 0.0f, 0},
        {"idle pattern", 0x96, 0.0f, 9 * 8, 0.0f, 0},
        {"full negative modulation", 0x00, 0.0f, 0, -2.0f, 9 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPeakValueDetectVirtualFileDsd sink(1, 2822400);
        // Six 0xFF bytes sum to 6 x 8 = 48, and 48 / 24 = 2.0. With ten bytes, the windows ending
        // at bytes 5 to 9 all tie, so the position moves on to 9 x 8 = 72.
        sink.SetScale(1.0f / 24.0f);
        std::vector<uint8_t> bytes(10, c.fill);
        uint8_t* ch[] = {bytes.data()};
        ASSERT_EQ(sink.WriteDsd(ch, 80), 80u);
        const PeakRecord r = sink.GetMinMax(0);
        EXPECT_FLOAT_EQ(r.largest, c.largest);
        EXPECT_EQ(r.largestPosition, c.largestPosition);
        EXPECT_FLOAT_EQ(r.smallest, c.smallest);
        EXPECT_EQ(r.smallestPosition, c.smallestPosition);
    }
}

TEST(Normalize, GainFromPeak) {
    // 20 x log10(0.5) = -6.0206 dB, so the gain is 6.0206 less a margin of 0.25 dB.
    EXPECT_NEAR(normalize::GainFromPeak(0.5f), 5.7706f, 1e-4);
    EXPECT_NEAR(normalize::GainFromPeak(1.0f), -0.25f, 1e-6);
    // A zero or negative peak has no logarithm to use and gives a gain of 0 dB.
    EXPECT_EQ(normalize::GainFromPeak(0.0f), 0.0f);
    EXPECT_EQ(normalize::GainFromPeak(-1.0f), 0.0f);
}

}  // namespace
