#pragma once
// The main application's two-section biquad cascade in double precision. Both
// sections run side by side, one step per sample: section 1 filters the new
// input while section 2 filters section 1's previous output, so the cascade
// delays its output by two samples.
#include <cstdint>

namespace Lumivex {

class C2BandEqualizerDoublePrecision {
public:
    C2BandEqualizerDoublePrecision();
    virtual ~C2BandEqualizerDoublePrecision() = default;

    // Loads b0, b1, b2, a1, a2 (adding convention) into section 0 (first in
    // the cascade) or 1; any other section is refused.
    void SetSection(int32_t section, const double coefficients[5]);
    // Clears the pending inputs and both delay lines.
    void ClearState();
    // Filters count samples in place and returns count. Every sample of the
    // block is filtered, whatever the count, so callers never see a block
    // whose tail was left unfiltered.
    int32_t Process(float* buffer, int32_t count);

    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool IsEnabled() const { return enabled_; }

private:
    // Index 0: section 2 (second in the cascade), index 1: section 1.
    struct alignas(16) Pair {
        double v[2];
    };
    Pair a1_, a2_, b0_, b1_, b2_;
    Pair input_, w1_, w2_;
    bool enabled_ = false;
};

}  // namespace Lumivex
