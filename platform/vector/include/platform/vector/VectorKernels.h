#pragma once
// The vector primitives under the FIR stages: inner products over float
// arrays. Each has an SSE2 form and an AVX2 form; the AVX2 form is chosen at
// run time when the processor has it. The AVX-512 form runs the AVX2
// primitives and tells the stages that have sixteen-lane kernels of their own
// (the decimation filters) to use them. Every form adds the same products in
// the same order, so they give the same bits and DSD output does not depend
// on the processor. Callers run them inside platform::ScopedDspFloatMode.
#include <cstdint>

namespace platform::vec {

// In the order of their width: a form includes the ones before it.
enum class Isa { Sse2, Avx2, Avx512 };

struct Kernels {
    Isa isa;
    // sum of a[i] * b[i], i < n
    float (*dot)(const float* a, const float* b, uint32_t n);
    // sum of h[k] * (lo[k] + hi[-k]), k < n: the paired half of a symmetric
    // FIR, lo running forward from the oldest sample, hi backward from the newest
    float (*symmetricDot)(const float* h, const float* lo, const float* hi, uint32_t n);
    // Four symmetric dot products whose windows lie `stride` samples apart:
    // out[i] = symmetricDot(h, lo + i stride, hi + i stride, n), each summed in
    // the same order as symmetricDot so the results are identical.
    void (*symmetricDot4)(const float* h, const float* lo, const float* hi, uint32_t n, uint32_t stride, float* out);
    // symmetricDot of a half-band filter, whose taps at even k are exactly
    // zero (n a multiple of 4), from the odd taps and odd samples alone:
    // hOdd[j] = h[2j + 1], lo[j] = the full lo[2j + 1], hi[-j] = the full
    // hi[-(2j + 1)] (so lo and hi run over one polyphase branch of the input).
    // Gives the bits symmetricDot gives on the full arrays: the zero taps only
    // ever add exact zeros, so leaving them out changes no sum.
    float (*halfBandDot)(const float* hOdd, const float* lo, const float* hi, uint32_t n);
};

// The best form this processor runs (decided once).
const Kernels& kernels();
// Makes kernels() return a given form (falling back as kernelsFor does) or
// the best one again: lets a test run whole converters on the baseline form.
// Not for use while another thread is processing.
void selectKernels(Isa isa);
void selectBestKernels();
// A given form, for tests that compare them; a form the processor lacks
// falls back to the next narrower one.
const Kernels& kernelsFor(Isa isa);
bool cpuHasAvx2();
// AVX-512 F, VL and BW.
bool cpuHasAvx512();

// The kernels of one width until the object goes out of scope, then the best
// again (tests and benchmarks; not while another thread is processing).
// available() tells whether the processor has that width, or ran a narrower
// one in its place.
class ScopedKernels {
public:
    explicit ScopedKernels(Isa isa) : isa_(isa) { selectKernels(isa); }
    ~ScopedKernels() { selectBestKernels(); }
    ScopedKernels(const ScopedKernels&) = delete;
    ScopedKernels& operator=(const ScopedKernels&) = delete;
    bool available() const { return kernels().isa == isa_; }

private:
    Isa isa_;
};

inline float Dot(const float* a, const float* b, uint32_t n) { return kernels().dot(a, b, n); }
inline float SymmetricDot(const float* h, const float* lo, const float* hi, uint32_t n) {
    return kernels().symmetricDot(h, lo, hi, n);
}

}  // namespace platform::vec
