// The decimation kernels on AVX2: eight lanes in one register.
#include <immintrin.h>

#include <cstdint>

namespace decimation_detail {
namespace {

struct Lanes {
    __m256 v;
    static constexpr uint32_t kWidth = 8;
    static Lanes zero() { return {_mm256_setzero_ps()}; }
    // Unaligned, because a group may start at any float offset.
    static Lanes load(const float* p) { return {_mm256_loadu_ps(p)}; }
    static Lanes broadcast(const float* p) { return {_mm256_broadcast_ss(p)}; }
    void store(float* p) const { _mm256_storeu_ps(p, v); }
    friend Lanes operator+(Lanes a, Lanes b) { return {_mm256_add_ps(a.v, b.v)}; }
    // Product and sum stay separate operations: a fused multiply-add would round once instead of
    // twice and break bit equality with the other widths.
    friend Lanes operator*(Lanes a, Lanes b) { return {_mm256_mul_ps(a.v, b.v)}; }
};

}  // namespace
}  // namespace decimation_detail

// Must precede the include, as must Lanes.
#define DECIMATION_NAME(name) name##Avx2
#define DECIMATION_DSD_ROWS
#include "DecimationKernels.inc"
