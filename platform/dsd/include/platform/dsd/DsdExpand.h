#pragma once
// One DSD byte as the eight floats its bits stand for: the first sample in the
// most significant bit, a set bit +1.0, a clear one -1.0. A table of the 256
// bytes turns the expansion into one 32-byte copy per byte instead of a branch
// per bit.
#include <array>
#include <cstdint>
#include <cstring>

namespace platform {

inline constexpr std::array<std::array<float, 8>, 256> kDsdByteFloats = [] {
    std::array<std::array<float, 8>, 256> t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 8; ++j) t[b][j] = (b >> (7 - j)) & 1 ? 1.0f : -1.0f;
    return t;
}();

// Writes the eight floats of `b` to out[0..7].
inline void ExpandDsdByte(uint8_t b, float* out) { std::memcpy(out, kDsdByteFloats[b].data(), 8 * sizeof(float)); }

}  // namespace platform
