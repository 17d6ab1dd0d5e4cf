#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <studio/engine/testsupport/PlayerTestSupport.h>
#include <suite_wait.h>

using namespace Nerix;
using namespace player_test;

namespace {

constexpr uint32_t kRate = 2822400;
constexpr int kBlock = 4096;          // samples per device callback
constexpr int kFadeSamples = 36691;   // 13 ms at 2,822,400 Hz

// Drives the device side by hand and keeps what each channel received.
class PlayerRig {
public:
    PlayerRig(uint16_t tracks, uint64_t fileBytes, uint16_t deviceOutputs = 0)
        : input(tracks, fileBytes), player(tracks, &makePlainStage),
          outputs(deviceOutputs ? deviceOutputs : tracks, std::vector<uint8_t>(kBlock / 8)),
          heard(outputs.size()) {
        for (auto& o : outputs) pointers.push_back(o.data());
        player.addListener(&events);
    }

    bool open(uint16_t outputChannels = 0) {
        if (!player.setInput(&input, outputChannels)) return false;
        return waitFor([&] { return events.ready.load() > 0; });
    }

    static bool waitFor(const std::function<bool()>& done) { return suite_test::waitUntil(done); }

    // Device callbacks; what each channel received is appended to `heard`.
    void pump(int blocks = 1) {
        for (int b = 0; b < blocks; ++b) {
            for (auto& o : outputs) std::fill(o.begin(), o.end(), 0x11);
            // A real device waits a period between callbacks; here the next
            // one waits for the render thread to have prepared its block.
            const uint64_t rendered = player.getRenderedBlocks();
            player.process(nullptr, pointers.data(), kBlock);
            while (player.getRenderedBlocks() == rendered) std::this_thread::yield();
            for (size_t c = 0; c < outputs.size(); ++c) heard[c].insert(heard[c].end(), outputs[c].begin(), outputs[c].end());
        }
    }
    // Pumps until the condition holds (at most `limit` blocks); returns the blocks pumped.
    int pumpUntil(const std::function<bool()>& done, int limit = 4000) {
        int n = 0;
        while (!done() && n < limit) {
            pump();
            ++n;
            // Give the reader time, as the device's period would.
            if (n % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return n;
    }

    MemoryInput input;
    Events events;
    NerixPlayer player;
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<uint8_t*> pointers;
    std::vector<std::vector<uint8_t>> heard;
};

// After a direct locate: waits until the ring is primed again.
bool RigWait(PlayerRig& rig) {
    return PlayerRig::waitFor([&] { return !rig.player.isPriming(); });
}

bool allIdle(const std::vector<uint8_t>& v, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, v.size());
    for (size_t k = from; k < to; ++k)
        if (v[k] != 0x96) return false;
    return true;
}

}  // namespace

TEST(NerixPlayer, InputMustMatchAndAStoppedPlayerIsIdle) {
    PlayerRig rig(2, 1 << 16);
    MemoryInput three(3, 1024);
    EXPECT_FALSE(rig.player.setInput(&three, 0));
    EXPECT_EQ(rig.player.getLength().samples(), 0);
    rig.player.start();
    EXPECT_FALSE(rig.player.isPlaying());  // no input: nothing starts
    rig.pump(4);
    EXPECT_TRUE(allIdle(rig.heard[0]));
    EXPECT_TRUE(allIdle(rig.heard[1]));

    ASSERT_TRUE(rig.open());
    EXPECT_EQ(rig.events.ready.load(), 1);
    EXPECT_EQ(rig.player.getLength().samples(), int64_t(1 << 16) * 8);
    rig.pump(8);
    EXPECT_TRUE(allIdle(rig.heard[0]));  // stopped
    EXPECT_TRUE(rig.player.isAtStart());
}

TEST(NerixPlayer, PlaysTheFileBitExactAfterTheFadeInAndFinishesAtTheEnd) {
    constexpr uint64_t kBytes = 200 * 1024;  // about 0.58 s
    PlayerRig rig(2, kBytes);
    ASSERT_TRUE(rig.open());
    rig.player.start();
    EXPECT_TRUE(rig.player.isPlaying());
    const int blocks = rig.pumpUntil([&] { return rig.events.finished.load() > 0; });
    EXPECT_LT(blocks, 4000);
    EXPECT_EQ(rig.events.finished.load(), 1);
    EXPECT_FALSE(rig.player.isPlaying());
    EXPECT_EQ(rig.player.getPosition().samples(), 0);  // back at the range start

    // The device is one block late: the first callback after the start is idle.
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto& h = rig.heard[size_t(c)];
        EXPECT_TRUE(allIdle(h, 0, kBlock / 8));
        const size_t first = kBlock / 8;  // the file starts in the second block
        // After the 13 ms fade-in and before the 13 ms fade-out: the file as is.
        size_t mismatches = 0;
        for (size_t k = kFadeSamples / 8 + 512; k < kBytes - kFadeSamples / 8 - 512; ++k)
            mismatches += h[first + k] != patternByte(c, k);
        EXPECT_EQ(mismatches, 0u);
        // Then silence.
        EXPECT_TRUE(allIdle(h, first + kBytes, h.size()));
    }
}

TEST(NerixPlayer, StopFadesOutOver13msAndAStartDuringTheFadeResumes) {
    PlayerRig rig(2, 1 << 20);
    ASSERT_TRUE(rig.open());
    rig.player.start();
    rig.pump(40);
    EXPECT_EQ(rig.player.getFadeLevel(), 1.0f);

    rig.player.stop();
    EXPECT_EQ(rig.player.getState(), NerixPlayer::kFadeToStop);
    rig.pump(2);  // one block in flight, one block of fade
    const float level = rig.player.getFadeLevel();
    EXPECT_GT(level, 0.0f);
    EXPECT_LT(level, 1.0f);
    rig.player.start();  // back up from where the fade was
    rig.pump(1);
    EXPECT_GT(rig.player.getFadeLevel(), level);
    rig.pump(20);
    EXPECT_EQ(rig.player.getFadeLevel(), 1.0f);

    rig.player.stop();
    const int blocks = rig.pumpUntil([&] { return rig.player.getState() == NerixPlayer::kStopped; });
    // 36,691 samples are 8.96 blocks of 4096; one more for the block in flight.
    EXPECT_GE(blocks, 9);
    EXPECT_LE(blocks, 11);
    EXPECT_EQ(rig.events.stopped.load(), 1);
    EXPECT_EQ(rig.player.getFadeLevel(), 0.0f);
}

TEST(NerixPlayer, LocateWhilePlayingFadesSeeksAndPlaysOn) {
    PlayerRig rig(2, 1 << 20);
    ASSERT_TRUE(rig.open());
    rig.player.start();
    rig.pump(30);
    const int located = rig.events.located.load();

    rig.player.locate(int64_t(kRate) * 10);  // outside the files: ignored
    EXPECT_EQ(rig.player.getState(), NerixPlayer::kPlaying);
    rig.player.locate(800'000);
    EXPECT_EQ(rig.player.getState(), NerixPlayer::kFadeSeekPlay);
    rig.player.locate(1'600'000);  // during the fade only the target changes
    EXPECT_EQ(rig.player.getPosition().samples(), 1'600'000);
    rig.pumpUntil([&] { return rig.player.getState() == NerixPlayer::kPlaying && !rig.player.isPriming(); });
    EXPECT_EQ(rig.events.located.load(), located + 1);
    rig.heard[0].clear();
    rig.pump(30);
    // Playing on from the new place: the stream continues at 1,600,000 / 8.
    const auto& h = rig.heard[0];
    size_t found = SIZE_MAX;
    for (size_t k = 0; k + 4 < h.size(); ++k)
        if (h[k] == patternByte(0, 200'000 + 8192) && h[k + 1] == patternByte(0, 200'001 + 8192) &&
            h[k + 2] == patternByte(0, 200'002 + 8192) && h[k + 3] == patternByte(0, 200'003 + 8192)) {
            found = k;
            break;
        }
    EXPECT_NE(found, SIZE_MAX);

    // A locate to the read end stops there.
    rig.player.locate(rig.player.getReadEnd());
    EXPECT_EQ(rig.player.getState(), NerixPlayer::kFadeSeekStop);
    rig.pumpUntil([&] { return rig.player.getState() == NerixPlayer::kStopped; });
    EXPECT_EQ(rig.player.getPosition().samples(), rig.player.getReadEnd());
    EXPECT_EQ(rig.events.stopped.load(), 1);
}

TEST(NerixPlayer, PreviewsReturnToWhereTheyStartedAndIgnoreStop) {
    constexpr uint64_t kBytes = uint64_t(kRate) / 8 * 3;  // 3 s
    const int64_t end = int64_t(kBytes) * 8;
    PlayerRig rig(2, kBytes);
    ASSERT_TRUE(rig.open());

    // Play-from near the end stops at the read end and returns.
    rig.player.locate(end - int64_t(kRate) / 2);
    ASSERT_TRUE(RigWait(rig));
    rig.player.startPlayFrom();
    EXPECT_TRUE(rig.player.isPlayingFrom());
    rig.player.stop();  // changes nothing
    EXPECT_TRUE(rig.player.isPlayingFrom());
    rig.pumpUntil([&] { return rig.player.getState() == NerixPlayer::kStopped; });
    EXPECT_EQ(rig.player.getPosition().samples(), end - int64_t(kRate) / 2);
    EXPECT_EQ(rig.events.stopped.load(), 1);

    // Play-to within two seconds of the start starts at the range start and
    // comes back to where it was asked.
    rig.player.locate(int64_t(kRate));
    ASSERT_TRUE(RigWait(rig));
    rig.player.startPlayTo();
    EXPECT_TRUE(rig.player.isPlayingTo());
    EXPECT_EQ(rig.player.getPosition().samples(), 0);
    rig.pumpUntil([&] { return rig.player.getState() == NerixPlayer::kStopped; });
    EXPECT_EQ(rig.player.getPosition().samples(), int64_t(kRate));
    EXPECT_EQ(rig.events.stopped.load(), 2);
}

TEST(NerixPlayer, WhoeverSeesTheStoppedStateHasHadItsEvent) {
    // The event goes out before kStopped is published: at the event the state
    // must not read stopped yet, or a listener polling the state could act on
    // a stop whose event has not arrived.
    struct StateAtEvent : AudioTransportListener {
        explicit StateAtEvent(const NerixPlayer& p) : player(p) {}
        void transportLocated(AudioTransport*) override {}
        void transportBufferReady(AudioTransport*) override {}
        void transportStopped(AudioTransport*) override { note(); }
        void transportFinished(AudioTransport*) override { note(); }
        void transportDataDropped(AudioTransport*) override {}
        void note() {
            ++events;
            if (player.getState() == NerixPlayer::kStopped || !player.isPlaying()) ++publishedEarly;
        }
        const NerixPlayer& player;
        std::atomic<int> events{0}, publishedEarly{0};
    };
    enum class How { Stop, Preview, End };
    for (How how : {How::Stop, How::Preview, How::End}) {
        SCOPED_TRACE(int(how));
        PlayerRig rig(2, 64 * 1024);
        StateAtEvent watch(rig.player);
        rig.player.addListener(&watch);
        ASSERT_TRUE(rig.open());
        if (how == How::Preview) {
            rig.player.startPlayFrom();
        } else {
            rig.player.start();
            rig.pump(4);
            if (how == How::Stop) rig.player.stop();
        }
        rig.pumpUntil([&] { return rig.player.getState() == NerixPlayer::kStopped; });
        EXPECT_EQ(watch.events.load(), 1);
        EXPECT_EQ(watch.publishedEarly.load(), 0);
        EXPECT_FALSE(rig.player.isPlaying());
        // The reader still sends buffer-ready events: end its threads before
        // the listener goes.
        EXPECT_TRUE(rig.player.shutdown());
        rig.player.removeListener(&watch);
    }
}

TEST(NerixPlayer, TracksBeyondTheOutputsNeverReachTheDevice) {
    PlayerRig rig(4, 1 << 18, 4);
    ASSERT_TRUE(rig.open(2));
    rig.player.start();
    rig.pump(30);
    EXPECT_FALSE(allIdle(rig.heard[0]));
    for (int c = 2; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(std::all_of(rig.heard[size_t(c)].begin(), rig.heard[size_t(c)].end(), [](uint8_t b) { return b == 0x11; }));
    }
}

TEST(NerixPlayer, GainOtherThanOneReprocessesAndUnityReturnsToBitExact) {
    PlayerRig rig(2, 1 << 20);
    ASSERT_TRUE(rig.open());
    rig.player.start();
    rig.pump(20);
    EXPECT_EQ(rig.player.getChannelOutputMode(0), 1);
    rig.player.setGain(0.5f);
    rig.pump(2);
    EXPECT_EQ(rig.player.getChannelOutputMode(0), 2);
    rig.player.setGain(1.0f);
    rig.pump(2);
    EXPECT_EQ(rig.player.getChannelOutputMode(0), 1);
}

TEST(NerixPlayer, FirstBlockAfterABlockSizeChangeIsIdle) {
    PlayerRig rig(2, 1 << 20);
    ASSERT_TRUE(rig.open());
    rig.player.start();
    rig.pump(20);
    EXPECT_FALSE(allIdle(rig.outputs[0]));

    std::vector<std::vector<uint8_t>> small(2, std::vector<uint8_t>(256, 0x11));
    uint8_t* p[2] = {small[0].data(), small[1].data()};
    const uint64_t rendered = rig.player.getRenderedBlocks();
    rig.player.process(nullptr, p, 2048);
    EXPECT_TRUE(allIdle(small[0]));
    EXPECT_TRUE(allIdle(small[1]));
    while (rig.player.getRenderedBlocks() == rendered) std::this_thread::yield();
    rig.player.process(nullptr, p, 2048);  // from then on the stream goes on
    EXPECT_FALSE(allIdle(small[0]));
}

TEST(NerixPlayer, ReaderStuckInTheInputIsAbandonedAndReported) {
    // Blocks in its next read until released, like a file on a dead disk.
    struct StuckInput : MemoryInput {
        StuckInput() : MemoryInput(2, 1 << 24) {}
        uint32_t readAt(uint8_t* const* d, uint32_t bits, uint32_t offset) override {
            const bool held = stuck.load();
            if (held) entered = true;
            while (stuck.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (held) released = true;
            return MemoryInput::readAt(d, bits, offset);
        }
        std::atomic<bool> stuck{false};
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};
    };
    // Both outlive the test and are never destroyed: the abandoned reader
    // keeps using them.
    static StuckInput& input = *new StuckInput;
    static NerixPlayer* player = new NerixPlayer(2, &makePlainStage);
    player->setThreadStopTimeout(100);
    input.stuck = true;  // the reader's first read never returns
    ASSERT_TRUE(player->setInput(&input, 0));
    // The reader must be inside its read, not merely started, when the stop comes.
    ASSERT_TRUE(suite_test::waitUntil([&] { return input.entered.load(); }));

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(player->shutdown());
    // It returns rather than waiting for a read that never ends.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, suite_test::kEventBound);
    EXPECT_TRUE(player->hasAbandonedThread());
    input.stuck = false;  // it finishes its read and sees its stop
    EXPECT_TRUE(suite_test::waitUntil([] { return input.released.load(); }));
}
