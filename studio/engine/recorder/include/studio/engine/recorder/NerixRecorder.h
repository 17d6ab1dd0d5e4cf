#pragma once
// Recording and input metering of the studio's record mode.
//
// NerixRecorder: every device block is passed through to the outputs (the
// performer hears the input) and, while recording, queued in an 8 MiB ring per
// channel; a writer thread moves the queue in 4096-byte blocks per channel into
// the track files. Stopping drains the whole queue into the files before the
// writer ends, so no take loses its end: the stop waits as long as the disk
// keeps accepting data, and gives a writer up only when it makes no progress
// for the stop time-out (5000 ms). A write the output refuses ends the take at
// what reached the disk; nothing more is queued or written.
//
// NerixTransportMeter: the input pass-through with a peak meter, used while no
// recording is set up.
#include <atomic>
#include <cstdint>
#include <memory>

#include <shared/audiofile/AudioFileBase.h>
#include <studio/engine/transport/AudioTransport.h>
#include <shared/support/CThread.h>
#include <studio/engine/dsdmeter/DsdMeters.h>
#include <studio/engine/waveform/DsdWaveformWriter.h>

class CCriticalSection;

namespace Nerix {

class CRingBufferDsd;
class CSimpleBufferDsd;

class NerixRecorder : public AudioTransport, public INerixLevelMeterTransport, public CThread {
public:
    static constexpr uint32_t kWriteBlockBytes = 4096;
    static constexpr int32_t kWriterPriority = 6;

    explicit NerixRecorder(uint16_t channels);
    ~NerixRecorder() override;

    // The recorder does not own the output. Resets the recorded length, goes
    // idle and starts the writer thread when none runs.
    void setOutput(CAudioRecorderOutput* output);
    // Ends the writer first (after it has written everything queued), so the
    // caller may close and delete the output right after.
    void clearOutput();
    bool hasOutput() const;
    // The per-track overview files the waveform writer appends to (not owned).
    bool attachWaveformFiles(const std::vector<CAbstractFile*>& files);
    // Closes the waveform writer's files (their headers are finished).
    void closeWaveformFiles();
    // The DC offset measured per track since the waveform writer's last reset.
    void getDcOffsets(float* offsets) const;

    int process(const uint8_t* const* inputs, uint8_t* const* outputs, int sampleCount) override;
    void start() override;
    void stop() override;
    // Idle, the writer drained and stopped, recorded length 0.
    void stopAndRewind() override;
    bool isRecording() const override { return state_.load(std::memory_order_acquire) == kRecording; }
    bool isAtStart() const override;
    AudioTime getPosition() const override;
    AudioTime getLength() const override;
    void setDcOffsetCorrection(bool on) override;
    void getPeakLevels(float* levels) override;
    double getBufferFill() const override;

    void setSampleRate(int32_t rateHz) override;
    void setDeviceDcOffset(float offset) override;

    void Start(int32_t priority) override;
    void Run() override { writerRun(); }

    uint16_t getNumChannels() const { return channels_; }
    // Device blocks (or parts of them) that did not fit the ring.
    int64_t getDroppedBlocks() const { return droppedBlocks_.load(std::memory_order_relaxed); }
    // True once a writer made no progress for 5000 ms after its stop. It
    // keeps running detached: its output must then not be closed or deleted.
    bool isWriterAbandoned() const { return writerAbandoned_.load(); }
    // True while a stop waits for the writer to move the queue to the disk.
    bool isFinishing() const { return finishing_.load(); }
    // True once the output refused a write since the last setOutput.
    bool hasWriteFailed() const;
    // Samples per channel the output accepted since the last setOutput.
    int64_t getWrittenSamples() const;
    // Samples per channel of the last take that entered the queue but never
    // reached the output (a write error, or a writer given up at its stop).
    int64_t getLostSamples() const { return lostSamples_.load(); }

    // Tests shorten the writer's stop wait (the time without progress).
    void setWriterStopTimeout(uint32_t milliseconds) {
        writerStopTimeoutMs_ = milliseconds;
        SetStopTimeout(milliseconds);
    }

private:
    enum : int32_t { kIdle = 0, kRecording = 1 };
    // What the writer thread touches. It holds its own reference, so a writer
    // that had to be abandoned never reaches freed memory.
    struct Shared;

    void writerRun();
    // Waits while the writer drains the queue and makes progress, then ends
    // it (or abandons it) and records what the take lost.
    void stopWriter();
    void applyDcOffset();
    // Device thread: folds the waveform writer's completed windows into the
    // peaks the message thread collects.
    void collectPeaks();

    const uint16_t channels_;
    std::shared_ptr<Shared> shared_;
    std::atomic<int64_t> recorded_{0};
    std::atomic<int64_t> droppedBlocks_{0};
    std::atomic<int32_t> state_{kIdle};
    std::atomic<bool> writerAbandoned_{false};
    std::atomic<bool> finishing_{false};
    std::atomic<int64_t> lostSamples_{0};
    uint32_t writerStopTimeoutMs_ = kStopTimeoutMs;
    float deviceDcOffset_ = 0.0f;
    // What the inputs really carry (device thread, under the meter lock):
    // the device's offset is taken off only inputs that have it.
    DsdDcOffsetDetector measuredDc_;

    // Orders the device thread's metering against the message thread's
    // changes to the waveform writer; held for one block's metering.
    CCriticalSection* meterLock_;   // both live in the shared state
    DsdWaveformWriter* waveform_;
    // Largest peak per channel since the last query (-1: no window completed),
    // the value shown at the last query, and whether the meters have settled.
    std::unique_ptr<std::atomic<float>[]> pendingPeaks_;
    std::vector<float> shownLevels_;
    std::atomic<bool> metersSettled_{false};
};

class NerixTransportMeter : public AudioTransport, public INerixLevelMeterTransport {
public:
    explicit NerixTransportMeter(uint16_t channels);
    ~NerixTransportMeter() override;

    int process(const uint8_t* const* inputs, uint8_t* const* outputs, int sampleCount) override;
    void start() override {}
    void stop() override {}
    void stopAndRewind() override {}
    bool isAtStart() const override { return true; }
    AudioTime getPosition() const override { return 0; }
    AudioTime getLength() const override { return 0; }
    void setDcOffsetCorrection(bool on) override;
    void getPeakLevels(float* levels) override;
    double getBufferFill() const override { return 0.0; }

    void setSampleRate(int32_t rateHz) override;
    void setDeviceDcOffset(float offset) override;

    uint16_t getNumChannels() const { return channels_; }

private:
    void applyDcOffsets();

    const uint16_t channels_;
    std::unique_ptr<DsdPeakMeter> meter_;
    // What each input really carries, so that the device family's offset is
    // taken off only an input that has it.
    DsdDcOffsetDetector measuredDc_;
    float deviceDcOffset_ = 0.0f;
    uint32_t rate_ = 0;
};

}  // namespace Nerix
