#include <studio/engine/dsdmeter/DsdMeters.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <studio/engine/dsdmeter/DsdTables.h>
#include <platform/dsd/DsdIdle.h>

namespace Nerix {

namespace {
// kDsdBitBalance as integers.
constexpr std::array<int8_t, 256> kBalance = [] {
    std::array<int8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[size_t(b)] = int8_t(2 * std::popcount(unsigned(b)) - 8);
    return t;
}();
}  // namespace

void DsdDcOffsetDetector::accumulate(const uint8_t* const* channels, uint32_t samples) {
    if (samples == 0) return;
    const uint32_t bytes = (samples - 1) / 8 + 1;
    for (size_t c = 0; c < sums_.size(); ++c) {
        double s = 0;
        for (uint32_t k = 0; k < bytes; ++k) s += kDsdBitBalance[channels[c][k]];
        sums_[c] += s;
    }
    total_ += samples;
}

void DsdDcOffsetDetector::reset() {
    std::fill(sums_.begin(), sums_.end(), 0.0);
    total_ = 0;
}

double DsdDcOffsetDetector::getDcOffset(uint16_t channel) const {
    if (total_ == 0 || channel >= sums_.size()) return 0.0;
    return 2.0 * sums_[channel] / double(total_);
}

//==============================================================================
DsdPeakLevelDetectorMono::DsdPeakLevelDetectorMono(uint32_t ringBytes)
    : ring_(std::max<uint32_t>(64, std::bit_ceil(ringBytes)), platform::kDsdIdleByte), mask_(uint32_t(ring_.size()) - 1) {}

void DsdPeakLevelDetectorMono::feed(const uint8_t* bytes, uint32_t samples) {
    if (bytes == nullptr || samples == 0) return;
    // A new search starts at its own first byte: a stretch that sits at the
    // extreme balance throughout (steady full scale) never beats the starting
    // sum, and must not be measured at a position left over from an older one.
    if (!maxPending_) {
        maxSum_ = -64;
        maxIndex_ = writeIndex_;
        maxPending_ = true;
    }
    if (!minPending_) {
        minSum_ = 64;
        minIndex_ = writeIndex_;
        minPending_ = true;
    }
    // The sums are whole numbers (a byte's balance is twice its one bits less
    // 8), so they are counted as integers, in locals: the ring's byte stores
    // would otherwise make the compiler reload every member each byte.
    const uint32_t n = samples / 8;
    const uint8_t* ring = ring_.data();
    const uint32_t mask = mask_;
    const uint32_t w0 = writeIndex_;
    int32_t sum = runningSum_, maxSum = maxSum_, minSum = minSum_;
    uint32_t maxIndex = maxIndex_, minIndex = minIndex_;
    // The running sum after each byte, a chunk at a time, from a prefix sum of
    // the byte balances (one lookup per byte); a chunk's highest and lowest
    // sums are then found without a branch per byte, and only a chunk that
    // beats the search so far is scanned for the first byte reaching its
    // extreme (the byte a byte-by-byte search keeps).
    constexpr uint32_t kBack = kLag + 8;   // the byte leaving the window
    constexpr uint32_t kChunk = 256;
    int32_t sums[kChunk];
    int32_t prefix[kChunk + 9];
    for (uint32_t k0 = 0; k0 < n; k0 += kChunk) {
        const uint32_t m = std::min(kChunk, n - k0);
        // prefix[t] sums the balances of the t bytes from k0 - kBack on:
        // byte k0 + j enters the window as byte j + 8 of that run and leaves
        // it as byte j.
        prefix[0] = 0;
        uint32_t t = 0;
        for (; t < m + 8 && k0 + t < kBack; ++t)   // bytes before the block: from the ring
            prefix[t + 1] = prefix[t] + kBalance[ring[(w0 + k0 + t - kBack) & mask]];
        for (; t < m + 8; ++t) prefix[t + 1] = prefix[t] + kBalance[bytes[k0 + t - kBack]];
        const int32_t base = sum - prefix[8];
        for (uint32_t i = 0; i < m; ++i) sums[i] = base + prefix[i + 9] - prefix[i + 1];
        sum = sums[m - 1];
        uint32_t i;
        int32_t hi = sums[0], lo = sums[0];
        for (i = 1; i < m; ++i) {
            hi = std::max(hi, sums[i]);
            lo = std::min(lo, sums[i]);
        }
        if (hi > maxSum) {
            maxSum = hi;
            for (i = 0; sums[i] != hi; ++i) {
            }
            maxIndex = w0 + k0 + i;
        }
        if (lo < minSum) {
            minSum = lo;
            for (i = 0; sums[i] != lo; ++i) {
            }
            minIndex = w0 + k0 + i;
        }
    }
    // The block into the ring (only its last ring's worth can be read again).
    const uint32_t keep = std::min<uint32_t>(n, mask + 1);
    for (uint32_t k = n - keep; k < n;) {
        const uint32_t at = (w0 + k) & mask;
        const uint32_t run = std::min(n - k, mask + 1 - at);
        std::memcpy(ring_.data() + at, bytes + k, run);
        k += run;
    }
    const uint32_t w = w0 + n;
    writeIndex_ = w;
    runningSum_ = sum;
    maxSum_ = maxSum;
    minSum_ = minSum;
    maxIndex_ = maxIndex;
    minIndex_ = minIndex;
}

void DsdPeakLevelDetectorMono::prime(const uint8_t* bytes48) {
    std::copy(bytes48, bytes48 + 48, ring_.begin());
    writeIndex_ = 48;
    maxIndex_ = minIndex_ = 47;
    int32_t s = 0;
    for (int k = 20; k <= 27; ++k) s += kBalance[bytes48[k]];
    runningSum_ = maxSum_ = minSum_ = s;
}

void DsdPeakLevelDetectorMono::reset() {
    std::fill(ring_.begin(), ring_.end(), platform::kDsdIdleByte);
    maxPending_ = minPending_ = false;
    writeIndex_ = maxIndex_ = minIndex_ = 0;
    runningSum_ = 0;
    maxSum_ = -64;
    minSum_ = 64;
    maxLevel_ = minLevel_ = 0;
}

float DsdPeakLevelDetectorMono::levelAt(uint32_t a) const {
    uint8_t block[48];
    for (uint32_t i = 0; i < 48; ++i) block[i] = ring_[(a - 47 + i) & mask_];
    return blockLevel(block);
}

float DsdPeakLevelDetectorMono::getMaxLevel() {
    if (maxPending_) {
        maxLevel_ = levelAt(maxIndex_);
        maxPending_ = false;
    }
    return maxLevel_;
}

float DsdPeakLevelDetectorMono::getMinLevel() {
    if (minPending_) {
        minLevel_ = levelAt(minIndex_);
        minPending_ = false;
    }
    return minLevel_;
}

//==============================================================================
DsdPeakLevelDetector::DsdPeakLevelDetector(uint16_t channels, uint32_t ringBytes)
    : mono_(channels, DsdPeakLevelDetectorMono(ringBytes)) {}

void DsdPeakLevelDetector::feed(const uint8_t* const* channels, uint32_t samples, uint32_t offsetSamples) {
    for (size_t c = 0; c < mono_.size(); ++c)
        mono_[c].feed(channels[c] ? channels[c] + offsetSamples / 8 : nullptr, samples);
}

void DsdPeakLevelDetector::prime(const uint8_t* const* channels48) {
    for (size_t c = 0; c < mono_.size(); ++c) mono_[c].prime(channels48[c]);
}

void DsdPeakLevelDetector::reset() {
    for (auto& m : mono_) m.reset();
}

float DsdPeakLevelDetector::getMaxLevel(uint16_t channel) {
    return channel < mono_.size() ? mono_[channel].getMaxLevel() : 0.0f;
}

float DsdPeakLevelDetector::getMinLevel(uint16_t channel) {
    return channel < mono_.size() ? mono_[channel].getMinLevel() : 0.0f;
}

//==============================================================================
DsdPeakMeter::DsdPeakMeter(uint16_t channels)
    : detector_(channels, 65536), dcOffsets_(channels, 0.0f), history_(new History[channels]) {
    reset();
}

void DsdPeakMeter::process(float scale, const uint8_t* const* channels, uint32_t samples) {
    const uint16_t count = detector_.getNumChannels();
    uint32_t done = 0;
    while (done < samples) {
        const uint32_t c = std::min(window_ - fill_, samples - done);
        detector_.feed(channels, c, done);
        fill_ += c;
        done += c;
        if (fill_ >= window_) {
            const uint32_t e = writeIndex_.load(std::memory_order_relaxed);
            fill_ = 0;
            for (uint16_t i = 0; i < count; ++i) {
                const float hi = detector_.getMaxLevel(i) - dcOffsets_[i];
                const float lo = detector_.getMinLevel(i) - dcOffsets_[i];
                history_[i].values[e].store(std::max(std::fabs(hi), std::fabs(lo)) * scale,
                                            std::memory_order_relaxed);
                history_[i].values[(e + 1) & (kHistory - 1)].store(0.0f, std::memory_order_relaxed);
            }
            writeIndex_.store((e + 1) & (kHistory - 1), std::memory_order_release);
        }
    }
}

void DsdPeakMeter::setSampleRate(uint32_t rateHz) {
    if (rateHz == sampleRate_ || rateHz == 0) return;
    sampleRate_ = rateHz;
    window_ = uint32_t(uint64_t(rateHz) * 30 / 1000);
    reset();
}

void DsdPeakMeter::setLatency(uint32_t samples) {
    if (samples == latency_) return;
    latency_ = samples;
    reset();
}

void DsdPeakMeter::setDcOffset(uint16_t channel, float offset) {
    if (channel < dcOffsets_.size()) dcOffsets_[channel] = offset;
}

void DsdPeakMeter::reset() {
    detector_.reset();
    for (uint16_t i = 0; i < detector_.getNumChannels(); ++i) {
        for (auto& v : history_[i].values) v.store(0.0f, std::memory_order_relaxed);
        history_[i].lastRead = 0;
    }
    // History covers 128 windows (3.84 s); a longer latency could never be shown.
    delayWindows_ = std::min<uint32_t>(latency_ / window_, kHistory - 2);
    writeIndex_.store((delayWindows_ + 1) & (kHistory - 1), std::memory_order_release);
    fill_ = 0;
}

float DsdPeakMeter::getPeakDb(uint16_t channel) {
    if (channel >= detector_.getNumChannels()) return -200.0f;
    auto& h = history_[channel];
    const uint32_t r = (writeIndex_.load(std::memory_order_acquire) - delayWindows_ - 1) & (kHistory - 1);
    float v = h.values[r].load(std::memory_order_relaxed);
    if (r != h.lastRead) {
        for (uint32_t j = (r - 1) & (kHistory - 1); j != h.lastRead; j = (j - 1) & (kHistory - 1))
            v = std::max(v, h.values[j].load(std::memory_order_relaxed));
        h.lastRead = r;
    }
    return v > 0 ? 20.0f * std::log10(v) : -200.0f;
}

}  // namespace Nerix
