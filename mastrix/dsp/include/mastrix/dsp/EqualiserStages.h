#pragma once
// The chain's equaliser stages at the DXD rate: four peaking bands, the
// mastering low/high shelves folded into one biquad, and the user's shelves
// and mid band whose gains ramp toward their targets. Two channels of doubles,
// filtered in place; each stage's lock serialises coefficient loads against
// filtering, so control calls may come from another thread.
#include <atomic>
#include <cstdint>
#include <vector>

#include <shared/signal/biquad/CEqualizerCoefficient.h>
#include <shared/signal/lock/CCriticalSection.h>

namespace mastrix {

using Designer = Nerix::CEqualizerCoefficient;

// A two-channel cascade of direct-form biquads in double precision. Taps per
// section: b0, b1, b2, a1, a2 with y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
class BiquadIIRFilter64IPP {
public:
    static constexpr uint16_t kChannels = 2;

    explicit BiquadIIRFilter64IPP(uint16_t sections);
    virtual ~BiquadIIRFilter64IPP() = default;

    // With reset the delay lines restart from zero; without it they are kept,
    // so the filter's memory survives the change.
    void SetCoefficients(const double* sectionTaps, bool reset);
    // Delay-line values that are zero in single precision become zero.
    void FlushDenormals();
    void ClearDelayLines();
    void Filter(int channel, double* x, uint32_t frames);

    uint16_t GetSectionCount() const { return sections_; }
    // 2 x sections values per channel.
    const double* DelayLine(int channel) const { return delay_[channel].data(); }
    const std::vector<double>& Taps() const { return taps_; }

private:
    uint16_t sections_;
    std::vector<double> taps_;       // 5 per section
    std::vector<double> delay_[2];   // 2 per section (transposed direct form II)
};

// Adding-convention designer output (b0, b1, b2, c1, c2) to the cascade's taps.
void SectionTaps(const Designer& d, bool enabled, double out[5]);

class MasterEQ_4PEQ {
public:
    struct Band {
        Designer& designer;
        bool& enabled;
    };

    MasterEQ_4PEQ();
    virtual ~MasterEQ_4PEQ() = default;
    virtual void SetSampleRate(uint32_t rate);
    virtual void Reset();

    Band band(size_t i);
    // Loads every band (pass-through for a disabled one) and clears the memory.
    void UpdateCoefficients();
    void Process(double* const* channels, uint32_t frames);
    uint32_t GetSampleRate() const { return rate_; }
    const BiquadIIRFilter64IPP& filter() const { return filter_; }

private:
    BiquadIIRFilter64IPP filter_{4};
    CCriticalSection lock_;
    Designer designers_[4];
    bool enabled_[4] = {true, true, true, true};
    uint32_t rate_ = 352800;
};

class MasterEQ_LowHighShelving {
public:
    MasterEQ_LowHighShelving();
    virtual ~MasterEQ_LowHighShelving() = default;

    virtual void SetLowGainDb(float db);
    virtual void SetHighGainDb(float db);
    virtual float GetLowGainDb() const;
    virtual float GetHighGainDb() const;
    virtual void Process(double* const* channels, uint32_t frames);
    virtual void UpdateCoefficients(bool reset);

    void SetSampleRate(uint32_t rate);
    void Reset();
    uint32_t GetSampleRate() const { return rate_; }
    Designer& lowDesigner() { return low_; }
    Designer& highDesigner() { return high_; }
    void SetLowEnabled(bool on) { lowEnabled_ = on; }
    void SetHighEnabled(bool on) { highEnabled_ = on; }
    const BiquadIIRFilter64IPP& filter() const { return filter_; }
    // The folded section of the two shelves: b0, b1, b2, a1, a2 (subtracting).
    void FoldedSection(double out[5]) const;

protected:
    void FilterBoth(double* const* channels, uint32_t frames);

    uint32_t rate_ = 352800;
    CCriticalSection lock_;
    Designer low_;
    Designer high_;
    BiquadIIRFilter64IPP filter_{1};
    bool lowEnabled_ = true;
    bool highEnabled_ = true;
};

class UserEQ_LowHighShelving : public MasterEQ_LowHighShelving {
public:
    static constexpr uint32_t kRampFrames = 8;
    static constexpr double kRampStepDb = 0.01;

    UserEQ_LowHighShelving() = default;

    virtual void SetLowTargetDb(float db) { lowTarget_ = db; }
    virtual void SetHighTargetDb(float db) { highTarget_ = db; }
    virtual float GetLowTargetDb() const { return lowTarget_; }
    virtual float GetHighTargetDb() const { return highTarget_; }
    void Process(double* const* channels, uint32_t frames) override;
    void UpdateCoefficients(bool reset) override;

protected:
    // Moves a designer's gain one step toward target; true when it changed.
    static bool StepTowards(Designer& d, float target);

    // Written by control calls, read by the ramps without the lock.
    std::atomic<float> lowTarget_{0.0f};
    std::atomic<float> highTarget_{0.0f};
};

class UserLowMidHighEQ : public UserEQ_LowHighShelving {
public:
    UserLowMidHighEQ();

    void Process(double* const* channels, uint32_t frames) override;
    void UpdateCoefficients(bool reset) override;
    virtual void SetSampleRate(uint32_t rate);
    virtual void Reset();

    void SetMidTargetDb(float db) { midTarget_ = db; }
    float GetMidTargetDb() const { return midTarget_; }
    Designer& midDesigner() { return mid_; }
    void SetMidEnabled(bool on) { midEnabled_ = on; }
    const BiquadIIRFilter64IPP& midFilter() const { return midFilter_; }

private:
    CCriticalSection midLock_;
    bool midEnabled_ = true;
    Designer mid_;
    BiquadIIRFilter64IPP midFilter_{1};
    std::atomic<float> midTarget_{0.0f};
};

}  // namespace mastrix
