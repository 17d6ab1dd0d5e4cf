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

private:
    alignas(32) float weights_[kMaxFactor] = {};
    float last_[kMaxChannels] = {};
    uint32_t channels_;
    uint32_t factor_ = 1;
};
