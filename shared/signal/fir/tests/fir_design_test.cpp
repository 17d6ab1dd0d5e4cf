/*
 * Checks the Kaiser window and the low-pass taps built on it against closed-form values. The
 * window class is tested alone for its mapping from attenuation to beta, the filter class for
 * symmetry, centre tap, DC gain and independence from the order in which its parameters are set.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "shared/signal/fir/CFirLpfCoeffs.h"

TEST(KaiserDesign, DefaultDesigner) {
    CFirLpfCoeffs d;
    EXPECT_NEAR(d.GetBeta(), 7.85726, 1e-9);
    EXPECT_EQ(d.GetLength(), 48);
    EXPECT_EQ(d.GetDelay(), 24);
    // Index 48 is one past the last tap and reads as zero.
    EXPECT_EQ(d.GetCoefficient(48), 0.0);
    for (int i = 0; i < 24; ++i) EXPECT_DOUBLE_EQ(d.GetCoefficient(i), d.GetCoefficient(47 - i)) << i;
    // Ends of the window sit at 1 / I0(beta).
    EXPECT_NEAR(d.GetWindow(0), 1.0 / BesselI0(7.85726, 15), 1e-15);
    double sum = 0.0;
    for (int i = 0; i < 48; ++i) sum += d.GetCoefficient(i);
    EXPECT_NEAR(sum, 1.0, 1e-3);   // DC gain is the gain
}

TEST(KaiserDesign, BetaBranches) {
    // From 50 dB up beta is 0.1102 x (dB - 8.7), so 80 gives 0.1102 x 71.3 = 7.85726. At 21 and
    // below it is 0, and 35 takes the power-law branch with 35 - 21 = 14.
    struct Case { double db, beta; } cases[] = {
        {21.0, 0.0}, {10.0, 0.0}, {50.0, 4.55126}, {80.0, 7.85726}, {120.0, 12.26526},
        {35.0, 0.5842 * std::pow(14.0, 0.4) + 0.07886 * 14.0},
    };
    for (const auto& c : cases) {
        CKaiserWindowCoeffs w;
        w.SetAttenuationDb(c.db);
        EXPECT_NEAR(w.GetBeta(), c.beta, 1e-9) << c.db;
    }
    CKaiserWindowCoeffs rect;
    rect.SetAttenuationDb(21.0);
    rect.SetLength(9);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(rect.GetWindow(i), 1.0);
}

TEST(KaiserDesign, OddLengthGainAndParameterOrder) {
    CFirLpfCoeffs a;
    a.SetLength(73);
    a.SetSampleRate(2822400);
    a.SetCutoff(68000);
    const double centre = a.GetCoefficient(36);
    EXPECT_DOUBLE_EQ(centre, 2.0 * 68000 / 2822400);
    for (int i = 0; i < 73; ++i) EXPECT_LE(a.GetCoefficient(i), centre);

    CFirLpfCoeffs b;   // the other order gives the same taps
    b.SetCutoff(68000);
    b.SetLength(73);
    b.SetSampleRate(2822400);
    CFirLpfCoeffs half;
    half.SetCutoff(68000);
    half.SetLength(73);
    half.SetSampleRate(2822400);
    // A gain of -6.0206 dB is a factor of 10^(-6.0206 / 20) = 0.5.
    half.SetGainDb(-6.0206);
    for (int i = 0; i < 73; ++i) {
        EXPECT_DOUBLE_EQ(a.GetCoefficient(i), b.GetCoefficient(i));
        EXPECT_NEAR(half.GetCoefficient(i), 0.5 * a.GetCoefficient(i), 1e-6 * std::fabs(a.GetCoefficient(i)) + 1e-18);
    }
}
