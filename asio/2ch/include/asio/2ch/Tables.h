#pragma once
// The driver's rate, format, buffer-size and latency rules, as pure functions
// of their inputs so each row can be checked on its own.
#include <array>
#include <cstdint>
#include <span>

#include <asio/2ch/Ks.h>
#include <asio/common/RateLabels.h>
#include <platform/asio/Asio.h>

namespace varn::twoch {

// The rates canSampleRate accepts.
inline constexpr uint32_t kPcmRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr uint32_t kDsdRates[] = {2822400, 5644800};
// The labelled lists: a stored rate of the DSD list is put back as its
// thirty-second part when the driver goes or its guard starts; one of the
// PCM list is kept as it is.
using varn::common::kLabelledPcmRates;
inline constexpr std::array<varn::common::RateLabel, 2> kLabelledDsdRates{{{2822400, "2.8224MHz"}, {5644800, "5.6448MHz"}}};

// The sample formats with their display texts; the driver's logic does not
// read them. format: 0 PCM, 2 DSD.
struct FormatLabel {
    uint32_t bits;
    const char* text;
    platform::asio::ASIOSampleType sampleType;
    int32_t format;
};
inline constexpr std::array<FormatLabel, 3> kFormatLabels{{{24, "24 bits", platform::asio::ASIOSTInt24LSB, 0},
                                                           {32, "32 bits", platform::asio::ASIOSTInt32LSB, 0},
                                                           {8, "DSD", platform::asio::ASIOSTDSDInt8MSB1, 2}}};

inline constexpr uint32_t kMaxBufferSizeIndex = 62;
inline constexpr uint32_t kDefaultBufferSizeIndex = 14;

bool listed(std::span<const uint32_t> list, uint32_t value);

// 1 below 44100; rate / 44100 or rate / 48000 for a whole multiple; else 0.
// In DSD the rate is first divided by 32.
uint32_t RateMultiple(double rate, bool dsd);
// (index + 2) x 32 x m; 0 from index 63 on or for m = 0. In DSD the unit is
// one 32-bit word of DSD data per channel.
uint32_t BufferSizeForIndex(uint32_t index, double rate, bool dsd);
// The code the render pin gets for a buffer of bufferBytes (frames in PCM,
// bytes per channel in DSD): 1 up to 255 periods' worth, then log2 - 6.
uint32_t BufferSizeCode(uint32_t deviceBufferSize, double rate, bool dsd);

// PCM: 16, 24 or 32 bits; DSD: 32 bits (eight samples a byte, MSB first).
// -1 when there is none.
platform::asio::ASIOSampleType SampleTypeFor(uint32_t bits, bool dsd);

WaveFormatExtensible BuildPinFormat(uint32_t channels, double rate, uint32_t bits, uint32_t validBits,
                                    platform::asio::ASIOSampleType type);

struct LatencyRow {
    uint32_t rate, lower, upper;
    double msLower, msUpper;
};
// Table A serves buffers of index below 30, table B the others.
const LatencyRow* findLatencyRow(bool tableB, uint32_t rate);

struct Latencies {
    int32_t input = 0, output = 0;
};
// hostBufferSize in the host's unit (frames, DSD samples in DSD). At a rate
// without a row the round trip counts as 0, so the output latency is the
// input latency negated.
Latencies ComputeLatencies(uint32_t hostBufferSize, double rate, bool dsd);

}  // namespace varn::twoch
