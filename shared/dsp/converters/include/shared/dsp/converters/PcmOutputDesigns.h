/*
 * Describes converters as data: a row gives a chain of stages by input rate, up factor, down
 * factor and gain, with the filter records that go with it. The output rate of one stage is the
 * input rate of the next, and the factors of a chain multiply to outputRate / inputRate: 2822400 /
 * 7 is 403200, / 6 is 67200, and x 5 / 7 is 48000. A row that breaks this still compiles, as
 * nothing here checks it. Gain sits on the last stage of the DSD chains alone. The tables are
 * inline constexpr, so the source files that include this header share one copy.
 */
#pragma once
// The design tables of the PCM-output rate-pair converters: the standard
// classes (one per rate ratio, two rows of records by quality index), the
// roll-off variants for DSD to 176.4 to 384 kHz and the short peak-detection
// variants used to estimate a converted file's peak level.
#include <array>
#include <cstdint>
#include <string_view>

#include "shared/dsp/converters/ConverterDesigns.h"

// Row type of both kPcmOutputDesigns and kPeakDetectionDesigns. It is an aggregate filled by
// position, so the fields cannot be reordered without rewriting the rows. The arrays are sized for
// three stages, and a shorter chain leaves the rest at its defaults.
struct PcmOutputDesign {
    // Key for the lookup, spelled as the class name. It views a string literal, so the row owns no
    // storage.
    std::string_view name;
    uint32_t inputRate;    // the class's own pair; it serves every pair with this ratio
    uint32_t outputRate;
    // Bounds the use of stages and of both rows of records; entries from this index on are filler
    // and describe no stage.
    uint32_t stageCount;   // 1 to 3
    // In the order the samples pass through them. Chains from a high PCM rate divide first with a
    // small record and do the demanding step at the lower rate: 352.8 to 44.1 kHz divides by 4
    // with {120, 57, 41500}, then by 2 with {120, 193, 22050} at 88200 Hz.
    std::array<StageParams, 3> stages;
    // The quality index changes the records and leaves the factors alone, so both qualities have
    // the same ratio. Peak-detection rows must not be read at index 1, where they hold defaults.
    std::array<std::array<DesignRecord, 3>, 2> records;   // [quality][stage]
};

// Ratio up / down in one stage, for rates that are not whole multiples of each other: Fs(88200,
// 80, 147) gives 88200 x 80 / 147 = 48000 Hz. rate is the input rate of this stage, not of the
// chain, and the tables give up and down without a common factor.
inline constexpr StageParams Fs(int32_t rate, uint32_t up, uint32_t down, double gain = 0.0) {
    return {StageKind::FsConverter, rate, up, down, gain};
}
// Raises by a whole factor, with down fixed at 1: Os(88200, 4) gives 352800 Hz. There is no gain
// argument, since the chains that need gain end in one of the other three kinds.
inline constexpr StageParams Os(int32_t rate, uint32_t up) { return {StageKind::Oversampling, rate, up, 1, 0.0}; }
// Reduces by a whole factor, with up fixed at 1: Dec(403200, 6) gives 67200 Hz. The gain defaults
// to 0 dB and is passed just where a decimation closes a DSD chain; setting it on an earlier stage
// too would double the level twice.
inline constexpr StageParams Dec(int32_t rate, uint32_t down, double gain = 0.0) {
    return {StageKind::Decimation, rate, 1, down, gain};
}
// Keeps the rate and shapes the response. For 352.8 kHz, Dec(2822400, 8) has already reached the
// output rate, so the roll-off variants need a second stage that filters at 1:1. gain has no
// default, so a row has to state it.
inline constexpr StageParams Lpf(int32_t rate, double gain) { return {StageKind::DsdFilter, rate, 1, 1, gain}; }

// Standard classes and the 352.8 and 384 kHz roll-off variants (which have
// their own two-stage designs).
inline constexpr std::array<PcmOutputDesign, 34> kPcmOutputDesigns{{
    {"CConverter44_1kHz_To_48kHz", 44100, 48000, 1, {Fs(44100, 160, 147)}, {{{{{120, 15361, 22050}}}, {{{144, 38401, 22050}}}}}},
    {"CConverter44_1kHz_To_88_2kHz", 44100, 88200, 1, {Os(44100, 2)}, {{{{{120, 193, 22050}}}, {{{144, 481, 22050}}}}}},
    {"CConverter44_1kHz_To_96kHz", 44100, 96000, 1, {Fs(44100, 320, 147)}, {{{{{120, 30721, 22050}}}, {{{144, 76801, 22050}}}}}},
    {"CConverter48kHz_To_44_1kHz", 48000, 44100, 1, {Fs(48000, 147, 160)}, {{{{{120, 14113, 22050}}}, {{{144, 35281, 22050}}}}}},
    {"CConverter48kHz_To_88_2kHz", 48000, 88200, 1, {Fs(48000, 147, 80)}, {{{{{120, 14113, 24000}}}, {{{144, 35281, 24000}}}}}},
    {"CConverter48kHz_To_176_4kHz", 48000, 176400, 1, {Fs(48000, 147, 40)}, {{{{{120, 14113, 24000}}}, {{{144, 35281, 24000}}}}}},
    {"CConverter88_2kHz_To_44_1kHz", 88200, 44100, 1, {Dec(88200, 2)}, {{{{{120, 193, 22050}}}, {{{144, 481, 22050}}}}}},
    {"CConverter88_2kHz_To_48kHz", 88200, 48000, 1, {Fs(88200, 80, 147)}, {{{{{120, 15361, 24000}}}, {{{144, 38401, 24000}}}}}},
    {"CConverter96kHz_To_44_1kHz", 96000, 44100, 1, {Fs(96000, 147, 320)}, {{{{{120, 56449, 22050}}}, {{{144, 70561, 22050}}}}}},
    {"CConverter176_4kHz_To_48kHz", 176400, 48000, 1, {Fs(176400, 40, 147)}, {{{{{120, 15361, 24000}}}, {{{144, 38401, 24000}}}}}},
    {"CConverter44_1kHz_To_176_4kHz", 44100, 176400, 2, {Os(44100, 2), Os(88200, 2)},
     {{{{{120, 193, 22050}, {120, 33, 42000}}}, {{{144, 481, 22050}, {144, 41, 42000}}}}}},
    {"CConverter44_1kHz_To_192kHz", 44100, 192000, 2, {Fs(44100, 320, 147), Os(96000, 2)},
     {{{{{120, 30721, 22050}, {120, 33, 48000}}}, {{{144, 76801, 22050}, {144, 41, 48000}}}}}},
    {"CConverter44_1kHz_To_352_8kHz", 44100, 352800, 2, {Os(44100, 2), Os(88200, 4)},
     {{{{{120, 193, 22050}, {120, 57, 41500}}}, {{{144, 481, 22050}, {144, 65, 40250}}}}}},
    {"CConverter44_1kHz_To_384kHz", 44100, 384000, 2, {Fs(44100, 320, 147), Os(96000, 4)},
     {{{{{120, 30721, 22050}, {120, 57, 45000}}}, {{{144, 76801, 22050}, {144, 65, 44000}}}}}},
    {"CConverter48kHz_To_352_8kHz", 48000, 352800, 2, {Fs(48000, 147, 80), Os(88200, 4)},
     {{{{{120, 14113, 24000}, {120, 57, 40500}}}, {{{144, 35281, 24000}, {144, 65, 39500}}}}}},
    {"CConverter176_4kHz_To_44_1kHz", 176400, 44100, 2, {Dec(176400, 2), Dec(88200, 2)},
     {{{{{120, 33, 42000}, {120, 193, 22050}}}, {{{144, 41, 42000}, {144, 481, 22050}}}}}},
    {"CConverter192kHz_To_44_1kHz", 192000, 44100, 2, {Dec(192000, 2), Fs(96000, 147, 320)},
     {{{{{120, 33, 48000}, {120, 56449, 22050}}}, {{{144, 41, 48000}, {144, 70561, 22050}}}}}},
    {"CConverter352_8kHz_To_44_1kHz", 352800, 44100, 2, {Dec(352800, 4), Dec(88200, 2)},
     {{{{{120, 57, 41500}, {120, 193, 22050}}}, {{{144, 65, 40250}, {144, 481, 22050}}}}}},
    {"CConverter352_8kHz_To_48kHz", 352800, 48000, 2, {Dec(352800, 4), Fs(88200, 80, 147)},
     {{{{{120, 57, 40500}, {120, 15361, 24000}}}, {{{144, 65, 39500}, {144, 38401, 24000}}}}}},
    {"CConverter384kHz_To_44_1kHz", 384000, 44100, 2, {Dec(384000, 4), Fs(96000, 147, 320)},
     {{{{{120, 57, 45000}, {120, 28225, 22050}}}, {{{144, 65, 44000}, {144, 70561, 22050}}}}}},
    {"CConverter2_8MHz_To_176_4kHz", 2822400, 176400, 2, {Dec(2822400, 8), Dec(352800, 2, kDoubleGainDb)},
     {{{{{120, 105, 158500}, {120, 193, 88200}}}, {{{144, 129, 135000}, {144, 481, 88200}}}}}},
    {"CConverter2_8MHz_To_192kHz", 2822400, 192000, 2, {Dec(2822400, 7), Fs(403200, 10, 21, kDoubleGainDb)},
     {{{{{120, 77, 162000}, {120, 8065, 96000}}}, {{{144, 105, 160000}, {144, 20161, 96000}}}}}},
    {"CConverter2_8MHz_To_44_1kHz", 2822400, 44100, 3, {Dec(2822400, 8), Dec(352800, 4), Dec(88200, 2, kDoubleGainDb)},
     {{{{{120, 73, 168000}, {120, 57, 41000}, {120, 193, 22050}}}, {{{144, 81, 150000}, {144, 73, 41000}, {144, 481, 22050}}}}}},
    {"CConverter2_8MHz_To_48kHz", 2822400, 48000, 3, {Dec(2822400, 7), Dec(403200, 6), Fs(67200, 5, 7, kDoubleGainDb)},
     {{{{{120, 57, 182500}, {120, 137, 31500}, {120, 673, 24000}}}, {{{144, 73, 165000}, {144, 177, 31300}, {144, 1681, 24000}}}}}},
    {"CConverter2_8MHz_To_88_2kHz", 2822400, 88200, 3, {Dec(2822400, 8), Dec(352800, 2), Dec(176400, 2, kDoubleGainDb)},
     {{{{{120, 81, 167000}, {120, 33, 84000}, {120, 193, 44100}}}, {{{144, 97, 150000}, {144, 41, 80000}, {144, 481, 44100}}}}}},
    {"CConverter2_8MHz_To_96kHz", 2822400, 96000, 3, {Dec(2822400, 7), Dec(403200, 3), Fs(134400, 5, 7, kDoubleGainDb)},
     {{{{{120, 65, 192000}, {120, 65, 61500}, {120, 673, 48000}}}, {{{144, 81, 175000}, {144, 97, 63000}, {144, 1681, 48000}}}}}},
    {"CConverter5_6MHz_To_44_1kHz", 5644800, 44100, 3, {Dec(5644800, 8), Dec(705600, 8), Dec(88200, 2, kDoubleGainDb)},
     {{{{{120, 65, 333000}, {120, 105, 39625}, {120, 193, 22050}}}, {{{144, 81, 290000}, {144, 137, 38000}, {144, 481, 22050}}}}}},
    {"CConverter5_6MHz_To_48kHz", 5644800, 48000, 3, {Dec(5644800, 7), Dec(806400, 12), Fs(67200, 5, 7, kDoubleGainDb)},
     {{{{{120, 57, 388000}, {120, 273, 30000}, {120, 673, 24000}}}, {{{144, 73, 320000}, {144, 345, 31000}, {144, 1681, 24000}}}}}},
    {"CConverter11_2MHz_To_44_1kHz", 11289600, 44100, 3, {Dec(11289600, 16), Dec(705600, 8), Dec(88200, 2, kDoubleGainDb)},
     {{{{{120, 137, 285000}, {120, 105, 39625}, {120, 193, 22050}}}, {{{144, 145, 285000}, {144, 145, 38000}, {144, 481, 22050}}}}}},
    {"CConverter11_2MHz_To_48kHz", 11289600, 48000, 3, {Dec(11289600, 14), Dec(806400, 12), Fs(67200, 5, 7, kDoubleGainDb)},
     {{{{{120, 113, 344000}, {120, 273, 30000}, {120, 673, 24000}}}, {{{144, 137, 344000}, {144, 345, 31000}, {144, 1681, 24000}}}}}},
    {"CConverter2_8MHz_To_352_8kHz_SlowRolloff", 2822400, 352800, 2, {Dec(2822400, 8), Lpf(352800, kDoubleGainDb)},
     {{{{{120, 105, 158500}, {138, 49, 54500}}}, {{{144, 129, 135000}, {138, 49, 54500}}}}}},
    {"CConverter2_8MHz_To_352_8kHz_FastRolloff", 2822400, 352800, 2, {Dec(2822400, 8), Lpf(352800, kDoubleGainDb)},
     {{{{{120, 105, 158500}, {138, 129, 44000}}}, {{{144, 129, 135000}, {138, 129, 44000}}}}}},
    {"CConverter2_8MHz_To_384kHz_SlowRolloff", 2822400, 384000, 2, {Dec(2822400, 7), Fs(403200, 20, 21, kDoubleGainDb)},
     {{{{{120, 77, 162000}, {138, 821, 55000}}}, {{{144, 105, 160000}, {138, 821, 55000}}}}}},
    {"CConverter2_8MHz_To_384kHz_FastRolloff", 2822400, 384000, 2, {Dec(2822400, 7), Fs(403200, 20, 21, kDoubleGainDb)},
     {{{{{120, 77, 162000}, {138, 2561, 44000}}}, {{{144, 105, 160000}, {138, 2561, 44000}}}}}},
}};

// Roll-off variants of a standard class: the base is built, then its stage 2
// redesigned with this record (the same at both quality indexes).
struct RolloffDesign {
    // Name of the variant's class, which PcmOutputConverters.h derives from the class named in
    // base.
    std::string_view name;
    // Must equal the name of a kPcmOutputDesigns row letter for letter, and that row needs at
    // least two stages, or there is no stage 2 to redesign.
    std::string_view base;
    // Takes the place of the second record in both quality rows. For 176.4 kHz that is {120, 193,
    // 88200} or {144, 481, 88200}, while stage 1 stays {120, 105, 158500} or {144, 129, 135000},
    // so quality still has an effect in these variants.
    DesignRecord stage2;
};
// The 176.4 kHz records are the ones the 352.8 kHz variants use in their Lpf stage, since stage 2
// runs at 352800 Hz in both. For 192 and 384 kHz stage 2 runs at 403200 Hz with up factors of 10
// and 20, and the second number less one grows in step: 410 / 10 = 820 / 20 = 41 for slow, 1280 /
// 10 = 2560 / 20 = 128 for fast. Change one of such a pair and the two rates no longer match.
inline constexpr std::array<RolloffDesign, 4> kRolloffDesigns{{
    {"CConverter2_8MHz_To_176_4kHz_SlowRolloff", "CConverter2_8MHz_To_176_4kHz", {138, 49, 54500}},
    {"CConverter2_8MHz_To_176_4kHz_FastRolloff", "CConverter2_8MHz_To_176_4kHz", {138, 129, 44000}},
    {"CConverter2_8MHz_To_192kHz_SlowRolloff", "CConverter2_8MHz_To_192kHz", {138, 411, 55000}},
    {"CConverter2_8MHz_To_192kHz_FastRolloff", "CConverter2_8MHz_To_192kHz", {138, 1281, 44000}},
}};

// Peak-detection variants: short fixed designs, no quality index (row 0 only).
inline constexpr std::array<PcmOutputDesign, 20> kPeakDetectionDesigns{{
    {"CConverter44_1kHz_To_48kHz_Peak_Detection", 44100, 48000, 1, {Fs(44100, 160, 147)}, {{{{{24, 2561, 22050}}}}}},
    {"CConverter44_1kHz_To_88_2kHz_Peak_Detection", 44100, 88200, 1, {Os(44100, 2)}, {{{{{24, 33, 22050}}}}}},
    {"CConverter44_1kHz_To_96kHz_Peak_Detection", 44100, 96000, 1, {Fs(44100, 320, 147)}, {{{{{24, 5121, 22050}}}}}},
    {"CConverter48kHz_To_44_1kHz_Peak_Detection", 48000, 44100, 1, {Fs(48000, 147, 160)}, {{{{{24, 2353, 22050}}}}}},
    {"CConverter48kHz_To_88_2kHz_Peak_Detection", 48000, 88200, 1, {Fs(48000, 147, 80)}, {{{{{24, 2353, 24000}}}}}},
    {"CConverter48kHz_To_176_4kHz_Peak_Detection", 48000, 176400, 1, {Fs(48000, 147, 40)}, {{{{{24, 2353, 24000}}}}}},
    {"CConverter88_2kHz_To_44_1kHz_Peak_Detection", 88200, 44100, 1, {Dec(88200, 2)}, {{{{{24, 33, 22050}}}}}},
    {"CConverter88_2kHz_To_48kHz_Peak_Detection", 88200, 48000, 1, {Fs(88200, 80, 147)}, {{{{{24, 2561, 24000}}}}}},
    {"CConverter96kHz_To_44_1kHz_Peak_Detection", 96000, 44100, 1, {Fs(96000, 147, 320)}, {{{{{24, 9409, 22050}}}}}},
    {"CConverter176_4kHz_To_48kHz_Peak_Detection", 176400, 48000, 1, {Fs(176400, 40, 147)}, {{{{{24, 2561, 24000}}}}}},
    {"CConverter44_1kHz_To_176_4kHz_Peak_Detection", 44100, 176400, 2, {Os(44100, 2), Os(88200, 2)},
     {{{{{24, 33, 22050}, {32, 9, 44100}}}}}},
    {"CConverter44_1kHz_To_192kHz_Peak_Detection", 44100, 192000, 2, {Fs(44100, 320, 147), Os(96000, 2)},
     {{{{{24, 5121, 22050}, {32, 9, 48000}}}}}},
    {"CConverter44_1kHz_To_352_8kHz_Peak_Detection", 44100, 352800, 2, {Os(44100, 2), Os(88200, 4)},
     {{{{{24, 33, 22050}, {32, 17, 42000}}}}}},
    {"CConverter44_1kHz_To_384kHz_Peak_Detection", 44100, 384000, 2, {Fs(44100, 320, 147), Os(96000, 4)},
     {{{{{24, 5121, 22050}, {32, 17, 45000}}}}}},
    {"CConverter48kHz_To_352_8kHz_Peak_Detection", 48000, 352800, 2, {Fs(48000, 147, 80), Os(88200, 4)},
     {{{{{24, 2353, 24000}, {32, 17, 42000}}}}}},
    {"CConverter176_4kHz_To_44_1kHz_Peak_Detection", 176400, 44100, 2, {Dec(176400, 2), Dec(88200, 2)},
     {{{{{32, 9, 44100}, {24, 33, 22050}}}}}},
    {"CConverter192kHz_To_44_1kHz_Peak_Detection", 192000, 44100, 2, {Dec(192000, 2), Fs(96000, 147, 320)},
     {{{{{32, 9, 48000}, {24, 9409, 22050}}}}}},
    {"CConverter352_8kHz_To_44_1kHz_Peak_Detection", 352800, 44100, 2, {Dec(352800, 4), Dec(88200, 2)},
     {{{{{32, 17, 42000}, {24, 33, 22050}}}}}},
    {"CConverter352_8kHz_To_48kHz_Peak_Detection", 352800, 48000, 2, {Dec(352800, 4), Fs(88200, 80, 147)},
     {{{{{32, 17, 42000}, {24, 2561, 24000}}}}}},
    {"CConverter384kHz_To_44_1kHz_Peak_Detection", 384000, 44100, 2, {Dec(384000, 4), Fs(96000, 147, 320)},
     {{{{{32, 17, 45000}, {24, 9409, 22050}}}}}},
}};

// Expects the class name as it stands in the name field. The plain const pointer passes no
// ownership, so callers must not delete it.
const PcmOutputDesign* FindPcmOutputDesign(std::string_view name);
