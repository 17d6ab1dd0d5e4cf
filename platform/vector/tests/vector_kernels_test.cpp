#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/VectorKernels.h"

using namespace platform::vec;

namespace {

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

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

TEST(VectorKernels, BestFormIsChosenFromTheProcessor) {
    EXPECT_EQ(kernels().isa, cpuHasAvx2() ? Isa::Avx2 : Isa::Sse2);
    EXPECT_EQ(kernelsFor(Isa::Sse2).isa, Isa::Sse2);
}
