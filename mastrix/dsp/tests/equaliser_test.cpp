// The equaliser stages: measured responses against the designed sections,
// pass-through cases, what clears the filter memory, and the user EQ ramps.
#include <mastrix/dsp/EqualiserStages.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace mastrix;

namespace {

// Both response helpers turn hertz into an angle with this rate. Tests that set no sample rate
// rely on the stages designing for it by default.
constexpr double kRate = 352800.0;

// Impulse response of a stage (both channels fed the impulse; channel 0 returned).
template <typename Stage>
std::vector<double> impulseResponse(Stage& stage, size_t n = 1 << 16) {
    // The response is cut after n samples, 65536 or about 0.19 s by default, so it must have died
    // away by then for the measured gain to be accurate.
    std::vector<double> a(n, 0.0), b(n, 0.0);
    a[0] = b[0] = 1.0;
    double* ch[2] = {a.data(), b.data()};
    stage.Process(ch, static_cast<uint32_t>(n));
    EXPECT_EQ(a, b);
    return a;
}

// |DFT| of the response at f, evaluated directly: the measured gain in dB.
double measuredDb(const std::vector<double>& h, double f) {
    // A direct sum takes any frequency, where an FFT of this length would only offer bins about
    // 5.4 Hz apart.
    std::complex<double> acc = 0.0;
    for (size_t n = 0; n < h.size(); ++n) acc += h[n] * std::polar(1.0, -2.0 * M_PI * f * double(n) / kRate);
    return 20.0 * std::log10(std::abs(acc));
}

// The designed response: the product of the sections in the cascade's taps.
double designedDb(const std::vector<double>& taps, double f) {
    // z1 is one sample of delay at f. Each section is five taps, b0 b1 b2 a1 a2, with a0 taken as
    // 1 and a1, a2 added in the denominator, so flipping their sign convention breaks this.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / kRate), z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (size_t s = 0; s + 5 <= taps.size(); s += 5)
        h *= (taps[s] + taps[s + 1] * z1 + taps[s + 2] * z2) / (1.0 + taps[s + 3] * z1 + taps[s + 4] * z2);
    return 20.0 * std::log10(std::abs(h));
}

const double kProbes[] = {20.0, 50.0, 200.0, 700.0, 1000.0, 3000.0, 6300.0, 10000.0, 15000.0, 40000.0, 150000.0};

}  // namespace

TEST(Equaliser, FourBandsMeasureAsDesigned) {
    MasterEQ_4PEQ eq;
    struct Band { double hz, q, db; } bands[] = {{200, 1.0, 6.0}, {1000, 0.7, -4.0}, {6300, 2.0, 3.0}, {10000, 4.0, -9.5}};
    for (size_t i = 0; i < 4; ++i) {
        // auto copies what band() returns, yet the edits have to reach eq: designer must refer to
        // the stage's own object.
        auto b = eq.band(i);
        b.designer.SetFrequency(bands[i].hz);
        b.designer.SetQ(bands[i].q);
        b.designer.SetGainDb(bands[i].db);
    }
    eq.UpdateCoefficients();
    const auto h = impulseResponse(eq);
    // Both sides come from the same taps, so this checks the filter's arithmetic, not the design;
    // the loop below checks the design against the requested gains.
    for (double f : kProbes) EXPECT_NEAR(measuredDb(h, f), designedDb(eq.filter().Taps(), f), 1e-6) << f;
    // Each peaking section alone reaches exactly its gain at its centre.
    for (size_t i = 0; i < 4; ++i) {
        std::vector<double> one(5);
        SectionTaps(eq.band(i).designer, true, one.data());
        EXPECT_NEAR(designedDb(one, bands[i].hz), bands[i].db, 1e-9) << bands[i].hz;
        EXPECT_NEAR(designedDb(one, 1.0), 0.0, 1e-3);
    }
    EXPECT_THROW(eq.band(4), std::out_of_range);
}

TEST(Equaliser, DisabledBandsPassTheSignalUnchanged) {
    MasterEQ_4PEQ eq;
    for (size_t i = 0; i < 4; ++i) {
        eq.band(i).designer.SetGainDb(5.0);
        // The gain stays at 5 dB, so an unchanged signal can only come from the disabled flag.
        eq.band(i).enabled = false;
    }
    eq.UpdateCoefficients();
    std::vector<double> a = {0.5, -0.25, 0.125, 1e-3}, b = a;
    double* ch[2] = {a.data(), b.data()};
    eq.Process(ch, 4);
    EXPECT_EQ(a, (std::vector<double>{0.5, -0.25, 0.125, 1e-3}));

    MasterEQ_LowHighShelving shelves;
    // The two shelves are neutral for different reasons, the low one by 0 dB and the high one by
    // being disabled. Together they must fold to exactly 1, 0, 0, 0, 0, which is output equal to
    // input.
    shelves.SetLowGainDb(0.0f);
    shelves.SetHighGainDb(4.0f);
    shelves.SetHighEnabled(false);
    shelves.UpdateCoefficients(true);
    double folded[5];
    shelves.FoldedSection(folded);
    EXPECT_EQ(std::vector<double>(folded, folded + 5), (std::vector<double>{1, 0, 0, 0, 0}));
}

// Two first-order sections multiply out to one second-order section, so a single set of five taps
// can hold both shelves.
TEST(Equaliser, FoldedShelvesMeasureAsTheProductOfTwoShelves) {
    MasterEQ_LowHighShelving eq;
    eq.SetLowGainDb(6.0f);
    eq.SetHighGainDb(-3.0f);
    // UpdateCoefficients is not called here; the new gains must be in the taps once Process has
    // run, and the checks below read the taps after it.
    const auto h = impulseResponse(eq);
    for (double f : kProbes) EXPECT_NEAR(measuredDb(h, f), designedDb(eq.filter().Taps(), f), 1e-6) << f;
    // A first-order low shelf: the full gain at DC; the high shelf's at Nyquist.
    std::vector<double> low(5), high(5);
    SectionTaps(eq.lowDesigner(), true, low.data());
    SectionTaps(eq.highDesigner(), true, high.data());
    EXPECT_NEAR(designedDb(low, 0.0), 6.0, 1e-9);
    EXPECT_NEAR(designedDb(low, kRate / 2), 0.0, 1e-9);
    EXPECT_NEAR(designedDb(high, kRate / 2), -3.0, 1e-9);
    EXPECT_NEAR(designedDb(high, 0.0), 0.0, 1e-9);
    // Gains multiply along a cascade, so their decibels add.
    for (double f : kProbes) EXPECT_NEAR(designedDb(eq.filter().Taps(), f), designedDb(low, f) + designedDb(high, f), 1e-9);
}

TEST(Equaliser, UserBandsMeasureAsDesignedOnceRamped) {
    UserLowMidHighEQ eq;
    eq.SetLowTargetDb(4.0f);
    eq.SetMidTargetDb(-2.5f);
    eq.SetHighTargetDb(2.0f);
    eq.UpdateCoefficients(true);  // jump straight to the targets
    const auto h = impulseResponse(eq);
    std::vector<double> taps = eq.filter().Taps();
    // The mid band has a filter of its own, so its taps are appended to describe the whole stage.
    // Taking begin and end from two calls is valid only because Taps() returns a reference to one
    // vector.
    taps.insert(taps.end(), eq.midFilter().Taps().begin(), eq.midFilter().Taps().end());
    for (double f : kProbes) EXPECT_NEAR(measuredDb(h, f), designedDb(taps, f), 1e-6) << f;
    EXPECT_NEAR(designedDb(eq.midFilter().Taps(), 1000.0), -2.5, 1e-9);
}

TEST(Equaliser, BandChangesClearTheMemoryUserRampsKeepIt) {
    std::vector<double> a(64, 0.3), b(64, -0.3);
    double* ch[2] = {a.data(), b.data()};
    MasterEQ_4PEQ peq;
    peq.band(1).designer.SetGainDb(6.0);
    peq.UpdateCoefficients();
    peq.Process(ch, 64);
    // Each section keeps two delay values, so band 1 starts at index 2.
    EXPECT_NE(peq.filter().DelayLine(0)[2], 0.0);  // band 1's section
    peq.band(1).designer.SetGainDb(3.0);
    peq.UpdateCoefficients();
    EXPECT_EQ(peq.filter().DelayLine(0)[2], 0.0);

    UserLowMidHighEQ user;
    user.SetLowTargetDb(2.0f);
    user.SetMidTargetDb(1.0f);
    // Process works in place, so ch now holds the output of peq; the input only has to be non-zero
    // to fill the memories. 64 frames are 8 ramp steps, or 0.08 dB.
    user.Process(ch, 64);
    const double lowMemory = user.filter().DelayLine(0)[0], midMemory = user.midFilter().DelayLine(0)[0];
    EXPECT_NE(lowMemory, 0.0);
    EXPECT_NE(midMemory, 0.0);
    user.SetLowTargetDb(-2.0f);
    user.SetMidTargetDb(-1.0f);
    user.Process(ch, 8);  // one ramp step: new coefficients, memory kept
    EXPECT_NE(user.filter().DelayLine(0)[0], 0.0);
    EXPECT_NE(user.midFilter().DelayLine(0)[0], 0.0);
    user.Reset();
    EXPECT_EQ(user.filter().DelayLine(0)[0], 0.0);
    EXPECT_EQ(user.midFilter().DelayLine(0)[1], 0.0);
}

// 0.01 dB per 8 frames: 3 dB takes 300 steps (2400 frames), -1 dB takes 100.
TEST(Equaliser, UserTargetsAreReachedByRampsOfEightFrames) {
    UserLowMidHighEQ eq;
    eq.SetLowTargetDb(3.0f);
    eq.SetHighTargetDb(-1.0f);
    eq.SetMidTargetDb(0.5f);
    std::vector<double> a(8, 0.1), b(8, 0.1);
    double* ch[2] = {a.data(), b.data()};
    int steps = 0;
    int lowDone = 0, highDone = 0, midDone = 0;
    // The limit lies above the 300 steps needed, and a ramp that never arrives leaves its counter
    // at 0 and fails instead of hanging.
    while (steps < 400) {
        eq.Process(ch, 8);
        ++steps;
        // The exact comparison demands that the last step lands on the target itself, not on a sum
        // of 0.01 dB steps that is off by rounding.
        if (!highDone && eq.highDesigner().GetGainDb() == -1.0) highDone = steps;
        if (!midDone && eq.midDesigner().GetGainDb() == 0.5) midDone = steps;
        if (!lowDone && eq.lowDesigner().GetGainDb() == 3.0) lowDone = steps;
    }
    EXPECT_EQ(lowDone, 300);
    EXPECT_EQ(highDone, 100);
    EXPECT_EQ(midDone, 50);
    // Halfway the gain is halfway.
    UserLowMidHighEQ half;
    half.SetLowTargetDb(3.0f);
    std::vector<double> big(1200, 0.0), big2(1200, 0.0);
    double* ch2[2] = {big.data(), big2.data()};
    // One call of 1200 frames must ramp as 150 calls of 8 would: 150 x 0.01 = 1.5 dB.
    half.Process(ch2, 1200);
    EXPECT_NEAR(half.lowDesigner().GetGainDb(), 1.5, 1e-9);
}

// A designer left at the old rate would shift its band: 1000 Hz designed for 352800 lands near
// 1088 Hz when run at 384000.
TEST(Equaliser, SampleRateChangeRedesignsEveryBand) {
    MasterEQ_4PEQ peq;
    MasterEQ_LowHighShelving shelves;
    UserLowMidHighEQ user;
    peq.SetSampleRate(384000);
    shelves.SetSampleRate(384000);
    user.SetSampleRate(384000);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(peq.band(i).designer.GetSampleRate(), 384000.0);
    EXPECT_EQ(shelves.lowDesigner().GetSampleRate(), 384000.0);
    EXPECT_EQ(shelves.highDesigner().GetSampleRate(), 384000.0);
    EXPECT_EQ(user.lowDesigner().GetSampleRate(), 384000.0);
    EXPECT_EQ(user.midDesigner().GetSampleRate(), 384000.0);
    EXPECT_EQ(user.highDesigner().GetSampleRate(), 384000.0);
    EXPECT_EQ(peq.GetSampleRate(), 384000u);
}
