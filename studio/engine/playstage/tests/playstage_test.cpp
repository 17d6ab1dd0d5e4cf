/*
 * Runs whole streams through the stage in blocks and checks the output bytes and the channel modes
 * for unchanged, scaled and silent input, and for the two-thread split against a single engine.
 * Play is the common path: a source fills the wide buffer, a gain sets its state, and the stage
 * writes into the matching place of the output. Expected positions allow for the engine's delay of
 * 8208 bits.
 */
#include <studio/engine/playstage/VirtualTchip.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace Nerix;
using Bytes = std::vector<std::vector<uint8_t>>;
// Counted in samples, which are single bits per channel, so a block takes kBlock / 8 bytes in each
// stream.
constexpr int kBlock = int(DsdWideBuffer::kLength);

// Hands out consecutive blocks of per-channel byte streams.
class VectorSource : public DsdSource {
public:
    // Keeps a reference only, so the data has to outlive the source.
    explicit VectorSource(const Bytes& data) : data_(data) {}
    uint16_t getNumChannels() const override { return uint16_t(data_.size()); }
    uint32_t read(uint8_t* const* destinations, uint32_t bits) override {
        // The first channel's length stands for all of them; at the end of the data the read gets
        // shorter and finally returns 0.
        const size_t bytes = std::min<size_t>(bits / 8, data_[0].size() - at_);
        for (size_t c = 0; c < data_.size(); ++c) std::copy_n(data_[c].begin() + long(at_), bytes, destinations[c]);
        at_ += bytes;
        return uint32_t(bytes * 8);
    }

private:
    const Bytes& data_;
    size_t at_ = 0;
};

Bytes RandomBytes(size_t channels, size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(channels, std::vector<uint8_t>(bytes));
    for (auto& ch : b)
        for (auto& v : ch) v = uint8_t(rng());
    return b;
}

// Plays `file` block by block through a stage; gainAt gives the player's gain per block.
Bytes Play(VirtualTchip& stage, const Bytes& file, const std::function<float(size_t block)>& gainAt,
           const std::function<void(size_t block)>& after = {}) {
    // Only whole blocks are played, so the tests size their data as multiples of kBlock / 8 bytes.
    const size_t channels = file.size(), blocks = file[0].size() * 8 / kBlock;
    VectorSource source(file);
    DsdWideBuffer wide{static_cast<uint16_t>(channels)};
    Bytes out(channels, std::vector<uint8_t>(file[0].size()));
    for (size_t k = 0; k < blocks; ++k) {
        wide.fillFrom(source, kBlock);
        // The gain has to come between filling and Process, which takes each channel's mode from
        // the buffer's state.
        wide.applyGain(gainAt(k));
        std::vector<uint8_t*> op;
        for (auto& ch : out) op.push_back(ch.data() + k * kBlock / 8);
        EXPECT_EQ(stage.Process(wide, op.data(), kBlock), kBlock);
        // Called after Process, so the callback sees the mode this block left behind.
        if (after) after(k);
    }
    return out;
}

TEST(PlaybackStage, UnchangedChannelsReachTheDeviceBitExact) {
    const Bytes file = RandomBytes(2, kBlock / 8 * 20, 1);
    VirtualTchip stage(2);
    EXPECT_FALSE(stage.HasSecondThread());
    const Bytes out = Play(stage, file, [](size_t) { return 1.0f; });
    // 8208 bits are 1026 bytes: that much idle pattern comes out first, then the file from its
    // first byte. The file's last 1026 bytes are still inside the engine when the run ends.
    const size_t delayBytes = 8208 / 8;
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(stage.GetChannelMode(int(c)), 1);
        EXPECT_TRUE(std::all_of(out[c].begin(), out[c].begin() + long(delayBytes), [](uint8_t b) { return b == 0x96; }));
        EXPECT_TRUE(std::equal(out[c].begin() + long(delayBytes), out[c].end(), file[c].begin()));
    }
}

TEST(PlaybackStage, GainChangesRemodulateAndReturnToBitExact) {
    // A 1 kHz tone as DSD, from the engine's own modulator.
    const size_t blocks = 120, n = blocks * kBlock;
    Bytes file(2, std::vector<uint8_t>(n / 8));
    {
        // The modulator works on four channels at once; all get the same tone, and the two spare
        // outputs simply write over file[1].
        CDeltaSigmaModulatorQuad quad;
        std::vector<float> tone(n);
        for (size_t i = 0; i < n; ++i) tone[i] = float(0.3 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 2822400));
        const float* ip[4] = {tone.data(), tone.data(), tone.data(), tone.data()};
        uint8_t* op[4] = {file[0].data(), file[1].data(), file[1].data(), file[1].data()};
        quad.Process(ip, op, int(n));
    }
    VirtualTchip stage(2);
    std::vector<int> modes;
    // Blocks 20 to 49 play at half gain, the others at 1.0. The modes are sampled at blocks 10, 40
    // and 119, away from both changes, so the test does not depend on how long a crossover takes.
    const Bytes out = Play(stage, file, [](size_t k) { return k >= 20 && k < 50 ? 0.5f : 1.0f; },
                           [&](size_t) { modes.push_back(stage.GetChannelMode(0)); });
    EXPECT_EQ(modes[10], 1);
    EXPECT_EQ(modes[40], 2);
    EXPECT_EQ(modes.back(), 1);
    // Back to bit-exact output once the crossover is behind it.
    const size_t tailBytes = kBlock / 8 * 4;
    // The last four output blocks must equal the file's bytes from 1026 bytes earlier, so the
    // delay is the same after re-modulation as before it.
    for (size_t c = 0; c < 2; ++c)
        EXPECT_TRUE(std::equal(out[c].end() - long(tailBytes), out[c].end(), file[c].end() - long(tailBytes + 8208 / 8)));
}

TEST(PlaybackStage, SilentChannelsAreIdle) {
    const Bytes file = RandomBytes(3, kBlock / 8 * 6, 2);
    VirtualTchip stage(3);
    // The input is random data, so a silent result can come only from the zero gain. The idle
    // pattern must fill the whole output, not just the delay at its start.
    const Bytes out = Play(stage, file, [](size_t) { return 0.0f; });
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_EQ(stage.GetChannelMode(int(c)), 0);
        EXPECT_TRUE(std::all_of(out[c].begin(), out[c].end(), [](uint8_t b) { return b == 0x96; }));
    }
    EXPECT_FALSE(stage.CheckOverload(0));
}

TEST(PlaybackStage, SecondThreadGivesTheSameResultAsOneThread) {
    // 4 channels stay on one thread, 6 give the second thread a partial group, 8 a full one, and
    // 12 add a second group for the calling thread.
    for (uint16_t channels : {uint16_t{4}, uint16_t{6}, uint16_t{8}, uint16_t{12}}) {
        SCOPED_TRACE(channels);
        const Bytes file = RandomBytes(channels, kBlock / 8 * 12, 3 + channels);
        // Half the channels scaled (re-modulated), half as read, changing midway.
        auto gain = [](size_t k) { return k < 6 ? 0.7f : 1.0f; };
        // The gain covers the whole buffer: blocks 0 to 5 are scaled by 0.7 and blocks 6 to 11
        // play at 1.0, so the switch between modes is compared too.
        VirtualTchip stage(channels);
        EXPECT_EQ(stage.HasSecondThread(), channels > 4);
        const Bytes two = Play(stage, file, gain);

        // The reference is a bare engine run on this thread alone, with the same source data and
        // gains.
        CSwitchedDsdOutputMultiCh single(channels);
        VectorSource source(file);
        DsdWideBuffer wide(channels);
        Bytes one(channels, std::vector<uint8_t>(file[0].size()));
        for (size_t k = 0; k < 12; ++k) {
            wide.fillFrom(source, kBlock);
            wide.applyGain(gain(k));
            // Repeats what the stage does before each block; without it the two engines would not
            // be in the same modes.
            for (uint16_t c = 0; c < channels; ++c) single.SetChannelMode(wide.state(c), c);
            std::vector<uint8_t*> op;
            for (auto& ch : one) op.push_back(ch.data() + k * kBlock / 8);
            single.Process(wide.channelPointers(), op.data(), kBlock);
        }
        // Compares every byte of every channel, so a group that was skipped, done twice or given
        // another block's pointers would show up here.
        EXPECT_EQ(two, one);
        stage.Reset();
        for (uint16_t c = 0; c < channels; ++c) EXPECT_EQ(stage.GetChannelMode(c), 0);
    }
}

}  // namespace
