#pragma once
// What the studio's DSD player pulls from: a multichannel DSD source that can
// seek and knows each channel's DC offset. Counts and offsets are in 1-bit
// samples and multiples of 8.
#include <studio/engine/dsdbuffer/DsdSource.h>
#include <cstdint>

namespace Nerix {

class NerixPlayerInput : public DsdSource {
public:
    virtual uint32_t getSampleRate() = 0;
    virtual int64_t getLength() = 0;
    virtual int64_t getPosition() = 0;
    virtual int64_t setPosition(int64_t position) = 0;
    // Writes each channel's data from `offset` samples into its destination.
    virtual uint32_t readAt(uint8_t* const* destinations, uint32_t bits, uint32_t offset) = 0;
    virtual float getDcOffset(uint16_t channel) = 0;
};

}  // namespace Nerix
