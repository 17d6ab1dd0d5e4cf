/*
 * Checks each control stage on small buffers against known gains and sample values. The buffers
 * live in vectors whose pointers are gathered in a channel array; the stages change them in place,
 * so the assertions read the same vectors afterwards. Comparison is exact where samples must come
 * through untouched or fully silent, and has a tolerance where a computed gain is involved.
 */
#include <shared/dsp/control/Controls.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

TEST(CGainControl, DbToLinearAndNeutralAtZero) {
    CGainControl gain(2);
    gain.SetGainDb(-6.0f);
    EXPECT_NEAR(gain.GetLinearGain(), 0.501187f, 1e-6);
    std::vector<float> a{1.0f, -0.5f}, b{0.25f, 0.0f};
    float* ch[] = {a.data(), b.data()};
    gain.Process(ch, 2);
    EXPECT_NEAR(a[1], -0.5f * 0.501187f, 1e-6);
    gain.SetGainDb(0.0f);
    EXPECT_EQ(gain.GetLinearGain(), 1.0f);
    // The smallest normal float must come back unchanged at 0 dB, where the stage is skipped.
    const float tiny = 1.17549435e-38f;
    a[0] = tiny;
    gain.Process(ch, 2);
    EXPECT_EQ(a[0], tiny);
}

TEST(CPanControl, ConstantPowerLaw) {
    struct Row { float pan, stored, gain0, gain1; };
    const float s = 1.41421354f;
    // Besides a position on the curve, the rows cover a request past the end, stored as -1, an
    // exact end, and the centre with both gains at 1.
    const Row rows[] = {
        {0.5f, 0.5f, float(std::cos(3 * std::numbers::pi / 8) * s), float(std::sin(3 * std::numbers::pi / 8) * s)},
        {-2.0f, -1.0f, s, 0.0f},
        {1.0f, 1.0f, 0.0f, s},
        {0.0f, 0.0f, 1.0f, 1.0f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pan);
        CPanControl pan(2);
        EXPECT_EQ(pan.SetPan(r.pan), r.stored);
        EXPECT_NEAR(pan.GetChannelGain(0), r.gain0, 1e-6);
        EXPECT_NEAR(pan.GetChannelGain(1), r.gain1, 1e-6);
        EXPECT_EQ(pan.IsCentred(), r.pan == 0.0f);
    }
    CPanControl half(2);
    // These literals pin the law independently of the formula that the rows share with the code.
    half.SetPan(0.5f);
    EXPECT_NEAR(half.GetChannelGain(0), 0.541196f, 1e-6);
    EXPECT_NEAR(half.GetChannelGain(1), 1.306563f, 1e-6);
    CPanControl mono(1);
    EXPECT_EQ(mono.SetPan(0.7f), 0.0f);
    EXPECT_TRUE(mono.IsCentred());
}

TEST(CPanControl, FourChannelsPanOnlyTheFirstTwo) {
    CPanControl pan(4);
    // Only the first two channels of a wider layout take part, so channels 2 and 3 must keep their
    // exact 0.5.
    pan.SetPan(1.0f);
    std::vector<std::vector<float>> data(4, std::vector<float>(3, 0.5f));
    float* ch[] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
    pan.Process(ch, 3);
    EXPECT_EQ(data[0][0], 0.0f);
    EXPECT_NEAR(data[1][0], 0.5f * 1.41421354f, 1e-7);
    EXPECT_EQ(data[2], std::vector<float>(3, 0.5f));
    EXPECT_EQ(data[3], std::vector<float>(3, 0.5f));
}

TEST(CInvertControl, FloatIntAndDsd) {
    CInvertControl inv(1);
    // The extremes show why integers use the complement: INT_MAX and INT_MIN swap, which plain
    // negation could not do without overflow.
    std::vector<int32_t> ints{0, INT_MIN, INT_MAX, 5};
    int32_t* ich[] = {ints.data()};
    std::vector<uint8_t> dsd{0x96, 0xF0, 0x12};
    uint8_t* dch[] = {dsd.data()};
    EXPECT_EQ(inv.ProcessDsd(12, dch), 12) << "not inverting: count unchanged";
    inv.SetInvert(true);
    inv.ProcessInt(4, ich);
    EXPECT_EQ(ints, (std::vector<int32_t>{-1, INT_MAX, INT_MIN, -6}));
    // 12 bits hold one whole byte, so 0x96 turns into 0x69 and 0xF0 stays.
    EXPECT_EQ(inv.ProcessDsd(12, dch), 8);
    EXPECT_EQ(dsd, (std::vector<uint8_t>{0x69, 0xF0, 0x12}));
    std::vector<float> f{0.25f, -1.0f};
    float* fch[] = {f.data()};
    inv.Process(2, fch);
    EXPECT_EQ(f, (std::vector<float>{-0.25f, 1.0f}));
}

TEST(CPhonoEQControl, TypesLoadTheirCurvesAndRateChangesRebuild) {
    CPhonoEQControl eq(4);
    // This type fills both bands, the curve in band 0 and the rumble high-pass in band 1. The row
    // list further down leaves it out because it expects band 1 to be empty.
    eq.SetType(CPhonoEQControl::kRiaaIec);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(eq.Equalizer(c).GetType(0), 4);
        EXPECT_EQ(eq.Equalizer(c).GetType(1), 12);
        EXPECT_TRUE(eq.Equalizer(c).IsEnabled());
    }
    eq.SetSampleRate(48000);
    EXPECT_EQ(eq.Equalizer(0).Band(0).GetSampleRate(), 48000);
    EXPECT_EQ(eq.Equalizer(1).Band(1).GetSampleRate(), 48000);
    // Channels 0 and 1 are filtered (two-sample delay), 2 and 3 pass unchanged.
    std::vector<std::vector<float>> data(4, std::vector<float>(8, 0.0f));
    // A single impulse makes the filter's delay visible: nothing at sample 0, a response at sample
    // 2.
    for (auto& d : data) d[0] = 0.5f;
    float* ch[] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
    EXPECT_EQ(eq.Process(ch, 8), 8);
    EXPECT_EQ(data[0][0], 0.0f);
    EXPECT_NE(data[1][2], 0.0f);
    EXPECT_EQ(data[2][0], 0.5f);
    EXPECT_EQ(data[3][0], 0.5f);

    struct Row { int32_t type, band0; };
    for (Row r : {Row{1, 4}, Row{3, 5}, Row{4, 6}, Row{5, 7}, Row{6, 8}, Row{7, 9}, Row{8, 10}, Row{9, 11}}) {
        CPhonoEQControl one(2);
        one.SetType(r.type);
        EXPECT_EQ(one.Equalizer(0).GetType(0), r.band0) << r.type;
        EXPECT_EQ(one.Equalizer(0).GetType(1), 0) << r.type;
    }
    // 42 lies past the curve table, so the range check must leave the bands flat instead of
    // reading beyond it.
    CPhonoEQControl unknown(2);
    unknown.SetType(42);
    EXPECT_FALSE(unknown.Equalizer(0).IsEnabled());
}

TEST(CNoiselessMuteController, RampsMirrorWhenReversed) {
    CNoiselessMuteController mute(1);
    EXPECT_EQ(mute.GetState(), CNoiselessMuteController::kMuted);
    // 50 ms at the default rate of 2822400 Hz.
    EXPECT_EQ(mute.GetRampLength(), 141120);
    EXPECT_DOUBLE_EQ(mute.GetRampLength() / 2822400.0, CNoiselessMuteController::GetRampTime());
    std::vector<float> x(30000, 1.0f);
    float* ch[] = {x.data()};
    mute.Process(30000, ch);
    EXPECT_EQ(x, std::vector<float>(30000, 0.0f)) << "muted: silence";
    mute.SetMute(false);
    std::fill(x.begin(), x.end(), 1.0f);
    mute.Process(30000, ch);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_NEAR(x[29999], 29999.0f / 141120.0f, 1e-4);
    mute.SetMute(true);
    EXPECT_EQ(mute.GetState(), CNoiselessMuteController::kRampingDown);
    // 141120 - 30000: at the mirrored position the downward ramp has the gain the upward one had
    // reached, about 0.2126.
    EXPECT_EQ(mute.GetRampPosition(), 111120);
    std::fill(x.begin(), x.end(), 1.0f);
    // 111120 + 30000 lands exactly on the ramp length, so this block completes the mute.
    mute.Process(30000, ch);
    EXPECT_NEAR(x[0], 1.0f - 111121.0f / 141120.0f, 1e-4) << "continues from the same gain";
    EXPECT_EQ(mute.GetState(), CNoiselessMuteController::kMuted);
    mute.SetSampleRate(5644800);
    EXPECT_EQ(mute.GetRampLength(), 282240);
    mute.Reset(false);
    EXPECT_EQ(mute.GetState(), CNoiselessMuteController::kPlaying);
}

// A block as long as the count allows, arriving mid-ramp, ends the ramp; the
// position plus the count must not overflow. No channels: only the counter runs.
TEST(CNoiselessMuteController, LongestBlockEndsARampMidway) {
    for (bool mute : {false, true}) {
        CNoiselessMuteController m(0);
        // Starts from the opposite resting state so that SetMute begins a ramp; from the wanted
        // state it would do nothing.
        m.Reset(!mute);
        m.SetMute(mute);
        m.Process(1000, nullptr);
        EXPECT_EQ(m.GetRampPosition(), 1000);
        // 1000 + INT32_MAX does not fit in 32 signed bits.
        m.Process(INT32_MAX, nullptr);
        EXPECT_EQ(m.GetState(), mute ? CNoiselessMuteController::kMuted : CNoiselessMuteController::kPlaying);
        EXPECT_EQ(m.GetRampPosition(), 0);
    }
}

}  // namespace
