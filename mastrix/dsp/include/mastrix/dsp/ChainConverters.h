#pragma once
// The chain's rate converters and its fader. The converters are thin wrappers
// that design the shared polyphase resampler for the chain's fixed internal
// rates; FaderIPP moves a gain linearly toward a target, and VolumeControl
// drives it from a volume in dB. All of them work on float channel arrays.
#include <atomic>
#include <cstdint>
#include <memory>

#include <shared/signal/fir/PolyphaseResamplingIPP.h>

namespace mastrix {

// Host PCM to the DXD rate (352800 for the 44.1 kHz family, 384000 otherwise).
class PcmToDxdConverter {
public:
    PcmToDxdConverter();
    virtual ~PcmToDxdConverter() = default;

    void SetInputRate(uint32_t rate);
    uint32_t GetInputRate() const { return inputRate_; }
    uint32_t GetOutputRate() const { return dxdRate_; }
    // Bypassed: the input is already at the DXD rate and is used as it is.
    bool IsBypassed() const { return bypass_ != 0; }
    PolyphaseResamplingIPP& resampler() { return *resampler_; }
    const PolyphaseResamplingIPP& resampler() const { return *resampler_; }

private:
    void Configure();

    std::unique_ptr<PolyphaseResamplingIPP> resampler_;
    uint32_t inputRate_ = 44100;
    uint32_t dxdRate_ = 352800;
    uint8_t bypass_ = 0;
};

// The mono reverb feed to the reverb rate (88200 or 96000 Hz).
class PreReverbConverter {
public:
    PreReverbConverter();
    virtual ~PreReverbConverter() = default;

    void SetInputRate(uint32_t rate);
    uint32_t GetInputRate() const { return inputRate_; }
    uint32_t GetOutputRate() const { return reverbRate_; }
    bool IsBypassed() const { return bypass_ != 0; }
    PolyphaseResamplingIPP& resampler() { return *resampler_; }
    const PolyphaseResamplingIPP& resampler() const { return *resampler_; }

private:
    std::unique_ptr<PolyphaseResamplingIPP> resampler_;
    uint32_t inputRate_ = 96000;
    uint32_t reverbRate_ = 96000;
    uint8_t bypass_ = 1;
};

// The stereo reverb output, x4 from the reverb rate back to the DXD rate.
class PostReverbConverter {
public:
    PostReverbConverter();
    virtual ~PostReverbConverter() = default;
    PolyphaseResamplingIPP& resampler() { return *resampler_; }
    const PolyphaseResamplingIPP& resampler() const { return *resampler_; }

private:
    std::unique_ptr<PolyphaseResamplingIPP> resampler_;
};

class FaderIPP {
public:
    static constexpr uint32_t kPiece = 4096;

    explicit FaderIPP(uint16_t channels = 2) : channels_(channels) {}
    virtual ~FaderIPP() = default;

    // Multiplies every channel by a gain that moves by step per sample toward
    // the target and stays there. Returns frames.
    uint32_t Process(float* const* channels, uint32_t frames);

    void SetTargetGain(float g) { target_ = g; }
    void SetCurrentGain(float g) { current_ = g; }
    void SetStep(float s) { step_ = s; }
    float GetTargetGain() const { return target_; }
    float GetCurrentGain() const { return current_; }
    float GetStep() const { return step_; }
    uint16_t GetChannelCount() const { return channels_; }

private:
    uint16_t channels_;
    float current_ = 0.0f;
    std::atomic<float> target_{0.0f};  // set by control calls while blocks run
    float step_ = 0.0f;
    float ramp_[kPiece + 1] = {};
};

class VolumeControl {
public:
    VolumeControl();
    virtual ~VolumeControl() = default;

    void SetVolumeDb(float db);
    float GetVolumeDb() const { return volumeDb_; }
    void SetSampleRate(uint32_t rate) { sampleRate_ = rate; }
    uint32_t GetSampleRate() const { return sampleRate_; }
    FaderIPP& fader() { return *fader_; }

private:
    std::unique_ptr<FaderIPP> fader_;
    float volumeDb_ = 0.0f;
    uint32_t sampleRate_ = 44100;
};

}  // namespace mastrix
