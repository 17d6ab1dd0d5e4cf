#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "shared/dsp/filters/CFscBase.h"
#include "shared/dsp/filters/CLinearInterpolation.h"
#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"

namespace {

std::vector<float> sine(size_t n, double f, double fs, double amp = 0.5) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * f * i / fs));
    return v;
}

// The slow form: y(t) = sum over j of h[t - jU] x[j], with the prototype taps
// h (each rounded to float as the stage stores them), t in 1/U input samples.
double reference(const std::vector<float>& h, const std::vector<float>& x, int64_t t, int64_t U) {
    double y = 0.0;
    for (int64_t j = 0; j < int64_t(x.size()); ++j) {
        const int64_t k = t - j * U;
        if (k >= 0 && k < int64_t(h.size())) y += double(h[k]) * x[j];
    }
    return y;
}

std::vector<float> prototype(const CFscBase& s, uint32_t taps) {
    std::vector<float> h(taps);
    for (uint32_t i = 0; i < taps; ++i) h[i] = s.GetSubFilterTap(i % s.GetUpFactor(), i / s.GetUpFactor());
    return h;
}

}  // namespace

TEST(PolyphaseStage, DesignSplitsThePrototypeIntoPaddedPhases) {
    COversamplingFilter f(2);
    f.SetAttenuationDb(120.0);
    f.DesignOversampling(193, 44100, 22050, 2, -6.0206);
    EXPECT_EQ(f.GetSubFilterLength(), 100u);   // 97 rounded up to a multiple of 4
    EXPECT_EQ(f.GetDelay(), 48);
    EXPECT_EQ(f.GetSubFilterTap(0, 97), 0.0f);   // padding
    // Each phase carries about the wanted gain (here 0.5).
    for (uint32_t p = 0; p < 2; ++p) {
        double sum = 0.0;
        for (uint32_t m = 0; m < 100; ++m) sum += f.GetSubFilterTap(p, m);
        EXPECT_NEAR(sum, 0.5, 1e-3);
    }
    CFsConverter big(1);
    big.DesignPolyphase(4000, 48000, 20000, 2000, 1, 0.0);
    EXPECT_EQ(big.GetUpFactor(), 1283u);
}

TEST(PolyphaseStage, OversamplingMatchesTheSlowFormula) {
    COversamplingFilter f(1);
    f.SetAttenuationDb(120.0);
    f.DesignOversampling(57, 88200, 41000, 4, 0.0);
    const auto x = sine(300, 1000.0, 88200.0, 0.9);
    std::vector<float> y(1200);
    const float* in[] = {x.data()};
    float* out[] = {y.data()};
    EXPECT_EQ(f.Process(in, out, 1), 4u);
    const float* rest[] = {x.data() + 1};
    float* outRest[] = {y.data() + 4};
    EXPECT_EQ(f.Process(rest, outRest, 299), 1196u);
    const auto h = prototype(f, 57);
    for (int64_t t = 0; t < 1200; ++t) ASSERT_NEAR(y[t], reference(h, x, t, 4), 2e-6) << t;
}

TEST(PolyphaseStage, FsConverterCountsAndBlockInvariance) {
    CFsConverter a(1), b(1);
    for (CFsConverter* s : {&a, &b}) {
        s->SetAttenuationDb(100.0);
        s->DesignPolyphase(2000, 48000, 21000, 147, 160, 0.0);
    }
    const auto x = sine(48000, 997.0, 48000.0);
    std::vector<float> one(44200), blocks(44200);
    const float* in[] = {x.data()};
    float* o1[] = {one.data()};
    const uint32_t n1 = a.Process(in, o1, 48000);
    uint32_t n2 = 0;
    for (int k = 0; k < 48; ++k) {
        const float* bi[] = {x.data() + 1000 * k};
        float* bo[] = {blocks.data() + n2};
        n2 += b.Process(bi, bo, 1000);
    }
    EXPECT_NEAR(double(n1), 44100.0, 1.0);
    ASSERT_EQ(n1, n2);
    for (uint32_t i = 0; i < n1; ++i) ASSERT_EQ(one[i], blocks[i]) << i;
    // Output n sits at time n x 160 / 147 input samples: check a stretch.
    const auto h = prototype(a, 2000);
    for (int64_t n = 1000; n < 1010; ++n) EXPECT_NEAR(one[n], reference(h, x, n * 160, 147), 2e-6);
}

TEST(PolyphaseStage, OnlyEightChannelsAreProcessedAndModeIsRestored) {
    COversamplingFilter f(10);
    f.DesignOversampling(33, 44100, 20000, 2, 0.0);
    std::vector<std::vector<float>> in(10, std::vector<float>(16, 0.25f)), out(10, std::vector<float>(32, 7.0f));
    std::vector<const float*> ip;
    std::vector<float*> op;
    for (int c = 0; c < 10; ++c) {
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    const uint32_t before = platform::readMxcsr() & ~0x3Fu;
    EXPECT_EQ(f.Process(ip.data(), op.data(), 16), 32u);
    EXPECT_EQ(platform::readMxcsr() & ~0x3Fu, before);
    EXPECT_NE(out[7][31], 7.0f);
    EXPECT_EQ(out[8][0], 7.0f);
    EXPECT_EQ(out[9][31], 7.0f);
}

TEST(LinearInterpolation, RampsFromThePreviousSample) {
    CLinearInterpolation li(2, 4);
    const float x[] = {0.0f, 1.0f};
    float y[8];
    const float* in[] = {x, x};
    float* out[] = {y, y};
    EXPECT_EQ(li.Process(out, in, 2), 8u);
    const float expect[] = {0, 0, 0, 0, 0, 0.25f, 0.5f, 0.75f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(y[i], expect[i]);
    EXPECT_EQ(li.SetFactor(40), 32u);
    EXPECT_EQ(li.GetFactor(), 32u);
}

// Every factor gives p + (x - p) x (i / n) per output, in the stage's rounding,
// bit for bit across calls (factors of four run four outputs a vector).
TEST(LinearInterpolation, EveryOutputIsItsFormula) {
    std::vector<float> x(301);
    for (size_t j = 0; j < x.size(); ++j) x[j] = 0.7f * float(std::sin(0.37 * double(j))) + 1e-3f * float(j % 7);
    for (uint32_t n : {3u, 4u, 5u, 8u, 16u, 32u}) {
        SCOPED_TRACE(n);
        CLinearInterpolation li(1, n);
        std::vector<float> y(x.size() * n), want(y.size());
        uint32_t done = 0;
        for (uint32_t b : {1u, 100u, 200u}) {
            const float* in[] = {x.data() + done};
            float* out[] = {y.data() + done * n};
            ASSERT_EQ(li.Process(out, in, b), b * n);
            done += b;
        }
        std::vector<float> w(n);
        for (uint32_t i = 0; i < n; ++i) w[i] = float(i) / float(n);
        {
            platform::ScopedDspFloatMode mode;
            float p = 0.0f;
            for (size_t j = 0; j < x.size(); ++j) {
                for (uint32_t i = 0; i < n; ++i) want[j * n + i] = p + (x[j] - p) * w[i];
                p = x[j];
            }
        }
        EXPECT_EQ(y, want);
    }
}

// The oversampling stage runs its phases several at a time, and eight input
// times at once; each output must still be the vector kernels' dot product of
// its phase over the newest samples, bit for bit (the sign of a zero
// included), for any factor and phase length, across the ring's end, with
// silence, -0 and tiny samples whose products flush to zero.
TEST(PolyphaseStage, OversamplingPhasesAreTheKernelDotProducts) {
    std::vector<float> x = sine(2300, 997.0, 44100.0, 0.8);
    std::fill(x.begin(), x.begin() + 40, 0.0f);
    std::fill(x.begin() + 700, x.begin() + 1000, -0.0f);
    for (size_t j = 1000; j < 1100; ++j) x[j] = (j % 3 ? 1e-30f : -1e-30f) * float(j % 5);
    // Phase lengths 100, 16, 16, 20, 20, 20, 24, 244, 8 and 4; the low cutoffs
    // give taps of one sign, so a window of -0 gives products that are all -0.
    struct Row {
        int32_t taps;
        uint32_t up;
        int32_t cutoff;
    };
    // Every form the processor runs: eight times a vector, and sixteen where
    // AVX-512 is chosen.
    for (platform::vec::Isa isa : {platform::vec::Isa::Sse2, platform::vec::Isa::Avx2, platform::vec::Isa::Avx512})
    for (auto [taps, up, cutoff] : {Row{193, 2, 20000}, {57, 4, 20000}, {41, 3, 20000}, {81, 5, 20000},
                                    {129, 8, 20000}, {73, 4, 20000}, {137, 6, 20000}, {481, 2, 20000},
                                    {9, 2, 1500}, {57, 4, 1500}, {5, 2, 20000}, {105, 8, 20000}}) {
        platform::vec::selectKernels(isa);
        SCOPED_TRACE(testing::Message() << taps << " taps, up " << up << ", cutoff " << cutoff << ", form "
                                        << static_cast<int>(platform::vec::kernels().isa));
        COversamplingFilter f(1);
        f.DesignOversampling(taps, 44100, cutoff, up, 0.0);
        const uint32_t L = f.GetSubFilterLength();
        std::vector<float> y(x.size() * up);
        uint32_t done = 0;
        for (uint32_t b : {7u, 300u, 93u, 1200u, 5u, 695u}) {
            const float* in[] = {x.data() + done};
            float* out[] = {y.data() + done * up};
            ASSERT_EQ(f.Process(in, out, b), b * up);
            done += b;
        }
        ASSERT_EQ(done, x.size());
        std::vector<float> history(L - 1, 0.0f), want;
        history.insert(history.end(), x.begin(), x.end());
        platform::ScopedDspFloatMode mode;
        for (size_t j = 0; j < x.size(); ++j)
            for (uint32_t p = 0; p < up; ++p) {
                std::vector<float> h(L);
                for (uint32_t m = 0; m < L; ++m) h[L - 1 - m] = f.GetSubFilterTap(p, m);
                want.push_back(platform::vec::Dot(h.data(), history.data() + j, L));
            }
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(y[i]), std::bit_cast<uint32_t>(want[i])) << "output " << i;
    }
    platform::vec::selectBestKernels();
}
