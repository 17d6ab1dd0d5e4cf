#pragma once
// What every host of the suite needs to carry 1-bit audio over ASIO: DSD rates,
// the I/O format request and the bit-reversal table (the idle pattern is
// platform::kDsdIdleByte, and kDsdIdleByteLsbFirst for an LSB-first driver).
#include <array>
#include <cstdint>

#include <platform/asio/Asio.h>
#include <platform/dsd/DsdBitOrder.h>
#include <platform/dsd/DsdIdle.h>

namespace platform::asio {

// A sample rate of at least this is a DSD rate: the device streams 1-bit data.
inline constexpr double kMinDsdRate = 2822400.0;
inline constexpr bool isDsdRate(double rate) noexcept { return rate >= kMinDsdRate; }

using platform::reverseBits;

// Entry b is b with its bit order reversed.
inline constexpr std::array<uint8_t, 256> kBitReversal = [] {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[size_t(b)] = reverseBits(uint8_t(b));
    return t;
}();

inline ASIOIoFormat makeIoFormat(ASIOIoFormatType type) noexcept {
    ASIOIoFormat f{};
    f.FormatType = type;
    return f;
}

// Asks the driver to stream in the given format; the driver's answer
// (ASE_SUCCESS when it switched).
inline ASIOError requestIoFormat(IASIO& driver, ASIOIoFormatType type) {
    ASIOIoFormat f = makeIoFormat(type);
    return driver.future(kAsioSetIoFormat, &f);
}

}  // namespace platform::asio
