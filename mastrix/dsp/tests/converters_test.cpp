// The chain's rate converters (designs, bypass, lag) and its fader.
#include <mastrix/dsp/ChainConverters.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace mastrix;

namespace {
// The cut-off a resampler was designed with, from its normalised roll-off.
double cutoffOf(const PolyphaseResamplingIPP& r, uint32_t inputRate) {
    // The roll-off is relative to half the lower of the two rates: 44100 in and 352800 out with a
    // roll-off of 1 gives 22050 Hz.
    return double(r.GetRollOff()) * std::min(inputRate, r.GetOutputRate()) / 2.0;
}
}  // namespace

// In the rows that resample, the expected length is 96 taps times the down factor (1:4 gives 384),
// and the cut-off is half the lower rate, so neither images nor aliases pass.
TEST(ChainConverters, DesignsForEachInputRate) {
    struct Case {
        bool pre;  // PreReverbConverter, else PcmToDxdConverter
        uint32_t rate, outRate;
        bool bypass;
        uint32_t up, down, taps;
        double cutoff;
    } cases[] = {
        {false, 44100, 352800, false, 8, 1, 96, 22050},  {false, 48000, 384000, false, 8, 1, 96, 24000},
        {false, 96000, 384000, false, 4, 1, 96, 48000},  {false, 352800, 352800, true, 0, 0, 0, 0},
        {false, 384000, 384000, true, 0, 0, 0, 0},       {false, 705600, 352800, false, 1, 2, 192, 176400},
        {true, 176400, 88200, false, 1, 2, 192, 44100},  {true, 48000, 96000, false, 2, 1, 96, 24000},
        {true, 88200, 88200, true, 0, 0, 0, 0},          {true, 352800, 88200, false, 1, 4, 384, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pre ? "pre-reverb " : "to DXD ") << c.rate);
        PcmToDxdConverter dxd;
        PreReverbConverter pre;
        if (c.pre) pre.SetInputRate(c.rate);
        else dxd.SetInputRate(c.rate);
        const PolyphaseResamplingIPP& r = c.pre ? pre.resampler() : dxd.resampler();
        EXPECT_EQ(c.pre ? pre.GetOutputRate() : dxd.GetOutputRate(), c.outRate);
        EXPECT_EQ(c.pre ? pre.IsBypassed() : dxd.IsBypassed(), c.bypass);
        // The zeros in the bypass rows are placeholders; the resampler's design is not looked at
        // when it is not used.
        if (c.bypass) continue;
        EXPECT_EQ(r.GetOutputRate(), c.outRate);
        EXPECT_EQ(r.GetUpFactor(), c.up);
        EXPECT_EQ(r.GetDownFactor(), c.down);
        EXPECT_EQ(r.GetLength(), c.taps);
        EXPECT_NEAR(cutoffOf(r, c.rate), c.cutoff, 0.5);
    }
    // No rate is set here: the design must be in place from construction. An output of 352800 with
    // an up factor of 4 means an input of 88200.
    PostReverbConverter post;
    EXPECT_EQ(post.resampler().GetOutputRate(), 352800u);
    EXPECT_EQ(post.resampler().GetUpFactor(), 4u);
    EXPECT_EQ(post.resampler().GetLength(), 96u);
}

// 44.1 kHz up to 352.8 kHz lags by (96 / 2) x 8 = 384 output samples: an
// impulse comes out centred there, and a 1 kHz tone keeps its level.
TEST(ChainConverters, UpsamplingFromCdRateHasTheStatedLag) {
    PcmToDxdConverter c;
    c.SetInputRate(44100);
    ASSERT_FALSE(c.IsBypassed());
    std::vector<float> in(256, 0.0f), out(256 * 8 + 8, 0.0f);
    in[10] = 1.0f;
    const float* ip[2] = {in.data(), in.data()};
    float* op[2] = {out.data(), out.data()};
    std::vector<float> other(out.size());
    // The second channel needs its own buffer, or both channels would write over each other in
    // out.
    op[1] = other.data();
    // The filter's look-ahead holds the last input sample back until more come.
    const int32_t produced = c.resampler().Process(ip, op, 256);
    ASSERT_EQ(produced, 255 * 8);
    // Compares magnitudes, so a large negative lobe would be found too and fail the position
    // check.
    const auto peak = std::max_element(out.begin(), out.begin() + produced, [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
    });
    EXPECT_EQ(peak - out.begin(), 10 * 8 + 384);
    EXPECT_NEAR(*peak, 1.0f, 0.01f);

    // Clears the impulse's history and the held-back sample, so the second run starts like the
    // first and again yields (n - 1) x 8 = 35272 samples.
    c.resampler().Reset();
    const size_t n = 4410;
    std::vector<float> tone(n), up(n * 8 + 8);
    for (size_t i = 0; i < n; ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / 44100.0));
    const float* tp[2] = {tone.data(), tone.data()};
    float* upp[2] = {up.data(), other.data()};
    // Resizing may move the storage, which leaves the pointer already in upp[1] dangling; it has
    // to be fetched again before Process.
    other.resize(up.size());
    upp[1] = other.data();
    ASSERT_EQ(c.resampler().Process(tp, upp, int32_t(n)), int32_t((n - 1) * 8));
    // After the lag, output sample k is input time (k - 384) / 8.
    for (size_t k = 2000; k < (n - 1) * 8; k += 977)
        EXPECT_NEAR(up[k], 0.5 * std::sin(2 * M_PI * 1000.0 * (double(k) - 384.0) / 352800.0), 2e-4) << k;
}

TEST(Fader, RampsByStepPerSampleAndStopsExactlyAtTheTarget) {
    FaderIPP f;
    f.SetStep(0.001f);
    f.SetTargetGain(1.0f);
    std::vector<float> a(400, 1.0f), b(400, 1.0f);
    float* ch[2] = {a.data(), b.data()};
    // Process multiplies first and steps afterwards: sample i gets i x 0.001, so sample 0 is
    // silent, sample 399 gets 0.399 and the gain left for the next call is 0.4.
    EXPECT_EQ(f.Process(ch, 400), 400u);
    EXPECT_FLOAT_EQ(f.GetCurrentGain(), 0.4f);
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_FLOAT_EQ(a[399], 0.399f);
    EXPECT_EQ(a, b);
    // 1000 samples from 0 to 1 in all; the rest of the block stays at the target.
    std::vector<float> c(5000, 1.0f), d(5000, 1.0f);
    float* ch2[2] = {c.data(), d.data()};
    // The ramp resumes at 0.4, so sample i gets 0.4 + i x 0.001 and the target is reached at
    // sample 600.
    f.Process(ch2, 5000);
    // Compared exactly on purpose: repeated adding of 0.001f carries rounding errors, so the fader
    // has to settle on the target itself.
    EXPECT_EQ(f.GetCurrentGain(), 1.0f);
    EXPECT_FLOAT_EQ(c[599], 0.999f);
    EXPECT_EQ(c[600], 1.0f);
    EXPECT_EQ(c[4999], 1.0f);
    // Falling: no undershoot below the target.
    f.SetTargetGain(0.25f);
    // The step stays positive when falling; the direction follows from the target. (1 - 0.25) /
    // 0.01 = 75 steps, so sample 75 is the first at the target.
    f.SetStep(0.01f);
    std::vector<float> e(100, 1.0f), g(100, 1.0f);
    float* ch3[2] = {e.data(), g.data()};
    f.Process(ch3, 100);
    EXPECT_EQ(f.GetCurrentGain(), 0.25f);
    EXPECT_FLOAT_EQ(e[75], 0.25f);
    EXPECT_EQ(e[99], 0.25f);
    EXPECT_EQ(f.Process(ch3, 0), 0u);
}

TEST(Fader, EqualTargetMultipliesByTheConstant) {
    FaderIPP f;
    // Current and target gain must both be set, or the fader would ramp between them instead of
    // applying one constant.
    f.SetCurrentGain(0.5f);
    f.SetTargetGain(0.5f);
    std::vector<float> a = {1.0f, -2.0f, 0.25f}, b = {4.0f, 0.0f, -1.0f};
    float* ch[2] = {a.data(), b.data()};
    f.Process(ch, 3);
    EXPECT_EQ(a, (std::vector<float>{0.5f, -1.0f, 0.125f}));
    EXPECT_EQ(b, (std::vector<float>{2.0f, 0.0f, -0.5f}));
}

TEST(VolumeControl, SetsTheFadersTargetFromDecibels) {
    VolumeControl v;
    EXPECT_EQ(v.fader().GetTargetGain(), 1.0f);
    EXPECT_EQ(v.fader().GetCurrentGain(), 0.0f);
    v.SetVolumeDb(-6.0f);
    // 10^(-6 / 20) = 0.501187.
    EXPECT_NEAR(v.fader().GetTargetGain(), 0.501187f, 1e-6);
    EXPECT_EQ(v.GetVolumeDb(), -6.0f);
    // Plants a value that no volume of -6 dB would give, so a recomputed target would show up as
    // 0.501187.
    v.fader().SetTargetGain(0.9f);
    v.SetVolumeDb(-6.0f);  // unchanged volume: the target is left alone
    EXPECT_EQ(v.fader().GetTargetGain(), 0.9f);
}
