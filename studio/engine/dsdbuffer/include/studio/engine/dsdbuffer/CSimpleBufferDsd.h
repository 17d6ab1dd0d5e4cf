#pragma once
// A fixed block of DSD bytes per channel (the recorder's 4096-byte transfer
// block, the import thread's blocks). Buffers are 16-byte aligned and start
// out holding the idle pattern.
#include <cstdint>
#include <memory>
#include <vector>

#include <studio/engine/dsdbuffer/DsdSource.h>

namespace Nerix {

class CSimpleBufferDsd : public DsdSource {
public:
    // With roundToPowerOfTwo the size becomes the smallest power of two at
    // least bytesPerChannel, and at least 2.
    CSimpleBufferDsd(uint32_t bytesPerChannel, uint16_t channels, bool roundToPowerOfTwo);
    ~CSimpleBufferDsd() override;
    CSimpleBufferDsd(const CSimpleBufferDsd&) = delete;
    CSimpleBufferDsd& operator=(const CSimpleBufferDsd&) = delete;

    uint16_t getNumChannels() const override { return uint16_t(channels_.size()); }
    // Copies bits/8 bytes from the start of each channel; returns (bits/8)*8.
    uint32_t read(uint8_t* const* destinations, uint32_t bits) override;
    // Fills every channel with the idle pattern.
    virtual void Clear();
    // Lets the source write into the channel buffers; returns what it delivered.
    virtual uint32_t FillFrom(DsdSource& source, uint32_t bits);

    uint8_t* const* channelPointers() const { return channels_.data(); }
    uint32_t bytesPerChannel() const { return bytesPerChannel_; }
    uint8_t* channel(uint16_t index) const { return index < channels_.size() ? channels_[index] : nullptr; }

private:
    std::vector<uint8_t*> channels_;
    uint32_t bytesPerChannel_ = 0;
};

}  // namespace Nerix
