#pragma once
// Biquad designer of the studio application and the remastering library:
// one second-order section from curve type, frequency, Q, gain and rate.
// Every setter that changes a value redesigns at once, so the coefficients
// can be copied out at any time. No setter validates its argument.
#include <shared/signal/biquad/BiquadDesign.h>

#include <cstdint>

namespace Nerix {

class CEqualizerCoefficient {
public:
    enum Type : int32_t {
        kPeaking = 0,
        kShelf = 1,
        kButterworthHighPass = 2,
        kButterworthLowPass = 3,
        kRiaa = 4,
        kRumbleHighPass = 5,
    };

    CEqualizerCoefficient();
    virtual ~CEqualizerCoefficient() = default;

    // Copies b0, b1, b2, a1, a2 (feedback terms in the adding convention).
    virtual void GetCoefficients(double out[5]) const;
    virtual void Calculate();

    int32_t SetType(int32_t type);
    int32_t SetHighShelf(int32_t highShelf);
    double SetGainDb(double gainDb);
    double SetQ(double q);
    void SetFrequency(double frequency);
    void SetSampleRate(double sampleRate);

    bool IsFlat() const { return flat_; }
    int32_t GetType() const { return type_; }
    bool IsHighShelf() const { return highShelf_ != 0; }
    double GetGainDb() const { return gainDb_; }
    double GetQ() const { return q_; }
    double GetFrequency() const { return frequency_; }
    double GetSampleRate() const { return sampleRate_; }
    const biquad::Coefficients& Coefficients() const { return coefficients_; }

private:
    void SetFlat();
    void CalculateRiaa();

    double gainDb_ = 0.0;
    int32_t type_ = kPeaking;
    int32_t highShelf_ = 0;
    biquad::Coefficients coefficients_{};
    double sampleRate_ = 44100.0;
    double linearGain_ = 1.0;
    double frequency_ = 1000.0;
    double angle_;
    double q_ = 1.0;
    bool flat_ = true;
};

}  // namespace Nerix
