#include <gtest/gtest.h>
#include <cmath>
#include "platform/fpu/FpuGuard.h"

namespace {

// volatile keeps the compiler from folding the arithmetic at compile time,
// which would round to nearest regardless of MXCSR.
// The low six bits of MXCSR are sticky status flags that arithmetic sets; the
// guard restores the control bits, so compare those.
uint32_t controlBits(uint32_t mxcsr) { return mxcsr & ~0x3Fu; }

[[gnu::noinline]] float divide(float a, float b) {
    volatile float x = a, y = b;
    return x / y;
}

TEST(ScopedDspFloatMode, RoundsTowardZeroAndRestoresCallersMode) {
    const uint32_t before = platform::readMxcsr();
    const float nearest = divide(2.0f, 3.0f);
    {
        platform::ScopedDspFloatMode guard;
        EXPECT_EQ(controlBits(platform::readMxcsr()), platform::kMxcsrDspMode);
        const float truncated = divide(2.0f, 3.0f);
        EXPECT_LT(truncated, nearest);   // 2/3 rounds up to nearest, down toward zero
        EXPECT_EQ(divide(-2.0f, 3.0f), -truncated);
    }
    EXPECT_EQ(controlBits(platform::readMxcsr()), controlBits(before));
}

TEST(ScopedDspFloatMode, FlushesDenormalsToZero) {
    platform::ScopedDspFloatMode guard;
    volatile float tiny = 1e-30f;
    volatile float result = tiny * 1e-10f;   // a denormal in the default mode
    EXPECT_EQ(result, 0.0f);
}

TEST(ScopedDspFloatMode, NestedGuardsRestoreInOrder) {
    const uint32_t before = platform::readMxcsr();
    {
        platform::ScopedDspFloatMode outer;
        {
            platform::ScopedDspFloatMode inner;
            EXPECT_EQ(controlBits(inner.savedMode()), platform::kMxcsrDspMode);
        }
        EXPECT_EQ(controlBits(platform::readMxcsr()), platform::kMxcsrDspMode);
    }
    EXPECT_EQ(controlBits(platform::readMxcsr()), controlBits(before));
}

}  // namespace

TEST(ScopedDspFloatMode, FlushModeKeepsRoundToNearest) {
    const uint32_t before = platform::readMxcsr();
    const float nearest = divide(2.0f, 3.0f);
    {
        platform::ScopedDspFloatMode guard(platform::kMxcsrFlushMode);
        EXPECT_EQ(controlBits(platform::readMxcsr()), platform::kMxcsrFlushMode);
        EXPECT_EQ(divide(2.0f, 3.0f), nearest);
        volatile float tiny = 1e-30f;
        volatile float result = tiny * 1e-10f;
        EXPECT_EQ(result, 0.0f);
    }
    EXPECT_EQ(controlBits(platform::readMxcsr()), controlBits(before));
}
