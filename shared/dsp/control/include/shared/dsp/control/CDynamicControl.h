#pragma once
// The main application's per-song control chain: phase invert, DC cut, gain,
// phono EQ, pan, fades and peak metering over float PCM blocks, plus the
// players' volume stage and the DSD player's mute, minimum end fade and gain
// listeners.
//
// Setters may run on a control thread while the audio thread processes: every
// setter and Process share one re-entrant lock, held only for a few
// statements, so a block never sees half of a change.
#include <shared/dsp/control/AudioPlayerVolume.h>
#include <shared/dsp/filters/CDcCutFilter.h>
#include <shared/dsp/control/CFadeControl.h>
#include <shared/dsp/control/Controls.h>
#include <shared/signal/lock/CCriticalSection.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Lumivex {

class CDynamicControlListener {
public:
    virtual ~CDynamicControlListener() = default;
    // The total gain (gain + ReplayGain offset + volume) in dB.
    virtual void OnGainChanged(float totalGainDb) = 0;
};

class CDynamicControlParams {
public:
    virtual ~CDynamicControlParams() = default;
    virtual float SetGainDb(float db) = 0;
    virtual float SetPan(float pan) = 0;
    virtual bool SetDcCut(bool on) = 0;
    virtual void SetFade(int32_t fadeInType, float fadeInSeconds, int32_t fadeOutType, float fadeOutSeconds) = 0;
    virtual int32_t SetPhonoEqType(int32_t type) = 0;
    virtual bool SetInvert(bool on) = 0;
    virtual float GetGainDb() const = 0;
    virtual float GetPan() const = 0;
    virtual bool GetDcCut() const = 0;
    virtual void GetFade(int32_t& fadeInType, float& fadeInSeconds, int32_t& fadeOutType,
                         float& fadeOutSeconds) const = 0;
    virtual int32_t GetPhonoEqType() const = 0;
    virtual bool GetInvert() const = 0;
};

class CDynamicControl : public CDynamicControlParams {
public:
    static constexpr uint16_t kMaxChannels = 4;
    static constexpr float kNoLevelDb = -200.0f;
    enum Activity : int32_t { kSilent = 0, kActive = 1, kUnchanged = 2 };

    explicit CDynamicControl(uint16_t channels);
    ~CDynamicControl() override = default;
    CDynamicControl(const CDynamicControl&) = delete;
    CDynamicControl& operator=(const CDynamicControl&) = delete;

    float SetGainDb(float db) override;
    float SetPan(float pan) override;
    bool SetDcCut(bool on) override;
    void SetFade(int32_t fadeInType, float fadeInSeconds, int32_t fadeOutType, float fadeOutSeconds) override;
    int32_t SetPhonoEqType(int32_t type) override;
    bool SetInvert(bool on) override;
    float GetGainDb() const override;
    float GetPan() const override;
    bool GetDcCut() const override;
    void GetFade(int32_t& fadeInType, float& fadeInSeconds, int32_t& fadeOutType, float& fadeOutSeconds) const override;
    int32_t GetPhonoEqType() const override;
    bool GetInvert() const override;

    virtual uint32_t SetSampleRate(uint32_t sampleRate);
    // Highest level (dB, 0.5 dB steps) since the last reading of the channel.
    virtual float GetPeakLevel(uint16_t channel);
    virtual int32_t ProcessInto(const float* const* in, float* const* out, int32_t count);
    virtual int32_t Process(float* const* channels, int32_t count);
    // 0: the block will be silent; 1: the chain changes the signal; 2: it
    // leaves it unchanged and may be skipped.
    virtual Activity IsActive() const;

    // True when the chain would leave every sample unchanged, so recorders,
    // monitors and converters may skip it. A requested fade or a phase
    // inversion makes the chain non-neutral.
    bool IsNeutral() const;
    // What the file converters ask before they skip the chain: this chain's
    // neutrality already covers fades and inversion.
    bool IsTransparent() const { return IsNeutral(); }
    // The phase inversion of integer and DSD data, which bypass the float
    // stages (a converter copying samples through); each does nothing while
    // inversion is off. The DSD form returns the bits rounded down to whole
    // bytes when it inverts.
    void InvertInt(int32_t count, int32_t* const* channels) const;
    int32_t InvertDsd(int32_t bits, uint8_t* const* channels) const;
    void ResetMeters();
    void ResetDcCutAndMeters();
    void SetFadePosition(double seconds);
    void SetFadeStart(double seconds);
    void SetSongLength(double seconds);
    int64_t GetFadeOutStart() const;
    int32_t GetFadeInSamples() const;
    double GetFadeInSeconds() const;
    double GetFadeOutSeconds() const;
    uint16_t GetChannelCount() const { return channels_; }
    uint32_t GetSampleRate() const;
    int32_t GetFadeState() const;

protected:
    // Activity of the chain's own stages, lock held by the caller.
    Activity ChainActivity() const;
    void RunChain(float* const* channels, int32_t count);

    mutable CCriticalSection lock_;
    uint16_t channels_;
    CDcCutFilter dcCut_;
    CGainControl gain_;
    CPanControl pan_;
    CFadeControl fade_;
    CPhonoEQControl phono_;
    CInvertControl invert_;
    // The largest magnitude of each channel since its last reading (kNoPeak: no block).
    std::array<std::atomic<float>, kMaxChannels> peaks_;
    static constexpr float kNoPeak = -1.0f;
    // A channel's peak, which is then cleared.
    float TakePeak(uint16_t channel);
};

class DynamicControlForPlayer : public CDynamicControl {
public:
    explicit DynamicControlForPlayer(uint16_t channels);

    // The song's ReplayGain; applies at once.
    virtual float SetGainOffsetDb(float db);
    // The player's volume; ramps.
    virtual float SetVolumeDb(float db);
    float GetGainOffsetDb() const;
    float GetVolumeDb() const;

    uint32_t SetSampleRate(uint32_t sampleRate) override;
    float GetPeakLevel(uint16_t channel) override;
    int32_t ProcessInto(const float* const* in, float* const* out, int32_t count) override;
    int32_t Process(float* const* channels, int32_t count) override;
    Activity IsActive() const override;

    bool IsVolumeBypassed() const;

protected:
    AudioPlayerVolume volume_;
    bool volumeBypassed_ = false;
};

class CDsdPlayerDynamicControl : public DynamicControlForPlayer {
public:
    static constexpr float kMinimumFadeOutSeconds = 0.05f;

    explicit CDsdPlayerDynamicControl(uint16_t channels);

    void AddListener(CDynamicControlListener* listener);
    void RemoveListener(CDynamicControlListener* listener);

    float SetGainDb(float db) override;
    float SetGainOffsetDb(float db) override;
    float SetVolumeDb(float db) override;
    // Every DSD song ends with a fade-out of at least 50 ms; GetFade still
    // reports the caller's fade-out.
    void SetFade(int32_t fadeInType, float fadeInSeconds, int32_t fadeOutType, float fadeOutSeconds) override;
    void GetFade(int32_t& fadeInType, float& fadeInSeconds, int32_t& fadeOutType, float& fadeOutSeconds) const override;
    uint32_t SetSampleRate(uint32_t sampleRate) override;
    Activity IsActive() const override;

    bool SetMute(bool mute);
    void SetMuteImmediate(bool mute);
    int32_t GetMuteState() const;
    static float GetMinimumFadeOutSeconds() { return kMinimumFadeOutSeconds; }

    // Mute ramp, chain and volume on one block; state is the activity before
    // the block when it did not change during it, else 1.
    int32_t ProcessLocked(float* const* channels, int32_t& state, int32_t count);

private:
    Activity ActivityLocked() const;
    void NotifyListeners(float totalDb);

    CNoiselessMuteController mute_;
    std::vector<CDynamicControlListener*> listeners_;
    int32_t callerFadeOutType_ = 0;
    float callerFadeOutSeconds_ = 0.0f;
};

}  // namespace Lumivex
