// The built-in preset table, preset selection and the enciphered data file.
#include <mastrix/chain/PresetFile.h>
#include <mastrix/chain/PresetRows.h>
#include <mastrix/chain/PresetTable.h>
#include <mastrix/chain/TessiraRemastering.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "chain_fixtures.h"
#include <suite_test_paths.h>

using namespace mastrix;
using namespace mastrix::testing_support;

// Checks the preset table, what selecting a preset does to the chain, and how the enciphered
// impulse-response file is keyed, read and rejected. The table tests build the rows directly,
// while the selection tests go through the chain, which installs a row's settings and also tries
// to load the data file. The file tests run in a scratch directory and follow one reverb through
// several loads, so the response left by one step is what the next step expects to find. The pass
// phrase is shared state outside the reverb and has to be put back after a test changes it.
TEST(PresetTable, HasTheStatedRowsCountsAndNames) {
    PresetTable t;
    BuildPresetTable(t);
    ASSERT_EQ(t.size(), 102u);
    int eq = 0, reverb = 0, limiter = 0, band4Common = 0, band4At5689 = 0, section1Inverse = 0, low115 = 0,
        high2561 = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        const PresetRecord& r = t[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.index, int32_t(i));
        // Names are numbered in four runs: rows 0 to 46 are 101 to 147, rows 47 to 64 are 201 to
        // 218, rows 65 to 86 are 301 to 322, and rows 87 to 101 are 350 to 364. Row 56, for
        // example, gives 201 + 56 - 47 = 210.
        const int number = i <= 46 ? 101 + int(i) : i <= 64 ? 201 + int(i) - 47 : i <= 86 ? 301 + int(i) - 65
                                                                                          : 350 + int(i) - 87;
        EXPECT_EQ(r.name.rfind(std::to_string(number) + ". ", 0), 0u);
        EXPECT_EQ(r.reverbFile, "mastrixG.bin");
        EXPECT_FALSE(r.limiterFirst);
        // The bounds here and below span the whole table, so a mistyped digit or a slipped column
        // in a row tends to fall outside them. A new row with a wider value needs its bound moved
        // too.
        for (int b = 0; b < 4; ++b) {
            EXPECT_TRUE(r.bandOn[b]);
            EXPECT_GE(r.bandFrequencyHz[b], 20u);
            EXPECT_LE(r.bandFrequencyHz[b], 39798u);
            EXPECT_GE(r.bandQ[b], 0.1f);
            EXPECT_LE(r.bandQ[b], 4.48f);
            EXPECT_GE(r.bandGainDb[b], -12.46f);
            EXPECT_LE(r.bandGainDb[b], 15.79f);
        }
        for (int s = 0; s < 2; ++s) {
            EXPECT_GE(r.lowShelfFrequencyHz[s], 20u);
            EXPECT_LE(r.lowShelfFrequencyHz[s], 882u);
            EXPECT_GE(r.highShelfFrequencyHz[s], 306u);
            EXPECT_LE(r.highShelfFrequencyHz[s], 40000u);
        }
        EXPECT_GE(r.reverbLevelDb, -81.58f);
        EXPECT_LE(r.reverbLevelDb, -39.42f);
        EXPECT_GE(r.preDelayMs, 20u);
        EXPECT_LE(r.preDelayMs, 50u);
        EXPECT_GE(r.limiterReleaseMs, 0.65f);
        EXPECT_LE(r.limiterReleaseMs, 86.12f);
        EXPECT_GE(r.volumeDb, -16.1f);
        EXPECT_LE(r.volumeDb, 0.0f);
        eq += r.masterEqOn;
        reverb += r.reverbOn;
        limiter += r.limiterOn;
        band4At5689 += r.bandFrequencyHz[3] == 5689;
        // Exact float comparison works here because a stored value and the literal round to the
        // same float. The counter above asks for the frequency alone, which is why 98 rows pass it
        // and only 35 pass this one.
        band4Common += r.bandFrequencyHz[3] == 5689 && r.bandQ[3] == 2.78f && r.bandGainDb[3] == 4.93f;
        low115 += r.lowShelfFrequencyHz[0] == 115;
        high2561 += r.highShelfFrequencyHz[0] == 2561;
        // These values are the user EQ's low and high shelf gains with the sign turned: -2.35 dB
        // here against the +2.35 dB that selecting a preset installs.
        section1Inverse += r.lowShelfFrequencyHz[0] == 115 && r.lowShelfGainDb[0] == -2.35f &&
                           r.highShelfFrequencyHz[0] == 2561 && r.highShelfGainDb[0] == -2.27f;
    }
    // Of the 102 rows, only the first two have the master EQ off, which leaves 100.
    EXPECT_EQ(eq, 100);
    EXPECT_FALSE(t[0].masterEqOn);
    EXPECT_FALSE(t[1].masterEqOn);
    EXPECT_EQ(reverb, 70);
    EXPECT_EQ(limiter, 85);
    EXPECT_EQ(band4Common, 35);
    EXPECT_EQ(band4At5689, 98);
    EXPECT_EQ(section1Inverse, 29);
    EXPECT_EQ(low115, 90);
    EXPECT_EQ(high2561, 87);
    EXPECT_EQ(t[47].name, "201. Narrative Voice");
    EXPECT_EQ(t[56].name, "210. Ballad");
    EXPECT_EQ(t[64].name, "218. 75's American");
}

TEST(PresetTable, GivenRowsAreExact) {
    // The rows are addressed by index, so inserting or reordering presets breaks this test even if
    // no value changes.
    PresetTable t;
    BuildPresetTable(t);
    const PresetRecord& n = t[47];  // "201. Narrative Voice"
    EXPECT_EQ(n.bandFrequencyHz[1], 4387u);
    EXPECT_FLOAT_EQ(n.bandQ[3], 2.27f);
    EXPECT_FLOAT_EQ(n.lowShelfGainDb[0], -3.49f);
    EXPECT_EQ(n.highShelfFrequencyHz[1], 306u);
    EXPECT_FLOAT_EQ(n.highShelfGainDb[1], 8.34f);
    EXPECT_FALSE(n.reverbOn);
    EXPECT_FLOAT_EQ(n.reverbLevelDb, -80.28f);
    EXPECT_EQ(n.preDelayMs, 26u);
    EXPECT_TRUE(n.limiterOn);
    EXPECT_FLOAT_EQ(n.limiterReleaseMs, 53.24f);
    EXPECT_FLOAT_EQ(n.volumeDb, -6.8f);
    const PresetRecord& b = t[1];  // "102. Flat B"
    EXPECT_FALSE(b.reverbOn);
    EXPECT_TRUE(b.limiterOn);
    EXPECT_FLOAT_EQ(b.limiterThresholdDb, -2.77f);
    EXPECT_EQ(b.highShelfFrequencyHz[1], 31519u);
    const PresetRecord& ballad = t[56];
    EXPECT_FALSE(ballad.limiterOn);
    EXPECT_FLOAT_EQ(ballad.limiterCeilingDb, -0.65f);
    EXPECT_EQ(ballad.bandFrequencyHz[2], 5478u);
    const PresetRecord& r301 = t[65];
    EXPECT_TRUE(r301.reverbOn);
    EXPECT_FLOAT_EQ(r301.reverbLevelDb, -53.71f);
    EXPECT_EQ(r301.preDelayMs, 46u);
    EXPECT_FLOAT_EQ(r301.bandGainDb[1], 7.62f);
    EXPECT_FLOAT_EQ(r301.limiterThresholdDb, -7.27f);
}

TEST(SelectPreset, EveryPresetInstallsTheUserEqAndOutOfRangeKeepsSettings) {
    TessiraRemastering chain;
    for (int32_t i = 0; i < kPresetCount; ++i) {
        // The user EQ is moved away from the preset values and switched off before each selection,
        // so the checks below can't pass on what the previous round left behind.
        chain.SetUserEqLowGainDb(6.0f);
        chain.SetUserEqMidGainDb(-1.0f);
        chain.SetUserEqHighGainDb(3.0f);
        chain.SetUserEqEnabled(false);
        chain.SelectPreset(i);
        ASSERT_EQ(chain.GetPreset(), i);
        ASSERT_TRUE(chain.IsUserEqEnabled());
        ASSERT_FLOAT_EQ(chain.GetUserEqLowGainDb(), 2.35f) << i;
        ASSERT_FLOAT_EQ(chain.GetUserEqMidGainDb(), -4.93f) << i;
        ASSERT_FLOAT_EQ(chain.GetUserEqHighGainDb(), 2.27f) << i;
        ASSERT_EQ(chain.GetUserEqMidFrequency(), 5689u);
        ASSERT_FLOAT_EQ(chain.GetUserEqMidQ(), 2.78f);
        ASSERT_EQ(chain.GetUserEqLowFrequency(), 115u);
        ASSERT_EQ(chain.GetUserEqHighFrequency(), 2561u);
        // Rows 0 and 1 are the two with the master EQ off.
        ASSERT_EQ(chain.IsMasterEqOn(), i >= 2);
    }
    chain.SelectPreset(47);
    // 102 is one past the last index and -1 lies below the first. Both set the current preset to
    // -1 but leave the sound as it was: volume and limiter still come from row 47, and the low
    // gain stays at the 6 dB set just before.
    for (int32_t bad : {102, -1}) {
        chain.SetUserEqLowGainDb(6.0f);
        chain.SelectPreset(bad);
        EXPECT_EQ(chain.GetPreset(), -1);
        EXPECT_FLOAT_EQ(chain.GetVolumeDb(), -6.8f);
        EXPECT_FLOAT_EQ(chain.GetUserEqLowGainDb(), 6.0f);
        EXPECT_TRUE(chain.IsLimiterOn());
        // The limiter holds its threshold as a linear factor: -2.04 dB becomes 10^(-0.102), about
        // 0.791. The power is taken in double and then narrowed, and the comparison is exact, so
        // the code under test must round the same way.
        EXPECT_EQ(chain.limiter().GetThreshold(), float(std::pow(10.0, -2.04 / 20.0)));
    }
}

TEST(SelectPreset, FlatAOpensTheReverbAtItsLevelWithTheMasterEqOff) {
    TessiraRemastering chain;
    chain.SelectPreset(0);
    EXPECT_FALSE(chain.IsMasterEqOn());
    EXPECT_TRUE(chain.IsReverbOn());
    EXPECT_FLOAT_EQ(chain.GetWetGain(), float(std::pow(10.0, -77.35 * 0.05)));
    // The delay is cut to whole samples: 24 * 44100 / 1000 is 1058.4 and gives 1058.
    EXPECT_EQ(chain.GetPreDelaySamples(), 24u * 44100u / 1000u);
    EXPECT_FALSE(chain.IsLimiterOn());
    // Shelving section 1 of the row holds -2.35 dB at 115 Hz, stored though off.
    EXPECT_DOUBLE_EQ(chain.shelving(0).lowDesigner().GetGainDb(), -2.35f);
    EXPECT_EQ(chain.shelving(0).lowDesigner().GetFrequency(), 115.0);
    // The same preset again leaves the volume's fader alone.
    chain.SelectPreset(47);
    const float target = chain.GetVolumeDb();
    chain.SelectPreset(47);
    EXPECT_FLOAT_EQ(chain.GetVolumeDb(), target);
}

// Text is read as hex digits aligned to the right, so short text is padded with zeros in front and
// long text keeps its last 32 characters. In "mastrixG.bin" only the a and the b are digits; the
// other ten characters each still take a place as 0, giving 0a0000000b00 at the end.
TEST(PresetKey, TextConversions) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "00000000000000000000000000000000"},
        {"1", "00000000000000000000000000000001"},
        {"abc", "00000000000000000000000000000abc"},
        {"FfZz", "0000000000000000000000000000ff00"},  // non-digits count as 0
        {"mastrixG.bin", "000000000000000000000a0000000b00"},
        {"0123456789abcdef0123456789ABCDEF99", "23456789abcdef0123456789abcdef99"},  // the last 32
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DRM::KeyType::FromText(c.text).ToText(), c.hex);
    }
    // The pass phrase's hyphens count as zero digits.
    EXPECT_EQ(DRM::KeyType::FromText("6F3A9C21-58B4-4E07-A1D2-9B7E04C35F18").ToText(),
              "9c21058b404e070a1d209b7e04c35f18");
}

TEST(PresetKey, AllZeroKeyKeepsTheFallbackSequence) {
    AESEncryption a;
    const auto fallbackKey = a.key();
    a.SetKey(DRM::KeyType{});
    EXPECT_EQ(a.key(), fallbackKey);
    EXPECT_EQ(a.counter(), fallbackKey);
    const auto k = PresetFileKey(kPresetReverbFile, DefaultPresetPassPhrase());
    a.SetKey(k);
    EXPECT_EQ(a.key(), k.bytes());
    // The counter starts from the same 16 bytes as the key, which is why the openssl call in the
    // file test passes the key as its -iv too.
    EXPECT_EQ(a.counter(), k.bytes());
    EXPECT_NE(PresetFileKey(kPresetReverbFile, "00000000-0000-0000-0000-000000000001").ToText(), k.ToText());
}

class PresetDataFile : public InScratchDirectory {
protected:
    // The pass phrase outlives a single test, and a failed ASSERT returns before a test's own
    // restoring line, so it is restored here for whichever test runs next.
    void TearDown() override {
        SetPresetPassPhrase(DefaultPresetPassPhrase());
        InScratchDirectory::TearDown();
    }
};

TEST_F(PresetDataFile, OpensslEncipheredFileLoadsAndMatchesOurs) {
    const auto plain = MakeWave(2, 96000, 9600, [](int c, uint32_t j) { return j < 50 ? (c ? -9000 : 12000) : 0; });
    WriteFile("plain.wav", plain);
    const std::string key = PresetFileKey(kPresetReverbFile, DefaultPresetPassPhrase()).ToText();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child only runs openssl. With -K the key is taken raw, so no salt header is written, and
    // counter mode adds no padding, so the output can be compared byte for byte with ours.
    if (pid == 0) {
        execlp("openssl", "openssl", "enc", "-aes-128-ctr", "-K", key.c_str(), "-iv", key.c_str(), "-in",
               "plain.wav", "-out", kPresetReverbFile, static_cast<char*>(nullptr));
        // Reached only if openssl could not be started. _exit skips the exit handlers and stream
        // flushing that the child inherited from the test process.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "openssl enc failed";
    const auto theirs = ReadFile(kPresetReverbFile);
    EXPECT_EQ(theirs, EncipherPresetFile(plain, kPresetReverbFile, DefaultPresetPassPhrase()));

    SamplingReverb reverb;
    EXPECT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::Loaded);
    EXPECT_TRUE(reverb.HasConvolver());
    EXPECT_EQ(reverb.GetResponseLength(), 9600u);
}

TEST_F(PresetDataFile, BadFilesLeaveTheResponseOrDropItAsStated) {
    SamplingReverb reverb;
    EXPECT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::NotFound);
    EXPECT_FALSE(reverb.HasConvolver());

    WriteImpulseDataFile();
    ASSERT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::Loaded);
    ASSERT_TRUE(reverb.HasConvolver());

    // A mono WAVE, and a file made with another pass phrase, are ignored and reported.
    const auto mono = MakeWave(1, 96000, 100, [](int, uint32_t) { return 1000; });
    // The first round has the right phrase but one channel; the second has two channels but
    // deciphers to noise under the current phrase. Both end in the same result, and the 4800-frame
    // response loaded earlier stays.
    for (const std::string& phrase : {DefaultPresetPassPhrase(), std::string("11111111-2222-3333-4444-555555555555")}) {
        WriteFile(kPresetReverbFile, EncipherPresetFile(phrase == DefaultPresetPassPhrase()
                                                            ? mono
                                                            : MakeWave(2, 96000, 10, [](int, uint32_t) { return 1; }),
                                                        kPresetReverbFile, phrase));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::NotTwoChannelWave);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("keeps its current impulse response"), std::string::npos);
        // The message goes to stderr, so it must reveal neither the derived key nor the pass
        // phrase.
        EXPECT_EQ(said.find(PresetFileKey(kPresetReverbFile, DefaultPresetPassPhrase()).ToText()), std::string::npos);
        EXPECT_EQ(said.find(DefaultPresetPassPhrase()), std::string::npos);
        EXPECT_TRUE(reverb.HasConvolver());
        EXPECT_EQ(reverb.GetResponseLength(), 4800u);
    }

    // The pass phrase is a setting: a file made for another phrase loads once it is set.
    SetPresetPassPhrase("11111111-2222-3333-4444-555555555555");
    // This loads the 10-frame file that the loop's second round left on disk, so the order of the
    // phrases in that loop matters.
    EXPECT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::Loaded);
    EXPECT_EQ(reverb.GetResponseLength(), 10u);
    SetPresetPassPhrase(DefaultPresetPassPhrase());

    // A 48 kHz response is refused by the reverb, which then has none.
    WriteFile(kPresetReverbFile, EncipherPresetFile(MakeWave(2, 48000, 100, [](int, uint32_t) { return 1; }),
                                                    kPresetReverbFile, DefaultPresetPassPhrase()));
    EXPECT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::Refused);
    EXPECT_FALSE(reverb.HasConvolver());
}

// A folder or a pipe at the data file's name is refused at once with a
// message: neither an endless allocation nor a blocked open.
TEST_F(PresetDataFile, NoRegularFileAtTheNameIsRefusedWithoutBlocking) {
    SamplingReverb reverb;
    WriteImpulseDataFile();
    ASSERT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::Loaded);
    const uint32_t frames = reverb.GetResponseLength();
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe without a writer" : "folder");
        // The first round removes the regular file with unlink; the second finds a folder, which
        // unlink won't remove, and falls through to rmdir.
        ASSERT_EQ(::unlink(kPresetReverbFile) == 0 || ::rmdir(kPresetReverbFile) == 0, true);
        ASSERT_EQ(pipe ? ::mkfifo(kPresetReverbFile, 0600) : ::mkdir(kPresetReverbFile, 0700), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::NotReadable);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("not a regular file"), std::string::npos);
        EXPECT_TRUE(reverb.HasConvolver());
        EXPECT_EQ(reverb.GetResponseLength(), frames);
    }
    // A file past the size bound (sparse: it takes no disk) is refused before
    // anything is allocated for it.
    ASSERT_EQ(::unlink(kPresetReverbFile), 0);
    // The pipe had to be removed first, since an ordinary open for writing waits until a reader
    // appears.
    WriteImpulseDataFile();
    ASSERT_EQ(::truncate(kPresetReverbFile, off_t(kMostPresetFileBytes + 1)), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LoadPresetImpulseResponse(kPresetReverbFile, reverb), PresetFileResult::NotReadable);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("larger than"), std::string::npos);
    EXPECT_EQ(reverb.GetResponseLength(), frames);
}

TEST_F(PresetDataFile, EverySelectionReadsTheFileAlsoWithReverbOff) {
    TessiraRemastering chain;
    chain.SelectPreset(1);  // reverb off
    EXPECT_FALSE(chain.reverb().HasConvolver()) << "no data file yet: presets play dry";
    WriteImpulseDataFile();
    // The index is the same as before, so this also shows that selecting the current preset again
    // still reads the file.
    chain.SelectPreset(1);
    EXPECT_FALSE(chain.IsReverbOn());
    EXPECT_TRUE(chain.reverb().HasConvolver());
}

TEST(SelectPreset, SamePresetAgainKeepsTheFourBandFilterRunning) {
    TessiraRemastering chain;
    chain.SelectPreset(65);
    double x[2][64];
    // A single unit sample is enough to leave the filter's delay line non-zero, which the next
    // check makes sure of.
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 64; ++j) x[c][j] = j == 0 ? 1.0 : 0.0;
    double* ch[2] = {x[0], x[1]};
    chain.masterEq().Process(ch, 64);
    const double state = chain.masterEq().filter().DelayLine(0)[0];
    ASSERT_NE(state, 0.0);
    chain.SelectPreset(65);
    // No audio ran in between, so the value must be identical. Clearing it on a repeated selection
    // would cut off the filter's ringing and could be heard as a click.
    EXPECT_EQ(chain.masterEq().filter().DelayLine(0)[0], state);
}

TEST_F(PresetDataFile, TheBuiltDataFileGivesTheReverbItsResponse) {
    // The copy must carry this name because the key is derived from the file name as well as the
    // pass phrase.
    WriteFile(kPresetReverbFile, ReadFile(MASTRIX_BUILT_PRESET_FILE));
    TessiraRemastering chain;
    chain.SelectPreset(65);
    ASSERT_TRUE(chain.reverb().HasConvolver());
    // 96000 * 5 / 2 is 240000 frames, or 2.5 s, the length the generator tool writes; the two must
    // change together.
    EXPECT_EQ(chain.reverb().GetResponseLength(), 96000u * 5 / 2);
}
