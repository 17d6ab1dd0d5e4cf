/*
 * Fills each channel with bytes computed from channel and byte index, serves them through the
 * player's input interface, and packs the player's float samples back into one-bit bytes at the
 * output stage. The pattern function gives the expected byte for any offset, so a test can check
 * output without a copy of the source. Transport events are counted in atomics, as they may arrive
 * on other threads.
 */
#pragma once
// A track set in memory and a plain output stage, so the player's timing can
// be checked byte for byte.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <studio/engine/player/NerixPlayer.h>

namespace player_test {

using namespace Nerix;

// Every 4-byte group of a channel carries its own index (xor the channel).
inline uint8_t patternByte(int channel, uint64_t k) {
    // Bytes 4 to 7 form group 1, stored high byte first: 00 00 00 01 on channel 0. The multiplier
    // repeats the channel number in all four bytes, so channel 1 holds 01 01 01 00 there.
    const uint32_t group = uint32_t(k / 4) ^ (uint32_t(channel) * 0x01010101u);
    return uint8_t(group >> (8 * (3 - k % 4)));
}

class MemoryInput : public NerixPlayerInput {
public:
    MemoryInput(uint16_t channels, uint64_t bytes, uint32_t rate = 2822400) : data_(channels), rate_(rate) {
        for (uint16_t c = 0; c < channels; ++c) {
            data_[c].resize(bytes);
            for (uint64_t k = 0; k < bytes; ++k) data_[c][k] = patternByte(c, k);
        }
    }
    uint16_t getNumChannels() const override { return uint16_t(data_.size()); }
    uint32_t read(uint8_t* const* d, uint32_t bits) override { return readAt(d, bits, 0); }
    uint32_t getSampleRate() override { return rate_; }
    int64_t getLength() override { return int64_t(data_[0].size()) * 8; }
    int64_t getPosition() override { return position_ * 8; }
    int64_t setPosition(int64_t p) override {
        // The position is kept in bytes, so a target is rounded down to a whole byte: 13 becomes
        // 8. The clamp also keeps the subtraction in readAt from wrapping.
        position_ = uint64_t(std::clamp<int64_t>(p, 0, getLength())) / 8;
        return int64_t(position_) * 8;
    }
    uint32_t readAt(uint8_t* const* d, uint32_t bits, uint32_t offset) override {
        const uint64_t n = std::min<uint64_t>(bits / 8, data_[0].size() - position_);
        for (size_t c = 0; c < data_.size(); ++c) {
            std::memcpy(d[c] + offset / 8, data_[c].data() + position_, n);
            // A request past the end is filled up with the idle pattern, but only real samples are
            // returned: with 2 bytes left, 32 bits get 2 data bytes, 2 idle bytes and a result of
            // 16.
            std::memset(d[c] + offset / 8 + n, 0x96, bits / 8 - n);
        }
        position_ += n;
        return uint32_t(n * 8);
    }
    float getDcOffset(uint16_t) override { return 0.0f; }

private:
    std::vector<std::vector<uint8_t>> data_;
    uint64_t position_ = 0;
    uint32_t rate_;
};

// Bit-exact for unchanged channels, idle for silent ones, a plain sign
// quantiser for processed ones (tests only look at the mode there).
class PlainStage : public NerixPlayerOutputStage {
public:
    explicit PlainStage(uint16_t channels) : modes_(channels, 0) {}
    uint32_t process(DsdWideBuffer& wide, uint8_t* const* outputs, uint32_t samples) override {
        for (uint16_t c = 0; c < wide.getNumChannels(); ++c) {
            modes_[c] = wide.state(c);
            const float* f = wide.channelPointers()[c];
            for (uint32_t k = 0; k < samples / 8; ++k) {
                if (modes_[c] == 0) {
                    outputs[c][k] = 0x96;
                    continue;
                }
                uint8_t b = 0;
                // Eight floats make one byte, the earliest in the top bit; exactly 0.0 gives a 0
                // bit.
                for (int i = 0; i < 8; ++i) b = uint8_t((b << 1) | (f[8 * k + uint32_t(i)] > 0.0f ? 1 : 0));
                outputs[c][k] = b;
            }
        }
        return samples;
    }
    void resetAdjusters() override {}
    int getChannelMode(uint16_t channel) override { return modes_[channel]; }
    bool checkOverload(uint16_t) override { return false; }

private:
    std::vector<int> modes_;
};

inline std::unique_ptr<NerixPlayerOutputStage> makePlainStage(uint16_t channels) {
    return std::make_unique<PlainStage>(channels);
}

struct Events : AudioTransportListener {
    void transportLocated(AudioTransport*) override { ++located; }
    void transportBufferReady(AudioTransport*) override { ++ready; }
    void transportStopped(AudioTransport*) override { ++stopped; }
    void transportFinished(AudioTransport*) override { ++finished; }
    void transportDataDropped(AudioTransport*) override {}
    std::atomic<int> located{0}, ready{0}, stopped{0}, finished{0};
};

}  // namespace player_test
