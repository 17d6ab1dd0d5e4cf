/*
 * Turns designer settings into biquad taps and runs both channels through them in place. Control
 * calls change a designer, work out the taps and then copy them in under the stage's lock, which
 * filtering also takes. The user stages instead store targets, and their processing walks the
 * gains there in small steps, loading new taps between groups of frames. The mid band follows the
 * shelves in series and has its own lock; the two locks are not held together.
 */
#include <mastrix/dsp/EqualiserStages.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include <platform/fpu/FpuGuard.h>

namespace mastrix {

namespace {
constexpr double kSmallestNormalFloat = 1.1754944e-38;
// With both feedback taps zero, this section means the same whether feedback is added or
// subtracted, so it can stand in before or after the sign change.
constexpr double kPassThrough[5] = {1.0, 0.0, 0.0, 0.0, 0.0};

void configureShelf(Designer& d, int32_t highSide, double frequency) {
    d.SetType(Designer::kShelf);
    d.SetHighShelf(highSide);
    d.SetFrequency(frequency);
}
}  // namespace

// ---- the cascade ----

BiquadIIRFilter64IPP::BiquadIIRFilter64IPP(uint16_t sections)
    : sections_(sections), taps_(5u * sections, 0.0) {
    // b0 = 1 makes a new cascade pass its input unchanged until taps are loaded.
    for (uint16_t s = 0; s < sections; ++s) taps_[5u * s] = 1.0;
    for (auto& d : delay_) d.assign(2u * sections, 0.0);
}

void BiquadIIRFilter64IPP::SetCoefficients(const double* sectionTaps, bool reset) {
    // Reads five values for each section, so the caller's array must be at least that long.
    std::copy(sectionTaps, sectionTaps + taps_.size(), taps_.begin());
    if (reset) ClearDelayLines();
}

void BiquadIIRFilter64IPP::ClearDelayLines() {
    for (auto& d : delay_) std::fill(d.begin(), d.end(), 0.0);
}

// Decaying feedback leaves ever smaller values in the delay lines after the input falls silent;
// clearing them stops the tail from lingering in tiny numbers.
void BiquadIIRFilter64IPP::FlushDenormals() {
    for (auto& line : delay_)
        for (double& v : line)
            if (std::fabs(v) < kSmallestNormalFloat) v = 0.0;
}

void BiquadIIRFilter64IPP::Filter(int channel, double* x, uint32_t frames) {
    double* z = delay_[channel].data();
    for (uint32_t n = 0; n < frames; ++n) {
        double v = x[n];
        for (uint16_t s = 0; s < sections_; ++s) {
            const double* t = &taps_[5u * s];
            double* zs = z + 2u * s;
            // Each section keeps two values. With b0 = 1, a1 = -0.5 and the rest 0, an input of 1
            // gives y = 1 and stores 0.5, which comes out as the next y when the input is 0.
            const double y = t[0] * v + zs[0];
            // Must run before the next line, because it needs the zs[1] left by the previous
            // sample.
            zs[0] = t[1] * v - t[3] * y + zs[1];
            zs[1] = t[2] * v - t[4] * y;
            v = y;
        }
        x[n] = v;
    }
}

void SectionTaps(const Designer& d, bool enabled, double out[5]) {
    if (!enabled) {
        std::copy(kPassThrough, kPassThrough + 5, out);
        return;
    }
    double c[5];
    d.GetCoefficients(c);
    out[0] = c[0];
    out[1] = c[1];
    // The designer's feedback is added and the cascade's is subtracted, so a designer value of 0.5
    // is stored as -0.5.
    out[2] = c[2];
    out[3] = -c[3];
    out[4] = -c[4];
}

// ---- four peaking bands ----

MasterEQ_4PEQ::MasterEQ_4PEQ() {
    const double frequencies[4] = {200.0, 1000.0, 6300.0, 10000.0};
    for (int i = 0; i < 4; ++i) {
        designers_[i].SetType(Designer::kPeaking);
        designers_[i].SetQ(1.0);
        designers_[i].SetSampleRate(rate_);
        designers_[i].SetFrequency(frequencies[i]);
    }
    UpdateCoefficients();
}

// Hands out references to the live settings; edits made through them reach the filter only with
// the next UpdateCoefficients().
MasterEQ_4PEQ::Band MasterEQ_4PEQ::band(size_t i) {
    if (i >= 4) throw std::out_of_range("invalid vector<T> subscript");
    return {designers_[i], enabled_[i]};
}

void MasterEQ_4PEQ::UpdateCoefficients() {
    double taps[20];
    // The taps are worked out before the lock is taken, so filtering is held up only for the copy.
    for (int i = 0; i < 4; ++i) SectionTaps(designers_[i], enabled_[i], taps + 5 * i);
    std::lock_guard guard(lock_);
    filter_.SetCoefficients(taps, true);
}

void MasterEQ_4PEQ::SetSampleRate(uint32_t rate) {
    // An unchanged rate returns early, which also spares the delay lines from being cleared.
    if (rate == rate_) return;
    rate_ = rate;
    for (Designer& d : designers_) d.SetSampleRate(rate);
    UpdateCoefficients();
}

void MasterEQ_4PEQ::Reset() {
    std::lock_guard guard(lock_);
    filter_.ClearDelayLines();
}

void MasterEQ_4PEQ::Process(double* const* channels, uint32_t frames) {
    platform::ScopedDspFloatMode mode(platform::kMxcsrFlushMode);
    // One lock covers both channels, so a coefficient load cannot fall between left and right.
    std::lock_guard guard(lock_);
    filter_.Filter(0, channels[0], frames);
    filter_.Filter(1, channels[1], frames);
    filter_.FlushDenormals();
}

// ---- folded low and high shelves ----

MasterEQ_LowHighShelving::MasterEQ_LowHighShelving() {
    low_.SetSampleRate(rate_);
    high_.SetSampleRate(rate_);
    configureShelf(low_, 0, 50.0);
    configureShelf(high_, 1, 15000.0);
    MasterEQ_LowHighShelving::UpdateCoefficients(true);
}

void MasterEQ_LowHighShelving::SetLowGainDb(float db) {
    low_.SetGainDb(db);
    UpdateCoefficients(true);
}

void MasterEQ_LowHighShelving::SetHighGainDb(float db) {
    high_.SetGainDb(db);
    UpdateCoefficients(true);
}

float MasterEQ_LowHighShelving::GetLowGainDb() const { return static_cast<float>(low_.GetGainDb()); }
float MasterEQ_LowHighShelving::GetHighGainDb() const { return static_cast<float>(high_.GetGainDb()); }

void MasterEQ_LowHighShelving::FoldedSection(double out[5]) const {
    // Two first-order sections (b0 + b1 z^-1) / (1 - c1 z^-1): the products of
    // their numerators and of their denominators make one biquad.
    double l[5], h[5];
    low_.GetCoefficients(l);
    high_.GetCoefficients(h);
    // A disabled shelf becomes a factor of 1 in the product, leaving the other shelf alone in the
    // folded section.
    if (!lowEnabled_) std::copy(kPassThrough, kPassThrough + 5, l);
    if (!highEnabled_) std::copy(kPassThrough, kPassThrough + 5, h);
    out[0] = l[0] * h[0];
    out[1] = l[0] * h[1] + l[1] * h[0];
    out[2] = l[1] * h[1];
    // Multiplying (1 - 0.5 z^-1) by (1 - 0.25 z^-1) gives 1 - 0.75 z^-1 + 0.125 z^-2, so a1 =
    // -0.75 and a2 = 0.125. Taps 2 and 4 of the shelves are not used, so both must stay
    // first-order.
    out[3] = -(l[3] + h[3]);
    out[4] = l[3] * h[3];
}

void MasterEQ_LowHighShelving::UpdateCoefficients(bool reset) {
    double taps[5];
    FoldedSection(taps);
    std::lock_guard guard(lock_);
    filter_.SetCoefficients(taps, reset);
}

void MasterEQ_LowHighShelving::SetSampleRate(uint32_t rate) {
    if (rate == rate_) return;
    rate_ = rate;
    low_.SetSampleRate(rate);
    high_.SetSampleRate(rate);
    UpdateCoefficients(true);
}

void MasterEQ_LowHighShelving::Reset() {
    std::lock_guard guard(lock_);
    filter_.ClearDelayLines();
}

// Leaves the floating-point mode to its callers, which set it before calling.
void MasterEQ_LowHighShelving::FilterBoth(double* const* channels, uint32_t frames) {
    std::lock_guard guard(lock_);
    filter_.Filter(0, channels[0], frames);
    filter_.Filter(1, channels[1], frames);
    filter_.FlushDenormals();
}

void MasterEQ_LowHighShelving::Process(double* const* channels, uint32_t frames) {
    platform::ScopedDspFloatMode mode(platform::kMxcsrFlushMode);
    FilterBoth(channels, frames);
}

// ---- user shelves with gain ramps ----

bool UserEQ_LowHighShelving::StepTowards(Designer& d, float targetDb) {
    const double g = d.GetGainDb();
    const double t = targetDb;
    // A step that lands within rounding of the target lands on it: 0.01 added
    // 300 times is not exactly 3, and a 3 dB change takes 300 steps.
    constexpr double kLanding = 1e-9;
    double next = g;
    // From 2.995 toward 3 the step would reach 3.005, so the gain becomes exactly 3. The callers
    // detect the end of a ramp by exact equality and rely on this.
    if (g < t) next = g + kRampStepDb >= t - kLanding ? t : g + kRampStepDb;
    else if (g > t) next = g - kRampStepDb <= t + kLanding ? t : g - kRampStepDb;
    if (next == g) return false;
    d.SetGainDb(next);
    return true;
}

void UserEQ_LowHighShelving::UpdateCoefficients(bool reset) {
    // Both gains jump straight to their targets, so a rate change ends a running ramp at once.
    low_.SetGainDb(lowTarget_);
    high_.SetGainDb(highTarget_);
    MasterEQ_LowHighShelving::UpdateCoefficients(reset);
}

void UserEQ_LowHighShelving::Process(double* const* channels, uint32_t frames) {
    platform::ScopedDspFloatMode mode(platform::kMxcsrFlushMode);
    if (low_.GetGainDb() == double(lowTarget_.load()) && high_.GetGainDb() == double(highTarget_.load())) {
        FilterBoth(channels, frames);
        return;
    }
    // Click-free: the gains move 0.01 dB per 8 frames and the memory is kept.
    double* ch[2] = {channels[0], channels[1]};
    for (uint32_t done = 0; done < frames; done += kRampFrames) {
        // The last group may be short but still takes a full step: 20 frames run as 8, 8 and 4 and
        // move the gain by up to 0.03 dB. In full groups a 3 dB change takes 2400 frames, about
        // 6.8 ms at 352800 Hz.
        const uint32_t n = std::min(kRampFrames, frames - done);
        StepTowards(low_, lowTarget_);
        StepTowards(high_, highTarget_);
        // The base version is named on purpose: this class's own override would set the gains to
        // their targets and cut the ramp short.
        MasterEQ_LowHighShelving::UpdateCoefficients(false);
        // Taken after the call above has released it, and anew for each group, so a control call
        // can get in between groups.
        std::lock_guard guard(lock_);
        filter_.Filter(0, ch[0], n);
        filter_.Filter(1, ch[1], n);
        ch[0] += n;
        ch[1] += n;
    }
}

// ---- user shelves plus the mid band ----

UserLowMidHighEQ::UserLowMidHighEQ() {
    mid_.SetType(Designer::kPeaking);
    mid_.SetSampleRate(rate_);
    mid_.SetFrequency(1000.0);
    mid_.SetQ(1.0);
    UserLowMidHighEQ::UpdateCoefficients(true);
}

void UserLowMidHighEQ::UpdateCoefficients(bool reset) {
    // Loads the shelves under their own lock, which is free again before midLock_ is taken.
    UserEQ_LowHighShelving::UpdateCoefficients(reset);
    mid_.SetGainDb(midTarget_);
    double taps[5];
    SectionTaps(mid_, midEnabled_, taps);
    std::lock_guard guard(midLock_);
    midFilter_.SetCoefficients(taps, reset);
}

void UserLowMidHighEQ::Process(double* const* channels, uint32_t frames) {
    UserEQ_LowHighShelving::Process(channels, frames);
    platform::ScopedDspFloatMode mode(platform::kMxcsrFlushMode);
    // The mid gain is tested apart from the shelves, so the mid band can filter the whole block at
    // once while they ramp, or the other way round.
    if (mid_.GetGainDb() == double(midTarget_.load())) {
        std::lock_guard guard(midLock_);
        midFilter_.Filter(0, channels[0], frames);
        midFilter_.Filter(1, channels[1], frames);
        midFilter_.FlushDenormals();
        return;
    }
    double* ch[2] = {channels[0], channels[1]};
    for (uint32_t done = 0; done < frames; done += kRampFrames) {
        const uint32_t n = std::min(kRampFrames, frames - done);
        StepTowards(mid_, midTarget_);
        double taps[5];
        SectionTaps(mid_, midEnabled_, taps);
        std::lock_guard guard(midLock_);
        // Keeping the delay lines lets the output run on across the small gain step; clearing them
        // would break the signal every 8 frames.
        midFilter_.SetCoefficients(taps, false);
        midFilter_.Filter(0, ch[0], n);
        midFilter_.Filter(1, ch[1], n);
        ch[0] += n;
        ch[1] += n;
    }
}

void UserLowMidHighEQ::SetSampleRate(uint32_t rate) {
    if (rate == rate_) return;
    rate_ = rate;
    // All three designers get the new rate before the single update, so no taps are computed from
    // a mix of old and new rates.
    low_.SetSampleRate(rate);
    mid_.SetSampleRate(rate);
    high_.SetSampleRate(rate);
    UpdateCoefficients(true);
}

void UserLowMidHighEQ::Reset() {
    // Only the filters' memory is cleared; taps, gains and targets stay, so a ramp in progress
    // carries on.
    MasterEQ_LowHighShelving::Reset();
    std::lock_guard guard(midLock_);
    midFilter_.ClearDelayLines();
}

}  // namespace mastrix
