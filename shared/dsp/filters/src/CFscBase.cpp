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

bool SetsInOneStep() { return platform::vec::kernels().isa >= platform::vec::Isa::Avx2; }

// Eight consecutive outputs of one phase at once, lane k the output at the
// k-th of eight consecutive input times: x holds the window of the first time
// (oldest sample first) and time k reads x + k. Each lane adds its products
// in exactly the order platform::vec::Dot adds them for one output (its
// eight-lane partial sums over 32-sample steps, then 8-sample steps, the fold
// to four, 4-sample steps, the lane sum, the tail), so each lane holds Dot's
// bits; only the products of one output are no longer side by side in one
// register but at one lane of several. The zero starts of the partial sums
// are kept: x + 0 turns a -0 or a flushed tiny sum into +0.
// P phases side by side (their taps `stride` apart) share each load of the
// samples; r[q] receives phase q's eight outputs.
template <uint32_t N, uint32_t P>
__attribute__((target("avx2"), always_inline)) inline void dotAcrossTime(const float* h, uint32_t stride,
                                                                        const float* x, uint32_t length, __m256* r) {
    const uint32_t n = N ? N : length;   // a constant length lets the loops unroll into registers
    const uint32_t n32 = n / 32 * 32, n8 = n / 8 * 8, n4 = n / 4 * 4;
    const __m256 zero = _mm256_setzero_ps();
    // acc[q] += h[q][i] x[i .. i + 7]
    auto add = [](__m256* acc, const float* taps, uint32_t between, __m256 samples) __attribute__((target("avx2"))) {
        for (uint32_t q = 0; q < P; ++q)
            acc[q] = _mm256_add_ps(acc[q], _mm256_mul_ps(_mm256_broadcast_ss(taps + q * between), samples));
    };
    __m256 t[4][P];
    for (uint32_t k = 0; k < 4; ++k) {
        __m256 f[2][P];
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t j = k + 4 * half;   // the lane of Dot's eight-lane sums
            if (n32 == 0 && n8 > 0) {
                // Below 32 taps only the first partial sum takes products and
                // Dot's fold adds three zeros to it. The kernel's FPU mode
                // flushes tiny results, so every product and sum is 0 or
                // normal; a zero start or a zero added only turns -0 into +0,
                // and once the final + 0 makes every -0 a +0 the sum is the
                // same without the zero start and with one + 0 in place of
                // three.
                __m256 s[P];
                const __m256 first = _mm256_loadu_ps(x + j);
                for (uint32_t q = 0; q < P; ++q) s[q] = _mm256_mul_ps(_mm256_broadcast_ss(h + q * stride + j), first);
                for (uint32_t i = 8; i < n8; i += 8) add(s, h + i + j, stride, _mm256_loadu_ps(x + i + j));
                for (uint32_t q = 0; q < P; ++q) f[half][q] = _mm256_add_ps(s[q], zero);
                continue;
            }
            __m256 s0[P], s1[P], s2[P], s3[P];
            for (uint32_t q = 0; q < P; ++q) s0[q] = s1[q] = s2[q] = s3[q] = zero;
            uint32_t i = 0;
            for (; i < n32; i += 32) {
                add(s0, h + i + j, stride, _mm256_loadu_ps(x + i + j));
                add(s1, h + i + 8 + j, stride, _mm256_loadu_ps(x + i + 8 + j));
                add(s2, h + i + 16 + j, stride, _mm256_loadu_ps(x + i + 16 + j));
                add(s3, h + i + 24 + j, stride, _mm256_loadu_ps(x + i + 24 + j));
            }
            for (; i < n8; i += 8) add(s0, h + i + j, stride, _mm256_loadu_ps(x + i + j));
            for (uint32_t q = 0; q < P; ++q)
                f[half][q] = _mm256_add_ps(_mm256_add_ps(s0[q], s1[q]), _mm256_add_ps(s2[q], s3[q]));
        }
        for (uint32_t q = 0; q < P; ++q) t[k][q] = _mm256_add_ps(f[0][q], f[1][q]);
        for (uint32_t i = n8; i < n4; i += 4) add(t[k], h + i + k, stride, _mm256_loadu_ps(x + i + k));
    }
    for (uint32_t q = 0; q < P; ++q)
        r[q] = _mm256_add_ps(_mm256_add_ps(t[0][q], t[2][q]), _mm256_add_ps(t[1][q], t[3][q]));
    for (uint32_t i = n4; i < n; ++i) add(r, h + i, stride, _mm256_loadu_ps(x + i));
}

template <uint32_t N>
__attribute__((target("avx2"), always_inline)) inline __m256 dotAcrossTime(const float* h, const float* x,
                                                                          uint32_t length) {
    __m256 r;
    dotAcrossTime<N, 1>(h, 0, x, length, &r);
    return r;
}

// All U phases at eight consecutive input times: y receives 8 x U outputs in
// stream order (time by time, phase by phase). U or N 0: the factor or the
// phase length given at run time.
template <uint32_t U, uint32_t N>
__attribute__((target("avx2"))) void oversampleEight(const float* taps, uint32_t L, uint32_t up, const float* x,
                                                     float* y) {
    const uint32_t phases = U ? U : up;
    L = N ? N : L;
    if constexpr (U == 8) {
        __m256 r[8];
        for (uint32_t p = 0; p < 8; ++p) r[p] = dotAcrossTime<N>(taps + p * L, x, L);
        // Transposed: row k holds the eight phases of time k.
        const __m256 a0 = _mm256_unpacklo_ps(r[0], r[1]), a1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 a2 = _mm256_unpacklo_ps(r[2], r[3]), a3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 a4 = _mm256_unpacklo_ps(r[4], r[5]), a5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 a6 = _mm256_unpacklo_ps(r[6], r[7]), a7 = _mm256_unpackhi_ps(r[6], r[7]);
        const __m256 b0 = _mm256_shuffle_ps(a0, a2, 0x44), b1 = _mm256_shuffle_ps(a0, a2, 0xEE);
        const __m256 b2 = _mm256_shuffle_ps(a1, a3, 0x44), b3 = _mm256_shuffle_ps(a1, a3, 0xEE);
        const __m256 b4 = _mm256_shuffle_ps(a4, a6, 0x44), b5 = _mm256_shuffle_ps(a4, a6, 0xEE);
        const __m256 b6 = _mm256_shuffle_ps(a5, a7, 0x44), b7 = _mm256_shuffle_ps(a5, a7, 0xEE);
        _mm256_storeu_ps(y, _mm256_permute2f128_ps(b0, b4, 0x20));
        _mm256_storeu_ps(y + 8, _mm256_permute2f128_ps(b1, b5, 0x20));
        _mm256_storeu_ps(y + 16, _mm256_permute2f128_ps(b2, b6, 0x20));
        _mm256_storeu_ps(y + 24, _mm256_permute2f128_ps(b3, b7, 0x20));
        _mm256_storeu_ps(y + 32, _mm256_permute2f128_ps(b0, b4, 0x31));
        _mm256_storeu_ps(y + 40, _mm256_permute2f128_ps(b1, b5, 0x31));
        _mm256_storeu_ps(y + 48, _mm256_permute2f128_ps(b2, b6, 0x31));
        _mm256_storeu_ps(y + 56, _mm256_permute2f128_ps(b3, b7, 0x31));
    } else if constexpr (U == 4) {
        const __m256 r0 = dotAcrossTime<N>(taps, x, L), r1 = dotAcrossTime<N>(taps + L, x, L),
                     r2 = dotAcrossTime<N>(taps + 2 * L, x, L), r3 = dotAcrossTime<N>(taps + 3 * L, x, L);
        const __m256 a = _mm256_unpacklo_ps(r0, r1), b = _mm256_unpackhi_ps(r0, r1);
        const __m256 c = _mm256_unpacklo_ps(r2, r3), d = _mm256_unpackhi_ps(r2, r3);
        const __m256 t0 = _mm256_shuffle_ps(a, c, 0x44), t1 = _mm256_shuffle_ps(a, c, 0xEE);
        const __m256 t2 = _mm256_shuffle_ps(b, d, 0x44), t3 = _mm256_shuffle_ps(b, d, 0xEE);
        _mm256_storeu_ps(y, _mm256_permute2f128_ps(t0, t1, 0x20));
        _mm256_storeu_ps(y + 8, _mm256_permute2f128_ps(t2, t3, 0x20));
        _mm256_storeu_ps(y + 16, _mm256_permute2f128_ps(t0, t1, 0x31));
        _mm256_storeu_ps(y + 24, _mm256_permute2f128_ps(t2, t3, 0x31));
    } else if constexpr (U == 2) {
        __m256 r[2];
        dotAcrossTime<N, 2>(taps, L, x, L, r);
        const __m256 r0 = r[0], r1 = r[1];
        const __m256 lo = _mm256_unpacklo_ps(r0, r1), hi = _mm256_unpackhi_ps(r0, r1);
        _mm256_storeu_ps(y, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(y + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    } else {
        alignas(32) float r[8];
        for (uint32_t p = 0; p < phases; ++p) {
            _mm256_store_ps(r, dotAcrossTime<N>(taps + size_t{p} * L, x, L));
            for (uint32_t k = 0; k < 8; ++k) y[k * phases + p] = r[k];
        }
    }
}

// The same for sixteen consecutive input times, one a lane of an AVX-512
// register: lane k runs exactly the operations lane k of the eight-time form
// runs for its time, so the outputs are the same bits.
template <uint32_t N, uint32_t P>
__attribute__((target("avx512f"), always_inline)) inline void dotAcrossSixteen(const float* h, uint32_t stride,
                                                                              const float* x, uint32_t length,
                                                                              __m512* r) {
    const uint32_t n = N ? N : length;
    const uint32_t n32 = n / 32 * 32, n8 = n / 8 * 8, n4 = n / 4 * 4;
    const __m512 zero = _mm512_setzero_ps();
    auto add = [](__m512* acc, const float* taps, uint32_t between, __m512 samples) __attribute__((target("avx512f"))) {
        for (uint32_t q = 0; q < P; ++q)
            acc[q] = _mm512_add_ps(acc[q], _mm512_mul_ps(_mm512_set1_ps(taps[q * between]), samples));
    };
    __m512 t[4][P];
    for (uint32_t k = 0; k < 4; ++k) {
        __m512 f[2][P];
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t j = k + 4 * half;
            if (n32 == 0 && n8 > 0) {
                __m512 s[P];
                const __m512 first = _mm512_loadu_ps(x + j);
                for (uint32_t q = 0; q < P; ++q) s[q] = _mm512_mul_ps(_mm512_set1_ps(h[q * stride + j]), first);
                for (uint32_t i = 8; i < n8; i += 8) add(s, h + i + j, stride, _mm512_loadu_ps(x + i + j));
                for (uint32_t q = 0; q < P; ++q) f[half][q] = _mm512_add_ps(s[q], zero);
                continue;
            }
            __m512 s0[P], s1[P], s2[P], s3[P];
            for (uint32_t q = 0; q < P; ++q) s0[q] = s1[q] = s2[q] = s3[q] = zero;
            uint32_t i = 0;
            for (; i < n32; i += 32) {
                add(s0, h + i + j, stride, _mm512_loadu_ps(x + i + j));
                add(s1, h + i + 8 + j, stride, _mm512_loadu_ps(x + i + 8 + j));
                add(s2, h + i + 16 + j, stride, _mm512_loadu_ps(x + i + 16 + j));
                add(s3, h + i + 24 + j, stride, _mm512_loadu_ps(x + i + 24 + j));
            }
            for (; i < n8; i += 8) add(s0, h + i + j, stride, _mm512_loadu_ps(x + i + j));
            for (uint32_t q = 0; q < P; ++q)
                f[half][q] = _mm512_add_ps(_mm512_add_ps(s0[q], s1[q]), _mm512_add_ps(s2[q], s3[q]));
        }
        for (uint32_t q = 0; q < P; ++q) t[k][q] = _mm512_add_ps(f[0][q], f[1][q]);
        for (uint32_t i = n8; i < n4; i += 4) add(t[k], h + i + k, stride, _mm512_loadu_ps(x + i + k));
    }
    for (uint32_t q = 0; q < P; ++q)
        r[q] = _mm512_add_ps(_mm512_add_ps(t[0][q], t[2][q]), _mm512_add_ps(t[1][q], t[3][q]));
    for (uint32_t i = n4; i < n; ++i) add(r, h + i, stride, _mm512_loadu_ps(x + i));
}

// Phases p of sixteen times, r[p] lane k the output at time k, into stream
// order y[k U + p] (U a power of two): the even phases' stream and the odd
// phases' stream, each in that order, interleaved element by element.
template <uint32_t U>
__attribute__((target("avx512f"), always_inline)) inline void streamOrder(const __m512* r, __m512* y) {
    if constexpr (U == 1) {
        y[0] = r[0];
    } else {
        __m512 evens[U / 2], odds[U / 2], e[U / 2], o[U / 2];
        for (uint32_t q = 0; q < U / 2; ++q) evens[q] = r[2 * q], odds[q] = r[2 * q + 1];
        streamOrder<U / 2>(evens, e);
        streamOrder<U / 2>(odds, o);
        const __m512i lo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i hi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        for (uint32_t m = 0; m < U / 2; ++m) {
            y[2 * m] = _mm512_permutex2var_ps(e[m], lo, o[m]);
            y[2 * m + 1] = _mm512_permutex2var_ps(e[m], hi, o[m]);
        }
    }
}

// All U phases (2, 4 or 8) at sixteen consecutive input times: y receives
// 16 x U outputs in stream order.
template <uint32_t U, uint32_t N>
__attribute__((target("avx512f"))) void oversampleSixteen(const float* taps, uint32_t L, uint32_t, const float* x,
                                                         float* y) {
    L = N ? N : L;
    __m512 r[U], o[U];
    if constexpr (U == 2) {
        dotAcrossSixteen<N, 2>(taps, L, x, L, r);
    } else {
        for (uint32_t p = 0; p < U; ++p) dotAcrossSixteen<N, 1>(taps + p * L, 0, x, L, &r[p]);
    }
    streamOrder<U>(r, o);
    for (uint32_t m = 0; m < U; ++m) _mm512_storeu_ps(y + 16 * m, o[m]);
}

using EightFn = void (*)(const float*, uint32_t, uint32_t, const float*, float*);

template <uint32_t U>
EightFn pickSixteenLength(uint32_t L) {
    switch (L) {
        case 16: return oversampleSixteen<U, 16>;
        case 20: return oversampleSixteen<U, 20>;
        case 24: return oversampleSixteen<U, 24>;
        default: return oversampleSixteen<U, 0>;
    }
}

// The sixteen-time form where AVX-512 is chosen and the factor has one; null
// otherwise.
EightFn pickSixteen(uint32_t U, uint32_t L) {
    if (platform::vec::kernels().isa != platform::vec::Isa::Avx512) return nullptr;
    switch (U) {
        case 2: return pickSixteenLength<2>(L);
        case 4: return pickSixteenLength<4>(L);
        case 8: return pickSixteenLength<8>(L);
        default: return nullptr;
    }
}

template <uint32_t U>
EightFn pickLength(uint32_t L) {
    switch (L) {
        case 16: return oversampleEight<U, 16>;
        case 20: return oversampleEight<U, 20>;
        case 24: return oversampleEight<U, 24>;
        default: return oversampleEight<U, 0>;
    }
}

// The short phases of the later stages before a modulator get their own code.
EightFn pickEight(uint32_t U, uint32_t L) {
    switch (U) {
        case 2: return pickLength<2>(L);
        case 4: return pickLength<4>(L);
        case 8: return pickLength<8>(L);
        default: return pickLength<0>(L);
    }
}

}  // namespace

void COversamplingFilter::outputsAt(uint32_t c, uint32_t w, float* y, bool grouped) const {
    const uint32_t U = up_;
    const uint32_t L = subLength_;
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

uint32_t COversamplingFilter::Process(const float* const* in, float* const* out, uint32_t count) {
    if (subFilters_.empty() || count == 0) return 0;
    platform::ScopedDspFloatMode mode;
    const uint32_t U = up_;
    const uint32_t L = subLength_;
    const bool grouped = SetsInOneStep();
    // Eight input times at once where the processor has AVX2 and a chunk of
    // new samples fits in the ring beside the window's history.
    const bool acrossTime = grouped && L <= kRingSize / 2;
    constexpr uint32_t kChunk = 512;
    constexpr uint32_t kMaxGroupPhases = 16;
    const auto eight = pickEight(U, L);
    const auto sixteen = pickSixteen(U, L);
    uint32_t w = writePos_;
    for (uint32_t c = 0; c < channels_; ++c) {
        w = writePos_;
        const float* x = in[c];
        float* y = out[c];
        if (!acrossTime) {
            for (uint32_t j = 0; j < count; ++j) {
                ++w;
                push(c, w, x[j]);
                outputsAt(c, w, y, grouped);
                y += U;
            }
            continue;
        }
        const float* line = lines_[c].data();
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min(count - done, kChunk);
            // The chunk into both copies of the ring, as runs up to its end.
            for (uint32_t j = 0; j < n;) {
                const uint32_t at = (w + 1 + j) & (kRingSize - 1);
                const uint32_t run = std::min(n - j, kRingSize - at);
                float* slot = lines_[c].data() + at;
                std::copy(x + done + j, x + done + j + run, slot);
                std::copy(x + done + j, x + done + j + run, slot + kRingSize);
                j += run;
            }
            uint32_t j = 0;
            // The oldest input a pass of `width` times from time j reads: its
            // newest positions must be consecutive, so in the upper copy of
            // the ring unless they cross its end, else in the lower.
            const auto window = [&](uint32_t width) {
                const uint32_t first = (w + 1 + j) & (kRingSize - 1);
                const uint32_t newest = first + width - 1 < kRingSize ? first + kRingSize : first;
                return line + newest - L + 1;
            };
            // The last few times in one more pass of `width`: the lanes past
            // them read ring positions not yet written (old samples, never
            // out of the line) and are dropped; lanes never mix, so the rest
            // are exact.
            const auto lastFew = [&](EightFn pass, uint32_t width) {
                float tail[16 * kMaxGroupPhases];
                pass(subFilters_.data(), L, U, window(width), tail);
                std::copy(tail, tail + (n - j) * U, y);
                y += (n - j) * U;
                j = n;
            };
            if (sixteen != nullptr) {
                for (; j + 16 <= n; j += 16) {
                    sixteen(subFilters_.data(), L, U, window(16), y);
                    y += 16 * U;
                }
                // One pass of sixteen rather than one of eight and a tail.
                if (j < n) lastFew(sixteen, 16);
            }
            for (; j + 8 <= n; j += 8) {
                eight(subFilters_.data(), L, U, window(8), y);
                y += 8 * U;
            }
            if (j < n && U <= kMaxGroupPhases) lastFew(eight, 8);
            for (; j < n; ++j) {
                outputsAt(c, w + 1 + j, y, grouped);
                y += U;
            }
            w += n;
            done += n;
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
