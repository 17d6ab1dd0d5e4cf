// One playback chain end to end: idle output on silence, the 30-second reset,
// bypass, and the dry path lined up with the reverb.
#include <mastrix/chain/TessiraRemastering.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "chain_fixtures.h"

using namespace mastrix;
using namespace mastrix::testing_support;

namespace {
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kDsdBytes = kBlock * 64 / 8;  // DSD64 from 44.1 kHz

// Feeds blocks of int32 host samples and keeps both DSD outputs.
struct Runner {
    TessiraRemastering& chain;
    std::vector<int32_t> in[2] = {std::vector<int32_t>(kBlock), std::vector<int32_t>(kBlock)};
    std::vector<uint8_t> out[2] = {std::vector<uint8_t>(kDsdBytes, 0), std::vector<uint8_t>(kDsdBytes, 0)};

    explicit Runner(TessiraRemastering& c) : chain(c) { chain.SetBlockLength(kBlock); }

    void Block() {
        const int32_t* i[2] = {in[0].data(), in[1].data()};
        uint8_t* o[2] = {out[0].data(), out[1].data()};
        std::fill(out[0].begin(), out[0].end(), 0);
        std::fill(out[1].begin(), out[1].end(), 0);
        chain.ProcessInt32(i, o);
    }
    void Zeros() {
        std::fill(in[0].begin(), in[0].end(), 0);
        std::fill(in[1].begin(), in[1].end(), 0);
        Block();
    }
    void Sine(double amplitude, double hz, uint32_t& phase) {
        for (uint32_t j = 0; j < kBlock; ++j, ++phase) {
            const double v = amplitude * std::sin(2.0 * M_PI * hz * phase / 44100.0);
            in[0][j] = in[1][j] = int32_t(std::lround(v * 2147483647.0));
        }
        Block();
    }
    bool Idle() const {
        for (const auto& o : out)
            if (std::any_of(o.begin(), o.end(), [](uint8_t b) { return b != 0x96; })) return false;
        return true;
    }
};
}  // namespace

TEST(TessiraRemastering, ConstructsAtCdRateAndDsd64WithoutPreset) {
    TessiraRemastering chain;
    EXPECT_EQ(chain.GetHostRate(), 44100u);
    EXPECT_EQ(chain.GetDsdRate(), 2822400u);
    EXPECT_EQ(chain.GetDxdRate(), 352800u);
    EXPECT_EQ(chain.GetPreset(), -1);
    EXPECT_EQ(chain.GetBlockLength(), 1024u);
    EXPECT_EQ(chain.limiter().GetRate(), 352800u);
    EXPECT_EQ(chain.reverb().GetRate(), 88200u);
    EXPECT_LE(chain.GetDryDelay(), TessiraRemastering::kHistory);
}

TEST(TessiraRemastering, SilenceGivesIdleAtOnceThenMusicThenResetAfterThirtySeconds) {
    TessiraRemastering chain;
    chain.SetEnabled(true);
    Runner r(chain);
    r.Zeros();
    EXPECT_TRUE(r.Idle()) << "a fresh chain answers silence with the idle pattern";
    EXPECT_FALSE(chain.HasProcessedSinceReset());

    uint32_t phase = 0;
    r.Sine(0.5, 1000.0, phase);
    EXPECT_FALSE(r.Idle());
    EXPECT_TRUE(chain.HasProcessedSinceReset());

    // A single non-zero sample (in the right channel) clears the count.
    r.Zeros();
    EXPECT_EQ(chain.GetSilentSampleCount(), kBlock);
    r.in[1][kBlock - 1] = 1;
    r.Block();
    EXPECT_EQ(chain.GetSilentSampleCount(), 0u);

    // 30 s of zeros are processed (tails ring out), then one reset, then idle.
    const uint32_t blocks = (30 * 44100 + kBlock - 1) / kBlock;
    for (uint32_t b = 0; b < blocks; ++b) {
        r.Zeros();
        ASSERT_TRUE(chain.HasProcessedSinceReset()) << "block " << b;
        ASSERT_FALSE(r.Idle()) << "block " << b;
    }
    EXPECT_GE(chain.GetSilentSampleCount(), 30u * 44100u);
    r.Zeros();
    EXPECT_TRUE(r.Idle());
    EXPECT_FALSE(chain.HasProcessedSinceReset());
    r.Zeros();
    EXPECT_TRUE(r.Idle());

    r.Sine(0.5, 1000.0, phase);
    EXPECT_FALSE(r.Idle()) << "the first non-zero sample resumes processing";
    EXPECT_EQ(chain.GetSilentSampleCount(), 0u);
}

// Resident anonymous memory of this process, in kB.
long residentAnonymousKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// Each chain is sized for the largest block when it is made (nothing is
// allocated while it processes), yet holds resident only what the block in
// use reaches: the device service's four chains at its 4096-frame blocks take
// a few megabytes, where filling every buffer to the largest block took about
// 25 MB a chain.
TEST(TessiraRemastering, HoldsResidentWhatItsBlockReaches) {
    const long before = residentAnonymousKb();
    ASSERT_GT(before, 0);
    std::vector<std::unique_ptr<TessiraRemastering>> chains;
    uint32_t phase = 0;
    for (int i = 0; i < 4; ++i) {
        chains.push_back(std::make_unique<TessiraRemastering>());
        chains.back()->SetEnabled(true);
        Runner r(*chains.back());
        for (int b = 0; b < 3; ++b) r.Sine(0.5, 1000.0, phase);
        EXPECT_FALSE(r.Idle());
    }
    const long grown = residentAnonymousKb() - before;
    EXPECT_LT(grown, 40 * 1024) << "four chains at 4096-frame blocks hold " << grown << " kB";
    // A block eight times longer is prepared when it is set, and runs.
    chains[0]->SetBlockLength(8 * kBlock);
    std::vector<float> l(8 * kBlock, 0.25f), rt(8 * kBlock, -0.25f);
    std::vector<uint8_t> o0(8 * kDsdBytes), o1(8 * kDsdBytes);
    const float* in[2] = {l.data(), rt.data()};
    uint8_t* out[2] = {o0.data(), o1.data()};
    chains[0]->ProcessFloat(in, out);
    EXPECT_TRUE(chains[0]->HasProcessedSinceReset());
}

TEST(TessiraRemastering, FloatSilenceTreatsNanAsSignal) {
    TessiraRemastering chain;
    chain.SetBlockLength(kBlock);
    std::vector<float> l(kBlock, 0.0f), rt(kBlock, 0.0f);
    std::vector<uint8_t> o0(kDsdBytes), o1(kDsdBytes);
    const float* in[2] = {l.data(), rt.data()};
    uint8_t* out[2] = {o0.data(), o1.data()};
    chain.ProcessFloat(in, out);
    EXPECT_FALSE(chain.HasProcessedSinceReset());
    EXPECT_EQ(o0[0], 0x96);
    l[7] = std::nanf("");
    chain.ProcessFloat(in, out);
    EXPECT_TRUE(chain.HasProcessedSinceReset());
}

TEST(TessiraRemastering, BypassGivesTheUpsampledInputHalved) {
    TessiraRemastering chain;  // processing off until enabled
    EXPECT_TRUE(chain.IsFaderEnabled());
    chain.SetFaderEnabled(false);
    EXPECT_FALSE(chain.IsFaderEnabled());
    chain.SetVolumeDb(-20.0f);  // the fader is off: no effect
    chain.SetPeakMeterEnabled(true);
    Runner r(chain);
    uint32_t phase = 0;
    std::vector<double> left;
    for (int b = 0; b < 6; ++b) {
        r.Sine(0.8, 1000.0, phase);
        const auto pcm = DecodeDsd(r.out[0], 64);
        left.insert(left.end(), pcm.begin(), pcm.end());
    }
    // The one-bit average per host sample is coarse, but the 1 kHz tone
    // comes out at half the input amplitude.
    EXPECT_NEAR(Amplitude(left, 1000.0, 44100.0, kBlock), 0.4, 0.02);
    EXPECT_GT(chain.GetPeakDb(0), -8.0f) << "the meter still reads in bypass";
}

TEST(TessiraRemastering, OutputGainAndVolume) {
    TessiraRemastering chain;
    chain.SetOutputGainDb(-100.0f);
    EXPECT_EQ(chain.GetOutputGain(), 0.0);
    chain.SetOutputGainDb(0.0f);
    EXPECT_EQ(chain.GetOutputGain(), 1.0);
    chain.SetOutputGainDb(-6.0f);
    EXPECT_FLOAT_EQ(chain.GetOutputGainDb(), -6.0f);
    EXPECT_NEAR(chain.GetOutputGain(), std::pow(10.0, -0.3), 1e-9);
}

TEST(TessiraRemastering, HostRatesDecideWhichConvertersCopy) {
    struct Case {
        uint32_t host, dsd, dxd, reverb;
    } cases[] = {{44100, 2822400, 352800, 88200}, {48000, 3072000, 384000, 96000},
                 {88200, 5644800, 352800, 88200}, {352800, 11289600, 352800, 88200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TessiraRemastering chain;
        chain.SetHostRate(c.host);
        chain.SetDsdRate(c.dsd);
        EXPECT_EQ(chain.GetDxdRate(), c.dxd);
        EXPECT_EQ(chain.reverb().GetRate(), c.reverb);
        EXPECT_EQ(chain.limiter().GetRate(), c.dxd);
        // A block of host samples gives block x DSD/host bits per channel, once running.
        chain.SetBlockLength(1024);
        std::vector<int32_t> x(1024, 1 << 28);
        const uint32_t bytes = c.dsd / c.host * 1024 / 8;
        std::vector<uint8_t> o0(bytes + 16, 0), o1(bytes + 16, 0);
        const int32_t* in[2] = {x.data(), x.data()};
        uint8_t* out[2] = {o0.data(), o1.data()};
        chain.ProcessInt32(in, out);  // the converters' first block may come out short
        std::fill(o0.begin(), o0.end(), 0);
        chain.ProcessInt32(in, out);
        EXPECT_TRUE(std::all_of(o0.begin() + bytes, o0.end(), [](uint8_t b) { return b == 0; }))
            << "nothing written past the block's DSD bytes";
        EXPECT_TRUE(std::any_of(o0.end() - 24, o0.end() - 16, [](uint8_t b) { return b != 0; }));
    }
}

class ChainWithDataFile : public InScratchDirectory {};

TEST_F(ChainWithDataFile, DryPathIsAlignedWithTheReverb) {
    WriteImpulseDataFile();
    TessiraRemastering chain;
    chain.SetEnabled(true);
    chain.SelectPreset(0);  // "101. Flat A": master EQ and limiter off, reverb on
    ASSERT_TRUE(chain.reverb().HasConvolver());
    ASSERT_TRUE(chain.IsReverbOn());
    chain.SetUserEqEnabled(false);
    chain.SetBlockLength(kBlock);
    std::vector<int32_t> x(kBlock, 0), z(kBlock, 0);
    x[100] = 1 << 30;
    std::vector<uint8_t> o0(kDsdBytes), o1(kDsdBytes);
    uint8_t* out[2] = {o0.data(), o1.data()};
    std::vector<double> dxd;
    for (int b = 0; b < 3; ++b) {
        const int32_t* in[2] = {b == 0 ? x.data() : z.data(), b == 0 ? x.data() : z.data()};
        chain.ProcessInt32(in, out);
        dxd.insert(dxd.end(), chain.dxd(0), chain.dxd(0) + kBlock * 8);
    }
    auto peakIn = [&](size_t from, size_t to) {
        size_t at = from;
        for (size_t j = from; j < to; ++j)
            if (std::abs(dxd[j]) > std::abs(dxd[at])) at = j;
        return at;
    };
    const size_t dry = peakIn(0, dxd.size());
    // The response is a unit impulse: the wet copy arrives exactly one
    // pre-delay after the dry one, whatever the converters' lags.
    const size_t preDelay = chain.GetPreDelaySamples() * 8;
    ASSERT_EQ(chain.GetPreDelaySamples(), 24u * 44100u / 1000u);
    const size_t wet = peakIn(dry + preDelay / 2, dxd.size());
    EXPECT_NEAR(double(wet), double(dry + preDelay), 24.0);
    EXPECT_NEAR(std::abs(dxd[wet]) / std::abs(dxd[dry]), std::pow(10.0, -77.35 / 20.0), 3e-5);
}
