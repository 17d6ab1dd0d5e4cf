/*
 * Checks song fades and player volume against sample positions and gains worked out by hand for
 * 44100 Hz. The fade tests share one configured song and look at it twice, first through the state
 * reported at chosen positions, then through a buffer of ones processed in place, where each
 * output sample is the gain itself. The volume test drives a single object through a sequence of
 * settings, so each step starts from the gain the previous one left.
 */
#include <shared/dsp/control/AudioPlayerVolume.h>
#include <shared/dsp/control/CFadeControl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// No sample rate is set, so the expected counts rest on the default of 44100 Hz: 441000 samples,
// fade-in over the first 88200, fade-out over the last 132300, starting from 441000 - 132300 =
// 308700.
CFadeControl tenSecondSong() {
    CFadeControl fade(1);
    fade.SetSongLengthSeconds(10.0);
    fade.SetFadeInType(1);
    fade.SetFadeInSeconds(2.0);
    fade.SetFadeOutType(1);
    fade.SetFadeOutSeconds(3.0);
    return fade;
}

TEST(CFadeControl, StatesOfATenSecondSong) {
    CFadeControl fade = tenSecondSong();
    fade.SetStartSeconds(1.0);  // the song starts 44100 samples into the stream
    EXPECT_EQ(fade.GetFadeInSamples(), 88200);
    EXPECT_EQ(fade.GetFadeOutSamples(), 132300);
    struct Row { int64_t songSample; int32_t state; };
    // Positions sit on both sides of each edge: 0 outside the song, 1 inside a ramp, 2 at full
    // level. Sample 308700 still counts as full level.
    const Row rows[] = {{-1, 0}, {0, 1}, {88199, 1}, {88200, 2}, {308700, 2},
                        {308701, 1}, {440999, 1}, {441000, 0}, {500000, 0}};
    for (const auto& r : rows) {
        fade.SetPositionSeconds((44100 + r.songSample) / 44100.0);
        EXPECT_EQ(fade.GetState(), r.state) << "song sample " << r.songSample;
    }
}

TEST(CFadeControl, ProcessingFollowsTheRamps) {
    CFadeControl fade = tenSecondSong();
    std::vector<float> song(441000 + 1000, 1.0f);
    // Position advances through Process alone. Blocks of 4410 put the ramp edges on block starts
    // 20 and 70, and the last block holds the 1000 samples past the end.
    for (size_t at = 0; at < song.size(); at += 4410) {
        float* ch[] = {song.data() + at};
        fade.Process(ch, static_cast<int32_t>(std::min<size_t>(4410, song.size() - at)));
    }
    EXPECT_EQ(song[0], 0.0f);
    EXPECT_NEAR(song[44100], 0.5f, 1e-4);
    EXPECT_EQ(song[88200], 1.0f);
    EXPECT_NEAR(song[308700], 1.0f, 1e-5);
    EXPECT_NEAR(song[308700 + 66150], 0.5f, 1e-4);
    EXPECT_EQ(song[440999], 0.0f);
    EXPECT_EQ(song[441500], 0.0f);
    // Monotonic ramps (the float ramp restarts exactly at every block).
    for (size_t i = 1; i < 88200; ++i) ASSERT_GE(song[i] + 1e-4f, song[i - 1]) << i;
    for (size_t i = 308701; i < 441000; ++i) ASSERT_LE(song[i], song[i - 1] + 1e-4f) << i;
}

TEST(CFadeControl, TypesLengthsAndRates) {
    CFadeControl fade(1);
    fade.SetSongLengthSeconds(10.0);
    fade.SetFadeInType(0);
    fade.SetFadeInSeconds(5.0);
    EXPECT_EQ(fade.GetFadeInSamples(), 0);
    EXPECT_EQ(fade.GetFadeInSeconds(), 0.0);

    // Fades longer than the song less one second shrink by one common amount.
    CFadeControl tight(1);
    tight.SetSongLengthSeconds(5.0);
    tight.SetFadeInType(1);
    tight.SetFadeOutType(2);
    tight.SetFadeInSeconds(3.0);
    tight.SetFadeOutSeconds(2.0);
    EXPECT_LE(tight.GetFadeInSamples() + tight.GetFadeOutSamples(), 4 * 44100);
    // The request of 3 s + 2 s exceeds the 4 s limit by 1 s. Equal cuts keep the 1 s difference;
    // proportional scaling would not.
    EXPECT_EQ(tight.GetFadeInSamples() - tight.GetFadeOutSamples(), 44100);
    EXPECT_GE(tight.GetFadeOutSamples(), 0);

    CFadeControl rate = tenSecondSong();
    rate.SetStartSeconds(0.5);
    rate.SetPositionSeconds(3.0);
    // Times survive a rate change and sample counts are rescaled: 3.0 s becomes 3 * 88200 =
    // 264600.
    rate.SetSampleRate(88200);
    EXPECT_EQ(rate.GetPosition(), 264600);
    EXPECT_EQ(rate.GetStartOffset(), 44100u);
    EXPECT_EQ(rate.GetFadeInSamples(), 176400);
    EXPECT_EQ(rate.GetFadeOutSamples(), 264600);
    EXPECT_EQ(rate.GetSongLengthSamples(), 882000);
    EXPECT_DOUBLE_EQ(rate.GetFadeOutSeconds(), 3.0);
}

// Gains applied to a block of ones.
std::vector<float> run(AudioPlayerVolume& v, int n) {
    std::vector<float> x(n, 1.0f);
    float* ch[] = {x.data()};
    v.Process(ch, n);
    return x;
}

TEST(AudioPlayerVolume, VolumeRampsAndOffsetJumps) {
    AudioPlayerVolume v(1);
    EXPECT_TRUE(v.IsBypassed());
    v.SetGainOffsetDb(-3.0f);  // jump: the stage now runs
    EXPECT_FALSE(v.IsBypassed());
    EXPECT_NEAR(run(v, 4)[0], 0.70795f, 1e-5);
    v.SetGainOffsetDb(0.0f);
    EXPECT_EQ(run(v, 4), std::vector<float>(4, 1.0f)) << "running at 0 dB";
    EXPECT_FALSE(v.IsBypassed());

    v.SetVolumeDb(-6.0f);
    const auto ramp = run(v, 2000);
    // The gain falls linearly by h per sample, so 1 to 0.501187 takes 0.498813 / h, about 1100
    // samples or 24.9 ms.
    const float h = 20.0f / 44100.0f;
    EXPECT_EQ(ramp[0], 1.0f);
    EXPECT_NEAR(ramp[1], 1.0f - h, 1e-6);
    const float target = 0.501187f;
    int reached = -1;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_GE(ramp[i], target - 1e-6f);
        if (i > 0) {
            ASSERT_LE(ramp[i], ramp[i - 1]);
        }
        if (reached < 0 && std::abs(ramp[i] - target) < 1e-6f) {
            reached = i;
        }
    }
    EXPECT_NEAR(reached / 44.1, 25.0, 1.0) << "about 25 ms";
    v.SetGainOffsetDb(-6.0f);
    EXPECT_NEAR(run(v, 1)[0], 0.251189f, 1e-5) << "offset applies at once";
    // -200 dB must act as true silence: a plain sum of -188 dB would leave a tiny nonzero gain.
    v.SetVolumeDb(-200.0f);
    v.SetGainOffsetDb(12.0f);
    EXPECT_EQ(run(v, 4000).back(), 0.0f);
}

}  // namespace
