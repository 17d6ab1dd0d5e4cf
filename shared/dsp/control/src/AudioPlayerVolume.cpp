/*
 * Turns volume and offset from decibels into one linear target gain and moves the applied gain
 * towards it sample by sample. The setters recompute target, step and limits through UpdateGain,
 * which Process then follows.
 */
#include <shared/dsp/control/AudioPlayerVolume.h>

#include <platform/fpu/FpuGuard.h>

#include <algorithm>
#include <cmath>

AudioPlayerVolume::AudioPlayerVolume(uint16_t channels) : channels_(channels > 4 ? 4 : channels) {
    UpdateGain(false);
}

void AudioPlayerVolume::SetGainOffsetDb(float db) {
    if (db == offsetDb_) return;
    offsetDb_ = db;
    UpdateGain(true);
}

void AudioPlayerVolume::SetVolumeDb(float db) {
    if (db == volumeDb_) return;
    volumeDb_ = db;
    UpdateGain(false);
}

void AudioPlayerVolume::SetSampleRate(uint32_t sampleRate) {
    if (sampleRate == sampleRate_ || sampleRate == 0) return;
    sampleRate_ = sampleRate;
    UpdateGain(false);
}

void AudioPlayerVolume::UpdateGain(bool jump) {
    // At -200 dB or below the target is exactly zero, whatever the offset.
    target_ = volumeDb_ <= -200.0f ? 0.0f : static_cast<float>(std::pow(10.0, (volumeDb_ + offsetDb_) * 0.05));
    if (jump) gain_ = target_;
    // At 44100 Hz the step is about 0.00045, so a change of 1.0 takes 2205 samples.
    const float h = 20.0f / static_cast<float>(sampleRate_);
    step_ = target_ >= gain_ ? h : -h;
    low_ = std::min(gain_, target_);
    high_ = std::max(gain_, target_);
}

int32_t AudioPlayerVolume::Process(float* const* channels, int32_t count) {
    platform::ScopedDspFloatMode mode;
    float g = gain_;
    for (int32_t i = 0; i < count; ++i) {
        for (uint16_t c = 0; c < channels_; ++c)
            if (channels[c]) channels[c][i] *= g;
        // The limits stop the ramp exactly on the target; after a jump both equal it.
        g = std::clamp(g + step_, low_, high_);
    }
    gain_ = g;
    return count;
}
