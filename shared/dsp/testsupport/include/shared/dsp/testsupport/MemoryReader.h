/*
 * Serves per-channel sample vectors as a stream: ReadFloat copies from a frame position shared by
 * all channels and advances it, and SetPosition moves it.
 */
#pragma once
// A song held in memory, read through the song reader interface.
#include <shared/audiofile/AudioFileBase.h>

#include <algorithm>
#include <vector>

class MemoryReader : public CAudioPlayerInput {
public:
    MemoryReader(uint32_t rate, std::vector<std::vector<float>> channels, uint16_t bits = 32)
        : rate_(rate), bits_(bits), data_(std::move(channels)) {}

    uint32_t GetSampleRate() override { return rate_; }
    // Only reported: the stored samples stay floats whatever this says.
    uint16_t GetBitsPerSample() override { return bits_; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(data_.size()); }
    // The first channel sets the length, so the others must hold at least as many samples.
    int64_t GetLength() override { return data_.empty() ? 0 : static_cast<int64_t>(data_[0].size()); }
    int64_t GetPosition() override { return position_; }
    int64_t SetPosition(int64_t p) override { return position_ = std::clamp<int64_t>(p, 0, GetLength()); }
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override {
        // Past the end the rest is zeroed but not counted: at position 90 of 100, asking for 32
        // copies 10, clears 22 and returns 10.
        const auto n = static_cast<uint32_t>(std::min<int64_t>(frames, GetLength() - position_));
        for (size_t c = 0; c < data_.size(); ++c) {
            std::copy_n(data_[c].begin() + position_, n, channels[c] + offset);
            std::fill(channels[c] + offset + n, channels[c] + offset + frames, 0.0f);
        }
        position_ += n;
        return n;
    }

private:
    uint32_t rate_;
    uint16_t bits_;
    std::vector<std::vector<float>> data_;
    int64_t position_ = 0;
};
