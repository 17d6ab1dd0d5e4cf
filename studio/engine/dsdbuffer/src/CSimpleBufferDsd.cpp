/*
 * Allocates one aligned block per channel and hands out whole bytes from its start. There is no
 * read position: repeated reads return the same bytes until Clear, FillFrom or a write through the
 * channel pointers changes them.
 */
#include <studio/engine/dsdbuffer/CSimpleBufferDsd.h>

#include <cstring>
#include <new>
#include <platform/dsd/DsdIdle.h>
#include <shared/dsp/helpers/AudioHelpers.h>

namespace Nerix {

namespace {
constexpr std::align_val_t kAlignment{16};

// Doubles from 2, so 3000 gives 4096. The bound at 2^31 keeps the shift from reaching 0, which
// would loop forever.
uint32_t roundUpToPowerOfTwo(uint32_t n) {
    uint32_t size = 2;
    while (size < n && size < (1u << 31)) size <<= 1;
    return size;
}
}  // namespace

CSimpleBufferDsd::CSimpleBufferDsd(uint32_t bytesPerChannel, uint16_t channels, bool roundToPowerOfTwo)
    : bytesPerChannel_(roundToPowerOfTwo ? roundUpToPowerOfTwo(bytesPerChannel) : bytesPerChannel) {
    channels_.reserve(channels);
    for (uint16_t c = 0; c < channels; ++c) {
        auto* p = static_cast<uint8_t*>(::operator new(bytesPerChannel_ == 0 ? 1 : bytesPerChannel_, kAlignment));
        std::memset(p, platform::kDsdIdleByte, bytesPerChannel_);
        channels_.push_back(p);
    }
}

CSimpleBufferDsd::~CSimpleBufferDsd() {
    // Memory from the aligned operator new must be released with the same alignment.
    for (auto* p : channels_) ::operator delete(p, kAlignment);
}

uint32_t CSimpleBufferDsd::read(uint8_t* const* destinations, uint32_t bits) {
    uint32_t bytes = bits / 8;
    if (bytes > bytesPerChannel_) bytes = bytesPerChannel_;
    dsp::CopyChannelBytes(static_cast<uint16_t>(channels_.size()), destinations, channels_.data(), bytes);
    return bytes * 8;
}

void CSimpleBufferDsd::Clear() {
    for (auto* p : channels_) std::memset(p, platform::kDsdIdleByte, bytesPerChannel_);
}

uint32_t CSimpleBufferDsd::FillFrom(DsdSource& source, uint32_t bits) {
    // A 16-byte block asked to take 200 bits requests only 128 from the source.
    if (bits / 8 > bytesPerChannel_) bits = bytesPerChannel_ * 8;
    return source.read(channels_.data(), bits);
}

}  // namespace Nerix
