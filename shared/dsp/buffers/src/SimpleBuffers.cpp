/*
 * Gives each channel its own 16-byte aligned block, holding float PCM or DSD bytes, puts silence
 * in it at construction and frees it at destruction. The channel count is capped first, so loops
 * up to count_ only meet allocated blocks.
 */
#include "shared/dsp/buffers/SimpleBuffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "shared/dsp/helpers/AudioHelpers.h"

namespace Lumivex {
namespace {

// An empty buffer still gets 16 bytes. Aligned new[] must be paired with a delete[] of the same
// alignment, so change both functions together.
void* allocAligned(size_t bytes) { return ::operator new[](std::max<size_t>(bytes, 16), std::align_val_t{16}); }
void freeAligned(void* p) { ::operator delete[](p, std::align_val_t{16}); }

}  // namespace

CSimpleBufferPcm::CSimpleBufferPcm(uint16_t channels, uint32_t samples)
    : count_(std::min(channels, kMaxBufferChannels)), size_(samples) {
    for (uint16_t c = 0; c < count_; ++c) channels_[c] = static_cast<float*>(allocAligned(size_t{samples} * 4));
    dsp::ClearChannels(count_, channels_, size_);
}

CSimpleBufferPcm::~CSimpleBufferPcm() {
    for (float* p : channels_)
        if (p) freeAligned(p);
}

void CSimpleBufferPcm::Clear() { dsp::ClearChannels(count_, channels_, size_); }

void CSimpleBufferPcm::ClearChannel(uint16_t index) {
    // Channels from count_ upwards have no block to write to.
    if (index < count_) std::fill_n(channels_[index], size_, 0.0f);
}

uint32_t CSimpleBufferPcm::Fill(const float* values) { return dsp::FillChannels(count_, channels_, values, size_); }

uint32_t CSimpleBufferPcm::AddOffsets(const float* values) {
    return dsp::AddChannelOffsets(count_, channels_, values, size_);
}

CSimpleBufferDsd::CSimpleBufferDsd(uint16_t channels, uint32_t bytes)
    : count_(std::min(channels, kMaxBufferChannels)), size_(bytes) {
    for (uint16_t c = 0; c < count_; ++c) channels_[c] = static_cast<uint8_t*>(allocAligned(bytes));
    CSimpleBufferDsd::FillIdle();
}

CSimpleBufferDsd::~CSimpleBufferDsd() {
    for (uint8_t* p : channels_)
        if (p) freeAligned(p);
}

void CSimpleBufferDsd::FillIdle() {
    audiofile::FillDsdIdle(count_, channels_, size_, 0);
}

}  // namespace Lumivex
