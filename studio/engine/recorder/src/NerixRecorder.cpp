#include <engine/NerixRecorder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <engine/CRingBufferDsd.h>
#include <engine/CSimpleBufferDsd.h>
#include <signal/CCriticalSection.h>

namespace Nerix {

struct NerixRecorder::Shared {
    explicit Shared(uint16_t channels)
        : ring(channels), writeBlock(kWriteBlockBytes, channels, false), writePointers(channels) {}

    CRingBufferDsd ring;
    CSimpleBufferDsd writeBlock;
    std::vector<uint8_t*> writePointers;  // the write block's channels, as WriteDsd takes them
    // Orders the device thread's ring writes and state changes against the
    // writer's reads; held for one ring operation only.
    CCriticalSection ringLock;
    std::atomic<CAudioRecorderOutput*> output{nullptr};
    // Per writer run: a run that was abandoned keeps its own (set) flag.
    std::shared_ptr<std::atomic<bool>> runStop = std::make_shared<std::atomic<bool>>(false);
};

NerixRecorder::NerixRecorder(uint16_t channels) : channels_(channels), shared_(std::make_shared<Shared>(channels)) {
    for (uint16_t c = 0; c < channels; ++c) shared_->writePointers[c] = shared_->writeBlock.channel(c);
}

NerixRecorder::~NerixRecorder() { stopWriter(); }

void NerixRecorder::setOutput(CAudioRecorderOutput* output) {
    {
        std::lock_guard lock(shared_->ringLock);
        state_.store(kIdle, std::memory_order_release);
        shared_->output.store(output);
    }
    recorded_.store(0);
    if (output && !IsRunning()) Start(kWriterPriority);
}

void NerixRecorder::clearOutput() {
    {
        std::lock_guard lock(shared_->ringLock);
        state_.store(kIdle, std::memory_order_release);
    }
    stopWriter();
    shared_->output.store(nullptr);
}

bool NerixRecorder::hasOutput() const { return shared_->output.load() != nullptr; }

void NerixRecorder::Start(int32_t priority) {
    if (IsRunning()) return;
    shared_->runStop = std::make_shared<std::atomic<bool>>(false);
    CThread::Start(priority);
}

void NerixRecorder::stopWriter() {
    shared_->runStop->store(true);
    try {
        Stop();
    } catch (const CThreadException&) {
        // The body did not end: it keeps its own references and is left to
        // finish on its own; whoever owns the output must not free it.
        writerAbandoned_.store(true);
        std::fprintf(stderr, "NerixRecorder: the writer thread did not stop and was abandoned\n");
    }
}

int NerixRecorder::process(const uint8_t* const* inputs, uint8_t* const* outputs, int sampleCount) {
    if (sampleCount <= 0) return 0;
    const uint32_t bytes = uint32_t(sampleCount) / 8;
    for (uint16_t c = 0; c < channels_; ++c)
        if (outputs[c] && inputs[c] && outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], bytes);

    if (state_.load(std::memory_order_acquire) != kRecording) return 0;
    uint32_t written = 0;
    {
        std::lock_guard lock(shared_->ringLock);
        // A stop may have come between the check above and the lock: once the
        // state is idle under the lock, nothing more enters the ring.
        if (state_.load(std::memory_order_acquire) == kRecording) written = shared_->ring.WriteBytes(inputs, bytes);
        else return 0;
    }
    const int64_t stored = int64_t(written) * 8;
    recorded_.fetch_add(stored, std::memory_order_relaxed);
    if (written < bytes) {
        droppedBlocks_.fetch_add(1, std::memory_order_relaxed);
        sendDataDropped();
    }
    return int(stored);
}

void NerixRecorder::writerRun() {
    // Only these references are used: the object may be gone when an
    // abandoned run finally returns.
    const std::shared_ptr<Shared> sh = shared_;
    const std::shared_ptr<std::atomic<bool>> stop = sh->runStop;

    auto writeBlock = [&sh](uint32_t bytes) {
        {
            std::lock_guard lock(sh->ringLock);
            sh->ring.ReadBytes(sh->writeBlock.channelPointers(), bytes);
        }
        if (auto* out = sh->output.load()) out->WriteDsd(sh->writePointers.data(), bytes * 8);
    };

    while (!stop->load()) {
        if (!sh->output.load() || sh->ring.readableBytes() <= kWriteBlockBytes) {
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
}

void NerixRecorder::start() {
    std::lock_guard lock(shared_->ringLock);
    if (state_.load() == kIdle && shared_->output.load()) state_.store(kRecording, std::memory_order_release);
}

void NerixRecorder::stop() {
    std::lock_guard lock(shared_->ringLock);
    if (state_.load() == kRecording) state_.store(kIdle, std::memory_order_release);
}

void NerixRecorder::stopAndRewind() {
    {
        std::lock_guard lock(shared_->ringLock);
        state_.store(kIdle, std::memory_order_release);
    }
    stopWriter();
    recorded_.store(0);
}

bool NerixRecorder::isAtStart() const { return !isRecording() && getPosition().samples() <= 0; }

AudioTime NerixRecorder::getPosition() const { return hasOutput() ? recorded_.load() : 0; }

AudioTime NerixRecorder::getLength() const { return getPosition(); }

void NerixRecorder::setDcOffsetCorrection(bool on) { AudioTransport::setDcOffsetCorrection(on); }

void NerixRecorder::getPeakLevels(float* levels) {
    for (uint16_t c = 0; c < channels_; ++c) levels[c] = -200.0f;
}

double NerixRecorder::getBufferFill() const {
    const double fill = double(shared_->ring.readableBytes()) / double(CRingBufferDsd::kBytesPerChannel) * 100.0;
    return std::clamp(fill, 0.0, 100.0);
}

void NerixRecorder::setSampleRate(int32_t rateHz) { (void)rateHz; }

void NerixRecorder::setDeviceDcOffset(float offset) { deviceDcOffset_ = offset; }

}  // namespace Nerix
