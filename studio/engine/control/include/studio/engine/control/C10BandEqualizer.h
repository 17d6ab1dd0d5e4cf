#pragma once
// The studio's graphic equaliser: ten biquad bands per channel, run in double
// precision over float samples. Only bands that actually shape the signal
// occupy one of ten biquad slots; the slots come in five two-section stages
// and a stage runs only while it holds a band, so a mostly flat equaliser
// costs almost nothing.
#include <shared/signal/biquad/BiquadIIRFilterIPP.h>
#include <shared/signal/lock/CCriticalSection.h>
#include <shared/signal/biquad/CEqualizerCoefficient.h>
#include <array>
#include <cstdint>
#include <memory>

namespace Nerix {

// Two biquad sections run as one cascade; coefficients are kept per section
// in the filter's own (subtracting) feedback convention.
class C2BandEqualizerDoublePrecision {
public:
    C2BandEqualizerDoublePrecision();
    virtual ~C2BandEqualizerDoublePrecision() = default;

    // Replaces section `index` (0 or 1) and reloads the cascade, which starts
    // again from an empty delay line.
    void SetSection(int index, const double coefficients[5]);
    void Reset() { filter_.Reset(); }
    void Process(float* samples, int32_t count);
    const double* Section(int index) const { return coefficients_[index].data(); }

private:
    BiquadIIRFilterIPP filter_;
    std::array<std::array<double, 5>, 2> coefficients_;
};

class C10BandEqualizerDoublePrecision {
public:
    static constexpr int kBands = 10;
    static constexpr int kSlots = 10;
    static constexpr int kStages = 5;

    C10BandEqualizerDoublePrecision();
    virtual ~C10BandEqualizerDoublePrecision() = default;
    C10BandEqualizerDoublePrecision(const C10BandEqualizerDoublePrecision&) = delete;
    C10BandEqualizerDoublePrecision& operator=(const C10BandEqualizerDoublePrecision&) = delete;

    // Setters ignore a band above 9 and a value equal to the current one.
    void SetGainDb(int band, double gainDb);
    void SetQ(int band, double q);
    void SetFrequency(int band, double hz);
    void SetType(int band, int32_t type);
    void SetHighShelf(int band, int32_t highShelf);
    void SetSampleRate(double hz);
    // Clears the delay lines of all stages.
    virtual void Reset();
    // Filters in place through every enabled stage, stage 0 first.
    void Process(float* samples, int32_t count);

    int32_t SlotOfBand(int band) const { return band >= 0 && band < kBands ? slotOfBand_[band] : -1; }
    int32_t BandInSlot(int slot) const { return slot >= 0 && slot < kSlots ? bandInSlot_[slot] : -1; }
    bool IsStageEnabled(int stage) const { return stages_[stage].enabled; }
    const C2BandEqualizerDoublePrecision& Stage(int stage) const { return stages_[stage].eq; }
    const CEqualizerCoefficient* Designer(int band) const { return designers_[band].get(); }

protected:
    std::array<std::unique_ptr<CEqualizerCoefficient>, kBands> designers_;

private:
    bool Valid(int band) const { return band >= 0 && band < kBands && designers_[band]; }
    void AssignBand(int band, bool forceReset);
    void WriteSlot(int band, int slot, bool forceReset = false);

    std::array<int32_t, kSlots> slotOfBand_;
    std::array<int32_t, kSlots> bandInSlot_;
    struct StageRecord {
        C2BandEqualizerDoublePrecision eq;
        bool enabled = false;
    };
    std::array<StageRecord, kStages> stages_;
    CCriticalSection lock_;
};

// The variant the control chain uses: all ten designers exist from the start.
class C10BandEqualizerDoublePrecisionPcm : public C10BandEqualizerDoublePrecision {
public:
    C10BandEqualizerDoublePrecisionPcm();
};

}  // namespace Nerix
