// The known signal's words tell their frame, and a take compared with the
// signal shows each fault a recording path can make as the fault it is.
#include <platform/devsim/InputSignal.h>
#include <platform/dsd/DsdBitOrder.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace platform::devsim;

namespace {

// These run at compile time, so inputSignalWord and inputSignalFrame must stay constexpr, and a
// broken round trip stops the build. The same channel number must go into both calls to get the
// frame back, up to the largest 32-bit frame.
static_assert(inputSignalFrame(0, inputSignalWord(0, 0)) == 0);
static_assert(inputSignalFrame(7, inputSignalWord(7, 123456789)) == 123456789);
static_assert(inputSignalFrame(63, inputSignalWord(63, 0xFFFFFFFFu)) == 0xFFFFFFFFu);
static_assert(inputSignalWord(0, 5) != inputSignalWord(1, 5));
// No channel's stream is another's shifted by a number of frames.
static_assert(inputSignalWord(1, 0) != inputSignalWord(0, kInputSignalChannelStep));

// A take as a recording path would leave it: per channel, the units of the
// signal from `start` on, then the fault.
struct Take {
    // The order of the fields matters: the cases build takes by position, as in Take{true, 32,
    // channels}, and leave the tolerance at 0.
    bool dsd = true;
    uint32_t bits = 32;
    std::vector<std::vector<uint32_t>> channels;
    uint32_t tolerance = 0;

    // The view owns nothing. Its unit function captures this Take, so the Take must outlive every
    // use of the view.
    SignalTake view() const {
        SignalTake t;
        t.dsd = dsd;
        t.pcmBits = bits;
        t.pcmTolerance = tolerance;
        t.channels = static_cast<uint32_t>(channels.size());
        // Channel 0 sets the length for all, so no other channel may be shorter or unit would read
        // past its end.
        t.length = channels.empty() ? 0 : channels[0].size();
        t.unit = [this](uint32_t c, size_t i) { return channels[c][i]; };
        return t;
    }
};

// PCM keeps the top bits of the 32-bit word, moved down to bit 0: 0x12345678 at 24 bits is shifted
// by 8 and gives 0x123456. The depth must be 1 to 32, and DSD ignores it.
uint32_t unitOf(bool dsd, uint32_t bits, uint32_t input, uint64_t k) {
    return dsd ? inputSignalDsdByte(input, k) : inputSignalWord(input, k) >> (32 - bits);
}

// Units [from, from + n) of each input's signal appended to the take's channels.
void append(Take& take, uint64_t from, size_t n) {
    // A channel's position is its input number here, so the channels must exist before the call,
    // and a case swaps them only afterwards.
    for (uint32_t c = 0; c < take.channels.size(); ++c)
        for (size_t j = 0; j < n; ++j) take.channels[c].push_back(unitOf(take.dsd, take.bits, c, from + j));
}

}  // namespace

TEST(InputSignal, ATakeIsPlacedInTheSignalAndItsFaultsShow) {
    struct Case {
        const char* name;
        bool dsd;
        uint32_t bits, channels;
        std::function<void(Take&)> make;
        // Each stretch is {takeIndex, signalIndex, length}. Lost or repeated units show as a
        // second stretch with an empty problem, not as an error text.
        std::vector<SignalStretch> stretches;
        std::string problem;
    };
    const Case cases[] = {
        {"dsd, whole, from inside a frame", true, 32, 8, [](Take& t) { append(t, 40003, 4096); }, {{0, 40003, 4096}}, ""},
        {"pcm 16 bits, whole", false, 16, 2, [](Take& t) { append(t, 96000, 2000); }, {{0, 96000, 2000}}, ""},
        {"pcm 24 bits, whole", false, 24, 2, [](Take& t) { append(t, 7, 300); }, {{0, 7, 300}}, ""},
        {"pcm 32 bits, whole", false, 32, 6, [](Take& t) { append(t, 1u << 20, 300); }, {{0, 1u << 20, 300}}, ""},
        {"dsd, a buffer lost", true, 32, 8,
         [](Take& t) {
             append(t, 1000, 2048);
             // The take goes on at index 2048, but the signal at 1000 + 2048 + 512 = 3560, so 512
             // bytes of each channel are missing.
             append(t, 1000 + 2048 + 512, 2048);
         },
         {{0, 1000, 2048}, {2048, 3560, 2048}}, ""},
        {"dsd, a buffer repeated", true, 32, 8,
         [](Take& t) {
             append(t, 0, 2048);
             // Bytes 1536 to 2047 come twice, then the signal runs on to 2559.
             append(t, 1536, 1024);
         },
         {{0, 0, 2048}, {2048, 1536, 1024}}, ""},
        {"pcm 16 bits, a new stream after an outage", false, 16, 2,
         [](Take& t) {
             append(t, 48000, 480);
             append(t, 0, 480);
         },
         {{0, 48000, 480}, {480, 0, 480}}, ""},
        {"dsd, two channels swapped", true, 32, 8,
         [](Take& t) {
             append(t, 64, 512);
             std::swap(t.channels[2], t.channels[5]);
         },
         {}, "channel 2 byte 0 holds input 5's signal"},
        {"pcm 24 bits, the first two channels swapped", false, 24, 2,
         [](Take& t) {
             append(t, 500, 100);
             // The fault is in channel 0 itself, so that channel too must be held against its own
             // input.
             std::swap(t.channels[0], t.channels[1]);
         },
         {}, "channel 0 sample 0 holds input 1's signal"},
        {"dsd, the first two channels swapped", true, 32, 2,
         [](Take& t) {
             append(t, 500, 100);
             std::swap(t.channels[0], t.channels[1]);
         },
         {}, "channel 0 byte 0 holds input 1's signal"},
        {"dsd, swapped after a while", true, 32, 4,
         [](Take& t) {
             append(t, 64, 512);
             // The second half is built apart because swapping the take's own vectors would swap
             // the good first half as well. It starts at 576 = 64 + 512, so the swap is the only
             // fault.
             Take later{true, 32, std::vector<std::vector<uint32_t>>(4)};
             append(later, 576, 512);
             std::swap(later.channels[1], later.channels[3]);
             for (int c = 0; c < 4; ++c)
                 t.channels[c].insert(t.channels[c].end(), later.channels[c].begin(), later.channels[c].end());
         },
         {{0, 64, 512}}, "channel 1 byte 512 holds input 3's signal"},
        {"dsd, bits in the wrong order", true, 32, 2,
         [](Take& t) {
             append(t, 0, 256);
             for (auto& ch : t.channels)
                 for (auto& b : ch) b = platform::reverseBits(static_cast<uint8_t>(b));
         },
         {}, "channel 0 byte 0 is not in the signal"},
        {"pcm 24 bits, rounded through floats", false, 24, 2,
         [](Take& t) {
             append(t, 9000, 200);
             // Every third sample, the first included, is one step too high. The mask keeps the
             // result within 24 bits.
             for (auto& ch : t.channels)
                 for (size_t i = 0; i < ch.size(); i += 3) ch[i] = (ch[i] + 1) & 0xFFFFFF;
             t.tolerance = 1;
         },
         {{0, 9000, 200}}, ""},
        {"pcm 24 bits, rounded, where none is allowed", false, 24, 2,
         [](Take& t) {
             append(t, 9000, 200);
             // One changed sample per channel is enough, as the tolerance stays 0.
             for (auto& ch : t.channels) ch[0] = (ch[0] + 1) & 0xFFFFFF;
         },
         {}, "channel 0 sample 0 is not in the signal"},
        {"pcm 24 bits, a channel silent", false, 24, 2,
         [](Take& t) {
             append(t, 100, 100);
             // The 100 zeros keep the channel as long as channel 0, which still matches its input.
             t.channels[1].assign(100, 0);
         },
         {}, "channel 1 sample 0 is not the signal of its input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Take take{c.dsd, c.bits, std::vector<std::vector<uint32_t>>(c.channels)};
        c.make(take);
        const SignalComparison got = compareWithInputSignal(take.view());
        EXPECT_EQ(got.problem, c.problem);
        // This must be an ASSERT: the loop below indexes got.stretches by the expected count. A
        // mismatch ends the whole test, so later cases do not run.
        ASSERT_EQ(got.stretches.size(), c.stretches.size());
        for (size_t s = 0; s < c.stretches.size(); ++s) {
            EXPECT_EQ(got.stretches[s].takeIndex, c.stretches[s].takeIndex) << s;
            EXPECT_EQ(got.stretches[s].signalIndex, c.stretches[s].signalIndex) << s;
            EXPECT_EQ(got.stretches[s].length, c.stretches[s].length) << s;
        }
    }
}
