#include <studio/engine/recorder/NerixRecorder.h>

#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <vector>

#include <studio/engine/dsdbuffer/CRingBufferDsd.h>
#include <studio/engine/dsdbuffer/CSimpleBufferDsd.h>
#include <shared/signal/lock/CCriticalSection.h>

namespace Nerix {

// One run of the writer: its stop flag and its progress, which a stop waits on.
struct WriterRun {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t progress = 0;  // blocks handled
    bool finished = false;  // the queue is drained (or given up after a write error)

    void advance(bool done) {
        {
            std::lock_guard lock(mutex);
            ++progress;
            finished = finished || done;
        }
        changed.notify_all();
    }
};

struct NerixRecorder::Shared {
    explicit Shared(uint16_t channels)
        : ring(channels),
          writeBlock(kWriteBlockBytes, channels, false),
          writePointers(channels),
          waveform(std::make_unique<DsdWaveformWriter>(channels, 0)),
          meterLock(std::make_unique<CCriticalSection>()) {}

    CRingBufferDsd ring;
    CSimpleBufferDsd writeBlock;
    std::vector<uint8_t*> writePointers;  // the write block's channels, as WriteDsd takes them
    // Orders the device thread's ring writes and state changes against the
    // writer's reads; held for one ring operation only.
    CCriticalSection ringLock;
    std::atomic<CAudioRecorderOutput*> output{nullptr};
    // Owned here: the writer flushes the overview files through them.
    std::unique_ptr<DsdWaveformWriter> waveform;
    std::unique_ptr<CCriticalSection> meterLock;
    // Per writer run: a run that was abandoned keeps its own (set) flag.
    std::shared_ptr<WriterRun> run = std::make_shared<WriterRun>();
    // Set by the writer when the output refused data; cleared by setOutput.
    std::atomic<bool> writeFailed{false};
    std::atomic<int64_t> written{0};  // samples per channel the output accepted
    // The recorder, while the writer may still report to its listeners.
    std::mutex ownerMutex;
    NerixRecorder* owner = nullptr;
};

NerixRecorder::NerixRecorder(uint16_t channels)
    : channels_(channels),
      shared_(std::make_shared<Shared>(channels)),
      measuredDc_(channels),
      meterLock_(shared_->meterLock.get()),
      waveform_(shared_->waveform.get()),
      pendingPeaks_(std::make_unique<std::atomic<float>[]>(channels)),
      shownLevels_(channels, -200.0f) {
    for (uint16_t c = 0; c < channels; ++c) {
        shared_->writePointers[c] = shared_->writeBlock.channel(c);
        pendingPeaks_[c].store(-1.0f);
    }
    shared_->owner = this;
}

NerixRecorder::~NerixRecorder() {
    stopWriter();
    std::lock_guard lock(shared_->ownerMutex);
    shared_->owner = nullptr;
}

bool NerixRecorder::hasWriteFailed() const { return shared_->writeFailed.load(); }

int64_t NerixRecorder::getWrittenSamples() const { return shared_->written.load(); }

void NerixRecorder::setOutput(CAudioRecorderOutput* output) {
    {
        std::lock_guard lock(shared_->ringLock);
        state_.store(kIdle, std::memory_order_release);
        shared_->output.store(output);
    }
    recorded_.store(0);
    shared_->written.store(0);
    shared_->writeFailed.store(false);
    lostSamples_.store(0);
    if (output) {
        std::lock_guard lock(*meterLock_);
        waveform_->setSampleRate(output->GetSampleRate());
        metersSettled_.store(false);
    }
    if (output && !IsRunning()) Start(kWriterPriority);
}

void NerixRecorder::clearOutput() {
    {
        std::lock_guard lock(shared_->ringLock);
        state_.store(kIdle, std::memory_order_release);
    }
    stopWriter();
    shared_->output.store(nullptr);
    closeWaveformFiles();
}

bool NerixRecorder::attachWaveformFiles(const std::vector<CAbstractFile*>& files) {
    std::lock_guard lock(*meterLock_);
    return waveform_->attachFiles(files);
}

void NerixRecorder::closeWaveformFiles() {
    std::lock_guard lock(*meterLock_);
    if (!waveform_->closeFiles()) shared_->writeFailed.store(true);
}

void NerixRecorder::getDcOffsets(float* offsets) const {
    std::lock_guard lock(*meterLock_);
    waveform_->getDcOffsets(offsets);
}

bool NerixRecorder::hasOutput() const { return shared_->output.load() != nullptr; }

void NerixRecorder::Start(int32_t priority) {
    if (IsRunning()) return;
    shared_->run = std::make_shared<WriterRun>();
    CThread::Start(priority);
}

void NerixRecorder::stopWriter() {
    const std::shared_ptr<WriterRun> run = shared_->run;
    run->stop.store(true);
    const bool wasRunning = IsRunning();
    if (wasRunning) {
        // A slow disk still finishes the take: wait as long as every period of
        // the time-out brings progress; only a writer stuck without any is
        // given up.
        finishing_.store(true);
        std::unique_lock lock(run->mutex);
        uint64_t seen = run->progress;
        while (!run->finished) {
            const bool moved = run->changed.wait_for(lock, std::chrono::milliseconds(writerStopTimeoutMs_),
                                                     [&] { return run->finished || run->progress != seen; });
            if (!moved) break;
            seen = run->progress;
        }
        lock.unlock();
        finishing_.store(false);
    }
    try {
        Stop();
    } catch (const CThreadException&) {
        // The body did not end: it keeps its own references and is left to
        // finish on its own; whoever owns the output must not free it.
        writerAbandoned_.store(true);
        {
            std::lock_guard lock(shared_->ownerMutex);
            shared_->owner = nullptr;
        }
        std::fprintf(stderr, "NerixRecorder: the writer thread did not stop and was abandoned\n");
    }
    // What entered the queue and did not reach the output is the take's loss.
    if (wasRunning && shared_->output.load()) lostSamples_.store(std::max<int64_t>(recorded_.load() - shared_->written.load(), 0));
}

int NerixRecorder::process(const uint8_t* const* inputs, uint8_t* const* outputs, int sampleCount) {
    if (sampleCount <= 0) return 0;
    const uint32_t bytes = uint32_t(sampleCount) / 8;
    for (uint16_t c = 0; c < channels_; ++c)
        if (outputs[c] && inputs[c] && outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], bytes);

    bool recording = false;
    uint32_t written = 0;
    if (state_.load(std::memory_order_acquire) == kRecording) {
        std::lock_guard lock(shared_->ringLock);
        // A stop may have come between the check above and the lock: once the
        // state is idle under the lock, nothing more enters the ring.
        recording = state_.load(std::memory_order_acquire) == kRecording;
        // After a write error the take ends at what reached the disk: nothing
        // more is queued, and that is no drop.
        if (recording && shared_->writeFailed.load(std::memory_order_relaxed)) recording = false;
        if (recording) written = shared_->ring.WriteBytes(inputs, bytes);
    }
    const int64_t stored = int64_t(written) * 8;
    if (recording) {
        recorded_.fetch_add(stored, std::memory_order_relaxed);
        if (written < bytes) {
            droppedBlocks_.fetch_add(1, std::memory_order_relaxed);
            sendDataDropped();
        }
    }
    {
        // The overview covers exactly what reached the ring while recording.
        std::lock_guard lock(*meterLock_);
        if (getDcOffsetCorrection() && deviceDcOffset_ != 0.0f) {
            // Taken off only when every input carries about that offset
            // (within half of it): silence under the driver reads silent.
            measuredDc_.accumulate(inputs, bytes * 8);
            bool carried = true;
            for (uint16_t c = 0; c < channels_; ++c)
                carried = carried && std::fabs(measuredDc_.getDcOffset(c) - deviceDcOffset_) < std::fabs(deviceDcOffset_) / 2;
            waveform_->setDcOffset(carried ? deviceDcOffset_ : 0.0f);
        }
        waveform_->process(inputs, recording ? uint32_t(stored) : bytes * 8);
        collectPeaks();
    }
    return int(stored);
}

void NerixRecorder::collectPeaks() {
    for (uint16_t c = 0; c < channels_; ++c) {
        // This thread writes the peak values; restarting them here keeps
        // every access to them on one thread.
        auto& values = const_cast<PeakValues&>(waveform_->getPeakValues(c));
        if (!values.updated) continue;
        const float peak = std::max(std::fabs(values.highest), std::fabs(values.lowest));
        values.reset();
        float pending = pendingPeaks_[c].load();
        while (peak > pending && !pendingPeaks_[c].compare_exchange_weak(pending, peak)) {
        }
    }
    if (waveform_->getSettleCount() >= DsdWaveformWriter::kSettleLimit) metersSettled_.store(true);
}

void NerixRecorder::writerRun() {
    // Only these references are used: the object may be gone when an
    // abandoned run finally returns.
    const std::shared_ptr<Shared> sh = shared_;
    const std::shared_ptr<WriterRun> run = sh->run;

    auto failWrite = [&sh] {
        sh->writeFailed.store(true);
        std::lock_guard lock(sh->ownerMutex);
        if (sh->owner) sh->owner->sendWriteFailed();
    };
    auto writeBlock = [&sh, &run, &failWrite](uint32_t bytes) {
        {
            std::lock_guard lock(sh->ringLock);
            sh->ring.ReadBytes(sh->writeBlock.channelPointers(), bytes);
        }
        auto* out = sh->output.load();
        // Once the output has refused data, the rest of the queue is dropped:
        // the files end at what reached the disk.
        if (out && !sh->writeFailed.load()) {
            const uint32_t bits = bytes * 8;
            const uint32_t accepted = out->WriteDsd(sh->writePointers.data(), bits);
            sh->written.fetch_add(std::min(accepted, bits));
            if (accepted < bits) failWrite();
        }
        bool overviewWritten;
        {
            std::lock_guard lock(*sh->meterLock);
            overviewWritten = sh->waveform->flushIfDue();
        }
        // The overview files sit on the same volume: a refused overview write
        // ends the take like a refused track write.
        if (!overviewWritten && !sh->writeFailed.load()) failWrite();
        run->advance(false);
    };

    while (!run->stop.load()) {
        if (!sh->output.load() || !sh->ring.HasMoreThanBlock()) {
            CThread::Sleep(10);
            continue;
        }
        writeBlock(kWriteBlockBytes);
    }
    // The producer is idle by now (every stop goes idle under the ring lock
    // first): whatever is still queued belongs to the take and goes to the files.
    while (sh->output.load()) {
        const uint32_t left = sh->ring.readableBytes();
        if (left == 0) break;
        writeBlock(std::min(left, kWriteBlockBytes));
    }
    run->advance(true);
}

void NerixRecorder::start() {
    {
        std::lock_guard lock(shared_->ringLock);
        if (state_.load() != kIdle || !shared_->output.load()) return;
        state_.store(kRecording, std::memory_order_release);
    }
    std::lock_guard lock(*meterLock_);
    waveform_->start();  // runs only when every overview file is open
}

void NerixRecorder::stop() {
    {
        std::lock_guard lock(shared_->ringLock);
        if (state_.load() != kRecording) return;
        state_.store(kIdle, std::memory_order_release);
    }
    std::lock_guard lock(*meterLock_);
    if (!waveform_->stop()) shared_->writeFailed.store(true);
}

void NerixRecorder::stopAndRewind() {
    {
        std::lock_guard lock(shared_->ringLock);
        state_.store(kIdle, std::memory_order_release);
    }
    stopWriter();
    recorded_.store(0);
    closeWaveformFiles();
}

bool NerixRecorder::isAtStart() const { return !isRecording() && getPosition().samples() <= 0; }

AudioTime NerixRecorder::getPosition() const { return hasOutput() ? recorded_.load() : 0; }

AudioTime NerixRecorder::getLength() const { return getPosition(); }

// Until the inputs show that they carry the device's offset (see process),
// none is taken off.
void NerixRecorder::applyDcOffset() {
    std::lock_guard lock(*meterLock_);
    waveform_->setDcOffset(0.0f);
}

void NerixRecorder::setDcOffsetCorrection(bool on) {
    if (on == getDcOffsetCorrection()) return;
    AudioTransport::setDcOffsetCorrection(on);
    applyDcOffset();
}

void NerixRecorder::getPeakLevels(float* levels) {
    const bool settled = metersSettled_.load();
    for (uint16_t c = 0; c < channels_; ++c) {
        const float peak = pendingPeaks_[c].exchange(-1.0f);
        if (peak >= 0.0f) shownLevels_[c] = audiofile::GainToDb(peak);
        // The first 250 ms after a reset read as silence.
        levels[c] = settled ? shownLevels_[c] : -200.0f;
    }
}

double NerixRecorder::getBufferFill() const {
    const double fill = double(shared_->ring.readableBytes()) / double(CRingBufferDsd::kBytesPerChannel) * 100.0;
    return std::clamp(fill, 0.0, 100.0);
}

void NerixRecorder::setSampleRate(int32_t rateHz) {
    if (rateHz <= 0) return;
    std::lock_guard lock(*meterLock_);
    waveform_->setSampleRate(uint32_t(rateHz));
    metersSettled_.store(false);
}

void NerixRecorder::setDeviceDcOffset(float offset) {
    deviceDcOffset_ = offset;
    if (getDcOffsetCorrection()) applyDcOffset();
}

}  // namespace Nerix
