/*
 * Computes one low-pass tap at a time as sinc times window times gain. The setters only refresh
 * derived values, so their order is free.
 */
#include "shared/signal/fir/CFirLpfCoeffs.h"

#include <cmath>

void CFirLpfCoeffs::applyRate(int32_t designRate) {
    designRate_ = designRate;
    normalisedCutoff_ = 2.0 * cutoff_ / designRate;
    cutoffAngle_ = 2.0 * M_PI * cutoff_ / designRate;
    period_ = 1.0 / designRate;
}

int32_t CFirLpfCoeffs::SetSampleRate(int32_t fs) {
    sampleRate_ = fs;
    applyRate(fs);
    return fs;
}

void CFirLpfCoeffs::SetCutoff(int32_t fc) {
    cutoff_ = fc;
    applyRate(designRate_);
}

double CFirLpfCoeffs::SetGainDb(double db) {
    gain_ = std::pow(10.0, db * 0.05);
    return db;
}

double CFirLpfCoeffs::GetCoefficient(int32_t i) const {
    if (i >= taps_) return 0.0;
    const double d = i - centre_;
    // The sinc limit is 1 here, and dividing by arg would be 0/0. Only odd lengths have a tap at
    // the centre.
    if (d == 0.0) return gain_ * normalisedCutoff_;
    const double arg = d * cutoffAngle_;
    return GetWindow(i) * gain_ * normalisedCutoff_ * std::sin(arg) / arg;
}
