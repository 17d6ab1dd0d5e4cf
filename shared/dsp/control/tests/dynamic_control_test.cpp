/*
 * Runs whole processing chains on constant-valued blocks, so that the output shows directly which
 * gains were applied. It covers the basic chain, the player chain with its separate gain offset,
 * and the DSD player chain with listeners, muting and a minimum closing fade. Reading a level uses
 * up the measured peak, so the order of those reads matters. The last case changes settings on one
 * thread while another processes blocks.
 */
#include <shared/dsp/control/CDynamicControl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using Lumivex::CDsdPlayerDynamicControl;
using Lumivex::CDynamicControl;
using Lumivex::DynamicControlForPlayer;

namespace {

// Keeps the samples together with the pointer array the chains take. A copy's pointers would still
// aim at the original's samples, so it should not be copied.
struct Block {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Block(int channels, int n, float value) : data(channels, std::vector<float>(n, value)) {
        for (auto& d : data) ptrs.push_back(d.data());
    }
    float* const* ch() { return ptrs.data(); }
};

TEST(CDynamicControl, ActivityAndNeutralityCountFadesAndInversion) {
    // IsActive gives 2 while the chain leaves the signal alone and 1 once a stage changes it.
    CDynamicControl chain(2);
    EXPECT_EQ(chain.IsActive(), 2);
    EXPECT_TRUE(chain.IsNeutral());
    chain.SetInvert(true);
    EXPECT_EQ(chain.IsActive(), 1) << "an inversion changes the signal";
    EXPECT_FALSE(chain.IsNeutral());
    chain.SetInvert(false);
    chain.SetFade(1, 1.0f, 0, 0.0f);
    EXPECT_FALSE(chain.IsNeutral()) << "a requested fade must not be skipped";
    chain.SetFade(0, 1.0f, 0, 2.0f);
    EXPECT_TRUE(chain.IsNeutral()) << "fades of type 0 are off";
    chain.SetGainDb(0.5f);
    EXPECT_EQ(chain.IsActive(), 1);
    EXPECT_FALSE(chain.IsNeutral());
}

TEST(CDynamicControl, StagesRunInOrderOnEveryChannel) {
    CDynamicControl chain(3);
    chain.SetInvert(true);
    chain.SetGainDb(-6.0f);
    chain.SetPan(1.0f);
    Block b(3, 16, 0.5f);
    EXPECT_EQ(chain.Process(b.ch(), 16), 16);
    const float g = 0.501187f;
    // Hard right silences channel 0 and raises channel 1 by the square root of 2: 0.5 * 0.501187 *
    // 1.41421, inverted, is about -0.354.
    EXPECT_EQ(b.data[0][5], 0.0f);
    EXPECT_NEAR(b.data[1][5], -0.5f * g * 1.41421354f, 1e-6);
    EXPECT_NEAR(b.data[2][5], -0.5f * g, 1e-6) << "third channel: no pan";
    // Levels are read once, in 0.5 dB steps rounded up.
    EXPECT_EQ(chain.GetPeakLevel(2), -6.0f - 6.0f + 0.0f);
    // The read above took 0.5 * 0.501187, about -12.02 dBFS, up to -12.0 and cleared it. -200
    // means no reading, as it does for channel 3, which this chain does not have.
    EXPECT_EQ(chain.GetPeakLevel(2), -200.0f);
    EXPECT_EQ(chain.GetPeakLevel(3), -200.0f);
}

TEST(CDynamicControl, ProcessIntoLeavesTheSourceAlone) {
    DynamicControlForPlayer chain(1);
    chain.SetGainOffsetDb(-6.0f);
    // The 9.0 filler would show through if the output were not written; a second pass of the
    // volume stage would give about 0.251.
    std::vector<float> in(8, 1.0f), out(8, 9.0f);
    const float* src[] = {in.data()};
    float* dst[] = {out.data()};
    chain.ProcessInto(src, dst, 8);
    EXPECT_EQ(in, std::vector<float>(8, 1.0f));
    EXPECT_NEAR(out[7], 0.501187f, 1e-5) << "the volume stage runs once";
    EXPECT_EQ(chain.IsActive(), 1) << "volume ran in the last block";
    EXPECT_NEAR(chain.GetPeakLevel(0), 0.0f - 6.0f, 1e-6) << "peak plus offset";
    EXPECT_EQ(chain.GetPeakLevel(0), -200.0f) << "no reading is not shifted by the volume";
    EXPECT_EQ(chain.SetSampleRate(0), 44100u);
    EXPECT_EQ(chain.SetSampleRate(96000), 96000u);
}

// A song gain that leaves its peak at -0.24 dBFS and a ReplayGain offset on
// top: the level read is the output's, rounded up once, so full scale is
// passed (a level above 0) exactly when the output passes it.
TEST(CDynamicControl, APlayersLevelIsItsOutputRoundedUpOnce) {
    struct Case {
        float offsetDb, level;
    };
    // 0.25 raised by 11.8 dB is about -0.24 dBFS. Adding 0.2 gives -0.04, rounded up to 0; adding
    // 0.3 gives 0.06, rounded up to 0.5. Rounding before the offset as well would turn the first
    // case into 0.5.
    for (const Case& c : {Case{0.2f, 0.0f}, Case{0.3f, 0.5f}, Case{-3.0f, -3.0f}}) {
        SCOPED_TRACE(c.offsetDb);
        DynamicControlForPlayer chain(1);
        chain.SetGainDb(11.8f);
        chain.SetGainOffsetDb(c.offsetDb);
        Block b(1, 64, 0.25f);
        chain.Process(b.ch(), 64);
        EXPECT_EQ(b.data[0][63] > 1.0f, c.level > 0.0f);
        EXPECT_EQ(chain.GetPeakLevel(0), c.level);
    }
}

struct RecordingListener : Lumivex::CDynamicControlListener {
    std::vector<float> calls;
    void OnGainChanged(float total) override { calls.push_back(total); }
};

TEST(CDsdPlayerDynamicControl, ListenersHearTheTotalOnce) {
    CDsdPlayerDynamicControl chain(2);
    RecordingListener a, b;
    chain.AddListener(&a);
    chain.AddListener(&b);
    chain.SetGainOffsetDb(-2.0f);
    // Setting the offset may already have notified the listeners; clearing leaves just the new
    // total, 3 - 2 = 1, to be counted.
    a.calls.clear();
    b.calls.clear();
    chain.SetGainDb(3.0f);
    EXPECT_EQ(a.calls, std::vector<float>{1.0f});
    EXPECT_EQ(b.calls, std::vector<float>{1.0f});
    // Neither a repeated gain nor a volume that leaves the total alone may notify again.
    chain.SetGainDb(3.0f);
    chain.SetVolumeDb(0.0f);
    EXPECT_EQ(a.calls.size(), 1u);
    chain.RemoveListener(&a);
    // The total is now 3 - 2 - 4 = -3, and only the listener still registered may hear it.
    chain.SetVolumeDb(-4.0f);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.back(), -3.0f);
}

TEST(CDsdPlayerDynamicControl, EverySongEndsWithAtLeast50MsFade) {
    CDsdPlayerDynamicControl chain(1);
    chain.SetSampleRate(2822400);
    chain.SetSongLength(4.0);
    chain.SetFade(0, 0.0f, 0, 0.0f);
    int32_t inType, outType;
    float inSec, outSec;
    chain.GetFade(inType, inSec, outType, outSec);
    // The getter reports the fade as it was set, while the start position shows the 50 ms minimum
    // at work: 141120 samples before the end.
    EXPECT_EQ(outType, 0);
    EXPECT_EQ(outSec, 0.0f);
    EXPECT_EQ(chain.GetFadeOutStart(), 4 * 2822400 - 141120);
    EXPECT_EQ(chain.GetFadeOutStart(), 4 * 2822400 - int64_t(CDsdPlayerDynamicControl::GetMinimumFadeOutSeconds() * 2822400));
    EXPECT_FALSE(chain.IsNeutral());
    // A longer requested fade takes the place of the minimum and starts 4 - 3 = 1 s into the song.
    chain.SetFade(0, 0.0f, 1, 3.0f);
    chain.GetFade(inType, inSec, outType, outSec);
    EXPECT_EQ(outSec, 3.0f);
    EXPECT_EQ(chain.GetFadeOutStart(), 1 * 2822400);
}

TEST(CDsdPlayerDynamicControl, MuteStatesAndBlockActivity) {
    CDsdPlayerDynamicControl chain(1);
    chain.SetSampleRate(2822400);
    chain.SetSongLength(60.0);
    int32_t state = -1;
    Block b(1, 4096, 1.0f);
    chain.ProcessLocked(b.ch(), state, 4096);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(b.data[0], std::vector<float>(4096, 0.0f)) << "starts muted";
    chain.SetMute(false);
    Block up(1, 4096, 1.0f);
    chain.ProcessLocked(up.ch(), state, 4096);
    EXPECT_EQ(state, 1);
    EXPECT_GT(up.data[0][4095], 0.0f);
    // 4096 of 141120 ramp samples bring the gain to about 0.029, hence the bound.
    EXPECT_LT(up.data[0][4095], 0.05f);
    // Cuts the running ramp short, so the next block must report state 2 and keep its samples
    // exactly.
    chain.SetMuteImmediate(false);
    EXPECT_EQ(chain.IsActive(), 2);
    Block flat(1, 4096, 1.0f);
    chain.ProcessLocked(flat.ch(), state, 4096);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(flat.data[0], std::vector<float>(4096, 1.0f));
}

// A control thread changes settings while the audio thread processes. Every
// block must be processed entirely with one setting: with a pan that flips
// between hard left and hard right, a block is either all left or all right.
TEST(CDsdPlayerDynamicControl, SettersFromAnotherThreadNeverTearABlock) {
    CDsdPlayerDynamicControl chain(2);
    chain.SetMuteImmediate(false);
    // The first block must already be panned hard; a centred one has sound on both sides and would
    // count as torn.
    chain.SetPan(-1.0f);
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Only the pan alters the output. The other setters get neutral values and are there
            // to compete with the audio thread.
            chain.SetPan(i % 2 ? 1.0f : -1.0f);
            chain.SetPhonoEqType(i % 3 == 0 ? 0 : 0);
            chain.SetDcCut(false);
            chain.SetInvert(false);
            chain.SetGainDb(0.0f);
            chain.SetVolumeDb(0.0f);
            chain.GetPeakLevel(0);
            std::this_thread::yield();
        }
    });
    int torn = 0, left = 0, right = 0;
    for (int block = 0; block < 3000; ++block) {
        Block b(2, 64, 1.0f);
        int32_t state;
        chain.ProcessLocked(b.ch(), state, 64);
        // The first sample of channel 1 fixes the block's side, and each sample must then agree
        // with it on both channels.
        const bool isLeft = b.data[1][0] == 0.0f;
        (isLeft ? left : right)++;
        for (int i = 0; i < 64; ++i)
            if ((b.data[1][i] == 0.0f) != isLeft || (b.data[0][i] == 0.0f) == isLeft) ++torn;
    }
    stop = true;
    control.join();
    EXPECT_EQ(torn, 0);
    // How the threads interleave is up to the scheduler, so neither side is required to appear.
    EXPECT_GT(left + right, 0);
}

}  // namespace
