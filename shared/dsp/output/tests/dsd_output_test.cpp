#include <shared/dsp/output/CDsdOutputControl.h>

#include <platform/fpu/FpuGuard.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Floats = std::vector<std::vector<float>>;
using Bytes = std::vector<std::vector<uint8_t>>;

// The modulator written out plainly, one lane, one sample at a time.
struct ReferenceLane {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, y = 0, p4 = 0, p8 = 0, p16 = 0, d = 0;
    static float Clip(float v, float l) { return std::min(std::max(v, -l), l); }
    uint8_t Byte(const float* x) {
        uint8_t out = 0;
        for (int k = 0; k < 8; ++k) {
            const float c0 = Clip(s0, 16), c1 = Clip(s1, 8), c2 = Clip(s2, 4), c3 = Clip(s3, 4);
            const float c4 = Clip(s4 - y, 4);
            const float n4 = c4 + 0.5f * c3;
            const float ny = std::signbit(n4) ? -1.0f : 1.0f;
            const float n3 = c3 + 0.25f * c2 - s4 / 256 - ny;
            const float n2 = c2 + 0.125f * c1 - ny;
            const float n1 = c1 + 0.0625f * c0 - c2 / 256 - ny;
            float n0 = c0 + x[k] - ny;
            if (d != 0) {
                n0 = n0 + d;
            } else {
                p4 = std::max({p4, std::fabs(c4), std::fabs(c3), std::fabs(c2)});
                p8 = std::max(p8, std::fabs(c1));
                p16 = std::max(p16, std::fabs(c0));
            }
            out = static_cast<uint8_t>((out << 1) | (ny > 0 ? 1 : 0));
            s0 = n0, s1 = n1, s2 = n2, s3 = n3, s4 = n4, y = ny;
        }
        if (d != 0 && std::fabs(s0) < 0.00125f) d = 0;
        return out;
    }
};

std::vector<float> Sine(size_t n, double amplitude, double cycles, double phase = 0) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = float(amplitude * std::sin(2 * std::numbers::pi * cycles * double(i) / double(n) + phase));
    return v;
}

std::vector<float> RandomSigns(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<float> v(n);
    for (auto& f : v) f = (rng() & 1) ? 1.0f : -1.0f;
    return v;
}

bool Bit(const std::vector<uint8_t>& bytes, size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

// Runs an engine over whole inputs in blocks of the given sizes (cycled).
Bytes Drive(CDsdOutputControl& engine, const Floats& in, std::vector<int> blocks,
          const std::function<void(size_t at)>& before = {}) {
    const size_t n = in[0].size();
    Bytes out(in.size(), std::vector<uint8_t>(n / 8, 0));
    size_t at = 0;
    for (size_t k = 0; at < n; ++k) {
        if (before) before(at);
        const int count = int(std::min<size_t>(size_t(blocks[k % blocks.size()]), n - at));
        std::vector<const float*> ip;
        std::vector<uint8_t*> op;
        for (size_t c = 0; c < in.size(); ++c) ip.push_back(in[c].data() + at), op.push_back(out[c].data() + at / 8);
        EXPECT_EQ(engine.Process(ip.data(), op.data(), count), count);
        at += size_t(count);
    }
    return out;
}

TEST(DeltaSigmaModulatorQuad, MatchesThePlainFormulasBitForBit) {
    const size_t n = 8 * 6000;
    // Lanes: a quiet sine, a loud one, an overload, silence.
    Floats in = {Sine(n, 0.25, 7), Sine(n, 0.5, 3, 1.0), std::vector<float>(n, 1.5f), std::vector<float>(n, 0.0f)};
    CDeltaSigmaModulatorQuad quad;
    ReferenceLane ref[4];
    Bytes out(4, std::vector<uint8_t>(n / 8));
    platform::ScopedDspFloatMode mode;  // the reference runs in the kernels' rounding mode
    for (size_t at = 0; at < n; at += 8 * 1000) {
        if (at == 8 * 3000) {  // drain two lanes for the second half
            quad.ArmLane(0), quad.ArmLane(1);
            for (int l : {0, 1})
                if (std::fabs(ref[l].s0) > 0.00125f) ref[l].d = ref[l].s0 < 0 ? 7.62939453125e-6f : -7.62939453125e-6f;
            EXPECT_TRUE(quad.IsLaneArmed(0) || ref[0].d == 0);
        }
        const float* ip[4] = {in[0].data() + at, in[1].data() + at, in[2].data() + at, in[3].data() + at};
        uint8_t* op[4] = {out[0].data() + at / 8, out[1].data() + at / 8, out[2].data() + at / 8, out[3].data() + at / 8};
        ASSERT_EQ(quad.Process(ip, op, 8 * 1000 + 5), 8 * 1000);  // a remainder below 8 makes no output
        for (int l = 0; l < 4; ++l)
            for (size_t b = at / 8; b < at / 8 + 1000; ++b)
                ASSERT_EQ(out[l][b], ref[l].Byte(in[l].data() + b * 8)) << l << " " << b;
    }
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(quad.GetState().s0[l], ref[l].s0);
        EXPECT_EQ(quad.GetState().d[l], ref[l].d);
    }
    // Only the overloaded lane reports, and only once.
    EXPECT_FALSE(quad.CheckLaneOverload(1));
    EXPECT_TRUE(quad.CheckLaneOverload(2));
    EXPECT_FALSE(quad.CheckLaneOverload(2));
    EXPECT_FALSE(quad.CheckLaneOverload(3));
    // The modulated quiet sine keeps its level: mean of the bits follows the input.
    double sum = 0;
    for (size_t i = 0; i < n / 4; ++i) sum += Bit(out[0], i) ? 1 : -1;
    EXPECT_NEAR(sum / double(n / 4), 0.25 * (1 - std::cos(2 * std::numbers::pi * 7 / 4)) / (2 * std::numbers::pi * 7 / 4),
                0.01);
}

TEST(SwitchedDsdOutput, NewEngineIsSilentAndGroupsChannelsByFour) {
    struct Case { uint16_t channels; std::vector<int> lanes; };
    for (const Case& c : {Case{1, {1}}, Case{6, {4, 2}}, Case{10, {4, 4, 2}}, Case{12, {4, 4, 4}}}) {
        CSwitchedDsdOutputMultiCh engine(c.channels);
        ASSERT_EQ(engine.GroupCount(), int(c.lanes.size()));
        for (int g = 0; g < engine.GroupCount(); ++g) EXPECT_EQ(engine.Group(g).LaneCount(), c.lanes[g]);
        EXPECT_EQ(engine.GetLatency(), 8208);
        Floats in(c.channels, RandomSigns(20000, 3));
        const Bytes out = Drive(engine, in, {4096, 808, 12000});
        for (uint16_t ch = 0; ch < c.channels; ++ch) {
            EXPECT_TRUE(engine.IsChannelMode0(ch));
            EXPECT_FALSE(engine.IsChannelMode1(ch));
            EXPECT_TRUE(std::all_of(out[ch].begin(), out[ch].end(), [](uint8_t b) { return b == 0x96; })) << ch;
        }
        EXPECT_FALSE(engine.IsChannelMode0(c.channels));
        EXPECT_EQ(engine.SetChannelMode(1, c.channels), 1);  // out of range: nothing
    }
    CDeltaSigmaModulatorMultiCh none(0);
    EXPECT_EQ(none.EffectiveChannels(), 0);
    EXPECT_EQ(none.GetLatency(), 16);
}

TEST(SwitchedDsdOutput, DirectDsdComesOut8208SamplesLater) {
    const size_t n = 8 * 8000;
    for (uint16_t channels : {uint16_t{3}, uint16_t{6}}) {
        SCOPED_TRACE(channels);
        Floats in;
        for (uint16_t c = 0; c < channels; ++c) in.push_back(RandomSigns(n, 10 + c));
        CSwitchedDsdOutputMultiCh engine(channels);
        for (uint16_t c = 0; c < channels; ++c) engine.SetChannelMode(1, c);
        EXPECT_TRUE(engine.IsChannelMode1(channels - 1));
        const Bytes out = Drive(engine, in, {8192, 1000, 16, 5000});
        for (uint16_t c = 0; c < channels; ++c) {
            for (size_t i = 0; i < 8208; ++i) ASSERT_EQ(Bit(out[c], i), Bit({0x96}, i % 8)) << c << " " << i;
            for (size_t i = 8208; i < n; ++i) ASSERT_EQ(Bit(out[c], i), in[c][i - 8208] > 0) << c << " " << i;
        }
    }
}

TEST(SwitchedDsdOutput, SilenceToModulatedSwitchesRightAfterTheQueuedBytes) {
    const size_t n = 8 * 10000;
    Floats in = {Sine(n, 0.4, 5), Sine(n, 0.2, 9)};
    CSwitchedDsdOutputMultiCh engine(2);
    engine.SetChannelMode(2, 0);
    engine.SetChannelMode(2, 1);
    EXPECT_TRUE(engine.IsChannelMode0(0));  // still the idle ring until the queued bytes are out
    const Bytes out = Drive(engine, in, {4096, 3000});
    // What the modulator sees: the history (the idle pattern as floats), then the input.
    for (int c = 0; c < 2; ++c) {
        std::vector<float> fed;
        for (int i = 0; i < 4096; ++i) fed.push_back(Bit({0x96}, i % 8) ? 1.0f : -1.0f);
        fed.insert(fed.end(), in[c].begin(), in[c].end());
        ReferenceLane ref;
        platform::ScopedDspFloatMode mode;
        for (size_t b = 0; b < 512; ++b) ASSERT_EQ(out[c][b], 0x96) << b;
        for (size_t b = 512; b < n / 8; ++b) ASSERT_EQ(out[c][b], ref.Byte(fed.data() + (b - 512) * 8)) << c << " " << b;
        // So an input sample's bit leaves 8192 samples after it went in.
    }
}

TEST(ParallelBufferSwitch, CrossoverIsWhereTheRingsAgreeLongest) {
    CDsdParallelBufferSwitch sw;
    std::fill(sw.ring[0], sw.ring[0] + 4096, 0x00);
    std::fill(sw.ring[1], sw.ring[1] + 4096, 0xFF);
    EXPECT_EQ(sw.FindCrossover(), 0);  // nothing agrees
    const int base = sw.readPos;
    auto at = [&](int i) { return (base + i) & 4095; };
    sw.ring[1][at(100)] = sw.ring[1][at(101)] = 0x00;   // 16 agreeing bits ending in byte 101
    sw.ring[1][at(300)] = 0x00, sw.ring[1][at(301)] = 0x0F;  // 12 bits
    sw.ring[1][at(400)] = 0xF0, sw.ring[1][at(401)] = 0x00, sw.ring[1][at(402)] = 0x3F;  // 4+8+2 = 14
    EXPECT_EQ(sw.FindCrossover(), 101);
    sw.ring[1][at(402)] = 0x00;  // now 4 + 8 + 8 = 20 bits, reaching 17 in byte 402
    EXPECT_EQ(sw.FindCrossover(), 402);
    sw.ring[1][at(511)] = 0x00, sw.ring[1][at(510)] = 0x00, sw.ring[1][at(509)] = 0x0F;  // 20 bits too, later: a tie
    EXPECT_EQ(sw.FindCrossover(), 402);
}

TEST(ParallelBufferSwitch, RequestedAndScheduledSwitches) {
    CDsdParallelBufferSwitch sw;
    std::fill(sw.ring[0], sw.ring[0] + 4096, 0x00);
    std::fill(sw.ring[1], sw.ring[1] + 4096, 0xFF);
    ASSERT_EQ(sw.selected, 1);
    sw.RequestSwitch(1, 800);
    EXPECT_EQ(sw.state, kSwitchIdle) << "already selected";
    EXPECT_EQ(sw.countdown, 0);
    sw.RequestSwitch(0, 800);
    EXPECT_EQ(sw.state, kSwitchSearchAfterCountdown);
    EXPECT_EQ(sw.countdown, 100);
    sw.RequestSwitch(0, 7);  // no countdown: the crossover is searched at once; nothing agrees, so now
    EXPECT_EQ(sw.selected, 0);
    EXPECT_EQ(sw.state, kSwitchIdle);

    sw.ScheduleSwitch(4, 1);
    EXPECT_EQ(sw.selected, 1) << "under 8 samples the target is taken at once";
    sw.ScheduleSwitch(800, 0);
    EXPECT_EQ(sw.state, kSwitchAfterCountdown);
    EXPECT_EQ(sw.countdown, 100);
    sw.OnCountdownEnd();
    EXPECT_EQ(sw.selected, 0);
    EXPECT_EQ(sw.state, kSwitchIdle);
}

TEST(SwitchedDsdOutput, SwitchingBetweenDirectAndModulatedHasNoClick) {
    // A 1 kHz tone as DSD bits (mode 1), then processed (mode 2), then as
    // read again (mode 1).
    // With the bits as read, the drain can take up to 2^18 samples: the first
    // integrator moves on a lattice of 2 and the drain offset is 2^-17.
    const size_t n = 4096 * 180;
    const auto pcm = Sine(n, 0.3, double(n) * 1000 / 2822400);
    std::vector<float> dsd(n);
    {
        CDeltaSigmaModulatorQuad quad;
        std::vector<uint8_t> bytes(n / 8);
        const float* ip[4] = {pcm.data(), pcm.data(), pcm.data(), pcm.data()};
        uint8_t* op[4] = {bytes.data(), bytes.data(), bytes.data(), bytes.data()};
        quad.Process(ip, op, int(n));
        for (size_t i = 0; i < n; ++i) dsd[i] = Bit(bytes, i) ? 1.0f : -1.0f;
    }
    const size_t toModulated = 4096 * 30, toDirect = 4096 * 70;  // block boundaries
    std::vector<float> input(n);
    // For a while the player lowers the gain by 6 dB and filters: smooth
    // values at half the level.
    for (size_t i = 0; i < n; ++i) input[i] = (i >= toModulated && i < toDirect) ? 0.5f * pcm[i] : dsd[i];

    CSwitchedDsdOutputMultiCh engine(1);
    engine.SetChannelMode(1, 0);
    bool sawPendingDirect = false;
    const Bytes out = Drive(engine, {input}, {4096}, [&](size_t at) {
        if (at == toModulated) {
            engine.SetChannelMode(2, 0);
            EXPECT_TRUE(engine.IsChannelMode1(0));  // answers for the old ring while the switch waits
        }
        if (at == toDirect) engine.SetChannelMode(1, 0);
        if (at > toDirect && !engine.IsChannelMode1(0)) sawPendingDirect = true;
    });
    EXPECT_TRUE(sawPendingDirect);  // the drain took a while
    EXPECT_TRUE(engine.IsChannelMode1(0));

    // Decode with a 512-sample moving average; compare the largest step near
    // each switch with the largest step of the steady tone.
    std::vector<double> decoded;
    int sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += Bit(out[0], i) ? 1 : -1;
        if (i >= 512) sum -= Bit(out[0], i - 512) ? 1 : -1;
        if (i >= 512 && i % 64 == 0) decoded.push_back(sum / 512.0);
    }
    auto maxStep = [&](size_t from, size_t to) {
        double m = 0;
        for (size_t k = from / 64; k + 1 < std::min(to / 64, decoded.size()); ++k) m = std::max(m, std::fabs(decoded[k + 1] - decoded[k]));
        return m;
    };
    const double steady = maxStep(4096 * 3, 4096 * 29);
    EXPECT_GT(steady, 0.0);
    EXPECT_LT(maxStep(toModulated, toDirect), 2.0 * steady);
    EXPECT_LT(maxStep(toDirect, n), 2.0 * steady);
    // And the tone is there after both switches.
    double peak = 0;
    for (size_t k = toDirect / 64 + 300; k < decoded.size(); ++k) peak = std::max(peak, decoded[k]);
    EXPECT_NEAR(peak, 0.3, 0.05);
}

TEST(SwitchedDsdOutput, GroupsRunApartAndShortGroupsRepeatTheirLastChannel) {
    const size_t n = 4096 * 12;
    for (uint16_t channels : {uint16_t{6}, uint16_t{10}, uint16_t{12}}) {
        SCOPED_TRACE(channels);
        Floats in;
        for (uint16_t c = 0; c < channels; ++c) in.push_back(Sine(n, 0.1 + 0.03 * c, 3 + c));
        CSwitchedDsdOutputMultiCh whole(channels), split(channels);
        for (uint16_t c = 0; c < channels; ++c) {
            whole.SetChannelMode(2, c);
            split.SetChannelMode(2, c);
        }
        const Bytes a = Drive(whole, in, {4096});
        Bytes b(channels, std::vector<uint8_t>(n / 8));
        for (size_t at = 0; at < n; at += 4096) {
            std::vector<const float*> ip;
            std::vector<uint8_t*> op;
            for (uint16_t c = 0; c < channels; ++c) ip.push_back(in[c].data() + at), op.push_back(b[c].data() + at / 8);
            EXPECT_EQ(split.ProcessFrom(ip.data(), op.data(), 4096, 4), 4096);  // the second set first
            EXPECT_EQ(split.ProcessFrom(ip.data(), op.data(), 4096, 0), 4096);
        }
        EXPECT_EQ(a, b);
        // The last channel of a short group is modulated as if it were alone.
        CSwitchedDsdOutputMultiCh alone(1);
        alone.SetChannelMode(2, 0);
        const Bytes last = Drive(alone, {in[channels - 1]}, {4096});
        EXPECT_EQ(a[channels - 1], last[0]);
    }
    // A channel at or above the count is left alone.
    CSwitchedDsdOutputMultiCh six(6);
    EXPECT_EQ(six.ProcessFrom(nullptr, nullptr, 4096, 6), 0);
    EXPECT_FALSE(six.CheckChannelOverload(6));
}

// Records which channels each group was handed, in call order.
class SpyGroup : public CQuadChDspBase {
public:
    SpyGroup(std::vector<std::vector<int>>& log, const float* base) : log_(log), base_(base) {}
    int Process(const float* const inputs[4], uint8_t* const[4], int count) override {
        std::vector<int> channels;
        for (int l = 0; l < 4; ++l) channels.push_back(int(inputs[l] - base_));
        log_.push_back(channels);
        return count - 8 * int(log_.size());  // each call a little shorter: the smallest must win
    }
    void ResetLane(int lane) override { log_.push_back({-1, lane}); }

private:
    std::vector<std::vector<int>>& log_;
    const float* base_;
};

TEST(QuadChannelAdjuster, GroupOrderAndRepeatedLastChannel) {
    float base[16] = {};
    const float* in[16];
    uint8_t* out[16] = {};
    for (int c = 0; c < 16; ++c) in[c] = base + c;
    struct Case { uint16_t channels; int groups; std::vector<std::vector<int>> calls; };
    const Case cases[] = {
        {6, 2, {{0, 1, 2, 3}, {4, 5, 5, 5}}},
        {10, 3, {{0, 1, 2, 3}, {8, 9, 9, 9}, {4, 5, 6, 7}}},
        {12, 3, {{0, 1, 2, 3}, {8, 9, 10, 11}, {4, 5, 6, 7}}},
        {16, 2, {{0, 1, 2, 3}, {4, 5, 6, 7}}},  // only two groups exist: 8 channels are effective
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        std::vector<std::vector<int>> log;
        CQuadChDspChAdjuster adjuster(c.channels);
        for (int g = 0; g < c.groups; ++g) adjuster.Add(new SpyGroup(log, base), true);
        EXPECT_EQ(adjuster.ProcessAll(in, out, 4096), 4096 - 8 * int(c.calls.size()));
        EXPECT_EQ(log, c.calls);
    }
    // Resetting the last channel resets the lanes that repeat it.
    std::vector<std::vector<int>> log;
    CQuadChDspChAdjuster adjuster(6);
    adjuster.Add(new SpyGroup(log, base), true);
    adjuster.Add(new SpyGroup(log, base), true);
    adjuster.ResetChannel(4);
    adjuster.ResetChannel(5);
    adjuster.ResetChannel(6);
    EXPECT_EQ(log, (std::vector<std::vector<int>>{{-1, 0}, {-1, 1}, {-1, 2}, {-1, 3}}));
}

TEST(SwitchedDsdOutput, OverloadIsReportedOncePerEpisode) {
    CSwitchedDsdOutputMultiCh engine(2);
    engine.SetChannelMode(2, 0);
    engine.SetChannelMode(2, 1);
    Floats in = {std::vector<float>(8 * 4096, 0.1f), std::vector<float>(8 * 4096, 1.6f)};
    Drive(engine, in, {4096});
    EXPECT_FALSE(engine.CheckChannelOverload(0));
    EXPECT_TRUE(engine.CheckChannelOverload(1));
    EXPECT_FALSE(engine.CheckChannelOverload(1));
}

}  // namespace

// The carry counter grows with every call for as long as the output runs;
// started just below each wrap point (unsigned and signed), the bytes are
// those of a fresh generator.
TEST(DirectDsdGenerator, CarryCounterRunsAcrossItsWrap) {
    std::vector<float> src(512);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (i * 7919) % 5 < 2 ? -1.0f : 1.0f;
    auto run = [&](uint32_t start) {
        CDirectDsdGenerator g;
        g.SetIdleOutput(false);
        g.carryCounter = start;
        std::vector<uint8_t> out;
        size_t at = 0;
        for (int count : {8, 64, 8, 8, 128, 24, 8, 16}) {
            uint8_t buf[16];
            g.Generate(buf, src.data() + at, count);
            out.insert(out.end(), buf, buf + count / 8);
            at += static_cast<size_t>(count);
        }
        return out;
    };
    const auto want = run(0);
    for (uint32_t start : {0u - 4, 0x80000000u - 4}) EXPECT_EQ(run(start), want) << start;
}
