#pragma once
// Measuring sinks for the normalise analysis: outputs that store nothing and
// only track, per channel, the largest and smallest value written and where
// they occurred.
#include <shared/audiofile/AudioFileBase.h>

#include <array>
#include <cstdint>
#include <vector>

struct PeakRecord {
    float largest = 0.0f;
    int64_t largestPosition = 0;
    float smallest = 0.0f;
    int64_t smallestPosition = 0;
};

class CPeakValueDetectVirtualFile : public CAudioRecorderOutput {
public:
    static constexpr uint16_t kMaxChannels = 2;

    CPeakValueDetectVirtualFile(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample);
    ~CPeakValueDetectVirtualFile() override = default;

    void Discard() override {}
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetChannels() override { return channels_; }
    uint16_t GetBitsPerSample() override { return bits_; }
    bool IsFloat() override { return true; }
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    // Integer samples measure as their value x 2^-31 (a converter copying
    // integer songs unchanged writes these); the caller's buffers stay as they are.
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;

    // Clears the values and the position counter.
    virtual void Reset();
    // The channel's record; all zero for a channel the sink does not have.
    virtual PeakRecord GetMinMax(uint16_t channel) const;
    // The main application's name for the same record.
    PeakRecord GetPeak(uint16_t channel) const { return GetMinMax(channel); }
    // The largest absolute value over every channel's largest and smallest.
    float GetPeakValue() const;
    // Where that value occurred; on equal values the later one in channel
    // order (the smallest after the largest) wins.
    int64_t GetPeakPosition() const;

protected:
    uint16_t channels_;
    uint32_t sampleRate_;
    uint16_t bits_;
    std::array<PeakRecord, kMaxChannels> records_{};
    int64_t position_ = 0;
};

// The DSD form: a moving sum over the last six byte values (each byte's
// 2 x ones - 8) per channel, its extremes scaled by the owner's factor. Unlike
// the PCM form, a sum equal to an extreme moves its position to the later byte.
class CPeakValueDetectVirtualFileDsd : public CPeakValueDetectVirtualFile {
public:
    static constexpr int kSumBytes = 6;

    CPeakValueDetectVirtualFileDsd(uint16_t channels, uint32_t sampleRate);

    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    void Reset() override;
    PeakRecord GetMinMax(uint16_t channel) const override;

    // Ring index mask: a power of two minus one, at least 7 (the normalise
    // detector uses 7); anything else is refused and the mask stays.
    bool SetWindowMask(uint32_t mask);
    void SetScale(float scale) { scale_ = scale; }
    // Clears only the extremes, keeping the moving sums running, so an owner
    // can take the extremes of each block it writes.
    void ClearExtremes();
    static int32_t ByteValue(uint8_t b);

private:
    struct Ring {
        std::vector<int32_t> values;
        int32_t sum = 0;
        int32_t highest = 0;
        int64_t highestPosition = 0;
        int32_t lowest = 0;
        int64_t lowestPosition = 0;
    };
    uint32_t mask_ = 7;
    float scale_ = 1.0f;
    std::array<Ring, kMaxChannels> rings_;
    uint64_t bytesWritten_ = 0;
};

namespace normalize {
// Songs are normalised so that their highest sample lands here.
inline constexpr float kTargetLevelDb = -0.25f;
// The gain that brings the peak to the target; 0 dB for silence.
float GainFromPeak(float peak);
}  // namespace normalize
