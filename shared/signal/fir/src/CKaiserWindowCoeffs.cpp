#include "shared/signal/fir/CKaiserWindowCoeffs.h"

#include <cmath>

double BesselI0(double x, int32_t terms) {
    // At least `terms` terms, then on while a term still changes the sum: a
    // 15-term series is exact to double precision up to beta of about 12
    // (120 dB) but leaves I0(14.9) short enough to cost the 144 dB designs
    // some 9 dB of stop band. The rule is fixed, so a design always gives the
    // same taps.
    double sum = 1.0;
    const double half = x / 2.0;
    for (int32_t k = 1; k < 200; ++k) {
        double factorial = 1.0;
        for (int32_t j = 2; j <= k; ++j) factorial *= j;
        const double t = std::pow(half, k) / factorial;
        const double term = t * t;
        if (k > terms && sum + term == sum) break;
        sum += term;
    }
    return sum;
}

CKaiserWindowCoeffs::CKaiserWindowCoeffs() {
    CalcBeta();
    normaliser_ = 1.0 / BesselI0(beta_, seriesTerms_);
}

int32_t CKaiserWindowCoeffs::SetLength(int32_t n) {
    taps_ = n;
    centre_ = (n - 1) * 0.5;
    inverseSpan_ = n > 1 ? 1.0 / (n - 1) : 0.0;
    return n;
}

double CKaiserWindowCoeffs::SetAttenuationDb(double db) {
    attenuation_ = db;
    CalcBeta();
    normaliser_ = 1.0 / BesselI0(beta_, seriesTerms_);
    return db;
}

void CKaiserWindowCoeffs::SetSeriesTerms(int32_t terms) {
    seriesTerms_ = terms;
    normaliser_ = 1.0 / BesselI0(beta_, seriesTerms_);
}

void CKaiserWindowCoeffs::CalcBeta() {
    const double a = attenuation_;
    if (a <= 21.0) beta_ = 0.0;
    else if (a >= 50.0) beta_ = 0.1102 * (a - 8.7);
    else beta_ = 0.5842 * std::pow(a - 21.0, 0.4) + 0.07886 * (a - 21.0);
}

double CKaiserWindowCoeffs::GetWindow(int32_t i) const {
    if (i >= taps_) return 0.0;
    const double x = 2.0 * (i - centre_) * inverseSpan_;
    const double r = 1.0 - x * x;
    return BesselI0(beta_ * std::sqrt(r > 0.0 ? r : 0.0), seriesTerms_) * normaliser_;
}
