// The transport contract as the host relies on it, shown on the stand-in player.
#include <player/engine/standin/StandInPlayer.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Lumivex;

namespace {

// Needs no lock, as Process notifies on the thread that calls it, here the test's own.
struct Counter final : CAudioFileTransportListener {
    void transportFinished(CAudioFileTransport&) override { ++finished; }
    int finished = 0;
};

// Runs the device side for the given seconds at 44100 Hz in 441-frame blocks.
void run(StandInPlayer& player, double seconds) {
    std::vector<float> left(441), right(441);
    float* outs[2] = {left.data(), right.data()};
    // Each block is 10 ms; adding 0.5 rounds to the nearest block count. Blocks after the player
    // has stopped change nothing.
    for (int i = 0; i < static_cast<int>(seconds * 100 + 0.5); ++i) player.Process(nullptr, outs, 441);
}

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        player.AddListener(&counter);
        player.AddListener(&counter);  // listed once
        ASSERT_TRUE(player.Open(&source));
    }
    StandInSongSource source{44100, 2, 10.0};
    StandInPlayer player;
    Counter counter;
};

}  // namespace

TEST(TransportContract, DefaultsOfTheInterface) {
    CAudioFileTransport t;
    EXPECT_EQ(t.GetState(), kTransportStopped);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_TRUE(t.IsStoppedAtStart());
    EXPECT_EQ(t.Locate(5.0), 0.0);
    EXPECT_FALSE(t.SetRepeat(true));
    EXPECT_TRUE(t.WaitForOutputIdle());
    EXPECT_EQ(t.GetMarkers(), nullptr);
    EXPECT_TRUE(IsPlayableSourceRate(44100));
    EXPECT_TRUE(IsPlayableSourceRate(11289600));
    // The unsigned subtraction wraps for rates below 44100, so a single comparison refuses both
    // ends.
    EXPECT_FALSE(IsPlayableSourceRate(32000));
    EXPECT_FALSE(IsPlayableSourceRate(22579200));
}

TEST_F(Player, RefusesASourceRateOutsideTheRange) {
    StandInSongSource slow(32000, 2, 1.0);
    EXPECT_FALSE(player.Open(&slow));
    // The source opened in SetUp is gone as well, so Play has nothing to start.
    EXPECT_FALSE(player.IsOpen());
    player.Play();
    EXPECT_EQ(player.GetState(), kTransportStopped);
}

TEST_F(Player, PlayFromNearTheEndReturnsToItsStart) {
    player.Locate(9.0);
    player.PlayFrom();
    EXPECT_TRUE(player.IsPlayingFrom());
    // The remaining 1 s ends after 100 blocks; the other 50 find the player stopped, so it
    // finishes once.
    run(player, 1.5);
    EXPECT_EQ(player.GetState(), kTransportStopped);
    EXPECT_DOUBLE_EQ(player.GetPosition(), 9.0);
    EXPECT_EQ(counter.finished, 1);
}

TEST_F(Player, PlayToPlaysTheSecondsBeforeAndStaysThere) {
    player.Locate(1.5);
    player.PlayTo();
    // PlayTo moves back at once, before any block runs; 2 s back from 1.5 clamps to 0.
    EXPECT_DOUBLE_EQ(player.GetPosition(), 0.0);
    run(player, 2.0);
    EXPECT_EQ(player.GetState(), kTransportStopped);
    EXPECT_DOUBLE_EQ(player.GetPosition(), 1.5);
    EXPECT_EQ(counter.finished, 1);
}

TEST_F(Player, WindingAndTheEndOfTheSource) {
    player.FastForward();  // at 0: stays at 0
    EXPECT_DOUBLE_EQ(player.GetPosition(), 0.0);
    run(player, 0.5);
    // 50 blocks of 441 frames count sevenfold: 154350 frames, or 3.5 s.
    EXPECT_DOUBLE_EQ(player.GetPosition(), 3.5);
    player.Play();
    // The end comes after 6.5 s, which stops the player and returns it to 0.
    run(player, 7.0);  // never beyond the length
    EXPECT_EQ(player.GetState(), kTransportStopped);
    EXPECT_EQ(counter.finished, 1);
    player.SetRepeat(true);
    player.Locate(9.5);
    player.Play();
    // Only 0.5 s is left, so the second half runs with the position held at the length.
    run(player, 1.0);
    EXPECT_TRUE(player.IsRepeatAtEnd());
    EXPECT_DOUBLE_EQ(player.GetPosition(), 10.0);
}
