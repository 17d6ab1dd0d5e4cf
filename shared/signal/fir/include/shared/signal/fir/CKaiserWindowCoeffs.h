#pragma once
// The Kaiser window whose shape follows from the wanted stop-band attenuation.
// Values are computed one tap at a time in double precision when a filter is
// designed; nothing here runs in the audio path.
#include <cstdint>

// Modified Bessel function of order 0 by its power series: at least `terms`
// terms, continued until a term no longer changes the sum.
double BesselI0(double x, int32_t terms);

class CKaiserWindowCoeffs {
public:
    CKaiserWindowCoeffs();
    virtual ~CKaiserWindowCoeffs() = default;

    virtual int32_t SetLength(int32_t n);
    virtual double GetWindow(int32_t i) const;

    double SetAttenuationDb(double db);
    void CalcBeta();
    void SetSeriesTerms(int32_t terms);

    int32_t GetLength() const { return taps_; }
    double GetBeta() const { return beta_; }
    double GetAttenuationDb() const { return attenuation_; }
    double GetCentre() const { return centre_; }

protected:
    int32_t taps_ = 48;
    double centre_ = 23.5;
    double beta_ = 0.0;
    double normaliser_ = 1.0;
    double inverseSpan_ = 1.0 / 47.0;
    double attenuation_ = 80.0;
    int32_t seriesTerms_ = 15;
};
