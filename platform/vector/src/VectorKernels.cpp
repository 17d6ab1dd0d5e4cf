#include "platform/vector/VectorKernels.h"

#include <immintrin.h>

#include <atomic>

namespace platform::vec {
namespace {

float hsum128(__m128 v) {
    __m128 hi = _mm_movehl_ps(v, v);
    v = _mm_add_ps(v, hi);
    hi = _mm_shuffle_ps(v, v, 0x55);
    return _mm_cvtss_f32(_mm_add_ss(v, hi));
}

// The SSE2 forms keep the lanes of the AVX2 forms in pairs of registers
// (lanes 0-3 and 4-7 of each 8-lane accumulator) and fold them in the same
// tree, so both forms add the same products in the same order and give the
// same bits: DSD output must not depend on the processor.

float dotSse2(const float* a, const float* b, uint32_t n) {
    // s[2m], s[2m + 1]: lanes 0-3 and 4-7 of the AVX2 accumulator m.
    __m128 s[8];
    for (auto& v : s) v = _mm_setzero_ps();
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
#pragma GCC unroll 8
        for (uint32_t j = 0; j < 8; ++j)
            s[j] = _mm_add_ps(s[j], _mm_mul_ps(_mm_loadu_ps(a + i + 4 * j), _mm_loadu_ps(b + i + 4 * j)));
    }
    for (; i + 8 <= n; i += 8) {
        s[0] = _mm_add_ps(s[0], _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
        s[1] = _mm_add_ps(s[1], _mm_mul_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    }
    const __m128 lo = _mm_add_ps(_mm_add_ps(s[0], s[2]), _mm_add_ps(s[4], s[6]));
    const __m128 hi = _mm_add_ps(_mm_add_ps(s[1], s[3]), _mm_add_ps(s[5], s[7]));
    __m128 t = _mm_add_ps(lo, hi);
    for (; i + 4 <= n; i += 4) t = _mm_add_ps(t, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    float r = hsum128(t);
    for (; i < n; ++i) r += a[i] * b[i];
    return r;
}

// hi[-k - 3] .. hi[-k], newest first.
inline __m128 loadBackward(const float* hi, uint32_t k) {
    const __m128 v = _mm_loadu_ps(hi - k - 3);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

float symmetricDotSse2(const float* h, const float* lo, const float* hi, uint32_t n) {
    // s[0], s[1]: the AVX2 accumulator s0; s[2], s[3]: s1.
    __m128 s[4];
    for (auto& v : s) v = _mm_setzero_ps();
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
#pragma GCC unroll 4
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t m = k + 4 * j;
            s[j] = _mm_add_ps(s[j], _mm_mul_ps(_mm_loadu_ps(h + m), _mm_add_ps(_mm_loadu_ps(lo + m), loadBackward(hi, m))));
        }
    }
    for (; k + 8 <= n; k += 8) {
#pragma GCC unroll 2
        for (uint32_t j = 0; j < 2; ++j) {
            const uint32_t m = k + 4 * j;
            s[j] = _mm_add_ps(s[j], _mm_mul_ps(_mm_loadu_ps(h + m), _mm_add_ps(_mm_loadu_ps(lo + m), loadBackward(hi, m))));
        }
    }
    float r = hsum128(_mm_add_ps(_mm_add_ps(s[0], s[2]), _mm_add_ps(s[1], s[3])));
    for (; k < n; ++k) r += h[k] * (lo[k] + hi[-static_cast<int64_t>(k)]);
    return r;
}

__attribute__((target("avx2"))) float hsum256(__m256 v) {
    return hsum128(_mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)));
}

__attribute__((target("avx2"))) float dotAvx2(const float* a, const float* b, uint32_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8)));
        s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16)));
        s3 = _mm256_add_ps(s3, _mm256_mul_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24)));
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    __m128 t = _mm_add_ps(_mm256_castps256_ps128(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3))),
                          _mm256_extractf128_ps(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)), 1));
    for (; i + 4 <= n; i += 4) t = _mm_add_ps(t, _mm_mul_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
    float s = hsum128(t);
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

__attribute__((target("avx2"))) float symmetricDotAvx2(const float* h, const float* lo, const float* hi, uint32_t n) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256 b0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(hi - k - 7), reverse);
        const __m256 b1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(hi - k - 15), reverse);
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(h + k), _mm256_add_ps(_mm256_loadu_ps(lo + k), b0)));
        s1 = _mm256_add_ps(s1,
                           _mm256_mul_ps(_mm256_loadu_ps(h + k + 8), _mm256_add_ps(_mm256_loadu_ps(lo + k + 8), b1)));
    }
    for (; k + 8 <= n; k += 8) {
        const __m256 b0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(hi - k - 7), reverse);
        s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_loadu_ps(h + k), _mm256_add_ps(_mm256_loadu_ps(lo + k), b0)));
    }
    float r = hsum256(_mm256_add_ps(s0, s1));
    for (; k < n; ++k) r += h[k] * (lo[k] + hi[-static_cast<int64_t>(k)]);
    return r;
}

void symmetricDot4Sse2(const float* h, const float* lo, const float* hi, uint32_t n, uint32_t stride, float* out) {
    for (uint32_t i = 0; i < 4; ++i) out[i] = symmetricDotSse2(h, lo + i * stride, hi + i * stride, n);
}

// The same arithmetic as symmetricDotAvx2, four windows interleaved so the
// loads of the taps and the horizontal sums are shared.
__attribute__((target("avx2"))) void symmetricDot4Avx2(const float* h, const float* lo, const float* hi, uint32_t n,
                                                       uint32_t stride, float* out) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    __m256 s0[4], s1[4];
    for (int i = 0; i < 4; ++i) s0[i] = s1[i] = _mm256_setzero_ps();
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256 h0 = _mm256_loadu_ps(h + k), h1 = _mm256_loadu_ps(h + k + 8);
        for (uint32_t i = 0; i < 4; ++i) {
            const float* l = lo + i * stride;
            const float* u = hi + i * stride;
            const __m256 b0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(u - k - 7), reverse);
            const __m256 b1 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(u - k - 15), reverse);
            s0[i] = _mm256_add_ps(s0[i], _mm256_mul_ps(h0, _mm256_add_ps(_mm256_loadu_ps(l + k), b0)));
            s1[i] = _mm256_add_ps(s1[i], _mm256_mul_ps(h1, _mm256_add_ps(_mm256_loadu_ps(l + k + 8), b1)));
        }
    }
    for (; k + 8 <= n; k += 8) {
        const __m256 h0 = _mm256_loadu_ps(h + k);
        for (uint32_t i = 0; i < 4; ++i) {
            const __m256 b0 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(hi + i * stride - k - 7), reverse);
            s0[i] = _mm256_add_ps(s0[i], _mm256_mul_ps(h0, _mm256_add_ps(_mm256_loadu_ps(lo + i * stride + k), b0)));
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        float r = hsum256(_mm256_add_ps(s0[i], s1[i]));
        for (uint32_t m = k; m < n; ++m) r += h[m] * (lo[i * stride + m] + hi[i * stride - static_cast<int64_t>(m)]);
        out[i] = r;
    }
}

// The half-band forms. In symmetricDot the 16-tap blocks feed two 8-lane
// accumulators s0 (k = 16m .. 16m + 7) and s1 (16m + 8 .. 16m + 15); with the
// even taps zero only their odd lanes 1, 3, 5, 7 ever hold anything but +0.
// Here those eight lanes are one accumulator, a = [s0 1,3,5,7 | s1 1,3,5,7],
// fed by eight consecutive odd taps; each lane does the same additions and
// multiplications in the same order. The fold then adds what symmetricDot's
// fold adds once its zero lanes are dropped:
// (+0) + (((s0_1 + s1_1) + (s0_5 + s1_5)) + ((s0_3 + s1_3) + (s0_7 + s1_7))).

// Odd samples of the backward half: hi[-j - 3] .. hi[-j], newest first.
inline float halfBandFold(__m128 low, __m128 high) {
    const __m128 v = _mm_add_ps(low, high);               // s0_l + s1_l for l = 1, 3, 5, 7
    const __m128 w = _mm_add_ps(v, _mm_movehl_ps(v, v));  // lanes 1 + 5, 3 + 7
    return 0.0f + (_mm_cvtss_f32(w) + _mm_cvtss_f32(_mm_shuffle_ps(w, w, 0x55)));
}

float halfBandDotSse2(const float* hOdd, const float* lo, const float* hi, uint32_t n) {
    __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();   // lanes 0-3 and 4-7 of the packed accumulator
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const uint32_t j = k / 2;
        a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(hOdd + j), _mm_add_ps(_mm_loadu_ps(lo + j), loadBackward(hi, j))));
        b = _mm_add_ps(b, _mm_mul_ps(_mm_loadu_ps(hOdd + j + 4),
                                     _mm_add_ps(_mm_loadu_ps(lo + j + 4), loadBackward(hi, j + 4))));
    }
    if (k + 8 <= n) {   // an 8-tap block goes to s0 alone
        const uint32_t j = k / 2;
        a = _mm_add_ps(a, _mm_mul_ps(_mm_loadu_ps(hOdd + j), _mm_add_ps(_mm_loadu_ps(lo + j), loadBackward(hi, j))));
        k += 8;
    }
    float r = halfBandFold(a, b);
    for (k += 1; k < n; k += 2) {   // the scalar tail, odd k only
        const uint32_t j = k / 2;
        r += hOdd[j] * (lo[j] + hi[-static_cast<int64_t>(j)]);
    }
    return r;
}

__attribute__((target("avx2"))) float halfBandDotAvx2(const float* hOdd, const float* lo, const float* hi,
                                                      uint32_t n) {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    __m256 a = _mm256_setzero_ps();
    uint32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const uint32_t j = k / 2;
        const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(hi - j - 7), reverse);
        a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(hOdd + j), _mm256_add_ps(_mm256_loadu_ps(lo + j), b)));
    }
    __m128 low = _mm256_castps256_ps128(a);
    if (k + 8 <= n) {
        const uint32_t j = k / 2;
        low = _mm_add_ps(low, _mm_mul_ps(_mm_loadu_ps(hOdd + j), _mm_add_ps(_mm_loadu_ps(lo + j), loadBackward(hi, j))));
        k += 8;
    }
    float r = halfBandFold(low, _mm256_extractf128_ps(a, 1));
    for (k += 1; k < n; k += 2) {
        const uint32_t j = k / 2;
        r += hOdd[j] * (lo[j] + hi[-static_cast<int64_t>(j)]);
    }
    return r;
}

const Kernels kSse2{Isa::Sse2, dotSse2, symmetricDotSse2, symmetricDot4Sse2, halfBandDotSse2};
const Kernels kAvx2{Isa::Avx2, dotAvx2, symmetricDotAvx2, symmetricDot4Avx2, halfBandDotAvx2};
const Kernels kAvx512{Isa::Avx512, dotAvx2, symmetricDotAvx2, symmetricDot4Avx2, halfBandDotAvx2};

}  // namespace

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool cpuHasAvx512() {
    static const bool has = cpuHasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512bw");
    return has;
}

const Kernels& kernelsFor(Isa isa) {
    if (isa == Isa::Avx512 && cpuHasAvx512()) return kAvx512;
    return isa != Isa::Sse2 && cpuHasAvx2() ? kAvx2 : kSse2;
}

namespace {
// Null until the first call decides; then the form in use.
std::atomic<const Kernels*> g_active{nullptr};
}  // namespace

const Kernels& kernels() {
    const Kernels* k = g_active.load(std::memory_order_relaxed);
    if (k == nullptr) {
        k = &kernelsFor(Isa::Avx512);
        const Kernels* expected = nullptr;
        if (!g_active.compare_exchange_strong(expected, k, std::memory_order_relaxed)) k = expected;
    }
    return *k;
}

void selectKernels(Isa isa) { g_active.store(&kernelsFor(isa), std::memory_order_relaxed); }

void selectBestKernels() { g_active.store(&kernelsFor(Isa::Avx512), std::memory_order_relaxed); }

}  // namespace platform::vec
