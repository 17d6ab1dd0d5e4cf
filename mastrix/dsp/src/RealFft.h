#pragma once
// Real FFTs of one power-of-two size over FFTW (single precision). Spectra are
// n / 2 + 1 interleaved complex values (n + 2 floats); the inverse is not
// scaled (the convolvers fold 1 / n into their stored spectra). Buffers must
// come from AlignedFloats so every array shares FFTW's SIMD alignment.
#include <fftw3.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace mastrix::detail {

struct FftwFree {
    void operator()(float* p) const { fftwf_free(p); }
};

// Zeroed, SIMD-aligned floats.
class AlignedFloats {
public:
    AlignedFloats() = default;
    explicit AlignedFloats(size_t count);
    float* data() const { return p_.get(); }
    float& operator[](size_t i) const { return p_.get()[i]; }
    size_t size() const { return size_; }

private:
    std::unique_ptr<float[], FftwFree> p_;
    size_t size_ = 0;
};

class RealFft {
public:
    explicit RealFft(uint32_t n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    uint32_t size() const { return n_; }
    // Floats one spectrum occupies, rounded up so consecutive spectra stay aligned.
    uint32_t spectrumStride() const { return (n_ + 2 + 15) & ~15u; }
    void Forward(const float* in, float* spectrum) const;
    // Overwrites the spectrum.
    void Inverse(float* spectrum, float* out) const;

private:
    uint32_t n_;
    fftwf_plan forward_ = nullptr;
    fftwf_plan inverse_ = nullptr;
};

// acc[k] += a[k] * b[k] over `bins` interleaved complex values.
void ComplexMultiplyAccumulate(float* acc, const float* a, const float* b, uint32_t bins);
// out[k] = a[k] * b[k].
void ComplexMultiply(float* out, const float* a, const float* b, uint32_t bins);

}  // namespace mastrix::detail
