/*
 * Checks the phono curves first as bare coefficients, by DC gain and by response at chosen
 * frequencies, then through the equalizer that runs them on float blocks. The run helper feeds a
 * signal in given block sizes, while SetType and SetSampleRate exercise how bands take, keep and
 * release sections.
 */
#include <shared/dsp/eq/CPhonoEqualizer.h>
#include <shared/signal/biquad/CEqualizerCoefficient.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// At DC z is 1, so the response is a ratio of coefficient sums. The minus signs show that a1 and
// a2 are stored as terms added to the output.
double dcGain(const biquad::Coefficients& c) { return (c.b0 + c.b1 + c.b2) / (1.0 - c.a1 - c.a2); }

TEST(LumivexEqualizerCoefficient, PhonoCurvesCarryTheirGainAtDc) {
    struct Row { int32_t type; double gainDb; };
    const Row rows[] = {{4, 25}, {5, 24}, {6, 21}, {7, 14}, {8, 26}, {9, 12}, {10, 16}, {11, 16}};
    for (double fs : {44100.0, 2822400.0}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "type " << row.type << " at " << fs);
            Lumivex::CEqualizerCoefficient eq;
            eq.SetSampleRate(fs);
            eq.SetType(row.type);
            EXPECT_FALSE(eq.IsFlat());
            EXPECT_NEAR(20 * std::log10(dcGain(eq.Coefficients())), row.gainDb, 1e-6);
        }
    }
}

TEST(LumivexEqualizerCoefficient, RiaaIsTheStudioCurvePlus25Db) {
    Lumivex::CEqualizerCoefficient main;
    Nerix::CEqualizerCoefficient studio;
    main.SetType(4);
    studio.SetType(4);
    // An equal difference at three separate frequencies shows that the curves differ in gain, not
    // in shape.
    for (double f : {20.0, 1000.0, 10000.0})
        EXPECT_NEAR(biquad::ResponseDb(main.Coefficients(), f, 44100) - biquad::ResponseDb(studio.Coefficients(), f, 44100),
                    25.0, 1e-6);
}

TEST(LumivexEqualizerCoefficient, RatePoleOnlyAtDsdRates) {
    Lumivex::CEqualizerCoefficient am78;
    am78.SetType(10);
    EXPECT_EQ(am78.Coefficients().a2, 0.0) << "one pole and one zero at 44100 Hz";
    am78.SetSampleRate(2822400);
    EXPECT_NE(am78.Coefficients().a2, 0.0);
    // Against the analogue curve; the first-order mapping drifts slowly towards the pole (poles 3180 us and 50 kHz, zero 318 us).
    auto analogueDb = [](double f) {
        // A corner is 1 / (2 pi tau): 3180 us gives about 50 Hz and 318 us about 500 Hz.
        const double f1 = 1 / (2 * M_PI * 3180e-6), f2 = 1 / (2 * M_PI * 318e-6), f3 = 50000;
        return 10 * std::log10((1 + f * f / (f2 * f2)) / ((1 + f * f / (f1 * f1)) * (1 + f * f / (f3 * f3))));
    };
    // analogueDb is 0 dB at DC, so the curve's own 16 dB is taken off before comparing.
    for (double f : {1000.0, 20000.0, 50000.0})
        EXPECT_NEAR(biquad::ResponseDb(am78.Coefficients(), f, 2822400) - 16.0, analogueDb(f), f > 30000 ? 0.3 : 0.1) << f;
    Lumivex::CEqualizerCoefficient rumble;
    rumble.SetType(12);
    // No rate was set, so the 44100 Hz default applies: 0.00795 x 44100 is 350.595, which puts a1
    // near 0.99715.
    EXPECT_NEAR(rumble.Coefficients().a1, 1.0 - 1.0 / (0.00795 * 44100.0), 1e-12);
    EXPECT_EQ(rumble.Coefficients().b1, -1.0);
}

// Takes x by value because Process works in place; the caller's signal stays intact for another
// run. The blocks must not add up to more than x.size().
std::vector<float> run(CPhonoEqualizer& eq, std::vector<float> x, std::initializer_list<int> blocks) {
    size_t at = 0;
    for (int n : blocks) {
        EXPECT_EQ(eq.Process(x.data() + at, n), n);
        at += static_cast<size_t>(n);
    }
    return x;
}

TEST(CPhonoEqualizer, NewEqualizerPassesSamplesThrough) {
    CPhonoEqualizer eq;
    const std::vector<float> x{0.1f, -0.7f, 0.3f, 0.9f, -0.2f};
    // Exact equality holds because a disabled cascade leaves the buffer untouched.
    EXPECT_EQ(run(eq, x, {5}), x);
    EXPECT_FALSE(eq.IsEnabled());
}

TEST(CPhonoEqualizer, CascadeDelaysTwoSamplesAndReachesTheDcGain) {
    CPhonoEqualizer eq;
    eq.SetType(4, 0);
    ASSERT_TRUE(eq.IsEnabled());
    std::vector<float> impulse(8, 0.0f);
    impulse[0] = 1.0f;
    const auto y = run(eq, impulse, {8});
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_NEAR(y[2], eq.Band(0).Coefficients().b0, 1e-6);

    eq.SetType(4, 0);  // unchanged type: keeps running
    CPhonoEqualizer dc;
    dc.SetType(4, 0);
    // 44100 samples give the step response time to settle; 25 dB is a factor of about 17.78, so
    // 0.001 ends near 0.0178.
    const auto out = run(dc, std::vector<float>(44100, 0.001f), {44100});
    EXPECT_NEAR(out.back() / 0.001, std::pow(10.0, 25.0 / 20.0), 0.01);
}

TEST(CPhonoEqualizer, BlockSizesDoNotChangeTheOutput) {
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.05 * double(i)) * 0.1);
    CPhonoEqualizer a, b;
    for (auto* eq : {&a, &b}) {
        eq->SetType(4, 0);
        eq->SetType(12, 1);
    }
    // Both splits total 1000 samples, and exact equality demands that the filter state carries
    // over between blocks unchanged.
    EXPECT_EQ(run(a, x, {1000}), run(b, x, {3, 5, 7, 1, 2, 982}));
}

TEST(CPhonoEqualizer, FlatBandGivesItsSectionBackAndClearsTheState) {
    CPhonoEqualizer eq;
    eq.SetType(12, 1);  // band 1 takes section 0
    eq.SetType(4, 0);   // band 0 takes section 1
    // Leaves non-zero state in both sections, which the silence check below would expose if it
    // survived.
    run(eq, std::vector<float>(64, 0.5f), {64});
    eq.SetType(0, 1);
    EXPECT_TRUE(eq.IsEnabled()) << "band 0 still holds a section";
    // Releasing the last section disables the cascade and clears its state.
    eq.SetType(0, 0);
    EXPECT_FALSE(eq.IsEnabled());
    // Re-enabling starts from rest: silence in gives silence out.
    eq.SetType(4, 0);
    const auto y = run(eq, std::vector<float>(16, 0.0f), {16});
    for (float v : y) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(eq.SetType(7, 2), 7);  // no such band
    EXPECT_EQ(eq.GetType(0), 4);
}

TEST(CPhonoEqualizer, RateChangeRedesignsEveryBand) {
    CPhonoEqualizer eq;
    eq.SetType(10, 0);
    eq.SetSampleRate(2822400);
    EXPECT_EQ(eq.Band(0).GetSampleRate(), 2822400);
    // Band 1 was given no type, but its designer must follow the rate so that a later SetType
    // designs for it.
    EXPECT_EQ(eq.Band(1).GetSampleRate(), 2822400);
    EXPECT_NE(eq.Band(0).Coefficients().a2, 0.0);
}

}  // namespace
