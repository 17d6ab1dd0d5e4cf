// The C interface's calling rules: sizes, selectors, formats, setup and preferences.
#include <mastrix/lib/mastrix.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <suite_test_paths.h>

namespace {
// Drives the C interface as a host would and pins its return codes and record contents. Param and
// ParamF build parameter records and ValueOf reads an answer back, while Handle opens a context
// for one test and closes it at the end. The tests go from the exported symbols through null and
// size checks, the two-step parameter query and format negotiation to one processed block and
// stored preferences. Statements within a test depend on their order, since target, selector, rate
// shift and formats stay in the handle.
MASTRIX_PARAMETER Param(uint32_t id, int32_t v = 0) {
    MASTRIX_PARAMETER p{};
    p.id = id;
    std::memcpy(p.value, &v, 4);
    return p;
}
MASTRIX_PARAMETER ParamF(uint32_t id, float v) {
    MASTRIX_PARAMETER p{};
    p.id = id;
    std::memcpy(p.value, &v, 4);
    return p;
}
// T must be a 4-byte type, as only the first half of value is copied.
template <typename T>
T ValueOf(const MASTRIX_PARAMETER& p) {
    T v;
    std::memcpy(&v, p.value, 4);
    return v;
}

// Member order matters: h becomes null before the initializer of init calls MASTRIX_Init, which
// writes the handle through &h. With the two swapped, h = nullptr would run last and lose the
// context.
struct Handle {
    MASTRIX_HANDLE h = nullptr;
    uint32_t init;
    explicit Handle(uint32_t mode) : init(MASTRIX_Init(&h, mode)) {}
    ~Handle() { MASTRIX_Exit(h); }
};
}  // namespace

// Reads the library's dynamic symbols through nm and compares the function names as a set, so an
// extra export fails as well as a missing one.
TEST(MastrixExports, SharedLibraryExportsExactlyTheEighteenFunctions) {
    FILE* nm = popen(("nm -D --defined-only '" + std::string(MASTRIX_SO_PATH) + "'").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> functions;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        char type = 0;
        char name[400] = {};
        // %*s skips the address and is not counted, so 2 means that type and name were both read.
        // T marks global code and W weak symbols; other types, such as data, are ignored. The
        // width 399 leaves room for the terminator.
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W'))
            functions.insert(name);
    }
    pclose(nm);
    const std::set<std::string> expected = {
        "MASTRIX_Init", "MASTRIX_Exit", "MASTRIX_GetPreferencesSize", "MASTRIX_GetPreferences",
        "MASTRIX_SetPreferences", "MASTRIX_GetParameterSize", "MASTRIX_GetParameter", "MASTRIX_SetParameter",
        "MASTRIX_SetParameters", "MASTRIX_GetCommonDeviceFormat", "MASTRIX_SetHostFormat", "MASTRIX_SetDeviceFormat",
        "MASTRIX_GetInputBufferFrameCount", "MASTRIX_SetOutputBufferFrameCount", "MASTRIX_Setup", "MASTRIX_Reset",
        "MASTRIX_Cleanup", "MASTRIX_Process"};
    EXPECT_EQ(functions, expected);
}

TEST(MastrixExports, InitModesAndNullArguments) {
    Handle play(0), record(1), other(2);
    EXPECT_EQ(play.init, MASTRIX_OK);
    EXPECT_EQ(record.init, MASTRIX_OK);
    EXPECT_EQ(other.init, MASTRIX_E_UNSUPPORTED);
    // A refused mode still leaves a context behind, which ~Handle frees.
    EXPECT_NE(other.h, nullptr);
    uint32_t size = 0;
    EXPECT_EQ(MASTRIX_GetPreferencesSize(play.h, &size), MASTRIX_OK);
    // Nine 4-byte fields make 36; below, an id and eight value bytes make 12.
    EXPECT_EQ(size, 36u);
    EXPECT_EQ(MASTRIX_GetParameterSize(play.h, &size), MASTRIX_OK);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(MASTRIX_GetParameterSize(nullptr, &size), MASTRIX_E_INVALIDARG);
    EXPECT_EQ(MASTRIX_GetPreferencesSize(play.h, nullptr), MASTRIX_E_INVALIDARG);
    EXPECT_EQ(MASTRIX_Setup(nullptr), MASTRIX_E_INVALIDARG);
    EXPECT_EQ(MASTRIX_Cleanup(nullptr), MASTRIX_E_INVALIDARG);
    EXPECT_EQ(MASTRIX_SetParameters(nullptr, nullptr, 0), MASTRIX_E_UNSUPPORTED);
    uint32_t word = 0x12345678;
    // One word serves as input and output, so the check after it shows that a null handle writes
    // nothing.
    EXPECT_EQ(MASTRIX_Process(nullptr, &word, 1, &word, 1), 0u);
    EXPECT_EQ(word, 0x12345678u);
    MASTRIX_Exit(nullptr);
    EXPECT_EQ(MASTRIX_GetInputBufferFrameCount(play.h, &size), MASTRIX_OK);
    EXPECT_EQ(size, 4096u);
}

TEST(MastrixExports, ParametersSelectAnswers) {
    Handle play(0);
    MASTRIX_PARAMETER p = Param(0);
    EXPECT_EQ(MASTRIX_GetParameter(play.h, &p, 12), MASTRIX_E_UNSUPPORTED) << "nothing selected yet";
    // The size has to match exactly: one byte less or one more is refused.
    EXPECT_EQ(MASTRIX_SetParameter(play.h, &p, 11), MASTRIX_E_INVALIDARG);
    EXPECT_EQ(MASTRIX_SetParameter(play.h, &p, 13), MASTRIX_E_INVALIDARG);
    // Nine setters and nine selectors take ids 0 to 17, so 18 is the first one refused.
    p = Param(18);
    EXPECT_EQ(MASTRIX_SetParameter(play.h, &p, 12), MASTRIX_E_UNSUPPORTED);

    p = ParamF(MASTRIX_PARAM_VOLUME, -3.5f);
    ASSERT_EQ(MASTRIX_SetParameter(play.h, &p, 12), MASTRIX_OK);
    p = Param(MASTRIX_PARAM_GET_VOLUME);
    ASSERT_EQ(MASTRIX_SetParameter(play.h, &p, 12), MASTRIX_OK);
    // Reading twice shows that the selector outlives the first answer.
    for (int i = 0; i < 2; ++i) {
        MASTRIX_PARAMETER a = Param(99);  // the id of an answer record is not read
        ASSERT_EQ(MASTRIX_GetParameter(play.h, &a, 12), MASTRIX_OK);
        EXPECT_FLOAT_EQ(ValueOf<float>(a), -3.5f);
    }
    p = Param(MASTRIX_PARAM_PRESET, 47);
    MASTRIX_SetParameter(play.h, &p, 12);
    p = Param(MASTRIX_PARAM_GET_PRESET);
    MASTRIX_SetParameter(play.h, &p, 12);
    MASTRIX_PARAMETER a{};
    MASTRIX_GetParameter(play.h, &a, 12);
    EXPECT_EQ(ValueOf<int32_t>(a), 47);
    // GET_PRESET is still selected, so the answer can be read at once; 102 comes back as -1, not
    // as the earlier 47.
    p = Param(MASTRIX_PARAM_PRESET, 102);
    MASTRIX_SetParameter(play.h, &p, 12);
    MASTRIX_GetParameter(play.h, &a, 12);
    EXPECT_EQ(ValueOf<int32_t>(a), -1);

    p = Param(MASTRIX_PARAM_PEAK_LEVELS);
    MASTRIX_SetParameter(play.h, &p, 12);
    MASTRIX_GetParameter(play.h, &a, 12);
    float levels[2];
    std::memcpy(levels, a.value, 8);
    EXPECT_EQ(levels[0], -200.0f) << "the meter is off until Setup";
    EXPECT_EQ(levels[1], -200.0f);

    // A target outside 0..3 is refused and changes nothing.
    for (int32_t target : {7, 1000, -1}) {
        p = Param(MASTRIX_PARAM_TARGET_CHAIN, target);
        EXPECT_EQ(MASTRIX_SetParameter(play.h, &p, 12), MASTRIX_E_INVALIDARG) << target;
    }
    p = Param(MASTRIX_PARAM_GET_TARGET_CHAIN);
    MASTRIX_SetParameter(play.h, &p, 12);
    MASTRIX_GetParameter(play.h, &a, 12);
    EXPECT_EQ(ValueOf<int32_t>(a), 0);

    // An absent target chain (stored preferences may name one) leaves the answer as it was.
    MASTRIX_PREFERENCES stored{};
    // SetPreferences accepts a target that SetParameter refuses. No chain then answers, and the
    // 123 placed in the record below must survive a call that returns MASTRIX_OK.
    stored.targetChain = 7;
    ASSERT_EQ(MASTRIX_SetPreferences(play.h, &stored, sizeof stored), MASTRIX_OK);
    p = Param(MASTRIX_PARAM_GET_VOLUME);
    MASTRIX_SetParameter(play.h, &p, 12);
    a = ParamF(0, 123.0f);
    EXPECT_EQ(MASTRIX_GetParameter(play.h, &a, 12), MASTRIX_OK);
    EXPECT_EQ(ValueOf<float>(a), 123.0f);
}

TEST(MastrixExports, FormatsAndSetup) {
    Handle play(0);
    EXPECT_EQ(MASTRIX_Setup(play.h), MASTRIX_E_UNSUPPORTED) << "the initial formats are no valid pair";
    const MASTRIX_FORMAT host48{32, 2, 48000, MASTRIX_SAMPLE_INT32};
    MASTRIX_FORMAT dev{};
    // A 48000 host starts from 96000, so shift 1 gives 192000 and shift 3, further down, gives
    // 768000.
    MASTRIX_PARAMETER shift = Param(MASTRIX_PARAM_DSD_RATE_SHIFT, 1);
    MASTRIX_SetParameter(play.h, &shift, 12);
    ASSERT_EQ(MASTRIX_GetCommonDeviceFormat(play.h, &dev, &host48), MASTRIX_OK);
    EXPECT_EQ(dev.sampleRate, 192000u);
    EXPECT_EQ(dev.sampleType, 1u);
    // Bits and channels are copied from the handle's initial device format, not from the host
    // record.
    EXPECT_EQ(dev.bitsPerSample, 16u);
    EXPECT_EQ(dev.channels, 2u);
    shift = Param(MASTRIX_PARAM_DSD_RATE_SHIFT, 3);
    MASTRIX_SetParameter(play.h, &shift, 12);
    ASSERT_EQ(MASTRIX_GetCommonDeviceFormat(play.h, &dev, &host48), MASTRIX_OK);
    EXPECT_EQ(dev.sampleRate, 768000u);
    ASSERT_EQ(MASTRIX_SetHostFormat(play.h, &host48), MASTRIX_OK);
    // With 32 bits and a host of the same family, the rate of 768000 is what remains to be
    // refused.
    dev.bitsPerSample = 32;
    EXPECT_EQ(MASTRIX_SetDeviceFormat(play.h, &dev), MASTRIX_E_INVALIDARG);

    const MASTRIX_FORMAT host{32, 2, 44100, MASTRIX_SAMPLE_INT32};
    ASSERT_EQ(MASTRIX_SetHostFormat(play.h, &host), MASTRIX_OK);
    MASTRIX_FORMAT device{32, 2, 96000, MASTRIX_SAMPLE_DSD};
    EXPECT_EQ(MASTRIX_SetDeviceFormat(play.h, &device), MASTRIX_E_INVALIDARG) << "other rate family";
    const MASTRIX_FORMAT badHost{32, 2, 44100, MASTRIX_SAMPLE_DSD}, bits24{24, 2, 44100, 0};
    EXPECT_EQ(MASTRIX_SetHostFormat(play.h, &badHost), MASTRIX_E_INVALIDARG);
    EXPECT_EQ(MASTRIX_SetHostFormat(play.h, &bits24), MASTRIX_E_INVALIDARG);
    // One channel passes the format rules, but 1 / 2 leaves Setup with no pair.
    device = {32, 1, 88200, MASTRIX_SAMPLE_DSD};
    ASSERT_EQ(MASTRIX_SetDeviceFormat(play.h, &device), MASTRIX_OK);
    EXPECT_EQ(MASTRIX_Setup(play.h), MASTRIX_E_UNSUPPORTED) << "one channel is no pair";
    device.channels = 2;
    ASSERT_EQ(MASTRIX_SetDeviceFormat(play.h, &device), MASTRIX_OK);
    // 2822400 / 44100 is 64 DSD samples per PCM frame, so 4096 frames make 4096 * 64 / 32 = 8192
    // words. With the default of 4096 output frames Process would return 0.
    MASTRIX_SetOutputBufferFrameCount(play.h, 8192);
    EXPECT_EQ(MASTRIX_Setup(play.h), MASTRIX_OK);
    EXPECT_EQ(MASTRIX_Reset(play.h), MASTRIX_OK);

    // Silence right after Setup: the idle pattern from the first block.
    std::vector<uint32_t> in(4096 * 2, 0), out(8192 * 2, 0);
    EXPECT_EQ(MASTRIX_Process(play.h, out.data(), 8192, in.data(), 4096), 8192u);
    // Four of the eight bits in 0x96 are set, so the pattern averages to zero. The first and last
    // words cover both channels and both ends of the block.
    EXPECT_EQ(out.front(), 0x96969696u);
    EXPECT_EQ(out.back(), 0x96969696u);
    EXPECT_EQ(MASTRIX_Cleanup(play.h), MASTRIX_OK);
}

TEST(MastrixExports, PreferencesRoundTrip) {
    Handle play(0), record(1);
    // In field order: valid, target 2, rate shift 1, preset 47, volume, the low, mid and high
    // gains, and bypass.
    MASTRIX_PREFERENCES prefs{1, 2, 1, 47, -4.0f, 1.5f, -2.0f, 3.0f, 0};
    EXPECT_EQ(MASTRIX_SetPreferences(play.h, &prefs, 35), MASTRIX_E_INVALIDARG);
    ASSERT_EQ(MASTRIX_SetPreferences(play.h, &prefs, 36), MASTRIX_OK);
    MASTRIX_PREFERENCES got{};
    ASSERT_EQ(MASTRIX_GetPreferences(play.h, &got, 36), MASTRIX_OK);
    EXPECT_EQ(got.valid, 1u);
    EXPECT_EQ(got.targetChain, 2u);
    EXPECT_EQ(got.dsdRateShift, 1u);
    EXPECT_EQ(got.presetIndex, 47);
    EXPECT_FLOAT_EQ(got.volumeDb, -4.0f);
    EXPECT_FLOAT_EQ(got.userEqLowDb, 1.5f) << "the gains are set after the preset";
    EXPECT_FLOAT_EQ(got.userEqMidDb, -2.0f);
    EXPECT_FLOAT_EQ(got.userEqHighDb, 3.0f);

    // valid is 0, so preset 33 and volume -9 are ignored and preset 0 brings its own low gain of
    // 2.35, while target, rate shift and bypass are still taken.
    MASTRIX_PREFERENCES defaults{0, 1, 2, 33, -9.0f, 0, 0, 0, 1};
    ASSERT_EQ(MASTRIX_SetPreferences(play.h, &defaults, 36), MASTRIX_OK);
    ASSERT_EQ(MASTRIX_GetPreferences(play.h, &got, 36), MASTRIX_OK);
    EXPECT_EQ(got.targetChain, 1u);
    EXPECT_EQ(got.dsdRateShift, 2u);
    EXPECT_EQ(got.presetIndex, 0);
    EXPECT_EQ(got.bypass, 1u);
    EXPECT_FLOAT_EQ(got.userEqLowDb, 2.35f);

    // Mode 1 has no chains, so only target and rate shift come back. got still holds the earlier
    // answer, so valid dropping from 1 to 0 also shows that the record is cleared first.
    ASSERT_EQ(MASTRIX_SetPreferences(record.h, &prefs, 36), MASTRIX_OK);
    ASSERT_EQ(MASTRIX_GetPreferences(record.h, &got, 36), MASTRIX_OK);
    EXPECT_EQ(got.valid, 0u);
    EXPECT_EQ(got.targetChain, 2u);
    EXPECT_EQ(got.dsdRateShift, 1u);
    EXPECT_EQ(got.presetIndex, 0);
    EXPECT_EQ(got.volumeDb, 0.0f);
}
