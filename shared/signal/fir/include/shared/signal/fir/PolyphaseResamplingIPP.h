#pragma once
// A multichannel rational-ratio resampler over the fixed polyphase primitive
// (platform/PolyphaseResampler.h) with a Kaiser-window prototype. Input is
// staged per channel in a 4096-sample buffer that keeps `history` samples on
// both sides of the filter; blocks of any length give the same stream.
#include <cstdint>
#include <vector>

#include "platform/vector/PolyphaseResampler.h"

class PolyphaseResamplingIPP {
public:
    static constexpr uint32_t kBufferSamples = 4096;

    explicit PolyphaseResamplingIPP(uint16_t channels);
    virtual ~PolyphaseResamplingIPP() = default;

    // Returns the priming pass's output count (0).
    int32_t Design(uint32_t rate, int32_t cutoff, float attenuationDb, uint32_t taps, uint32_t up, uint32_t down,
                   float gainDb);
    int32_t Reset();
    // Output buffers hold count x up / down + 1 samples per channel.
    int32_t Process(const float* const* in, float* const* out, int32_t count);

    uint32_t GetHistory() const { return history_; }
    uint32_t GetLength() const { return length_; }
    uint32_t GetUpFactor() const { return up_; }
    uint32_t GetDownFactor() const { return down_; }
    uint32_t GetOutputRate() const { return outputRate_; }
    float GetGain() const { return gain_; }
    float GetAlpha() const { return alpha_; }
    float GetRollOff() const { return rollf_; }

    // Kaiser beta of an attenuation in single precision.
    static float KaiserAlpha(float attenuationDb);

private:
    int32_t prime();

    uint16_t channels_;
    uint32_t up_ = 1, down_ = 1;
    double time_ = 0.0;
    uint32_t history_ = 0;
    uint32_t length_ = 0;
    int32_t fill_ = 0;
    float gain_ = 1.0f;
    float alpha_ = 0.0f;
    float rollf_ = 1.0f;
    uint32_t outputRate_ = 0;
    platform::vec::PolyphaseResampler resampler_;
    std::vector<std::vector<float>> buffers_;
    std::vector<std::vector<float>> scratch_;
};
