#pragma once
// Output volume of the players with the ReplayGain offset. Volume changes ramp
// (at most 1.0 of gain per 50 ms), offset changes jump. The stage starts
// bypassed at 0 dB with a gain of 0.0; once it has run it keeps running.
#include <cstdint>

class AudioPlayerVolume {
public:
    explicit AudioPlayerVolume(uint16_t channels);
    virtual ~AudioPlayerVolume() = default;

    void SetGainOffsetDb(float db);
    void SetVolumeDb(float db);
    void SetSampleRate(uint32_t sampleRate);
    float GetGainOffsetDb() const { return offsetDb_; }
    float GetVolumeDb() const { return volumeDb_; }
    // The gain the next sample gets.
    float GetCurrentGain() const { return gain_; }
    float GetTargetGain() const { return target_; }

    bool IsBypassed() const { return offsetDb_ + volumeDb_ == 0.0f && gain_ == 0.0f; }
    void UpdateGain(bool jump);
    int32_t Process(float* const* channels, int32_t count);

private:
    uint32_t sampleRate_ = 44100;
    float offsetDb_ = 0.0f;
    float volumeDb_ = 0.0f;
    float gain_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
    float low_ = 0.0f;
    float high_ = 0.0f;
    uint16_t channels_;
};
