/*
 * Plays PCM or DSD sources as a one-bit DSD stream. A worker thread lets a strategy object fill a
 * byte ring from the source; the audio callback takes chunks from it, runs them through the level
 * control and packs the bits into the device buffers. Transport calls mostly queue commands that
 * the callback carries out once the output has faded to idle, while winding acts at once.
 * sourceLock_ covers moving and reading the source, ringLock_ the ring, strategy rendering and
 * output state. Where both are held, sourceLock_ is taken first.
 */
#include <player/engine/players/CAudioFilePlayerDsdOutputX.h>

#include <platform/dsd/DsdIdle.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace Lumivex {

namespace {
// Sources below this rate are treated as PCM by SetupConversion(); it is also the output rate
// until SetOutputSampleRate() changes it.
constexpr uint32_t kDsd64 = 2822400;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

// control_ owns the level control and dsdControl_ is only a typed view of the same object, so it
// must never be deleted. The static cast holds because the base receives exactly that type here.
CAudioFilePlayerDsdOutputX::CAudioFilePlayerDsdOutputX(uint16_t channels)
    : CAudioFilePlayerBase(channels, std::make_unique<CDsdPlayerDynamicControl>(std::min<uint16_t>(channels, 2))),
      dsdControl_(static_cast<CDsdPlayerDynamicControl*>(control_.get())),
      ring_(channels_),
      output_(channels_),
      renderBuffer_(2, kChunk) {
    outputRate_.store(kDsd64);
    dsdControl_->SetSampleRate(kDsd64);
    for (uint16_t c = 0; c < channels_; ++c) output_.SetChannelMode(kDsdModeSilence, c);
}

// The worker calls into strategy_, so it has to end first. The strategy was built on references to
// ring_ and the control, and is destroyed while both still exist.
CAudioFilePlayerDsdOutputX::~CAudioFilePlayerDsdOutputX() {
    StopThread();
    strategy_.reset();
}

// ---- message thread ----

void CAudioFilePlayerDsdOutputX::SetupConversion(bool quality) {
    // Picks the strategy by source rate: 96000 gets the PCM one, 5644800 a DSD one. An existing
    // strategy is kept if it already fits, but source and rates are handed over on each call.
    // Without a source nothing changes.
    CAudioPlayerInput* source = source_.load();
    if (!source) return;
    std::lock_guard lock(ringLock_);
    const uint32_t rate = sourceRate_.load();
    auto* pcm = dynamic_cast<CAudioFilePlayerDsdOutputPcmBufferingRev2*>(strategy_.get());
    auto* dsd = dynamic_cast<CAudioFilePlayerDsdOutputDsdBuffering*>(strategy_.get());
    if (rate < kDsd64) {
        // The quality flag plays no part for PCM sources, so toggling it keeps the present
        // strategy.
        if (!pcm) {
            strategy_.reset();
            strategy_ = std::make_unique<CAudioFilePlayerDsdOutputPcmBufferingRev2>(ring_);
        }
    } else if (!dsd || dsd->IsHighQuality() != quality) {
        // The old strategy is destroyed before its successor is built, so two never work on the
        // same ring.
        strategy_.reset();
        if (quality) strategy_ = std::make_unique<CAudioFilePlayerDsdOutputDsdBufferingHQ>(ring_, *dsdControl_);
        else strategy_ = std::make_unique<CAudioFilePlayerDsdOutputDsdBuffering>(ring_, *dsdControl_);
    }
    strategy_->SetSource(source);
    strategy_->SetRates(rate, static_cast<uint32_t>(outputRate_.load()));
    // Read after SetRates(), so that the fade start reflects the rates just set.
    dsdControl_->SetFadeStart(strategy_->GetLatencySeconds());
    dsdControl_->SetSampleRate(static_cast<uint32_t>(outputRate_.load()));
    for (int g = 0; g < output_.GroupCount(); ++g) output_.Group(g).ResetAll();
}

void CAudioFilePlayerDsdOutputX::Start() {
    CAudioPlayerInput* source = source_.load();
    if (!source || IsThreadRunning()) return;
    // Set before the worker starts: a queued play is held back until FillStep() or Run() clears
    // it.
    preBuffering_.store(true);
    {
        std::lock_guard lock(ringLock_);
        ring_.Discard();
    }
    windCountDevice_.store(0);
    windCountFill_.store(0);
    preBufferThreshold_.store(source->IsOnCdRom() ? kPreBufferBytesCdRom : kPreBufferBytes);
    StartThread();
}

// Moves the source at once and drops whatever was buffered from the old place. It is called from
// transport methods, from the worker in EndOfSource() and from the callback in ProcessCommands(),
// none of which may hold either lock at that point. Run() takes the two locks in the same order;
// reversing it in one place could deadlock.
void CAudioFilePlayerDsdOutputX::Reposition(double seconds) {
    std::lock_guard sourceGuard(sourceLock_);
    CAudioPlayerInput* source = source_.load();
    if (!source) return;
    const double t = ClampPosition(seconds);
    // Keeps the position the source reports back, which need not equal the requested one.
    baseTime_.store(source->SetPositionInSeconds(t));
    std::lock_guard ringGuard(ringLock_);
    preBuffering_.store(true);
    ring_.Discard();
    for (int g = 0; g < output_.GroupCount(); ++g) output_.Group(g).ResetAll();
    if (strategy_) strategy_->Reset();
    // Played frames are counted anew from the new base time.
    outputCount_.store(0);
    dsdControl_->SetFadePosition(t);
    WakeWorker();  // the ring is empty: the worker fills it from the new position
}

// Leaving a wind bypasses the queue: the state changes directly, and repositioning to the current
// time throws away audio buffered while winding. Otherwise the play is queued and takes effect in
// ProcessCommands() after prebuffering.
void CAudioFilePlayerDsdOutputX::Play() {
    if (!source_.load()) return;
    const int st = state_;
    if (st == kTransportFastForward || st == kTransportRewind) {
        commands_.Reset(true);
        state_ = kTransportPlaying;
        Reposition(GetPosition());
        return;
    }
    // A play already waiting (or in force) would not be queued again: muting
    // here would leave the output muted for good.
    if (commands_.IsNewestPlay()) return;
    dsdControl_->SetMuteImmediate(true);
    commands_.PushPlay();
}

void CAudioFilePlayerDsdOutputX::Pause() {
    if (!source_.load()) return;
    commands_.PushStop();
}

// Queues two commands. ProcessCommands() passes over the first without its side effects because a
// seek follows, so the state change and the move to zero happen once, with the second.
void CAudioFilePlayerDsdOutputX::Stop() {
    if (!source_.load()) return;
    commands_.PushStop();
    commands_.PushStopAndSeek(0.0);
}

// Outside winding the move is only queued, yet the returned value is already the target, since
// GetPosition() prefers a pending seek. Without a source the result is 0.0.
double CAudioFilePlayerDsdOutputX::Locate(double seconds) {
    if (source_.load()) {
        const int st = state_;
        if (st == kTransportFastForward || st == kTransportRewind) {
            commands_.Reset(true);
            Reposition(seconds);
        } else {
            commands_.PushStopAndSeek(ClampPosition(seconds));
        }
    }
    SetLastMarkerTime(-1.0);
    return GetPosition();
}

void CAudioFilePlayerDsdOutputX::FastForward() {
    if (!source_.load() || state_ == kTransportFastForward) return;
    windCountDevice_.store(0);
    windCountFill_.store(0);
    commands_.Reset(true);
    const double p = GetPosition();
    // Skips ahead two seconds, 10.0 becoming 12.0, but a wind begun at the very start stays at
    // 0.0.
    Reposition(p > 0.0 ? p + 2.0 : 0.0);
    state_ = kTransportFastForward;
    // Winding queues no play command, so nothing else would lift the mute.
    dsdControl_->SetMuteImmediate(false);
}

void CAudioFilePlayerDsdOutputX::Rewind() {
    if (!source_.load() || state_ == kTransportRewind) return;
    windCountDevice_.store(0);
    windCountFill_.store(0);
    commands_.Reset(true);
    // May go below zero, as 2.0 gives -1.0; Reposition() clamps it.
    Reposition(GetPosition() - 3.0);
    state_ = kTransportRewind;
    dsdControl_->SetMuteImmediate(false);
}

// Plays up to 1.95 seconds from the current position, then returns there. The starting state turns
// into kTransportPlayFrom when the callback reaches the queued play.
void CAudioFilePlayerDsdOutputX::PlayFrom() {
    if (!source_.load()) return;
    const double start = GetPosition();
    playFromStart_.store(start);
    const double span = std::min(std::max(SourceLength() - start, 0.0), 1.95);
    // The span is counted in bits and rounded down to whole bytes: 28 becomes 24.
    spanRemaining_.store(static_cast<uint32_t>(span * outputRate_.load()) & ~7u);
    commands_.Reset(false);
    commands_.PushPlay();
    state_ = kTransportPlayFromStarting;
}

// Plays the last two seconds before the current position and ends on it. From 5.0 it plays 3.0 to
// 5.0; from 1.5 the span shrinks to 1.5 and starts at 0.0.
void CAudioFilePlayerDsdOutputX::PlayTo() {
    if (!source_.load()) return;
    const double p = GetPosition();
    playFromStart_.store(p);
    const double s = std::min(std::max(p, 0.0), 2.0);
    spanRemaining_.store(static_cast<uint32_t>(s * outputRate_.load()) & ~7u);
    Reposition(p - s);
    commands_.Reset(false);
    commands_.PushPlay();
    SetLastMarkerTime(-1.0);
    state_ = kTransportPlayToStarting;
}

void CAudioFilePlayerDsdOutputX::Close() {
    if (CollectFailedWorker()) return;
    const int st = state_;
    // Winding carries over into the next song.
    if (st != kTransportFastForward && st != kTransportRewind) state_ = kTransportStopped;
    // Stopped before sourceLock_ is taken, because the worker needs that lock itself on its way
    // out.
    StopThread();
    {
        std::lock_guard lock(sourceLock_);
        source_.store(nullptr);
        // The strategy holds its own source pointer, which must not outlive the one cleared above.
        if (strategy_) strategy_->SetSource(nullptr);
    }
    dsdControl_->SetMuteImmediate(true);
    {
        std::lock_guard lock(ringLock_);
        for (int g = 0; g < output_.GroupCount(); ++g) output_.Group(g).ResetAll();
    }
    commands_.Reset(false);
    markers_.Clear();
}

// Changing the rate restarts everything from the beginning: the worker stops, buffers are emptied,
// the conversion is set up again and the worker starts. The same rate leaves playback untouched.
double CAudioFilePlayerDsdOutputX::SetOutputSampleRate(double rate) {
    if (rate != outputRate_.load()) {
        state_ = kTransportStopped;
        StopThread();
        outputRate_.store(rate);
        // 70 ms in output frames, 197568 at 2822400; ProcessCommands() waits this long before it
        // moves the source.
        delayLimit_.store(static_cast<uint32_t>(rate * 70.0 / 1000.0));
        {
            // The scope ends before SetupConversion(), which takes ringLock_ itself.
            std::lock_guard lock(ringLock_);
            if (strategy_) strategy_->Reset();
            ring_.Clear();
        }
        dsdControl_->SetSampleRate(static_cast<uint32_t>(rate));
        SetupConversion(quality_);
        // The state is stopped by now, so this only queues the seek; the callback handles it once
        // the worker runs again.
        Locate(0.0);
        Start();
    }
    return outputRate_.load();
}

bool CAudioFilePlayerDsdOutputX::IsRunning() const {
    // The two starting states do not count as running, as their play command is still waiting in
    // the queue.
    const int st = state_;
    return st != kTransportStopped && st != kTransportRecordPause && st != kTransportPlayFromStarting &&
           st != kTransportPlayToStarting;
}

bool CAudioFilePlayerDsdOutputX::IsStoppedAtStart() const {
    const int st = state_;
    return (st == kTransportStopped || st == kTransportPlayFromStarting || st == kTransportPlayToStarting) &&
           GetPosition() <= 0.0;
}

bool CAudioFilePlayerDsdOutputX::IsPlayingFrom() const {
    const int st = state_;
    // The ending state still counts, because the fade-out after the span is being rendered.
    return st == kTransportPlayFrom || st == kTransportPlayFromEnding;
}

bool CAudioFilePlayerDsdOutputX::CheckChannelOverload(int channel) {
    std::lock_guard lock(ringLock_);
    return output_.CheckChannelOverload(channel);
}

double CAudioFilePlayerDsdOutputX::GetPosition() const {
    if (!source_.load()) return 0.0;
    double seek = 0.0;
    // A queued seek wins over the counted position, so the display jumps before the source does.
    if (commands_.GetPendingSeek(seek)) return ClampPosition(seek);
    return ClampPosition(RawPosition());
}

bool CAudioFilePlayerDsdOutputX::IsRepeatAtEnd() const { return GetRepeat() && IsAtEnd() && outputIdle_.load(); }

// Does not wait for idleness itself: while the output is active it returns false at once and the
// caller has to ask again.
bool CAudioFilePlayerDsdOutputX::WaitForOutputIdle() {
    const int st = state_;
    if (st == kTransportFastForward || st == kTransportRewind) return true;
    if (!outputIdle_.load()) return false;
    // Let the converter's tail leave the device before the source changes.
    sleepMs(70);
    return true;
}

// ---- worker thread ----

bool CAudioFilePlayerDsdOutputX::IsAtEnd() const {
    if (!source_.load()) return false;
    const int st = state_;
    // Uses the flag Run() stored just before. Rewinding and the play-from and play-to states never
    // count as being at the end.
    return ring_.GetReadable() < 2 && (st == kTransportPlaying || st == kTransportFastForward) &&
           !sourceHasMore_.load();
}

// Does one step of filling. The wake count passed in was read before the worker checked its
// conditions, so a wake that arrives in between changes the count.
void CAudioFilePlayerDsdOutputX::FillStep(uint32_t seen) {
    std::unique_lock lock(sourceLock_);
    CAudioPlayerInput* source = source_.load();
    if (!source || !strategy_) return;
    WindJumpLocked(*source);
    const int64_t produced = strategy_->Fill();
    if (produced <= 0) {
        // Released before sleeping, or Reposition() and Close() would be blocked for as long as
        // the worker waits.
        lock.unlock();
        WaitForWake(seen);
        return;
    }
    windCountFill_.fetch_add(static_cast<uint32_t>(produced));
    // A source shorter than the threshold never fills the ring that far, so reaching its end also
    // finishes prebuffering.
    if (ring_.GetReadableBytes() >= preBufferThreshold_.load() || source->GetPosition() >= source->GetLength())
        preBuffering_.store(false);
}

void CAudioFilePlayerDsdOutputX::EndOfSource() {
    // With repeat on, the worker just comes back here every 10 ms until the position or state
    // changes.
    if (GetRepeat()) {
        sleepMs(10);
        return;
    }
    // Set before the reposition, so that the refilled ring is not played; listeners are told last,
    // when the position is already back at zero.
    state_ = kTransportStopped;
    dsdControl_->ResetMeters();
    commands_.Reset(false);
    Reposition(0.0);
    NotifyFinished();
}

// First polls until the source has finished decoding in the background, then fills the ring until
// it is told to stop or the source fails. Both locks are taken at the end because the ring is
// emptied there.
void CAudioFilePlayerDsdOutputX::Run() {
    while (!IsStopRequested()) {
        {
            std::lock_guard lock(sourceLock_);
            CAudioPlayerInput* source = source_.load();
            if (!source || !source->IsBackgroundDecoding()) break;
        }
        sleepMs(1);
    }
    while (!IsStopRequested()) {
        // Has to be read before the conditions below; read later, it would already include a wake
        // that the checks missed.
        const uint32_t seen = WakeCount();
        const bool more = SourceHasMore();
        sourceHasMore_.store(more);
        if (!IsAtEnd()) {
            if (SourceFailed()) {
                FailSource();
                break;
            }
            if (!ring_.CanWrite()) {
                WaitForWake(seen);  // the ring is full until the device takes from it
            } else if (more) {
                FillStep(seen);
            } else {
                // Read to the end: nothing to do until the position moves or the device drains the ring.
                preBuffering_.store(false);
                WaitForWake(seen);
            }
        } else if (state_ == kTransportFastForward || outputIdle_.load()) {
            // Normal playback gets here only after the output went idle, so the tail is heard in
            // full; fast forward does not wait.
            EndOfSource();
        } else {
            WaitForWake(seen);  // the converter's tail is still leaving the device
        }
    }
    std::lock_guard sourceGuard(sourceLock_);
    std::lock_guard ringGuard(ringLock_);
    ring_.Discard();
}

// ---- audio callback ----

bool CAudioFilePlayerDsdOutputX::ChannelsIdle() {
    // The caller holds ringLock_, since Render() changes the channel modes under it.
    for (uint16_t c = 0; c < channels_; ++c)
        if (!output_.IsChannelMode0(c)) return false;
    return true;
}

// Works through the queue until a command has to wait. A waiting command is only peeked at and
// stays queued, so the next callback tries it again.
void CAudioFilePlayerDsdOutputX::ProcessCommands(uint32_t frames) {
    for (;;) {
        if (seekPending_) {
            delayCount_ += frames;
            // With a limit of 197568 and callbacks of 4096 frames, the source moves on the 49th
            // callback after the stop.
            if (delayCount_ < delayLimit_.load()) return;
            // The seek was already advanced past, so it is the current command and no longer the
            // next one.
            Reposition(commands_.GetCurrent().position);
            seekPending_ = false;
            delayCount_ = 0;
        }
        // This callback's frames count once; a seek begun further down in the same call starts its
        // delay at zero.
        frames = 0;
        if (commands_.GetQueuedCount() == 0) return;
        const PlayerCommand next = commands_.PeekNext();
        if (next.command == kPlayerCommandStop) {
            bool idle = false;
            {
                std::lock_guard lock(ringLock_);
                idle = ChannelsIdle();
            }
            if (!idle) {
                // Starts the fade and leaves; the state is unchanged, so rendering continues and
                // carries the fade until the channels are idle.
                dsdControl_->SetMute(true);
                return;
            }
            // If another seek waits behind this stop, only that one takes effect. Several quick
            // calls to Locate() thus cause a single move.
            if (!commands_.HasLaterSeek()) {
                if (state_ == kTransportPlayFromEnding) {
                    dsdControl_->SetMuteImmediate(true);
                    NotifyFinished();
                }
                dsdControl_->ResetMeters();
                if (next.position >= 0.0) {
                    // The position shows the target at once; the source moves
                    // once the ramp's tail has left the device.
                    baseTime_.store(next.position);
                    seekPending_ = true;
                    delayCount_ = 0;
                    outputCount_.store(0);
                } else {
                    std::lock_guard lock(ringLock_);
                    for (int g = 0; g < output_.GroupCount(); ++g) output_.Group(g).ResetAll();
                }
                state_ = kTransportStopped;
            }
        } else {
            // The play stays queued until the ring holds enough, and the output stays muted
            // meanwhile.
            if (preBuffering_.load()) return;
            dsdControl_->SetMute(false);
            const int st = state_;
            state_ = st == kTransportPlayFromStarting ? kTransportPlayFrom
                     : st == kTransportPlayToStarting ? kTransportPlayTo
                                                      : kTransportPlaying;
        }
        commands_.Advance();
    }
}

// Returns true if the callback must give silence: a play is in force but the ring is being
// refilled, for instance after an underrun.
bool CAudioFilePlayerDsdOutputX::PrepareCallback(uint32_t frames) {
    ProcessCommands(frames);
    if (commands_.GetCurrent().command == kPlayerCommandPlay && preBuffering_.load()) {
        seekPending_ = false;
        delayCount_ = 0;
        return true;
    }
    return false;
}

uint32_t CAudioFilePlayerDsdOutputX::Process(const float* const*, float* const* outputs, uint32_t frames) {
    if (!IsThreadRunning() || PrepareCallback(frames)) {
        FillSilence(outputs, frames, 0);
        return 0;
    }
    switch (state_.load()) {
    case kTransportPlaying:
    // The ending state is still rendered, since its queued stop waits for the fade to reach idle.
    case kTransportPlayFromEnding: return Render(outputs, frames);
    case kTransportFastForward: return WindRender(outputs, frames, true);
    case kTransportRewind: return WindRender(outputs, frames, false);
    case kTransportPlayFrom: return PlaySpanFrom(outputs, frames);
    case kTransportPlayTo: return PlaySpanTo(outputs, frames);
    default: FillSilence(outputs, frames, 0); return 0;
    }
}

// Frames are single bits here, so eight of them fill one byte of the device buffer. Returns the
// bits taken from the ring, without the idle fill.
uint32_t CAudioFilePlayerDsdOutputX::Render(float* const* outputs, uint32_t frames) {
    std::lock_guard lock(ringLock_);
    if (!strategy_) {
        FillSilence(outputs, frames, 0);
        return 0;
    }
    uint8_t* out[kMaxBufferChannels] = {};
    for (uint16_t c = 0; c < channels_; ++c) out[c] = reinterpret_cast<uint8_t*>(outputs[c]);
    const bool sameRate = sourceRate_.load() == static_cast<uint32_t>(outputRate_.load());
    float* const* work = renderBuffer_.GetChannels();
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t chunk = std::min(frames - done, kChunk);
        // Asked before and after rendering, so a chunk in which processing starts or ends is not
        // passed through directly.
        const bool before = strategy_->IsProcessing();
        uint32_t got = strategy_->Render(work, chunk);
        const bool processing = before || strategy_->IsProcessing();
        bool full = true;
        bool underrun = false;
        if (got < chunk) {
            full = false;
            // A short read means an underrun if the source has more, and playback goes back to
            // prebuffering; otherwise it is the end of the source.
            if (sourceHasMore_.load()) {
                underrun = true;
                preBuffering_.store(true);
            } else {
                got = chunk;  // the zeroed tail counts at the end of the source
            }
        }
        int32_t activity = 0;
        const int32_t n = dsdControl_->ProcessLocked(work, activity, static_cast<int32_t>(got));
        // Bits are passed through unchanged only if the control left them alone, the rates match,
        // the chunk is full and the strategy did no processing. A 5644800 source on a 2822400
        // output is therefore always modulated again, unless silent.
        const int mode = activity == CDynamicControl::kSilent ? kDsdModeSilence
                         : (activity == CDynamicControl::kUnchanged && sameRate && full && !processing)
                             ? kDsdModeDirect
                             : kDsdModeModulated;
        for (uint16_t c = 0; c < channels_; ++c) output_.SetChannelMode(mode, c);
        lastMode_.store(mode, std::memory_order_relaxed);
        const auto bits = static_cast<uint32_t>(output_.Process(work, out, n));
        for (uint16_t c = 0; c < channels_; ++c) out[c] += bits / 8;
        done += bits;
        if (underrun || bits == 0) {
            // Zero bytes are not silence in DSD, so the rest gets the idle pattern: with 4000 of
            // 4096 frames done, 12 bytes per channel.
            for (uint16_t c = 0; c < channels_; ++c) std::memset(out[c], platform::kDsdIdleByte, (frames - done) / 8);
            break;
        }
    }
    // Idle fill is not counted, so the position stands still during an underrun.
    outputCount_.fetch_add(done);
    windCountDevice_.fetch_add(done);
    outputIdle_.store(ChannelsIdle());
    WakeWorker();  // the ring has room again, and the output may have gone idle
    return done;
}

uint32_t CAudioFilePlayerDsdOutputX::PlaySpanFrom(float* const* outputs, uint32_t frames) {
    Render(outputs, frames);
    const uint32_t remaining = spanRemaining_.load();
    // Counts requested frames, even if Render() gave fewer. A span of 5503680 with callbacks of
    // 4096 ends in the 1344th, when 2752 remain.
    if (frames < remaining) {
        spanRemaining_.store(remaining - frames);
        return frames;
    }
    spanRemaining_.store(0);
    commands_.Reset(true);
    state_ = kTransportPlayFromEnding;
    // The stop fades the output, and the seek then brings the position back to where the span
    // began.
    commands_.PushStop();
    commands_.PushStopAndSeek(playFromStart_.load());
    return frames;
}

// Ends without a fade or a seek, so the position stays at the mark that was played up to.
uint32_t CAudioFilePlayerDsdOutputX::PlaySpanTo(float* const* outputs, uint32_t frames) {
    if (!RenderSpan(outputs, frames)) return frames;
    commands_.Reset(false);
    state_ = kTransportStopped;
    dsdControl_->SetMuteImmediate(true);
    {
        std::lock_guard lock(ringLock_);
        for (int g = 0; g < output_.GroupCount(); ++g) output_.Group(g).ResetAll();
        // The state is now stopped and Render() no longer runs to update this flag.
        outputIdle_.store(ChannelsIdle());
    }
    dsdControl_->ResetMeters();
    NotifyFinished();
    return frames;
}

// Both frames and offset are in bits and are expected to be multiples of eight; a remainder is
// dropped.
uint32_t CAudioFilePlayerDsdOutputX::FillSilence(float* const* outputs, uint32_t frames, uint32_t offset) {
    for (uint16_t c = 0; c < channels_; ++c)
        if (outputs && outputs[c])
            std::memset(reinterpret_cast<uint8_t*>(outputs[c]) + offset / 8, platform::kDsdIdleByte, frames / 8);
    return frames;
}

}  // namespace Lumivex
