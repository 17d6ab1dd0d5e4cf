#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"

using namespace platform::vec;

namespace {

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Noise over twelve octaves of level, so that any change in the order of the
// additions shows in the low bits of the sums.
std::vector<float> wideNoise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::uniform_int_distribution<int> e(-6, 6);
    std::vector<float> v(n);
    for (auto& x : v) x = std::ldexp(d(rng), e(rng));
    return v;
}

std::vector<Isa> formsThisProcessorRuns() {
    std::vector<Isa> forms{Isa::Sse2};
    if (cpuHasAvx2()) forms.push_back(Isa::Avx2);
    return forms;
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

}  // namespace

// Every length (remainder paths included) and misaligned starts, both forms,
// against a double-precision reference.
TEST(VectorKernels, DotAndSymmetricDotMatchReferenceForEveryLength) {
    const auto a = noise(300, 1), b = noise(300, 2);
    for (Isa isa : {Isa::Sse2, Isa::Avx2}) {
        const Kernels& k = kernelsFor(isa);
        for (uint32_t n = 0; n <= 70; ++n) {
            for (uint32_t off : {0u, 1u, 3u}) {
                double ref = 0.0, sref = 0.0;
                const float* hi = b.data() + 200 + off;
                for (uint32_t i = 0; i < n; ++i) {
                    ref += double(a[off + i]) * b[off + i];
                    sref += double(a[off + i]) * (double(b[off + i]) + hi[-int(i)]);
                }
                EXPECT_NEAR(k.dot(a.data() + off, b.data() + off, n), ref, 1e-5) << n;
                EXPECT_NEAR(k.symmetricDot(a.data() + off, b.data() + off, hi, n), sref, 1e-5) << n;
            }
        }
    }
}

TEST(VectorKernels, FourWindowsGiveTheSingleResultsExactly) {
    const auto h = noise(120, 3), x = noise(1000, 4);
    for (Isa isa : {Isa::Sse2, Isa::Avx2}) {
        const Kernels& k = kernelsFor(isa);
        for (uint32_t n : {4u, 16u, 24u, 96u, 100u})
            for (uint32_t stride : {1u, 2u, 8u}) {
                float four[4];
                k.symmetricDot4(h.data(), x.data() + 10, x.data() + 400, n, stride, four);
                for (uint32_t i = 0; i < 4; ++i)
                    EXPECT_EQ(four[i], k.symmetricDot(h.data(), x.data() + 10 + i * stride, x.data() + 400 + i * stride, n));
            }
    }
}

// Every form against the baseline, bit for bit, for every length through the
// 32-, 16-, 8- and 4-wide blocks and the scalar tail, at misaligned starts.
TEST(VectorKernels, EveryFormGivesTheBaselineBits) {
    platform::ScopedDspFloatMode mode;   // the rounding the filters run with
    const auto a = wideNoise(400, 5), b = wideNoise(1200, 6);
    const Kernels& base = kernelsFor(Isa::Sse2);
    for (Isa isa : formsThisProcessorRuns()) {
        const Kernels& k = kernelsFor(isa);
        SCOPED_TRACE(static_cast<int>(isa));
        for (uint32_t n = 0; n <= 140; ++n)
            for (uint32_t off : {0u, 1u, 3u}) {
                const float* hi = b.data() + 600 + off;
                EXPECT_EQ(bits(k.dot(a.data() + off, b.data() + off, n)), bits(base.dot(a.data() + off, b.data() + off, n)))
                    << n << " " << off;
                EXPECT_EQ(bits(k.symmetricDot(a.data() + off, b.data() + off, hi, n)),
                          bits(base.symmetricDot(a.data() + off, b.data() + off, hi, n)))
                    << n << " " << off;
                for (uint32_t stride : {1u, 8u}) {
                    float four[4], baseFour[4];
                    k.symmetricDot4(a.data() + off, b.data() + off, hi, n, stride, four);
                    base.symmetricDot4(a.data() + off, b.data() + off, hi, n, stride, baseFour);
                    EXPECT_EQ(std::memcmp(four, baseFour, sizeof four), 0) << n << " " << off << " " << stride;
                }
            }
    }
}

TEST(VectorKernels, BestFormIsChosenFromTheProcessorAndCanBeForced) {
    const Isa best = cpuHasAvx512() ? Isa::Avx512 : cpuHasAvx2() ? Isa::Avx2 : Isa::Sse2;
    EXPECT_EQ(kernels().isa, best);
    EXPECT_EQ(kernelsFor(Isa::Sse2).isa, Isa::Sse2);
    EXPECT_EQ(kernelsFor(Isa::Avx2).isa, cpuHasAvx2() ? Isa::Avx2 : Isa::Sse2);
    selectKernels(Isa::Sse2);
    EXPECT_EQ(kernels().isa, Isa::Sse2);
    selectBestKernels();
    EXPECT_EQ(kernels().isa, best);
}

// A half-band filter's dot product from its odd taps and one polyphase branch
// gives, bit for bit, what the full symmetric product gives with the even
// taps exactly zero: every length through the 16- and 8-tap blocks and the
// tail, under the filters' rounding.
TEST(VectorKernels, HalfBandDotGivesTheFullProductsBits) {
    platform::ScopedDspFloatMode mode;
    const auto taps = wideNoise(300, 7), x = wideNoise(2000, 8);
    for (Isa isa : formsThisProcessorRuns()) {
        const Kernels& k = kernelsFor(isa);
        SCOPED_TRACE(static_cast<int>(isa));
        for (uint32_t n = 0; n <= 260; n += 2) {
            std::vector<float> h(n + 1, 0.0f), hOdd(n / 2 + 1, 0.0f);
            for (uint32_t i = 1; i < n; i += 2) h[i] = hOdd[i / 2] = taps[i];
            for (uint32_t off : {0u, 1u, 6u}) {
                // The full windows: lo from x[off], hi back from x[off + 2n]
                // (the newest sample of a window of 2n + 1).
                const float* lo = x.data() + off;
                const float* hi = x.data() + off + 2 * n;
                // The odd samples of both halves: one branch of x.
                std::vector<float> branch;
                for (uint32_t i = off + 1; i < off + 2 * n; i += 2) branch.push_back(x[i]);
                branch.push_back(0.0f);
                const float* bLo = branch.data();
                const float* bHi = n > 0 ? branch.data() + (n - 1) : branch.data();
                EXPECT_EQ(bits(k.halfBandDot(hOdd.data(), bLo, bHi, n)),
                          bits(kernelsFor(Isa::Sse2).symmetricDot(h.data(), lo, hi, n)))
                    << n << " " << off;
            }
        }
    }
}
