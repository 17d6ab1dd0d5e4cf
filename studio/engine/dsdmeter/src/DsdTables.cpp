#include <studio/engine/dsdmeter/DsdTables.h>

#include <bit>
#include <cmath>

namespace Nerix {

const std::array<float, 256> kDsdBitBalance = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) t[size_t(b)] = float(2 * std::popcount(unsigned(b)) - 8);
    return t;
}();

const std::array<std::array<float, 8>, 256> kDsdBitExpansion = [] {
    std::array<std::array<float, 8>, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i) t[size_t(b)][size_t(i)] = (b & (0x80 >> i)) ? 1.0f : -1.0f;
    return t;
}();

const std::array<uint8_t, 256> kDsdBitReversal = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) r |= uint8_t(0x80 >> i);
        t[size_t(b)] = r;
    }
    return t;
}();

namespace {

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

const std::array<float, 192>& dsdMeasuringTaps() {
    // h[n] = 2 w sinc(w (n - 191.5)) K(n): a 30 kHz low-pass at 2822400 Hz with
    // passband gain 2, Kaiser-windowed for 48 dB.
    static const std::array<float, 192> taps = [] {
        constexpr double kPi = 3.14159265358979323846;
        constexpr int N = kDsdMeasuringFilterLength;
        const double w = 2.0 * 30000.0 / 2822400.0;
        const double a = 48.0;
        const double beta = 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
        const double span = N - 1;
        std::array<float, 192> t{};
        for (int n = 0; n < 192; ++n) {
            const double x = w * (n - span / 2.0);
            const double sinc = std::sin(kPi * x) / (kPi * x);
            const double r = 2.0 * n / span - 1.0;
            const double kaiser = besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
            t[size_t(n)] = float(2.0 * w * sinc * kaiser);
        }
        return t;
    }();
    return taps;
}

float blockLevel(const uint8_t* p) {
    const auto& taps = dsdMeasuringTaps();
    // x[k] + x[383 - k]: the first 24 bytes forward, the last 24 backward.
    float sum = 0.0f;
    for (int i = 0; i < 24; ++i) {
        const auto& lo = kDsdBitExpansion[p[i]];
        const auto& hi = kDsdBitExpansion[kDsdBitReversal[p[47 - i]]];
        for (int j = 0; j < 8; ++j) sum += taps[size_t(8 * i + j)] * (lo[size_t(j)] + hi[size_t(j)]);
    }
    return sum;
}

}  // namespace Nerix
