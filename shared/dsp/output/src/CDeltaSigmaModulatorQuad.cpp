/*
 * Turns four lanes of float samples into DSD bytes with one SSE recursion, one register element
 * per lane. Process picks one of two builds of Run: the plain one records the peaks that
 * CheckLaneOverload later reads, the draining one adds the step set by ArmLane and leaves the
 * peaks alone. Integrators, last output, peaks and drain steps stay in st_ between calls, so a
 * stream can be cut into calls at any byte boundary. Lanes do not mix: resetting or draining one
 * leaves the other three as they were.
 */
#include <shared/dsp/output/CDsdOutputControl.h>

#include <platform/fpu/FpuGuard.h>

#include <cmath>
#include <cstring>
#include <emmintrin.h>

CDeltaSigmaModulatorQuad::CDeltaSigmaModulatorQuad() { std::memset(&st_, 0, sizeof st_); }

void CDeltaSigmaModulatorQuad::ResetLane(int lane) {
    if (lane < 0 || lane > 3) return;
    for (float* row : {st_.s0, st_.s1, st_.s2, st_.s3, st_.s4, st_.y, st_.p4, st_.p8, st_.p16, st_.d}) row[lane] = 0.0f;
}

void CDeltaSigmaModulatorQuad::ResetAll() {
    for (int lane = 0; lane < 4; ++lane) ResetLane(lane);
}

void CDeltaSigmaModulatorQuad::ArmLane(int lane) {
    if (lane < 0 || lane > 3 || st_.d[lane] != 0.0f) return;
    // The step opposes the sign of s0. A lane already within the threshold stays unarmed, which
    // the switching code reads as drained.
    if (std::fabs(st_.s0[lane]) > kDrainThreshold) st_.d[lane] = st_.s0[lane] < 0.0f ? kDrainStep : -kDrainStep;
}

void CDeltaSigmaModulatorQuad::DisarmLane(int lane) {
    if (lane >= 0 && lane < 4) st_.d[lane] = 0.0f;
}

bool CDeltaSigmaModulatorQuad::CheckLaneOverload(int lane) {
    if (lane < 0 || lane > 3) return false;
    // The peaks are taken after clipping, so they can equal a limit but not pass it. Clearing all
    // three makes each report appear once.
    const bool over = st_.p4[lane] >= 4.0f || st_.p8[lane] >= 8.0f || st_.p16[lane] >= 16.0f;
    if (over) st_.p4[lane] = st_.p8[lane] = st_.p16[lane] = 0.0f;
    return over;
}

namespace {

// A NaN in v leaves as lo, because maxps returns its second operand when either one is NaN, so a
// bad sample cannot stay in the integrators.
inline __m128 Clip(__m128 v, __m128 lo, __m128 hi) { return _mm_min_ps(_mm_max_ps(v, lo), hi); }

template <bool kDrain>
void Run(CDeltaSigmaModulatorQuad::State& st, const float* const in[4], uint8_t* const out[4], int bytes) {
    const __m128 k0 = _mm_set1_ps(0.5f), k1 = _mm_set1_ps(0.25f), k2 = _mm_set1_ps(0.125f), k3 = _mm_set1_ps(0.0625f);
    const __m128 r = _mm_set1_ps(0.00390625f);
    const __m128 hi16 = _mm_set1_ps(16.0f), lo16 = _mm_set1_ps(-16.0f);
    const __m128 hi8 = _mm_set1_ps(8.0f), lo8 = _mm_set1_ps(-8.0f);
    const __m128 hi4 = _mm_set1_ps(4.0f), lo4 = _mm_set1_ps(-4.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 threshold = _mm_set1_ps(CDeltaSigmaModulatorQuad::kDrainThreshold);

    __m128 s0 = _mm_load_ps(st.s0), s1 = _mm_load_ps(st.s1), s2 = _mm_load_ps(st.s2), s3 = _mm_load_ps(st.s3),
           s4 = _mm_load_ps(st.s4), y = _mm_load_ps(st.y);
    __m128 p4 = _mm_load_ps(st.p4), p8 = _mm_load_ps(st.p8), p16 = _mm_load_ps(st.p16), d = _mm_load_ps(st.d);

    for (int b = 0; b < bytes; ++b) {
        // Eight samples of each lane, turned so that one register holds one
        // sample of all four lanes.
        __m128 x[8];
        for (int h = 0; h < 2; ++h) {
            __m128 a = _mm_loadu_ps(in[0] + b * 8 + h * 4), c = _mm_loadu_ps(in[1] + b * 8 + h * 4),
                   e = _mm_loadu_ps(in[2] + b * 8 + h * 4), f = _mm_loadu_ps(in[3] + b * 8 + h * 4);
            _MM_TRANSPOSE4_PS(a, c, e, f);
            x[h * 4 + 0] = a, x[h * 4 + 1] = c, x[h * 4 + 2] = e, x[h * 4 + 3] = f;
        }
        uint32_t bits = 0;  // lane l's byte in bits 8l..8l+7, built from the negative flags
        for (int k = 0; k < 8; ++k) {
            const __m128 c0 = Clip(s0, lo16, hi16), c1 = Clip(s1, lo8, hi8), c2 = Clip(s2, lo4, hi4),
                         c3 = Clip(s3, lo4, hi4);
            // The new feedback ny enters the first four stages in this step, the fifth only in the
            // next one, through y. From zeros with silent input, n4 = 0 gives bit 1 and s0 to s3
            // become -1; then c4 = 0 - 1 = -1 and n4 = -1 - 0.5 = -1.5 gives bit 0.
            const __m128 c4 = Clip(_mm_sub_ps(s4, y), lo4, hi4);
            const __m128 n4 = _mm_add_ps(c4, _mm_mul_ps(k0, c3));
            const __m128 ny = _mm_or_ps(one, _mm_and_ps(n4, sign));  // +1 unless the sign bit is set
            const __m128 n3 = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(c3, _mm_mul_ps(k1, c2)), _mm_mul_ps(s4, r)), ny);
            const __m128 n2 = _mm_sub_ps(_mm_add_ps(c2, _mm_mul_ps(k2, c1)), ny);
            const __m128 n1 = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(c1, _mm_mul_ps(k3, c0)), _mm_mul_ps(c2, r)), ny);
            __m128 n0 = _mm_sub_ps(_mm_add_ps(c0, x[k]), ny);
            if constexpr (kDrain) {
                n0 = _mm_add_ps(n0, d);
            } else {
                p4 = _mm_max_ps(p4, _mm_max_ps(_mm_and_ps(c4, absMask),
                                               _mm_max_ps(_mm_and_ps(c3, absMask), _mm_and_ps(c2, absMask))));
                p8 = _mm_max_ps(p8, _mm_and_ps(c1, absMask));
                p16 = _mm_max_ps(p16, _mm_and_ps(c0, absMask));
            }
            const auto negative = static_cast<uint32_t>(_mm_movemask_ps(n4));
            // The mask drops the bit that a shift pushes into the next lane: lane 0's 0x80 would
            // become 0x100, the lowest bit of lane 1.
            bits = (bits << 1) & 0xFEFEFEFEu;
            bits |= (~negative & 1) | ((~negative & 2) << 7) | ((~negative & 4) << 14) | ((~negative & 8) << 21);
            s0 = n0, s1 = n1, s2 = n2, s3 = n3, s4 = n4, y = ny;
        }
        for (int l = 0; l < 4; ++l) out[l][b] = static_cast<uint8_t>(bits >> (8 * l));
        // Tested once per byte. In eight samples the step itself moves s0 by 2^-14, about 0.00006,
        // far less than the width of the threshold window, so the drift cannot jump across it.
        if constexpr (kDrain) {
            // A lane keeps draining only while its first integrator is away from zero.
            d = _mm_and_ps(d, _mm_cmpge_ps(_mm_and_ps(s0, absMask), threshold));
        }
    }
    _mm_store_ps(st.s0, s0), _mm_store_ps(st.s1, s1), _mm_store_ps(st.s2, s2), _mm_store_ps(st.s3, s3);
    _mm_store_ps(st.s4, s4), _mm_store_ps(st.y, y);
    _mm_store_ps(st.p4, p4), _mm_store_ps(st.p8, p8), _mm_store_ps(st.p16, p16), _mm_store_ps(st.d, d);
}

}  // namespace

int CDeltaSigmaModulatorQuad::Process(const float* const inputs[4], uint8_t* const outputs[4], int count) {
    const int bytes = count > 0 ? count / 8 : 0;
    if (bytes == 0) return 0;
    platform::ScopedDspFloatMode mode;
    // Chosen once per call: Run clears d for drained lanes, so peak recording resumes with the
    // next call after the last lane has finished.
    const bool draining = st_.d[0] != 0.0f || st_.d[1] != 0.0f || st_.d[2] != 0.0f || st_.d[3] != 0.0f;
    if (draining)
        Run<true>(st_, inputs, outputs, bytes);
    else
        Run<false>(st_, inputs, outputs, bytes);
    return bytes * 8;
}
