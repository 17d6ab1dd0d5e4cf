#pragma once
// Polyphase FIR stages: a Kaiser-windowed prototype designed at rate x up,
// split into up sub-filters, each a dot product over the newest input samples.
// COversamplingFilter raises the rate by an integer factor; CFsConverter
// converts by up/down.
#include <cstdint>
#include <vector>

#include "shared/dsp/filters/CFirLpfBase.h"

// The prototype designer: taps times the up factor (each phase then has the
// prototype's DC gain times up, about the wanted gain), designed at
// base rate x up factor, delay in input samples.
class COversamplingFilterCoeffs : public CFirLpfCoeffs {
public:
    double GetCoefficient(int32_t i) const override { return CFirLpfCoeffs::GetCoefficient(i) * upFactor_; }
    int32_t SetSampleRate(int32_t baseRate) override;
    int32_t GetDelay() const override { return static_cast<int32_t>((taps_ / 2) / static_cast<int32_t>(upFactor_)); }
    void SetUpFactor(double up);
    double GetUpFactor() const { return upFactor_; }
    int32_t GetBaseRate() const { return baseRate_; }

private:
    double upFactor_ = 1.0;
    int32_t baseRate_ = 44100;
};

class CFscBase : public CFirLpfBase {
public:
    static constexpr uint32_t kMaxPhases = 1283;
    static constexpr uint32_t kRingSize = 2048;

    explicit CFscBase(uint32_t channels);
    ~CFscBase() override;

    uint32_t GetUpFactor() const override { return up_; }
    uint32_t GetDownFactor() const override { return down_; }
    void Reset() override;
    virtual void DesignPolyphase(int32_t taps, int32_t rate, int32_t cutoff, uint32_t up, uint32_t down, double gainDb);

    uint32_t GetChannelCount() const { return channels_; }
    uint32_t GetSubFilterLength() const { return subLength_; }
    // Tap m of sub-filter k (m = 0 weighs the newest sample).
    float GetSubFilterTap(uint32_t k, uint32_t m) const;
    bool IsDesigned() const { return !subFilters_.empty(); }
    // Starts the stream position counter at `position` instead of 0: tests run
    // it across its wrap (only its value modulo the line length matters).
    void StartPositionAt(uint32_t position);

protected:
    // Stores one sample as the newest of channel c's ring.
    void push(uint32_t c, uint32_t w, float x) {
        float* line = lines_[c].data();
        const uint32_t i = w & (kRingSize - 1);
        line[i] = x;
        line[i + kRingSize] = x;
    }
    // Sub-filter p over the newest L samples ending at ring position w.
    float dot(uint32_t c, uint32_t w, uint32_t p) const;

    uint32_t channels_;
    uint32_t writePos_ = 0;   // samples since Reset, modulo 2^32
    int32_t time_ = 0;
    uint32_t subLength_ = 0;
    uint32_t up_ = 1;
    uint32_t down_ = 1;
    // Sub-filters 0 .. up, each reversed (oldest sample first) for a forward
    // dot product; the ring is stored twice so the newest L samples are
    // always contiguous.
    std::vector<float> subFilters_;
    std::vector<std::vector<float>> lines_;
};

class COversamplingFilter : public CFscBase {
public:
    using CFscBase::CFscBase;
    void DesignOversampling(int32_t taps, int32_t rate, int32_t cutoff, uint32_t up, double gainDb) {
        DesignPolyphase(taps, rate, cutoff, up, 1, gainDb);
    }
    // count x up outputs per channel; the down factor is ignored.
    uint32_t Process(const float* const* in, float* const* out, uint32_t count) override;

private:
    // The up outputs of channel c at stream position w, one input time alone.
    void outputsAt(uint32_t c, uint32_t w, float* y, bool grouped) const;
};

class CFsConverter : public CFscBase {
public:
    using CFscBase::CFscBase;
    // About count x up / down outputs per channel; the phase carries over.
    uint32_t Process(const float* const* in, float* const* out, uint32_t count) override;
};
