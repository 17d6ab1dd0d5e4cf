/*
 * Checks the designer through the analytic response of its coefficients, then runs designed
 * sections through the cascade on real samples to show that both agree. The remaining tests pin
 * down when a redesign happens, which settings a curve ignores, and when the delay lines are
 * emptied. Each test builds its own objects, so none depends on the order in which they run.
 */
#include <shared/signal/biquad/BiquadIIRFilterIPP.h>
#include <shared/signal/biquad/CEqualizerCoefficient.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

using Nerix::CEqualizerCoefficient;

namespace {

double dbAt(const CEqualizerCoefficient& eq, double f) {
    return biquad::ResponseDb(eq.Coefficients(), f, eq.GetSampleRate());
}

// Returns a copy, so a snapshot taken before a setter call can be compared with the coefficients
// after it.
std::array<double, 5> coefficientsOf(const CEqualizerCoefficient& eq) {
    std::array<double, 5> c{};
    eq.GetCoefficients(c.data());
    return c;
}

TEST(CEqualizerCoefficient, NewObjectIsFlatIdentity) {
    CEqualizerCoefficient eq;
    EXPECT_TRUE(eq.IsFlat());
    EXPECT_EQ(coefficientsOf(eq), (std::array<double, 5>{1, 0, 0, 0, 0}));
    EXPECT_EQ(eq.GetFrequency(), 1000.0);
    EXPECT_EQ(eq.GetSampleRate(), 44100.0);
}

TEST(CEqualizerCoefficient, PeakingBoostAndCutAreInverses) {
    CEqualizerCoefficient boost, cut;
    boost.SetGainDb(6.0);
    cut.SetGainDb(-6.0);
    ASSERT_FALSE(boost.IsFlat());
    EXPECT_NEAR(dbAt(boost, 1000.0), 6.0, 1e-9);
    // 0.001 Hz stands in for DC and 22050 Hz is Nyquist at the default rate; a peaking curve has
    // to return to 0 dB at both ends.
    EXPECT_NEAR(dbAt(boost, 1e-3), 0.0, 1e-9);
    EXPECT_NEAR(dbAt(boost, 22050.0), 0.0, 1e-9);
    for (double f : {20.0, 300.0, 1000.0, 2500.0, 15000.0}) {
        SCOPED_TRACE(f);
        const auto w = 2.0 * std::numbers::pi * f / 44100.0;
        // The product is taken on complex values so that phase is checked as well as magnitude: an
        // exact inverse leaves 1 with angle 0.
        const auto product = biquad::Response(boost.Coefficients(), w) * biquad::Response(cut.Coefficients(), w);
        EXPECT_NEAR(std::abs(product), 1.0, 1e-12);
        EXPECT_NEAR(std::arg(product), 0.0, 1e-12);
    }
    // Zero gain must take the flat branch, because the peaking design does not accept a linear
    // gain of 1.
    boost.SetGainDb(0.0);
    EXPECT_TRUE(boost.IsFlat());
}

TEST(CEqualizerCoefficient, VeryLowQStaysFinite) {
    CEqualizerCoefficient eq;
    eq.SetGainDb(12.0);
    eq.SetFrequency(15000.0);
    // The angle is about 2.137, so w / (2Q) is about 21.4 radians and the tangent argument is
    // capped.
    eq.SetQ(0.05);  // w/(2Q) far beyond 90 degrees without the cap
    for (double c : coefficientsOf(eq)) EXPECT_TRUE(std::isfinite(c));
}

TEST(CEqualizerCoefficient, ButterworthSectionsUseTheGainOnlyAsASwitch) {
    // The values 2 and 3 are the high-pass and the low-pass type; both follow the same switching
    // rule.
    for (int32_t type : {2, 3}) {
        SCOPED_TRACE(type);
        CEqualizerCoefficient eq;
        eq.SetType(type);
        eq.SetGainDb(3.0);
        EXPECT_TRUE(eq.IsFlat());
        eq.SetGainDb(-3.0);
        ASSERT_FALSE(eq.IsFlat());
        const auto designed = coefficientsOf(eq);
        // -3 dB at the corner: the Butterworth magnitude there is 1/sqrt(2).
        EXPECT_NEAR(dbAt(eq, 1000.0), -3.0103, 1e-3);
        // Both gains are negative, so no redesign takes place and the comparison can be exact.
        eq.SetGainDb(-10.0);
        EXPECT_EQ(coefficientsOf(eq), designed);
        eq.SetGainDb(0.0);
        EXPECT_TRUE(eq.IsFlat());
    }
    CEqualizerCoefficient hp, lp;
    hp.SetType(2);
    lp.SetType(3);
    hp.SetGainDb(-1.0);
    lp.SetGainDb(-1.0);
    // 50 Hz lies a factor of 20 below the corner. A second-order slope gives about 1/400 there, or
    // -52 dB, just under the limit.
    EXPECT_LT(dbAt(hp, 50.0), -50.0);
    EXPECT_LT(dbAt(lp, 20000.0), -30.0);
}

TEST(CEqualizerCoefficient, FirstOrderShelfSides) {
    CEqualizerCoefficient eq;
    eq.SetType(1);
    eq.SetGainDb(6.0);
    const double a = std::pow(10.0, 6.0 / 20.0);
    // At DC z^-1 is 1 and at Nyquist it is -1, so the response reduces to these sums. b2 and a2
    // are left out because a first-order shelf keeps them at 0.
    auto dcGain = [&] { const auto& c = eq.Coefficients(); return (c.b0 + c.b1) / (1.0 - c.a1); };
    auto nyquistGain = [&] { const auto& c = eq.Coefficients(); return (c.b0 - c.b1) / (1.0 + c.a1); };
    EXPECT_NEAR(dcGain(), a, 1e-12);
    EXPECT_NEAR(nyquistGain(), 1.0, 1e-12);
    // The gain stays at 6 dB, so only the side changes and the two expected values trade places.
    eq.SetHighShelf(1);
    EXPECT_NEAR(dcGain(), 1.0, 1e-12);
    EXPECT_NEAR(nyquistGain(), a, 1e-12);
    eq.SetGainDb(-6.0);
    EXPECT_NEAR(nyquistGain(), 1.0 / a, 1e-12);
    // Q only shapes the peaking curve.
    const auto before = coefficientsOf(eq);
    eq.SetQ(4.0);
    // The new Q is stored even though the shelf does not use it.
    EXPECT_EQ(eq.GetQ(), 4.0);
    EXPECT_EQ(coefficientsOf(eq), before);
}

// Published RIAA playback curve, relative to 1 kHz.
TEST(CEqualizerCoefficient, RiaaMatchesThePublishedCurve) {
    CEqualizerCoefficient eq;
    eq.SetType(4);
    eq.SetGainDb(9.0);  // ignored by this curve
    // The order of the rates matters: the object stays at 2822400 Hz after the loop, and the
    // treble checks below rely on that.
    for (double fs : {44100.0, 2822400.0}) {
        SCOPED_TRACE(fs);
        eq.SetSampleRate(fs);
        // The reference stays valid across redesigns because the designer assigns into the same
        // member.
        const auto& c = eq.Coefficients();
        EXPECT_NEAR((c.b0 + c.b1 + c.b2) / (1.0 - c.a1 - c.a2), 1.0, 1e-9);
        EXPECT_EQ(c.b2, 0.0);
        const double ref = dbAt(eq, 1000.0);
        EXPECT_NEAR(dbAt(eq, 20.0) - ref, 19.274, 0.02);
        EXPECT_NEAR(dbAt(eq, 100.0) - ref, 13.088, 0.02);
    }
    // The first-order mapping bends the treble at 44100 Hz; at a DSD rate it
    // follows the analogue curve up to 20 kHz.
    EXPECT_NEAR(dbAt(eq, 10000.0) - dbAt(eq, 1000.0), -13.734, 0.02);
    EXPECT_NEAR(dbAt(eq, 20000.0) - dbAt(eq, 1000.0), -19.620, 0.05);
}

TEST(CEqualizerCoefficient, RumbleHighPass) {
    CEqualizerCoefficient eq;
    eq.SetType(5);
    EXPECT_EQ(coefficientsOf(eq)[0], 1.0);
    EXPECT_EQ(coefficientsOf(eq)[1], -1.0);
    EXPECT_EQ(coefficientsOf(eq)[2], 0.0);
    EXPECT_NEAR(coefficientsOf(eq)[3], 1.0 - 1.0 / (0.00795 * 44100.0), 1e-12);
    EXPECT_NEAR(coefficientsOf(eq)[3], 0.997148, 1e-6);
    EXPECT_EQ(coefficientsOf(eq)[4], 0.0);
    EXPECT_FALSE(eq.IsFlat());
}

// Runs the designer's section through the cascade (feedback negated for the
// subtracting convention) and measures a sine's steady-state gain.
double measuredGainDb(const biquad::Coefficients& c, double f, double fs) {
    BiquadIIRFilterIPP filter;
    // SetCoefficients() reads ten doubles, so an identity section fills the second half and leaves
    // the gain to the first.
    const double taps[10] = {c.b0, c.b1, c.b2, -c.a1, -c.a2, 1, 0, 0, 0, 0};
    filter.SetCoefficients(taps);
    const int n = static_cast<int>(fs);  // one second
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * f * i / fs));
    float* ch[] = {x.data()};
    // A helper that returns a value can use EXPECT but not ASSERT, which returns without one.
    EXPECT_EQ(filter.Process(ch, n), n);
    double peak = 0;
    // Only the second half is searched, so the start-up transient has died away and the peak is
    // the steady amplitude.
    for (int i = n / 2; i < n; ++i) peak = std::max(peak, std::abs(double(x[i])));
    return 20 * std::log10(peak / 0.25);
}

TEST(BiquadIIRFilterIPP, FilterFollowsTheDesignedResponse) {
    CEqualizerCoefficient eq;
    eq.SetGainDb(-9.0);
    eq.SetFrequency(2000.0);
    eq.SetQ(2.0);
    // The three points are far below the centre, at the centre where the cut is the full 9 dB, and
    // on the upper flank.
    for (double f : {200.0, 2000.0, 5000.0}) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(measuredGainDb(eq.Coefficients(), f, 44100.0), dbAt(eq, f), 0.05);
    }
}

TEST(BiquadIIRFilterIPP, IdentityAndUnsetFiltersLeaveSamplesUnchanged) {
    std::vector<float> x{0.5f, -1.0f, 0.25f, 1e-8f, 0.75f};
    const auto original = x;
    float* ch[] = {x.data()};
    BiquadIIRFilterIPP unset;
    EXPECT_EQ(unset.Process(ch, 5), 5);
    EXPECT_EQ(x, original);
    BiquadIIRFilterIPP identity;
    const double taps[10] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    identity.SetCoefficients(taps);
    identity.Process(ch, 5);
    EXPECT_EQ(x, original);
}

TEST(BiquadIIRFilterIPP, NewCoefficientsRestartFromSilence) {
    BiquadIIRFilterIPP filter;
    // The feedback terms are in the subtracting convention. The DC gain is 0.4 / (1 - 1.2 + 0.5),
    // about 1.33, so a run of ones leaves the delay line well filled.
    const double lowPass[10] = {0.1, 0.2, 0.1, -1.2, 0.5, 1, 0, 0, 0, 0};
    filter.SetCoefficients(lowPass);
    std::vector<float> x(64, 1.0f);
    float* ch[] = {x.data()};
    filter.Process(ch, 64);
    ASSERT_NE(x.back(), 0.0f);
    filter.SetCoefficients(lowPass);  // same taps: memory must still be gone
    std::vector<float> zeros(16, 0.0f);
    float* z[] = {zeros.data()};
    filter.Process(z, 16);
    // Zero input on empty state gives exactly zero, so a leftover of the first run would show up
    // here.
    for (float v : zeros) EXPECT_EQ(v, 0.0f);
    // Reset keeps the taps: a unit step then repeats the first run exactly.
    std::vector<float> a(32, 1.0f), b(32, 1.0f);
    // The zeros above left the state empty, so this run starts from silence; the second one does
    // so only because of Reset().
    float* pa[] = {a.data()};
    float* pb[] = {b.data()};
    filter.Process(pa, 32);
    filter.Reset();
    filter.Process(pb, 32);
    EXPECT_EQ(a, b);
}

}  // namespace
