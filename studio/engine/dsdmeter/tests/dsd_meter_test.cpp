#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <studio/engine/dsdmeter/DsdBuffer.h>
#include <studio/engine/dsdmeter/DsdMeters.h>
#include <studio/engine/dsdmeter/DsdTables.h>

using namespace Nerix;

namespace {

// The measuring filter straight from its formula, in double precision.
double referenceLevel(const uint8_t* bytes48) {
    constexpr double kPi = 3.14159265358979323846;
    const double w = 2.0 * 30000.0 / 2822400.0, beta = 0.5842 * std::pow(27.0, 0.4) + 0.07886 * 27.0;
    auto i0 = [](double x) {
        double s = 1, t = 1;
        for (int k = 1; k < 100; ++k) {
            t *= (x / (2 * k)) * (x / (2 * k));
            s += t;
        }
        return s;
    };
    double sum = 0;
    for (int n = 0; n < 384; ++n) {
        const double x = w * (n - 191.5), r = 2.0 * n / 383 - 1;
        const double h = 2 * w * std::sin(kPi * x) / (kPi * x) * i0(beta * std::sqrt(1 - r * r)) / i0(beta);
        const int bit = (bytes48[n / 8] >> (7 - n % 8)) & 1;
        sum += h * (bit ? 1.0 : -1.0);
    }
    return sum;
}

std::vector<uint8_t> bytesOf(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// A source handing out a fixed byte per channel.
class ConstantSource : public DsdSource {
public:
    ConstantSource(uint16_t channels, uint8_t byte, uint32_t limitSamples)
        : channels_(channels), byte_(byte), limit_(limitSamples) {}
    uint16_t getNumChannels() const override { return channels_; }
    uint32_t read(uint8_t* const* dst, uint32_t samples) override {
        const uint32_t n = std::min(samples, limit_);
        for (uint16_t c = 0; c < channels_; ++c) std::memset(dst[c], byte_, n / 8);
        return n;
    }

private:
    uint16_t channels_;
    uint8_t byte_;
    uint32_t limit_;
};

}  // namespace

TEST(DsdMeasuringFilter, MatchesItsFormulaAndTheStatedScale) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20; ++trial) {
        uint8_t block[48];
        for (auto& b : block) b = uint8_t(rng());
        EXPECT_NEAR(blockLevel(block), referenceLevel(block), 1e-4) << trial;
    }
    const auto ones = bytesOf(0xFF, 48), zeros = bytesOf(0x00, 48), idle = bytesOf(0x96, 48);
    EXPECT_NEAR(blockLevel(ones.data()), 1.9945, 5e-4);
    EXPECT_NEAR(blockLevel(zeros.data()), -1.9945, 5e-4);
    EXPECT_NEAR(blockLevel(idle.data()), 0.0, 0.05);
}

TEST(DsdPeakLevelDetector, SteadyFullScaleMeasuresTheDcGainAndBurstsTheirEdge) {
    // A primed detector fed a steady all-ones stream measures the DC gain;
    // all zeros the same peak, negative.
    DsdPeakLevelDetector steady(2, 8192);
    const auto ones = bytesOf(0xFF, 400), zeros = bytesOf(0x00, 400);
    const uint8_t* p[2] = {ones.data(), zeros.data()};
    steady.prime(p);
    steady.feed(p, 400 * 8, 0);
    EXPECT_NEAR(steady.getMaxLevel(0), 1.9945f, 5e-4f);
    EXPECT_NEAR(steady.getMinLevel(1), -1.9945f, 5e-4f);

    // A burst inside idle: the search finds it where it starts, so the level
    // read is that of the burst's leading edge (with the filter's overshoot).
    DsdPeakLevelDetector det(1, 8192);
    std::vector<uint8_t> s = bytesOf(0x96, 500);
    for (int i = 0; i < 80; ++i) s[size_t(50 + i)] = 0xFF;
    for (int i = 0; i < 80; ++i) s[size_t(300 + i)] = 0x00;
    const uint8_t* q[1] = {s.data()};
    det.feed(q, uint32_t(s.size() * 8), 0);
    const float hi = det.getMaxLevel(0), lo = det.getMinLevel(0);
    EXPECT_GT(hi, 1.99f);
    EXPECT_LT(hi, 2.1f);
    EXPECT_LT(lo, -1.99f);
    EXPECT_GT(lo, -2.1f);
    // Reading closed the search: idle input from here on finds only idle levels.
    const auto idle = bytesOf(0x96, 400);
    const uint8_t* r[1] = {idle.data()};
    det.feed(r, 400 * 8, 0);
    EXPECT_LT(std::fabs(det.getMaxLevel(0)), 0.05f);
    EXPECT_LT(std::fabs(det.getMinLevel(0)), 0.05f);
    EXPECT_EQ(det.getMaxLevel(7), 0.0f);  // no such channel
}

TEST(DsdPeakLevelDetector, TheStreamIndexWrapsWithoutAChange) {
    // The same bursty stream through one detector starting at 0 and one
    // starting 3000 bytes below the 32-bit wrap: every window reads the same.
    std::mt19937 rng(11);
    std::vector<uint8_t> s(20 * 441);
    for (size_t k = 0; k < s.size(); ++k) s[k] = (k / 700) % 3 == 1 ? uint8_t(rng() | 0xC0) : 0x96;
    DsdPeakLevelDetectorMono plain(8192), wrapping(8192);
    wrapping.startStreamAt(0xFFFFFFFFu - 3000);
    for (size_t at = 0; at < s.size(); at += 441) {
        SCOPED_TRACE(at);
        plain.feed(&s[at], 441 * 8);
        wrapping.feed(&s[at], 441 * 8);
        EXPECT_EQ(wrapping.getMaxLevel(), plain.getMaxLevel());
        EXPECT_EQ(wrapping.getMinLevel(), plain.getMinLevel());
    }
}

// The search byte by byte with float sums, as the detector is defined: the
// detector must pick the same bytes for any block split, after a prime, across
// the ring's wrap and with searches closed at any point.
TEST(DsdPeakLevelDetector, PicksTheBytesOfTheByteByByteSearch) {
    struct Reference {
        std::vector<uint8_t> ring = std::vector<uint8_t>(1024, 0x96);
        uint32_t w = 0, maxIndex = 0, minIndex = 0;
        float sum = 0, maxSum = -64, minSum = 64;
        bool maxPending = false, minPending = false;
        void feed(const uint8_t* b, uint32_t n) {
            if (!maxPending) maxSum = -64, maxIndex = w, maxPending = true;
            if (!minPending) minSum = 64, minIndex = w, minPending = true;
            for (uint32_t k = 0; k < n; ++k, ++w) {
                ring[w & 1023] = b[k];
                sum += kDsdBitBalance[ring[(w - 20) & 1023]];
                sum -= kDsdBitBalance[ring[(w - 28) & 1023]];
                if (sum > maxSum) maxSum = sum, maxIndex = w;
                if (sum < minSum) minSum = sum, minIndex = w;
            }
        }
    };
    std::mt19937 rng(21);
    std::vector<uint8_t> s(40000);
    for (size_t k = 0; k < s.size(); ++k) {   // noise, bursts and steady stretches
        const size_t part = (k / 1500) % 4;
        s[k] = part == 0 ? uint8_t(rng()) : part == 1 ? uint8_t(rng() | 0xE0) : part == 2 ? 0x96 : uint8_t(rng() & 0x07);
    }
    for (bool primed : {false, true}) {
        SCOPED_TRACE(primed);
        DsdPeakLevelDetectorMono det(1024);
        Reference ref;
        size_t at = 0;
        if (primed) {
            det.prime(s.data());
            std::copy(s.begin(), s.begin() + 48, ref.ring.begin());
            ref.w = 48, ref.maxIndex = ref.minIndex = 47;
            for (int k = 20; k <= 27; ++k) ref.sum += kDsdBitBalance[s[size_t(k)]];
            ref.maxSum = ref.minSum = ref.sum;
            at = 48;
        }
        for (int round = 0; at < s.size(); ++round) {
            const size_t n = std::min<size_t>(s.size() - at, rng() % (round % 5 == 0 ? 3000 : 40));
            det.feed(&s[at], uint32_t(n * 8));
            ref.feed(&s[at], uint32_t(n));
            at += n;
            if (round % 3 == 0 && ref.maxPending) {
                ASSERT_EQ(det.getMaxLevel(), det.levelAt(ref.maxIndex)) << at;
                ref.maxPending = false;
            }
            if (round % 4 == 0 && ref.minPending) {
                ASSERT_EQ(det.getMinLevel(), det.levelAt(ref.minIndex)) << at;
                ref.minPending = false;
            }
        }
    }
}

TEST(DsdPeakMeter, WindowsLatencyAndReadsThatCountEachWindowOnce) {
    DsdPeakMeter m(1);
    EXPECT_EQ(m.window(), 84672u);
    m.setSampleRate(5644800);
    EXPECT_EQ(m.window(), 169344u);
    m.setSampleRate(2822400);
    const uint32_t w = m.window();
    const auto loud = bytesOf(0xFF, w / 8), quiet = bytesOf(0x96, w / 8);
    const uint8_t* L[1] = {loud.data()};
    const uint8_t* Q[1] = {quiet.data()};
    const float fullScaleDb = 20 * std::log10(1.9945f);

    EXPECT_EQ(m.getPeakDb(0), -200.0f);  // nothing complete yet

    // No latency: a loud window then quiet ones, read once: the loud one counts.
    m.process(1.0f, L, w);
    m.process(1.0f, Q, w);
    m.process(1.0f, Q, w);
    EXPECT_NEAR(m.getPeakDb(0), fullScaleDb, 0.3f);
    // No new window since: only the newest (quiet) value.
    EXPECT_LT(m.getPeakDb(0), -20.0f);

    // Two windows of latency: a burst shows two windows after it was processed.
    m.setLatency(2 * w);
    m.process(0.5f, L, w);  // the scale (gain and fade) applies to the reading
    EXPECT_EQ(m.getPeakDb(0), -200.0f);
    m.process(1.0f, Q, w);
    EXPECT_EQ(m.getPeakDb(0), -200.0f);
    m.process(1.0f, Q, w);
    EXPECT_NEAR(m.getPeakDb(0), fullScaleDb - 6.02f, 0.3f);

    // A DC offset is taken off before the level is read; a steady full-scale
    // stream is measured where it is, not at a position left from older data.
    m.setLatency(0);
    m.setDcOffset(0, 1.9945f);
    for (int i = 0; i < 3; ++i) m.process(1.0f, L, w);
    m.getPeakDb(0);
    m.process(1.0f, L, w);
    EXPECT_LT(m.getPeakDb(0), -40.0f);
    EXPECT_EQ(m.getPeakDb(3), -200.0f);
}

TEST(DsdDcOffsetDetector, MeanBitValueOnTheMeterScale) {
    DsdDcOffsetDetector d(3);
    EXPECT_EQ(d.getDcOffset(0), 0.0);  // nothing accumulated yet
    const auto ones = bytesOf(0xFF, 64), idle = bytesOf(0x96, 64), seven = bytesOf(0xFE, 64);
    const uint8_t* p[3] = {ones.data(), idle.data(), seven.data()};
    d.accumulate(p, 64 * 8);
    EXPECT_DOUBLE_EQ(d.getDcOffset(0), 2.0);
    EXPECT_DOUBLE_EQ(d.getDcOffset(1), 0.0);
    EXPECT_DOUBLE_EQ(d.getDcOffset(2), 1.5);
    EXPECT_EQ(d.getDcOffset(9), 0.0);
    d.reset();
    EXPECT_EQ(d.getDcOffset(0), 0.0);
}

TEST(DsdWideBuffer, FillFromWidensAndPadsWithIdle) {
    DsdWideBuffer wide(2);
    ConstantSource src(2, 0xF0, 1024);
    EXPECT_EQ(wide.fillFrom(src, 4096), 1024u);
    for (int c = 0; c < 2; ++c) {
        const float* f = wide.channelPointers()[c];
        EXPECT_EQ(wide.state(uint16_t(c)), kWideAsRead);
        EXPECT_EQ(f[0], 1.0f);
        EXPECT_EQ(f[3], 1.0f);
        EXPECT_EQ(f[4], -1.0f);
        EXPECT_EQ(f[1023], -1.0f);
        const float idle[8] = {1, -1, -1, 1, -1, 1, 1, -1};
        for (int k = 1024; k < 4096; ++k) ASSERT_EQ(f[k], idle[k % 8]) << k;
    }
    ConstantSource dry(2, 0xF0, 0);
    EXPECT_EQ(wide.fillFrom(dry, 4096), 0u);
    EXPECT_EQ(wide.state(0), kWideSilent);
    EXPECT_EQ(wide.channelPointers()[1][100], 0.0f);

    ConstantSource tooWide(3, 0xFF, 4096);  // more channels than the buffer: refused
    EXPECT_EQ(wide.fillFrom(tooWide, 4096), 0u);
}

TEST(DsdWideBuffer, GainAndFades) {
    DsdWideBuffer wide(1);
    ConstantSource ones(1, 0xFF, 4096);
    float* f = wide.channelPointers()[0];

    wide.fillFrom(ones, 4096);
    EXPECT_EQ(wide.applyFade(1.3f, 0.0f, 1), 1.0f);  // slope 0: clamped gain 1, nothing changes
    EXPECT_EQ(wide.state(0), kWideAsRead);
    wide.applyGain(-1.0f);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(wide.state(0), kWideAsRead);
    wide.applyGain(0.0f);
    EXPECT_EQ(wide.state(0), kWideSilent);

    // Rising from -0.2: silent until the linear ramp crosses 0, then squared.
    wide.fillFrom(ones, 4096);
    const float d = 1.0f / 2048;
    const float end = wide.applyFade(-0.2f, d, 1);
    EXPECT_NEAR(end, 1.0f, 1e-6f);
    EXPECT_EQ(f[0], 0.0f);
    EXPECT_EQ(f[409], 0.0f);                    // -0.2 + 409/2048 < 0
    EXPECT_GT(f[411], 0.0f);
    EXPECT_NEAR(f[1433], 0.25f, 1e-3f);  // (-0.2 + 1433/2048) squared
    EXPECT_EQ(wide.state(0), kWideProcessed);

    // Falling below zero with a negative slope: silence.
    wide.fillFrom(ones, 4096);
    EXPECT_EQ(wide.applyFade(0.0f, -d, 0), 0.0f);
    EXPECT_EQ(wide.state(0), kWideSilent);
}

TEST(DsdFilter, FilteredUntilFlushedThenSkipped) {
    DsdWideBuffer wide(1);
    DsdFilter filter(1);
    ConstantSource ones(1, 0xFF, 4096);
    wide.fillFrom(ones, 4096);
    EXPECT_EQ(wide.applyFilter(filter, 4096), 4096u);
    EXPECT_EQ(wide.state(0), kWideProcessed);
    EXPECT_NEAR(wide.channelPointers()[0][4000], 1.0f, 0.01f);  // DC passes at unity gain

    wide.clear();  // signal stops: the first silent block still flushes the filter
    wide.applyFilter(filter, 4096);
    EXPECT_EQ(wide.state(0), kWideProcessed);
    EXPECT_GT(wide.channelPointers()[0][10], 0.1f);  // the tail of the previous block
    wide.clear();
    wide.applyFilter(filter, 4096);
    EXPECT_EQ(wide.state(0), kWideSilent);
}

TEST(FadeCoeffCalculate, GainAndSlopePerBlock) {
    FadeCoeffCalculate f;
    f.fadeInStart = 1000;
    f.fadeInLength = 4000;
    f.fadeOutEnd = 100000;
    f.fadeOutLength = 10000;
    struct Case {
        int64_t p;
        float gain, slope;
    } cases[] = {
        {0, 0.0f, 0.0f},                    // before the fade-in, block ends before it
        {3000, 0.5f, 1.0f / 4000},          // inside the fade-in
        {10000, 1.0f, 0.0f},                // full level
        {95000, 0.5f, -1.0f / 10000},       // inside the fade-out
        {100000, 0.0f, 0.0f},               // past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        f.calculate(c.p, 512);
        EXPECT_NEAR(f.gain, c.gain, 1e-6f);
        EXPECT_NEAR(f.slope, c.slope, 1e-9f);
        EXPECT_EQ(f.blockEnd, c.p + 512);
    }
    f.calculate(600, 512);  // the block reaches into the fade-in: negative start gain, clamped later
    EXPECT_NEAR(f.gain, -400.0f / 4000, 1e-6f);
}
