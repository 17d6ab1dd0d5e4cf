/*
 * Runs each sample through the sections in series, the output of one being the input of the next.
 * The two state values per section outlive a call, so a signal may be split into blocks at any
 * point.
 */
#include <shared/signal/biquad/BiquadIIRFilterIPP.h>

#include <algorithm>

BiquadIIRFilterIPP::BiquadIIRFilterIPP()
    : taps_(5u * biquadCount_, 0.0), state_(2u * biquadCount_ * channelCount_, 0.0) {}

void BiquadIIRFilterIPP::SetCoefficients(const double* coefficients) {
    std::copy(coefficients, coefficients + taps_.size(), taps_.begin());
    std::fill(state_.begin(), state_.end(), 0.0);
    hasCoefficients_ = true;
}

void BiquadIIRFilterIPP::Reset() { std::fill(state_.begin(), state_.end(), 0.0); }

int32_t BiquadIIRFilterIPP::Process(float* const* channels, int32_t count) {
    if (!hasCoefficients_ || count <= 0) return count;
    for (uint16_t ch = 0; ch < channelCount_; ++ch) {
        float* samples = channels[ch];
        if (samples == nullptr) continue;
        double* z = state_.data() + 2u * biquadCount_ * ch;
        for (int32_t i = 0; i < count; ++i) {
            double x = samples[i];
            for (uint16_t s = 0; s < biquadCount_; ++s) {
                const double* t = taps_.data() + 5u * s;
                double* zs = z + 2u * s;
                const double y = t[0] * x + zs[0];
                // The order matters: zs[0] needs the old zs[1], which the next line overwrites.
                // From empty state an input of 1 gives y = b0 and leaves b1 - a1 * b0 as the next
                // output for a zero input.
                zs[0] = t[1] * x - t[3] * y + zs[1];
                zs[1] = t[2] * x - t[4] * y;
                x = y;
            }
            samples[i] = static_cast<float>(x);
        }
    }
    return count;
}
