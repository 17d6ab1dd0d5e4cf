#include <player/engine/players/CAudioFilePlayerBase.h>

#include <platform/threads/Threads.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace Lumivex {

CAudioFilePlayerBase::CAudioFilePlayerBase(uint16_t channels, std::unique_ptr<DynamicControlForPlayer> control)
    : channels_(std::min<uint16_t>(channels, 2)), control_(std::move(control)) {}

CAudioFilePlayerBase::~CAudioFilePlayerBase() { StopThread(); }

void CAudioFilePlayerBase::StartThread() {
    // Every caller has stopped the worker before (Close, a new rate or
    // quality), so the next song gets a worker of its own.
    if (thread_.joinable()) return;
    stopRequested_.store(false, std::memory_order_release);
    threadRunning_.store(true);
    std::promise<void> done;
    threadDone_ = done.get_future();
    thread_ = std::thread([this, d = std::move(done), priority = GetThreadPriority()]() mutable {
        (void)platform::setCurrentThreadPriority(platform::threadPriorityForLevel(priority));
        Run();
        threadRunning_.store(false);
        d.set_value();
    });
}

void CAudioFilePlayerBase::StopThread() {
    stopRequested_.store(true, std::memory_order_release);
    WakeWorker();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The worker stopping itself (a listener it told): it leaves its loop
        // on the flag, and cannot wait for its own end.
        thread_.detach();
        return;
    }
    if (threadDone_.wait_for(std::chrono::milliseconds(kThreadStopTimeoutMs)) != std::future_status::ready) {
        // A thread cannot be killed safely here, and one left running would
        // go on using this player's ring and source while a new worker starts
        // or the player is freed. A late worker (a slow read, a starved
        // machine) is said, then waited for to its end.
        std::fprintf(stderr, "player: worker thread did not stop within %d ms; waiting for it to end\n",
                     kThreadStopTimeoutMs);
    }
    thread_.join();
}

bool CAudioFilePlayerBase::CollectFailedWorker() {
    if (source_.load()) return false;
    // A worker whose source failed has dropped the source, told the
    // listeners and is still on its way out: it is waited for here, or the
    // next song's start would find it running and start none.
    StopThread();
    return true;
}

bool CAudioFilePlayerBase::Open(CAudioPlayerInput* source) {
    Close();
    if (!source) return false;
    const uint32_t rate = source->GetSampleRate();
    if (!IsPlayableSourceRate(rate)) return false;
    source->CancelBackgroundDecoding();
    {
        std::lock_guard lock(sourceLock_);
        source_.store(source);
        sourceRate_.store(rate);
        sourceLength_.store(source->GetLengthInSeconds());
    }
    SetupConversion(quality_);
    control_->SetSongLength(sourceLength_.load());
    Locate(0.0);
    Start();
    return true;
}

void CAudioFilePlayerBase::Close() {
    control_->SetVolumeDb(0.0f);
    if (CollectFailedWorker()) return;
    state_ = kTransportStopped;
    StopThread();
    {
        std::lock_guard lock(sourceLock_);
        source_.store(nullptr);
    }
    markers_.Clear();
}

double CAudioFilePlayerBase::SetOutputSampleRate(double rate) {
    if (rate != outputRate_.load()) {
        state_ = kTransportStopped;
        StopThread();
        outputRate_.store(rate);
        control_->SetSampleRate(static_cast<uint32_t>(rate));
        SetupConversion(quality_);
        Locate(0.0);
        Start();
    }
    return outputRate_.load();
}

void CAudioFilePlayerBase::SetHighQuality() {
    quality_ = true;
    state_ = kTransportStopped;
    StopThread();
    SetupConversion(quality_);
    Start();
}

bool CAudioFilePlayerBase::IsBufferLow() const { return source_.load() && IsRunning() && GetBufferFill() < 50.0; }

bool CAudioFilePlayerBase::SourceHasMore() const {
    std::lock_guard lock(sourceLock_);
    CAudioPlayerInput* s = source_.load();
    return s && s->GetRemaining() > 0;
}

bool CAudioFilePlayerBase::SourceFailed() const {
    std::lock_guard lock(sourceLock_);
    CAudioPlayerInput* s = source_.load();
    // A truncated file reports its end of data where its length (cut to what
    // the file holds) ends: that is the end of the song, not a failure.
    return s && s->IsEndOfData() && s->GetRemaining() > 0;
}

void CAudioFilePlayerBase::FailSource() {
    state_ = kTransportStopped;
    {
        std::lock_guard lock(sourceLock_);
        source_.store(nullptr);
    }
    NotifyFailed();
}

void CAudioFilePlayerBase::WindJumpLocked(CAudioPlayerInput& source) {
    const int st = state_;
    if (st != kTransportFastForward && st != kTransportRewind) return;
    const double rate = outputRate_.load();
    if (windCountFill_.load() < rate * 0.5) return;
    source.SetPositionInSeconds(source.GetPositionInSeconds() + (st == kTransportFastForward ? 3.0 : -3.0));
    windCountFill_.fetch_sub(static_cast<uint32_t>(rate * 0.5));
}

uint32_t CAudioFilePlayerBase::Process(const float* const*, float* const* outputs, uint32_t frames) {
    if (!threadRunning_.load() || preBuffering_.load()) {
        FillSilence(outputs, frames, 0);
        return 0;
    }
    switch (state_.load()) {
    case kTransportPlaying: return Render(outputs, frames);
    case kTransportFastForward: return WindRender(outputs, frames, true);
    case kTransportRewind: return WindRender(outputs, frames, false);
    case kTransportPlayFrom: return PlaySpanFrom(outputs, frames);
    case kTransportPlayTo: return PlaySpanTo(outputs, frames);
    default: FillSilence(outputs, frames, 0); return 0;
    }
}

uint32_t CAudioFilePlayerBase::WindRender(float* const* outputs, uint32_t frames, bool forward) {
    control_->SetFadePosition(GetPosition());
    const uint32_t n = Render(outputs, frames);
    // A stop or locate from another thread while this callback rendered has
    // set the position (under the ring lock): the jump is only for a wind
    // still in force, or a stop would show the song 3 s on from its start.
    std::lock_guard lock(ringLock_);
    if (state_ != (forward ? kTransportFastForward : kTransportRewind)) return n;
    const double rate = outputRate_.load();
    if (windCountDevice_.load() > rate * 0.5) {
        windCountDevice_.fetch_sub(static_cast<uint32_t>(rate * 0.5));
        const auto jump = static_cast<int64_t>(rate * 3.0);
        outputCount_.fetch_add(forward ? jump : -jump);
    }
    return n;
}

bool CAudioFilePlayerBase::RenderSpan(float* const* outputs, uint32_t frames) {
    const uint32_t remaining = spanRemaining_.load();
    if (frames < remaining) {
        Render(outputs, frames);
        spanRemaining_.store(remaining - frames);
        return false;
    }
    // The span ends inside this block: what lies past it is silence.
    Render(outputs, remaining);
    FillSilence(outputs, frames - remaining, remaining);
    spanRemaining_.store(0);
    return true;
}

uint32_t CAudioFilePlayerBase::PlaySpanFrom(float* const* outputs, uint32_t frames) {
    if (!RenderSpan(outputs, frames)) return frames;
    {
        // A stop, pause or wind from another thread since this block began
        // wins: the return to the span's start must not land after it.
        std::lock_guard transport(transportLock_);
        if (state_ == kTransportPlayFrom) {
            state_ = kTransportStopped;
            Locate(playFromStart_.load());
        }
    }
    NotifyFinished();
    return frames;
}

uint32_t CAudioFilePlayerBase::PlaySpanTo(float* const* outputs, uint32_t frames) {
    if (!RenderSpan(outputs, frames)) return frames;
    Pause();
    NotifyFinished();
    return frames;
}

void CAudioFilePlayerBase::Play() {
    if (!source_.load()) return;
    const int st = state_;
    if (st == kTransportFastForward || st == kTransportRewind) Locate(GetPosition());
    state_ = kTransportPlaying;
}

void CAudioFilePlayerBase::Pause() {
    std::lock_guard transport(transportLock_);
    if (state_ == kTransportStopped) return;
    state_ = kTransportStopped;
    Locate(GetPosition());
}

void CAudioFilePlayerBase::Stop() {
    std::lock_guard transport(transportLock_);
    state_ = kTransportStopped;
    Locate(0.0);
    control_->ResetMeters();
}

void CAudioFilePlayerBase::FastForward() {
    if (!source_.load() || state_ == kTransportFastForward) return;
    windCountDevice_.store(0);
    windCountFill_.store(0);
    const double p = GetPosition();
    Locate(p > 0.0 ? p + 2.0 : 0.0);
    state_ = kTransportFastForward;
}

void CAudioFilePlayerBase::Rewind() {
    if (!source_.load() || state_ == kTransportRewind) return;
    windCountDevice_.store(0);
    windCountFill_.store(0);
    Locate(GetPosition() - 3.0);
    state_ = kTransportRewind;
}

void CAudioFilePlayerBase::PlayFrom() {
    if (!source_.load() || state_ != kTransportStopped) return;
    const double start = GetPosition();
    playFromStart_.store(start);
    const double span = std::min(std::max(SourceLength() - start, 0.0), 2.0);
    spanRemaining_.store(static_cast<uint32_t>(span * outputRate_.load()));
    state_ = kTransportPlayFrom;
}

void CAudioFilePlayerBase::PlayTo() {
    if (!source_.load() || state_ != kTransportStopped) return;
    const double p = GetPosition();
    const double q = Locate(p - 2.0);
    spanRemaining_.store(p - q > 0.0 ? static_cast<uint32_t>((p - q) * outputRate_.load()) : 0u);
    state_ = kTransportPlayTo;
}

double CAudioFilePlayerBase::LocatePercent(double percent) {
    Locate(source_.load() ? SourceLength() * percent * 0.01 : 0.0);
    return GetPositionPercent();
}

bool CAudioFilePlayerBase::SetRepeat(bool repeat) {
    repeat_.store(repeat);
    WakeWorker();
    return GetRepeat();
}

void CAudioFilePlayerBase::GetPeakLevels(float* levels) {
    for (uint16_t c = 0; c < channels_; ++c) levels[c] = control_->GetPeakLevel(c);
}

double CAudioFilePlayerBase::ClampPosition(double seconds) const {
    return std::clamp(seconds, 0.0, std::max(SourceLength(), 0.0));
}

double CAudioFilePlayerBase::RawPosition() const {
    return baseTime_.load() + static_cast<double>(outputCount_.load()) / outputRate_.load();
}

double CAudioFilePlayerBase::GetPosition() const { return source_.load() ? ClampPosition(RawPosition()) : 0.0; }

double CAudioFilePlayerBase::GetPositionPercent() const {
    const double length = SourceLength();
    if (!source_.load() || length <= 0.0) return 0.0;
    return std::clamp(GetPosition() / length * 100.0, 0.0, 100.0);
}

bool CAudioFilePlayerBase::IsRepeatAtEnd() const { return repeat_.load() && IsAtEnd(); }

bool CAudioFilePlayerBase::IsRepeatAtStart() const {
    return repeat_.load() && state_ == kTransportRewind && source_.load() && GetPosition() <= 1.0;
}

int CAudioFilePlayerBase::GetCurrentMarkerIndex() const {
    const double last = lastMarkerTime_.load();
    if (last < 0.0) return markers_.GetCount() > 0 ? markers_.IndexAt(GetPosition()) : 0;
    if (state_ == kTransportStopped) return markers_.IndexAt(last);
    return markers_.IndexAt(std::max(GetPosition(), last));
}

bool CAudioFilePlayerBase::LocateMarker(int index) {
    if (!source_.load()) return false;
    if (index < 0) {
        Locate(0.0);
        lastMarkerTime_.store(0.0);
        return true;
    }
    if (index >= markers_.GetCount()) return false;
    const double t = markers_.GetAt(index);
    Locate(t);
    lastMarkerTime_.store(t);
    return true;
}

bool CAudioFilePlayerBase::LocateNextMarker() {
    if (!source_.load()) return false;
    return LocateMarker(GetCurrentMarkerIndex() + 1);
}

bool CAudioFilePlayerBase::LocatePreviousMarker() {
    if (!source_.load()) return false;
    int n = GetCurrentMarkerIndex();
    if (state_ != kTransportStopped) {
        while (n >= 0 && !(GetPosition() - 1.0 > markers_.GetAt(n))) --n;
    } else {
        const double t = n >= 0 ? markers_.GetAt(n) : 0.0;
        if (!(GetPosition() - 0.0005 > t)) --n;
    }
    return LocateMarker(n);
}

}  // namespace Lumivex
