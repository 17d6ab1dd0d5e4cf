#include "RealFft.h"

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
    fftwf_execute_dft_r2c(forward_, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(spectrum));
}

void RealFft::Inverse(float* spectrum, float* out) const {
    fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(spectrum), out);
}

void ComplexMultiplyAccumulate(float* __restrict acc, const float* __restrict a, const float* __restrict b,
                               uint32_t bins) {
    for (uint32_t k = 0; k < 2 * bins; k += 2) {
        const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        acc[k] += ar * br - ai * bi;
        acc[k + 1] += ar * bi + ai * br;
    }
}

void ComplexMultiply(float* __restrict out, const float* __restrict a, const float* __restrict b, uint32_t bins) {
    for (uint32_t k = 0; k < 2 * bins; k += 2) {
        const float ar = a[k], ai = a[k + 1], br = b[k], bi = b[k + 1];
        out[k] = ar * br - ai * bi;
        out[k + 1] = ar * bi + ai * br;
    }
}

}  // namespace mastrix::detail
