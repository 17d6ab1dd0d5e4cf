/*
 * Builds the per-song chain out of separate processing objects and spreads one set of ten band
 * gains over an equaliser for each channel. Setters pass their values straight to the object
 * concerned, and Process then runs the objects over the caller's buffers in a fixed order. The
 * queries IsNeutral, IsTransparent and IsActive read the same objects to tell how far a block
 * would be changed. The sample rate, song length and fade position come from the caller.
 */
#include <studio/engine/control/CDynamicControl.h>

#include <algorithm>

namespace Nerix {

CEqControl::CEqControl(uint16_t channels) : channels_(channels) {
    equalizers_.reserve(channels);
    for (uint16_t c = 0; c < channels; ++c) {
        auto eq = std::make_unique<C10BandEqualizerDoublePrecisionPcm>();
        for (int band = 0; band < kBands; ++band) eq->SetType(band, kBandSetup[band].type);
        eq->SetHighShelf(0, 0);
        eq->SetHighShelf(kBands - 1, 1);
        for (int band = 0; band < kBands; ++band) {
            eq->SetFrequency(band, kBandSetup[band].frequencyHz);
            eq->SetQ(band, kBandSetup[band].q);
            eq->SetGainDb(band, 0.0);
        }
        // When setup ends no band holds a slot, so the first band raised later lands in slot 0,
        // whatever its number.
        for (int band = 0; band < kBands; ++band) eq->SetGainDb(band, 0.0);
        equalizers_.push_back(std::move(eq));
    }
    gains_.fill(0.0);
    flat_ = true;
}

float CEqControl::SetBandGain(double gainDb, uint32_t band) {
    if (band < kBands) {
        gains_[band] = gainDb;
        for (auto& eq : equalizers_) eq->SetGainDb(static_cast<int>(band), gainDb);
    }
    // Recomputed over all ten gains, because setting one band to 0 dB makes the set flat only if
    // the other nine are 0 as well. The comparison is exact: 0.01 dB already counts as not flat.
    flat_ = std::all_of(gains_.begin(), gains_.end(), [](double g) { return g == 0.0; });
    return static_cast<float>(gainDb);
}

void CEqControl::SetSampleRate(double hz) {
    for (auto& eq : equalizers_) eq->SetSampleRate(hz);
}

int32_t CEqControl::Process(float* const* channels, int32_t count) {
    // A flat set skips every channel, so no equaliser lock is taken. Otherwise the array must hold
    // one pointer for each of channels_ channels.
    if (flat_) return count;
    for (uint16_t c = 0; c < channels_; ++c) equalizers_[c]->Process(channels[c], count);
    return count;
}

CDynamicControl::CDynamicControl(uint16_t channels, int)
    : channels_(channels),
      fade_(std::make_unique<CFadeControl>(channels)),
      dcCut_(std::make_unique<CDcCutFilter>(channels)),
      gain_(std::make_unique<CGainControl>(channels)),
      eq_(std::make_unique<CEqControl>(channels)),
      pan_(std::make_unique<CPanControl>(channels)),
      invert_(std::make_unique<CInvertControl>(channels)),
      meter_(std::make_unique<PeakMeterPcm>(channels)) {}

CDynamicControl::~CDynamicControl() {
    // The explicit resets fix the order of destruction; left to the compiler, members would go in
    // reverse order of declaration, the meter first and the fades last.
    dcCut_.reset();
    gain_.reset();
    eq_.reset();
    pan_.reset();
    fade_.reset();
    invert_.reset();
    meter_.reset();
}

float CDynamicControl::SetGainDb(float gainDb) { return gain_->SetGainDb(gainDb); }
float CDynamicControl::GetGainDb() { return gain_->GetGainDb(); }
float CDynamicControl::SetEqBandGain(float gainDb, uint32_t band) { return eq_->SetBandGain(gainDb, band); }
float CDynamicControl::GetEqBandGain(uint32_t band) { return eq_->GetBandGain(band); }
float CDynamicControl::SetPan(float pan) { return pan_->SetPan(pan); }
float CDynamicControl::GetPan() { return pan_->GetPan(); }

int CDynamicControl::SetDcCut(int on) {
    if ((on != 0) != dcCut_->IsEnabled()) dcCut_->SetEnabled(on != 0);
    // Returns the argument as given, while GetDcCut returns 0 or 1: after SetDcCut(5) the results
    // are 5 and 1.
    return on;
}
int CDynamicControl::GetDcCut() { return dcCut_->IsEnabled() ? 1 : 0; }

void CDynamicControl::SetFade(int fadeInType, float fadeInSeconds, int fadeOutType, float fadeOutSeconds) {
    fade_->SetFadeInType(fadeInType);
    fade_->UpdateSampleCounts();
    fade_->SetFadeInSeconds(fadeInSeconds);
    fade_->UpdateSampleCounts();
    fade_->SetFadeOutType(fadeOutType);
    fade_->UpdateSampleCounts();
    fade_->SetFadeOutSeconds(fadeOutSeconds);
    fade_->UpdateSampleCounts();
}

void CDynamicControl::GetFade(int* fadeInType, float* fadeInSeconds, int* fadeOutType, float* fadeOutSeconds) {
    // A caller may pass null for each value it does not need.
    if (fadeInType) *fadeInType = fade_->GetFadeInType();
    if (fadeInSeconds) *fadeInSeconds = static_cast<float>(fade_->GetRequestedFadeInSeconds());
    if (fadeOutType) *fadeOutType = fade_->GetFadeOutType();
    if (fadeOutSeconds) *fadeOutSeconds = static_cast<float>(fade_->GetRequestedFadeOutSeconds());
}

void CDynamicControl::SetInvert(bool invert) { invert_->SetInvert(invert); }
bool CDynamicControl::GetInvert() { return invert_->GetInvert(); }

uint32_t CDynamicControl::SetSampleRate(uint32_t hz) {
    eq_->SetSampleRate(hz);
    // The equaliser makes the same check for an unchanged rate inside its own SetSampleRate. The
    // value returned to the caller is the fade control's.
    if (dcCut_->GetSampleRate() != hz) dcCut_->SetSampleRate(hz);
    return fade_->SetSampleRate(hz);
}

float CDynamicControl::GetPeakLevel(uint16_t channel) {
    return meterOn_ ? meter_->GetPeakDb(channel) : PeakMeterBase::kSilenceDb;
}

int32_t CDynamicControl::ProcessInto(const float* const* source, float* const* destination, int32_t count) {
    if (count > 0)
        for (uint16_t c = 0; c < channels_; ++c)
            if (destination[c] && source[c] && destination[c] != source[c])
                std::copy(source[c], source[c] + count, destination[c]);
    return Process(destination, count);
}

int32_t CDynamicControl::Process(float* const* channels, int32_t count) {
    // Must come before the cast below, which would turn a negative count into a huge unsigned one.
    if (count <= 0) return count;
    invert_->Process(count, channels);
    dcCut_->Process(channels, static_cast<uint32_t>(count));
    gain_->Process(channels, count);
    eq_->Process(channels, count);
    if (channels_ == 2) pan_->Process(channels, count);
    // Fading after the equaliser means that the ringing of its filters is faded too. The meter
    // comes last and so measures what the caller receives.
    fade_->Process(channels, count);
    if (meterOn_) meter_->Process(channels, count);
    return count;
}

bool CDynamicControl::IsNeutral() const {
    return gain_->GetGainDb() == 0.0f && pan_->GetPan() == 0.0f && !dcCut_->IsEnabled() && eq_->IsFlat();
}

bool CDynamicControl::IsTransparent() const {
    // A fade counts only with a type above 0 and a length above 0: type 0 with 1 second is no
    // fade, nor is type 1 with 0 seconds.
    const bool fadeIn = fade_->GetFadeInType() > 0 && fade_->GetRequestedFadeInSeconds() > 0.0;
    const bool fadeOut = fade_->GetFadeOutType() > 0 && fade_->GetRequestedFadeOutSeconds() > 0.0;
    return IsNeutral() && !invert_->GetInvert() && !fadeIn && !fadeOut;
}

int CDynamicControl::IsActive() {
    // The fade state decides first, so a chain outside its fades reports 0 whatever its gain.
    // Neutrality matters only in the remaining states.
    switch (fade_->GetState()) {
        case CFadeControl::kSilent: return 0;
        case CFadeControl::kInFade: return 1;
        default: return IsNeutral() ? 2 : 1;
    }
}

void CDynamicControl::ResetDcCutAndMeters() {
    // The equaliser's delay lines and the fade position are not touched here.
    dcCut_->Reset();
    meter_->Reset();
}

void CDynamicControl::SetFadePosition(double seconds) { fade_->SetPositionSeconds(seconds); }
void CDynamicControl::SetSongLength(double seconds) { fade_->SetSongLengthSeconds(seconds); }

}  // namespace Nerix
