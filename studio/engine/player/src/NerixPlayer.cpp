/*
 * Moves a recording from its input through the ring to the device and fades it whenever playback
 * starts, stops or jumps. fillRing writes input data to the ring; renderFromRing takes it out in
 * small steps through gain, fades, output stage and meter; deviceSide copies the finished block.
 * Commands mostly set a target and a fade direction and swap the state: the render thread then
 * brings the level to zero, and readerRun does the pending seek once the output is quiet. While
 * priming_ is set, blocks are idle. inputLock_ is taken before ringLock_ or meterLock_, and
 * blockLock_ is held around the whole render.
 */
#include <studio/engine/player/NerixPlayer.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include <studio/engine/dsdbuffer/CRingBufferDsd.h>
#include <platform/dsd/DsdIdle.h>

namespace Nerix {

namespace {
}  // namespace

// ---- render thread ------------------------------------------------------------

NerixPlayer::AsyncProcessor::AsyncProcessor(NerixPlayer& player, uint16_t channels)
    : block_(std::make_unique<DsdBuffer>(kInitialDeviceBlock, channels)), player_(player), channels_(channels) {}

// Ends the thread here and not in the base class, because Run and the members it uses belong to
// this class and are gone by the time the base destructor runs.
NerixPlayer::AsyncProcessor::~AsyncProcessor() { stopThread(); }

// Turns the exception of a failed stop into a return value, so shutdown can record it and the
// destructor does not throw. After a shutdown the destructor calls it a second time.
bool NerixPlayer::AsyncProcessor::stopThread() {
    try {
        Stop();
        return true;
    } catch (const CThreadException&) {
        std::fprintf(stderr, "NerixPlayer: the render thread did not stop and was abandoned\n");
        return false;
    }
}

// Only grows: a request within the capacity leaves the block and its size alone. Run holds
// blockLock_ for a whole render, so this call may wait for one block.
void NerixPlayer::AsyncProcessor::reserve(uint32_t samples) {
    std::lock_guard lock(blockLock_);
    if (samples <= block_->capacity()) return;
    block_ = std::make_unique<DsdBuffer>(samples, channels_);
    blockSamples_ = samples;
}

void NerixPlayer::AsyncProcessor::deviceSide(uint8_t* const* outputs, int sampleCount) {
    // Eight samples make one byte, so the count is cut to whole bytes: 1003 becomes 1000, and a
    // negative count becomes 0.
    const uint32_t count = uint32_t(std::max(sampleCount, 0)) / 8 * 8;
    const uint16_t n = std::min(player_.outputChannels_.load(), channels_);
    // The render thread may not have begun the block it was woken for (it
    // then holds no lock yet): wait for it up to one device period rather
    // than play the previous block a second time.
    if (!hasNextBlock()) {
        // One device period: 65536 samples at 2822400 Hz give about 23.2 ms. The lower bound of 1
        // keeps a zero rate from dividing by zero.
        const auto periodNs = int64_t(count) * 1'000'000'000 / std::max<int64_t>(player_.rate_.load(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(periodNs);
        while (!hasNextBlock() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        if (!hasNextBlock()) {
            late_.fetch_add(1);
            for (uint16_t c = 0; c < n; ++c)
                if (outputs[c]) std::memset(outputs[c], platform::kDsdIdleByte, count / 8);
            // copied_ is left as it was, so the block that arrives after the deadline still counts
            // as new at the next callback.
            Wake();
            return;
        }
    }
    {
        std::lock_guard lock(blockLock_);
        if (count > block_->capacity()) {
            // Larger than anything reserved: idle rather than allocate here.
            for (uint16_t c = 0; c < n; ++c)
                if (outputs[c]) std::memset(outputs[c], platform::kDsdIdleByte, count / 8);
            return;
        }
        // Run renders blockSamples_ samples, so the next block already has the new size. The one
        // rendered at the old size is dropped.
        if (count != blockSamples_) {
            // A new block size starts from silence.
            blockSamples_ = count;
            for (uint16_t c = 0; c < channels_; ++c) std::memset(block_->channelPointers()[c], platform::kDsdIdleByte, count / 8);
        }
        for (uint16_t c = 0; c < n; ++c)
            if (outputs[c]) std::memcpy(outputs[c], block_->channelPointers()[c], count / 8);
        // Run raises rendered_ under the same lock, so the number stored here belongs to the block
        // just copied.
        copied_.store(rendered_.load());
    }
    // Called after the lock is released, so the woken thread does not run straight into it.
    Wake();
}

void NerixPlayer::AsyncProcessor::Run() {
    for (;;) {
        WaitForWake();
        if (IsStopRequested()) return;
        // Held from the first rendered sample until the block is counted, so the device side
        // cannot copy a half-finished block or swap its size midway.
        std::lock_guard lock(blockLock_);
        player_.renderBlock(block_->channelPointers(), blockSamples_);
        rendered_.fetch_add(1);
    }
}

// ---- construction -----------------------------------------------------------------

NerixPlayer::NerixPlayer(uint16_t channels, const NerixPlayerOutputStageFactory& outputStage)
    : channels_(channels),
      ring_(std::make_unique<CRingBufferDsd>(channels)),
      ringLock_(std::make_unique<CCriticalSection>()),
      inputLock_(std::make_unique<CCriticalSection>()),
      meterLock_(std::make_unique<CCriticalSection>()),
      fadeLock_(std::make_unique<CCriticalSection>()),
      meter_(std::make_unique<DsdPeakMeter>(channels)),
      readBlock_(std::make_unique<DsdBuffer>(kReadBlockSamples, channels)),
      renderBlock_(std::make_unique<DsdBuffer>(kRenderStepSamples, channels)),
      wide_(std::make_unique<DsdWideBuffer>(channels)),
      filter_(std::make_unique<DsdFilter>(channels)),
      stage_(outputStage(channels)),
      spare_(kRenderStepSamples / 8, platform::kDsdIdleByte),
      destinations_(channels),
      meterIdle_(channels),
      outputChannels_(channels) {
    // Comes last because the render thread works on the ring, stage and buffers built above. The
    // reader is not started until setInput, and until then renderBlock gives idle.
    renderer_ = std::make_unique<AsyncProcessor>(*this, channels);
    renderer_->Start(kRenderPriority);
}

NerixPlayer::~NerixPlayer() {
    // The render thread goes first, as it uses nearly every member. reset then finds renderer_
    // null and skips the block lock.
    renderer_.reset();
    reset();
}

bool NerixPlayer::shutdown() {
    // The flag must be set before reset, which returns early on it and so leaves the input and
    // locks to the abandoned thread. It is never cleared again.
    if (!renderer_->stopThread()) abandoned_ = true;
    reset();
    return !abandoned_.load();
}

void NerixPlayer::setThreadStopTimeout(uint32_t milliseconds) {
    SetStopTimeout(milliseconds);
    renderer_->setStopTimeout(milliseconds);
}

// Back to the state without an input. The reader ends first; from then on renderBlock sees that it
// is not running and plays idle, so the fields below can change while the render thread lives on.
// Old ring data stays until the locate in setInput empties it.
void NerixPlayer::reset() {
    try {
        Stop();
    } catch (const CThreadException&) {
        abandoned_ = true;
        std::fprintf(stderr, "NerixPlayer: the reader thread did not stop and was abandoned\n");
    }
    // An abandoned thread may hold the input or block lock for good: leave
    // everything as it is rather than wait on them.
    if (abandoned_.load()) return;
    {
        std::lock_guard in(*inputLock_);
        input_ = nullptr;
    }
    priming_ = false;
    settledCount_ = 0;
    samplesLeft_ = 0;
    basePosition_ = 0;
    playedSinceLocate_ = 0;
    rangeStart_ = 0;
    readEnd_ = 0;
    length_ = 0;
    seekTarget_ = 0;
    previewStart_ = previewEnd_ = 0;
    state_ = kStopped;
    fadeLevel_ = 0.0f;
    fadeDirection_ = 0.0f;
    {
        std::lock_guard f(*fadeLock_);
        rangeFades_ = FadeCoeffCalculate{};
        // Puts the fade-out out of reach until setInput or setPlayRange supplies a real end.
        rangeFades_.fadeOutEnd = INT64_MAX;
        rangeFades_.gain = 1.0f;
        rangeFades_.slope = 0.0f;
    }
    // The render thread uses both between blocks only.
    if (renderer_) {
        // Waits for a block in progress to end, so filter and stage are not reset in the middle of
        // one.
        std::lock_guard block(renderer_->blockLock_);
        filter_->reset();
        stage_->resetAdjusters();
    }
}

bool NerixPlayer::setInput(NerixPlayerInput* input, uint16_t outputChannels) {
    // Comes before the checks, so a refused input also leaves the player without its former one.
    reset();
    if (!input || input->getNumChannels() != channels_) return false;
    outputChannels_ = outputChannels == 0 || outputChannels >= channels_ ? channels_ : outputChannels;
    const uint32_t rate = input->getSampleRate();
    rate_ = rate;
    const int64_t length = input->getLength();
    length_ = length;
    readEnd_ = length;
    {
        std::lock_guard f(*fadeLock_);
        rangeFades_.fadeOutEnd = length;
        // 13 ms in samples: 36691 at 2822400 Hz.
        rangeFades_.fadeOutLength = int64_t(rate) * 13 / 1000;
    }
    priming_ = true;
    {
        std::lock_guard m(*meterLock_);
        if (meterRate_ != rate) {
            meter_->setSampleRate(rate);
            meterRate_ = rate;
        }
        for (uint16_t c = 0; c < channels_; ++c) meter_->setDcOffset(c, getDcOffsetCorrection() ? input->getDcOffset(c) : 0.0f);
    }
    // Stored directly instead of through setGain, since reset has already cleared the filter.
    gain_ = 1.0f;
    // Change of the transport fade level per sample, so that going from 0 to 1 takes 13 ms: about
    // 0.0000273 at 2822400 Hz.
    fadeStep_ = float(1000.0 / (double(rate) * 13.0));
    {
        std::lock_guard in(*inputLock_);
        input_ = input;
    }
    // Needs input_ to be set and must come before the reader starts, so that the first read
    // follows the seek and goes into an emptied ring.
    locateNow(0);
    Start(kReaderPriority);
    return true;
}

// ---- device side ------------------------------------------------------------------

int NerixPlayer::process(const uint8_t* const*, uint8_t* const* outputs, int sampleCount) {
    // The inputs are ignored, as this processor only plays.
    renderer_->deviceSide(outputs, sampleCount);
    return sampleCount;
}

// ---- commands ---------------------------------------------------------------------

void NerixPlayer::start() {
    if (!input_) return;
    int32_t s = state_.load();
    // A failed swap puts the current state into s, so each round decides afresh. The fade
    // direction is stored before the swap, so a render thread that sees kPlaying finds the level
    // already set to rise.
    for (;;) {
        if (s == kStopping) {
            // Its stopped event is on its way (listeners do not block).
            std::this_thread::yield();
            s = state_.load();
            continue;
        }
        // The level is not touched, so a start during a fade-out at level 0.4 rises from 0.4
        // without a jump.
        if (s == kStopped || s == kFadeToStop) {
            fadeDirection_ = fadeStep_.load();
            if (state_.compare_exchange_weak(s, kPlaying)) return;
        } else if (s == kFadeSeekStop) {
            // The fade-out before a seek goes on; only what follows it changes, from stopping to
            // playing.
            if (state_.compare_exchange_weak(s, kFadeSeekPlay)) return;
        } else {
            return;
        }
    }
}

void NerixPlayer::stop() {
    int32_t s = state_.load();
    for (;;) {
        if (s == kPlaying) {
            // This only begins the fade-out. renderBlock completes the stop and sends the event
            // when the level reaches zero.
            fadeDirection_ = -fadeStep_.load();
            if (state_.compare_exchange_weak(s, kFadeToStop)) return;
        } else if (s == kFadeSeekPlay) {
            if (state_.compare_exchange_weak(s, kFadeSeekStop)) return;
        } else {
            return;  // a preview runs to its end
        }
    }
}

void NerixPlayer::stopAndRewind() {
    // Stopping first makes the locate below find kFadeToStop and turn it into kFadeSeekStop, so
    // fade, seek and stop become one run with one stopped event.
    stop();
    if (playPosition() != rangeStart_.load()) locate(rangeStart_.load());
}

bool NerixPlayer::isAtStart() const { return state_.load() == kStopped && playPosition() <= 0; }

int64_t NerixPlayer::playPosition() const {
    const int32_t s = state_.load();
    // During a seek fade the old place is still heard, but the target is already reported.
    // Otherwise the position counts samples taken from the ring, which is ahead of what the device
    // plays.
    if (s == kFadeSeekStop || s == kFadeSeekPlay) return seekTarget_.load();
    return basePosition_.load() + playedSinceLocate_.load();
}

void NerixPlayer::locate(const AudioTime& time) {
    const int64_t target = time.samples();
    // Targets outside the play range are ignored, not clamped; both ends are allowed.
    if (!input_ || target < rangeStart_.load() || target > readEnd_.load()) return;
    if (target == playPosition()) return;
    int32_t s = state_.load();
    for (;;) {
        switch (s) {
            case kPlaying:
                // Stored before the swap, because playPosition and the reader use the target as
                // soon as they see a seek state.
                seekTarget_ = target;
                fadeDirection_ = -fadeStep_.load();
                // At the end of the range there is nothing left to play, so the seek ends stopped.
                if (state_.compare_exchange_weak(s, target == readEnd_.load() ? kFadeSeekStop : kFadeSeekPlay)) return;
                continue;
            case kFadeToStop:
                // The level is already falling, so only the target and the state need to change.
                seekTarget_ = target;
                if (state_.compare_exchange_weak(s, kFadeSeekStop)) return;
                continue;
            case kFadeSeekStop:
            case kFadeSeekPlay:
                seekTarget_ = target;  // a later locate during the fade wins
                return;
            default:
                // When stopped there is no sound to fade, so the seek happens at once on the
                // calling thread.
                locateNow(target);
                return;
        }
    }
}

void NerixPlayer::locateNow(int64_t target) {
    {
        std::lock_guard in(*inputLock_);
        if (!input_) return;
        // The input may settle on another position than the one asked for, so the base is what it
        // returns.
        const int64_t reached = input_->setPosition(target);
        // With both locks held, the reader cannot write and the render thread cannot read while
        // position and ring are being changed together.
        std::lock_guard ring(*ringLock_);
        basePosition_ = reached;
        priming_ = true;
        ring_->ResetPositions();
        playedSinceLocate_ = 0;
    }
    // Sent with both locks released, so a listener that calls back into the player does not meet
    // them held.
    sendLocated();
}

void NerixPlayer::startPlayFrom() {
    if (!input_ || state_.load() != kStopped) return;
    const int64_t pos = playPosition();
    if (pos >= readEnd_.load()) return;
    previewStart_ = pos;
    // At most two seconds: from position 0 at 2822400 Hz the preview ends at 5644800, or at the
    // end of the range if that comes first.
    previewEnd_ = std::min(pos + 2 * int64_t(rate_.load()), readEnd_.load());
    fadeDirection_ = fadeStep_.load();
    // Comes last, because the render thread uses the preview limits as soon as it sees kPlayFrom.
    // If the state has changed meanwhile, no preview starts.
    transition(kStopped, kPlayFrom);
}

void NerixPlayer::startPlayTo() {
    if (!input_ || state_.load() != kStopped) return;
    const int64_t pos = playPosition();
    if (pos <= rangeStart_.load()) return;
    previewEnd_ = pos;
    // Two seconds back, but not before the range: from position 4000000 at 2822400 Hz the result
    // would be negative, so with a range from 0 it starts at 0.
    previewStart_ = std::max(pos - 2 * int64_t(rate_.load()), rangeStart_.load());
    // The seek comes before the state change, so the preview does not begin with data from the old
    // position.
    locateNow(previewStart_.load());
    fadeDirection_ = fadeStep_.load();
    transition(kStopped, kPlayTo);
}

// ---- settings ---------------------------------------------------------------------

void NerixPlayer::setPlayRange(const AudioTime& start, const AudioTime& end) {
    if (!input_) return;
    // Both limits are kept inside the recording: a start of -100 becomes 0, and an end past the
    // length becomes the length.
    rangeStart_ = std::max<int64_t>(start.samples(), 0);
    readEnd_ = std::min<int64_t>(end.samples(), length_.load());
    std::lock_guard f(*fadeLock_);
    rangeFades_.fadeInStart = rangeStart_.load();
    rangeFades_.fadeOutEnd = readEnd_.load();
}

void NerixPlayer::setFadeRange(const AudioTime& fadeInLength, const AudioTime& fadeOutLength) {
    if (!input_) return;
    std::lock_guard f(*fadeLock_);
    rangeFades_.fadeInLength = fadeInLength.samples();
    // The fade-out has a minimum of 13 ms, so a requested 0 becomes 36691 samples at 2822400 Hz.
    // The fade-in has none.
    rangeFades_.fadeOutLength = std::max<int64_t>(fadeOutLength.samples(), int64_t(rate_.load()) * 13 / 1000);
}

void NerixPlayer::setGain(float gain) {
    // Back at exactly 1.0 the filter leaves the path; it starts clean next time.
    if (gain == 1.0f && gain_.load() != 1.0f) filterResetPending_ = true;
    // The filter itself is not touched here, as the render thread may be using it; renderBlock
    // does the reset before its next block.
    gain_ = gain;
}

void NerixPlayer::setOutputChannelCount(uint16_t channels) {
    outputChannels_ = channels == 0 ? channels_ : std::min(channels, channels_);
}

void NerixPlayer::setMeterLatency(uint32_t samples) {
    std::lock_guard m(*meterLock_);
    meter_->setLatency(samples);
}

void NerixPlayer::setDcOffsetCorrection(bool on) {
    if (on == getDcOffsetCorrection()) return;
    // The setting is kept even without an input; setInput applies it to the meter later.
    AudioTransport::setDcOffsetCorrection(on);
    std::lock_guard in(*inputLock_);
    if (!input_) return;
    std::lock_guard m(*meterLock_);
    for (uint16_t c = 0; c < channels_; ++c) meter_->setDcOffset(c, on ? input_->getDcOffset(c) : 0.0f);
}

void NerixPlayer::getPeakLevels(float* levels) {
    std::lock_guard m(*meterLock_);
    // levels must have room for all channels of the player, not just those sent to the device.
    for (uint16_t c = 0; c < channels_; ++c) levels[c] = meter_->getPeakDb(c);
}

double NerixPlayer::getBufferFill() const {
    return ring_->GetFillPercent();
}

bool NerixPlayer::isOutputStageSettled() {
    for (uint16_t c = 0; c < channels_; ++c)
        if (stage_->getChannelMode(c) != 0) return false;
    return true;
}

int NerixPlayer::getChannelOutputMode(uint16_t channel) {
    // The render thread drives the stage under this lock, so the query waits for a block in
    // progress.
    std::lock_guard block(renderer_->blockLock_);
    return stage_->getChannelMode(channel);
}

bool NerixPlayer::checkChannelOverload(uint16_t channel) {
    std::lock_guard block(renderer_->blockLock_);
    return stage_->checkOverload(channel);
}

// ---- render thread ------------------------------------------------------------------

void NerixPlayer::destinations(uint8_t* const* channels, uint32_t offsetSamples) {
    // Channels past the output count are still rendered, but into the shared spare_ buffer. It
    // holds 512 bytes, so no step may exceed kRenderStepSamples.
    const uint16_t n = outputChannels_.load();
    for (uint16_t c = 0; c < channels_; ++c)
        destinations_[c] = c < n ? channels[c] + offsetSamples / 8 : spare_.data();
}

void NerixPlayer::feedMeter(float scale, const uint8_t* const* channels, uint32_t samples) {
    std::lock_guard m(*meterLock_);
    meter_->process(scale, channels, samples);
}

uint32_t NerixPlayer::renderBlock(uint8_t* const* channels, uint32_t count) {
    if (filterResetPending_.exchange(false)) filter_->reset();
    // Idle bytes go straight out here, past the stage. settledCount_ still rises, because the
    // reader waits for it before a pending seek.
    if (!IsRunning() || priming_.load()) {
        const uint16_t n = outputChannels_.load();
        for (uint16_t c = 0; c < n; ++c) std::memset(channels[c], platform::kDsdIdleByte, count / 8);
        // Channels past n were not written, so each meter channel is pointed at the idle bytes of
        // channel 0.
        for (uint16_t c = 0; c < channels_; ++c) meterIdle_[c] = channels[0];
        feedMeter(0.0f, meterIdle_.data(), count);
        settledCount_ = std::min<uint32_t>(settledCount_.load() + 1, 16);
        return count;
    }
    const bool settledBefore = isOutputStageSettled();
    const float step = fadeStep_.load();
    switch (state_.load()) {
        case kPlaying:
            renderFromRing(channels, count, 0);
            break;
        case kPlayFrom:
            renderFromRing(channels, count, 0);
            if (playPosition() >= previewEnd_.load()) {
                // The position checks around this line must precede the transition: in a seek
                // state playPosition would return the target instead of the place reached.
                seekTarget_ = previewStart_.load();
                fadeDirection_ = -step;
                if (playPosition() >= readEnd_.load()) fadeLevel_ = 0.0f;
                transition(kPlayFrom, kFadeSeekStop);
            }
            break;
        case kPlayTo: {
            // Where the fade-out has to begin, cut to whole bytes: for an end of 5644800 at
            // 2822400 Hz that is 5644800 - 36691 = 5608109, cut to 5608104.
            const int64_t limit = (previewEnd_.load() - int64_t(rate_.load()) * 13 / 1000) / 8 * 8;
            const int64_t room = limit - playPosition();
            const uint32_t first = room <= 0 ? 0 : uint32_t(std::min<int64_t>(count, room));
            uint32_t done = first > 0 ? renderFromRing(channels, first, 0) : 0;
            if (done < count) {
                // The 13 ms fade-out ends exactly at the preview's end.
                seekTarget_ = previewEnd_.load();
                fadeDirection_ = -step;
                transition(kPlayTo, kFadeSeekStop);
                // The rest of the same block continues from the ring with the level now falling.
                renderFromRing(channels, count - done, done);
            }
            break;
        }
        case kFadeToStop:
            // With nothing left to play the fade is over at once; otherwise
            // a stop at the very end would never complete.
            if (renderFromRing(channels, count, 0) == 0) fadeLevel_ = 0.0f;
            // If a start has meanwhile changed the state to kPlaying, the swap inside fails, no
            // event goes out and playback goes on.
            if (fadeLevel_.load() <= 0.0f) stopWithEvent(kFadeToStop, &NerixPlayer::sendStopped, [] {});
            break;
        case kFadeSeekStop:
        case kFadeSeekPlay:
            // Plays the old place until the level is zero, then idle until the reader has done the
            // seek. An empty ring ends the fade at once, so the seek is not held up.
            if (fadeLevel_.load() <= 0.0f || renderFromRing(channels, count, 0) == 0) {
                // renderFromRing fills whatever it cannot deliver with idle itself, so this is
                // needed only when it was not called.
                if (fadeLevel_.load() <= 0.0f) renderIdle(channels, count, 0);
                fadeLevel_ = 0.0f;
            }
            break;
        default:
            renderIdle(channels, count, 0);
            break;
    }
    const bool settledAfter = isOutputStageSettled();
    // A block counts as quiet only if the stage was settled both before and after it; otherwise
    // the count starts again at 0. The reader only asks whether it is nonzero.
    settledCount_ = settledBefore && settledAfter ? std::min<uint32_t>(settledCount_.load() + 1, 16) : 0;
    return count;
}

// Returns the samples really taken from the ring; the remainder of count is filled with idle.
// Callers use a result of 0 to see that nothing is left.
uint32_t NerixPlayer::renderFromRing(uint8_t* const* channels, uint32_t count, uint32_t offset) {
    uint32_t done = 0;
    const float gain = gain_.load();
    while (done < count) {
        // Where the ring's data stands, also during a seek fade (where the
        // reported position is already the target).
        const int64_t before = basePosition_.load() + playedSinceLocate_.load();
        // setPlayRange can move the end inwards after later data has entered the ring, so the end
        // is checked here as well as in the reader.
        if (before >= readEnd_.load()) break;
        const uint32_t n = std::min(kRenderStepSamples, count - done);
        destinations(channels, offset + done);
        uint32_t gotBits = 0;
        {
            // Read and count share the lock. A locate between them would zero the counter first
            // and then have samples from the old place added to the new position.
            std::lock_guard ring(*ringLock_);
            gotBits = ring_->read(renderBlock_->channelPointers(), n);
            playedSinceLocate_.fetch_add(int64_t(gotBits));
        }
        const uint32_t m = gotBits ? wide_->fillFrom(*renderBlock_, gotBits) : 0;
        if (m == 0) break;

        float rangeGain, rangeSlope;
        {
            std::lock_guard f(*fadeLock_);
            rangeFades_.calculate(before, m);
            // Copied out under the lock, so the range can be reconfigured while the step is
            // processed.
            rangeGain = rangeFades_.gain;
            rangeSlope = rangeFades_.slope;
        }
        const float levelBefore = fadeLevel_.load();
        wide_->applyGain(gain);
        const float rangeAfter = wide_->applyFade(rangeGain, rangeSlope, 1);
        const float levelAfter = wide_->applyFade(levelBefore, fadeDirection_.load(), 0);
        // The level at the end of this step is where the next one begins, and it tells renderBlock
        // and the reader when a fade is over.
        fadeLevel_ = levelAfter;
        if (gain != 1.0f) wide_->applyFilter(*filter_, m);
        stage_->process(*wide_, destinations_.data(), m);

        const bool open = levelBefore >= 1.0f && levelAfter >= 1.0f;
        // The meter gets the ring data before any gain, so the scale carries it: gain 0.5 with a
        // range fade from 1.0 to 0.8 gives 0.4. During a transport fade the scale is 0.
        const float scale = open ? gain * std::min(rangeGain, rangeAfter) : 0.0f;
        feedMeter(scale, renderBlock_->channelPointers(), m);
        done += m;
        if (m < n) break;
    }
    // A short block at the end of the files is normal; only with samples still to be read is it an
    // underrun.
    if (done < count && samplesLeft_.load() > 0) {
        // The ring ran dry before the files did: prime again.
        underruns_.fetch_add(1);
        priming_ = true;
        stage_->resetAdjusters();
    }
    if (done < count) renderIdle(channels, count - done, offset + done);
    return done;
}

void NerixPlayer::renderIdle(uint8_t* const* channels, uint32_t count, uint32_t offset) {
    const float gain = gain_.load();
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kRenderStepSamples, count - done);
        destinations(channels, offset + done);
        wide_->clear();
        // Silence takes the same way through filter and stage as sound, so both carry on from the
        // signal before it.
        if (gain != 1.0f) wide_->applyFilter(*filter_, n);
        stage_->process(*wide_, destinations_.data(), n);
        feedMeter(0.0f, destinations_.data(), n);
        done += n;
    }
}

// ---- reader thread -------------------------------------------------------------------

void NerixPlayer::readerRun() {
    while (!IsStopRequested()) {
        {
            std::lock_guard in(*inputLock_);
            // Counts what has not been read from the files yet, not what has not been played: the
            // ring may still hold data when this reaches zero.
            if (input_) samplesLeft_ = readEnd_.load() - input_->getPosition();
        }
        const int32_t s = state_.load();
        if (fadeLevel_.load() <= 0.0f && settledCount_.load() != 0 && (s == kFadeSeekStop || s == kFadeSeekPlay)) {
            // The fade-out before a seek is over and the output is quiet.
            NerixPlayer::locateNow(seekTarget_.load());  // no virtual call from a worker thread
            // Set before the swap, so playback at the new place fades in from zero.
            fadeDirection_ = fadeStep_.load();
            if (s == kFadeSeekPlay) {
                // If stop has changed the state to kFadeSeekStop during the seek, this does
                // nothing; the next round seeks again and then stops.
                transition(kFadeSeekPlay, kPlaying);
            } else {
                stopWithEvent(kFadeSeekStop, &NerixPlayer::sendStopped, [] {});
            }
            continue;
        }
        if (samplesLeft_.load() <= 0) {
            // Everything has been read, but the run finishes only when the ring is drained or the
            // range end is reached and the output has gone quiet.
            if (settledCount_.load() != 0 && s == kPlaying &&
                (ring_->GetReadableBits() == 0 || playPosition() >= readEnd_.load())) {
                stopWithEvent(kPlaying, &NerixPlayer::sendFinished, [this] {
                    // Rewinding before the event lets listeners find the position at the range
                    // start, and the zero level makes the next start fade in.
                    fadeLevel_ = 0.0f;
                    NerixPlayer::locateNow(rangeStart_.load());
                });
                continue;
            }
            CThread::Sleep(10);
            continue;
        }
        // Zero usually means a full ring, which holds over 23 seconds at 2822400 Hz, so a 10 ms
        // pause does no harm.
        if (fillRing() == 0) CThread::Sleep(10);
    }
}

uint32_t NerixPlayer::fillRing() {
    const int64_t left = samplesLeft_.load();
    const uint32_t n = uint32_t(std::min<int64_t>(kReadBlockSamples, left)) / 8 * 8;
    // Nothing is read unless the ring can take all of it, so no data read from the input has to be
    // thrown away.
    if (n == 0 || ring_->GetWritableBits() < n) return 0;
    uint32_t written = 0;
    bool reachedEnd = false;
    {
        // Held until the data is in the ring. Otherwise a locate could empty the ring between read
        // and write, and data from the old position would follow it.
        std::lock_guard in(*inputLock_);
        if (!input_) return 0;
        const uint32_t got = input_->read(readBlock_->channelPointers(), n) / 8 * 8;
        {
            std::lock_guard ring(*ringLock_);
            written = ring_->WriteBytes(readBlock_->channelPointers(), got / 8);
        }
        reachedEnd = input_->getPosition() >= readEnd_.load();
    }
    // Priming ends with a nearly full ring, 8384512 bytes per channel, or when the range has been
    // read to its end, so recordings shorter than the ring can start too.
    if (priming_.load() && written > 0 && (ring_->GetAvailableBits() >= kPrimedBytes * 8 || reachedEnd)) {
        priming_ = false;
        sendBufferReady();
    }
    return written * 8;
}

}  // namespace Nerix
