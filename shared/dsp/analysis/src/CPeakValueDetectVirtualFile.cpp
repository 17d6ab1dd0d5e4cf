/*
 * Scans planar audio for its peaks and stores none of it: each channel keeps its largest and
 * smallest value together with the position where each occurred. Integer input is scaled to float
 * and passed through WriteFloat, so both share one comparison loop and one running position. The
 * DSD class tracks a sliding sum of byte values instead of samples, and turns the sums into floats
 * only when a record is read. GetPeakValue and GetPeakPosition combine the channels through
 * GetMinMax, and Reset must come between two unrelated streams because positions run on across
 * writes.
 */
#include <shared/dsp/analysis/CPeakValueDetectVirtualFile.h>

#include <algorithm>
#include <bit>
#include <cmath>

CPeakValueDetectVirtualFile::CPeakValueDetectVirtualFile(uint16_t channels, uint32_t sampleRate,
                                                         uint16_t bitsPerSample)
    : channels_(std::min(channels, kMaxChannels)), sampleRate_(sampleRate), bits_(bitsPerSample) {}

// The strict comparisons keep the first position of a repeated extreme, and a NaN sample fails
// both, so it changes nothing. A null channel is skipped while position_ still advances for all,
// which keeps later positions aligned between channels.
uint32_t CPeakValueDetectVirtualFile::WriteFloat(float** channels, uint32_t frames) {
    for (uint16_t c = 0; c < channels_; ++c) {
        if (channels[c] == nullptr) continue;
        PeakRecord& r = records_[c];
        for (uint32_t i = 0; i < frames; ++i) {
            const float x = channels[c][i];
            if (x > r.largest) {
                r.largest = x;
                r.largestPosition = position_ + i;
            }
            if (x < r.smallest) {
                r.smallest = x;
                r.smallestPosition = position_ + i;
            }
        }
    }
    position_ += frames;
    return frames;
}

uint32_t CPeakValueDetectVirtualFile::WriteInt(int32_t** channels, uint32_t frames) {
    // Working in pieces bounds the stack buffer whatever the value of frames. WriteFloat advances
    // position_ after each piece, so positions come out as if the block had been written whole.
    constexpr uint32_t kChunk = 1024;
    std::array<std::array<float, kChunk>, kMaxChannels> scratch;
    std::array<float*, kMaxChannels> ptrs{};
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(kChunk, frames - done);
        for (uint16_t c = 0; c < channels_; ++c) {
            ptrs[c] = channels[c] ? scratch[c].data() : nullptr;
            // The factor maps the full int32 range to -1.0 to 1.0: 1073741824 becomes 0.5 and the
            // most negative value becomes exactly -1.0.
            if (channels[c])
                for (uint32_t i = 0; i < n; ++i) scratch[c][i] = static_cast<float>(channels[c][done + i]) * 0x1p-31f;
        }
        done += WriteFloat(ptrs.data(), n);
    }
    return frames;
}

void CPeakValueDetectVirtualFile::Reset() {
    records_.fill(PeakRecord{});
    position_ = 0;
}

PeakRecord CPeakValueDetectVirtualFile::GetMinMax(uint16_t channel) const {
    return channel < channels_ ? records_[channel] : PeakRecord{};
}

float CPeakValueDetectVirtualFile::GetPeakValue() const {
    float peak = 0.0f;
    for (uint16_t c = 0; c < channels_; ++c) {
        const PeakRecord r = GetMinMax(c);
        peak = std::max({peak, std::abs(r.largest), std::abs(r.smallest)});
    }
    return peak;
}

// Ties go to the value checked last, not to the latest in time. With 0.5 at position 10 on channel
// 0 and -0.5 at position 4 on channel 1, the second passes the >= test and 4 is returned.
int64_t CPeakValueDetectVirtualFile::GetPeakPosition() const {
    float peak = 0.0f;
    int64_t position = 0;
    for (uint16_t c = 0; c < channels_; ++c) {
        const PeakRecord r = GetMinMax(c);
        if (std::abs(r.largest) >= peak) {
            peak = std::abs(r.largest);
            position = r.largestPosition;
        }
        if (std::abs(r.smallest) >= peak) {
            peak = std::abs(r.smallest);
            position = r.smallestPosition;
        }
    }
    return position;
}

// ---- DSD ----

CPeakValueDetectVirtualFileDsd::CPeakValueDetectVirtualFileDsd(uint16_t channels, uint32_t sampleRate)
    : CPeakValueDetectVirtualFile(channels, sampleRate, 1) {
    CPeakValueDetectVirtualFileDsd::Reset();
}

// Counts each one bit as +1 and each zero bit as -1: 0xFF gives 8, 0x00 gives -8, and a byte with
// four ones gives 0.
int32_t CPeakValueDetectVirtualFileDsd::ByteValue(uint8_t b) { return 2 * std::popcount(b) - 8; }

bool CPeakValueDetectVirtualFileDsd::SetWindowMask(uint32_t mask) {
    // Only a run of low one bits passes, so that masking can stand in for a modulo: 15 & 16 is 0
    // and is accepted, 12 & 13 is 12 and is refused. A refused mask leaves the current window and
    // its history untouched.
    if (mask < 7 || mask > 65535 || (mask & (mask + 1)) != 0) return false;
    mask_ = mask;
    Reset();
    return true;
}

void CPeakValueDetectVirtualFileDsd::Reset() {
    CPeakValueDetectVirtualFile::Reset();
    for (auto& r : rings_) r = Ring{std::vector<int32_t>(mask_ + 1, 0)};
    bytesWritten_ = 0;
}

// Restarts the search without breaking the stream: the ring and the running sum stay, and both
// extremes begin at the current sum.
void CPeakValueDetectVirtualFileDsd::ClearExtremes() {
    for (auto& r : rings_) {
        r.highest = r.lowest = r.sum;
        r.highestPosition = r.lowestPosition = static_cast<int64_t>(bytesWritten_) * 8;
    }
}

// Only whole bytes are consumed, and the return value says how many bits that was: 20 bits in
// means 2 bytes read and 16 returned.
uint32_t CPeakValueDetectVirtualFileDsd::WriteDsd(uint8_t** channels, uint32_t bits) {
    const uint32_t bytes = bits / 8;
    for (uint16_t c = 0; c < channels_; ++c) {
        if (channels[c] == nullptr) continue;
        Ring& r = rings_[c];
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint64_t q = bytesWritten_ + i;
            const int32_t v = ByteValue(channels[c][i]);
            // The byte leaving the window is subtracted before the new one is stored, since both
            // can fall in the same slot. Early on the index wraps below zero, but the mask still
            // picks a valid slot, which holds 0 after a Reset.
            r.sum += v - r.values[(q - kSumBytes) & mask_];
            r.values[q & mask_] = v;
            const int64_t position = static_cast<int64_t>(q) * 8;
            // Equal sums replace: a held level reports where it last stood,
            // and a sum that only ties the maximum leaves the minimum alone.
            if (r.sum >= r.highest) {
                r.highest = r.sum;
                r.highestPosition = position;
            } else if (r.sum <= r.lowest) {
                r.lowest = r.sum;
                r.lowestPosition = position;
            }
        }
    }
    bytesWritten_ += bytes;
    position_ = static_cast<int64_t>(bytesWritten_) * 8;
    return bytes * 8;
}

PeakRecord CPeakValueDetectVirtualFileDsd::GetMinMax(uint16_t channel) const {
    if (channel >= channels_) return {};
    const Ring& r = rings_[channel];
    return {static_cast<float>(r.highest) * scale_, r.highestPosition, static_cast<float>(r.lowest) * scale_,
            r.lowestPosition};
}

// Silence and NaN both fail the test and get no gain, which also keeps the division away from
// zero.
float normalize::GainFromPeak(float peak) {
    if (!(peak > 0.0f)) return 0.0f;
    return static_cast<float>(20.0 * std::log10(1.0 / peak)) + kTargetLevelDb;
}
