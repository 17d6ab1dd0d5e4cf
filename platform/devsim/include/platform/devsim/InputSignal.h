#pragma once
// The known signal a simulated device's inputs can carry in place of what its
// outputs play, so that a recording can be compared with what came in,
// sample by sample.
//
// Every input channel c carries its own stream of 32-bit words, one per
// device frame n, counted from 0 at the start of each stream (an
// IOCTL_ASIO_START_STREAM, or the DAC's pins starting to run):
//
//     x = n + (c + 1) * 0x9E3779B9                        (32-bit arithmetic)
//     x ^= x >> 16;  x *= 0x7FEB352D;  x ^= x >> 15;  x *= 0x846CA68B;  x ^= x >> 16
//     word(c, n) = x ^ (c * 0x6A09E667)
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
// The words look random and depend on both the channel and the frame, and
// the mixing can be undone: a word tells the frame it belongs to, so a take
// is placed in the signal from a few of its samples, and a swapped channel,
// a lost, repeated or reordered buffer and a wrong bit or byte order all
// show as a difference.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::devsim {

inline constexpr uint32_t kInputSignalChannelStep = 0x9E3779B9u;
// Keeps one channel's stream from being another's a fixed number of frames on.
inline constexpr uint32_t kInputSignalChannelMask = 0x6A09E667u;

constexpr uint32_t inputSignalWord(uint32_t channel, uint64_t frame) noexcept {
    uint32_t x = static_cast<uint32_t>(frame) + (channel + 1) * kInputSignalChannelStep;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x ^ channel * kInputSignalChannelMask;
}

// The frame (modulo 2^32) whose word on channel is this one.
constexpr uint32_t inputSignalFrame(uint32_t channel, uint32_t word) noexcept {
    uint32_t x = word ^ channel * kInputSignalChannelMask;
    x ^= x >> 16;
    x *= 0x43021123u;  // the inverse of 0x846CA68B modulo 2^32
    x ^= (x >> 15) ^ (x >> 30);
    x *= 0x1D69E2A5u;  // the inverse of 0x7FEB352D
    x ^= x >> 16;
    return x - (channel + 1) * kInputSignalChannelStep;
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

// A recording of a device's inputs, channel c of the take being input c.
struct SignalTake {
    bool dsd = true;        // units are DSD bytes, first sample in the top bit
    uint32_t pcmBits = 32;  // else PCM samples of 16, 24 or 32 bits
    // How far a PCM sample may be from the signal's, in its last bit: 0 for
    // a path that keeps the upper bits, 1 for one that rounds to them (a
    // path through 32-bit floats).
    uint32_t pcmTolerance = 0;
    uint32_t channels = 0;
    size_t length = 0;      // units per channel
    // Unit i of channel c: a DSD byte, or a PCM sample's bits (unsigned).
    std::function<uint32_t(uint32_t channel, size_t i)> unit;
};

// A stretch of the take that is the signal without a break: every channel
// holds its own input's units from signalIndex on (a DSD byte or a PCM
// sample, counted from its stream's start).
struct SignalStretch {
    size_t takeIndex = 0;
    uint64_t signalIndex = 0;
    size_t length = 0;
};

struct SignalComparison {
    std::vector<SignalStretch> stretches;  // in the take's order, covering it up to the problem
    std::string problem;                   // empty when every unit of the take is in a stretch
};

// Splits the take into the stretches of the signal it is made of. A take
// that is the signal from a gapless stream is one stretch; each lost or
// repeated buffer, or a new stream, starts another. A unit that belongs to
// no stretch (a channel that holds another's signal, or none) ends the
// comparison with a problem that says where and what.
SignalComparison compareWithInputSignal(const SignalTake& take);

}  // namespace platform::devsim
