/*
 * Plays silence and keeps the transport's clock by the frames passed to Process. The position is a
 * base time plus the counted output frames over the output rate: positionLocked derives it,
 * locateLocked sets a new base and zeroes the count, and both need mutex_ held. The transport
 * calls set the state, the position and the span to play; Process then advances them and ends the
 * span or the song. Nothing runs until Open has accepted a source. The song source at the end
 * answers reads with silence and keeps its own position.
 */
#include <player/engine/standin/StandInPlayer.h>

#include <algorithm>
#include <cstring>

namespace Lumivex {

namespace {
constexpr uint8_t kDsdIdle = 0x96;
}

uint32_t StandInPlayer::Process(const float* const*, float* const* outputs, uint32_t frames) {
    // Silence on two outputs: DSD idle bytes (frames / 8 per channel) or zeros.
    for (int c = 0; c < 2; ++c) {
        // A missing output is skipped, but the clock below still advances.
        if (!outputs || !outputs[c]) continue;
        if (dsdOutput_) std::memset(outputs[c], kDsdIdle, frames / 8);
        else std::fill(outputs[c], outputs[c] + frames, 0.0f);
    }
    bool finished = false;
    {
        std::lock_guard lock(mutex_);
        if (!source_) return 0;
        // The copy keeps the state this block began in, since state_ may turn to stopped before
        // the later tests.
        const int state = state_;
        if (state == kTransportStopped) return 0;
        switch (state) {
            case kTransportPlaying: outputCount_ += frames; break;
            // Each 0.5 s heard moves 3.5 s forward or 2.5 s back.
            case kTransportFastForward: outputCount_ += uint64_t{frames} * 7; break;
            case kTransportRewind: {
                // The frame count is unsigned and cannot run backwards, so rewinding sets a new
                // base each block. At 0 it stays there, still in the rewind state.
                const double t = std::max(0.0, positionLocked() - 5.0 * frames / outputRate_);
                baseTime_ = t;
                outputCount_ = 0;
                break;
            }
            case kTransportPlayFrom:
            case kTransportPlayTo:
                if (frames < spanRemaining_) {
                    outputCount_ += frames;
                    spanRemaining_ -= frames;
                } else {
                    // Counts just the rest of the span, not the whole block, so play-to ends
                    // exactly where it was asked from.
                    outputCount_ += spanRemaining_;
                    spanRemaining_ = 0;
                    state_ = kTransportStopped;
                    // Play-from returns to where it began; play-to stays where it ends.
                    if (state == kTransportPlayFrom) locateLocked(playFromStart_);
                    finished = true;
                }
                break;
            default: return 0;
        }
        // With repeat on, the state stays as it is and the position rests at the length; nothing
        // wraps to 0.
        if (!finished && positionLocked() >= length_ && !repeat_ &&
            (state == kTransportPlaying || state == kTransportFastForward)) {
            state_ = kTransportStopped;
            locateLocked(0.0);
            finished = true;
        }
    }
    // Called after the lock is released: mutex_ is not recursive, so a listener asking for the
    // position would otherwise deadlock.
    if (finished) NotifyFinished();
    return frames;
}

void StandInPlayer::Play() {
    std::lock_guard lock(mutex_);
    if (!source_) return;
    if (state_ == kTransportFastForward || state_ == kTransportRewind) locateLocked(positionLocked());
    state_ = kTransportPlaying;
}

void StandInPlayer::Pause() {
    std::lock_guard lock(mutex_);
    if (state_ == kTransportStopped) return;
    state_ = kTransportStopped;
    // Takes the clamped position as the new base, which drops frames counted past the end under
    // repeat. A paused play-from stays here and does not return to its start.
    locateLocked(positionLocked());
}

void StandInPlayer::Stop() {
    std::lock_guard lock(mutex_);
    state_ = kTransportStopped;
    if (positionLocked() > 0) locateLocked(0.0);
}

void StandInPlayer::FastForward() {
    std::lock_guard lock(mutex_);
    if (!source_ || state_ == kTransportFastForward) return;
    const double p = positionLocked();
    // Winding jumps 2 s ahead at once, except from the very start; locateLocked clamps the jump to
    // the length.
    locateLocked(p <= 0 ? 0.0 : p + 2.0);
    state_ = kTransportFastForward;
}

void StandInPlayer::Rewind() {
    std::lock_guard lock(mutex_);
    if (!source_ || state_ == kTransportRewind) return;
    locateLocked(positionLocked() - 3.0);
    state_ = kTransportRewind;
}

void StandInPlayer::PlayFrom() {
    std::lock_guard lock(mutex_);
    if (!source_ || state_ != kTransportStopped) return;
    playFromStart_ = positionLocked();
    // At most 2 s, or what is left: from 9.0 in a 10 s song at 44100 Hz it is 44100 frames. At the
    // end it is 0, and the next Process finishes the span.
    spanRemaining_ = static_cast<uint64_t>(std::min(std::max(length_ - playFromStart_, 0.0), 2.0) * outputRate_);
    state_ = kTransportPlayFrom;
}

void StandInPlayer::PlayTo() {
    std::lock_guard lock(mutex_);
    if (!source_ || state_ != kTransportStopped) return;
    const double p = positionLocked();
    // Uses the clamped result, so from 1.5 s the span starts at 0 and lasts 1.5 s rather than 2.
    const double q = locateLocked(p - 2.0);
    spanRemaining_ = p - q > 0 ? static_cast<uint64_t>((p - q) * outputRate_) : 0;
    state_ = kTransportPlayTo;
}

double StandInPlayer::Locate(double seconds) {
    std::lock_guard lock(mutex_);
    return locateLocked(seconds);
}

double StandInPlayer::LocatePercent(double percent) {
    {
        // The inner block frees the lock before GetPositionPercent takes it again.
        std::lock_guard lock(mutex_);
        locateLocked(source_ ? length_ * percent * 0.01 : 0.0);
    }
    return GetPositionPercent();
}

bool StandInPlayer::SetRepeat(bool repeat) {
    std::lock_guard lock(mutex_);
    repeat_ = repeat;
    return repeat_;
}

void StandInPlayer::GetPeakLevels(float* levels) {
    levels[0] = levels[1] = -200.0f;
}

double StandInPlayer::GetPosition() const {
    std::lock_guard lock(mutex_);
    return positionLocked();
}

double StandInPlayer::GetPositionPercent() const {
    std::lock_guard lock(mutex_);
    if (!source_ || length_ <= 0) return 0.0;
    return std::clamp(positionLocked() / length_ * 100.0, 0.0, 100.0);
}

bool StandInPlayer::GetRepeat() const {
    std::lock_guard lock(mutex_);
    return repeat_;
}

bool StandInPlayer::IsRepeatAtEnd() const {
    std::lock_guard lock(mutex_);
    return repeat_ && source_ && positionLocked() >= length_;
}

bool StandInPlayer::IsRepeatAtStart() const {
    std::lock_guard lock(mutex_);
    return repeat_ && state_ == kTransportRewind && source_ && positionLocked() <= 1.0;
}

bool StandInPlayer::Open(CAudioPlayerInput* source) {
    // Runs before the lock because Close takes it too. A refused source therefore still leaves the
    // player closed.
    Close();
    if (!source || !IsPlayableSourceRate(source->GetSampleRate())) return false;
    std::lock_guard lock(mutex_);
    source_ = source;
    length_ = source->GetLengthInSeconds();
    locateLocked(0.0);
    return true;
}

void StandInPlayer::Close() {
    std::lock_guard lock(mutex_);
    // Reset even when no source is open, while the repeat setting and ReplayGain outlast a Close.
    volumeDb_ = 0.0;
    if (!source_) return;
    state_ = kTransportStopped;
    source_ = nullptr;
    length_ = 0.0;
    markers_.Clear();
}

bool StandInPlayer::IsOpen() const {
    std::lock_guard lock(mutex_);
    return source_ != nullptr;
}

double StandInPlayer::SetOutputSampleRate(double rate) {
    std::lock_guard lock(mutex_);
    // The counted frames belong to the old rate: 88200 of them are 2 s at 44100 Hz but 1 s at
    // 88200 Hz. A new rate therefore stops and goes to 0; the same rate, zero or a negative one
    // changes nothing.
    if (rate != outputRate_ && rate > 0) {
        state_ = kTransportStopped;
        outputRate_ = rate;
        locateLocked(0.0);
    }
    return outputRate_;
}

void StandInPlayer::SetVolumeDb(double db) {
    std::lock_guard lock(mutex_);
    volumeDb_ = db;
}

double StandInPlayer::GetVolumeDb() const {
    std::lock_guard lock(mutex_);
    return volumeDb_;
}

void StandInPlayer::SetReplayGainDb(double db) {
    std::lock_guard lock(mutex_);
    replayGainDb_ = db;
}

double StandInPlayer::GetReplayGainDb() const {
    std::lock_guard lock(mutex_);
    return replayGainDb_;
}

double StandInPlayer::GetOutputSampleRate() const {
    std::lock_guard lock(mutex_);
    return outputRate_;
}

double StandInPlayer::GetSourceLength() const {
    std::lock_guard lock(mutex_);
    return length_;
}

double StandInPlayer::positionLocked() const {
    if (!source_) return 0.0;
    const double t = baseTime_ + static_cast<double>(outputCount_) / outputRate_;
    // The last block may count past the end, so the clamp keeps callers within the song.
    return std::clamp(t, 0.0, length_);
}

double StandInPlayer::locateLocked(double seconds) {
    baseTime_ = source_ ? std::clamp(seconds, 0.0, length_) : 0.0;
    outputCount_ = 0;
    return baseTime_;
}

StandInSongSource::StandInSongSource(uint32_t rate, uint16_t channels, double seconds)
    : rate_(rate), channels_(channels), length_(static_cast<int64_t>(seconds * rate)) {}

int64_t StandInSongSource::SetPosition(int64_t position) {
    position_ = std::clamp<int64_t>(position, 0, length_);
    return position_;
}

uint32_t StandInSongSource::ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) {
    // Frames left, at most the request and 0 at the end; a short count marks the end of the song.
    const auto n = static_cast<uint32_t>(std::clamp<int64_t>(length_ - position_, 0, frames));
    CAudioPlayerInput::ReadFloat(channels, frames, frameOffset);  // the base fills silence
    position_ += n;
    return n;
}

uint32_t StandInSongSource::ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) {
    // Rounded down to whole bytes: with 20 bits left it gives 16, and the next read gives 0
    // although 4 bits remain.
    const auto n = static_cast<uint32_t>(std::clamp<int64_t>(length_ - position_, 0, bits)) & ~7u;
    CAudioPlayerInput::ReadDsd(channels, bits, bitOffset);  // the base fills the idle pattern
    position_ += n;
    return n;
}

}  // namespace Lumivex
