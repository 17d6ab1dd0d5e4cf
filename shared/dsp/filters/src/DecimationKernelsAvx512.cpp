// The decimation kernels on AVX-512: sixteen lanes in one register. The byte
// rows stay eight wide (the AVX2 form runs them): sixteen-lane rows need
// fifteen zeros on either side, and their larger table made them slower.
#include <immintrin.h>

#include <cstdint>

namespace decimation_detail {
namespace {

struct Lanes {
    __m512 v;
    static constexpr uint32_t kWidth = 16;
    static Lanes zero() { return {_mm512_setzero_ps()}; }
    static Lanes load(const float* p) { return {_mm512_loadu_ps(p)}; }
    static Lanes broadcast(const float* p) { return {_mm512_set1_ps(*p)}; }
    void store(float* p) const { _mm512_storeu_ps(p, v); }
    friend Lanes operator+(Lanes a, Lanes b) { return {_mm512_add_ps(a.v, b.v)}; }
    friend Lanes operator*(Lanes a, Lanes b) { return {_mm512_mul_ps(a.v, b.v)}; }
};

}  // namespace
}  // namespace decimation_detail

#define DECIMATION_NAME(name) name##Avx512
#include "DecimationKernels.inc"
