/*
 * Converts one channel between a driver's sample layout and the host's float buffer. The
 * constructor reduces a sample type to depth, stride, byte order and a float flag, and the
 * conversions work from those fields alone. Both directions first try copyUnconverted, which takes
 * 1-bit and 32-bit float data; otherwise they switch on the depth and step through the driver
 * buffer by byteStride.
 */
#include <platform/asio/AsioSampleFormat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <platform/asio/AsioDsd.h>

namespace platform::asio {

// Starts from the member defaults (24 bits, 4 bytes, integer, little-endian), so a case need set
// only what differs: ASIOSTInt24LSB changes just the stride. The 64-bit types leave formatIsFloat
// false, since that flag selects a plain copy of 4-byte floats.
AsioSampleFormat::AsioSampleFormat(ASIOSampleType type) noexcept {
    switch (type) {
        case ASIOSTInt16MSB: byteStride = 2; littleEndian = false; bitDepth = 16; break;
        case ASIOSTInt24MSB: byteStride = 3; littleEndian = false; break;
        case ASIOSTInt32MSB: bitDepth = 32; littleEndian = false; break;
        case ASIOSTFloat32MSB: bitDepth = 32; littleEndian = false; formatIsFloat = true; break;
        case ASIOSTFloat64MSB: bitDepth = 64; byteStride = 8; littleEndian = false; break;
        case ASIOSTInt32MSB16: bitDepth = 16; littleEndian = false; break;
        case ASIOSTInt32MSB18:
        case ASIOSTInt32MSB20:
        case ASIOSTInt32MSB24: littleEndian = false; break;
        case ASIOSTInt16LSB: byteStride = 2; bitDepth = 16; break;
        case ASIOSTInt24LSB: byteStride = 3; break;
        case ASIOSTInt32LSB: bitDepth = 32; break;
        case ASIOSTFloat32LSB: bitDepth = 32; formatIsFloat = true; break;
        case ASIOSTFloat64LSB: bitDepth = 64; byteStride = 8; break;
        case ASIOSTInt32LSB16: bitDepth = 16; break;
        case ASIOSTDSDInt8LSB1: bitDepth = 1; littleEndian = true; break;
        case ASIOSTDSDInt8MSB1: bitDepth = 1; littleEndian = false; break;
        default: break;  // ASIOSTDSDInt8NER8 and unknown types keep the defaults
    }
}

namespace {

// Reads the low `bytes` bytes of a sample in the given order as a signed value
// in the top of an int32 (so one scale serves every width).
int32_t readSample(const uint8_t* p, int bytes, bool little) noexcept {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const uint8_t b = little ? p[i] : p[bytes - 1 - i];
        v |= uint32_t(b) << (8 * i);
    }
    // Puts the sample's sign bit at bit 31, so the caller's right shift extends the sign: bytes FF
    // FF become 0xFFFF0000, and shifting right by 16 gives -1.
    return int32_t(v << (32 - 8 * bytes));
}

// Stores the low bytes of v and drops the rest, which keeps two's complement intact: -1 in three
// bytes is FF FF FF.
void writeSample(uint8_t* p, int bytes, bool little, uint32_t v) noexcept {
    for (int i = 0; i < bytes; ++i) {
        const uint8_t b = uint8_t(v >> (8 * i));
        if (little)
            p[i] = b;
        else
            p[bytes - 1 - i] = b;
    }
}

// Clamps before rounding so that input beyond full scale saturates instead of wrapping. The range
// is symmetric: with 0x7fff, 2.0 gives 32767 and -1.0 gives -32767. The arithmetic is in double
// because a float cannot hold 0x7fffffff exactly.
int roundLimited(double maxVal, float x) noexcept {
    const double v = std::clamp(maxVal * double(x), -maxVal, maxVal);
    return int(std::lround(v));
}

void copyDsd(const uint8_t* src, uint8_t* dst, int samples, bool reverse) noexcept {
    // A negative count must stop here, as the cast to size_t below could make it a huge length.
    if (samples <= 0) return;
    if (reverse) {
        // A partial last byte still carries samples; keep it.
        const int bytes = (samples + 7) / 8;
        for (int i = 0; i < bytes; ++i) dst[i] = kBitReversal[src[i]];
    } else {
        // Whole bytes only: 12 samples copy one byte.
        std::memcpy(dst, src, size_t(samples / 8));
    }
}

// DSD and 32-bit float travel without conversion; true when the format is one of them.
bool copyUnconverted(const AsioSampleFormat& f, const uint8_t* src, uint8_t* dst, int samples) noexcept {
    if (f.isDsd()) {
        // The same flag serves both directions, because reversing a byte's bits twice restores it.
        copyDsd(src, dst, samples, f.littleEndian);
        return true;
    }
    if (f.formatIsFloat) {
        std::memcpy(dst, src, size_t(samples) * sizeof(float));
        return true;
    }
    return false;
}

}  // namespace

void AsioSampleFormat::convertToFloat(const void* srcV, float* dst, int samples) const noexcept {
    const auto* src = static_cast<const uint8_t*>(srcV);
    if (copyUnconverted(*this, src, reinterpret_cast<uint8_t*>(dst), samples)) return;
    switch (bitDepth) {
        case 16:
            // Reading scales by 1/32768 but writing by 32767, so a 1.0 sent out comes back as
            // about 0.99997.
            for (int i = 0; i < samples; ++i, src += byteStride)
                dst[i] = float((1.0 / 32768.0) * (readSample(src, 2, littleEndian) >> 16));
            break;
        case 24:
            for (int i = 0; i < samples; ++i, src += byteStride)
                dst[i] = float((1.0 / 0x7fffff) * (readSample(src, 3, littleEndian) >> 8));
            break;
        case 32:
            for (int i = 0; i < samples; ++i, src += byteStride)
                dst[i] = float((1.0 / 0x7fffffff) * readSample(src, 4, littleEndian));
            break;
        case 64:
            for (int i = 0; i < samples; ++i, src += byteStride) {
                uint8_t b[8];
                // Arranges the bytes in little-endian order, which the memcpy into d takes to be
                // the host's own.
                for (int k = 0; k < 8; ++k) b[k] = littleEndian ? src[k] : src[7 - k];
                double d;
                std::memcpy(&d, b, 8);
                dst[i] = float(d);
            }
            break;
        default: break;
    }
}

void AsioSampleFormat::convertFromFloat(const float* src, void* dstV, int samples) const noexcept {
    auto* dst = static_cast<uint8_t*>(dstV);
    // For DSD, src holds packed bits rather than floats, so it has to be dealt with before the
    // arithmetic below.
    if (copyUnconverted(*this, reinterpret_cast<const uint8_t*>(src), dst, samples)) return;
    switch (bitDepth) {
        case 16:
            for (int i = 0; i < samples; ++i, dst += byteStride)
                writeSample(dst, 2, littleEndian, uint32_t(roundLimited(0x7fff, src[i])));
            break;
        case 24:
            for (int i = 0; i < samples; ++i, dst += byteStride)
                writeSample(dst, 3, littleEndian, uint32_t(roundLimited(0x7fffff, src[i])));
            break;
        case 32:
            for (int i = 0; i < samples; ++i, dst += byteStride)
                writeSample(dst, 4, littleEndian, uint32_t(roundLimited(0x7fffffff, src[i])));
            break;
        case 64:
            for (int i = 0; i < samples; ++i, dst += byteStride) {
                // Not clamped, unlike the integer depths: 2.0 reaches the driver as 2.0.
                const double d = src[i];
                uint8_t b[8];
                std::memcpy(b, &d, 8);
                for (int k = 0; k < 8; ++k) dst[k] = littleEndian ? b[k] : b[7 - k];
            }
            break;
        default: break;
    }
}

void AsioSampleFormat::clear(void* dst, int samples) const noexcept {
    if (dst == nullptr || samples <= 0) return;
    // A run of zero bits is a constant extreme level in 1-bit audio, not silence, hence the idle
    // pattern. Eight samples share a byte, so 256 samples fill 32 bytes.
    if (isDsd())
        std::memset(dst, littleEndian ? platform::kDsdIdleByteLsbFirst : platform::kDsdIdleByte, size_t(samples / 8));
    else
        std::memset(dst, 0, size_t(samples) * size_t(byteStride));
}

}  // namespace platform::asio
