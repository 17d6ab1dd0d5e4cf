#pragma once
// The transports that take the audio device's input: the recorders, which
// pass it through to the outputs, queue it in a ring and write it to a writer
// from their own worker thread, and the input monitors, which only pass it
// through and meter it. One of each for PCM device rates (float samples) and
// for DSD device rates (each channel pointer of the callback then carries
// bytes of eight 1-bit samples, first sample in the most significant bit).
// The dynamic-control kinds run a control chain over the input first; a
// neutral chain leaves it untouched (bit-exact for DSD).
//
// Threads: Process runs on the device's callback thread and never allocates
// or locks; the worker drains the ring; everything else is the message
// thread's. The ring is one writer (callback) and one reader (worker).
//
// A full ring drops the input that does not fit; the drop is counted and
// reported through GetDroppedSamples, never silent. Stopping a recording
// writes everything still queued before the thread ends.
#include <player/audiofile/songedit/CMarker.h>
#include <player/engine/transport/CAudioFileTransport.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/dsp/buffers/RingBuffers.h>
#include <shared/dsp/buffers/SimpleBuffers.h>
#include <shared/dsp/control/CDynamicControl.h>
#include <shared/dsp/eq/CPeakMeterBase.h>
#include <shared/dsp/modulators/CSdm5thCIFB.h>
#include <shared/support/CThread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace Lumivex {

// ---- what recorders and monitors share ----

// The input of PCM transports: pass-through, ring, block reader and peaks.
class CPcmInputPath {
public:
    static constexpr uint32_t kBlock = 1024;
    CPcmInputPath(uint16_t channels, uint32_t ringFrames);
    uint16_t Channels() const { return channels_; }
    // Copies inputs to outputs and queues them; returns the frames queued.
    uint32_t Accept(const float* const* inputs, float* const* outputs, uint32_t frames);
    // Passes the input through and meters it without queuing it (record-pause).
    void Monitor(const float* const* inputs, float* const* outputs, uint32_t frames);
    // Reads one block when more than a block is queued (or, `rest`, whatever
    // is queued), updates the peaks; the frames read (0: none).
    uint32_t ReadBlock(bool rest = false);
    float* const* Block() const { return block_.GetChannels(); }
    void TakePeaks(float* levels);
    double GetFill() const { return ring_.GetFillPercent(); }
    uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    uint16_t channels_;
    CRingBufferPcm ring_;
    CSimpleBufferPcm block_;
    std::array<std::atomic<float>, 2> peaks_;
    std::atomic<uint64_t> dropped_{0};
};

// The input of DSD transports: pass-through, ring, block reader and meters.
class CDsdInputPath {
public:
    static constexpr uint32_t kBlockBytes = 4096;
    CDsdInputPath(uint16_t channels, uint32_t ringBytes);
    uint16_t Channels() const { return channels_; }
    // bits per channel (a multiple of 8); returns the bits queued.
    uint32_t Accept(const uint8_t* const* inputs, uint8_t* const* outputs, uint32_t bits);
    // Passes the input through and meters it without queuing it (record-pause).
    void Monitor(const uint8_t* const* inputs, uint8_t* const* outputs, uint32_t bits);
    uint32_t ReadBlock(bool rest = false);  // bytes per channel read
    uint8_t* const* Block() const { return block_.GetChannels(); }
    void TakePeaks(float* levels);
    void ResetMeters() { meters_.ResetAll(); }
    double GetFill() const { return ring_.GetFillPercent(); }
    uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    uint16_t channels_;
    CRingBufferDsd ring_;
    CSimpleBufferDsd block_;
    CMultiTrackPeakMeter meters_;
    std::array<const void*, 2> meterInputs_{};
    std::atomic<uint64_t> dropped_{0};
};

// A control chain in front of a PCM input, run in pieces of its work buffer.
class CPcmChainFront {
public:
    static constexpr uint32_t kWorkFrames = 0x4000;
    CPcmChainFront() : chain_(2), work_(2, kWorkFrames) {}
    CDynamicControl& Chain() { return chain_; }
    // Calls take(inputs, frames) once per piece with the processed input
    // (the caller's own when the chain is neutral); the sum of its results.
    template <typename Take>
    uint32_t Run(const float* const* inputs, uint16_t channels, uint32_t frames, Take take);

private:
    CDynamicControl chain_;
    CSimpleBufferPcm work_;
};

// A control chain in front of a DSD input: bits expanded, processed and
// modulated again, in pieces of its work buffer.
class CDsdChainFront {
public:
    static constexpr uint32_t kWorkSamples = 0x80000;
    CDsdChainFront() : chain_(2), work_(2, kWorkSamples), bytes_(2, kWorkSamples / 8), modulator_(2) {}
    CDynamicControl& Chain() { return chain_; }
    template <typename Take>
    uint32_t Run(const uint8_t* const* inputs, uint16_t channels, uint32_t bits, Take take);

private:
    CDynamicControl chain_;
    CSimpleBufferPcm work_;
    CSimpleBufferDsd bytes_;
    CSdm5thCIFB modulator_;
};

// ---- recorders ----

class CAudioFileRecorderBase : public CAudioFileTransport, protected CThread {
public:
    ~CAudioFileRecorderBase() override;
    // Binds the writer (not owned) for a recording of about `seconds`, enters
    // record-pause and starts the worker.
    virtual void Open(CAudioRecorderOutput* writer, double seconds);
    void Play() override;
    void Pause() override;
    // Ends the worker after writing what is still queued; the host closes the writer.
    void Stop() override;
    double GetPosition() const override;
    double GetPositionPercent() const override;
    const CMarker* GetMarkers() const override { return &markers_; }
    // Transport running (recording); the worker thread's own state stays inside.
    using CAudioFileTransport::IsRunning;
    uint64_t GetRecordedSamples() const { return recorded_.load(std::memory_order_relaxed); }
    // Input the full ring could not take since construction, in samples per channel.
    virtual uint64_t GetDroppedSamples() const = 0;
    static constexpr int32_t kThreadPriority = 3;
    // The worker's priority in the thread class's table: below normal.
    virtual int32_t GetThreadPriority() const { return kThreadPriority; }

protected:
    CAudioFileRecorderBase() { state_ = kTransportRecordPause; }
    void StartWorker();
    // Writes one block (or, `rest`, whatever is queued) when recording; false when nothing was queued.
    virtual bool DrainBlock(bool rest) = 0;
    void Run() override;

    std::atomic<CAudioRecorderOutput*> writer_{nullptr};
    std::atomic<uint64_t> recorded_{0};
    double expectedSeconds_ = 0.0;
    std::atomic<bool> accepting_{false};
    CMarker markers_;
};

class CAudioFileRecorderPcm : public CAudioFileRecorderBase {
public:
    explicit CAudioFileRecorderPcm(uint16_t channels);
    ~CAudioFileRecorderPcm() override;
    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    void GetPeakLevels(float* levels) override { input_.TakePeaks(levels); }
    double GetBufferFill() const override { return input_.GetFill(); }
    uint64_t GetDroppedSamples() const override { return input_.Dropped(); }
    static constexpr uint32_t kRingFrames = 0x200000;

protected:
    uint32_t Record(const float* const* inputs, float* const* outputs, uint32_t frames);
    bool DrainBlock(bool rest) override;
    CPcmInputPath input_;
};

class CAudioFileRecorderDsd : public CAudioFileRecorderBase {
public:
    explicit CAudioFileRecorderDsd(uint16_t channels);
    ~CAudioFileRecorderDsd() override;
    void Open(CAudioRecorderOutput* writer, double seconds) override;
    // frames in bits; each channel pointer carries frames / 8 bytes.
    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    void GetPeakLevels(float* levels) override { input_.TakePeaks(levels); }
    double GetBufferFill() const override { return input_.GetFill(); }
    uint64_t GetDroppedSamples() const override { return input_.Dropped(); }
    static constexpr uint32_t kRingBytes = 0x800000;

protected:
    uint32_t Record(const uint8_t* const* inputs, uint8_t* const* outputs, uint32_t bits);
    bool DrainBlock(bool rest) override;
    CDsdInputPath input_;
};

class CAudioFileRecorderPcmDynamicControl : public CAudioFileRecorderPcm {
public:
    CAudioFileRecorderPcmDynamicControl() : CAudioFileRecorderPcm(2) {}
    ~CAudioFileRecorderPcmDynamicControl() override;
    void Open(CAudioRecorderOutput* writer, double seconds) override;
    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    CDynamicControl* GetDynamicControl() override { return &front_.Chain(); }

private:
    CPcmChainFront front_;
};

class CAudioFileRecorderDsdDynamicControl : public CAudioFileRecorderDsd {
public:
    CAudioFileRecorderDsdDynamicControl() : CAudioFileRecorderDsd(2) {}
    ~CAudioFileRecorderDsdDynamicControl() override;
    void Open(CAudioRecorderOutput* writer, double seconds) override;
    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    CDynamicControl* GetDynamicControl() override { return &front_.Chain(); }

private:
    CDsdChainFront front_;
};

// ---- input monitors ----

class CAudioFileInputMonitorBase : public CAudioFileTransport, protected CThread {
public:
    ~CAudioFileInputMonitorBase() override;
    // (Re)starts the worker in state stopped; `rate` is the device's.
    virtual void Open(uint32_t rate);
    void Play() override { state_ = kTransportMonitoring; }
    void Pause() override { state_ = kTransportStopped; }
    void Stop() override;
    const CMarker* GetMarkers() const override { return &markers_; }
    // Transport running (monitoring); the worker thread's own state stays inside.
    using CAudioFileTransport::IsRunning;
    virtual uint64_t GetDroppedSamples() const = 0;
    // The worker's priority in the thread class's table: below normal.
    virtual int32_t GetThreadPriority() const { return 3; }

protected:
    CAudioFileInputMonitorBase() = default;
    virtual void ResetMeters() {}
    CMarker markers_;
};

class CAudioFileInputMonitorPcm : public CAudioFileInputMonitorBase {
public:
    explicit CAudioFileInputMonitorPcm(uint16_t channels);
    ~CAudioFileInputMonitorPcm() override;
    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    void GetPeakLevels(float* levels) override { input_.TakePeaks(levels); }
    double GetBufferFill() const override { return input_.GetFill(); }
    uint64_t GetDroppedSamples() const override { return input_.Dropped(); }

protected:
    void Run() override;
    CPcmInputPath input_;
};

class CAudioFileInputMonitorDsd : public CAudioFileInputMonitorBase {
public:
    explicit CAudioFileInputMonitorDsd(uint16_t channels);
    ~CAudioFileInputMonitorDsd() override;
    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    void GetPeakLevels(float* levels) override { input_.TakePeaks(levels); }
    double GetBufferFill() const override { return input_.GetFill(); }
    uint64_t GetDroppedSamples() const override { return input_.Dropped(); }

protected:
    void Run() override;
    void ResetMeters() override { input_.ResetMeters(); }
    CDsdInputPath input_;
};

class CAudioFileInputMonitorPcmDynamicControl : public CAudioFileInputMonitorPcm {
public:
    CAudioFileInputMonitorPcmDynamicControl() : CAudioFileInputMonitorPcm(2) {}
    ~CAudioFileInputMonitorPcmDynamicControl() override;
    void Open(uint32_t rate) override;
    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    CDynamicControl* GetDynamicControl() override { return &front_.Chain(); }

private:
    CPcmChainFront front_;
};

class CAudioFileInputMonitorDsdDynamicControl : public CAudioFileInputMonitorDsd {
public:
    CAudioFileInputMonitorDsdDynamicControl() : CAudioFileInputMonitorDsd(2) {}
    ~CAudioFileInputMonitorDsdDynamicControl() override;
    void Open(uint32_t rate) override;
    uint32_t Process(const float* const* inputs, float* const* outputs, uint32_t frames) override;
    CDynamicControl* GetDynamicControl() override { return &front_.Chain(); }

private:
    CDsdChainFront front_;
};

}  // namespace Lumivex
