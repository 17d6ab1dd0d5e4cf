#pragma once
// The known signal a simulated device's inputs can carry in place of what its
// outputs play, so that a recording can be compared with what came in,
// sample by sample.
//
// Every input channel c carries its own stream of 32-bit words, one per
// device frame n, counted from 0 at the start of each stream (an
// IOCTL_ASIO_START_STREAM, or the DAC's pins starting to run):
//
//     z = n + (c + 1) * 0x9E3779B97F4A7C15              (64-bit arithmetic)
//     z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//     z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//     word(c, n) = (z ^ (z >> 31)) >> 32
//
// In PCM the word is the sample, a signed 32-bit value; a 24- or 16-bit
// container holds its upper 24 or 16 bits. In DSD a frame is 32 one-bit
// samples: the word's bits from the highest down, in time order, so the
// device sends its four bytes highest first (each byte's first sample in
// its top bit; a DAC buffer of least-significant-bit-first samples gets
// each byte's bits reversed). A take that holds DSD most-significant bit
// first (DSDIFF) thus holds inputSignalDsdByte(c, k) as its byte k, counted
// from the stream's start.
//
// The words look random and depend on both the channel and the frame: a few
// words in a row are found at one place of one channel's stream only, so a
// swapped channel, a lost, repeated or reordered buffer and a wrong bit or
// byte order all show as a difference.
#include <cstddef>
#include <cstdint>

namespace platform::devsim {

constexpr uint32_t inputSignalWord(uint32_t channel, uint64_t frame) noexcept {
    uint64_t z = frame + (uint64_t{channel} + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// Byte k of channel c's DSD, most significant bit first, from the stream's start.
constexpr uint8_t inputSignalDsdByte(uint32_t channel, uint64_t k) noexcept {
    return static_cast<uint8_t>(inputSignalWord(channel, k / 4) >> (24 - 8 * (k % 4)));
}

// How the samples of one channel are laid out in a buffer the device fills.
struct InputSignalLayout {
    uint32_t bytesPerSample = 4;  // PCM: 2, 3 or 4 (little-endian); DSD: 4 per frame
    bool dsd = false;
    bool lsbFirst = false;        // DSD bytes with their first sample in the lowest bit
    size_t stride = 4;            // bytes from one frame of the channel to the next
};

// Writes frames of channel's signal, starting at firstFrame, to out.
void writeInputSignal(std::byte* out, const InputSignalLayout& layout, uint32_t channel, uint64_t firstFrame,
                      size_t frames) noexcept;

}  // namespace platform::devsim
