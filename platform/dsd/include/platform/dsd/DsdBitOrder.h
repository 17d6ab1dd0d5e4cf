#pragma once
// A DSD byte read the other way round: its first sample moved from the most
// significant bit to the least (DSF's and an LSB-first driver's order) or back.
#include <cstdint>

namespace platform {

inline constexpr uint8_t reverseBits(uint8_t b) noexcept {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r |= uint8_t(0x80u >> i);
    return r;
}

}  // namespace platform
