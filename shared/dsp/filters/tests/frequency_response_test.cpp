/*
 * Designs filters with the polyphase converter, the decimator and the DSD filter, reads their taps
 * back and measures the response those taps give; no audio is processed. Both tests hand a tap
 * list and a Design row to expectMeetsDesign, which works out the band edges and checks DC gain,
 * ripple and attenuation. Polyphase rows are measured twice, so a failure of the second
 * measurement alone points at the float rounding or the split into phases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CDsdFilter.h"
#include "shared/dsp/filters/CFscBase.h"
#include "shared/dsp/testsupport/FftMeasure.h"

// Measured pass-band ripple and stop-band attenuation of stated designs,
// with the band edges a Kaiser design promises: half the transition width
// (A - 7.95) / (14.36 T) x fs on either side of the cutoff.
namespace {

struct Design {
    const char* name;
    double attenuation;
    uint32_t taps;
    double cutoff;
    // Rate at which the taps are spaced: input rate times up factor for a polyphase row (403200 x
    // 10 = 4032000).
    double designRate;
};


void expectMeetsDesign(const Design& d, const std::vector<double>& taps, double dcLevel, double required) {
    // For 144 dB and 20161 taps at 4032000 Hz this gives about 1895 Hz, so the bands end near
    // 95053 and 96947 Hz.
    const double transition = (d.attenuation - 7.95) / (14.36 * d.taps) * d.designRate;
    size_t fft = 1;
    while (fft < taps.size() * 16) fft <<= 1;
    const auto stats =
        dsptest::bandStats(taps, d.designRate, d.cutoff - transition / 2, d.cutoff + transition / 2, fft);
    double dc = 0.0;
    for (double t : taps) dc += t;
    std::printf("%-44s taps %5u  ripple %.2e dB  stop-band %.1f dB (design %.0f)\n", d.name, d.taps,
                stats.passRippleDb, stats.stopAttenuationDb, d.attenuation);
    const double delta = std::pow(10.0, -d.attenuation / 20.0);   // the design's ripple in both bands
    EXPECT_NEAR(dc, dcLevel, std::max(1e-3, 2.0 * delta) * dcLevel) << d.name;
    // At 35 dB delta is about 0.0178 and the limit about 0.62 dB; at 120 dB the 1e-3 floor takes
    // over.
    EXPECT_LT(stats.passRippleDb, std::max(1e-3, 20.0 * std::log10((1 + 2 * delta) / (1 - 2 * delta)))) << d.name;
    EXPECT_GT(stats.stopAttenuationDb, required) << d.name;
}

std::vector<double> prototypeOf(const CFscBase& s, uint32_t taps) {
    std::vector<double> h(taps);
    // Undoes the split into phases: with up factor 10, tap 20160 is place 2016 of phase 0. Padding
    // past the last tap is not read.
    for (uint32_t i = 0; i < taps; ++i) h[i] = s.GetSubFilterTap(i % s.GetUpFactor(), i / s.GetUpFactor());
    return h;
}

}  // namespace

TEST(FrequencyResponse, PolyphaseDesignsMeetTheirAttenuation) {
    // dc is the up factor times the linear gain: 10 x 2 = 20 for the first row, 7 x 0.5 = 3.5 for
    // the third.
    struct Row { Design d; int32_t rate; uint32_t up, down; double gainDb; double dc; } rows[] = {
        // DSD 2.8224 MHz to 192 kHz, quality 1, last stage: 20161 taps, 2020 per phase.
        {{"2.8224 MHz -> 192 kHz q1 (403.2k, 10/21)", 144, 20161, 96000, 4032000}, 403200, 10, 21, 6.0206, 20.0},
        {{"44.1 kHz -> DSD q0 stage 1 (up 2)", 120, 193, 22050, 88200}, 44100, 2, 1, -6.0206, 1.0},
        {{"48 kHz -> DSD q1 stage 1 (7/5)", 144, 1681, 24000, 336000}, 48000, 7, 5, -6.0206, 3.5},
        {{"96 kHz -> 44.1 kHz q0 (147/320)", 120, 56449, 22050, 14112000}, 96000, 147, 320, 0.0, 147.0},
    };
    for (const auto& r : rows) {
        CFsConverter s(1);
        s.SetAttenuationDb(r.d.attenuation);
        s.DesignPolyphase(static_cast<int32_t>(r.d.taps), r.rate, static_cast<int32_t>(r.d.cutoff), r.up, r.down,
                          r.gainDb);
        if (r.d.taps == 20161) {
            EXPECT_EQ(s.GetSubFilterLength(), 2020u);
        }
        // The design in double precision, then the float taps the stage runs.
        std::vector<double> designed(r.d.taps);
        for (uint32_t i = 0; i < r.d.taps; ++i) designed[i] = s.GetDesigner()->GetCoefficient(static_cast<int32_t>(i));
        expectMeetsDesign(r.d, designed, r.dc, r.d.attenuation - 5.0);
        // Float taps get 1 dB more leeway than the double design, since rounding adds its own
        // error to the stop band.
        expectMeetsDesign(r.d, prototypeOf(s, r.d.taps), r.dc, r.d.attenuation - 6.0);
    }
}

TEST(FrequencyResponse, DecimatorAndDsdFilterMeetTheirAttenuation) {
    CDecimationFilter dec(1);
    dec.SetAttenuationDb(120.0);
    dec.Design(2822400, 158500, 0.0, 105, 8);
    std::vector<double> h(dec.GetResponse().begin(), dec.GetResponse().begin() + dec.GetTaps());
    expectMeetsDesign({"2.8224 MHz decimator by 8, 105 taps", 120, 105, 158500, 2822400}, h, 1.0, 115.0);

    CDsdFilter dsd(1);
    std::vector<double> d(73);
    // Mirrors the half response about the centre tap 36, which is written twice with the same
    // value.
    for (int i = 0; i <= 36; ++i) d[i] = d[72 - i] = dsd.GetHalfResponse()[i];
    expectMeetsDesign({"DSD filter 73 taps, 35 dB", 35, 73, 68000, 2822400}, d, 1.0, 33.0);
}
