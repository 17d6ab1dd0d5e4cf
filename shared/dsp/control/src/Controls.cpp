/*
 * Applies gain, pan, inversion, phono equalisation and gradual muting to blocks of audio, in place
 * through an array of channel pointers. Setters work out gains, curves or ramp lengths ahead, so
 * the block calls only apply them, and a stage at its neutral setting returns without touching the
 * samples. The equaliser and the mute also carry state from block to block, so their blocks must
 * arrive in order.
 */
#include <shared/dsp/control/Controls.h>

#include <shared/dsp/helpers/AudioHelpers.h>

#include <cmath>
#include <numbers>

// ---- gain ----

float CGainControl::SetGainDb(float gainDb) {
    gainDb_ = gainDb;
    linearGain_ = audiofile::DbToGain(gainDb);
    return gainDb_;
}

int32_t CGainControl::Process(float* const* channels, int32_t count) {
    if (linearGain_ != 1.0f && count > 0)
        dsp::ApplyGain(channels_, channels, channels, static_cast<uint32_t>(count), linearGain_);
    return count;
}

// ---- pan ----

namespace {
// Scales the cosine and sine so that the middle of the pan curve meets the centred gain: cos(pi/4)
// times this is 1.
constexpr float kSqrt2 = 1.41421354f;
}

float CPanControl::SetPan(float pan) {
    // Mono cannot be panned, so a request there is stored and returned as 0.
    if (channels_ < 2 || pan == 0.0f) {
        Centre();
        return pan_;
    }
    centred_ = 0;
    // The ends are set outright, since a cosine computed at pi/2 is not exactly 0 and would leave
    // a trace in the silent channel.
    if (pan <= -1.0f) {
        pan_ = -1.0f;
        gain0_ = kSqrt2;
        gain1_ = 0.0f;
    } else if (pan >= 1.0f) {
        pan_ = 1.0f;
        gain0_ = 0.0f;
        gain1_ = kSqrt2;
    } else {
        pan_ = pan;
        // Pan 0.5 gives b = 3pi/8 and gains of about 0.541 and 1.307; the squares of the two gains
        // add up to 2 along the whole curve.
        const double b = (pan + 1.0) * std::numbers::pi / 4.0;
        gain0_ = static_cast<float>(std::cos(b) * kSqrt2);
        gain1_ = static_cast<float>(std::sin(b) * kSqrt2);
    }
    return pan_;
}

void CPanControl::Centre() {
    pan_ = 0.0f;
    gain0_ = gain1_ = 1.0f;
    centred_ = 1;
}

int32_t CPanControl::Process(float* const* channels, int32_t count) {
    if (centred_ || channels_ < 2) return count;
    const float gains[2] = {gain0_, gain1_};
    for (int c = 0; c < 2; ++c) {
        if (channels[c] == nullptr) continue;
        for (int32_t i = 0; i < count; ++i) channels[c][i] *= gains[c];
    }
    return count;
}

// ---- invert ----

void CInvertControl::Process(int32_t count, float* const* channels) const {
    if (!invert_) return;
    for (int32_t c = 0; c < channels_; ++c)
        if (channels[c])
            for (int32_t i = 0; i < count; ++i) channels[c][i] = -channels[c][i];
}

void CInvertControl::ProcessInt(int32_t count, int32_t* const* channels) const {
    // The complement stands in for negation because -INT_MIN does not fit: INT_MIN becomes
    // INT_MAX, and 5 becomes -6.
    if (!invert_) return;
    for (int32_t c = 0; c < channels_; ++c)
        if (channels[c])
            for (int32_t i = 0; i < count; ++i) channels[c][i] = ~channels[c][i];
}

int32_t CInvertControl::ProcessDsd(int32_t bitCount, uint8_t* const* channels) const {
    if (!invert_) return bitCount;
    // Only whole bytes are flipped: 12 bits give one byte and a return of 8, and the last 4 bits
    // stay as they were.
    const int32_t bytes = bitCount / 8;
    for (int32_t c = 0; c < channels_; ++c)
        if (channels[c])
            for (int32_t i = 0; i < bytes; ++i) channels[c][i] = static_cast<uint8_t>(~channels[c][i]);
    return bytes * 8;
}

// ---- phono EQ ----

namespace {
// Band 0 curve of each phono type (designer types); type 2 adds the rumble
// high-pass in band 1.
constexpr int32_t kBand0Curve[] = {0, 4, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr int32_t kRumbleCurve = 12;
}  // namespace

CPhonoEQControl::CPhonoEQControl(int32_t channels) : channels_(channels) { Rebuild(); }

int32_t CPhonoEQControl::SetType(int32_t type) {
    // An unchanged type must not rebuild, as that would clear the filter state in the middle of a
    // song.
    if (type != type_) {
        type_ = type;
        Rebuild();
    }
    return type_;
}

void CPhonoEQControl::SetSampleRate(int32_t sampleRate) {
    if (sampleRate != sampleRate_) {
        sampleRate_ = sampleRate;
        Rebuild();
    }
}

void CPhonoEQControl::Rebuild() {
    // Guards the table lookup below; a type outside the range leaves both bands flat.
    const bool known = type_ >= kRiaa && type_ <= kPostwar78;
    for (auto& eq : equalizers_) {
        // Flat first: both bands give their sections back and the state clears.
        eq.SetType(0, 0);
        eq.SetType(0, 1);
        eq.SetSampleRate(sampleRate_);
        eq.Reset();
        if (known) eq.SetType(kBand0Curve[type_], 0);
        if (type_ == kRiaaIec) eq.SetType(kRumbleCurve, 1);
    }
}

int32_t CPhonoEQControl::Process(float* const* channels, int32_t count) {
    if (type_ == kOff) return count;
    for (int32_t c = 0; c < 2 && c < channels_; ++c)
        if (channels[c]) equalizers_[c].Process(channels[c], count);
    return count;
}

// ---- noiseless mute ----

void CNoiselessMuteController::Reset(bool muted) {
    position_ = 0;
    state_ = muted ? kMuted : kPlaying;
}

void CNoiselessMuteController::SetMute(bool muted) {
    if (muted) {
        if (state_ == kPlaying) {
            state_ = kRampingDown;
        } else if (state_ == kRampingUp) {
            // Mirrors the position so that the gain carries on without a jump: 30000 of 141120
            // going up becomes 111120 going down.
            position_ = rampLength_ - position_;
            state_ = kRampingDown;
        }
    } else {
        if (state_ == kMuted) {
            state_ = kRampingUp;
        } else if (state_ == kRampingDown) {
            position_ = rampLength_ - position_;
            state_ = kRampingUp;
        }
    }
}

void CNoiselessMuteController::SetSampleRate(int32_t sampleRate) {
    if (sampleRate != sampleRate_) {
        sampleRate_ = sampleRate;
        rampLength_ = static_cast<int32_t>(static_cast<int64_t>(sampleRate) * kRampMs / 1000);
    }
}

int32_t CNoiselessMuteController::Process(int32_t count, float* const* channels) {
    if (count <= 0) return count;
    const auto n = static_cast<uint32_t>(count);
    const auto length = static_cast<uint32_t>(rampLength_);
    switch (state_) {
        case kMuted:
            dsp::ClearChannels(channels_, channels, n);
            break;
        case kRampingUp:
            dsp::ApplyFadeInRamp(channels_, channels, channels, n, 0, position_, length);
            position_ += count;
            if (position_ >= rampLength_) {
                // SetMute leaves position_ alone when it starts from rest, so a finished ramp must
                // put it back to 0.
                position_ = 0;
                state_ = kPlaying;
            }
            break;
        case kRampingDown:
            dsp::ApplyFadeOutRamp(channels_, channels, channels, n, 0, position_, length);
            position_ += count;
            if (position_ >= rampLength_) {
                position_ = 0;
                state_ = kMuted;
            }
            break;
        default:
            break;
    }
    return count;
}
