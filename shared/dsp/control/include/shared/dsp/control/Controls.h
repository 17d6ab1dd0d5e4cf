#pragma once
// Single-purpose stages of the per-song control chain. Each owns one setting
// and processes channel buffers in place; the chain decides order and locking.
#include <shared/dsp/eq/CPhonoEqualizer.h>

#include <array>
#include <cstdint>

class CGainControl {
public:
    explicit CGainControl(uint16_t channels) : channels_(channels) {}
    virtual ~CGainControl() = default;

    float SetGainDb(float gainDb);
    float GetGainDb() const { return gainDb_; }
    float GetLinearGain() const { return linearGain_; }
    // Multiplies every sample by the linear gain; nothing at exactly 1.0.
    int32_t Process(float* const* channels, int32_t count);

private:
    float gainDb_ = 0.0f;
    float linearGain_ = 1.0f;
    uint16_t channels_;
};

// Constant-power balance normalised to unity at the centre: each side gains up
// to +3.01 dB at the extremes while the other falls silent.
class CPanControl {
public:
    explicit CPanControl(uint16_t channels) : channels_(channels > 2 ? 2 : channels) {}
    virtual ~CPanControl() = default;

    float SetPan(float pan);
    float GetPan() const { return pan_; }
    void Centre();
    bool IsCentred() const { return centred_ != 0; }
    float GetChannelGain(int channel) const { return channel == 0 ? gain0_ : gain1_; }
    // Scales the first two channels; nothing when centred.
    int32_t Process(float* const* channels, int32_t count);

private:
    uint16_t channels_;
    float pan_ = 0.0f;
    float gain0_ = 1.0f;
    float gain1_ = 1.0f;
    int32_t centred_ = 1;
};

class CInvertControl {
public:
    explicit CInvertControl(int32_t channels) : channels_(channels) {}
    virtual ~CInvertControl() = default;

    void SetInvert(bool invert) { invert_ = invert ? 1 : 0; }
    bool GetInvert() const { return invert_ != 0; }
    void Process(int32_t count, float* const* channels) const;
    // Bitwise complement (-x - 1), so the full integer range maps onto itself.
    void ProcessInt(int32_t count, int32_t* const* channels) const;
    // Complements count / 8 bytes (the polarity of the 1-bit stream). Returns
    // the count rounded down to whole bytes when inverting, else unchanged.
    int32_t ProcessDsd(int32_t bitCount, uint8_t* const* channels) const;

private:
    int32_t invert_ = 0;
    int32_t channels_;
};

// Record-playback de-emphasis for the first two channels.
class CPhonoEQControl {
public:
    enum Type : int32_t { kOff = 0, kRiaa, kRiaaIec, kNab, kColumbia, kFfrr, kAes, kEu78, kAm78, kPostwar78 };

    explicit CPhonoEQControl(int32_t channels);
    virtual ~CPhonoEQControl() = default;

    int32_t SetType(int32_t type);
    int32_t GetType() const { return type_; }
    void SetSampleRate(int32_t sampleRate);
    int32_t GetSampleRate() const { return sampleRate_; }
    int32_t Process(float* const* channels, int32_t count);
    const CPhonoEqualizer& Equalizer(int channel) const { return equalizers_[channel]; }

private:
    // Reconfigures both equalisers; every change restarts the filters from rest.
    void Rebuild();

    std::array<CPhonoEqualizer, 2> equalizers_;
    int32_t channels_;
    int32_t sampleRate_ = 44100;
    int32_t type_ = kOff;
};

// Click-free mute with short linear ramps.
class CNoiselessMuteController {
public:
    enum State : int32_t { kMuted = 0, kPlaying = 1, kRampingUp = 2, kRampingDown = 3 };

    explicit CNoiselessMuteController(uint16_t channels) : channels_(channels) {}
    virtual ~CNoiselessMuteController() = default;

    void Reset(bool muted);
    void SetMute(bool muted);
    void SetSampleRate(int32_t sampleRate);
    int32_t GetState() const { return state_; }
    // Below the ramp length whenever a call has returned.
    int32_t GetRampPosition() const { return static_cast<int32_t>(position_); }
    int32_t GetRampLength() const { return rampLength_; }
    // The length of one ramp: 50 ms, counted in whole samples at the rate.
    static constexpr int32_t kRampMs = 50;
    static double GetRampTime() { return kRampMs / 1000.0; }
    int32_t Process(int32_t count, float* const* channels);

private:
    uint16_t channels_;
    int32_t sampleRate_ = 2822400;
    int32_t rampLength_ = 141120;
    int64_t position_ = 0;   // a block count added to it must not overflow
    int32_t state_ = kMuted;
};
