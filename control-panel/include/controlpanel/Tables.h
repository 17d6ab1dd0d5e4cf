#pragma once
// The constant tables the panel's screens share: rate labels of the ASIO/WDM
// tab, the peak meter's level cells and hold choices, the knob film strips,
// the device tab's input-source texts and the product name of its MIDI ports.
#include <asio/common/RateLabels.h>
#include <asio/ex/Rates.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace QoI {

// The rate lists of the ASIO/WDM tab, labelled as the multi-channel driver
// labels them: its PCM rates from 44100 Hz on, and every rate it takes in
// DSD. All ten DSD rates are listed, not only the three lowest: a rate the
// driver stored that the tab did not know as DSD would be taken for PCM and
// overwritten with the device's word rate at the next poll.
using RateLabel = varn::common::RateLabel;
inline constexpr std::span<const RateLabel, 8> PcmRateTable{varn::common::kLabelledPcmRates.data() + 1, 8};
inline constexpr std::span<const RateLabel, 10> DsdRateTable{varn_asio::ex::kDsdRateLabels};
// Whether the ASIO/WDM tab counts a rate as DSD (one of DsdRateTable).
bool isDsdRate(uint32_t rateHz);

inline constexpr std::array<const char*, 2> kChannelLabels{"L", "R"};

struct HoldDuration {
    const char* text;
    int holdMs;  // -1: held until cleared
};
inline constexpr std::array<HoldDuration, 8> HoldDurationTable{{{"0.0 sec", 0},
                                                                 {"0.5 sec", 500},
                                                                 {"1.0 sec", 1000},
                                                                 {"2.0 sec", 2000},
                                                                 {"3.0 sec", 3000},
                                                                 {"4.0 sec", 4000},
                                                                 {"10.0 sec", 10000},
                                                                 {"oo", -1}}};
inline constexpr int kHoldMenuFirstId = 1000;

struct LevelSegment {
    float thresholdDb;
    uint32_t colour;  // ARGB
};
inline constexpr int kLevelSegmentRows = 203;
// Rows 0..201 are the meter's cells; row 202 is the end mark.
const std::array<LevelSegment, kLevelSegmentRows>& LevelSegmentTable();
// The last row among 0..201 whose threshold is at most the level; -1 below
// the first (silence is -200 dB).
int segmentIndex(float levelDb);

inline constexpr std::array<int, 8> kScaleMarksDb{-24, -18, -15, -12, -9, -6, -3, 0};

struct KnobFilmStrip {
    const char* pictureName;
    int frames, frameWidth, frameHeight, drawnWidth, drawnHeight;
};
inline constexpr std::array<KnobFilmStrip, 2> KnobFilmStripTable{
    {{"VELUM_knob_80X80_101", 101, 80, 80, 80, 80}, {"VELUM_knob_124X124_101", 101, 124, 124, 124, 124}}};
// The row whose name equals the given one exactly (the last when several do).
std::optional<KnobFilmStrip> findKnobFilmStrip(std::string_view pictureName);

// MIDI ports of the device start with this name.
inline constexpr char kProductName[] = "Qo I";

// The device tab's text of an input source code; empty for unknown codes.
const char* inputSourceText(int code);

}  // namespace QoI
