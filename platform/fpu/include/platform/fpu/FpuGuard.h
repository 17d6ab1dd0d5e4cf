#pragma once
// The floating-point mode of the DSP kernels: round toward zero, flush-to-zero,
// denormals-are-zero and every exception masked. Bit-exact DSD output depends on
// the kernels running in exactly this mode, and the caller's mode must come back
// on every path out of a kernel, so the mode is only ever set through this guard.
#include <cstdint>
#include <xmmintrin.h>

namespace platform {

inline constexpr uint32_t kMxcsrExceptionMasks = 0x1F80u;
inline constexpr uint32_t kMxcsrRoundTowardZero = 0x6000u;
inline constexpr uint32_t kMxcsrFlushToZero = 0x8000u;
inline constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040u;
inline constexpr uint32_t kMxcsrDspMode =
    kMxcsrExceptionMasks | kMxcsrRoundTowardZero | kMxcsrFlushToZero | kMxcsrDenormalsAreZero;
// The same without the rounding change: flush-to-zero and denormals-are-zero
// in round-to-nearest, for kernels whose results are defined in the default
// rounding (the remastering library's stages).
inline constexpr uint32_t kMxcsrFlushMode = kMxcsrExceptionMasks | kMxcsrFlushToZero | kMxcsrDenormalsAreZero;

inline uint32_t readMxcsr() noexcept { return _mm_getcsr(); }
inline void writeMxcsr(uint32_t value) noexcept { _mm_setcsr(value); }

class ScopedDspFloatMode {
public:
    ScopedDspFloatMode() noexcept : saved_(readMxcsr()) { writeMxcsr(kMxcsrDspMode); }
    // Another mode for the kernel's duration, e.g. kMxcsrFlushMode.
    explicit ScopedDspFloatMode(uint32_t mode) noexcept : saved_(readMxcsr()) { writeMxcsr(mode); }
    ~ScopedDspFloatMode() { writeMxcsr(saved_); }
    ScopedDspFloatMode(const ScopedDspFloatMode&) = delete;
    ScopedDspFloatMode& operator=(const ScopedDspFloatMode&) = delete;

    uint32_t savedMode() const noexcept { return saved_; }

private:
    uint32_t saved_;
};

}  // namespace platform
