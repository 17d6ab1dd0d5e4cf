#include <studio/engine/dsdmeter/DsdTables.h>

#include <shared/dsp/eq/CDsdPeakValue.h>

#include <bit>

namespace Nerix {

const std::array<float, 256> kDsdBitBalance = [] {
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b) t[size_t(b)] = float(2 * std::popcount(unsigned(b)) - 8);
    return t;
}();

// The same low-pass measures the player's DSD peaks: one design serves both,
// so a level reads alike in the studio and in the library's meters.
const std::array<float, 192>& dsdMeasuringTaps() {
    static_assert(CDsdToPeakValueBase::kHalfTaps * 2 == kDsdMeasuringFilterLength);
    return CDsdToPeakValueBase::Coefficients();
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
