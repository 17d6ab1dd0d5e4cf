#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "shared/dsp/modulators/CSdm5thCIFB.h"
#include "shared/dsp/converters/DsdOutputConverters.h"
#include "shared/dsp/testsupport/FftMeasure.h"
#include "platform/vector/VectorKernels.h"

// Conversions measured as audio. Levels are relative to the SA-CD reference,
// a sine at 50 % modulation (amplitude 0.5 in the +-1 bitstream).
namespace {

constexpr double kTone = 997.0;
const uint32_t kInputRates[11] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};
const uint32_t kOutputRates[3] = {2822400, 5644800, 11289600};

std::vector<float> unpack(const std::vector<uint8_t>& bytes, size_t bits) {
    std::vector<float> v(bits);
    for (size_t i = 0; i < bits; ++i) v[i] = (bytes[i / 8] >> (7 - i % 8)) & 1 ? 1.0f : -1.0f;
    return v;
}

// Tone level (dB re amplitude 0.5) by a Hann-windowed lock-in over n samples
// from sample `first`, read straight from the packed bits.
double toneLevelDb(const std::vector<uint8_t>& bytes, size_t first, size_t n, double fs, double f) {
    std::complex<double> acc = 0.0, rot = 1.0, wrot = 1.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / fs), wstep = std::polar(1.0, 2.0 * M_PI / double(n));
    double wsum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * wrot.real();
        const size_t k = first + i;
        acc += ((bytes[k / 8] >> (7 - k % 8)) & 1 ? w : -w) * rot;
        wsum += w;
        rot *= step;
        wrot *= wstep;
        if ((i & 1023) == 1023) {   // keep the rotations on the unit circle
            rot /= std::abs(rot);
            wrot /= std::abs(wrot);
        }
    }
    return 20.0 * std::log10(2.0 * std::abs(acc) / wsum / 0.5);
}

// A sine as the converter's input: float PCM, or DSD (+-1 per bit) made by
// the modulator at the input rate.
std::vector<float> makeInput(uint32_t rate, size_t n, double amplitude) {
    std::vector<float> x(n);
    if (rate < 2822400) {
        for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * kTone * i / rate));
        return x;
    }
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * amplitude * std::sin(2.0 * M_PI * kTone * i / rate));
    Lumivex::CSdm5thCIFB sdm(1);
    std::vector<uint8_t> bytes(n / 8);
    const float* in[] = {x.data()};
    uint8_t* out[] = {bytes.data()};
    sdm.Process(in, out, static_cast<uint32_t>(n));
    return unpack(bytes, n / 8 * 8);
}

struct Converted {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
};

Converted convert(CConverterDsdOutputDspBase& conv, const std::vector<float>& x) {
    Converted r;
    const uint64_t capacity = uint64_t(x.size()) * conv.GetInterpolationFactor() / conv.GetDecimationFactor() + 64;
    r.bytes.assign(capacity / 8 + 16, 0);
    size_t done = 0;
    while (done < x.size()) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, x.size() - done));
        const float* in[] = {x.data() + done};
        uint8_t* out[] = {r.bytes.data() + r.bits / 8};
        r.bits += conv.Process(in, out, n);
        done += n;
    }
    return r;
}

}  // namespace

// All 33 cases at both qualities: a second of a 997 Hz sine at -6 dB through
// each; the tone in the DSD output sits where it should (PCM is scaled by
// -6.0206 dB on the way, so a PCM amplitude of 0.5 lands at -6.02 dB re 50 %
// modulation; DSD input keeps its level).
class DsdOutputCases : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(DsdOutputCases, KeepsTheToneLevel) {
    const auto [c, quality] = GetParam();
    const uint32_t inRate = kInputRates[c / 3], outRate = kOutputRates[c % 3];
    SCOPED_TRACE(std::to_string(inRate) + " -> " + std::to_string(outRate) + " quality " + std::to_string(quality));
    auto conv = CreateDsdOutputConverter(c, 1, quality);
    ASSERT_NE(conv, nullptr);
    const auto x = makeInput(inRate, inRate / 8 * 8, 0.5);
    const Converted y = convert(*conv, x);
    EXPECT_NEAR(double(y.bits), double(outRate), outRate * 0.001);
    const size_t skip = y.bits / 4;   // past every filter's start
    const double level = toneLevelDb(y.bytes, skip, std::min<size_t>(y.bits - skip, 1 << 20), outRate, kTone);
    EXPECT_NEAR(level, 20.0 * std::log10(0.5), 0.1);
    EXPECT_FALSE(conv->IsOverloaded());
}

INSTANTIATE_TEST_SUITE_P(AllThirtyThree, DsdOutputCases, ::testing::Combine(::testing::Range(0, 33), ::testing::Values(0, 1)));

// The DSD bytes do not depend on the processor: the baseline vector forms (FIR
// kernels and modulator loop) give the bytes of the forms this processor
// chooses, through every kind of stage (oversampling, rate change, DSD filter,
// decimation) and both qualities.
TEST(DsdOutputCasesOnBaselineVectors, GiveTheSameBytes) {
    struct Restore {
        ~Restore() {
            platform::vec::selectBestKernels();
            dsd_detail::Sdm5thCIFBEngine::UseBaselineKernel(false);
        }
    } restore;
    for (int32_t c : {0, 3, 24, 25, 27})
        for (int32_t quality : {0, 1}) {
            SCOPED_TRACE(std::to_string(c) + " quality " + std::to_string(quality));
            const uint32_t inRate = kInputRates[c / 3];
            const auto x = makeInput(inRate, inRate / 64 * 8, 0.5);
            platform::vec::selectBestKernels();
            dsd_detail::Sdm5thCIFBEngine::UseBaselineKernel(false);
            const Converted best = convert(*CreateDsdOutputConverter(c, 1, quality), x);
            platform::vec::selectKernels(platform::vec::Isa::Sse2);
            dsd_detail::Sdm5thCIFBEngine::UseBaselineKernel(true);
            const Converted baseline = convert(*CreateDsdOutputConverter(c, 1, quality), x);
            EXPECT_EQ(best.bits, baseline.bits);
            EXPECT_TRUE(best.bytes == baseline.bytes);
        }
}
