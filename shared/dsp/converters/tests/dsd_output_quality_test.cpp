#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/dsp/converters/DsdOutputConverters.h"
#include "shared/dsp/testsupport/FftMeasure.h"

// 997 Hz from 44.1 and 96 kHz to DSD64, DSD128 and DSD256, measured on the
// 1-bit output itself with a long Kaiser-windowed FFT (tone and harmonics
// left out). Levels relative to the SA-CD reference, a sine at 50 %
// modulation (power 0.125 in the +-1 stream); full-scale PCM 1.0 reaches the
// modulator as 0.5, so it is that reference.
namespace {

constexpr double kTone = 997.0;
constexpr double kReferencePower = 0.125;
constexpr size_t kFftLength = size_t{1} << 20;

struct Result {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
};

Result convert(CConverterDsdOutputDspBase& conv, const std::vector<float>& x) {
    Result r;
    r.bytes.assign(uint64_t(x.size()) * conv.GetInterpolationFactor() / conv.GetDecimationFactor() / 8 + 64, 0);
    for (size_t done = 0; done < x.size();) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(2048, x.size() - done));
        const float* in[] = {x.data() + done};
        uint8_t* out[] = {r.bytes.data() + r.bits / 8};
        r.bits += conv.Process(in, out, n);
        done += n;
    }
    return r;
}

std::vector<float> window(const Result& r, size_t first, size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = first + i;
        v[i] = (r.bytes[k / 8] >> (7 - k % 8)) & 1 ? 1.0f : -1.0f;
    }
    return v;
}

struct Measure { double toneDb, noiseDb; };

Measure measure(const std::vector<float>& bits, double fs) {
    const auto spectrum = dsptest::powerSpectrum(bits.data(), bits.size(), fs);
    const double guard = 8.0 * spectrum.binHz() + 2.0;
    return {dsptest::toDb(spectrum.bandPower(kTone - guard, kTone + guard) / kReferencePower),
            dsptest::toDb(spectrum.bandPowerExcluding(20.0, 20000.0, kTone, guard) / kReferencePower)};
}

std::vector<float> sine(uint32_t rate, size_t n, double amplitude) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * kTone * i / rate));
    return x;
}

// Amplitude of the tone by a Hann-windowed lock-in.
double toneAmplitude(const float* x, size_t n, double fs) {
    std::complex<double> acc = 0.0;
    double wsum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / double(n));
        acc += double(x[i]) * w * std::polar(1.0, -2.0 * M_PI * kTone * double(i) / fs);
        wsum += w;
    }
    return 2.0 * std::abs(acc) / wsum;
}

// A minimal mono DSF file: DSD, fmt and data chunks, LSB-first bytes in
// 4096-byte blocks, the last one padded.
void writeDsf(const std::string& path, const Result& r, uint32_t rate) {
    const uint64_t bytes = r.bits / 8;
    const uint64_t blocks = (bytes + 4095) / 4096;
    const uint64_t dataSize = 12 + blocks * 4096;
    const uint64_t fileSize = 28 + 52 + dataSize;
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i))); };
    auto u64 = [&](uint64_t v) { for (int i = 0; i < 8; ++i) f.put(static_cast<char>(v >> (8 * i))); };
    f.write("DSD ", 4); u64(28); u64(fileSize); u64(0);
    f.write("fmt ", 4); u64(52); u32(1); u32(0); u32(1); u32(1); u32(rate); u32(1); u64(r.bits); u32(4096); u32(0);
    f.write("data", 4); u64(dataSize);
    for (uint64_t i = 0; i < blocks * 4096; ++i) {
        uint8_t b = i < bytes ? r.bytes[i] : 0;
        uint8_t rev = 0;
        for (int k = 0; k < 8; ++k) rev |= static_cast<uint8_t>(((b >> k) & 1) << (7 - k));
        f.put(static_cast<char>(rev));
    }
}

}  // namespace

// The loop's coefficients are fixed for every rate, so its noise shaping
// gains less than a redesigned loop would at the higher rates: the same
// loop in double precision measures -124.4 dB at DSD128 and -128.4 dB at
// DSD256, which bounds what these conversions can reach.
TEST(DsdOutputQuality, InBandNoiseAt64128And256) {
    struct Case { uint32_t inRate, outRate; double limitDb; } cases[] = {
        {44100, 2822400, -113.0}, {44100, 5644800, -122.0}, {44100, 11289600, -126.0},
        {96000, 2822400, -113.0}, {96000, 5644800, -122.0}, {96000, 11289600, -126.0},
    };
    for (const auto& c : cases) {
        auto conv = CreateDsdOutputConverter(GetDsdOutputConversionCase(c.inRate, c.outRate), 1, 0);
        const size_t warm = 40000;
        const size_t inputs = (kFftLength + warm) * c.inRate / c.outRate + 64;
        const Result r = convert(*conv, sine(c.inRate, inputs, 1.0));
        ASSERT_GE(r.bits, kFftLength + warm);
        const Measure m = measure(window(r, warm, kFftLength), c.outRate);
        std::printf("%6u Hz -> %8u Hz: tone %+.3f dB, in-band noise %.1f dB (limit %.0f)\n", c.inRate, c.outRate,
                    m.toneDb, m.noiseDb, c.limitDb);
        EXPECT_NEAR(m.toneDb, 0.0, 0.1);
        EXPECT_LT(m.noiseDb, c.limitDb);
    }
}

TEST(DsdOutputQuality, NoLockUpAtPlusSixDbAndQuickRecovery) {
    CConverter44_1kHz_To_2_8MHz conv(1, 0);
    const uint32_t fs = 2822400;
    const size_t overload = 4410;   // 100 ms at +6 dB above the reference
    const size_t after = (kFftLength + 28224) / 64 + 1000;
    std::vector<float> x(overload + after);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>((i < overload ? 2.0 : 1.0) * std::sin(2.0 * M_PI * kTone * i / 44100.0));
    const Result r = convert(conv, x);
    EXPECT_TRUE(conv.IsOverloaded());
    // During the overload the loop keeps producing the tone (no stuck output).
    const Measure during = measure(window(r, 44100, 65536), fs);
    // From 10 ms after the overload's end (plus the chain's delay), the floor is normal.
    const size_t start = overload * 64 + 28224 + conv.GetLatency() * 64;
    const Measure m = measure(window(r, start, kFftLength), fs);
    std::printf("overload +6 dB: tone %+.2f dB during; 10 ms after: tone %+.3f dB, noise %.1f dB\n", during.toneDb,
                m.toneDb, m.noiseDb);
    EXPECT_GT(during.toneDb, 3.0);
    EXPECT_NEAR(m.toneDb, 0.0, 0.1);
    EXPECT_LT(m.noiseDb, -113.0);
}

// ffmpeg decodes our DSF output; its level of the tone agrees with ours.
TEST(DsdOutputQuality, FfmpegReadsOurDsdAtTheSameLevel) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    CConverter44_1kHz_To_2_8MHz conv(1, 0);
    const Result r = convert(conv, sine(44100, 44100, 0.5));
    const std::string dir = (std::filesystem::temp_directory_path() / "dsd_output_quality_ffmpeg_").string() + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    writeDsf(dir + "/tone.dsf", r, 2822400);
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + dir + "/tone.dsf -f f32le -ac 1 " + dir + "/tone.raw").c_str()), 0);
    std::ifstream raw(dir + "/tone.raw", std::ios::binary);
    std::vector<float> pcm;
    float v;
    while (raw.read(reinterpret_cast<char*>(&v), sizeof v)) pcm.push_back(v);
    std::system(("rm -rf " + dir).c_str());
    ASSERT_GT(pcm.size(), 300000u);
    const double theirs = 20.0 * std::log10(toneAmplitude(pcm.data() + 88200, 176400, 352800.0) / 0.5);
    const auto bits = window(r, 705600, 1411200);
    const double ours = 20.0 * std::log10(toneAmplitude(bits.data(), bits.size(), 2822400.0) / 0.5);
    std::printf("tone level: ours %.3f dB, ffmpeg %.3f dB\n", ours, theirs);
    EXPECT_NEAR(ours, 20.0 * std::log10(0.5), 0.1);
    EXPECT_NEAR(theirs, ours, 0.1);
}
