/*
 * Plays a source as float PCM at the output rate. The worker reads the source, converts it if the
 * rates differ and writes to a ring; the audio callback reads the ring, applies the level control
 * and clips the result. sourceLock_ covers source and converter, ringLock_ the callback's side,
 * and Locate() takes them in that order. Playback waits while preBuffering_ is set, which Start(),
 * Locate() and a short read do and the worker undoes.
 */
#include <player/engine/players/CAudioFilePlayerPcmOutputX.h>
#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace Lumivex {

namespace {
constexpr uint32_t kRingFrames = 0x100000;
constexpr uint32_t kReadFrames = 0x10000;
constexpr uint32_t kMaxWriteFrames = 4095;
// A step writes at most 4095 converted frames; a converter may round one or
// two frames up.
constexpr uint32_t kConversionFrames = 4096 + 64;
// The high-quality converter is used only if both the source and output rates are at or below
// this.
constexpr uint32_t kHqLimit = 192000;

void sleepForMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

CAudioFilePlayerPcmOutputX::CAudioFilePlayerPcmOutputX(uint16_t channels)
    : CAudioFilePlayerBase(channels, std::make_unique<DynamicControlForPlayer>(std::min<uint16_t>(channels, 2))),
      ring_(channels_, kRingFrames),
      readBuffer_(channels_, kReadFrames),
      conversionBuffer_(channels_, kConversionFrames),
      converter_(std::make_unique<CRealTimeFsConverterPcmOutputRev2>(channels_)) {
    // Only a starting value for the control, set before a source is known.
    control_->SetSampleRate(44100);
}

CAudioFilePlayerPcmOutputX::~CAudioFilePlayerPcmOutputX() { StopThread(); }

bool CAudioFilePlayerPcmOutputX::IsUsingHqConverter() const {
    return dynamic_cast<const CRealTimeFsConverterPcmOutputHQ*>(converter_.get()) != nullptr;
}

// Swaps the converter only if its kind has to change. From 44100 to 352800 the ordinary one is
// used even with quality on, as the output is above the limit.
void CAudioFilePlayerPcmOutputX::SetupConversion(bool quality) {
    std::lock_guard lock(sourceLock_);
    const uint32_t in = sourceRate_.load();
    const auto out = static_cast<uint32_t>(outputRate_.load());
    const bool hq = quality && in <= kHqLimit && out <= kHqLimit;
    if (hq != IsUsingHqConverter()) {
        converter_.reset();
        if (hq) converter_ = std::make_unique<CRealTimeFsConverterPcmOutputHQ>(channels_);
        else converter_ = std::make_unique<CRealTimeFsConverterPcmOutputRev2>(channels_);
    }
    // Source frames needed per output frame: 96000 into 48000 gives 2.0. FillStep() uses it to
    // size its reads.
    rateRatio_ = static_cast<double>(in) / outputRate_.load();
    if (converter_->SetRates(in, out)) control_->SetFadeStart(converter_->GetLatencySeconds());
}

void CAudioFilePlayerPcmOutputX::Start() {
    CAudioPlayerInput* source = source_.load();
    if (!source || IsThreadRunning()) return;
    preBuffering_.store(true);
    ring_.Discard();
    // Converter and counters are reset while no worker is running, as FillStep() uses them.
    converter_->Reset();
    windCountDevice_.store(0);
    windCountFill_.store(0);
    framesRead_ = 0;
    preBufferThreshold_.store(source->IsOnCdRom() ? kPreBufferFramesCdRom : kPreBufferFrames);
    StartThread();
}

// Moves at once instead of queueing. Holding sourceLock_ keeps FillStep() out, so no block from
// the old position can reach the ring after it was emptied.
double CAudioFilePlayerPcmOutputX::Locate(double seconds) {
    if (source_.load()) {
        std::lock_guard sourceGuard(sourceLock_);
        CAudioPlayerInput* source = source_.load();
        const double t = ClampPosition(seconds);
        baseTime_.store(source->SetPositionInSeconds(t));
        converter_->Reset();
        {
            std::lock_guard ringGuard(ringLock_);
            preBuffering_.store(true);
            ring_.Discard();
            outputCount_.store(0);
            control_->SetFadePosition(t);
        }
        // Makes a DSD source fade in again at the new position.
        framesRead_ = 0;
        WakeWorker();  // the ring is empty: the worker fills it from the new position
    }
    SetLastMarkerTime(-1.0);
    return GetPosition();
}

bool CAudioFilePlayerPcmOutputX::IsAtEnd() const {
    CAudioPlayerInput* source = source_.load();
    if (!source) return false;
    const int st = state_;
    // Two or more readable frames mean there is still something to play; rewinding never counts as
    // the end.
    if (ring_.GetReadable() >= 2 || (st != kTransportPlaying && st != kTransportFastForward)) return false;
    return !SourceHasMore();
}

void CAudioFilePlayerPcmOutputX::EndOfSource() {
    // With repeat on, the worker returns here every 10 ms until the position or state changes.
    if (GetRepeat()) {
        sleepForMs(10);
        return;
    }
    Stop();
    NotifyFinished();
}

void CAudioFilePlayerPcmOutputX::Run() {
    while (!IsStopRequested()) {
        {
            std::lock_guard lock(sourceLock_);
            CAudioPlayerInput* source = source_.load();
            if (!source || !source->IsBackgroundDecoding()) break;
        }
        sleepForMs(1);
    }
    while (!IsStopRequested()) {
        // Read before the checks, so a wake that arrives during them changes the count that
        // WaitForWake() is given.
        const uint32_t seen = WakeCount();
        if (IsAtEnd()) {
            EndOfSource();
        } else if (SourceFailed()) {
            FailSource();
            break;
        } else if (ring_.CanWrite()) {
            if (!SourceHasMore()) {
                // Read to the end: nothing to do until the position moves or the device drains the ring.
                preBuffering_.store(false);
                WaitForWake(seen);
            } else {
                FillStep(seen);
            }
        } else {
            WaitForWake(seen);  // the ring is full until the device takes from it
        }
    }
    std::lock_guard lock(ringLock_);
    ring_.Discard();
}

// Moves one block from the source to the ring, sized so that the converted result fits the free
// room.
void CAudioFilePlayerPcmOutputX::FillStep(uint32_t seen) {
    std::unique_lock lock(sourceLock_);
    CAudioPlayerInput* source = source_.load();
    if (!source) return;
    const uint16_t sourceChannels = std::min<uint16_t>(source->GetChannels(), channels_);
    float* in[kMaxBufferChannels] = {};
    for (uint16_t c = 0; c < channels_; ++c) in[c] = readBuffer_.GetChannel(c);
    WindJumpLocked(*source);
    const uint32_t room = std::min(ring_.GetWritable(), kMaxWriteFrames);
    // With room for 4095 frames, a ratio of 2.0 reads 8190 and 44100 into 96000 reads 1881. It can
    // round down to zero when the room is tiny; the step then waits for the device to take more.
    const uint32_t n = std::min(static_cast<uint32_t>(room * rateRatio_), kReadFrames);
    // Channels the source does not have must be silent, as the buffer still holds earlier data.
    for (uint16_t c = sourceChannels; c < channels_; ++c) std::memset(in[c], 0, sizeof(float) * n);
    const uint32_t got = n > 0 ? source->ReadFloat(in, n, 0) : 0;
    if (got == 0) {
        // Locate() needs this lock, so it must not be held while the worker sleeps.
        lock.unlock();
        WaitForWake(seen);
        return;
    }
    if (source->GetBitsPerSample() == 1) {
        // A DSD source converted to PCM starts and ends with a short ramp so
        // that a jump into the bitstream's converter never clicks.
        for (uint32_t i = 0; i < got && framesRead_ + i < kDsdEdgeFrames; ++i) {
            // The first frame after a start or seek gets gain 0, and the ramp continues across
            // blocks through framesRead_.
            const float g = static_cast<float>(framesRead_ + i) / kDsdEdgeFrames;
            for (uint16_t c = 0; c < channels_; ++c) in[c][i] *= g;
        }
        const int64_t remaining = source->GetRemaining();
        if (remaining < static_cast<int64_t>(kDsdEdgeFrames)) {
            for (uint32_t i = 0; i < got; ++i) {
                // The remaining count was taken after the read, so the block's own frames are
                // added. The last frame of the source has a distance of 1 and gets gain 0.
                const int64_t toEnd = remaining + (got - i);  // frames from i to the source's end
                if (toEnd > static_cast<int64_t>(kDsdEdgeFrames)) continue;
                const float g = static_cast<float>(toEnd - 1) / kDsdEdgeFrames;
                for (uint16_t c = 0; c < channels_; ++c) in[c][i] *= g;
            }
        }
    }
    // Added only now, because the fade-in above needs the count from before this block.
    framesRead_ += got;
    uint32_t written = 0;
    if (converter_->IsConverting()) {
        const uint32_t produced = converter_->Process(in, conversionBuffer_.GetChannels(), got);
        written = ring_.Write(conversionBuffer_.GetChannels(), std::min(produced, kConversionFrames));
    } else {
        written = ring_.Write(in, got);
    }
    // Counts converted frames, the same unit in which Render() counts what the device took.
    windCountFill_.fetch_add(written);
    // A short source may never reach the threshold, so its end also releases playback.
    if (ring_.GetReadable() >= preBufferThreshold_.load() || source->GetPosition() >= source->GetLength())
        preBuffering_.store(false);
}

uint32_t CAudioFilePlayerPcmOutputX::Render(float* const* outputs, uint32_t frames) {
    uint32_t got = 0;
    {
        std::lock_guard lock(ringLock_);
        // May deliver fewer frames than asked. The rest of the buffer is not touched here, and the
        // return value tells the caller how much is valid.
        got = ring_.Read(outputs, frames);
        if (got > 0) control_->Process(outputs, static_cast<int32_t>(got));
        outputCount_.fetch_add(got);
        windCountDevice_.fetch_add(got);
        if (got < frames) preBuffering_.store(true);
    }
    WakeWorker();  // the ring has room again
    dsp::ClipChannels(channels_, outputs, outputs, got, -1.0f, 1.0f);
    return got;
}

// Unlike the ring counts, offset says where in the device buffer the silence begins, in samples;
// missing channel buffers are skipped.
uint32_t CAudioFilePlayerPcmOutputX::FillSilence(float* const* outputs, uint32_t frames, uint32_t offset) {
    for (uint16_t c = 0; c < channels_; ++c)
        if (outputs && outputs[c]) std::fill(outputs[c] + offset, outputs[c] + offset + frames, 0.0f);
    return frames;
}

}  // namespace Lumivex
