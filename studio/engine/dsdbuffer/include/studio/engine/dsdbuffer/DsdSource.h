#pragma once
// Every DSD byte source of the studio engine (block and ring buffers, the
// player's file set, per-block buffers) hands out data through this. Counts
// are in 1-bit samples and whole multiples of 8; one byte stream per channel,
// first sample in the most significant bit.
#include <cstdint>

namespace Nerix {

class DsdSource {
public:
    virtual uint16_t getNumChannels() const = 0;
    // Copies up to bits/8 bytes into each destination; returns the bits delivered.
    virtual uint32_t read(uint8_t* const* destinations, uint32_t bits) = 0;
    virtual ~DsdSource() = default;
};

}  // namespace Nerix
