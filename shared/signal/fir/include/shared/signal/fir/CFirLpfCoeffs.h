#pragma once
// Windowed-sinc low-pass taps on top of the Kaiser window: set length, rate,
// cutoff, attenuation and gain in any order, then read taps 0 .. n - 1.
#include "shared/signal/fir/CKaiserWindowCoeffs.h"

class CFirLpfCoeffs : public CKaiserWindowCoeffs {
public:
    CFirLpfCoeffs() = default;

    virtual double GetCoefficient(int32_t i) const;
    virtual int32_t SetSampleRate(int32_t fs);
    virtual int32_t GetDelay() const { return taps_ / 2; }

    void SetCutoff(int32_t fc);
    double SetGainDb(double db);

    int32_t GetSampleRate() const { return sampleRate_; }
    int32_t GetCutoff() const { return cutoff_; }
    double GetGain() const { return gain_; }
    double GetNormalisedCutoff() const { return normalisedCutoff_; }

protected:
    // The design rate may differ from the rate the owner gives (oversampling
    // designers design at base rate x up factor).
    void applyRate(int32_t designRate);

    double normalisedCutoff_ = 0.11196145124716553;   // 2 fc / fs
    double cutoffAngle_ = 0.35173727272334704;        // 2 pi fc / fs
    int32_t sampleRate_ = 2822400;
    double period_ = 1.0 / 2822400.0;
    int32_t cutoff_ = 158000;
    double gain_ = 1.0;
    int32_t designRate_ = 2822400;
};
