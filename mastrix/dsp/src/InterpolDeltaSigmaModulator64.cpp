/*
 * Turns two channels of double samples into packed one-bit streams with a five-state feedback
 * loop. Each input sample is spread over factor_ steps along a straight line from the previous
 * one, and each step yields one bit per channel. The loop's state is loaded from the channel
 * records, run in registers and stored back, so consecutive calls continue one stream. Setting the
 * factor clears that state.
 */
#include <mastrix/dsp/InterpolDeltaSigmaModulator64.h>

#include <emmintrin.h>

#include <platform/fpu/FpuGuard.h>

namespace mastrix {

InterpolDeltaSigmaModulator64::InterpolDeltaSigmaModulator64() { SetFactor(4); }

// Process gathers each sample's bits in a 32-bit word and writes whole bytes, so only 8, 16, 24
// and 32 keep every bit.
void InterpolDeltaSigmaModulator64::SetFactor(uint32_t factor) {
    factor_ = factor;
    for (Channel& c : ch_) c.recip = 1.0 / double(factor);
    Reset();
}

void InterpolDeltaSigmaModulator64::Reset() {
    for (Channel& c : ch_) {
        // recip belongs to the factor, not to the signal, so it must survive the clearing.
        const double recip = c.recip;
        c = Channel{};
        c.recip = recip;
    }
}

namespace {

// A NaN in v comes out as negBound, because _mm_max_pd returns its second operand when either is
// NaN.
inline __m128d clampPair(__m128d v, __m128d bound, __m128d negBound) {
    return _mm_min_pd(_mm_max_pd(v, negBound), bound);
}

}  // namespace

// Both channels step together in the two lanes of one register, without
// branches: clamps by min/max, the decision by the sign bit.
uint32_t InterpolDeltaSigmaModulator64::Process(const double* const* in, uint8_t* const* out, uint32_t count) {
    platform::ScopedDspFloatMode mode(platform::kMxcsrFlushMode);
    const uint32_t bytesPerSample = factor_ / 8;
    // _mm_set_pd takes the high lane first, so channel 0 sits in the low lane and in bit 0 of the
    // sign mask.
    auto pair = [this](double Channel::*field) { return _mm_set_pd(ch_[1].*field, ch_[0].*field); };
    __m128d s0 = pair(&Channel::s0), s1 = pair(&Channel::s1), s2 = pair(&Channel::s2);
    __m128d s3 = pair(&Channel::s3), s4 = pair(&Channel::s4), y = pair(&Channel::y);
    __m128d prev = pair(&Channel::prev), inc = pair(&Channel::inc);
    const __m128d recip = pair(&Channel::recip);
    const __m128d k4 = _mm_set1_pd(kK4), k3 = _mm_set1_pd(kK3), k2 = _mm_set1_pd(kK2), k1 = _mm_set1_pd(kK1);
    const __m128d r = _mm_set1_pd(kResonator), one = _mm_set1_pd(1.0), sign = _mm_set1_pd(-0.0);
    const __m128d b4 = _mm_set1_pd(4.0), nb4 = _mm_set1_pd(-4.0), b8 = _mm_set1_pd(8.0), nb8 = _mm_set1_pd(-8.0);
    const __m128d b16 = _mm_set1_pd(16.0), nb16 = _mm_set1_pd(-16.0);
    uint8_t* o0 = out[0];
    uint8_t* o1 = out[1];
    for (uint32_t n = 0; n < count; ++n) {
        const __m128d x = _mm_set_pd(in[1][n], in[0][n]);
        inc = _mm_mul_pd(_mm_sub_pd(x, prev), recip);
        // The ramp ends on x at the last step: from 0 to 0.8 with factor 8, u runs 0.1, 0.2 up to
        // 0.8.
        __m128d u = _mm_add_pd(prev, inc);
        prev = x;
        uint32_t word0 = 0, word1 = 0;
        for (uint32_t k = 0; k < factor_; ++k) {
            // All five clamped values are taken from the old states before any state is updated;
            // the bounds limit what an overloaded stage passes on.
            const __m128d d = clampPair(_mm_sub_pd(s4, y), b4, nb4);
            const __m128d h = clampPair(s3, b4, nb4);
            const __m128d m = clampPair(s2, b4, nb4);
            const __m128d e = clampPair(s1, b8, nb8);
            const __m128d i = clampPair(s0, b16, nb16);
            const __m128d s4n = _mm_add_pd(_mm_mul_pd(k4, h), d);
            // +1 or -1 with the sign of the new state: -0.0 decides for -1.
            const __m128d yn = _mm_or_pd(_mm_and_pd(s4n, sign), one);
            const uint32_t negative = static_cast<uint32_t>(_mm_movemask_pd(s4n));
            word0 = (word0 << 1) | (~negative & 1u);
            word1 = (word1 << 1) | ((~negative >> 1) & 1u);
            // Needs the s4 of the previous step, so s4 may be replaced only after this line.
            s3 = _mm_sub_pd(_mm_sub_pd(_mm_add_pd(_mm_mul_pd(k3, m), h), _mm_mul_pd(r, s4)), yn);
            s2 = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(k2, e), m), yn);
            s1 = _mm_sub_pd(_mm_sub_pd(_mm_add_pd(_mm_mul_pd(k1, i), e), _mm_mul_pd(r, m)), yn);
            s0 = _mm_sub_pd(_mm_add_pd(i, u), yn);
            s4 = s4n;
            y = yn;
            u = _mm_add_pd(u, inc);
        }
        // The first bit of the sample is the top bit of its first byte.
        for (uint32_t b = 0; b < bytesPerSample; ++b) {
            // With 16 bits per sample the shifts are 8, then 0.
            const uint32_t shift = 8 * (bytesPerSample - 1 - b);
            *o0++ = static_cast<uint8_t>(word0 >> shift);
            *o1++ = static_cast<uint8_t>(word1 >> shift);
        }
    }
    auto store = [this](__m128d v, double Channel::*field) {
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, v);
        ch_[0].*field = lanes[0];
        ch_[1].*field = lanes[1];
    };
    store(s0, &Channel::s0);
    store(s1, &Channel::s1);
    store(s2, &Channel::s2);
    store(s3, &Channel::s3);
    store(s4, &Channel::s4);
    store(y, &Channel::y);
    store(prev, &Channel::prev);
    store(inc, &Channel::inc);
    // The count is in bits per channel, not bytes.
    return count * factor_;
}

}  // namespace mastrix
