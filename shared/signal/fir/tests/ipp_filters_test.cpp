/*
 * Runs the linear-phase low-pass and the polyphase resampler on impulses and sines and compares
 * what comes out with the designed taps, rates and delays. Both filters carry history from one
 * Process call to the next, so the same stream is also fed in differently sized blocks and must
 * give identical samples. Design comes before Process in each test, and the value Process returns
 * is the number of samples written per channel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/fpu/FpuGuard.h"
#include "shared/signal/fir/LinearPhaseLpfIPP.h"
#include "shared/signal/fir/PolyphaseResamplingIPP.h"

namespace {

std::vector<float> sine(size_t n, double f, double fs, double amp = 0.5) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * f * i / fs));
    return v;
}

double rms(const float* p, size_t n) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s += double(p[i]) * p[i];
    return std::sqrt(s / n);
}

}  // namespace

TEST(LinearPhaseLpfIPP, DelayedImpulseResponseAndBlockInvariance) {
    LinearPhaseLpfIPP f(2);
    f.Design(352800, 44000, 138.0f, 129, 0.0f);
    ASSERT_EQ(f.GetTaps(), 129);
    std::vector<float> imp(3000, 0.0f);
    imp[0] = 1.0f;
    std::vector<float> out1(3000), out2(3000);
    const float* in[] = {imp.data(), imp.data()};
    float* o[] = {out1.data(), out2.data()};
    // An empty call must leave the history alone: the next call still starts with the first tap.
    EXPECT_EQ(f.Process(in, o, 0), 0);
    EXPECT_EQ(f.Process(in, o, 3000), 3000);
    // A unit impulse at sample 0 plays the taps back in order, and after 129 of them the output is
    // exactly zero.
    for (int i = 0; i < 129; ++i) EXPECT_EQ(out1[i], f.GetTapValues()[i]);
    EXPECT_EQ(out1[129], 0.0f);

    // Same stream in odd blocks after a reset.
    f.Reset();
    std::vector<float> blocks(3000);
    // Block sizes run 1, 4, 13, 40, 121, 364, 1093 and then the remaining 1364, so blocks both
    // shorter and longer than the 129 taps are covered.
    for (int done = 0, n = 1; done < 3000; done += n, n = std::min(n * 3 + 1, 3000 - done - 0)) {
        n = std::min(n, 3000 - done);
        const float* bi[] = {imp.data() + done, imp.data() + done};
        float* bo[] = {blocks.data() + done, out2.data() + done};
        f.Process(bi, bo, n);
    }
    EXPECT_EQ(blocks, out1);
}

TEST(PolyphaseResamplingIPP, RemasteringDesignParameters) {
    PolyphaseResamplingIPP r(1);
    EXPECT_EQ(r.Design(2822400, 158500, 120.0f, 105, 1, 8, 6.0f), 0);
    // The 105 taps asked for become a length of 104, and the history is 104 / 2 + 1 = 53.
    EXPECT_EQ(r.GetHistory(), 53u);
    EXPECT_EQ(r.GetLength(), 104u);
    EXPECT_EQ(r.GetOutputRate(), 352800u);
    EXPECT_FLOAT_EQ(r.GetRollOff(), static_cast<float>(317000.0 / 352800.0));
    EXPECT_NEAR(r.GetAlpha(), 12.26526f, 1e-4f);
    EXPECT_FLOAT_EQ(r.GetGain(), static_cast<float>(std::pow(10.0, 0.3)));
    // 21.5 dB lies just above the 21 dB limit, so the power-law branch is used with 21.5 - 21 =
    // 0.5.
    EXPECT_FLOAT_EQ(PolyphaseResamplingIPP::KaiserAlpha(21.5f), 0.5842f * std::pow(0.5f, 0.4f) + 0.07886f * 0.5f);
    r.Design(2822400, 158500, 120.0f, 105, 1, 8, 0.0f);
    EXPECT_EQ(r.GetGain(), 1.0f);
}

TEST(PolyphaseResamplingIPP, BlockSizeInvarianceAndLevel) {
    const auto x = sine(10000, 1000.0, 48000.0);
    PolyphaseResamplingIPP one(2), ten(2);
    one.Design(48000, 20000, 100.0f, 64, 147, 160, 0.0f);
    ten.Design(48000, 20000, 100.0f, 64, 147, 160, 0.0f);
    std::vector<float> a(10000), b(10000), c(10000), d(10000);
    const float* in[] = {x.data(), x.data()};
    float* oa[] = {a.data(), c.data()};
    // The low six MXCSR bits are sticky exception flags that ordinary arithmetic may set, so they
    // are masked out; the control bits must be the same after Process.
    const float mxcsr = static_cast<float>(platform::readMxcsr() & ~0x3Fu);
    EXPECT_EQ(one.Process(in, oa, 0), 0);
    const int na = one.Process(in, oa, 10000);
    EXPECT_EQ(static_cast<float>(platform::readMxcsr() & ~0x3Fu), mxcsr);
    int nb = 0;
    for (int k = 0; k < 10; ++k) {
        const float* bi[] = {x.data() + 1000 * k, x.data() + 1000 * k};
        // 1000 inputs make 918.75 outputs on average, so the count varies between calls and each
        // block is appended at the running total.
        float* bo[] = {b.data() + nb, d.data() + nb};
        nb += ten.Process(bi, bo, 1000);
    }
    ASSERT_EQ(na, nb);
    EXPECT_NEAR(na, 9187, 2);   // 10000 x 147 / 160, less the filter's delay
    for (int i = 0; i < na; ++i) ASSERT_EQ(a[i], b[i]) << i;
    // A 0.5 sine keeps its level (rms 0.3536) once the filter has filled.
    EXPECT_NEAR(rms(a.data() + 200, na - 200), 0.5 / std::sqrt(2.0), 2e-3);
}

// The output lags the input by (length / 2) x up / down output samples: an
// impulse comes out centred there, up or down.
TEST(PolyphaseResamplingIPP, OutputLagsByHalfTheFilterLength) {
    // The lag is taps / 2 x up / down: 48 x 8 = 384, 96 / 2 = 48 and 48 x 4 = 192. With the
    // impulse at input 100 the peaks fall at 1184, 98 and 592.
    struct Case { uint32_t rate, taps, up, down, lag; } cases[] = {
        {44100, 96, 8, 1, 384}, {705600, 192, 1, 2, 48}, {88200, 96, 4, 1, 192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        PolyphaseResamplingIPP r(1);
        // The cutoff is half the lower of the two rates, for example 176400 when 705600 is halved
        // to 352800.
        r.Design(c.rate, int32_t(std::min(c.rate, c.rate * c.up / c.down) / 2), 120.0f, c.taps, c.up, c.down, 0.0f);
        std::vector<float> in(512, 0.0f), out(512 * c.up + 8, 0.0f);
        in[100] = 1.0f;
        const float* ip[] = {in.data()};
        float* op[] = {out.data()};
        const int n = r.Process(ip, op, 512);
        int peak = 0;
        for (int i = 0; i < n; ++i)
            if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
        EXPECT_EQ(peak, int(100 * c.up / c.down + c.lag));
    }
}
