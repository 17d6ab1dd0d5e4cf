#pragma once
// Rates with their display texts, as both drivers list them. The texts are
// for display only (the control panel's rate list); which rates a list holds
// is what the drivers' logic reads.
#include <array>
#include <cstdint>
#include <span>

namespace varn::common {

struct RateLabel {
    uint32_t rateHz;
    const char* text;
};

// The labelled PCM rates of both drivers: a stored rate among them is kept
// when a driver goes.
inline constexpr std::array<RateLabel, 9> kLabelledPcmRates{{{32000, "32000 Hz"},
                                                             {44100, "44100 Hz"},
                                                             {48000, "48000 Hz"},
                                                             {88200, "88200 Hz"},
                                                             {96000, "96000 Hz"},
                                                             {176400, "176400 Hz"},
                                                             {192000, "192000 Hz"},
                                                             {352800, "352800 Hz"},
                                                             {384000, "384000 Hz"}}};

// The text of a rate in a labelled list, or null when the list lacks it.
constexpr const char* labelOf(std::span<const RateLabel> list, uint32_t rateHz) {
    for (const auto& row : list)
        if (row.rateHz == rateHz) return row.text;
    return nullptr;
}
constexpr bool isLabelled(std::span<const RateLabel> list, uint32_t rateHz) { return labelOf(list, rateHz) != nullptr; }

}  // namespace varn::common
