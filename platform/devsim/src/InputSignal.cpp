#include <platform/devsim/InputSignal.h>

#include <platform/dsd/DsdBitOrder.h>

namespace platform::devsim {

void writeInputSignal(std::byte* out, const InputSignalLayout& layout, uint32_t channel, uint64_t firstFrame,
                      size_t frames) noexcept {
    for (size_t f = 0; f < frames; ++f, out += layout.stride) {
        const uint32_t word = inputSignalWord(channel, firstFrame + f);
        if (layout.dsd) {
            for (int i = 0; i < 4; ++i) {
                const auto b = static_cast<uint8_t>(word >> (24 - 8 * i));
                out[i] = std::byte{layout.lsbFirst ? reverseBits(b) : b};
            }
            continue;
        }
        // A narrower container keeps the upper bits, little-endian.
        const uint32_t skip = 4 - layout.bytesPerSample;
        for (uint32_t i = 0; i < layout.bytesPerSample; ++i)
            out[i] = std::byte{static_cast<uint8_t>(word >> (8 * (skip + i)))};
    }
}

}  // namespace platform::devsim
