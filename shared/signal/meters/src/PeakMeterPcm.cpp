/*
 * Cuts the incoming stream into blocks, keeps each block's peak in dB in a ring slot per channel,
 * and hands the peaks to a reading thread. Run first folds finished blocks into the running
 * maxima, then raises the current slot and publishes a new write index whenever a block fills. The
 * lock guards the read index and running maximum, while slots and write index are atomics, so
 * samples are measured without holding it.
 */
#include <shared/signal/meters/PeakMeterPcm.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {
// The C++ remainder keeps the sign of the dividend: -1 % 128 is -1, which becomes slot 127.
int32_t wrap(int32_t index) {
    const int32_t m = index % PeakMeterBase::kRingLength;
    return m < 0 ? m + PeakMeterBase::kRingLength : m;
}
}  // namespace

PeakMeterBase::PeakMeterBase(uint16_t channelCount) : channels_(channelCount) {
    for (auto& c : channels_)
        for (auto& entry : c.ring) entry.store(kSilenceDb, std::memory_order_relaxed);
}

void PeakMeterBase::Reset() {
    std::lock_guard guard(lock_);
    delayBlocks_ = blockLength > 0 ? delayLength / blockLength : 0;
    blockCount_ = 0;
    // Starts the writer delayBlocks_ + 1 slots ahead of the readers, so that nothing is pending. A
    // delay of 4410 with blocks of 2205 gives 2 and a first slot of 3; 1024 gives 0 and slot 1.
    writeIndex_.store(wrap(delayBlocks_ + 1), std::memory_order_relaxed);
    for (auto& c : channels_) {
        c.readIndex = 0;
        c.runningMax = kSilenceDb;
        for (auto& entry : c.ring) entry.store(kSilenceDb, std::memory_order_relaxed);
    }
}

int32_t PeakMeterBase::Pending(const Channel& c) const {
    return wrap(writeIndex_.load(std::memory_order_acquire) - c.readIndex - delayBlocks_ - 1);
}

void PeakMeterBase::UpdateHold() {
    for (auto& c : channels_) {
        std::lock_guard guard(lock_);
        for (int32_t k = Pending(c); k > 0; --k) {
            c.runningMax = std::max(c.runningMax, c.ring[c.readIndex].load(std::memory_order_relaxed));
            c.readIndex = wrap(c.readIndex + 1);
        }
    }
}

float PeakMeterBase::GetPeakDb(uint16_t channel) {
    if (channel >= channels_.size()) return kSilenceDb;
    Channel& c = channels_[channel];
    std::lock_guard guard(lock_);
    // A block completed since the last fold becomes the newest visible one.
    if (Pending(c) != 0) c.readIndex = wrap(c.readIndex + 1);
    // The slot at readIndex has not been folded yet, so it is compared with the maximum here. It
    // stays in place after the reading, which lets a repeated call show the same block again.
    const float result = std::max(c.ring[c.readIndex].load(std::memory_order_relaxed), c.runningMax);
    c.runningMax = kSilenceDb;
    return result;
}

PeakMeterPcm::PeakMeterPcm(uint16_t channelCount) : PeakMeterBase(channelCount) {}

void PeakMeterPcm::Process(const float* const* channels, int32_t count) { Run(channels, count); }
void PeakMeterPcm::Process(const double* const* channels, int32_t count) { Run(channels, count); }
void PeakMeterPcm::Skip(int32_t count) { Run<float>(nullptr, count); }

template <typename Sample>
void PeakMeterPcm::Run(const Sample* const* channels, int32_t count) {
    UpdateHold();
    if (blockLength <= 0) return;
    int32_t done = 0;
    while (done < count) {
        // Stops at the block's end: with 2000 of 2205 samples counted, an input of 5000 is taken
        // as 205, 2205, 2205 and 385.
        const int32_t n = std::min(count - done, blockLength - blockCount_);
        const int32_t w = writeIndex_.load(std::memory_order_relaxed);
        // Skip passes no channels: time advances, but the slots keep their level.
        if (channels != nullptr) {
            for (size_t ch = 0; ch < channels_.size(); ++ch) {
                const Sample* s = channels[ch] + done;
                Sample p = 0;
                for (int32_t i = 0; i < n; ++i) p = std::max(p, std::abs(s[i]));
                // Silence is handled apart because the logarithm of 0 is minus infinity.
                const float level = p <= 0 ? kSilenceDb : 20.0f * std::log10(static_cast<float>(p));
                auto& entry = channels_[ch].ring[w];
                // A block may span several calls, so the slot keeps the larger level.
                entry.store(std::max(entry.load(std::memory_order_relaxed), level), std::memory_order_relaxed);
            }
        }
        blockCount_ += n;
        done += n;
        if (blockCount_ == blockLength) {
            blockCount_ = 0;
            const int32_t next = wrap(w + 1);
            // The next slot may hold a level from the previous trip round the ring, which the
            // maximum above would keep. It is cleared before the release store that makes it
            // current, paired with the acquire load in Pending.
            for (auto& c : channels_) c.ring[next].store(kSilenceDb, std::memory_order_relaxed);
            writeIndex_.store(next, std::memory_order_release);
        }
    }
}
