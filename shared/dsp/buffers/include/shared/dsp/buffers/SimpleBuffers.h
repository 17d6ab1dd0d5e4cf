#pragma once
// Per-channel blocks of float samples and of DSD bytes: the work buffers of the
// main application's converters and modulators. At most 8 channels; each
// channel's array is 16-byte aligned so stages can run four-lane vector code
// over it; the pointers beyond the channel count are null.
#include <cstdint>

namespace Lumivex {

inline constexpr uint16_t kMaxBufferChannels = 8;

class CSimpleBufferPcm {
public:
    CSimpleBufferPcm(uint16_t channels, uint32_t samples);
    virtual ~CSimpleBufferPcm();
    CSimpleBufferPcm(const CSimpleBufferPcm&) = delete;
    CSimpleBufferPcm& operator=(const CSimpleBufferPcm&) = delete;

    virtual void Clear();
    void ClearChannel(uint16_t index);
    uint32_t Fill(const float* values);
    uint32_t AddOffsets(const float* values);

    float* const* GetChannels() const { return channels_; }
    // count_ never exceeds kMaxBufferChannels; saying so keeps the compiler's
    // bounds check from warning about an index past the array.
    float* GetChannel(uint16_t index) const {
        return index < count_ && index < kMaxBufferChannels ? channels_[index] : nullptr;
    }
    uint16_t GetChannelCount() const { return count_; }
    uint32_t GetSize() const { return size_; }

protected:
    float* channels_[kMaxBufferChannels] = {};
    uint16_t count_;
    uint32_t size_;
};

class CSimpleBufferDsd {
public:
    CSimpleBufferDsd(uint16_t channels, uint32_t bytes);
    virtual ~CSimpleBufferDsd();
    CSimpleBufferDsd(const CSimpleBufferDsd&) = delete;
    CSimpleBufferDsd& operator=(const CSimpleBufferDsd&) = delete;

    virtual void FillIdle();

    uint8_t* const* GetChannels() const { return channels_; }
    // count_ never exceeds kMaxBufferChannels; saying so keeps the compiler's
    // bounds check from warning about an index past the array.
    uint8_t* GetChannel(uint16_t index) const {
        return index < count_ && index < kMaxBufferChannels ? channels_[index] : nullptr;
    }
    uint16_t GetChannelCount() const { return count_; }
    uint32_t GetSize() const { return size_; }

protected:
    uint8_t* channels_[kMaxBufferChannels] = {};
    uint16_t count_;
    uint32_t size_;
};

}  // namespace Lumivex
