/*
 * Runs word-length reduction stages against a writer that records what reaches it, then checks the
 * recorded samples. Each test binds a writer to a stage with SetWriter, pushes frames through a
 * Write call and compares what arrived with the input or with statistical bounds. The cases cover
 * samples that must pass untouched, the level and spread of the TPDF dither, the spectrum and
 * clipping of the noise shaper, and its history counter near a wrap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "shared/dsp/dither/AudioRecorderOutputProcess.h"
#include "shared/dsp/testsupport/FftMeasure.h"

namespace {

// A writer that keeps what it is given.
class CaptureWriter : public CAudioRecorderOutput {
public:
    // One vector per channel exists from the start, so the write methods can index by channel
    // before anything has arrived.
    CaptureWriter(uint32_t rate, uint16_t channels, uint16_t bits, bool isFloat)
        : rate_(rate), channels_(channels), bits_(bits), float_(isFloat), ints(channels), floats(channels) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetChannels() override { return channels_; }
    uint16_t GetBitsPerSample() override { return bits_; }
    bool IsFloat() override { return float_; }
    // Only the bit count is kept; the comma expression returns bits, so the caller sees a full
    // write.
    uint32_t WriteDsd(uint8_t**, uint32_t bits) override { return dsdBits += bits, bits; }
    // Appends, so successive writes to one writer read back as one continuous stream.
    uint32_t WriteInt(int32_t** ch, uint32_t frames) override {
        for (uint16_t c = 0; c < channels_; ++c) ints[c].insert(ints[c].end(), ch[c], ch[c] + frames);
        return frames;
    }
    uint32_t WriteFloat(float** ch, uint32_t frames) override {
        for (uint16_t c = 0; c < channels_; ++c) floats[c].insert(floats[c].end(), ch[c], ch[c] + frames);
        return frames;
    }
    uint32_t rate_;
    uint16_t channels_, bits_;
    bool float_;
    uint32_t dsdBits = 0;
    std::vector<std::vector<int32_t>> ints;
    std::vector<std::vector<float>> floats;
};

}  // namespace

TEST(WordLength, IntegerSourcesPassWhenTheWriterKeepsTheirBits) {
    CAudioRecorderOutputProcessTpdfDither tpdf;
    CaptureWriter w24(44100, 1, 24, false), w16(44100, 1, 16, false), wf(44100, 1, 32, true);
    // The low byte of each value is zero: 24-bit samples held in the upper bits of a 32-bit word.
    std::vector<int32_t> x = {0x12345600, -0x7FFFFF00, 0};
    int32_t* ch[] = {x.data()};
    tpdf.SetSourceBits(24);
    tpdf.SetWriter(&w24);
    EXPECT_EQ(tpdf.WriteInt(ch, 3), 3u);
    EXPECT_EQ(w24.ints[0], (std::vector<int32_t>{0x12345600, -0x7FFFFF00, 0}));
    tpdf.SetWriter(&wf);   // float writers get the caller's samples
    EXPECT_EQ(tpdf.WriteInt(ch, 3), 3u);
    EXPECT_EQ(wf.ints[0], w24.ints[0]);
    std::vector<float> f = {0.3f, -0.7f};
    float* fc[] = {f.data()};
    EXPECT_EQ(tpdf.WriteFloat(fc, 2), 2u);
    EXPECT_EQ(wf.floats[0], (std::vector<float>{0.3f, -0.7f}));
    tpdf.SetWriter(&w16);   // 24 bits into 16: dithered floats
    EXPECT_EQ(tpdf.WriteInt(ch, 3), 3u);
    ASSERT_EQ(w16.floats[0].size(), 3u);
    // 0x12345600 / 2^31 is about 0.14222; the dither may move it by up to one 16-bit step, 2^-15.
    EXPECT_NEAR(w16.floats[0][0], 0x12345600 / 2147483648.0, std::ldexp(1.0, -15));
    // This frame went in as zero, so a nonzero result can only be dither.
    EXPECT_NE(w16.floats[0][2], 0.0f);

    CAudioRecorderOutputProcessNone none;
    none.SetWriter(&w16);
    uint8_t d[4] = {};
    uint8_t* dc[] = {d};
    EXPECT_EQ(none.WriteDsd(dc, 32), 32u);
    EXPECT_EQ(w16.dsdBits, 32u);
}

TEST(WordLength, TpdfAddsOneValuePerFrameWithinOneLsb) {
    CAudioRecorderOutputProcessTpdfDither tpdf;
    CaptureWriter w(48000, 2, 16, false);
    tpdf.SetWriter(&w);
    // 2^-47 is one 16-bit step, 2^-15, divided by 2^32.
    EXPECT_DOUBLE_EQ(tpdf.GetDitherScale(), std::ldexp(1.0, -47));
    std::vector<float> a(4000, 0.0f), b(4000, -0.0f);
    float* ch[] = {a.data(), b.data()};
    EXPECT_EQ(tpdf.WriteFloat(ch, 4000), 4000u);
    double sum = 0.0, sum2 = 0.0;
    for (size_t i = 0; i < 4000; ++i) {
        const float d = w.floats[0][i];
        EXPECT_LE(std::fabs(d), std::ldexp(1.0f, -15));
        EXPECT_EQ(w.floats[1][i], d);   // the same value on every channel
        sum += d;
        sum2 += double(d) * d;
    }
    // Triangular over +-1 LSB: mean 0, variance LSB^2 / 6.
    const double lsb = std::ldexp(1.0, -15);
    // The deviation of one value is about 0.41 LSB, so the mean of 4000 strays by about 0.0065
    // LSB; the 0.05 limit leaves wide room for chance.
    EXPECT_NEAR(sum / 4000, 0.0, 0.05 * lsb);
    EXPECT_NEAR(sum2 / 4000, lsb * lsb / 6, 0.15 * lsb * lsb / 6);
}

TEST(WordLength, NoiseShapedQuantisesAndShapesByRate) {
    auto run = [](uint32_t rate, std::vector<int32_t>& out) {
        CAudioRecorderOutputProcessNoiseShapedDither ns;
        CaptureWriter w(rate, 1, 16, false);
        ns.SetWriter(&w);
        // Silence goes in, so the output holds nothing but dither and shaped rounding error.
        std::vector<float> x(1 << 15, 0.0f);
        float* ch[] = {x.data()};
        EXPECT_EQ(ns.WriteFloat(ch, static_cast<uint32_t>(x.size())), x.size());
        out = w.ints[0];
        return ns.GetFilterLength();
    };
    std::vector<int32_t> shaped, plain;
    EXPECT_EQ(run(44100, shaped), 9u);
    EXPECT_EQ(run(22050, plain), 0u);
    // A 16-bit result sits in the upper half of the 32-bit word, so one step is 65536.
    for (int32_t v : shaped) ASSERT_EQ(v % 65536, 0);
    for (int32_t v : plain) ASSERT_TRUE(v == 0 || v == 65536 || v == -65536) << v;
    // Shaped noise lives high in the band: compare the lowest and highest quarter.
    std::vector<float> s(shaped.begin(), shaped.end()), p(plain.begin(), plain.end());
    const auto ss = dsptest::powerSpectrum(s.data(), s.size(), 44100.0, 8.0);
    // The 22050 Hz run is also measured as 44100, so that equal band limits cover the same share
    // of both spectra. A flat spectrum would give a ratio near 6050 / 5000 = 1.21, well under the
    // limit of 3.
    const auto sp = dsptest::powerSpectrum(p.data(), p.size(), 44100.0, 8.0);
    EXPECT_GT(ss.bandPower(16000, 22050), 100.0 * ss.bandPower(0, 5000));
    EXPECT_LT(sp.bandPower(16000, 22050), 3.0 * sp.bandPower(0, 5000));
    EXPECT_GT(ss.bandPower(0, 22050), 0.0);

    CAudioRecorderOutputProcessNoiseShapedDither ns;
    CaptureWriter w(44100, 2, 16, false);
    ns.SetWriter(&w);
    // Both samples of the first channel lie beyond full scale and must stop at the 16-bit limits,
    // 32767 and -32768 steps, instead of wrapping round.
    std::vector<float> a = {1.5f, -1.5f}, b = {0.0f, 0.0f};
    float* ch[] = {a.data(), b.data()};
    EXPECT_EQ(ns.WriteFloat(ch, 2), 2u);
    EXPECT_EQ(static_cast<uint32_t>(w.ints[0][0]), 0x7FFF0000u);
    EXPECT_EQ(static_cast<uint32_t>(w.ints[0][1]), 0x80000000u);
}

// The error history's frame counter passes its wrap within hours of a
// recording; started just above each wrap point (it counts down: unsigned and
// signed), the shaped output is the one of a fresh stage.
TEST(WordLength, NoiseShapedHistoryCounterRunsAcrossItsWrap) {
    auto run = [](uint32_t start) {
        CAudioRecorderOutputProcessNoiseShapedDither ns;
        CaptureWriter w(44100, 2, 16, false);
        ns.SetWriter(&w);
        ns.StartPositionAt(start);
        // 3000 frames from a start 1024 above the wrap point leave nearly 2000 frames after the
        // crossing.
        std::vector<float> a(3000), b(3000);
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = 0.3f * std::sin(0.01f * i);
            b[i] = -0.2f * std::sin(0.003f * i);
        }
        float* ch[] = {a.data(), b.data()};
        EXPECT_EQ(ns.WriteFloat(ch, static_cast<uint32_t>(a.size())), a.size());
        return w.ints;
    };
    // The exact comparison also relies on every new stage drawing the same dither sequence.
    const auto want = run(0);
    for (uint32_t start : {1024u, 0x80000000u + 1024}) EXPECT_EQ(run(start), want) << start;
}
