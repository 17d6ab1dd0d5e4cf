// The interpolating modulator: its bit streams against a slow reference of
// the same recurrence, its clamps and channel independence, and its sound as
// ffmpeg decodes it from a DSF file our writer made.
#include <mastrix/dsp/InterpolDeltaSigmaModulator64.h>

#include <shared/audiofile/CDsfFile.h>
#include <shared/dsp/testsupport/FftMeasure.h>
#include <shared/dsp/testsupport/OutsideTools.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using mastrix::InterpolDeltaSigmaModulator64;

namespace {

// The loop written out step by step, one bit per call, no packing tricks.
struct ReferenceLoop {
    double s[5] = {}, y = 0.0, prev = 0.0;
    std::vector<int> bits;

    static double clamp(double v, double b) { return v < -b ? -b : (v > b ? b : v); }
    void run(const std::vector<double>& x, uint32_t factor) {
        for (double v : x) {
            const double inc = (v - prev) * (1.0 / factor);
            double u = prev + inc;
            prev = v;
            for (uint32_t k = 0; k < factor; ++k, u += inc) {
                const double d = clamp(s[4] - y, 4), h = clamp(s[3], 4), m = clamp(s[2], 4);
                const double e = clamp(s[1], 8), i = clamp(s[0], 16);
                const double s4 = 0.5 * h + d;
                const double yn = std::signbit(s4) ? -1.0 : 1.0;
                const double s3 = 0.25 * m + h - s[4] / 256.0 - yn;
                s[2] = 0.125 * e + m - yn;
                s[1] = 0.0625 * i + e - m / 256.0 - yn;
                s[0] = i + u - yn;
                s[3] = s3;
                s[4] = s4;
                y = yn;
                bits.push_back(yn > 0 ? 1 : 0);
            }
        }
    }
};

std::vector<int> unpack(const std::vector<uint8_t>& bytes) {
    std::vector<int> v;
    for (uint8_t b : bytes)
        for (int k = 7; k >= 0; --k) v.push_back((b >> k) & 1);
    return v;
}

struct Stereo {
    std::vector<uint8_t> out[2];
};

Stereo modulate(InterpolDeltaSigmaModulator64& m, const std::vector<double>& a, const std::vector<double>& b) {
    Stereo s;
    for (auto& o : s.out) o.assign(a.size() * m.GetFactor() / 8, 0);
    const double* in[2] = {a.data(), b.data()};
    uint8_t* out[2] = {s.out[0].data(), s.out[1].data()};
    EXPECT_EQ(m.Process(in, out, static_cast<uint32_t>(a.size())), a.size() * m.GetFactor());
    return s;
}

std::vector<double> sine(size_t n, double fs, double hz, double amplitude) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(2.0 * M_PI * hz * double(i) / fs);
    return x;
}

}  // namespace

TEST(Modulator, BitStreamsMatchTheReferenceInBlocksOfAnySize) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> level(-0.7, 0.7);
    for (uint32_t factor : {8u, 16u, 32u}) {
        SCOPED_TRACE(factor);
        std::vector<double> a(1024), b(1024);
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = 0.5 * std::sin(0.01 * double(i)) + 0.1 * level(rng);
            b[i] = level(rng);
        }
        InterpolDeltaSigmaModulator64 m;
        m.SetFactor(factor);
        // Consecutive blocks form one stream.
        Stereo whole;
        for (size_t from = 0; from < a.size(); from += 300) {
            const size_t n = std::min<size_t>(300, a.size() - from);
            Stereo part = modulate(m, {a.begin() + from, a.begin() + from + n}, {b.begin() + from, b.begin() + from + n});
            for (int c = 0; c < 2; ++c) whole.out[c].insert(whole.out[c].end(), part.out[c].begin(), part.out[c].end());
        }
        EXPECT_EQ(whole.out[0].size(), a.size() * factor / 8);
        ReferenceLoop ra, rb;
        ra.run(a, factor);
        rb.run(b, factor);
        EXPECT_EQ(unpack(whole.out[0]), ra.bits);
        EXPECT_EQ(unpack(whole.out[1]), rb.bits);
    }
}

TEST(Modulator, ResetStartsFromZeroAndClampsBoundWhatIntegratorsContribute) {
    InterpolDeltaSigmaModulator64 m;
    m.SetFactor(8);
    // After a reset the first step sees y = 0 and an empty loop: zero input gives s4' = 0, bit 1.
    Stereo s = modulate(m, {0.0}, {0.0});
    EXPECT_EQ(s.out[0][0] >> 7, 1);
    m.Reset();
    EXPECT_EQ(m.channel(0).y, 0.0);
    EXPECT_EQ(m.channel(0).s4, 0.0);

    // An s0 of 40 is read as 16, an s3 of -7 as -4, an s1 of 9 as 8.
    auto oneStep = [](double s0, double s1, double s3) {
        InterpolDeltaSigmaModulator64 mm;
        mm.SetFactor(8);
        mm.channel(0).s0 = s0;
        mm.channel(0).s1 = s1;
        mm.channel(0).s3 = s3;
        modulate(mm, {0.0}, {0.0});
        return mm;
    };
    const auto big = oneStep(40.0, 9.0, -7.0);
    const auto edge = oneStep(16.0, 8.0, -4.0);
    EXPECT_EQ(big.channel(0).s0, edge.channel(0).s0);
    EXPECT_EQ(big.channel(0).s1, edge.channel(0).s1);
    EXPECT_EQ(big.channel(0).s3, edge.channel(0).s3);
    EXPECT_EQ(big.channel(0).s4, edge.channel(0).s4);
}

TEST(Modulator, ChannelsAreIndependent) {
    const auto tone = sine(2000, 352800, 1000, 0.5);
    std::vector<double> silence(2000, 0.0), noise(2000);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (double& v : noise) v = u(rng);
    InterpolDeltaSigmaModulator64 a, b;
    a.SetFactor(16);
    b.SetFactor(16);
    const Stereo withSilence = modulate(a, tone, silence);
    const Stereo withNoise = modulate(b, tone, noise);
    EXPECT_EQ(withSilence.out[0], withNoise.out[0]);
    EXPECT_NE(withSilence.out[1], withNoise.out[1]);
}

// A 1 kHz DXD sine at half scale through the modulator at each factor, written
// by our DSF writer and decoded by ffmpeg: the tone at its level and the
// in-band noise (20 Hz - 20 kHz, relative to a full-scale sine) measured.
TEST(Modulator, DsfDecodedByFfmpegHasTheToneAndLowInBandNoise) {
    if (!dsptest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    constexpr double kDxd = 352800.0, kTone = 1000.0, kAmplitude = 0.5;
    const size_t samples = 352800 / 4;  // 0.25 s
    const auto x = sine(samples, kDxd, kTone, kAmplitude);
    dsptest::TempDir dir;
    for (uint32_t factor : {8u, 16u, 32u}) {
        SCOPED_TRACE(factor);
        InterpolDeltaSigmaModulator64 m;
        m.SetFactor(factor);
        Stereo s = modulate(m, x, x);
        const uint32_t dsdRate = 352800 * factor;
        const std::string dsf = dir / ("tone" + std::to_string(factor) + ".dsf");
        const std::string raw = dir / ("tone" + std::to_string(factor) + ".raw");
        {
            CDsfFileWrite w;
            ASSERT_EQ(w.Create(dsf.c_str(), dsdRate, 1, 2, 0), 0);
            uint8_t* ch[2] = {s.out[0].data(), s.out[1].data()};
            const auto bits = static_cast<uint32_t>(s.out[0].size() * 8);
            ASSERT_EQ(w.WriteDsd(ch, bits), bits);
            ASSERT_EQ(w.Close(), 0);
        }
        ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + dsf + " -f f32le -ac 2 " + raw).c_str()), 0);
        const auto interleaved = dsptest::readRawFloat(raw);
        const double pcmRate = dsdRate / 8.0;  // ffmpeg decodes to a byte rate
        // The middle of the file, clear of the start and of the zero padding:
        // 2^17 samples resolve 20 Hz - 20 kHz finely enough at every rate.
        size_t n = 1;
        while (n * 2 <= interleaved.size() / 2 - size_t(pcmRate * 0.1) && n < (size_t{1} << 17)) n *= 2;
        const size_t from = size_t(pcmRate * 0.05);
        ASSERT_GE(interleaved.size() / 2, from + n);
        for (int c = 0; c < 2; ++c) {
            std::vector<float> y(n);
            for (size_t i = 0; i < n; ++i) y[i] = interleaved[2 * (from + i) + c];
            const double toneDb = 20.0 * std::log10(dsptest::toneAmplitude(y.data(), n, pcmRate, kTone) / kAmplitude);
            const auto spectrum = dsptest::powerSpectrum(y.data(), n, pcmRate);
            const double guard = 12.0 * spectrum.binHz();
            const double noiseDb = dsptest::toDb(spectrum.bandPowerExcluding(20.0, 20000.0, kTone, guard) / 0.5);
            std::printf("factor %2u (DSD %.4f MHz), channel %d: tone %+.3f dB re input, in-band noise %.1f dBFS\n",
                        factor, dsdRate / 1e6, c, toneDb, noiseDb);
            EXPECT_NEAR(toneDb, 0.0, 0.1);
            EXPECT_LT(noiseDb, -100.0);
        }
    }
}
