/*
 * Passes the device's input through to the outputs on the callback thread and hands a copy to a
 * worker thread through a ring. A recorder's Process leads to Record, which queues input only
 * while the transport is recording; the worker takes it out in blocks with DrainBlock and gives
 * them to the bound writer. Monitors share the same input paths, but their worker drops each block
 * once read. The dynamic-control kinds put a chain in front, so outputs, ring and file all get the
 * processed signal. Open comes before Play, and Stop brings the last partial block to the writer.
 */
#include <player/engine/recorders/Recorders.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/dsp/eq/CDsdPeakValue.h>
#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>
#include <cstring>

namespace Lumivex {

namespace {
// Level in dB that means nothing was measured since the last read.
constexpr float kNoPeak = -200.0f;
// Sleep of a worker that found no full block; 1024 frames at 48000 Hz take about 21 ms to arrive,
// so one millisecond adds little delay.
constexpr uint32_t kIdleSleepMs = 1;
}  // namespace

// ---- input paths ----

CPcmInputPath::CPcmInputPath(uint16_t channels, uint32_t ringFrames)
    : channels_(std::min<uint16_t>(channels, 2)), ring_(channels_, ringFrames), block_(channels_, kBlock) {
    // Two channels at most, because peaks_ has two entries. channels_ is declared before ring_ and
    // block_, so both are sized with the limited count.
    ring_.Clear();
    for (auto& p : peaks_) p = kNoPeak;
}

// The outputs get all frames even when the ring takes only some, so a stalled writer costs
// recorded frames but not the sound heard. Queued PCM is metered later, by the worker in
// ReadBlock.
uint32_t CPcmInputPath::Accept(const float* const* inputs, float* const* outputs, uint32_t frames) {
    // A channel whose input and output are the same buffer already holds its result, and memcpy
    // must not get overlapping ranges.
    for (uint16_t c = 0; c < channels_; ++c)
        if (outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], sizeof(float) * frames);
    const uint32_t queued = ring_.Write(inputs, frames);
    if (queued < frames) dropped_.fetch_add(frames - queued, std::memory_order_relaxed);
    return queued;
}

void CPcmInputPath::Monitor(const float* const* inputs, float* const* outputs, uint32_t frames) {
    for (uint16_t c = 0; c < channels_; ++c) {
        if (outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], sizeof(float) * frames);
        // The worker sees nothing of monitored input, so the callback measures it here and keeps
        // the level only if it beats the one held since the last TakePeaks.
        const float db = dsp::GetPeakLevelDbLookup(frames, inputs[c]);
        if (db > peaks_[c].load(std::memory_order_relaxed)) peaks_[c].store(db, std::memory_order_relaxed);
    }
}

uint32_t CPcmInputPath::ReadBlock(bool rest) {
    // With 3000 frames queued, two plain calls return 1024 each and leave 952, which only a call
    // with rest set fetches.
    const uint32_t n = rest ? std::min(ring_.GetReadable(), kBlock) : (ring_.CanRead() ? kBlock : 0);
    if (n == 0) return 0;
    ring_.Read(block_.GetChannels(), n);
    for (uint16_t c = 0; c < channels_; ++c) {
        const float db = dsp::GetPeakLevelDbLookup(n, block_.GetChannel(c));
        if (db > peaks_[c].load(std::memory_order_relaxed)) peaks_[c].store(db, std::memory_order_relaxed);
    }
    return n;
}

void CPcmInputPath::TakePeaks(float* levels) {
    // Reading and resetting in one exchange keeps a peak stored at the same moment from being lost
    // between the two. Only channels_ entries of levels are written.
    for (uint16_t c = 0; c < channels_; ++c) levels[c] = peaks_[c].exchange(kNoPeak, std::memory_order_relaxed);
}

CDsdInputPath::CDsdInputPath(uint16_t channels, uint32_t ringBytes)
    : channels_(std::min<uint16_t>(channels, 2)), ring_(channels_, ringBytes), block_(channels_, kBlockBytes) {
    ring_.Clear();
    for (uint16_t c = 0; c < channels_; ++c) {
        // Meters are added in channel order, because TakePeaks finds them by channel index.
        auto meter = std::make_unique<CDsdPeakMeter>();
        meter->SetEnabled(true);
        meters_.AddMeter(std::move(meter));
    }
}

// Unlike PCM, DSD is metered right here on the callback thread, so ReadBlock has no levels to
// update.
uint32_t CDsdInputPath::Accept(const uint8_t* const* inputs, uint8_t* const* outputs, uint32_t bits) {
    const uint32_t bytes = bits / 8;
    for (uint16_t c = 0; c < channels_; ++c)
        if (outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], bytes);
    const uint32_t queued = ring_.Write(inputs, bytes);
    // Counted in samples, eight to a byte, and widened to 64 bits before the multiplication.
    if (queued < bytes) dropped_.fetch_add(uint64_t{bytes - queued} * 8, std::memory_order_relaxed);
    for (uint16_t c = 0; c < channels_; ++c) meterInputs_[c] = outputs[c];
    // Only the queued part is metered; with a full ring that is zero samples.
    meters_.ProcessAll(meterInputs_.data(), static_cast<int32_t>(queued * 8));
    return queued * 8;
}

void CDsdInputPath::Monitor(const uint8_t* const* inputs, uint8_t* const* outputs, uint32_t bits) {
    for (uint16_t c = 0; c < channels_; ++c) {
        if (outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], bits / 8);
        meterInputs_[c] = outputs[c];
    }
    // Rounds down to whole bytes, the amount copied above: 20 bits give 16.
    meters_.ProcessAll(meterInputs_.data(), static_cast<int32_t>(bits / 8 * 8));
}

uint32_t CDsdInputPath::ReadBlock(bool rest) {
    // A full block is 4096 bytes, or 32768 samples per channel.
    const uint32_t n = rest ? std::min(ring_.GetReadableBytes(), kBlockBytes) : (ring_.CanRead() ? kBlockBytes : 0);
    if (n == 0) return 0;
    ring_.ReadBytes(block_.GetChannels(), n);
    return n;
}

void CDsdInputPath::TakePeaks(float* levels) {
    for (uint16_t c = 0; c < channels_; ++c) levels[c] = static_cast<float>(meters_.GetMeter(c)->GetPeakDb());
}

// ---- chains in front ----

template <typename Take>
uint32_t CPcmChainFront::Run(const float* const* inputs, uint16_t channels, uint32_t frames, Take take) {
    // The untouched input goes on in one call, without a third argument, so the callable must
    // default its offset to 0.
    if (chain_.IsNeutral()) return take(inputs, frames);
    // A callback larger than the work buffer is processed in pieces.
    uint32_t sum = 0;
    std::array<const float*, 2> in{};
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kWorkFrames);
        for (uint16_t c = 0; c < channels; ++c) {
            // The chain works in place and the inputs are const, so it gets a copy.
            std::memcpy(work_.GetChannel(c), inputs[c] + done, sizeof(float) * n);
            in[c] = work_.GetChannel(c);
        }
        chain_.Process(work_.GetChannels(), static_cast<int32_t>(n));
        // The offset tells the callable where the piece belongs in the outputs. A piece that is
        // only partly queued does not end the loop, as the later ones must still reach the
        // outputs.
        sum += take(in.data(), n, done);
        done += n;
    }
    return sum;
}

template <typename Take>
uint32_t CDsdChainFront::Run(const uint8_t* const* inputs, uint16_t channels, uint32_t bits, Take take) {
    if (chain_.IsNeutral()) return take(inputs, bits);
    uint32_t sum = 0;
    std::array<const uint8_t*, 2> in{};
    for (uint32_t done = 0; done < bits;) {
        // Full pieces are 524288 samples, a multiple of 8, so done / 8 is an exact byte offset;
        // the callers round bits down to whole bytes as well.
        const uint32_t n = std::min(bits - done, kWorkSamples);
        std::array<const uint8_t*, 2> from{};
        for (uint16_t c = 0; c < channels; ++c) from[c] = inputs[c] + done / 8;
        // Each bit becomes one float, so the chain runs at the full DSD rate.
        audiofile::ExpandDsdToFloat(channels, work_.GetChannels(), from.data(), n / 8, 0);
        chain_.Process(work_.GetChannels(), static_cast<int32_t>(n));
        // The modulator is a member and is not reset between pieces, so its state carries on from
        // one piece and callback to the next.
        modulator_.Process(work_.GetChannels(), bytes_.GetChannels(), n);
        for (uint16_t c = 0; c < channels; ++c) in[c] = bytes_.GetChannel(c);
        sum += take(in.data(), n, done);
        done += n;
    }
    return sum;
}

// ---- recorders ----

CAudioFileRecorderBase::~CAudioFileRecorderBase() = default;

// accepting_ is set after the writer, the counter and the state, so a callback that sees it true
// finds record-pause and not a state left from before.
void CAudioFileRecorderBase::Open(CAudioRecorderOutput* writer, double seconds) {
    expectedSeconds_ = seconds;
    writer_ = writer;
    recorded_ = 0;
    state_ = kTransportRecordPause;
    accepting_ = true;
    StartWorker();
}

void CAudioFileRecorderBase::StartWorker() {
    // A repeated Open keeps the worker that is already running.
    if (!CThread::IsRunning()) Start(GetThreadPriority());
}

void CAudioFileRecorderBase::Play() {
    // Only record-pause can turn into recording; after Stop the exchange fails and Play does
    // nothing until the next Open.
    int expected = kTransportRecordPause;
    state_.compare_exchange_strong(expected, kTransportRecording);
}

void CAudioFileRecorderBase::Pause() {
    int expected = kTransportRecording;
    state_.compare_exchange_strong(expected, kTransportRecordPause);
}

void CAudioFileRecorderBase::Stop() {
    // The callback queues nothing more; the worker ends, then what it left
    // in the ring (the last partial block included) reaches the writer.
    accepting_ = false;
    // The ring allows one reader, so the worker must have ended before this thread drains it.
    CThread::Stop();
    while (DrainBlock(true)) {
    }
    state_ = kTransportStopped;
    // The position reads 0 after a stop; a host that wants the recorded length has to ask before.
    recorded_ = 0;
}

void CAudioFileRecorderBase::Run() {
    while (!IsStopRequested()) {
        // The null test comes first so that DrainBlock takes nothing out of the ring while there
        // is no writer to give it to.
        if (writer_.load() == nullptr || !DrainBlock(false)) Sleep(kIdleSleepMs);
    }
}

double CAudioFileRecorderBase::GetPosition() const {
    CAudioRecorderOutput* writer = writer_.load();
    if (writer == nullptr || writer->GetSampleRate() == 0) return 0.0;
    // Counts what the callback queued, which can be ahead of what the writer has received. For DSD
    // both count and rate are in 1-bit samples.
    return static_cast<double>(recorded_.load()) / writer->GetSampleRate();
}

double CAudioFileRecorderBase::GetPositionPercent() const {
    if (expectedSeconds_ <= 0.0) return 0.0;
    // A recording that outlasts its expected length stays at 100.
    return std::clamp(GetPosition() / expectedSeconds_ * 100.0, 0.0, 100.0);
}

CAudioFileRecorderPcm::CAudioFileRecorderPcm(uint16_t channels) : input_(channels, kRingFrames) {}
// The worker calls DrainBlock virtually and reads input_, so it must end before this class's part
// is destroyed. The ring is not drained here; only Stop does that.
CAudioFileRecorderPcm::~CAudioFileRecorderPcm() { CThread::Stop(); }

uint32_t CAudioFileRecorderPcm::Record(const float* const* inputs, float* const* outputs, uint32_t frames) {
    // Before Open and after Stop the input is passed on without metering or queuing.
    if (!accepting_.load(std::memory_order_acquire)) {
        for (uint16_t c = 0; c < input_.Channels(); ++c)
            if (outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], sizeof(float) * frames);
        return 0;
    }
    // Paused input is only monitored: the ring carries recorded frames alone,
    // so none of it can reach the file when recording starts or stops later.
    if (state_ != kTransportRecording) {
        input_.Monitor(inputs, outputs, frames);
        return 0;
    }
    const uint32_t queued = input_.Accept(inputs, outputs, frames);
    // Adds only what the ring took, so dropped frames do not advance the position.
    recorded_.fetch_add(queued, std::memory_order_relaxed);
    return queued;
}

uint32_t CAudioFileRecorderPcm::Process(const float* const* inputs, float* const* outputs, uint32_t frames) {
    return Record(inputs, outputs, frames);
}

bool CAudioFileRecorderPcm::DrainBlock(bool rest) {
    const uint32_t n = input_.ReadBlock(rest);
    if (n == 0) return false;
    CAudioRecorderOutput* writer = writer_.load();
    // Without a writer the block is discarded but still reported as read, so the loop in Stop
    // empties the ring and ends.
    if (writer != nullptr)
        (void)writer->WriteFloat(const_cast<float**>(input_.Block()), n);  // the host watches the writer
    return true;
}

CAudioFileRecorderDsd::CAudioFileRecorderDsd(uint16_t channels) : input_(channels, kRingBytes) {}
CAudioFileRecorderDsd::~CAudioFileRecorderDsd() { CThread::Stop(); }

void CAudioFileRecorderDsd::Open(CAudioRecorderOutput* writer, double seconds) {
    // Clears old peaks only for a fresh start, not when Open is repeated on a running worker.
    if (!CThread::IsRunning()) input_.ResetMeters();
    CAudioFileRecorderBase::Open(writer, seconds);
}

uint32_t CAudioFileRecorderDsd::Record(const uint8_t* const* inputs, uint8_t* const* outputs, uint32_t bits) {
    if (!accepting_.load(std::memory_order_acquire)) {
        for (uint16_t c = 0; c < input_.Channels(); ++c)
            if (outputs[c] != inputs[c]) std::memcpy(outputs[c], inputs[c], bits / 8);
        return 0;
    }
    if (state_ != kTransportRecording) {
        input_.Monitor(inputs, outputs, bits);
        return 0;
    }
    const uint32_t queued = input_.Accept(inputs, outputs, bits);
    recorded_.fetch_add(queued, std::memory_order_relaxed);
    return queued;
}

uint32_t CAudioFileRecorderDsd::Process(const float* const* inputs, float* const* outputs, uint32_t frames) {
    // The float pointers really address packed bits. Rounding the count down to a multiple of 8
    // keeps the byte arithmetic in Record exact.
    return Record(reinterpret_cast<const uint8_t* const*>(inputs), reinterpret_cast<uint8_t* const*>(outputs),
                  frames & ~7u);
}

bool CAudioFileRecorderDsd::DrainBlock(bool rest) {
    const uint32_t n = input_.ReadBlock(rest);
    if (n == 0) return false;
    CAudioRecorderOutput* writer = writer_.load();
    if (writer != nullptr)
        (void)writer->WriteDsd(const_cast<uint8_t**>(input_.Block()), n * 8);
    return true;
}

// Ends the worker while the object is still whole, before its virtual table changes to the base's.
CAudioFileRecorderPcmDynamicControl::~CAudioFileRecorderPcmDynamicControl() { CThread::Stop(); }

void CAudioFileRecorderPcmDynamicControl::Open(CAudioRecorderOutput* writer, double seconds) {
    // The chain gets its rate before the base class starts accepting input.
    if (writer != nullptr) front_.Chain().SetSampleRate(writer->GetSampleRate());
    CAudioFileRecorderPcm::Open(writer, seconds);
}

uint32_t CAudioFileRecorderPcmDynamicControl::Process(const float* const* inputs, float* const* outputs,
                                                      uint32_t frames) {
    std::array<float*, 2> out{};
    // For 40000 frames the offsets are 0, 16384 and 32768. Each piece goes through Record, which
    // looks at the transport state anew.
    return front_.Run(inputs, input_.Channels(), frames, [&](const float* const* in, uint32_t n, uint32_t at = 0) {
        for (uint16_t c = 0; c < input_.Channels(); ++c) out[c] = outputs[c] + at;
        return Record(in, out.data(), n);
    });
}

CAudioFileRecorderDsdDynamicControl::~CAudioFileRecorderDsdDynamicControl() { CThread::Stop(); }

void CAudioFileRecorderDsdDynamicControl::Open(CAudioRecorderOutput* writer, double seconds) {
    if (writer != nullptr) front_.Chain().SetSampleRate(writer->GetSampleRate());
    CAudioFileRecorderDsd::Open(writer, seconds);
}

uint32_t CAudioFileRecorderDsdDynamicControl::Process(const float* const* inputs, float* const* outputs,
                                                      uint32_t frames) {
    auto* const* bytesOut = reinterpret_cast<uint8_t* const*>(outputs);
    std::array<uint8_t*, 2> out{};
    return front_.Run(reinterpret_cast<const uint8_t* const*>(inputs), input_.Channels(), frames & ~7u,
                      [&](const uint8_t* const* in, uint32_t n, uint32_t at = 0) {
                          // The offset arrives in samples, the output pointers count bytes: 524288
                          // becomes 65536.
                          for (uint16_t c = 0; c < input_.Channels(); ++c) out[c] = bytesOut[c] + at / 8;
                          return Record(in, out.data(), n);
                      });
}

// ---- input monitors ----

CAudioFileInputMonitorBase::~CAudioFileInputMonitorBase() = default;

// The base has no use for the rate; the dynamic-control kinds pass it to their chain.
void CAudioFileInputMonitorBase::Open(uint32_t) {
    state_ = kTransportStopped;
    if (!CThread::IsRunning()) {
        ResetMeters();
        Start(GetThreadPriority());
    }
}

// What is left in the ring is not drained, as a monitor has nothing to write.
void CAudioFileInputMonitorBase::Stop() {
    state_ = kTransportStopped;
    CThread::Stop();
}

CAudioFileInputMonitorPcm::CAudioFileInputMonitorPcm(uint16_t channels)
    : input_(channels, CAudioFileRecorderPcm::kRingFrames) {}
CAudioFileInputMonitorPcm::~CAudioFileInputMonitorPcm() { CThread::Stop(); }

uint32_t CAudioFileInputMonitorPcm::Process(const float* const* inputs, float* const* outputs, uint32_t frames) {
    // The transport state is not consulted: a stopped monitor still passes and queues its input.
    return input_.Accept(inputs, outputs, frames);
}

// Reading updates the peaks and makes room in the ring; the samples themselves go nowhere.
void CAudioFileInputMonitorPcm::Run() {
    while (!IsStopRequested())
        if (input_.ReadBlock() == 0) Sleep(kIdleSleepMs);
}

CAudioFileInputMonitorDsd::CAudioFileInputMonitorDsd(uint16_t channels)
    : input_(channels, CAudioFileRecorderDsd::kRingBytes) {}
CAudioFileInputMonitorDsd::~CAudioFileInputMonitorDsd() { CThread::Stop(); }

uint32_t CAudioFileInputMonitorDsd::Process(const float* const* inputs, float* const* outputs, uint32_t frames) {
    return input_.Accept(reinterpret_cast<const uint8_t* const*>(inputs), reinterpret_cast<uint8_t* const*>(outputs),
                         frames & ~7u);
}

// The levels were taken in Accept, so this loop only keeps the ring from filling up.
void CAudioFileInputMonitorDsd::Run() {
    while (!IsStopRequested())
        if (input_.ReadBlock() == 0) Sleep(kIdleSleepMs);
}

CAudioFileInputMonitorPcmDynamicControl::~CAudioFileInputMonitorPcmDynamicControl() { CThread::Stop(); }

void CAudioFileInputMonitorPcmDynamicControl::Open(uint32_t rate) {
    front_.Chain().SetSampleRate(rate);
    CAudioFileInputMonitorPcm::Open(rate);
}

uint32_t CAudioFileInputMonitorPcmDynamicControl::Process(const float* const* inputs, float* const* outputs,
                                                          uint32_t frames) {
    std::array<float*, 2> out{};
    return front_.Run(inputs, input_.Channels(), frames, [&](const float* const* in, uint32_t n, uint32_t at = 0) {
        for (uint16_t c = 0; c < input_.Channels(); ++c) out[c] = outputs[c] + at;
        // Accept reports the frames queued, so the sum Run returns can be below the callback's
        // size.
        return input_.Accept(in, out.data(), n);
    });
}

CAudioFileInputMonitorDsdDynamicControl::~CAudioFileInputMonitorDsdDynamicControl() { CThread::Stop(); }

void CAudioFileInputMonitorDsdDynamicControl::Open(uint32_t rate) {
    front_.Chain().SetSampleRate(rate);
    CAudioFileInputMonitorDsd::Open(rate);
}

uint32_t CAudioFileInputMonitorDsdDynamicControl::Process(const float* const* inputs, float* const* outputs,
                                                          uint32_t frames) {
    auto* const* bytesOut = reinterpret_cast<uint8_t* const*>(outputs);
    std::array<uint8_t*, 2> out{};
    return front_.Run(reinterpret_cast<const uint8_t* const*>(inputs), input_.Channels(), frames & ~7u,
                      [&](const uint8_t* const* in, uint32_t n, uint32_t at = 0) {
                          for (uint16_t c = 0; c < input_.Channels(); ++c) out[c] = bytesOut[c] + at / 8;
                          return input_.Accept(in, out.data(), n);
                      });
}

}  // namespace Lumivex
