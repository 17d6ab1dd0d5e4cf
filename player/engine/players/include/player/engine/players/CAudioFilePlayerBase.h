#pragma once
// What the PCM-output and DSD-output players share: the source, the position
// kept from the frames the device has taken, winding, play-from and play-to,
// markers, repeat and the worker thread that keeps a ring filled ahead of the
// device. The message thread calls the transport operations, the device's
// audio callback calls Process, the worker thread runs Run.
#include <player/audiofile/songedit/CMarker.h>
#include <player/engine/transport/CAudioFileTransport.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/dsp/control/CDynamicControl.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace Lumivex {

class CAudioFilePlayerBase : public CAudioFilePlayer {
public:
    static constexpr int kThreadPriority = 3;
    // How long a stop waits for the worker before it says the worker is late.
    static constexpr int kThreadStopTimeoutMs = 5000;

    CAudioFilePlayerBase(uint16_t channels, std::unique_ptr<DynamicControlForPlayer> control);
    ~CAudioFilePlayerBase() override;

    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void FastForward() override;
    void Rewind() override;
    void PlayFrom() override;
    void PlayTo() override;
    double LocatePercent(double percent) override;
    bool SetRepeat(bool repeat) override;
    void GetPeakLevels(float* levels) override;
    double GetPosition() const override;
    double GetPositionPercent() const override;
    bool GetRepeat() const override { return repeat_.load(); }
    bool IsRepeatAtEnd() const override;
    bool IsRepeatAtStart() const override;
    const CMarker* GetMarkers() const override { return &markers_; }
    bool LocateMarker(int index) override;
    bool LocateNextMarker() override;
    bool LocatePreviousMarker() override;
    int GetCurrentMarkerIndex() const override;

    bool Open(CAudioPlayerInput* source) override;
    void Close() override;
    bool IsOpen() const override { return source_.load() != nullptr; }
    double SetOutputSampleRate(double rate) override;
    void SetHighQuality() override;
    void SetVolumeDb(double db) override { control_->SetVolumeDb(static_cast<float>(db)); }
    double GetVolumeDb() const override { return control_->GetVolumeDb(); }
    void SetReplayGainDb(double db) override { control_->SetGainOffsetDb(static_cast<float>(db)); }
    double GetReplayGainDb() const override { return control_->GetGainOffsetDb(); }

    bool IsBufferLow() const override;
    // The host fills it with the song's marker times.
    CMarker& Markers() { return markers_; }
    CMarker* EditMarkers() override { return &markers_; }
    CDynamicControl* GetDynamicControl() override { return control_.get(); }
    DynamicControlForPlayer& GetPlayerControl() { return *control_; }
    double GetOutputSampleRate() const { return outputRate_.load(); }
    uint32_t GetSourceRate() const { return sourceRate_.load(); }
    bool IsHighQuality() const { return quality_; }
    bool IsPreBuffering() const { return preBuffering_.load(); }
    bool IsThreadRunning() const { return threadRunning_.load(); }

protected:
    virtual void Run() = 0;
    // Resets the ring and counters, then starts the worker (with a source only).
    virtual void Start() = 0;
    virtual uint32_t Render(float* const* outputs, uint32_t frames) = 0;
    // Renders the next block of a play-from or play-to span; true when the
    // span ended inside it (the rest of the block is then silence).
    bool RenderSpan(float* const* outputs, uint32_t frames);
    virtual uint32_t PlaySpanFrom(float* const* outputs, uint32_t frames);
    virtual uint32_t PlaySpanTo(float* const* outputs, uint32_t frames);
    virtual void SetupConversion(bool quality) = 0;
    virtual uint32_t FillSilence(float* const* outputs, uint32_t frames, uint32_t offset) = 0;
    virtual bool IsAtEnd() const = 0;
    // The worker's priority in the thread class's table: below normal.
    virtual int32_t GetThreadPriority() const { return kThreadPriority; }

    // The fast-forward (true) or rewind render of the audio callback.
    uint32_t WindRender(float* const* outputs, uint32_t frames, bool forward);
    // The fill side's jump of the source while winding; source lock held.
    void WindJumpLocked(CAudioPlayerInput& source);
    void StartThread();
    // Sets the stop flag and waits for the worker; one that does not end in
    // time is left running and reported.
    void StopThread();
    // With no source, waits for a worker whose source failed and returns
    // true: the close has nothing more to do.
    bool CollectFailedWorker();
    bool IsStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
    // The worker sleeps when it has nothing to do (its ring is full, the song
    // has been read to its end) until something may have given it work: the
    // device took from the ring, the position moved, a transport command or
    // a stop came. It reads the count before it looks for work and waits
    // only while the count is unchanged, so no wake-up is missed.
    uint32_t WakeCount() const { return wake_.load(std::memory_order_acquire); }
    void WaitForWake(uint32_t seen) const { wake_.wait(seen, std::memory_order_acquire); }
    // Lock-free: the audio callback calls it after each block it takes.
    void WakeWorker() {
        wake_.fetch_add(1, std::memory_order_acq_rel);
        wake_.notify_all();
    }
    double SourceLength() const { return sourceLength_.load(); }
    double RawPosition() const;
    double ClampPosition(double seconds) const;
    void SetLastMarkerTime(double t) { lastMarkerTime_.store(t); }
    // The source's remaining frames and short-read flag, read under the source lock.
    bool SourceHasMore() const;
    bool SourceFailed() const;
    // Drops the source after a short read and tells the listeners.
    void FailSource();

    const uint16_t channels_;
    std::unique_ptr<DynamicControlForPlayer> control_;
    std::atomic<CAudioPlayerInput*> source_{nullptr};
    std::atomic<double> sourceLength_{0.0};
    std::atomic<uint32_t> sourceRate_{2822400};
    std::atomic<double> outputRate_{44100.0};
    std::atomic<uint32_t> windCountDevice_{0};
    std::atomic<uint32_t> windCountFill_{0};
    std::atomic<double> baseTime_{0.0};
    std::atomic<int64_t> outputCount_{0};
    std::atomic<bool> preBuffering_{true};
    std::atomic<bool> repeat_{false};
    std::atomic<uint32_t> spanRemaining_{0};
    std::atomic<double> playFromStart_{0.0};
    std::atomic<double> lastMarkerTime_{-1.0};
    bool quality_ = false;
    CMarker markers_;

    // Orders a stop or pause against the device thread's own end of a span
    // (which stops and locates too); taken before sourceLock_.
    std::mutex transportLock_;
    // Guards the source and the fill step; taken before ringLock_.
    mutable std::mutex sourceLock_;
    // Guards the ring's reader side, the output count and the processing chain.
    std::mutex ringLock_;

private:
    std::thread thread_;
    std::future<void> threadDone_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<uint32_t> wake_{0};
    std::atomic<bool> threadRunning_{false};
};

}  // namespace Lumivex
