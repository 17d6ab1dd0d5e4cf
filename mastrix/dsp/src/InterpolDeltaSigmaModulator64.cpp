#include <mastrix/dsp/InterpolDeltaSigmaModulator64.h>

#include <algorithm>
#include <cmath>

#include <platform/fpu/FpuGuard.h>

namespace mastrix {

namespace {

inline double clampTo(double v, double bound) { return std::min(std::max(v, -bound), bound); }

// One loop step with input u; returns the output bit. The decision is the
// sign bit of the new quantiser state, so -0.0 gives a 0 bit.
inline uint32_t step(InterpolDeltaSigmaModulator64::Channel& s, double u) {
    using M = InterpolDeltaSigmaModulator64;
    const double d = clampTo(s.s4 - s.y, 4.0);
    const double h = clampTo(s.s3, 4.0);
    const double m = clampTo(s.s2, 4.0);
    const double e = clampTo(s.s1, 8.0);
    const double i = clampTo(s.s0, 16.0);
    const double s4n = M::kK4 * h + d;
    const uint32_t bit = std::signbit(s4n) ? 0u : 1u;
    const double yn = bit ? 1.0 : -1.0;
    const double s3n = M::kK3 * m + h - M::kResonator * s.s4 - yn;
    const double s2n = M::kK2 * e + m - yn;
    const double s1n = M::kK1 * i + e - M::kResonator * m - yn;
    const double s0n = i + u - yn;
    s.s0 = s0n;
    s.s1 = s1n;
    s.s2 = s2n;
    s.s3 = s3n;
    s.s4 = s4n;
    s.y = yn;
    return bit;
}

}  // namespace

InterpolDeltaSigmaModulator64::InterpolDeltaSigmaModulator64() { SetFactor(4); }

void InterpolDeltaSigmaModulator64::SetFactor(uint32_t factor) {
    factor_ = factor;
    for (Channel& c : ch_) c.recip = 1.0 / double(factor);
    Reset();
}

void InterpolDeltaSigmaModulator64::Reset() {
    for (Channel& c : ch_) {
        const double recip = c.recip;
        c = Channel{};
        c.recip = recip;
    }
}

uint32_t InterpolDeltaSigmaModulator64::Process(const double* const* in, uint8_t* const* out, uint32_t count) {
    platform::ScopedDspFloatMode mode(platform::kMxcsrFlushMode);
    const uint32_t bytesPerSample = factor_ / 8;
    for (int c = 0; c < 2; ++c) {
        Channel s = ch_[c];
        const double* x = in[c];
        uint8_t* o = out[c];
        for (uint32_t n = 0; n < count; ++n) {
            s.inc = (x[n] - s.prev) * s.recip;
            double u = s.prev + s.inc;
            s.prev = x[n];
            uint32_t word = 0;
            for (uint32_t k = 0; k < factor_; ++k) {
                word = (word << 1) | step(s, u);
                u += s.inc;
            }
            // The first bit of the sample is the top bit of its first byte.
            for (uint32_t b = 0; b < bytesPerSample; ++b)
                *o++ = static_cast<uint8_t>(word >> (8 * (bytesPerSample - 1 - b)));
        }
        ch_[c] = s;
    }
    return count * factor_;
}

}  // namespace mastrix
