// The decimation kernels on SSE2, which every x86-64 processor has: eight
// lanes in two registers, so the groups and the byte rows are those of the
// AVX2 form.
#include <emmintrin.h>

#include <cstdint>

namespace decimation_detail {
namespace {

struct Lanes {
    __m128 lo, hi;
    static constexpr uint32_t kWidth = 8;
    static Lanes zero() { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
    static Lanes load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
    static Lanes broadcast(const float* p) {
        const __m128 v = _mm_load1_ps(p);
        return {v, v};
    }
    void store(float* p) const {
        _mm_storeu_ps(p, lo);
        _mm_storeu_ps(p + 4, hi);
    }
    friend Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
    friend Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
};

}  // namespace
}  // namespace decimation_detail

#define DECIMATION_NAME(name) name##Sse2
#define DECIMATION_DSD_ROWS
#include "DecimationKernels.inc"
