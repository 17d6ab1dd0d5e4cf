/*
 * Checks the audio helpers against small inputs with results worked out by hand. Several outputs
 * start with a value the call would not write, so a sample left alone shows up. Results set by a
 * clamp, a copy or exact arithmetic are compared exactly, and other ramp values within 1e-6. One
 * test also checks that a ramp leaves the processor's float settings as it found them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shared/dsp/helpers/AudioHelpers.h"
#include "platform/fpu/FpuGuard.h"

using namespace dsp;

TEST(AudioHelpers, LevelToDbLookupRoundsUpToHalfDbSteps) {
    // 2.0 is about 6 dB, past the table's end, so it is held at 3.5; 1.42 is about 3.05 dB and
    // rounds up to the same step.
    struct Case { float level; float db; } cases[] = {
        {0.0f, -60.0f}, {0.001f, -60.0f}, {1.0f, 0.0f}, {2.0f, 3.5f}, {1.42f, 3.5f},
        {0.9f, -0.5f},  // -0.915 dB rounds up to -0.5
    };
    for (const auto& c : cases) EXPECT_EQ(LevelToDbLookup(c.level), c.db) << c.level;
}

TEST(AudioHelpers, FloatToInt32ChannelsKeepsTheScaleSymmetric) {
    // The last input scales to 2.5, which the cast cuts to 2.
    const float in[] = {-1.0f, 1.0f, -2.0f, 2.0f, 0.5f, -0.75f, 0.0f, 0x1p-31f * 2.5f};
    const int32_t want[] = {-2147483647, 2147483647, -2147483647, 2147483647, 1073741824, -1610612736, 0, 2};
    std::vector<int32_t> out(8, 7), untouched(8, 7);
    const float* src[3] = {in, in, in};
    int32_t* dst[3] = {out.data(), nullptr, untouched.data()};
    // Asks for two of the three channels: the null one is skipped and the third must keep its 7s.
    EXPECT_EQ(FloatToInt32Channels(2, dst, src, 8), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << in[i];
    EXPECT_EQ(untouched[0], 7) << "only the channels asked for";
}

TEST(AudioHelpers, ClipInPlaceAndPeakLevel) {
    float samples[] = {-2.0f, -0.5f, 0.25f, 2.0f};
    float* ch[1] = {samples};
    EXPECT_EQ(ClipChannels(1, ch, ch, 4, -1.0f, 1.0f), 4u);
    EXPECT_EQ(std::vector<float>(samples, samples + 4), (std::vector<float>{-1.0f, -0.5f, 0.25f, 1.0f}));
    EXPECT_EQ(GetPeakLevelDbLookup(4, samples), 0.0f);
    EXPECT_EQ(GetPeakLevelDbLookup(2, samples + 1), -6.0f) << "0.5 is -6.02 dB, rounded up to the next half dB";
}

TEST(AudioHelpers, FadeInStartsAtZeroAndRisesLinearly) {
    std::vector<float> in(8, 1.0f), out(8, -1.0f);
    const float* s[] = {in.data()};
    float* d[] = {out.data()};
    ApplyFadeInRamp(1, d, s, 8, 0, 0, 8);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], i / 8.0f, 1e-6f);
    EXPECT_EQ(out[0], 0.0f);
    // Past the fade: copied unchanged; before it: silence.
    ApplyFadeInRamp(1, d, s, 8, 0, 9, 8);
    for (float v : out) EXPECT_EQ(v, 1.0f);
    ApplyFadeInRamp(1, d, s, 8, 0, -9, 8);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(AudioHelpers, FadeOutEndsAtZeroOnTheLastSample) {
    std::vector<float> in(8, 1.0f), out(8, -1.0f);
    const float* s[] = {in.data()};
    float* d[] = {out.data()};
    ApplyFadeOutRamp(1, d, s, 8, 0, 0, 8);
    EXPECT_EQ(out[7], 0.0f);
    EXPECT_NEAR(out[0], 7.0f / 8.0f, 1e-6f);
    ApplyFadeOutRamp(1, d, s, 8, 0, 9, 8);   // past the fade: silence
    for (float v : out) EXPECT_EQ(v, 0.0f);
    // The ramp starts at 1 + 3/8 and falls by 1/8, so its first four values are 1.375, 1.25, 1.125
    // and 1.
    ApplyFadeOutRamp(1, d, s, 8, 1, -4, 8);  // straddles the start: gains above 1 clamp to 1
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 1.0f);
}

TEST(AudioHelpers, RampLeavesTheCallersFloatModeAlone) {
    // Masks off the six sticky exception flags, which ordinary arithmetic may set; the control
    // bits must match.
    const uint32_t before = platform::readMxcsr() & ~0x3Fu;
    // 13 samples make three groups of four and a tail of one, which is where out[12] is computed.
    std::vector<float> in(13, 0.3f), out(13);
    const float* s[] = {in.data()};
    float* d[] = {out.data()};
    ApplyGainRampChannels(1, d, s, 13, 1, 0.0f, 0.1f);
    EXPECT_EQ(platform::readMxcsr() & ~0x3Fu, before);
    EXPECT_NEAR(out[5], 0.3f * 0.25f, 1e-6f);  // squared curve
    EXPECT_EQ(out[12], 0.3f);                  // 1.44 clamped to 1
}

TEST(AudioHelpers, PeakAbsAndMisalignment) {
    // The peak sits in the vector part; the ninth sample goes through the scalar loop and must not
    // replace it.
    alignas(16) float buf[9] = {0.1f, -0.7f, 0.2f, 0.0f, 0.5f, -0.1f, 0.3f, 0.65f, -0.69f};
    EXPECT_EQ(GetPeakAbs(9, buf), 0.7f);
    EXPECT_EQ(GetPeakAbs(0, buf), 0.0f);
    EXPECT_EQ(FloatMisalignment(buf + 3), 3u);
    EXPECT_EQ(FloatMisalignment(buf + 4), 0u);
}

TEST(AudioHelpers, FileNameHelpers) {
    std::u16string name = u"a:b?c  ";
    EXPECT_EQ(RemoveInvalidFileNameCharacters(name), 2);
    EXPECT_EQ(name, u"abc");

    std::u16string out;
    EXPECT_EQ(GetFileExtension(u"C:\\my.folder\\file", out), 0u);
    EXPECT_EQ(out, u"");
    GetFileExtension(u"/music/song.final.dsf", out);
    EXPECT_EQ(out, u"dsf");
    GetDirectoryPath(u"C:\\dir\\song.wav", out);
    EXPECT_EQ(out, u"C:\\dir\\");
    GetDirectoryPath(u"song.wav", out);
    EXPECT_EQ(out, u"");
    RemoveFileExtension(out, u"/x.y/song.final.dsf");
    EXPECT_EQ(out, u"song.final");
}
