/*
 * Exercises the command ring and the two output players without an audio device. Songs in memory
 * feed a player, and small device structs call Process as a sound card would, keeping the rendered
 * output for comparison. The player's worker fills its buffers on another thread, so the tests
 * poll for a state within a time bound where they depend on it. The ring tests need no threads at
 * all, while the storm tests put the device on a thread of its own and send commands from the test
 * thread.
 */
#include <player/engine/players/CAudioFilePlayerDsdOutputX.h>
#include <player/engine/players/CAudioFilePlayerPcmOutputX.h>
#include <player/engine/players/CPlayerStatusPool.h>

#include <shared/dsp/testsupport/MemoryReader.h>

#include "PlayUntilRendering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace Lumivex;

namespace {

// A DSD song in memory; positions are bits and stay on whole bytes.
class DsdMemorySource final : public CAudioPlayerInput {
public:
    DsdMemorySource(uint32_t rate, std::vector<std::vector<uint8_t>> bytes) : rate_(rate), data_(std::move(bytes)) {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetBitsPerSample() override { return 1; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(data_.size()); }
    // The first channel stands for all of them, so a song needs at least one channel, and all
    // channels must have equal length.
    int64_t GetLength() override { return static_cast<int64_t>(data_[0].size()) * 8; }
    int64_t GetPosition() override { return position_; }
    int64_t SetPosition(int64_t p) override {
        seeks.fetch_add(1);
        // Clamped to the song and rounded down to a byte, so a request for bit 13 lands on bit 8.
        // ReadDsd relies on this when it divides the position by 8.
        return position_ = std::clamp<int64_t>(p, 0, GetLength()) & ~int64_t{7};
    }
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) override {
        // Limited to what is left of the song: a request for 800 bits with 30 bytes remaining
        // copies 30 bytes.
        const auto bytes = static_cast<uint32_t>(std::min<int64_t>(bits / 8, (GetLength() - position_) / 8));
        for (size_t c = 0; c < data_.size(); ++c) {
            std::copy_n(data_[c].begin() + position_ / 8, bytes, channels[c] + bitOffset / 8);
            // The rest of the request is filled with the idle pattern, but the return value counts
            // song bits alone: 240 in the case of 30 bytes.
            std::fill(channels[c] + bitOffset / 8 + bytes, channels[c] + (bitOffset + bits) / 8, 0x96);
        }
        position_ += int64_t{bytes} * 8;
        return bytes * 8;
    }
    // Atomic, so a test can read the count while another thread seeks.
    std::atomic<int> seeks{0};

private:
    uint32_t rate_;
    std::vector<std::vector<uint8_t>> data_;
    int64_t position_ = 0;
};

// The fixed seed gives the same bytes on each run. Random data also makes it practically certain
// that a 64-byte window occurs at one place in the song, which LongestExactRun depends on.
std::vector<std::vector<uint8_t>> RandomDsd(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(bytes));
    for (auto& ch : out)
        for (auto& b : ch) b = static_cast<uint8_t>(rng());
    return out;
}

// Counts notifications in atomics, since the test polls them while the player may be reporting
// from another thread.
class FinishCounter final : public CAudioFileTransportListener {
public:
    void transportFinished(CAudioFileTransport&) override { finished.fetch_add(1); }
    void transportFailed(CAudioFileTransport&) override { failed.fetch_add(1); }
    std::atomic<int> finished{0};
    std::atomic<int> failed{0};
};

// The device side of a DSD player driven offline: each call is one audio
// callback of `bits` frames; the bytes of both channels are kept.
struct DsdDevice {
    // The buffers are sized from the member bits, which works because bits is declared ahead of
    // them. A callback of 32768 frames needs 4096 bytes per channel.
    explicit DsdDevice(uint32_t bitsPerCallback) : bits(bitsPerCallback), a(bits / 8), b(bits / 8) {}
    uint32_t Callback(CAudioFileTransport& player) {
        // The DSD player packs eight one-bit frames into a byte but takes its outputs as float
        // pointers, so the byte buffers are passed under that type.
        float* outs[2] = {reinterpret_cast<float*>(a.data()), reinterpret_cast<float*>(b.data())};
        const uint32_t n = player.Process(nullptr, outs, bits);
        // The whole buffer is kept even if nothing was rendered, so out also holds the output from
        // before the music starts. Tests that compare content therefore mark a position first.
        out[0].insert(out[0].end(), a.begin(), a.end());
        out[1].insert(out[1].end(), b.begin(), b.end());
        return n;
    }
    // Runs callbacks until the condition holds; false when it never does.
    bool RunUntil(CAudioFileTransport& player, const std::function<bool()>& done) {
        return playerstest::RunUntil(*this, player, done);
    }
    uint32_t bits;
    std::vector<uint8_t> a, b;
    std::vector<uint8_t> out[2];
};

// The longest run of output bytes that matches the source at one offset.
size_t LongestExactRun(const std::vector<uint8_t>& output, const std::vector<uint8_t>& source) {
    size_t best = 0;
    // Probes the output with a 64-byte window every 4096 bytes, which is one callback of 32768
    // bits. Output shorter than one window yields 0.
    for (size_t start = 0; start + 64 <= output.size(); start += 4096) {
        auto it = std::search(source.begin(), source.end(), output.begin() + start, output.begin() + start + 64);
        if (it == source.end()) continue;
        size_t i = start, j = static_cast<size_t>(it - source.begin());
        // Walks back from the window to the true beginning of the match. If the output last
        // differs at byte 1000, the window at 4096 leads back to 1001.
        while (i > 0 && j > 0 && output[i - 1] == source[j - 1]) { --i; --j; }
        size_t n = 0;
        while (i + n < output.size() && j + n < source.size() && output[i + n] == source[j + n]) ++n;
        best = std::max(best, n);
    }
    return best;
}

}  // namespace

// ---- command ring ----

TEST(PlayerCommandRing, StopWhilePlayingSkipsTheObsoleteStopAndShowsTheSeek) {
    CPlayerStatusPoolLX ring;
    ring.Reset(true);
    ASSERT_TRUE(ring.PushStop());
    ASSERT_TRUE(ring.PushStopAndSeek(0.0));
    // Two entries and not three: the newest one is already a stop when the seek is pushed, so no
    // play is queued behind it.
    EXPECT_EQ(ring.GetQueuedCount(), 2u);
    double seek = -1.0;
    EXPECT_TRUE(ring.GetPendingSeek(seek));
    // Zero is a real target, because the search accepts positions from 0.0 upwards and treats
    // negative ones as no seek.
    EXPECT_EQ(seek, 0.0);
    EXPECT_EQ(ring.PeekNext().position, -1.0);
    EXPECT_TRUE(ring.HasLaterSeek());  // the first stop is obsolete
    ASSERT_TRUE(ring.Advance());
    EXPECT_FALSE(ring.HasLaterSeek());  // the seek itself is next
    ASSERT_TRUE(ring.Advance());
    EXPECT_FALSE(ring.Advance());
    EXPECT_EQ(ring.GetCurrent().command, kPlayerCommandStop);
    EXPECT_EQ(ring.GetCurrent().position, 0.0);
    // The seek is now the command in force, and the search covers queued commands only.
    EXPECT_FALSE(ring.GetPendingSeek(seek));
}

TEST(PlayerCommandRing, PushRulesTable) {
    // One row per push rule: the starting command, the pushes, and what the ring must hold
    // afterwards.
    struct Case {
        const char* name;
        bool startPlaying;
        std::function<void(CPlayerStatusPoolLX&)> act;
        uint32_t queued;
        int newest;  // command of the newest entry
    };
    // A locate queues a stop that carries the position, plus a play if the newest entry was one.
    // Two locates while playing thus make four entries, because the second finds the first one's
    // play as the newest.
    const Case cases[] = {
        {"pause twice queues one stop", true, [](auto& r) { r.PushStop(); r.PushStop(); }, 1, kPlayerCommandStop},
        {"stop while stopped queues nothing", false, [](auto& r) { r.PushStop(); }, 0, kPlayerCommandStop},
        {"play twice queues one play", false, [](auto& r) { r.PushPlay(); r.PushPlay(); }, 1, kPlayerCommandPlay},
        {"locate while playing restarts", true, [](auto& r) { r.PushStopAndSeek(3.0); }, 2, kPlayerCommandPlay},
        {"locate while stopped stays stopped", false, [](auto& r) { r.PushStopAndSeek(3.0); }, 1, kPlayerCommandStop},
        {"two locates while playing", true, [](auto& r) { r.PushStopAndSeek(1.0); r.PushStopAndSeek(2.0); }, 4,
         kPlayerCommandPlay},
    };
    for (const Case& c : cases) {
        CPlayerStatusPoolLX ring;
        ring.Reset(c.startPlaying);
        c.act(ring);
        EXPECT_EQ(ring.GetQueuedCount(), c.queued) << c.name;
        EXPECT_EQ(ring.IsNewestPlay(), c.newest == kPlayerCommandPlay) << c.name;
    }
    // A fresh ring is stopped, so the first locate adds one entry. With the play and the second
    // locate the queue is stop 1.0, play, stop 2.0, play, and the search passes the last play to
    // reach 2.0.
    CPlayerStatusPoolLX ring;
    ring.PushStopAndSeek(1.0);
    ring.PushPlay();
    ring.PushStopAndSeek(2.0);
    double seek = 0.0;
    ASSERT_TRUE(ring.GetPendingSeek(seek));
    EXPECT_EQ(seek, 2.0);  // the newest seek wins
}

TEST(PlayerCommandRing, HoldsAtMost127Commands) {
    // The base class is used because its Push merges nothing; PushStop would have queued none of
    // these stops on a stopped ring.
    CPlayerStatusPool ring;
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(ring.Push({kPlayerCommandStop, double(i)})) << i;
    // One of the 128 slots belongs to the command in force, which leaves 127 for the queue.
    EXPECT_EQ(ring.GetFreeCount(), 0u);
    EXPECT_FALSE(ring.Push({kPlayerCommandPlay, 0.0}));
    EXPECT_EQ(ring.GetQueuedCount(), 127u);
    double seek = 0.0;
    ASSERT_TRUE(ring.GetPendingSeek(seek));
    EXPECT_EQ(seek, 126.0);  // the dropped push left the newest entry alone
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(ring.Advance());
    EXPECT_FALSE(ring.Advance());
    // Both indices stand at 127 here, so this push wraps round to slot 0.
    EXPECT_TRUE(ring.Push({kPlayerCommandPlay, 0.0}));
}

// ---- DSD-output player ----

class DsdPlayerTest : public ::testing::Test {
protected:
    static constexpr uint32_t kDsd64 = 2822400;
    void OpenDsd(double seconds) {
        // One second of DSD64 is 2822400 / 8 = 352800 bytes per channel. The source gets a copy,
        // and bytes_ stays behind as the reference for comparing output.
        bytes_ = RandomDsd(static_cast<size_t>(seconds * kDsd64 / 8), 7);
        source_ = std::make_unique<DsdMemorySource>(kDsd64, bytes_);
        player_.AddListener(&listener_);
        ASSERT_TRUE(player_.Open(source_.get()));
    }
    // Waits for the mode and not for a number of callbacks, since the time until the worker has
    // filled the ring varies.
    bool PlayUntilDirect(DsdDevice& device) {
        player_.Play();
        return device.RunUntil(player_, [&] { return player_.GetLastChannelMode() == kDsdModeDirect; });
    }

    // The source outlives the player's worker.
    std::vector<std::vector<uint8_t>> bytes_;
    std::unique_ptr<DsdMemorySource> source_;
    FinishCounter listener_;
    // Declared last, so it is destroyed first, while the listener it was given still exists.
    CAudioFilePlayerDsdOutputX player_;
};

TEST_F(DsdPlayerTest, NeutralDsd64ReachesTheDeviceBitExact) {
    OpenDsd(1.0);
    // Callbacks larger than the player's 4096-frame work buffers.
    DsdDevice device(32768);
    ASSERT_TRUE(PlayUntilDirect(device));
    // The output engine hands over from the modulator once the two streams
    // agree; give it a few callbacks.
    for (int i = 0; i < 8; ++i) device.Callback(player_);
    // Marks the end of the lead-in. The eight callbacks that follow add 8 * 4096 = 32768 bytes per
    // channel, and those alone are compared.
    const size_t before = device.out[0].size();
    for (int i = 0; i < 8; ++i) device.Callback(player_);
    EXPECT_EQ(player_.GetLastChannelMode(), kDsdModeDirect);
    const std::vector<uint8_t> tail0(device.out[0].begin() + before, device.out[0].end());
    const std::vector<uint8_t> tail1(device.out[1].begin() + before, device.out[1].end());
    // Every byte of these callbacks is the file's own, in order.
    EXPECT_EQ(LongestExactRun(tail0, bytes_[0]), tail0.size());
    EXPECT_EQ(LongestExactRun(tail1, bytes_[1]), tail1.size());
}

TEST_F(DsdPlayerTest, GainChangeSwitchesToTheModulatorWithoutAGap) {
    OpenDsd(1.0);
    DsdDevice device(32768);
    ASSERT_TRUE(PlayUntilDirect(device));
    // Taken before the gain changes, so the search below also covers the moment of the switch.
    const size_t before = device.out[0].size();
    player_.GetDsdControl().SetGainDb(-3.0f);
    for (int i = 0; i < 6; ++i) device.Callback(player_);
    // A one-bit stream can't be scaled in place, so any gain other than neutral needs the
    // modulator.
    EXPECT_EQ(player_.GetLastChannelMode(), kDsdModeModulated);
    // No stretch of the idle pattern: the output never dropped out.
    const std::vector<uint8_t> idle(16, 0x96);
    for (const auto& ch : device.out)
        EXPECT_EQ(std::search(ch.begin() + before, ch.end(), idle.begin(), idle.end()), ch.end());
}

TEST_F(DsdPlayerTest, PlayWhileAPlayIsInForceKeepsTheOutputSounding) {
    OpenDsd(1.0);
    DsdDevice device(32768);
    ASSERT_TRUE(PlayUntilDirect(device));
    player_.Play();  // the host may repeat it; nothing is queued
    for (int i = 0; i < 4; ++i) device.Callback(player_);
    EXPECT_EQ(player_.GetDsdControl().GetMuteState(), CNoiselessMuteController::kPlaying);
    EXPECT_EQ(player_.GetLastChannelMode(), kDsdModeDirect);
}

TEST_F(DsdPlayerTest, StopRampsDownShowsZeroAtOnceAndSeeks70msLater) {
    OpenDsd(1.0);
    DsdDevice device(32768);
    ASSERT_TRUE(PlayUntilDirect(device));
    // Makes the zero after Stop meaningful: the player had already moved away from the start.
    ASSERT_GT(player_.GetPosition(), 0.0);
    player_.Stop();
    // No callback has run since Stop, so this is the requested position, shown before the device
    // side has carried anything out.
    EXPECT_EQ(player_.GetPosition(), 0.0);
    ASSERT_TRUE(device.RunUntil(player_, [&] { return player_.GetState() == kTransportStopped; }));
    EXPECT_TRUE(player_.IsOutputIdle());
    // Counted from here, because seeks made before the stop took effect are of no interest.
    const int seeks = source_->seeks.load();
    // 70 ms at 2822400 Hz are 197568 frames: six callbacks of 32768 fall short.
    EXPECT_EQ(player_.GetDelayLimit(), 197568u);
    for (int i = 0; i < 6; ++i) device.Callback(player_);
    EXPECT_EQ(source_->seeks.load(), seeks);
    EXPECT_EQ(player_.GetPosition(), 0.0);
    // The seventh callback brings the total to 229376 frames, past the limit of 197568, and the
    // delayed seek must happen once.
    device.Callback(player_);
    EXPECT_EQ(source_->seeks.load(), seeks + 1);
    EXPECT_EQ(player_.GetPosition(), 0.0);
    EXPECT_EQ(player_.GetState(), kTransportStopped);
}

TEST_F(DsdPlayerTest, PlayFromNearTheEndPlaysToTheEndAndReturns) {
    OpenDsd(1.0);
    DsdDevice device(32768);
    player_.Locate(0.5);
    // Until the queue is empty the locate is still under way, and PlayFrom is meant to start from
    // a settled position.
    ASSERT_TRUE(device.RunUntil(player_, [&] { return player_.GetCommandRing().GetQueuedCount() == 0; }));
    player_.PlayFrom();
    EXPECT_EQ(player_.GetState(), kTransportPlayFromStarting);
    EXPECT_FALSE(player_.IsRunning());
    // Half a second is left, 1411200 frames or a little over 43 callbacks, so the end is reached
    // by rendering and not by a command.
    ASSERT_TRUE(device.RunUntil(player_, [&] { return listener_.finished.load() == 1; }));
    EXPECT_EQ(player_.GetState(), kTransportStopped);
    // The mark survives the rounding to bytes: 0.5 s is bit 1411200, which is byte 176400 exactly.
    EXPECT_NEAR(player_.GetPosition(), 0.5, 1e-6);
}

// The DSD player's own states of a from/to play: starting (100, 101) counts
// as stopped, at the start only at position 0; play-from and its ending
// (6, 102) count as playing from the mark.
TEST_F(DsdPlayerTest, FromAndToPlayStatesAnswerStoppedAtStartAndPlayingFrom) {
    OpenDsd(1.0);
    DsdDevice device(32768);
    player_.PlayTo();  // from the start: nothing before it to play
    EXPECT_EQ(player_.GetState(), kTransportPlayToStarting);
    EXPECT_TRUE(player_.IsStoppedAtStart());
    EXPECT_FALSE(player_.IsPlayingFrom());
    player_.Stop();
    // The stop has to be complete before the next locate, so that the second half begins from a
    // plain stopped state.
    ASSERT_TRUE(device.RunUntil(player_, [&] { return player_.GetState() == kTransportStopped; }));
    player_.Locate(0.5);
    ASSERT_TRUE(device.RunUntil(player_, [&] { return player_.GetCommandRing().GetQueuedCount() == 0; }));
    player_.PlayFrom();
    EXPECT_EQ(player_.GetState(), kTransportPlayFromStarting);
    EXPECT_FALSE(player_.IsStoppedAtStart()) << "stopped, but at the mark";
    EXPECT_FALSE(player_.IsPlayingFrom());
    // Each observed state is filed under the answer IsPlayingFrom gave, so the test can check both
    // directions afterwards.
    std::set<int> playingFrom, notPlayingFrom;
    // RunUntil evaluates this condition before each callback, which makes it a sampling point for
    // the states passed through.
    ASSERT_TRUE(device.RunUntil(player_, [&] {
        (player_.IsPlayingFrom() ? playingFrom : notPlayingFrom).insert(player_.GetState());
        return listener_.finished.load() == 1;
    }));
    // Equality asks for two things: both states were really seen, and no other state answered yes.
    EXPECT_EQ(playingFrom, (std::set<int>{kTransportPlayFrom, kTransportPlayFromEnding}));
    EXPECT_EQ(notPlayingFrom.count(kTransportPlayFrom) + notPlayingFrom.count(kTransportPlayFromEnding), 0u);
}

TEST(DsdPlayerPcmSource, CdRateSongReachesDsd128Through352kHz) {
    constexpr uint32_t kRate = 44100;
    std::vector<std::vector<float>> pcm(2, std::vector<float>(kRate));
    for (uint32_t i = 0; i < kRate; ++i)
        pcm[0][i] = pcm[1][i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / kRate));
    MemoryReader source(kRate, pcm, 16);
    CAudioFilePlayerDsdOutputX player;
    player.SetOutputSampleRate(5644800);
    ASSERT_TRUE(player.Open(&source));
    // The cast checks that a PCM song was given the PCM strategy, and it gives access to the
    // filter's figures.
    auto* strategy = dynamic_cast<const CAudioFilePlayerDsdOutputPcmBufferingRev2*>(player.GetStrategy());
    ASSERT_NE(strategy, nullptr);
    // The expected figures follow from the rates: 352800 / 44100 = 8 without decimation, 32 * 8 =
    // 256 taps, and 5644800 / 352800 = 16 for the interpolation after the ring.
    EXPECT_EQ(strategy->GetConverter().GetUpFactor(), 8u);
    EXPECT_EQ(strategy->GetConverter().GetDownFactor(), 1u);
    EXPECT_EQ(strategy->GetTaps(), 256);
    EXPECT_EQ(strategy->GetCutoff(), 22050);
    EXPECT_EQ(strategy->GetInterpolationFactor(), 16u);
    // 44.1 kHz up by 8 is the ring's rate.
    EXPECT_EQ(strategy->GetIntermediateRate(), kRate * strategy->GetConverter().GetUpFactor());

    DsdDevice device(32768);
    player.Play();
    ASSERT_TRUE(device.RunUntil(player, [&] { return player.GetState() == kTransportPlaying; }));
    for (int i = 0; i < 12; ++i) device.Callback(player);  // past the ramp and the modulator's delay
    EXPECT_EQ(player.GetLastChannelMode(), kDsdModeModulated);
    // Measuring starts after the settling callbacks. Ten more give 10 * 32768 = 327680 bits,
    // enough for the 282240 needed below.
    const size_t start = device.out[0].size();
    for (int i = 0; i < 10; ++i) device.Callback(player);
    // Level of 1 kHz in the bitstream over whole periods (5644.8 samples per period; 50 periods).
    const size_t samples = 282240;
    ASSERT_GE((device.out[0].size() - start) * 8, samples);
    // Correlating with both sine and cosine gives the level whatever the tone's phase is. Whole
    // periods keep the window's edges from disturbing the result.
    double s = 0.0, c = 0.0;
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t byte = device.out[0][start + i / 8];
        // The earliest sample is the byte's highest bit, so i = 0 tests bit 7. A one counts as +1
        // and a zero as -1.
        const double x = (byte >> (7 - i % 8)) & 1 ? 1.0 : -1.0;
        const double w = 2.0 * M_PI * 1000.0 * static_cast<double>(i) / 5644800.0;
        s += x * std::sin(w);
        c += x * std::cos(w);
    }
    const double amplitude = 2.0 * std::sqrt(s * s + c * c) / samples;
    // Measured against the source level of 0.5, so -6 dB means an amplitude of about 0.25 in the
    // bitstream.
    EXPECT_NEAR(20.0 * std::log10(amplitude / 0.5), -6.0, 1.0);  // the converter's -6 dB headroom
}

// ---- PCM-output player ----

namespace {
// The PCM counterpart of DsdDevice, with one float per frame. Its out collects the first channel
// over all callbacks, while a and b hold the latest callback of each channel.
struct PcmDevice {
    explicit PcmDevice(uint32_t framesPerCallback) : frames(framesPerCallback), a(frames), b(frames) {}
    uint32_t Callback(CAudioFileTransport& player) {
        float* outs[2] = {a.data(), b.data()};
        const uint32_t n = player.Process(nullptr, outs, frames);
        out.insert(out.end(), a.begin(), a.end());
        return n;
    }
    bool Play(CAudioFileTransport& player, int count) { return playerstest::PlayUntilRendering(*this, player, count); }
    uint32_t frames;
    std::vector<float> a, b, out;
};

// Both channels carry the same tone, so a test may measure either one.
std::vector<std::vector<float>> Sine(uint32_t rate, double seconds, double hz, float level) {
    const auto n = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<float>> pcm(2, std::vector<float>(n));
    for (size_t i = 0; i < n; ++i)
        pcm[0][i] = pcm[1][i] = level * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return pcm;
}
}  // namespace

TEST(PcmPlayer, CdSongAt48kHzFollowsTheStateTable) {
    MemoryReader source(44100, Sine(44100, 4.0, 1000.0, 0.5), 16);
    FinishCounter listener;
    CAudioFilePlayerPcmOutputX player;
    player.AddListener(&listener);
    EXPECT_EQ(player.SetOutputSampleRate(48000), 48000.0);
    ASSERT_TRUE(player.Open(&source));
    EXPECT_NEAR(player.GetRateRatio(), 44100.0 / 48000.0, 1e-12);
    PcmDevice device(4800);  // 0.1 s callbacks

    player.Play();
    // Five callbacks render in all, the first one that delivers plus four more, which at 0.1 s
    // each explains the 0.5 s expected next.
    ASSERT_TRUE(device.Play(player, 4));
    EXPECT_NEAR(player.GetPosition(), 0.5, 1e-9);
    {
        // The song is a 1 kHz tone at 48 kHz: 48 samples a period.
        const size_t n = 4800, start = device.out.size() - n;
        // Measures the last callback alone: 4800 samples are 100 whole periods, so the correlation
        // yields the tone's level of 0.5 directly.
        double s = 0.0, c = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double w = 2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0;
            s += device.out[start + i] * std::sin(w);
            c += device.out[start + i] * std::cos(w);
        }
        EXPECT_NEAR(2.0 * std::sqrt(s * s + c * c) / n, 0.5, 0.02);
    }

    // One command with the state and position it must lead to.
    struct Step {
        const char* what;
        std::function<void()> act;
        int state;
        double position;
    };
    // The rows form a chain, each starting from the state and position the one before left behind,
    // so their order matters. The rewind, for example, starts at the 1.0 s of the locate above it,
    // and three seconds back is held at 0.
    const Step steps[] = {
        {"pause stays here", [&] { player.Pause(); }, kTransportStopped, 0.5},
        {"play from stopped", [&] { player.Play(); }, kTransportPlaying, 0.5},
        {"play-from while playing does nothing", [&] { player.PlayFrom(); }, kTransportPlaying, 0.5},
        {"stop returns to 0", [&] { player.Stop(); }, kTransportStopped, 0.0},
        {"fast forward at 0 stays at 0", [&] { player.FastForward(); }, kTransportFastForward, 0.0},
        {"locate while winding", [&] { player.Locate(1.0); }, kTransportFastForward, 1.0},
        {"rewind goes 3 s back", [&] { player.Rewind(); }, kTransportRewind, 0.0},
        {"play after winding", [&] { player.Play(); }, kTransportPlaying, 0.0},
        {"locate while playing", [&] { player.Locate(1.0); }, kTransportPlaying, 1.0},
        // Short of the song's end: a wind that lands on the end makes the
        // worker finish the song at once, before the row could be checked.
        {"fast forward while playing", [&] { player.FastForward(); }, kTransportFastForward, 3.0},
        {"stop", [&] { player.Stop(); }, kTransportStopped, 0.0},
        {"locate while stopped", [&] { player.Locate(3.5); }, kTransportStopped, 3.5},
        {"play-from", [&] { player.PlayFrom(); }, kTransportPlayFrom, 3.5},
    };
    for (const Step& s : steps) {
        // No callback runs between the rows, so a position changes through the commands and not
        // through playing.
        s.act();
        EXPECT_EQ(player.GetState(), s.state) << s.what;
        // The tolerance is one frame of the 44100 Hz song.
        EXPECT_NEAR(player.GetPosition(), s.position, 1.0 / 44100) << s.what;
    }

    // 0.5 s are left: play-from plays them, then returns to its start.
    ASSERT_TRUE(playerstest::RunUntil(device, player, [&] { return listener.finished.load() != 0; }));
    EXPECT_EQ(listener.finished.load(), 1);
    EXPECT_EQ(player.GetState(), kTransportStopped);
    EXPECT_NEAR(player.GetPosition(), 3.5, 1.0 / 44100);

    // Play-to at 1.5 s plays from 0 and pauses at 1.5 s.
    player.Locate(1.5);
    player.PlayTo();
    EXPECT_EQ(player.GetState(), kTransportPlayTo);
    EXPECT_EQ(player.GetPosition(), 0.0);
    // One finish was counted already, so the wait ends when the count moves on from 1.
    ASSERT_TRUE(playerstest::RunUntil(device, player, [&] { return listener.finished.load() != 1; }));
    EXPECT_EQ(listener.finished.load(), 2);
    EXPECT_EQ(player.GetState(), kTransportStopped);
    EXPECT_NEAR(player.GetPosition(), 1.5, 1.0 / 44100);

    // Markers at 1 s and 2 s.
    player.Markers().AddMarker(1.0);
    player.Markers().AddMarker(2.0);
    player.Locate(2.0);
    ASSERT_TRUE(player.LocatePreviousMarker());  // exactly on marker 2 while stopped: marker 1
    EXPECT_NEAR(player.GetPosition(), 1.0, 1.0 / 44100);
    player.Locate(2.001);
    ASSERT_TRUE(player.LocatePreviousMarker());  // 1 ms after it: marker 2
    EXPECT_NEAR(player.GetPosition(), 2.0, 1.0 / 44100);
    // Accepts two outcomes: no marker is found after 2.0 s, or the move doesn't go back before it.
    EXPECT_TRUE(player.LocateNextMarker() == false || player.GetPosition() >= 2.0);
    // Two markers exist and index 2 is refused, so they are numbered from 0. The failed call must
    // leave the position alone.
    EXPECT_FALSE(player.LocateMarker(2));
    EXPECT_NEAR(player.GetPosition(), 2.0, 1.0 / 44100);
    player.Locate(0.5);
    ASSERT_TRUE(player.LocateNextMarker());
    EXPECT_NEAR(player.GetPosition(), 1.0, 1.0 / 44100);

    MemoryReader tooSlow(32000, Sine(32000, 0.1, 1000.0, 0.5));
    // A song was open until now. The refused Open must not leave that one in place, as the next
    // check shows.
    EXPECT_FALSE(player.Open(&tooSlow));
    EXPECT_FALSE(player.IsOpen());
}

TEST(PcmPlayer, ClipsAndPlaysAMonoSongOnTheFirstChannel) {
    // One second at a constant level. Three callbacks of 4800 frames stay well inside it, so the
    // last sample of each buffer is still music.
    MemoryReader source(48000, {std::vector<float>(48000, 0.9f)}, 24);
    CAudioFilePlayerPcmOutputX player;
    player.SetOutputSampleRate(48000);
    ASSERT_TRUE(player.Open(&source));
    player.SetVolumeDb(6.0);
    player.Play();
    PcmDevice device(4800);
    ASSERT_TRUE(device.Play(player, 2));
    EXPECT_EQ(device.a.back(), 1.0f);  // 0.9 x 2 clipped
    // A mono song is not copied to the second output, which stays at zero.
    EXPECT_EQ(device.b.back(), 0.0f);
    player.Close();
}

// ---- play, pause, locate and stop from the message thread against a running device ----

TEST(PlayerStorm, DsdPlayerSettlesAfterACommandStorm) {
    DsdMemorySource source(2822400, RandomDsd(2822400 / 8, 3));
    CAudioFilePlayerDsdOutputX player;
    ASSERT_TRUE(player.Open(&source));
    std::atomic<bool> run{true};
    std::thread device([&] {
        DsdDevice d(8192);
        while (run.load()) {
            d.Callback(player);
            // Nothing looks at this output, and without clearing it would grow for as long as the
            // storm lasts.
            d.out[0].clear();
            d.out[1].clear();
            std::this_thread::yield();
        }
    });
    // The fixed seed repeats the same commands on each run; how they interleave with the device
    // thread still varies.
    std::mt19937 rng(11);
    for (int i = 0; i < 400; ++i) {
        switch (rng() % 6) {
        case 0: player.Play(); break;
        case 1: player.Pause(); break;
        case 2: player.Locate((rng() % 100) / 100.0); break;
        case 3: player.Stop(); break;
        // Reading the position takes part in the storm too, as a display would do while commands
        // are being carried out.
        case 4: (void)player.GetPosition(); break;
        default: player.Play(); player.Locate(0.2); break;
        }
        if (i % 50 == 0) std::this_thread::yield();
    }
    // A storm may fill the ring (its 128th push is dropped); let it drain
    // before the final stop so that one is sure to be queued.
    const auto deadline = std::chrono::steady_clock::now() + suite_test::kEventBound;
    while (player.GetCommandRing().GetFreeCount() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    player.Stop();
    bool settled = false;
    // The device thread must still be running here, because its callbacks are what empties the
    // ring and completes the stop. It shares the deadline with the loop above.
    while (!settled && std::chrono::steady_clock::now() < deadline) {
        settled = player.GetCommandRing().GetQueuedCount() == 0 && player.GetState() == kTransportStopped;
        std::this_thread::yield();
    }
    run.store(false);
    // Joined before the result is checked, so the last reads of the player happen with no callback
    // running.
    device.join();
    EXPECT_TRUE(settled);
    EXPECT_EQ(player.GetPosition(), 0.0);
    player.Close();
}

TEST(PlayerStorm, PcmPlayerSurvivesACommandStorm) {
    MemoryReader source(44100, Sine(44100, 2.0, 440.0, 0.5), 16);
    CAudioFilePlayerPcmOutputX player;
    ASSERT_TRUE(player.Open(&source));
    std::atomic<bool> run{true};
    std::thread device([&] {
        PcmDevice d(512);
        while (run.load()) {
            d.Callback(player);
            // Keeps the unused output from growing during the storm.
            d.out.clear();
            std::this_thread::yield();
        }
    });
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        switch (rng() % 6) {
        case 0: player.Play(); break;
        case 1: player.Pause(); break;
        // Targets reach up to 1.49 s and so stay inside the two-second song.
        case 2: player.Locate((rng() % 150) / 100.0); break;
        case 3: player.Stop(); break;
        case 4: player.FastForward(); break;
        default: player.PlayFrom(); break;
        }
    }
    // There is no waiting loop as in the DSD storm: this player's state and position follow a
    // command at once, as the state table test shows.
    player.Stop();
    run.store(false);
    device.join();
    EXPECT_EQ(player.GetState(), kTransportStopped);
    EXPECT_EQ(player.GetPosition(), 0.0);
    player.Close();
}

// ---- a source still decoding in the background ----

namespace {

// A song still being decoded on another thread until `decoding` is cleared.
class DecodingSource final : public MemoryReader {
public:
    using MemoryReader::MemoryReader;
    bool IsBackgroundDecoding() override {
        // Counting the questions lets a test see that the worker keeps asking.
        asked.fetch_add(1);
        return decoding.load();
    }
    void CancelBackgroundDecoding() override { cancels.fetch_add(1); }
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override {
        // A read during decoding is recorded and still served, so the mistake shows up in the
        // count and not as a stall.
        if (decoding.load()) readsWhileDecoding.fetch_add(1);
        return MemoryReader::ReadFloat(channels, frames, offset);
    }
    // Starts as true, so a new source counts as still decoding until a test clears the flag.
    std::atomic<bool> decoding{true};
    std::atomic<int> asked{0}, cancels{0}, readsWhileDecoding{0};
};

// Written once for both players; the device type decides whether a callback is counted in floats
// or in bits.
template <class Player, class Device>
void CancelsAndWaitsForTheDecoding(uint32_t framesPerCallback) {
    DecodingSource source(44100, Sine(44100, 2.0, 1000.0, 0.5), 16);
    Player player;
    ASSERT_TRUE(player.Open(&source));
    // Open must ask for the cancelling by itself, before any play command.
    EXPECT_EQ(source.cancels.load(), 1);
    // Asked to play, the worker keeps asking whether the decoding has ended
    // and reads nothing meanwhile; closing the player ends the wait.
    Device device(framesPerCallback);
    player.Play();
    // Three questions prove repetition, since a single one could come from a check made just once.
    EXPECT_TRUE(playerstest::RunUntil(device, player, [&] { return source.asked.load() >= 3; }));
    // The flag is still set at this point, so Close has to return without the decoding ever
    // ending.
    player.Close();
    EXPECT_EQ(source.readsWhileDecoding.load(), 0);

    ASSERT_TRUE(player.Open(&source));
    // The same source is opened again, and this second Open must cancel once more.
    EXPECT_EQ(source.cancels.load(), 2);
    // Cleared before Play, so each read from here on is a permitted one.
    source.decoding = false;
    player.Play();
    EXPECT_TRUE(playerstest::PlayUntilRendering(device, player, 2)) << "plays once the decoding has ended";
    // The count runs over both sessions, so zero also confirms that nothing was read between the
    // two opens.
    EXPECT_EQ(source.readsWhileDecoding.load(), 0);
    player.Close();
}

}  // namespace

TEST(PlayerBackgroundDecoding, OpenCancelsItAndTheWorkerWaitsUntilItEndsOrStops) {
    CancelsAndWaitsForTheDecoding<CAudioFilePlayerPcmOutputX, PcmDevice>(4410);
    CancelsAndWaitsForTheDecoding<CAudioFilePlayerDsdOutputX, DsdDevice>(32768);
}
