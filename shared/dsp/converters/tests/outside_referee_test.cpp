/*
 * Measures our PCM-output converters beside command-line tools by comparing tone levels, spectra
 * and noise, not samples. Each test builds a signal in memory, pushes it through a converter block
 * by block with run, and hands the same signal to the tool through files in a temporary directory.
 * Levels are taken from the inner part of each result, which keeps the filters' start-up and tail
 * out of the figures. Without ffmpeg the decoding test is skipped, whereas the resampling test
 * still checks our converter and drops just the sox comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/dsp/modulators/CSdm5thCIFB.h"
#include "shared/dsp/converters/PcmOutputConverters.h"
#include "shared/dsp/testsupport/OutsideTools.h"
#include "shared/dsp/testsupport/FftMeasure.h"

// Our PCM-output converters against outside tools: ffmpeg's DSD decoding and
// sox's "rate -v".
namespace {

// 997 is prime and divides none of the sample rates used here, so the sampled sine does not repeat
// after a short run of samples.
constexpr double kTone = 997.0;

// Modulates a sine to one bit per sample, then overwrites x with those bits as +1 and -1, so the
// bytes for the file and the returned floats are the same stream. bits has to be a multiple of 8,
// because bytes gets bits / 8 entries.
std::vector<float> modulatedSine(uint32_t rate, size_t bits, double amplitude, std::vector<uint8_t>& bytes) {
    std::vector<float> x(bits);
    for (size_t i = 0; i < bits; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * kTone * i / rate));
    Lumivex::CSdm5thCIFB sdm(1);
    bytes.assign(bits / 8, 0);
    const float* in[] = {x.data()};
    uint8_t* out[] = {bytes.data()};
    sdm.Process(in, out, static_cast<uint32_t>(bits));
    // The earliest sample is the top bit: i = 0 reads bit 7 of byte 0, and i = 9 reads bit 6 of
    // byte 1.
    for (size_t i = 0; i < bits; ++i) x[i] = (bytes[i / 8] >> (7 - i % 8)) & 1 ? 1.0f : -1.0f;
    return x;
}

// Feeds one channel in blocks of at most 8192 frames and appends whatever each call returns, so
// the converter's state has to carry over between calls. ratio is output rate over input rate; the
// 64 spare samples absorb rounding, and the resize cuts y to the real count.
std::vector<float> run(CConverterPcmOutputDspBase& c, const std::vector<float>& x, double ratio) {
    std::vector<float> y(size_t(x.size() * ratio) + 64);
    size_t done = 0, produced = 0;
    while (done < x.size()) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(8192, x.size() - done));
        const float* in[] = {x.data() + done};
        float* out[] = {y.data() + produced};
        produced += c.Process(in, out, n);
        done += n;
    }
    y.resize(produced);
    return y;
}

}  // namespace

// DSD64 and DSD128 files decoded to 88.2 and 176.4 kHz by us and by ffmpeg
// (which decodes to rate / 8 at 0 dB; ours adds the +6.0206 dB of DSD to PCM).
TEST(OutsideReferee, DsdDecodingAgreesWithFfmpeg) {
    if (!dsptest::haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    struct Case { uint32_t dsdRate, pcmRate; } cases[] = {{2822400, 88200}, {5644800, 176400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dsdRate);
        const size_t bits = c.dsdRate;   // one second
        std::vector<uint8_t> bytes;
        const auto dsd = modulatedSine(c.dsdRate, bits, 0.25, bytes);
        dsptest::TempDir dir;
        dsptest::writeDsf(dir / "tone.dsf", bytes, bits, c.dsdRate);
        ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + (dir / "tone.dsf") + " -f f32le -ac 1 " + (dir / "tone.raw")).c_str()), 0);
        const auto theirs = dsptest::readRawFloat(dir / "tone.raw");
        const double theirRate = c.dsdRate / 8.0;
        // The raw file carries no rate or length, so a short decode is caught here: DSD64 must
        // give more than 317520 of its 352800 samples.
        ASSERT_GT(theirs.size(), size_t(theirRate * 0.9));

        auto conv = CreatePcmOutputConverter(c.dsdRate, c.pcmRate, 1, 0);
        const auto ours = run(*conv, dsd, double(c.pcmRate) / c.dsdRate);
        ASSERT_NEAR(double(ours.size()), c.pcmRate, 2.0);

        // Level: the middle half of each.
        const double ourDb = 20 * std::log10(dsptest::toneAmplitude(ours.data() + ours.size() / 4, ours.size() / 2, c.pcmRate, kTone));
        const double theirDb = 20 * std::log10(dsptest::toneAmplitude(theirs.data() + theirs.size() / 4, theirs.size() / 2, theirRate, kTone)) + 6.0206;
        // Spectrum: the tone is where it should be in both, and ours has no
        // more in-band noise than ffmpeg's short decimator leaves.
        const auto so = dsptest::powerSpectrum(ours.data() + ours.size() / 4, ours.size() / 2, c.pcmRate);
        const auto st = dsptest::powerSpectrum(theirs.data() + theirs.size() / 4, theirs.size() / 2, theirRate);
        // The search starts at bin 1 so that a DC offset in bin 0 cannot pass for the tone.
        auto peakHz = [](const dsptest::Spectrum& s) {
            size_t best = 1;
            for (size_t k = 1; k < s.power.size(); ++k)
                if (s.power[k] > s.power[best]) best = k;
            return double(best) * s.binHz();
        };
        // Ten bins on either side of the tone count as tone, not noise. The width is in hertz and
        // applies to both spectra alike.
        const double guard = 10 * so.binHz();
        // Noise is taken relative to the tone, so the 6 dB level difference between the two
        // decoders cancels out.
        const double ourNoise = dsptest::toDb(so.bandPowerExcluding(20, 20000, kTone, guard) / so.bandPower(kTone - guard, kTone + guard));
        const double theirNoise = dsptest::toDb(st.bandPowerExcluding(20, 20000, kTone, guard) / st.bandPower(kTone - guard, kTone + guard));
        std::printf("DSD %u -> %u Hz: ours %.3f dB, ffmpeg %.3f dB (+6.02); peak %.1f / %.1f Hz; in-band noise re tone %.1f / %.1f dB\n",
                    c.dsdRate, c.pcmRate, ourDb, theirDb, peakHz(so), peakHz(st), ourNoise, theirNoise);
        EXPECT_NEAR(ourDb, theirDb, 0.1);
        EXPECT_NEAR(ourDb, 20 * std::log10(0.5), 0.1);   // 0.25 of the modulator's scale, doubled
        EXPECT_NEAR(peakHz(so), kTone, 2 * so.binHz());
        EXPECT_NEAR(peakHz(st), kTone, 2 * st.binHz());
        EXPECT_LT(ourNoise, theirNoise + 3.0);
    }
}

// 96 kHz to 44.1 kHz: the pass band and stop band the design promises
// (120 dB, transition about 22.05 +- 1 kHz), measured with tones, beside
// sox's "rate -v" on the same input.
TEST(OutsideReferee, Pcm96To44kPassAndStopBandBesideSox) {
    const bool sox = dsptest::haveTool("sox");
    auto conv = CreatePcmOutputConverter(96000, 44100, 1, 0);
    struct Tone { double hz; bool pass; } tones[] = {{1000, true}, {10000, true}, {20000, true}, {24100, false}, {30000, false}, {47000, false}};
    for (const auto& t : tones) {
        const size_t n = 96000;
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * t.hz * i / 96000.0));
        // One converter serves all the tones, so the previous tone's filter history has to go
        // first.
        conv->Reset();
        const auto y = run(*conv, x, 44100.0 / 96000.0);
        const double seen = t.hz < 22050 ? t.hz : (t.hz < 44100 ? 44100 - t.hz : t.hz - 44100);   // where it lands
        // Half a second is measured after skipping the first quarter. Dividing by the input
        // amplitude 0.5 makes an unchanged tone 0 dB, and the floor of 1e-12 keeps log10 away from
        // zero, giving about -234 dB at the lowest.
        const double ours = 20 * std::log10(std::max(dsptest::toneAmplitude(y.data() + 11025, 22050, 44100, seen), 1e-12) / 0.5);
        double theirs = NAN;
        if (sox) {
            dsptest::TempDir dir;
            dsptest::writeRawFloat(dir / "in.f32", x);
            const std::string cmd = "sox -t f32 -r 96000 -c 1 " + (dir / "in.f32") + " -t f32 -r 44100 " + (dir / "out.f32") + " rate -v";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            const auto s = dsptest::readRawFloat(dir / "out.f32");
            theirs = 20 * std::log10(std::max(dsptest::toneAmplitude(s.data() + 11025, 22050, 44100, seen), 1e-12) / 0.5);
        }
        std::printf("96k->44.1k tone %7.0f Hz: ours %9.4f dB, sox rate -v %9.4f dB\n", t.hz, ours, theirs);
        if (t.pass) {
            EXPECT_NEAR(ours, 0.0, 0.001) << t.hz;
            if (sox) {
                EXPECT_NEAR(ours, theirs, 0.01) << t.hz;
            }
        } else {
            // A stop-band tone is sought at its alias, for example 30000 Hz at 44100 - 30000 =
            // 14100 Hz. The limit leaves 6 dB to the 120 dB of the design.
            EXPECT_LT(ours, -114.0) << t.hz;
        }
    }
}
