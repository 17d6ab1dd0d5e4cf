/*
 * Shapes a song's volume at its start and end, placing the fades by a running sample position. The
 * setters for length, fades and rate recompute one set of sample counts, which the state query and
 * the block processing both read. Requested times stay apart from the fitted ones, so a later
 * change of length or rate starts again from what was asked.
 */
#include <shared/dsp/control/CFadeControl.h>

#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>
#include <limits>

namespace {
int32_t toSamples(double seconds, uint32_t rate) {
    const double s = seconds * rate;
    // Written as a negated test so that NaN gives 0, just as negative times do; the cap on the
    // next line keeps the cast in range.
    if (!(s > 0.0)) return 0;
    return s >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(s);
}
}  // namespace

double CFadeControl::SetSongLengthSeconds(double seconds) {
    songLength_ = seconds;
    UpdateSampleCounts();
    return songLength_;
}

double CFadeControl::SetFadeInSeconds(double seconds) {
    requestedFadeIn_ = seconds;
    UpdateSampleCounts();
    return fadeInSeconds_;
}

double CFadeControl::SetFadeOutSeconds(double seconds) {
    requestedFadeOut_ = seconds;
    UpdateSampleCounts();
    return fadeOutSeconds_;
}

int32_t CFadeControl::SetFadeInType(int32_t type) {
    fadeInType_ = type;
    UpdateSampleCounts();
    return fadeInType_;
}

int32_t CFadeControl::SetFadeOutType(int32_t type) {
    fadeOutType_ = type;
    UpdateSampleCounts();
    return fadeOutType_;
}

void CFadeControl::SetStartSeconds(double seconds) {
    startOffset_ = static_cast<uint32_t>(std::max(0.0, seconds * sampleRate_));
}

void CFadeControl::SetPositionSeconds(double seconds) { position_ = static_cast<int64_t>(seconds * sampleRate_); }

uint32_t CFadeControl::SetSampleRate(uint32_t sampleRate) {
    if (sampleRate == sampleRate_ || sampleRate == 0) return sampleRate_;
    // Position and start offset are rescaled while sampleRate_ still holds the old rate, which
    // keeps their place in time: 44100 at 44.1 kHz becomes 48000 at 48 kHz.
    position_ = static_cast<int64_t>(static_cast<double>(position_) / sampleRate_ * sampleRate);
    startOffset_ = static_cast<uint32_t>(static_cast<double>(startOffset_) / sampleRate_ * sampleRate);
    sampleRate_ = sampleRate;
    UpdateSampleCounts();
    return sampleRate_;
}

void CFadeControl::UpdateSampleCounts() {
    const double length = songLength_ * sampleRate_;
    songLengthSamples_ = length > 0.0 ? static_cast<int64_t>(length) : 0;
    int64_t in = fadeInType_ > 0 ? toSamples(requestedFadeIn_, sampleRate_) : 0;
    int64_t out = fadeOutType_ > 0 ? toSamples(requestedFadeOut_, sampleRate_) : 0;
    // The fades together must leave at least one second of the song untouched:
    // both shrink by the same amount (half the excess each, rounded up).
    const int64_t room = std::max<int64_t>(0, songLengthSamples_ - sampleRate_);
    if (in + out > room) {
        // At a rate of 1000, a 10 s song has room 9000; fades of 6000 and 5000 exceed it by 2000,
        // so each loses 1000, leaving 5000 and 4000.
        const int64_t cut = (in + out - room + 1) / 2;
        in = std::max<int64_t>(0, in - cut);
        out = std::max<int64_t>(0, out - cut);
    }
    fadeInSamples_ = static_cast<int32_t>(in);
    fadeOutSamples_ = static_cast<int32_t>(out);
    fadeInSeconds_ = static_cast<double>(fadeInSamples_) / sampleRate_;
    fadeOutSeconds_ = static_cast<double>(fadeOutSamples_) / sampleRate_;
}

int32_t CFadeControl::GetState() const {
    const int64_t r = position_ - static_cast<int64_t>(startOffset_);
    // q counts from the start of the fade-out: with 10000 song samples and a 4000-sample fade, q
    // is 0 at 6000 and silence begins at 10000.
    const int64_t q = r - (songLengthSamples_ - fadeOutSamples_);
    if (fadeInSamples_ > 0 && r < fadeInSamples_) return r >= 0 ? kInFade : kSilent;
    if (fadeOutSamples_ > 0 && q > 0) return q < fadeOutSamples_ ? kInFade : kSilent;
    return kUnity;
}

int32_t CFadeControl::Process(float* const* channels, int32_t count) {
    if (count <= 0) return count;
    const int64_t r = position_ - static_cast<int64_t>(startOffset_);
    const int64_t q = r - (songLengthSamples_ - fadeOutSamples_);
    const auto n = static_cast<uint32_t>(count);
    if (fadeInSamples_ > 0 && r < fadeInSamples_) {
        dsp::ApplyFadeInRamp(channels_, channels, channels, n, fadeInType_ - 1, r,
                                  static_cast<uint32_t>(fadeInSamples_));
    } else if (fadeOutSamples_ > 0 && q + count > 0) {
        // q is negative when the fade starts inside this block: -100 with 512 samples puts the
        // start 100 samples in. Fade types count from 1 here, from 0 in the ramp helper.
        dsp::ApplyFadeOutRamp(channels_, channels, channels, n, fadeOutType_ - 1, q,
                                   static_cast<uint32_t>(fadeOutSamples_));
    }
    position_ += count;
    return count;
}
