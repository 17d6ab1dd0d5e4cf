#pragma once
// The lane state of the modulator and its sample loop, shared by the engine
// and the translation units that compile the loop for each instruction set.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "shared/dsp/modulators/CSdm5thCIFB.h"

namespace dsd_detail {

inline constexpr uint32_t kGeneratorMultiplier = 196314165u;
inline constexpr uint32_t kGeneratorIncrement = 907633515u;
inline constexpr uint32_t kGeneratorSeed = 22222u;

// One four-lane core. Lane k serves channel lane[k]; lanes past the real
// channels mirror one of them (same inputs, same results, never written out).
struct alignas(16) Sdm5thCIFBEngine::Core {
    float I[5][4];      // I1 .. I5
    float y[4];         // last quantiser output
    float P[5][4];      // peaks of |I1| .. |I5| since the last overload test
    float ring[8][4];   // the last eight input samples of each lane
    float amp[4];       // dither amplitude of the current block, per lane
    uint32_t lane[4];   // channel of each lane
    uint32_t realLanes; // lanes that carry their own channel
    uint32_t generator;
    uint32_t ringPos;   // counts down per sample; only its low three bits are read, so it may wrap

    // Defined in the engine's own translation unit only, so no code built for
    // a wider instruction set can stand in for it.
    void reset();
};


// The sample loop, compiled once for baseline SSE2, once for AVX2 and once
// with the wider register file of AVX-512 where the processor has them; all
// run the same single-precision operations in the same order per lane, so the
// bits are identical.
uint32_t ModulateCoreBaseline(Sdm5thCIFBEngine::Core& c, const float* const* in, uint8_t* const* out, uint32_t count);
uint32_t ModulateCoreAvx2(Sdm5thCIFBEngine::Core& c, const float* const* in, uint8_t* const* out, uint32_t count);
uint32_t ModulateCoreAvx512(Sdm5thCIFBEngine::Core& c, const float* const* in, uint8_t* const* out, uint32_t count);
// Two cores in one loop, their operations interleaved: 5 to 8 channels cost
// about what 4 do, each core's bits the same as alone. The cores' rings and
// dither generators must stand at the same place (they do: the cores are
// reset together and every core sees every sample).
uint32_t ModulateCorePairBaseline(Sdm5thCIFBEngine::Core& a, Sdm5thCIFBEngine::Core& b, const float* const* in,
                                  uint8_t* const* out, uint32_t count);
uint32_t ModulateCorePairAvx2(Sdm5thCIFBEngine::Core& a, Sdm5thCIFBEngine::Core& b, const float* const* in,
                              uint8_t* const* out, uint32_t count);
uint32_t ModulateCorePairAvx512(Sdm5thCIFBEngine::Core& a, Sdm5thCIFBEngine::Core& b, const float* const* in,
                                uint8_t* const* out, uint32_t count);

// Linear ramps in place of samples: each point x of a channel stands for the
// factor samples p + (x - p) x weights[i], p the channel's previous point
// (from[channel] before the first), computed in the loop as the interpolator
// computes them, so the bits are those of the interpolated samples. The
// factor is a multiple of 8 and the ring is empty (its counter at 7 modulo
// 8); count is in samples, points x factor.
struct RampInput {
    const float* const* points;   // per channel
    const float* from;            // per channel
    const float* weights;         // factor of them
    uint32_t factor;
};
uint32_t ModulateRampsBaseline(Sdm5thCIFBEngine::Core& c, const RampInput& ramp, uint8_t* const* out, uint32_t count);
uint32_t ModulateRampsAvx2(Sdm5thCIFBEngine::Core& c, const RampInput& ramp, uint8_t* const* out, uint32_t count);
uint32_t ModulateRampsAvx512(Sdm5thCIFBEngine::Core& c, const RampInput& ramp, uint8_t* const* out, uint32_t count);

}  // namespace dsd_detail
