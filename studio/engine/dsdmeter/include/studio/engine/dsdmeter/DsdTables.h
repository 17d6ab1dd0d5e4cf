#pragma once
// Per-byte tables of the studio's 1-bit processing and the measuring filter
// that puts every DSD level on one scale: passband gain 2 (1.9945 at DC), so a
// full-scale stream measures +6.0 dB and 50 % modulation about 0 dB.
#include <array>
#include <cstdint>

#include <platform/asio/AsioDsd.h>
#include <platform/dsd/DsdExpand.h>

namespace Nerix {

// 2 x (one bits) - 8: the byte's contribution to the stream's mean.
extern const std::array<float, 256> kDsdBitBalance;
// The byte's 8 samples as +1.0/-1.0, most significant bit first (the
// platform's table, which the library's expansion uses too).
inline constexpr const auto& kDsdBitExpansion = platform::kDsdByteFloats;
// The byte with its bit order reversed (the ASIO device's table).
inline constexpr const auto& kDsdBitReversal = platform::asio::kBitReversal;

// The measuring filter: 384 taps, symmetric; these are the first 192.
inline constexpr int kDsdMeasuringFilterLength = 384;
const std::array<float, 192>& dsdMeasuringTaps();

// The measuring filter evaluated over 48 consecutive bytes (384 samples).
float blockLevel(const uint8_t* bytes48);

}  // namespace Nerix
