#pragma once
// The multi-channel family's rules for rates, buffer sizes, sample types,
// channel names and latencies, and its two device models. Shared by the
// driver and the control panel.
#include <asio/common/RateLabels.h>
#include <platform/asio/Asio.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace varn_asio::ex {

// Device rates that may be asked of a device, ascending.
inline constexpr std::array<uint32_t, 13> kStandardRates = {32000,  44100,  48000,  88200,   96000,   176400,  192000,
                                                            352800, 384000, 705600, 768000, 1411200, 1536000};
// ASIO rates accepted in DSD format: 32 times a device rate.
inline constexpr std::array<uint32_t, 10> kDsdRates = {2822400, 5644800, 11289600, 22579200, 45158400,
                                                       3072000, 6144000, 12288000, 24576000, 49152000};
// The display texts of every DSD rate, ascending. The first eight are the
// labelled DSD rates: with the labelled PCM rates they decide how a stored
// rate is put back at release. The control panel lists the whole table.
inline constexpr std::array<varn::common::RateLabel, 10> kDsdRateLabels{{{2822400, "2.8224MHz"},
                                                                         {3072000, "3.0720MHz"},
                                                                         {5644800, "5.6448MHz"},
                                                                         {6144000, "6.1440MHz"},
                                                                         {11289600, "11.2896MHz"},
                                                                         {12288000, "12.2880MHz"},
                                                                         {22579200, "22.5792MHz"},
                                                                         {24576000, "24.5760MHz"},
                                                                         {45158400, "45.1584MHz"},
                                                                         {49152000, "49.1520MHz"}}};
inline constexpr std::span<const varn::common::RateLabel, 8> kLabelledDsdRates{kDsdRateLabels.data(), 8};
using varn::common::kLabelledPcmRates;

inline constexpr uint32_t kBufferSizeIndexCount = 32;
inline constexpr uint32_t kDefaultBufferSizeIndex = 7;

struct ModelLatencyRow {
    int32_t rate, inputExtra, bufferLow, roundTripLow, bufferHigh, roundTripHigh;
};

struct DeviceModelEntry {
    const char16_t* hardwareId;
    const char* inputNamePrefix;   // "<prefix> N" for N = 1..channels, or none
    const char* outputNamePrefix;
    uint32_t namedChannels;
    std::span<const ModelLatencyRow> latencyRows;

    const ModelLatencyRow* row(uint32_t rate) const;
};

// The first model whose hardware id occurs in the instance id (case-sensitive).
const DeviceModelEntry* findModel(std::u16string_view instanceId);
// Frames the V.E.L.U.M. processing adds at a device rate (PCM only), or 0.
uint32_t processingDelay(uint32_t deviceRate);

// Rate multiple: the rate (over 32 in DSD) as a multiple of 44100 or 48000;
// 1 below 44100; 0 for any other rate.
uint32_t rateMultiple(uint32_t rate, bool dsd);
// Device frames of a buffer-size index (0 for an index of 32 or more or a
// multiple of 0).
uint32_t deviceFramesOfIndex(uint32_t index, uint32_t rate, bool dsd);
// The index of a size in device frames, or 0xFFFFFFFF when it has none.
uint32_t indexOfDeviceFrames(uint32_t frames, uint32_t rate, bool dsd);

bool isDsdSampleType(platform::asio::ASIOSampleType type);
// The ASIO sample type of a format and bit width, or -1.
platform::asio::ASIOSampleType sampleTypeFor(bool dsd, uint32_t bits);

bool isDsdRate(uint32_t rate);
bool isStandardRate(uint32_t rate);
// The PCM rate a stored rate is put back to at release: a labelled DSD rate
// over 32, a labelled PCM rate unchanged, anything else 44100.
uint32_t pcmRateForRelease(uint32_t storedRate);

// A channel name built from the driver name: "<base> In 01".
std::string builtChannelName(std::string_view driverName, bool isInput, int32_t asioChannel);

}  // namespace varn_asio::ex
