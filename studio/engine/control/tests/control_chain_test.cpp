/*
 * Checks the control chain from outside, by setting values, running generated audio through it and
 * comparing samples, levels and reported states. The equaliser tests also look at which band sits
 * in which slot, because a wrong move between slots could go unnoticed in the sound. Sine makes
 * the input and PeakOfTail measures the settled output. Each test builds its own chains, so the
 * tests do not depend on one another.
 */
#include <studio/engine/control/CDynamicControl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using Nerix::C10BandEqualizerDoublePrecisionPcm;
using Nerix::CDynamicControl;

// At the default amplitude of 0.25 a boost of 6 dB gives about 0.5, still below full scale.
std::vector<float> Sine(double hz, double rate, int n, double amplitude = 0.25) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
    return v;
}

// Only the last samples count, so the filters' starting transient does not affect the result. The
// tail must not be longer than the vector, as the start index is unsigned and would wrap.
float PeakOfTail(const std::vector<float>& v, int tail) {
    float peak = 0;
    for (size_t i = v.size() - tail; i < v.size(); ++i) peak = std::max(peak, std::fabs(v[i]));
    return peak;
}

// Slot and stage occupation of channel 0's equaliser, slot by slot.
std::vector<int> Slots(const CDynamicControl& chain) {
    std::vector<int> v;
    for (int s = 0; s < 10; ++s) v.push_back(chain.Equalizer().Equalizer(0).BandInSlot(s));
    return v;
}

TEST(StudioControlChain, NewChainIsNeutralAndPassesAudioUnchanged) {
    // Two channels take the path through the pan control; one and six go round it.
    for (uint16_t channels : {1, 2, 6}) {
        CDynamicControl chain(channels);
        chain.SetSampleRate(44100);
        EXPECT_EQ(chain.IsActive(), 2);
        EXPECT_TRUE(chain.IsNeutral());
        EXPECT_TRUE(chain.IsTransparent());
        // The loop runs one past the last band on purpose: band 10 does not exist and must read as
        // 0.
        for (uint32_t band = 0; band < 11; ++band) EXPECT_EQ(chain.GetEqBandGain(band), 0.0f);
        EXPECT_EQ(chain.GetPeakLevel(0), -200.0f);
        std::vector<std::vector<float>> data(channels, Sine(440, 44100, 4096));
        std::vector<float*> ptrs;
        for (auto& d : data) ptrs.push_back(d.data());
        chain.Process(ptrs.data(), 4096);
        // Compared for exact equality, not closeness: at its default settings no step may alter
        // even the last bit.
        for (auto& d : data) EXPECT_EQ(d, Sine(440, 44100, 4096));
    }
}

TEST(StudioControlChain, BandSlotsPackIntoTheLowestStages) {
    CDynamicControl chain(2);
    chain.SetSampleRate(44100);
    const auto& eq = chain.Equalizer().Equalizer(0);

    chain.SetEqBandGain(6.0f, 5);
    // Slots are given out in order of arrival, so band 5 goes to slot 0 and not to slot 5.
    EXPECT_EQ(eq.SlotOfBand(5), 0);
    EXPECT_TRUE(eq.IsStageEnabled(0));
    EXPECT_EQ(chain.IsActive(), 1);
    EXPECT_FALSE(chain.IsNeutral());
    chain.SetEqBandGain(0.0f, 5);
    EXPECT_EQ(eq.SlotOfBand(5), -1);
    EXPECT_FALSE(eq.IsStageEnabled(0));
    EXPECT_EQ(chain.IsActive(), 2);

    // Four bands fill slots 0 to 3, which are exactly stages 0 and 1.
    for (uint32_t band : {1u, 2u, 3u, 4u}) chain.SetEqBandGain(3.0f, band);
    EXPECT_EQ(Slots(chain), (std::vector<int>{1, 2, 3, 4, -1, -1, -1, -1, -1, -1}));
    chain.SetEqBandGain(0.0f, 1);  // band 4 moves down from slot 3
    EXPECT_EQ(Slots(chain), (std::vector<int>{4, 2, 3, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_TRUE(eq.IsStageEnabled(1));
    chain.SetEqBandGain(0.0f, 4);  // band 3 moves down from slot 2; stage 1 stops
    EXPECT_EQ(Slots(chain), (std::vector<int>{3, 2, -1, -1, -1, -1, -1, -1, -1, -1}));
    EXPECT_FALSE(eq.IsStageEnabled(1));

    // Band 10 does not exist: the value comes back, nothing changes.
    EXPECT_EQ(chain.SetEqBandGain(5.0f, 10), 5.0f);
    EXPECT_EQ(chain.GetEqBandGain(10), 0.0f);
    EXPECT_EQ(Slots(chain), (std::vector<int>{3, 2, -1, -1, -1, -1, -1, -1, -1, -1}));
}

TEST(StudioControlChain, BandLeftInAHighStageKeepsFilteringLikeAFreshOne) {
    CDynamicControl chain(1);
    chain.SetSampleRate(44100);
    // The first four bands fill stages 0 and 1, which leaves band 6 in slot 4, alone in stage 2.
    for (uint32_t band : {1u, 2u, 3u, 4u, 6u}) chain.SetEqBandGain(4.0f, band);
    EXPECT_EQ(chain.Equalizer().Equalizer(0).SlotOfBand(6), 4);
    // Flatten whatever sits in slots 0..3 until only band 6 is left.
    for (int i = 0; i < 4; ++i) chain.SetEqBandGain(0.0f, chain.Equalizer().Equalizer(0).BandInSlot(0) >= 0
                                                             ? chain.Equalizer().Equalizer(0).BandInSlot(0)
                                                             : chain.Equalizer().Equalizer(0).BandInSlot(1));
    // The four passes flatten bands 1, 4, 3 and 2 in that order, as bands 4 and 3 are moved into
    // slot 0 in turn. Band 6 stays in slot 4, since the first stage is refilled only from slots 2
    // and 3.
    EXPECT_EQ(Slots(chain), (std::vector<int>{-1, -1, -1, -1, 6, -1, -1, -1, -1, -1}));
    // The band already holds a slot, so the new gain is written in place and the band does not
    // move to the empty first stage.
    chain.SetEqBandGain(-9.0f, 6);
    EXPECT_TRUE(chain.Equalizer().Equalizer(0).IsStageEnabled(2));

    CDynamicControl fresh(1);
    fresh.SetSampleRate(44100);
    fresh.SetEqBandGain(-9.0f, 6);
    auto a = Sine(2000, 44100, 8192), b = a;
    float* pa[1] = {a.data()};
    float* pb[1] = {b.data()};
    chain.Process(pa, 8192);
    fresh.Process(pb, 8192);
    // Band 6 runs in stage 2 of one chain and in stage 0 of the other. With one stage running in
    // each and equal coefficients, the outputs must match exactly.
    EXPECT_EQ(a, b);
    // The probe sits on band 6's centre of 2000 Hz, where -9 dB is a factor of about 0.355.
    EXPECT_NEAR(PeakOfTail(a, 2000) / 0.25f, std::pow(10.0f, -9.0f / 20), 0.02);
}

TEST(StudioControlChain, BandsShapeTheSpectrumWhereTheyAreCentred) {
    struct Case { uint32_t band; double probeHz; };
    // The two peaking bands are probed at their centres. The shelves are probed past their
    // corners: band 9 at 20000 Hz, above 16000, and band 0 at 8 Hz, below 32.
    for (Case c : {Case{5, 1000}, Case{2, 125}, Case{9, 20000}, Case{0, 8}}) {
        SCOPED_TRACE(c.band);
        CDynamicControl chain(1);
        chain.SetSampleRate(48000);
        chain.SetEqBandGain(6.0f, c.band);
        auto in = Sine(c.probeHz, 48000, 96000);
        float* p[1] = {in.data()};
        chain.Process(p, 96000);
        // The tail of 12000 samples is a quarter of a second, two full periods even of the 8 Hz
        // probe, so it is sure to contain a peak.
        const double gainDb = 20 * std::log10(PeakOfTail(in, 12000) / 0.25);
        // Peaking bands reach the full 6 dB at their centre; shelves near it beyond their corner.
        EXPECT_NEAR(gainDb, 6.0, c.band == 0 || c.band == 9 ? 1.0 : 0.1);
        // A distant probe is left nearly alone.
        CDynamicControl far(1);
        far.SetSampleRate(48000);
        far.SetEqBandGain(6.0f, c.band);
        // Low bands are checked with 15000 Hz, and the bands probed at 1000 and 20000 Hz with 40
        // Hz, so that the second probe lies far from the band under test.
        auto other = Sine(c.probeHz < 1000 ? 15000 : 40, 48000, 48000);
        float* q[1] = {other.data()};
        far.Process(q, 48000);
        EXPECT_LT(std::fabs(20 * std::log10(PeakOfTail(other, 12000) / 0.25)), 1.0);
    }
}

TEST(StudioControlChain, ChainOrderGainInvertMeterAndPanOnlyForStereo) {
    for (uint16_t channels : {1, 2, 4}) {
        SCOPED_TRACE(channels);
        CDynamicControl chain(channels);
        chain.SetSampleRate(44100);
        // This is about 6.02 dB, a factor of 2, so 0.25 becomes -0.5 once inverted.
        chain.SetGainDb(20 * std::log10(2.0f));
        chain.SetInvert(true);
        chain.SetPan(1.0f);  // hard right
        // A constant signal can serve as input only because the DC cut is off by default.
        std::vector<std::vector<float>> data(channels, std::vector<float>(4410, 0.25f));
        std::vector<float*> ptrs;
        for (auto& d : data) ptrs.push_back(d.data());
        chain.Process(ptrs.data(), 4410);
        if (channels == 2) {
            EXPECT_NEAR(data[0][100], 0.0f, 1e-6);
            // The right side must go beyond the -0.5 that gain and inversion alone would give, so
            // a hard pan also raises the side it turns to.
            EXPECT_LT(data[1][100], -0.5f);
        } else {
            for (auto& d : data) EXPECT_NEAR(d[100], -0.5f, 1e-6);  // inverted and doubled, not panned
        }
        // The meter sees the processed signal (its reading lags by one block).
        std::vector<std::vector<float>> more(channels, std::vector<float>(44100, 0.25f));
        ptrs.clear();
        for (auto& d : more) ptrs.push_back(d.data());
        chain.Process(ptrs.data(), 44100);
        if (channels != 2) {
            // A peak of 0.5 reads as about -6.02 dB.
            EXPECT_NEAR(chain.GetPeakLevel(0), 20 * std::log10(0.5f), 0.1);
        }
        chain.ResetDcCutAndMeters();
        EXPECT_EQ(chain.GetPeakLevel(0), -200.0f);
    }
}

TEST(StudioControlChain, FadesReportTheRequestedLengthsAndDriveActivity) {
    CDynamicControl chain(2);
    chain.SetSampleRate(44100);
    chain.SetSongLength(2.0);
    // Together the fades ask for 12.5 seconds of a 2 second song, yet GetFade must return both
    // lengths as they were requested.
    chain.SetFade(1, 5.0f, 1, 7.5f);
    int inType = 0, outType = 0;
    float in = 0, out = 0;
    chain.GetFade(&inType, &in, &outType, &out);
    EXPECT_EQ(inType, 1);
    EXPECT_EQ(outType, 1);
    EXPECT_EQ(in, 5.0f);
    EXPECT_EQ(out, 7.5f);
    EXPECT_EQ(chain.GetFadeInSeconds(), 5.0);
    EXPECT_EQ(chain.GetFadeOutSeconds(), 7.5);
    // A song long enough for both fades: silent before it and after it, in a
    // fade at either end, unity between.
    chain.SetSongLength(20.0);
    struct Case { double seconds; int active; };
    // The fade-in covers 0 to 5 seconds and the fade-out starts at 20 - 7.5 = 12.5. So 4.9 and 19
    // lie in a fade, 10 lies between them and 25 is past the end.
    for (Case c : {Case{0.0, 1}, Case{4.9, 1}, Case{10.0, 2}, Case{19.0, 1}, Case{25.0, 0}}) {
        chain.SetFadePosition(c.seconds);
        EXPECT_EQ(chain.IsActive(), c.active) << c.seconds;
    }
    chain.SetFadePosition(10.0);
    chain.SetGainDb(-1.0f);
    // At the same position the answer was 2 before; the gain of -1 dB alone turns it into 1.
    EXPECT_EQ(chain.IsActive(), 1);

    // No channel limit: a 12-channel chain fades every channel.
    CDynamicControl wide(12);
    wide.SetSampleRate(44100);
    wide.SetSongLength(10.0);
    wide.SetFade(1, 1.0f, 1, 1.0f);
    // Starts in the middle of the one second fade-in; the 1024 samples span only about 23 ms, so
    // the level hardly moves within the block.
    wide.SetFadePosition(0.5);
    wide.SetEqBandGain(3.0f, 4);
    std::vector<std::vector<float>> data(12, std::vector<float>(1024, 0.5f));
    std::vector<float*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    wide.Process(ptrs.data(), 1024);
    for (auto& d : data) EXPECT_LT(d[1000], 0.4f);  // about halfway into the fade

    // Fades and invert do not make a chain non-neutral, but a converter may
    // not skip a chain that fades or inverts: each alone makes it
    // non-transparent.
    CDynamicControl plain(2);
    plain.SetSampleRate(44100);
    plain.SetSongLength(10.0);
    struct Setting { bool invert; float fadeIn, fadeOut; };
    // Each setting has one reason only. The fade types stay at 1 throughout, so a length of 0 is
    // what switches a fade off here.
    for (Setting c : {Setting{true, 0.0f, 0.0f}, Setting{false, 1.0f, 0.0f}, Setting{false, 0.0f, 1.0f}}) {
        plain.SetInvert(c.invert);
        plain.SetFade(1, c.fadeIn, 1, c.fadeOut);
        EXPECT_FALSE(plain.IsTransparent()) << c.invert << " " << c.fadeIn << " " << c.fadeOut;
    }
    plain.SetFade(0, 1.0f, 0, 1.0f);  // fades switched off keep their lengths
    EXPECT_TRUE(plain.IsTransparent());
    plain.SetInvert(true);
    plain.SetFade(1, 1.0f, 1, 1.0f);
    // Inversion and both fades are on at this point and the chain still counts as neutral; the DC
    // cut set next is what ends that.
    EXPECT_TRUE(plain.IsNeutral());
    plain.SetDcCut(1);
    EXPECT_EQ(plain.GetDcCut(), 1);
    EXPECT_FALSE(plain.IsNeutral());
}

TEST(StudioControlChain, ProcessIntoLeavesTheSourceAlone) {
    CDynamicControl chain(2);
    chain.SetSampleRate(44100);
    chain.SetGainDb(-6.0f);
    // The destinations start at 9, so a channel that was not copied would show up at once.
    std::vector<float> src0(64, 0.5f), src1(64, 0.25f), dst0(64, 9.0f), dst1(64, 9.0f);
    const float* src[2] = {src0.data(), src1.data()};
    float* dst[2] = {dst0.data(), dst1.data()};
    chain.ProcessInto(src, dst, 64);
    EXPECT_EQ(src0, std::vector<float>(64, 0.5f));
    // A gain of -6 dB is 10 to the power -0.3, about 0.501, so 0.5 becomes about 0.251.
    EXPECT_NEAR(dst0[10], 0.5f * std::pow(10.0f, -0.3f), 1e-6);
    EXPECT_NEAR(dst1[10], 0.25f * std::pow(10.0f, -0.3f), 1e-6);
}

}  // namespace
