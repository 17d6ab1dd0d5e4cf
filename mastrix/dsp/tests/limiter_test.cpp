// The mastering limiter: block timing, its N-sample delay, the ceiling, the
// gain for quiet signals and the release time.
#include <mastrix/dsp/MasteringLimiter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

using mastrix::MasteringLimiter;

namespace {
void run(MasteringLimiter& l, std::vector<double>& a, std::vector<double>& b, uint32_t piece = 333) {
    for (size_t from = 0; from < a.size(); from += piece) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(piece, a.size() - from));
        double* ch[2] = {a.data() + from, b.data() + from};
        l.Process(ch, n);
    }
}
}  // namespace

TEST(Limiter, DesignFollowsTheRate) {
    MasteringLimiter l;
    EXPECT_EQ(l.GetBlockLength(), 512u);
    l.SetRate(352800);
    EXPECT_EQ(l.GetBlockLength(), 470u);
    EXPECT_FLOAT_EQ(l.GetReleaseCoeff(), static_cast<float>(std::pow(0.1, 1.0 / 35280.0)));
    const auto& w = l.Window();
    EXPECT_NEAR(std::accumulate(w.begin(), w.begin() + 471, 0.0), 1.0, 1e-6);
    EXPECT_EQ(w[471], 0.0f);
    EXPECT_FLOAT_EQ(w[0], w[470]);  // symmetric
    std::vector<double> a(1000, 0.1), b(1000, 0.1);
    double* ch[2] = {a.data(), b.data()};
    l.Process(ch, 1000);  // two blocks of 470, 60 samples collected
    EXPECT_EQ(l.GetPosition(), 60u);
    // Right after a reset the first N outputs are zero.
    for (size_t i = 0; i < 470; ++i) ASSERT_EQ(a[i], 0.0) << i;
}

// Below the threshold the gain settles at 1 and the signal comes out N
// samples late. The release recursion runs in single precision, where
// (1 - releaseCoeff) carries a relative error of some 1e-3, so the settled
// gain is 1 within that.
TEST(Limiter, QuietSignalPassesNSamplesLate) {
    MasteringLimiter l;
    l.SetRate(352800);
    const size_t n = 352800;  // the gain has long settled after 1 s
    std::vector<double> in(n), a(n), b(n);
    for (size_t i = 0; i < n; ++i) in[i] = 0.5 * std::sin(2 * M_PI * 997.0 * double(i) / 352800.0);
    a = in;
    b = in;
    run(l, a, b);
    for (size_t o = n - 20000; o < n; o += 7) ASSERT_NEAR(a[o], in[o - 470], 1e-3 * 0.5) << o;
}

TEST(Limiter, OutputNeverExceedsTheCeilingAndQuietPassagesAreRaised) {
    MasteringLimiter l;
    l.SetRate(384000);
    l.SetThresholdDb(-6.0f);
    l.SetOutputGainDb(-1.0f);
    const double ceiling = std::pow(10.0, -1.0 / 20.0);
    const size_t n = 384000;
    std::vector<double> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / 384000.0;
        const double amp = t < 0.5 ? 0.1 : 1.6 * (0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t));
        a[i] = amp * std::sin(2 * M_PI * 440.0 * t);
        b[i] = amp * std::sin(2 * M_PI * 660.0 * t + 1.0);
    }
    const std::vector<double> in = a;
    run(l, a, b, 1024);
    double peak = 0.0;
    for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(a[i]), std::fabs(b[i])});
    EXPECT_LE(peak, ceiling);
    // The quiet part (0.1 < threshold 0.501) is raised by 1 / 0.501 once the gain has risen.
    const double raised = 1.0 / std::pow(10.0, -6.0 / 20.0) * ceiling;
    for (size_t o = 150000; o < 190000; o += 101) ASSERT_NEAR(a[o], in[o - 512] * raised, 2e-4) << o;
}

// After a loud passage the gain covers 90 % of the way back in the release
// time (100 ms): measured on DC levels, where out / in is the applied gain.
TEST(Limiter, ReleaseCoversNinetyPercentInTheReleaseTime) {
    MasteringLimiter l;
    l.SetRate(352800);
    const size_t loud = 141120, quiet = 105840, n = loud + quiet;  // 0.4 s, then 0.3 s
    std::vector<double> a(n), b(n);
    for (size_t i = 0; i < n; ++i) a[i] = b[i] = i < loud ? 1.8 : 0.1;
    run(l, a, b, 470 * 3);
    const size_t N = 470;
    const double g0 = 1.0 / 1.8;
    EXPECT_NEAR(a[loud - 1000 + N] / 1.8, g0, 2e-3 * g0);
    // The target is 1 from input sample loud + N + 1; the smoothing window
    // centres the gain of sample k about N / 2 + 1 samples earlier.
    const size_t k = loud + N + 1 + 35280 + N / 2 + 1;
    EXPECT_NEAR(a[k + N] / 0.1, 1.0 - (1.0 - g0) * 0.1, 2e-3);
    EXPECT_GT(a[k + N - 2000] / 0.1, 0.5);
    EXPECT_LT(a[k + N - 2000] / 0.1, 1.0 - (1.0 - g0) * 0.1);
}

namespace {
// The block step written out plainly from its description: the sliding
// maximum by brute force, the smoothing as a plain sum.
struct ReferenceLimiter {
    uint32_t n;
    float r, threshold, state = 0.0f;
    double outputGain;
    std::vector<float> window, peaks, gains;
    std::vector<double> in[2], out[2];
    uint32_t position = 0;

    ReferenceLimiter(uint32_t rate, float releaseMs, float thresholdDb, float outputDb)
        : n(rate == 352800 ? 470 : 512), r(float(std::pow(0.1, 1000.0 / (double(releaseMs) * rate)))),
          threshold(float(std::pow(10.0, thresholdDb / 20.0))), outputGain(std::pow(10.0, outputDb / 20.0)),
          window(n + 1), peaks(2 * n + 1, 0.0f), gains(2 * n + 1, 0.0f) {
        for (uint32_t i = 0; i <= n; ++i)
            window[i] = float((1.0 - std::cos(2.0 * M_PI * (i + 1) / (n + 2.0))) / (n + 2.0));
        for (int c = 0; c < 2; ++c) in[c].assign(n, 0.0), out[c].assign(n, 0.0);
    }
    void sample(double& a, double& b) {
        in[0][position] = a;
        in[1][position] = b;
        a = out[0][position];
        b = out[1][position];
        if (++position < n) return;
        position = 0;
        for (uint32_t k = 0; k < n; ++k)
            peaks[n + 1 + k] = std::max(std::fabs(float(in[0][k])), std::fabs(float(in[1][k])));
        std::vector<float> target(n);
        for (uint32_t k = 0; k < n; ++k) {
            float m = 0.0f;
            for (uint32_t i = k; i <= k + n; ++i) m = std::max(m, peaks[i]);
            target[k] = 1.0f / std::max(m, threshold);
        }
        std::copy(peaks.begin() + n, peaks.end(), peaks.begin());
        for (uint32_t k = 0; k < n; ++k) {
            float g = std::min(target[k], (1.0f - r) * target[k] + r * state);
            if (std::fabs(g) < 1.1754944e-38f) g = 0.0f;
            state = g;
            gains[n + 1 + k] = g;
        }
        for (uint32_t k = 0; k < n; ++k) {
            double applied = 0.0;
            for (uint32_t i = 0; i <= n; ++i) applied += double(gains[k + i] * window[i]);
            for (int c = 0; c < 2; ++c) out[c][k] = std::clamp(in[c][k] * applied, -1.0, 1.0) * outputGain;
        }
        std::copy(gains.begin() + n, gains.end(), gains.begin());
    }
};
}  // namespace

TEST(Limiter, MatchesAPlainReferenceOfTheBlockStep) {
    for (uint32_t rate : {352800u, 384000u}) {
        SCOPED_TRACE(rate);
        MasteringLimiter l;
        l.SetRate(rate);
        l.SetReleaseMs(5.0f);
        l.SetThresholdDb(-3.0f);
        l.SetOutputGainDb(-0.5f);
        ReferenceLimiter ref(rate, 5.0f, -3.0f, -0.5f);
        const size_t n = 30000;
        std::vector<double> a(n), b(n);
        for (size_t i = 0; i < n; ++i) {
            const double burst = (i / 2500) % 3 == 1 ? 1.7 : 0.2;  // loud bursts between quiet passages
            a[i] = burst * std::sin(0.013 * double(i));
            b[i] = 0.6 * burst * std::sin(0.029 * double(i) + 0.4);
        }
        std::vector<double> ra = a, rb = b;
        for (size_t i = 0; i < n; ++i) ref.sample(ra[i], rb[i]);
        run(l, a, b, 777);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_NEAR(a[i], ra[i], 1e-12) << i;
            ASSERT_NEAR(b[i], rb[i], 1e-12) << i;
        }
    }
}
