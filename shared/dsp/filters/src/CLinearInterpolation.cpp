/*
 * Raises the sample rate by a whole factor, drawing a straight line from each channel's previous
 * input to its current one. Process writes factor_ outputs per input, the first equal to the
 * previous input, so the output trails by one input sample. last_ carries that input between
 * calls; Skip moves it on without output and Reset zeroes it.
 */
#include "shared/dsp/filters/CLinearInterpolation.h"

#include <algorithm>
#include <immintrin.h>
#include <iterator>

#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"

CLinearInterpolation::CLinearInterpolation(uint32_t channels, uint32_t factor)
    : channels_(std::min(channels, kMaxChannels)) {
    SetFactor(factor);
}

// Returns the factor in use after clamping. A factor of 4 gives weights 0, 0.25, 0.5, 0.75; weight
// 1 is left out because that value opens the next ramp.
uint32_t CLinearInterpolation::SetFactor(uint32_t n) {
    std::fill(std::begin(weights_), std::end(weights_), 0.0f);
    factor_ = std::clamp<uint32_t>(n, 1, kMaxFactor);
    for (uint32_t i = 0; i < factor_; ++i) weights_[i] = static_cast<float>(i) / static_cast<float>(factor_);
    Reset();
    return factor_;
}

void CLinearInterpolation::Reset() { std::fill(std::begin(last_), std::end(last_), 0.0f); }

void CLinearInterpolation::Skip(const float* const* in, uint32_t count) {
    // An empty call must keep the history, and count - 1 would wrap.
    if (count == 0) return;
    for (uint32_t c = 0; c < channels_; ++c) last_[c] = in[c][count - 1];
}

namespace {

bool HasAvx2() { return platform::vec::kernels().isa >= platform::vec::Isa::Avx2; }

// The vector loop below, eight outputs a vector: the same product and sum per
// output. Returns the last input (the next call's previous sample).
template <uint32_t kN>
__attribute__((target("avx2"))) float rampsOfEight(const float* weights, uint32_t n, float p, const float* x,
                                                  uint32_t count, float* y) {
    if constexpr (kN != 0) n = kN;
    for (uint32_t j = 0; j < count; ++j) {
        const __m256 pv = _mm256_set1_ps(p), dv = _mm256_set1_ps(x[j] - p);
        // The aligned load needs weights on a 32-byte boundary, and n must be a multiple of 8.
        for (uint32_t i = 0; i < n; i += 8)
            _mm256_storeu_ps(y + i, _mm256_add_ps(pv, _mm256_mul_ps(dv, _mm256_load_ps(weights + i))));
        y += n;
        // Read again after this input's outputs are stored, so in and out must not overlap.
        p = x[j];
    }
    return p;
}

}  // namespace

uint32_t CLinearInterpolation::Process(float* const* out, const float* const* in, uint32_t count) {
    platform::ScopedDspFloatMode mode;
    const uint32_t n = factor_;
    for (uint32_t c = 0; c < channels_; ++c) {
        float p = last_[c];
        const float* x = in[c];
        float* y = out[c];
        uint32_t j = 0;
        if (n % 8 == 0 && HasAvx2()) {
            const auto ramps = n == 8 ? rampsOfEight<8> : n == 16 ? rampsOfEight<16> : rampsOfEight<0>;
            last_[c] = count ? ramps(weights_, n, p, x, count, y) : p;
            continue;
        }
        if (n % 4 == 0) {
            // The same product and sum per output, four outputs a vector.
            for (; j < count; ++j) {
                const __m128 pv = _mm_set1_ps(p), dv = _mm_set1_ps(x[j] - p);
                for (uint32_t i = 0; i < n; i += 4)
                    _mm_storeu_ps(y + i, _mm_add_ps(pv, _mm_mul_ps(dv, _mm_load_ps(weights_ + i))));
                y += n;
                p = x[j];
            }
        }
        // Finds j already at count after the four-wide loop. With p = 1, x[j] = 3, n = 4 it writes
        // 1, 1.5, 2, 2.5.
        for (; j < count; ++j) {
            const float d = x[j] - p;
            for (uint32_t i = 0; i < n; ++i) y[i] = p + d * weights_[i];
            y += n;
            p = x[j];
        }
        last_[c] = p;
    }
    return count * n;
}
