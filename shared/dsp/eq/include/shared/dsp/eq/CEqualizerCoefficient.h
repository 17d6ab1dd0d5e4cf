#pragma once
// The main application's biquad designer: the studio designer's peaking, shelf
// and Butterworth curves plus eight phono playback curves and a 7950 us
// rumble high-pass. Coefficients: w[n] = x[n] + a1 w[n-1] + a2 w[n-2],
// y[n] = b0 w[n] + b1 w[n-1] + b2 w[n-2] (feedback signs folded into a1, a2).
#include <shared/signal/biquad/BiquadDesign.h>

#include <cstdint>

namespace Lumivex {

class CEqualizerCoefficient {
public:
    enum Type : int32_t {
        kPeaking = 0,
        kShelf = 1,
        kButterworthHighPass = 2,
        kButterworthLowPass = 3,
        kPhonoRiaa = 4,
        kPhonoNab = 5,
        kPhonoColumbia = 6,
        kPhonoFfrr = 7,
        kPhonoAes = 8,
        kPhonoEu78 = 9,
        kPhonoAm78 = 10,
        kPhonoPostwar78 = 11,
        kRumbleHighPass = 12,
    };

    CEqualizerCoefficient();
    virtual ~CEqualizerCoefficient() = default;

    virtual void GetCoefficients(double out[5]) const;
    virtual void Calculate();

    int32_t SetType(int32_t type);
    double SetSampleRate(double sampleRate);

    int32_t GetType() const { return type_; }
    double GetSampleRate() const { return sampleRate_; }
    bool IsFlat() const { return flat_; }
    const biquad::Coefficients& Coefficients() const { return coefficients_; }

private:
    void CalculatePhono();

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

}  // namespace Lumivex
