#pragma once
// The studio's per-song control chain for its import and export converters.
// In place, per block: phase invert, DC cut, gain, 10-band equaliser, pan
// (stereo chains only), fades, then the peak meter. Unlike the player's chain
// it has no channel limit and a graphic equaliser instead of the phono stage.
#include <studio/engine/control/C10BandEqualizer.h>
#include <shared/dsp/filters/CDcCutFilter.h>
#include <shared/dsp/control/CFadeControl.h>
#include <shared/dsp/control/Controls.h>
#include <shared/signal/meters/PeakMeterPcm.h>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Nerix {

class CDynamicControlParams {
public:
    virtual ~CDynamicControlParams() = default;
    virtual float SetGainDb(float gainDb) = 0;
    virtual float SetEqBandGain(float gainDb, uint32_t band) = 0;
    virtual float SetPan(float pan) = 0;
    virtual int SetDcCut(int on) = 0;
    virtual void SetFade(int fadeInType, float fadeInSeconds, int fadeOutType, float fadeOutSeconds) = 0;
    virtual void SetInvert(bool invert) = 0;
    virtual float GetGainDb() = 0;
    virtual float GetEqBandGain(uint32_t band) = 0;
    virtual float GetPan() = 0;
    virtual int GetDcCut() = 0;
    virtual void GetFade(int* fadeInType, float* fadeInSeconds, int* fadeOutType, float* fadeOutSeconds) = 0;
    virtual bool GetInvert() = 0;
};

// The equaliser of every channel, driven by one set of ten band gains.
class CEqControl {
public:
    static constexpr int kBands = 10;
    struct BandSetup {
        double frequencyHz;
        int32_t type;
        double q;
    };
    // Band 0 is a low shelf, band 9 a high shelf, the rest peaking filters
    // an octave apart.
    static constexpr std::array<BandSetup, kBands> kBandSetup{{{32, CEqualizerCoefficient::kShelf, 1.0},
                                                               {64, CEqualizerCoefficient::kPeaking, 1.0},
                                                               {125, CEqualizerCoefficient::kPeaking, 1.0},
                                                               {250, CEqualizerCoefficient::kPeaking, 1.0},
                                                               {500, CEqualizerCoefficient::kPeaking, 1.0},
                                                               {1000, CEqualizerCoefficient::kPeaking, 1.0},
                                                               {2000, CEqualizerCoefficient::kPeaking, 1.0},
                                                               {4000, CEqualizerCoefficient::kPeaking, 1.0},
                                                               {8000, CEqualizerCoefficient::kPeaking, 1.0},
                                                               {16000, CEqualizerCoefficient::kShelf, 1.0}}};

    explicit CEqControl(uint16_t channels);
    virtual ~CEqControl() = default;

    // A band above 9 changes nothing; the value is returned either way.
    float SetBandGain(double gainDb, uint32_t band);
    float GetBandGain(uint32_t band) const { return band < kBands ? static_cast<float>(gains_[band]) : 0.0f; }
    void SetSampleRate(double hz);
    int32_t Process(float* const* channels, int32_t count);
    bool IsFlat() const { return flat_; }
    const C10BandEqualizerDoublePrecision& Equalizer(uint16_t channel) const { return *equalizers_[channel]; }

private:
    std::vector<std::unique_ptr<C10BandEqualizerDoublePrecisionPcm>> equalizers_;
    std::array<double, kBands> gains_{};
    uint16_t channels_;
    bool flat_ = true;
};

class CDynamicControl : public CDynamicControlParams {
public:
    // The second argument has no effect; it keeps the converters' call form.
    explicit CDynamicControl(uint16_t channels, int unused = 0);
    ~CDynamicControl() override;
    CDynamicControl(const CDynamicControl&) = delete;
    CDynamicControl& operator=(const CDynamicControl&) = delete;

    float SetGainDb(float gainDb) override;
    float SetEqBandGain(float gainDb, uint32_t band) override;
    float SetPan(float pan) override;
    int SetDcCut(int on) override;
    void SetFade(int fadeInType, float fadeInSeconds, int fadeOutType, float fadeOutSeconds) override;
    void SetInvert(bool invert) override;
    float GetGainDb() override;
    float GetEqBandGain(uint32_t band) override;
    float GetPan() override;
    int GetDcCut() override;
    // The lengths as requested, even where the song was too short for them.
    void GetFade(int* fadeInType, float* fadeInSeconds, int* fadeOutType, float* fadeOutSeconds) override;
    bool GetInvert() override;

    virtual uint32_t SetSampleRate(uint32_t hz);
    virtual float GetPeakLevel(uint16_t channel);
    // Copies every channel whose destination is set, then processes the destinations.
    virtual int32_t ProcessInto(const float* const* source, float* const* destination, int32_t count);
    virtual int32_t Process(float* const* channels, int32_t count);
    // 0 silent (outside the fades), 1 changes the signal, 2 passes it unchanged.
    virtual int IsActive();

    // True when gain, pan, DC cut and equaliser leave the signal alone.
    bool IsNeutral() const;
    // True when every sample would pass unchanged: neutral, no fade asked
    // for and no inversion. The file converter skips the chain (and copies
    // the DSD bits) only then, since neutrality alone leaves fades and
    // inversion out.
    bool IsTransparent() const;
    void ResetDcCutAndMeters();
    void SetFadePosition(double seconds);
    void SetSongLength(double seconds);
    int64_t GetFadeOutStart() const { return fade_->GetFadeOutStart(); }
    double GetFadeInSeconds() const { return fade_->GetRequestedFadeInSeconds(); }
    double GetFadeOutSeconds() const { return fade_->GetRequestedFadeOutSeconds(); }
    uint16_t GetChannelCount() const { return channels_; }
    const CEqControl& Equalizer() const { return *eq_; }

private:
    uint16_t channels_;
    bool meterOn_ = true;
    std::unique_ptr<CFadeControl> fade_;
    std::unique_ptr<CDcCutFilter> dcCut_;
    std::unique_ptr<CGainControl> gain_;
    std::unique_ptr<CEqControl> eq_;
    std::unique_ptr<CPanControl> pan_;
    std::unique_ptr<CInvertControl> invert_;
    std::unique_ptr<PeakMeterPcm> meter_;
};

}  // namespace Nerix
