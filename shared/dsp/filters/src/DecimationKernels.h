#pragma once
// The decimation filter's vector kernels. One body (DecimationKernels.inc) is
// compiled once per instruction set with that set's vector type: every lane
// repeats the additions of the one-output kernel in its order, so every width
// gives the same bits and only the number of outputs a call makes differs.
#include <cstdint>

namespace decimation_detail {

// A factor-2 stage's input as its two polyphase branches: the sample t
// (staging index, t even in branch 0) of output i is branch[t & 1][t / 2 + i];
// `g` is the staging index of output 0's oldest sample. h holds the taps, n is
// half the taps less one (the centre tap is h[n]).
struct FactorTwoInput {
    const float* h;
    uint32_t n;
    bool halfBand;
    const float* branch[2];
    uint32_t g;
};

// Outputs i, i + 1, ... in whole groups of the set's width while they end at
// or before `outputs`; returns the first output not made. The AVX-512 form
// makes groups of sixteen; the AVX2 form is then run for a last group of eight.
uint32_t FactorTwoSse2(const FactorTwoInput& in, uint32_t i, uint32_t outputs, float* y);
uint32_t FactorTwoAvx2(const FactorTwoInput& in, uint32_t i, uint32_t outputs, float* y);
uint32_t FactorTwoAvx512(const FactorTwoInput& in, uint32_t i, uint32_t outputs, float* y);

// A factor-8 stage on DSD bytes, eight outputs at a time from the rows of
// precomputed sums (one row per byte value, `1 << shift` floats apart; see
// CDecimationFilter::Design): every whole eight outputs from q on while
// q + 7 < chunk. `top` points at the byte right before output q's newest
// sample; outputs go to y[n], y[n + 1], ... and n counts them. Returns the
// next q.
uint32_t DsdEightOutputsSse2(const float* rows, uint32_t shift, uint32_t groups, const uint8_t* top, uint32_t q,
                             uint32_t chunk, float* y, uint32_t& n);
uint32_t DsdEightOutputsAvx2(const float* rows, uint32_t shift, uint32_t groups, const uint8_t* top, uint32_t q,
                             uint32_t chunk, float* y, uint32_t& n);

}  // namespace decimation_detail
