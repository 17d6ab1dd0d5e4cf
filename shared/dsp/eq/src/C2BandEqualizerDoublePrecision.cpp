/*
 * Runs the two biquad sections as parallel lanes that share one loop, with input_ carrying each
 * lane's next sample from one step, and one call, to the next. Process does not consult the
 * enabled flag; that is left to the caller.
 */
#include <shared/dsp/eq/C2BandEqualizerDoublePrecision.h>

#include <platform/fpu/FpuGuard.h>

namespace Lumivex {

// With b0 at 1 and the rest at 0 both sections pass samples unchanged, still two samples late.
C2BandEqualizerDoublePrecision::C2BandEqualizerDoublePrecision()
    : a1_{}, a2_{}, b0_{{1.0, 1.0}}, b1_{}, b2_{}, input_{}, w1_{}, w2_{} {}

void C2BandEqualizerDoublePrecision::SetSection(int32_t section, const double c[5]) {
    if (section < 0 || section > 1) return;
    const int lane = section == 0 ? 1 : 0;
    b0_.v[lane] = c[0];
    b1_.v[lane] = c[1];
    b2_.v[lane] = c[2];
    a1_.v[lane] = c[3];
    a2_.v[lane] = c[4];
}

void C2BandEqualizerDoublePrecision::ClearState() { input_ = w1_ = w2_ = Pair{}; }

int32_t C2BandEqualizerDoublePrecision::Process(float* buffer, int32_t count) {
    if (count <= 0) return count;
    platform::ScopedDspFloatMode mode;
    for (int32_t i = 0; i < count; ++i) {
        double y[2];
        for (int lane = 0; lane < 2; ++lane) {
            const double w = input_.v[lane] + a1_.v[lane] * w1_.v[lane] + a2_.v[lane] * w2_.v[lane];
            y[lane] = b0_.v[lane] * w + b1_.v[lane] * w1_.v[lane] + b2_.v[lane] * w2_.v[lane];
            w2_.v[lane] = w1_.v[lane];
            w1_.v[lane] = w;
        }
        // Both lanes must be finished before these inputs are replaced.
        input_.v[0] = y[1];
        input_.v[1] = buffer[i];
        buffer[i] = static_cast<float>(y[0]);
    }
    return count;
}

}  // namespace Lumivex
