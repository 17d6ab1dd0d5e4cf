/*
 * Passes a low-pass design's length, rate, cutoff, gain and attenuation to the designer a derived
 * class creates; without one, calls do nothing or return zero.
 */
#include "shared/dsp/filters/CFirLpfBase.h"

#include <cmath>

CFirLpfBase::~CFirLpfBase() = default;

void CFirLpfBase::Design(int32_t taps, int32_t rate, int32_t cutoff, double gainDb) {
    if (!designer_) return;
    designer_->SetLength(taps);
    designer_->SetSampleRate(rate);
    designer_->SetCutoff(cutoff);
    designer_->SetGainDb(gainDb);
}

double CFirLpfBase::SetAttenuationDb(double db) {
    if (!designer_) return 0.0;
    return designer_->SetAttenuationDb(db);
}

int32_t CFirLpfBase::GetDelay() const { return designer_ ? designer_->GetDelay() : 0; }
