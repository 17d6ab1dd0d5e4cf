#pragma once
// The constant tables the panel's screens share: rate labels of the ASIO/WDM
// tab, the peak meter's level cells and hold choices, the knob film strips,
// the device tab's input-source texts and the product name of its MIDI ports.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace QoI {

struct RateLabel {
    uint32_t rateHz;
    const char* label;
};
inline constexpr std::array<RateLabel, 8> PcmRateTable{{{44100, "44100 Hz"},
                                                        {48000, "48000 Hz"},
                                                        {88200, "88200 Hz"},
                                                        {96000, "96000 Hz"},
                                                        {176400, "176400 Hz"},
                                                        {192000, "192000 Hz"},
                                                        {352800, "352800 Hz"},
                                                        {384000, "384000 Hz"}}};
// Every rate the multi-channel driver accepts in DSD, ascending, labelled as
// the driver labels them.
inline constexpr std::array<RateLabel, 10> DsdRateTable{{{2822400, "2.8224MHz"},
                                                         {3072000, "3.0720MHz"},
                                                         {5644800, "5.6448MHz"},
                                                         {6144000, "6.1440MHz"},
                                                         {11289600, "11.2896MHz"},
                                                         {12288000, "12.2880MHz"},
                                                         {22579200, "22.5792MHz"},
                                                         {24576000, "24.5760MHz"},
                                                         {45158400, "45.1584MHz"},
                                                         {49152000, "49.1520MHz"}}};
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
