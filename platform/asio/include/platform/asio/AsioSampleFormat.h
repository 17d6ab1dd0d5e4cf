#pragma once
// How a host moves one channel between a driver buffer and the float buffers
// of its audio callback. PCM types are converted to and from floats at full
// scale ±1.0; the 1-bit DSD types are carried as raw bytes: n samples occupy
// n/8 bytes at the start of the float buffer's memory, always with the first
// sample in the most significant bit (LSB-first drivers are bit-reversed on
// the way), so that a DSD callback sees the same bytes whatever the driver.
#include <platform/asio/Asio.h>

namespace platform::asio {

struct AsioSampleFormat {
    AsioSampleFormat() = default;
    explicit AsioSampleFormat(ASIOSampleType type) noexcept;

    // Driver buffer (n samples) into the channel's float buffer.
    void convertToFloat(const void* src, float* dst, int samples) const noexcept;
    // The channel's float buffer into the driver buffer (n samples).
    void convertFromFloat(const float* src, void* dst, int samples) const noexcept;
    // Silence in the driver buffer: zeros for PCM, the idle pattern for DSD.
    void clear(void* dst, int samples) const noexcept;

    bool isDsd() const noexcept { return bitDepth == 1; }

    int bitDepth = 24;
    int byteStride = 4;
    bool formatIsFloat = false;
    // For DSD: true when the driver puts the first sample in the least significant bit.
    bool littleEndian = true;
};

}  // namespace platform::asio
