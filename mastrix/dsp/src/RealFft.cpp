/*
 * Runs real FFTs of one size through FFTW and multiplies spectra bin by bin. The constructor
 * builds both plans on scratch arrays that it then frees; Forward and Inverse run those plans on
 * the caller's arrays, which must be aligned like the scratch ones. Making and destroying plans
 * takes a shared mutex, executing them takes none. The products choose between an AVX2 and a plain
 * loop by a flag set at start-up.
 */
#include "RealFft.h"

#include <immintrin.h>

#include <cstring>
#include <mutex>

namespace mastrix::detail {

namespace {
// FFTW's planner is not re-entrant; executing a plan is.
std::mutex& plannerMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

AlignedFloats::AlignedFloats(size_t count)
    : p_(static_cast<float*>(fftwf_malloc(count * sizeof(float)))), size_(count) {
    if (!p_) throw std::bad_alloc();
    std::memset(p_.get(), 0, count * sizeof(float));
}

RealFft::RealFft(uint32_t n) : n_(n) {
    // FFTW_ESTIMATE plans without timing runs, so this scratch only shows FFTW the alignment and
    // that input and output are separate arrays.
    AlignedFloats in(n), spectrum(spectrumStride());
    std::lock_guard guard(plannerMutex());
    forward_ = fftwf_plan_dft_r2c_1d(static_cast<int>(n), in.data(), reinterpret_cast<fftwf_complex*>(spectrum.data()),
                                     FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(spectrum.data()), in.data(),
                                     FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

RealFft::~RealFft() {
    std::lock_guard guard(plannerMutex());
    fftwf_destroy_plan(forward_);
    fftwf_destroy_plan(inverse_);
}

void RealFft::Forward(const float* in, float* spectrum) const {
    // The cast is only for FFTW's signature: an out-of-place r2c plan without FFTW_DESTROY_INPUT
    // leaves its input unchanged.
    fftwf_execute_dft_r2c(forward_, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(spectrum));
}

void RealFft::Inverse(float* spectrum, float* out) const {
    fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(spectrum), out);
}

namespace {

// Four interleaved complex products per step: (ar br - ai bi, ar bi + ai br)
// from the duplicated real and imaginary parts of a and b with its halves swapped.
[[gnu::target("avx2")]] inline __m256 complexProduct(__m256 a, __m256 b) {
    const __m256 re = _mm256_moveldup_ps(a), im = _mm256_movehdup_ps(a);
    const __m256 swapped = _mm256_permute_ps(b, 0xB1);
    // addsub subtracts in even lanes and adds in odd ones: (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4
    // + 6 = 10.
    return _mm256_addsub_ps(_mm256_mul_ps(re, b), _mm256_mul_ps(im, swapped));
}

[[gnu::target("avx2")]] void multiplyAvx2(float* acc, const float* a, const float* b, uint32_t bins, bool add) {
    uint32_t k = 0;
    const uint32_t n = 2 * bins;
    for (; k + 8 <= n; k += 8) {
        const __m256 p = complexProduct(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k));
        _mm256_storeu_ps(acc + k, add ? _mm256_add_ps(_mm256_loadu_ps(acc + k), p) : p);
    }
    // An FFT of 256 has 129 bins, 258 floats: 32 vector steps cover 256 and this loop does the
    // last bin.
    for (; k < n; k += 2) {
        const float re = a[k] * b[k] - a[k + 1] * b[k + 1], im = a[k] * b[k + 1] + a[k + 1] * b[k];
        acc[k] = add ? acc[k] + re : re;
        acc[k + 1] = add ? acc[k + 1] + im : im;
    }
}

// __restrict is a promise by the caller: acc must not overlap a or b.
void multiplyPlain(float* __restrict acc, const float* __restrict a, const float* __restrict b, uint32_t bins,
                   bool add) {
    for (uint32_t k = 0; k < 2 * bins; k += 2) {
        const float re = a[k] * b[k] - a[k + 1] * b[k + 1], im = a[k] * b[k + 1] + a[k + 1] * b[k];
        acc[k] = add ? acc[k] + re : re;
        acc[k + 1] = add ? acc[k + 1] + im : im;
    }
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

void ComplexMultiplyAccumulate(float* acc, const float* a, const float* b, uint32_t bins) {
    if (kHaveAvx2) multiplyAvx2(acc, a, b, bins, true);
    else multiplyPlain(acc, a, b, bins, true);
}

void ComplexMultiply(float* out, const float* a, const float* b, uint32_t bins) {
    if (kHaveAvx2) multiplyAvx2(out, a, b, bins, false);
    else multiplyPlain(out, a, b, bins, false);
}

}  // namespace mastrix::detail
