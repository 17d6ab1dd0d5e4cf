/*
 * Runs float PCM blocks through inversion, DC cut, gain, phono EQ, pan and fades, then records the
 * peaks. The player class adds its volume stage after that chain, and the DSD class puts a mute
 * ramp before it. Overrides hold the re-entrant lock across calls to their base class, so a change
 * that spans several stages lands between two blocks. The peaks are atomics, so a meter can take
 * and clear them without the lock. Activity is worked out from the stage settings, the fade and
 * mute states and whether the last block bypassed the volume.
 */
#include <shared/dsp/control/CDynamicControl.h>

#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>
#include <mutex>

namespace Lumivex {

namespace {
// The cap is applied while channels_ is initialised. That member is declared before the stages, so
// they are all built with the capped count; keep that declaration order.
uint16_t servedChannels(uint16_t channels) { return std::min(channels, CDynamicControl::kMaxChannels); }
}  // namespace

// ---- CDynamicControl ----

CDynamicControl::CDynamicControl(uint16_t channels)
    : channels_(servedChannels(channels)),
      dcCut_(channels_),
      gain_(channels_),
      pan_(std::min<uint16_t>(channels_, 2)),
      fade_(channels_),
      phono_(channels_),
      invert_(channels_) {
    // The marker is below any magnitude, so even a block of pure zeros replaces it and counts as a
    // reading.
    for (auto& peak : peaks_) peak.store(kNoPeak, std::memory_order_relaxed);
}

float CDynamicControl::SetGainDb(float db) {
    std::lock_guard guard(lock_);
    return gain_.SetGainDb(db);
}

float CDynamicControl::SetPan(float pan) {
    std::lock_guard guard(lock_);
    return pan_.SetPan(pan);
}

bool CDynamicControl::SetDcCut(bool on) {
    std::lock_guard guard(lock_);
    dcCut_.SetEnabled(on);
    return dcCut_.IsEnabled();
}

// One hold of the lock covers all four values, so no block runs with a new fade-in and an old
// fade-out.
void CDynamicControl::SetFade(int32_t fadeInType, float fadeInSeconds, int32_t fadeOutType, float fadeOutSeconds) {
    std::lock_guard guard(lock_);
    fade_.SetFadeInType(fadeInType);
    fade_.SetFadeInSeconds(fadeInSeconds);
    fade_.SetFadeOutType(fadeOutType);
    fade_.SetFadeOutSeconds(fadeOutSeconds);
}

int32_t CDynamicControl::SetPhonoEqType(int32_t type) {
    std::lock_guard guard(lock_);
    return phono_.SetType(type);
}

bool CDynamicControl::SetInvert(bool on) {
    std::lock_guard guard(lock_);
    invert_.SetInvert(on);
    return on;
}

float CDynamicControl::GetGainDb() const {
    std::lock_guard guard(lock_);
    return gain_.GetGainDb();
}

float CDynamicControl::GetPan() const {
    std::lock_guard guard(lock_);
    return pan_.GetPan();
}

bool CDynamicControl::GetDcCut() const {
    std::lock_guard guard(lock_);
    return dcCut_.IsEnabled();
}

void CDynamicControl::GetFade(int32_t& fadeInType, float& fadeInSeconds, int32_t& fadeOutType,
                              float& fadeOutSeconds) const {
    std::lock_guard guard(lock_);
    fadeInType = fade_.GetFadeInType();
    // These are the lengths in effect, which are kept apart from the requested ones that IsNeutral
    // tests.
    fadeInSeconds = static_cast<float>(fade_.GetFadeInSeconds());
    fadeOutType = fade_.GetFadeOutType();
    fadeOutSeconds = static_cast<float>(fade_.GetFadeOutSeconds());
}

int32_t CDynamicControl::GetPhonoEqType() const {
    std::lock_guard guard(lock_);
    return phono_.GetType();
}

bool CDynamicControl::GetInvert() const {
    std::lock_guard guard(lock_);
    return invert_.GetInvert();
}

// The lock is held for the whole array, so inversion cannot be switched halfway through it. A long
// array makes setters and the audio thread wait that long.
void CDynamicControl::InvertInt(int32_t count, int32_t* const* channels) const {
    std::lock_guard guard(lock_);
    invert_.ProcessInt(count, channels);
}

int32_t CDynamicControl::InvertDsd(int32_t bits, uint8_t* const* channels) const {
    std::lock_guard guard(lock_);
    return invert_.ProcessDsd(bits, channels);
}

uint32_t CDynamicControl::SetSampleRate(uint32_t sampleRate) {
    std::lock_guard guard(lock_);
    if (sampleRate == 0) return fade_.GetSampleRate();  // no stage can be designed for it
    dcCut_.SetSampleRate(sampleRate);
    phono_.SetSampleRate(static_cast<int32_t>(sampleRate));
    return fade_.SetSampleRate(sampleRate);
}

uint32_t CDynamicControl::GetSampleRate() const {
    std::lock_guard guard(lock_);
    return fade_.GetSampleRate();
}

// Reading and clearing are one atomic step; with a separate load and store, a peak raised in
// between would be lost.
float CDynamicControl::TakePeak(uint16_t channel) {
    if (channel >= channels_) return kNoPeak;
    return peaks_[channel].exchange(kNoPeak, std::memory_order_acq_rel);
}

float CDynamicControl::GetPeakLevel(uint16_t channel) {
    const float peak = TakePeak(channel);
    // The exact comparison is sound because the marker is stored and returned without arithmetic.
    // A measured peak of 0.0 is a reading and goes through the lookup.
    return peak == kNoPeak ? kNoLevelDb : dsp::LevelToDbLookup(peak);
}

int32_t CDynamicControl::ProcessInto(const float* const* in, float* const* out, int32_t count) {
    // The helper takes the destination before the source. The copy needs no lock, since it touches
    // no stage; Process then works in place on the output and leaves the input as it was.
    if (count > 0) dsp::CopyChannels(channels_, out, in, static_cast<uint32_t>(count));
    return Process(out, count);
}

int32_t CDynamicControl::Process(float* const* channels, int32_t count) {
    std::lock_guard guard(lock_);
    RunChain(channels, count);
    return count;
}

// The caller must hold the lock. Peaks are taken after the fades but before a player's volume
// stage, which is why the player's GetPeakLevel applies that gain itself.
void CDynamicControl::RunChain(float* const* channels, int32_t count) {
    // A negative count would become a huge unsigned one in the calls below.
    if (count <= 0) return;
    invert_.Process(count, channels);
    dcCut_.Process(channels, static_cast<uint32_t>(count));
    gain_.Process(channels, count);
    phono_.Process(channels, count);
    pan_.Process(channels, count);
    fade_.Process(channels, count);
    for (uint16_t c = 0; c < channels_; ++c) {
        if (channels[c] == nullptr) continue;
        const float peak = dsp::GetPeakAbs(static_cast<uint32_t>(count), channels[c]);
        float stored = peaks_[c].load(std::memory_order_relaxed);
        // A failed exchange reloads stored, and the loop ends once the peak is in or a larger one
        // is there. If a meter clears 0.5 to the marker while 0.8 is being stored, the exchange
        // fails, stored becomes -1 and the next round stores 0.8.
        while (peak > stored && !peaks_[c].compare_exchange_weak(stored, peak, std::memory_order_acq_rel)) {
        }
    }
}

CDynamicControl::Activity CDynamicControl::ChainActivity() const {
    // The fade is asked first: where it silences the block, the other settings no longer matter,
    // and inside a fade the samples change even if everything else is at rest.
    switch (fade_.GetState()) {
        case CFadeControl::kSilent:
            return kSilent;
        case CFadeControl::kInFade:
            return kActive;
        default:
            break;
    }
    const bool changes = gain_.GetGainDb() != 0.0f || pan_.GetPan() != 0.0f || dcCut_.IsEnabled() ||
                         phono_.GetType() != 0 || invert_.GetInvert();
    return changes ? kActive : kUnchanged;
}

CDynamicControl::Activity CDynamicControl::IsActive() const {
    std::lock_guard guard(lock_);
    return ChainActivity();
}

bool CDynamicControl::IsNeutral() const {
    std::lock_guard guard(lock_);
    // Judges the whole song rather than the present position: a fade still to come counts here,
    // while ChainActivity reports it only once the timeline reaches it. A type without a length,
    // or a length without a type, is no fade.
    const bool fadeIn = fade_.GetFadeInType() > 0 && fade_.GetRequestedFadeInSeconds() > 0.0;
    const bool fadeOut = fade_.GetFadeOutType() > 0 && fade_.GetRequestedFadeOutSeconds() > 0.0;
    return gain_.GetGainDb() == 0.0f && pan_.GetPan() == 0.0f && !dcCut_.IsEnabled() && phono_.GetType() == 0 &&
           !invert_.GetInvert() && !fadeIn && !fadeOut;
}

void CDynamicControl::ResetMeters() {
    for (auto& peak : peaks_) peak.store(kNoPeak, std::memory_order_relaxed);
}

void CDynamicControl::ResetDcCutAndMeters() {
    {
        std::lock_guard guard(lock_);
        dcCut_.Reset();
    }
    // The meters are atomics, so the lock is released before they are cleared.
    ResetMeters();
}

void CDynamicControl::SetFadePosition(double seconds) {
    std::lock_guard guard(lock_);
    fade_.SetPositionSeconds(seconds);
}

void CDynamicControl::SetFadeStart(double seconds) {
    std::lock_guard guard(lock_);
    fade_.SetStartSeconds(seconds);
}

void CDynamicControl::SetSongLength(double seconds) {
    std::lock_guard guard(lock_);
    fade_.SetSongLengthSeconds(seconds);
}

int64_t CDynamicControl::GetFadeOutStart() const {
    std::lock_guard guard(lock_);
    return fade_.GetFadeOutStart();
}

int32_t CDynamicControl::GetFadeInSamples() const {
    std::lock_guard guard(lock_);
    return fade_.GetFadeInSamples();
}

double CDynamicControl::GetFadeInSeconds() const {
    std::lock_guard guard(lock_);
    return fade_.GetFadeInSeconds();
}

double CDynamicControl::GetFadeOutSeconds() const {
    std::lock_guard guard(lock_);
    return fade_.GetFadeOutSeconds();
}

int32_t CDynamicControl::GetFadeState() const {
    std::lock_guard guard(lock_);
    return fade_.GetState();
}

// ---- DynamicControlForPlayer ----

DynamicControlForPlayer::DynamicControlForPlayer(uint16_t channels) : CDynamicControl(channels), volume_(channels) {}

float DynamicControlForPlayer::SetGainOffsetDb(float db) {
    std::lock_guard guard(lock_);
    volume_.SetGainOffsetDb(db);
    return db;
}

float DynamicControlForPlayer::SetVolumeDb(float db) {
    std::lock_guard guard(lock_);
    volume_.SetVolumeDb(db);
    return db;
}

float DynamicControlForPlayer::GetGainOffsetDb() const {
    std::lock_guard guard(lock_);
    return volume_.GetGainOffsetDb();
}

float DynamicControlForPlayer::GetVolumeDb() const {
    std::lock_guard guard(lock_);
    return volume_.GetVolumeDb();
}

// The outer lock keeps a block from running with the volume ramp at the new rate and the chain
// still at the old one. The base class takes the lock again, which works only because it is
// re-entrant.
uint32_t DynamicControlForPlayer::SetSampleRate(uint32_t sampleRate) {
    std::lock_guard guard(lock_);
    if (sampleRate == 0) return fade_.GetSampleRate();
    volume_.SetSampleRate(sampleRate);
    return CDynamicControl::SetSampleRate(sampleRate);
}

float DynamicControlForPlayer::GetPeakLevel(uint16_t channel) {
    const float peak = TakePeak(channel);
    if (peak == kNoPeak) return kNoLevelDb;  // "no reading" stays recognisable
    // The level as it leaves the volume stage, rounded up to the meter's step
    // once: a level rounded up first and then offset would read up to a step
    // high, so a song whose ReplayGain brings it just below full scale would
    // show a clip that its output does not have.
    std::lock_guard guard(lock_);
    // The target gain is used, not the current one, so a reading during a ramp already shows the
    // level the volume is heading for. At 0 dB in total the target is 1.0 and the peak passes
    // unchanged.
    return dsp::LevelToDbLookup(peak * volume_.GetTargetGain());
}

int32_t DynamicControlForPlayer::ProcessInto(const float* const* in, float* const* out, int32_t count) {
    if (count > 0) dsp::CopyChannels(channels_, out, in, static_cast<uint32_t>(count));
    return Process(out, count);
}

int32_t DynamicControlForPlayer::Process(float* const* channels, int32_t count) {
    std::lock_guard guard(lock_);
    RunChain(channels, count);
    // The flag records what this block did, for IsActive to read later. It starts as false, so an
    // otherwise unchanged chain is reported as active until a block has found the volume bypassed.
    if (!volume_.IsBypassed()) {
        volume_.Process(channels, count);
        volumeBypassed_ = false;
    } else {
        volumeBypassed_ = true;
    }
    return count;
}

CDynamicControl::Activity DynamicControlForPlayer::IsActive() const {
    std::lock_guard guard(lock_);
    const Activity s = ChainActivity();
    // Only kUnchanged is raised to kActive; a silent chain stays silent whatever the volume does
    // to it.
    return s == kUnchanged && !volumeBypassed_ ? kActive : s;
}

bool DynamicControlForPlayer::IsVolumeBypassed() const {
    std::lock_guard guard(lock_);
    return volumeBypassed_;
}

// ---- CDsdPlayerDynamicControl ----

CDsdPlayerDynamicControl::CDsdPlayerDynamicControl(uint16_t channels)
    : DynamicControlForPlayer(channels), mute_(channels_) {}

// The pointer is not owned, so a listener has to be removed before it is destroyed. Adding one
// twice makes it hear each change twice.
void CDsdPlayerDynamicControl::AddListener(CDynamicControlListener* listener) {
    std::lock_guard guard(lock_);
    listeners_.push_back(listener);
}

void CDsdPlayerDynamicControl::RemoveListener(CDynamicControlListener* listener) {
    std::lock_guard guard(lock_);
    // Drops all entries of this listener, including repeated ones, and does nothing if it was not
    // added.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// Called with the lock held, so a slow listener delays the audio thread. A listener may call back
// into this object on the same thread, but must not add or remove listeners, which would
// invalidate the loop over the vector.
void CDsdPlayerDynamicControl::NotifyListeners(float totalDb) {
    for (auto* listener : listeners_) listener->OnGainChanged(totalDb);
}

float CDsdPlayerDynamicControl::SetGainDb(float db) {
    std::lock_guard guard(lock_);
    if (db != gain_.GetGainDb()) {
        // The total is built from the new value because the gain stage has not taken it yet. With
        // gain going from 0 to -3, an offset of -6 and a volume of -10, listeners get -19. No
        // block can run between the two steps.
        NotifyListeners(db + volume_.GetGainOffsetDb() + volume_.GetVolumeDb());
        gain_.SetGainDb(db);
    }
    return gain_.GetGainDb();
}

float CDsdPlayerDynamicControl::SetGainOffsetDb(float db) {
    std::lock_guard guard(lock_);
    // Setting the same value again notifies nobody.
    if (db != volume_.GetGainOffsetDb()) {
        volume_.SetGainOffsetDb(db);
        NotifyListeners(gain_.GetGainDb() + db + volume_.GetVolumeDb());
    }
    return db;
}

float CDsdPlayerDynamicControl::SetVolumeDb(float db) {
    std::lock_guard guard(lock_);
    if (db != volume_.GetVolumeDb()) {
        volume_.SetVolumeDb(db);
        NotifyListeners(gain_.GetGainDb() + volume_.GetGainOffsetDb() + db);
    }
    return db;
}

void CDsdPlayerDynamicControl::SetFade(int32_t fadeInType, float fadeInSeconds, int32_t fadeOutType,
                                       float fadeOutSeconds) {
    std::lock_guard guard(lock_);
    // The base call comes first because the length saved below is the one the fade stage reports
    // afterwards. The outer lock hides the state in between, where a too short fade-out is still
    // set.
    CDynamicControl::SetFade(fadeInType, fadeInSeconds, fadeOutType, fadeOutSeconds);
    callerFadeOutType_ = fadeOutType;
    callerFadeOutSeconds_ = static_cast<float>(fade_.GetFadeOutSeconds());
    // The limit itself is included: a fade-out of 0.02 s is lengthened to 0.05 s, and one of
    // exactly 0.05 s keeps its length but becomes linear.
    if (fade_.GetFadeOutSeconds() <= kMinimumFadeOutSeconds) {
        // A DSD stream that stops dead clicks: force a short linear fade-out.
        const double fadeIn = fade_.GetFadeInSeconds();
        fade_.SetFadeInType(fade_.GetFadeInType());
        fade_.SetFadeInSeconds(fadeIn);
        fade_.SetFadeOutType(1);
        fade_.SetFadeOutSeconds(kMinimumFadeOutSeconds);
    }
}

void CDsdPlayerDynamicControl::GetFade(int32_t& fadeInType, float& fadeInSeconds, int32_t& fadeOutType,
                                       float& fadeOutSeconds) const {
    std::lock_guard guard(lock_);
    fadeInType = fade_.GetFadeInType();
    fadeInSeconds = static_cast<float>(fade_.GetFadeInSeconds());
    // The saved values hide the forced fade-out; the fade stage itself would report type 1 and
    // 0.05 s.
    fadeOutType = callerFadeOutType_;
    fadeOutSeconds = callerFadeOutSeconds_;
}

uint32_t CDsdPlayerDynamicControl::SetSampleRate(uint32_t sampleRate) {
    std::lock_guard guard(lock_);
    if (sampleRate == 0) return fade_.GetSampleRate();
    // The mute ramp is counted in samples, so it must follow the rate to stay at 50 ms: 141120
    // samples at 2822400 Hz.
    mute_.SetSampleRate(static_cast<int32_t>(sampleRate));
    return DynamicControlForPlayer::SetSampleRate(sampleRate);
}

// The caller must hold the lock. Mute outranks the chain: muted is silent whatever the settings
// are, and a running ramp changes the samples, so an unchanged chain counts as active until the
// ramp ends.
CDynamicControl::Activity CDsdPlayerDynamicControl::ActivityLocked() const {
    switch (mute_.GetState()) {
        case CNoiselessMuteController::kMuted:
            return kSilent;
        case CNoiselessMuteController::kPlaying: {
            const Activity s = ChainActivity();
            return s == kUnchanged && !volumeBypassed_ ? kActive : s;
        }
        default:
            return ChainActivity() == kSilent ? kSilent : kActive;
    }
}

CDynamicControl::Activity CDsdPlayerDynamicControl::IsActive() const {
    std::lock_guard guard(lock_);
    return ActivityLocked();
}

bool CDsdPlayerDynamicControl::SetMute(bool mute) {
    std::lock_guard guard(lock_);
    mute_.SetMute(mute);
    return mute;
}

void CDsdPlayerDynamicControl::SetMuteImmediate(bool mute) {
    std::lock_guard guard(lock_);
    mute_.Reset(mute);
}

int32_t CDsdPlayerDynamicControl::GetMuteState() const {
    std::lock_guard guard(lock_);
    return mute_.GetState();
}

// Takes the lock itself and keeps it throughout, so no setter can come between the two activity
// readings and the block.
int32_t CDsdPlayerDynamicControl::ProcessLocked(float* const* channels, int32_t& state, int32_t count) {
    std::lock_guard guard(lock_);
    const Activity before = ActivityLocked();
    // The mute runs ahead of the chain, so the peaks show the muted signal. The chain runs even
    // while muted, which keeps the song position and its fades moving.
    mute_.Process(count, channels);
    DynamicControlForPlayer::Process(channels, count);
    const Activity after = ActivityLocked();
    // A block that starts playing and ends muted still carried signal, so a change counts as
    // active. The same holds for the first block that finds the volume bypassed: active before,
    // unchanged after, reported as active.
    state = before == after ? before : kActive;
    return count;
}

}  // namespace Lumivex
