#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "shared/dsp/modulators/CSdm5thCIFB.h"
#include "shared/dsp/testsupport/FftMeasure.h"

// The modulator's output measured as audio: the 1-bit stream itself (+-1 per
// bit) through a long Kaiser-windowed FFT. Levels in dB relative to the SA-CD
// reference, a sine at 50 % modulation (power 0.125).
namespace {

constexpr double kFs = 2822400.0;
constexpr double kReferencePower = 0.125;

std::vector<float> bitsToFloat(const std::vector<uint8_t>& bytes) {
    std::vector<float> v(bytes.size() * 8);
    for (size_t i = 0; i < bytes.size(); ++i)
        for (int b = 0; b < 8; ++b) v[i * 8 + b] = (bytes[i] >> (7 - b)) & 1 ? 1.0f : -1.0f;
    return v;
}

std::vector<uint8_t> modulate(const std::vector<float>& x) {
    Lumivex::CSdm5thCIFB sdm(1);
    std::vector<uint8_t> out(x.size() / 8);
    const float* in[] = {x.data()};
    uint8_t* o[] = {out.data()};
    sdm.Process(in, o, static_cast<uint32_t>(x.size()));
    return out;
}

}  // namespace

TEST(SdmQuality, InBandNoiseOfA997HzSineAtDsd64) {
    const size_t n = 1 << 20;
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 997.0 * i / kFs));
    const auto bits = bitsToFloat(modulate(x));
    const auto spectrum = dsptest::powerSpectrum(bits.data(), bits.size(), kFs);
    const double tone = dsptest::toDb(spectrum.bandPower(997.0 - 30, 997.0 + 30) / kReferencePower);
    const double noise = dsptest::toDb(spectrum.bandPowerExcluding(20.0, 20000.0, 997.0, 30.0) / kReferencePower);
    std::printf("DSD64 modulator: tone %.3f dB, in-band noise %.1f dB (re 50%% modulation)\n", tone, noise);
    EXPECT_NEAR(tone, 0.0, 0.05);
    EXPECT_LT(noise, -113.0);
}

// Up to +6 dB above the reference the loop never locks up, and within 10 ms
// of the overload's end the noise floor is back to normal.
TEST(SdmQuality, RecoversFromOverloadWithinTenMilliseconds) {
    const size_t overload = 200000, after = 1 << 18;
    std::vector<float> x(overload + 28224 + after);
    for (size_t i = 0; i < x.size(); ++i) {
        const double amp = i < overload ? 1.0 : 0.5;   // +6 dB, then the reference level
        x[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * 997.0 * i / kFs));
    }
    const auto bits = bitsToFloat(modulate(x));
    const float* tail = bits.data() + overload + 28224;   // 10 ms after the overload
    const auto spectrum = dsptest::powerSpectrum(tail, after, kFs);
    const double tone = dsptest::toDb(spectrum.bandPower(997.0 - 120, 997.0 + 120) / kReferencePower);
    const double noise = dsptest::toDb(spectrum.bandPowerExcluding(20.0, 20000.0, 997.0, 120.0) / kReferencePower);
    std::printf("after +6 dB overload: tone %.3f dB, in-band noise %.1f dB\n", tone, noise);
    EXPECT_NEAR(tone, 0.0, 0.1);
    EXPECT_LT(noise, -113.0);
}
