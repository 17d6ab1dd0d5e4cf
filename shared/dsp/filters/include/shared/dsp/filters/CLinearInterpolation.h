#pragma once
// The cheap linear interpolator in front of the modulators: for each input x
// it emits p + (x - p) x i / n, i = 0 .. n - 1, p the previous input, so the
// output lags the input by one input sample.
#include <cstdint>

class CLinearInterpolation {
public:
    static constexpr uint32_t kMaxFactor = 32;
    static constexpr uint32_t kMaxChannels = 8;

    CLinearInterpolation(uint32_t channels, uint32_t factor);
    virtual ~CLinearInterpolation() = default;

    uint32_t SetFactor(uint32_t n);
    void Reset();
    uint32_t GetFactor() const { return factor_; }
    uint32_t GetChannelCount() const { return channels_; }
    uint32_t Process(float* const* out, const float* const* in, uint32_t count);

    // For a consumer that makes the ramps itself (the modulator's loop): the
    // factor weights i / n, each channel's previous input, and a step past
    // `count` inputs without writing their ramps.
    const float* GetWeights() const { return weights_; }
    const float* GetPreviousInputs() const { return last_; }
    void Skip(const float* const* in, uint32_t count);

private:
    alignas(32) float weights_[kMaxFactor] = {};
    float last_[kMaxChannels] = {};
    uint32_t channels_;
    uint32_t factor_ = 1;
};
