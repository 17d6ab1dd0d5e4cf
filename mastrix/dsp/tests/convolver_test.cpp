// The partitioned convolver and the reverb around it: the partition choice,
// equality with a direct convolution across the head/tail join, the channel
// stagger, and the reverb's staging delay, response checks and rates.
#include <mastrix/dsp/PartitionedConvolver.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace mastrix;

namespace {

std::vector<float> decayingNoise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> h(n);
    for (size_t i = 0; i < n; ++i) h[i] = g(rng) * std::exp(-3.0f * float(i) / float(n));
    return h;
}

std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k) y[n] += double(x[n - k]) * double(h[k]);
    return y;
}

// Runs x through the convolver block by block.
std::vector<std::vector<float>> convolve(PartitionedConvolver& c, const std::vector<float>& x) {
    const uint32_t b = c.GetBlockLength();
    std::vector<std::vector<float>> y(c.GetChannels(), std::vector<float>(x.size()));
    for (size_t from = 0; from + b <= x.size(); from += b) {
        float* out[2] = {y[0].data() + from, c.GetChannels() > 1 ? y[1].data() + from : nullptr};
        c.ProcessBlock(x.data() + from, out);
    }
    return y;
}

double maxAbs(const std::vector<float>& v) {
    double m = 0;
    for (float s : v) m = std::max(m, double(std::fabs(s)));
    return m;
}

}  // namespace

TEST(Convolver, PartitionChoiceForTheStatedLengths) {
    struct Case { uint32_t length, f; } cases[] = {
        {576000, 16}, {529200, 16}, {100000, 8}, {20000, 4}, {500, 4}, {1, 4}};
    for (const Case& c : cases) EXPECT_EQ(PartitionedConvolver::ChooseBlocksPerPeriod(c.length, 128), c.f) << c.length;

    const auto h = decayingNoise(576000, 1);
    const float* hp[2] = {h.data(), h.data()};
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.Build(hp, 2, 576000, 128));
    EXPECT_EQ(conv.GetBlocksPerPeriod(), 16u);
    EXPECT_EQ(conv.GetTailPartitionLength(), 2048u);
    EXPECT_EQ(conv.GetTailPartitionCount(), 281u);  // ceil((576000 - 2048) / 2048)
    EXPECT_EQ(conv.GetHeadPartitionCount(), 16u);
    EXPECT_EQ(conv.GetMacsPerPhase(), 20u);          // 280 / 14
    EXPECT_EQ(conv.GetFirstLightPhase(), 2u);        // 280 mod 14 = 0: every phase the same

    EXPECT_FALSE(conv.Build(hp, 3, 1000, 128));
    EXPECT_FALSE(conv.Build(hp, 2, 1000, 100));
    EXPECT_FALSE(conv.IsBuilt());
}

// Head and tail together equal a direct convolution to float precision, for
// even and uneven spreads of the tail's work over the period.
TEST(Convolver, EqualsDirectConvolutionAcrossTheHeadTailJoin) {
    struct Case { uint32_t length, f, channels; } cases[] = {
        {500, 0, 1},    // no tail: F = 4, T = 512, the head alone
        {5000, 0, 2},   // F = 4, T = 512, 9 tail partitions, 4 per phase
        {5000, 8, 1},   // T = 1024, 4 partitions: phases 2, 3, 4 get one each
        {9000, 16, 2},  // T = 2048, 4 partitions, channel 1 half a period later
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " / F " << c.f << " / " << c.channels << " ch");
        const auto h0 = decayingNoise(c.length, 10), h1 = decayingNoise(c.length, 11);
        const float* hp[2] = {h0.data(), h1.data()};
        PartitionedConvolver conv;
        ASSERT_TRUE(conv.Build(hp, c.channels, c.length, 128, c.f));
        conv.SetDryGain(0.0f);
        conv.SetWetGain(1.0f);
        if (c.length == 500) {
            EXPECT_EQ(conv.GetTailPartitionCount(), 0u);
        }
        const auto x = decayingNoise(128 * 100, 12);
        const auto y = convolve(conv, x);
        for (uint32_t ch = 0; ch < c.channels; ++ch) {
            const auto want = direct(x, ch ? h1 : h0);
            const double scale = maxAbs(y[ch]);
            double worst = 0;
            for (size_t n = 0; n < x.size(); ++n) worst = std::max(worst, std::fabs(y[ch][n] - want[n]) / scale);
            EXPECT_LT(worst, 2e-6) << "channel " << ch;
        }
    }
}

TEST(Convolver, DryAndWetGainsMix) {
    const auto h = decayingNoise(3000, 5);
    const float* hp[2] = {h.data(), h.data()};
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.Build(hp, 1, 3000, 128));
    // As constructed: dry 1, wet 0, the input passes.
    const auto x = decayingNoise(128 * 8, 6);
    EXPECT_EQ(convolve(conv, x)[0], x);
    PartitionedConvolver wet;
    ASSERT_TRUE(wet.Build(hp, 1, 3000, 128));
    wet.SetDryGain(0.5f);
    wet.SetWetGain(2.0f);
    const auto y = convolve(wet, x)[0];
    const auto want = direct(x, h);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], 0.5 * x[n] + 2.0 * want[n], 1e-4) << n;
}

TEST(Convolver, ChannelsRunHalfAPeriodApart) {
    const auto h = decayingNoise(576000, 2);
    const float* hp[2] = {h.data(), h.data()};
    PartitionedConvolver conv;
    ASSERT_TRUE(conv.Build(hp, 2, 576000, 128));
    ASSERT_EQ(conv.GetBlocksPerPeriod(), 16u);
    EXPECT_EQ(conv.GetPhase(0), 0u);
    EXPECT_EQ(conv.GetPhase(1), 8u);
    std::vector<float> x(128, 0.25f), a(128), b(128);
    float* out[2] = {a.data(), b.data()};
    // A block's forward transform is where the phase becomes 0, the inverse
    // where it becomes 1: never in the same block for both channels.
    for (int block = 0; block < 40; ++block) {
        conv.ProcessBlock(x.data(), out);
        EXPECT_EQ((conv.GetPhase(0) + 8) % 16, conv.GetPhase(1));
    }
}

// An impulse comes out as the response 128 samples later, head and tail
// joined without a gap at T.
TEST(Reverb, ImpulseReproducesTheResponseAfterTheStagingDelay) {
    const uint32_t length = 20000;  // F = 4: T = 512
    const auto l = decayingNoise(length, 20), r = decayingNoise(length, 21);
    const float* hp[2] = {l.data(), r.data()};
    SamplingReverb rev;
    ASSERT_TRUE(rev.LoadImpulseResponse(hp, 96000, length));
    ASSERT_TRUE(rev.HasConvolver());
    ASSERT_EQ(rev.convolver()->GetTailPartitionLength(), 512u);
    const size_t n = length + 1000;
    std::vector<float> x(n, 0.0f), a(n), b(n);
    x[0] = 1.0f;
    float* out[2] = {a.data(), b.data()};
    for (size_t from = 0; from < n; from += 1000) {
        float* o[2] = {out[0] + from, out[1] + from};
        rev.Process(x.data() + from, o, uint32_t(std::min<size_t>(1000, n - from)));
    }
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(a[i], 0.0f) << i;
    double worst = 0;
    for (size_t k = 0; k < length; ++k) {
        worst = std::max(worst, double(std::fabs(a[128 + k] - l[k])));
        worst = std::max(worst, double(std::fabs(b[128 + k] - r[k])));
    }
    EXPECT_LT(worst, 2e-6);
    EXPECT_NEAR(a[128 + 511], l[511], 2e-6);  // the last head sample
    EXPECT_NEAR(a[128 + 512], l[512], 2e-6);  // the first tail sample
    for (size_t k = 128 + length; k < n; ++k) ASSERT_NEAR(a[k], 0.0f, 2e-6) << k;
}

TEST(Reverb, ResponsesAreCheckedAndABadOneSilencesTheReverb) {
    const auto h = decayingNoise(576001, 30);
    const float* hp[2] = {h.data(), h.data()};
    SamplingReverb rev;
    std::vector<float> x(256, 0.5f), a(256, 1.0f), b(256, 1.0f);
    float* out[2] = {a.data(), b.data()};
    rev.Process(x.data(), out, 256);  // nothing loaded: silence
    EXPECT_EQ(maxAbs(a) + maxAbs(b), 0.0);

    EXPECT_TRUE(rev.LoadImpulseResponse(hp, 96000, 576000));  // 6.0 s
    EXPECT_EQ(rev.convolver()->GetBlocksPerPeriod(), 16u);
    EXPECT_FALSE(rev.LoadImpulseResponse(hp, 96000, 576001));
    EXPECT_FALSE(rev.HasConvolver());
    EXPECT_TRUE(rev.LoadImpulseResponse(hp, 96000, 1000));
    EXPECT_FALSE(rev.LoadImpulseResponse(hp, 48000, 1000));
    EXPECT_FALSE(rev.HasConvolver());
    std::fill(a.begin(), a.end(), 1.0f);
    rev.Process(x.data(), out, 256);
    EXPECT_EQ(maxAbs(a) + maxAbs(b), 0.0);
    const float* none[2] = {h.data(), nullptr};
    EXPECT_FALSE(rev.LoadImpulseResponse(none, 96000, 1000));
}

// At 88200 Hz the reverb convolves with the resampled response, its resampler
// delay taken off: an impulse response spike at 96 kHz sample 2000 lands at
// 88.2 kHz sample 2000 x 147 / 160 = 1837.5.
TEST(Reverb, TheResampledResponseServesTheCdFamily) {
    std::vector<float> l(4000, 0.0f), r(4000, 0.0f);
    l[2000] = 1.0f;
    r[1000] = -0.5f;
    const float* hp[2] = {l.data(), r.data()};
    SamplingReverb rev;
    ASSERT_TRUE(rev.LoadImpulseResponse(hp, 96000, 4000));
    EXPECT_NEAR(rev.GetResampledLength(), (4000.0 + 120.0) * 147 / 160, 1.0);
    rev.SetRate(88200);
    ASSERT_TRUE(rev.HasConvolver());
    const size_t n = 4096;
    std::vector<float> x(n, 0.0f), a(n), b(n);
    x[0] = 1.0f;
    float* out[2] = {a.data(), b.data()};
    rev.Process(x.data(), out, uint32_t(n));
    auto peakAt = [](const std::vector<float>& v) {
        size_t best = 0;
        for (size_t i = 0; i < v.size(); ++i)
            if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
        return best;
    };
    const size_t pl = peakAt(a), pr = peakAt(b);
    EXPECT_TRUE(pl == 128 + 1837 || pl == 128 + 1838) << pl;
    EXPECT_TRUE(pr == 128 + 918 || pr == 128 + 919) << pr;
    EXPECT_LT(b[pr], 0.0f);
    rev.SetRate(96000);
    rev.Reset();
    rev.Process(x.data(), out, uint32_t(n));
    EXPECT_EQ(peakAt(a), 128u + 2000u);
}
