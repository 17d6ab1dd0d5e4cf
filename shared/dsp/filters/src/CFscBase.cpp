#include "shared/dsp/filters/CFscBase.h"

#include <algorithm>
#include <immintrin.h>

#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"

int32_t COversamplingFilterCoeffs::SetSampleRate(int32_t baseRate) {
    baseRate_ = baseRate;
    sampleRate_ = static_cast<int32_t>(baseRate * upFactor_);
    applyRate(sampleRate_);
    return baseRate;
}

void COversamplingFilterCoeffs::SetUpFactor(double up) {
    upFactor_ = up;
    SetSampleRate(baseRate_);
}

CFscBase::CFscBase(uint32_t channels) : channels_(std::min(channels, kMaxStageChannels)) {
    designer_ = std::make_unique<COversamplingFilterCoeffs>();
    designer_->SetAttenuationDb(100.0);
    designer_->SetSeriesTerms(15);
    lines_.assign(channels_, std::vector<float>(2 * kRingSize + 4, 0.0f));
    CFscBase::Reset();
}

CFscBase::~CFscBase() = default;

void CFscBase::StartPositionAt(uint32_t position) { writePos_ = position; }

void CFscBase::Reset() {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    writePos_ = 0;
    time_ = 0;
}

void CFscBase::DesignPolyphase(int32_t taps, int32_t rate, int32_t cutoff, uint32_t up, uint32_t down, double gainDb) {
    subFilters_.clear();
    const uint32_t u = std::clamp<uint32_t>(up, 1, kMaxPhases);
    up_ = u;
    down_ = down ? down : 1;
    auto* d = static_cast<COversamplingFilterCoeffs*>(designer_.get());
    d->SetUpFactor(u);
    d->SetSampleRate(rate);
    d->SetLength(taps);
    d->SetCutoff(cutoff);
    d->SetGainDb(gainDb);
    const uint32_t T = static_cast<uint32_t>(std::max(taps, 1));
    subLength_ = std::min<uint32_t>(((u + T - 1) / u + 3) & ~3u, kRingSize);
    subFilters_.assign(size_t{u + 1} * subLength_, 0.0f);
    for (uint32_t k = 0; k <= u; ++k) {
        float* sub = subFilters_.data() + size_t{k} * subLength_;
        for (uint32_t m = 0; m < subLength_ && k + m * u < T; ++m)
            sub[subLength_ - 1 - m] = static_cast<float>(d->GetCoefficient(static_cast<int32_t>(k + m * u)));
    }
    Reset();
}

float CFscBase::GetSubFilterTap(uint32_t k, uint32_t m) const {
    if (subFilters_.empty() || k > up_ || m >= subLength_) return 0.0f;
    return subFilters_[size_t{k} * subLength_ + (subLength_ - 1 - m)];
}

float CFscBase::dot(uint32_t c, uint32_t w, uint32_t p) const {
    const float* newest = lines_[c].data() + (w & (kRingSize - 1)) + kRingSize;
    return platform::vec::Dot(subFilters_.data() + size_t{p} * subLength_, newest - subLength_ + 1, subLength_);
}

namespace {

// out[q] = platform::vec::Dot(a[q], b, n) for P coefficient sets over the
// same samples, bit for bit: each set's products are summed in the kernels'
// tree (eight-lane partial sums over 32-sample steps, then 8-sample steps, the
// tree fold to four lanes, 4-sample steps, the lane sum, the tail); the sets'
// lane sums are done side by side after a transpose.
template <int P>
__attribute__((target("avx2"))) void dotSets(const float* const* a, const float* b, uint32_t n, float* out) {
    __m128 t[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    __m256 s0[P], s1[P], s2[P], s3[P];
    _Pragma("GCC unroll 4") for (int q = 0; q < P; ++q) s0[q] = s1[q] = s2[q] = s3[q] = _mm256_setzero_ps();
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256 b0 = _mm256_loadu_ps(b + i), b1 = _mm256_loadu_ps(b + i + 8), b2 = _mm256_loadu_ps(b + i + 16),
                     b3 = _mm256_loadu_ps(b + i + 24);
        _Pragma("GCC unroll 4") for (int q = 0; q < P; ++q) {
            s0[q] = _mm256_add_ps(s0[q], _mm256_mul_ps(_mm256_loadu_ps(a[q] + i), b0));
            s1[q] = _mm256_add_ps(s1[q], _mm256_mul_ps(_mm256_loadu_ps(a[q] + i + 8), b1));
            s2[q] = _mm256_add_ps(s2[q], _mm256_mul_ps(_mm256_loadu_ps(a[q] + i + 16), b2));
            s3[q] = _mm256_add_ps(s3[q], _mm256_mul_ps(_mm256_loadu_ps(a[q] + i + 24), b3));
        }
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 b0 = _mm256_loadu_ps(b + i);
        _Pragma("GCC unroll 4") for (int q = 0; q < P; ++q) s0[q] = _mm256_add_ps(s0[q], _mm256_mul_ps(_mm256_loadu_ps(a[q] + i), b0));
    }
    _Pragma("GCC unroll 4") for (int q = 0; q < P; ++q) {
        const __m256 f = _mm256_add_ps(_mm256_add_ps(s0[q], s1[q]), _mm256_add_ps(s2[q], s3[q]));
        t[q] = _mm_add_ps(_mm256_castps256_ps128(f), _mm256_extractf128_ps(f, 1));
    }
    for (; i + 4 <= n; i += 4) {
        const __m128 b0 = _mm_loadu_ps(b + i);
        _Pragma("GCC unroll 4") for (int q = 0; q < P; ++q) t[q] = _mm_add_ps(t[q], _mm_mul_ps(_mm_loadu_ps(a[q] + i), b0));
    }
    // Column k holds lane k of every set: (lane 0 + lane 2) + (lane 1 + lane 3)
    // per set, as the single lane sum folds it.
    _MM_TRANSPOSE4_PS(t[0], t[1], t[2], t[3]);
    alignas(16) float r[4];
    _mm_store_ps(r, _mm_add_ps(_mm_add_ps(t[0], t[2]), _mm_add_ps(t[1], t[3])));
    _Pragma("GCC unroll 4") for (int q = 0; q < P; ++q) {
        out[q] = r[q];
        for (uint32_t k = i; k < n; ++k) out[q] += a[q][k] * b[k];
    }
}

bool SetsInOneStep() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace

uint32_t COversamplingFilter::Process(const float* const* in, float* const* out, uint32_t count) {
    if (subFilters_.empty() || count == 0) return 0;
    platform::ScopedDspFloatMode mode;
    const uint32_t U = up_;
    const uint32_t L = subLength_;
    const bool grouped = SetsInOneStep();
    uint32_t w = writePos_;
    for (uint32_t c = 0; c < channels_; ++c) {
        w = writePos_;
        const float* x = in[c];
        float* y = out[c];
        for (uint32_t j = 0; j < count; ++j) {
            ++w;
            push(c, w, x[j]);
            uint32_t p = 0;
            if (grouped) {
                // Up to four phases in one pass over the same samples.
                const float* samples = lines_[c].data() + (w & (kRingSize - 1)) + kRingSize - L + 1;
                for (; p + 1 < U; p += 4) {
                    const float* sets[4];
                    const uint32_t k = std::min(4u, U - p);
                    for (uint32_t q = 0; q < k; ++q) sets[q] = subFilters_.data() + size_t{p + q} * L;
                    switch (k) {
                        case 4: dotSets<4>(sets, samples, L, y); break;
                        case 3: dotSets<3>(sets, samples, L, y); break;
                        default: dotSets<2>(sets, samples, L, y); break;
                    }
                    y += k;
                }
            }
            for (; p < U; ++p) *y++ = dot(c, w, p);
        }
    }
    writePos_ = w;
    return count * U;
}

uint32_t CFsConverter::Process(const float* const* in, float* const* out, uint32_t count) {
    if (subFilters_.empty() || count == 0) return 0;
    platform::ScopedDspFloatMode mode;
    const int64_t U = up_, D = down_;
    const int64_t end = int64_t{count} * U;
    uint32_t w = writePos_;
    int64_t t = time_;
    uint32_t produced = 0;
    for (uint32_t c = 0; c < channels_; ++c) {
        w = writePos_;
        t = time_;
        int64_t g = 0;
        const float* x = in[c];
        float* y = out[c];
        uint32_t next = 0, n = 0;
        while (t < end) {
            while (t >= g) {
                ++w;
                push(c, w, x[next++]);
                g += U;
            }
            y[n++] = dot(c, w, static_cast<uint32_t>(U + t - g));
            t += D;
        }
        while (g < end) {
            ++w;
            push(c, w, x[next++]);
            g += U;
        }
        t -= g;
        produced = n;
    }
    writePos_ = w;
    time_ = static_cast<int32_t>(t);
    return produced;
}
