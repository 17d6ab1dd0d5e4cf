/*
 * Removes DC in place with a first-order recursive high-pass per channel, y = x - x1 + r * y1.
 * Changing the switch or the rate picks r again and clears every channel's state; while disabled,
 * Process leaves the samples untouched.
 */
#include "shared/dsp/filters/CDcCutFilter.h"

#include <cmath>

#include "platform/fpu/FpuGuard.h"

CDcCutFilter::CDcCutFilter(uint32_t channels) : channels_(channels), states_(channels) {}

void CDcCutFilter::update() {
    if (!enabled_) r_ = 1.0;
    else r_ = rate_ >= 2822400 ? 0.999997773817208 : 0.999869108873092;
    Reset();
}

void CDcCutFilter::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    update();
}

void CDcCutFilter::SetSampleRate(uint32_t rate) {
    if (rate == rate_) return;
    rate_ = rate;
    update();
}

void CDcCutFilter::Reset() {
    for (auto& s : states_) s = State{};
}

uint32_t CDcCutFilter::Process(float* const* buffers, uint32_t count) {
    if (!enabled_) return count;
    platform::ScopedDspFloatMode mode;
    for (uint32_t c = 0; c < channels_; ++c) {
        State& s = states_[c];
        float* p = buffers[c];
        for (uint32_t i = 0; i < count; ++i) {
            const double x = p[i];
            double y = x - s.x1 + r_ * s.y1;
            // Below the smallest normal double the feedback would carry subnormals, which can be
            // slow to compute, so the tail ends at zero.
            if (std::fabs(y) < 2.2250738585072014e-308) y = 0.0;
            s.x1 = x;
            s.y1 = y;
            p[i] = static_cast<float>(y);
        }
    }
    return count;
}
