#pragma once
// The design tables of the rate-pair converters: one row per class, carrying
// its chain (stage kinds, design rates, factors, gains, modulator) and its
// design records for both quality indexes. Constructors build from these rows
// and tests check every row against the objects built from it.
#include <array>
#include <cstdint>
#include <string_view>

enum class StageKind : uint8_t { None, Oversampling, FsConverter, DsdFilter, Decimation };
enum class ModulatorKind : uint8_t { None, Oversampling, Plain, Filtered };

struct DesignRecord {
    double attenuationDb;
    int32_t taps;
    int32_t cutoffHz;
};

struct StageParams {
    StageKind kind = StageKind::None;
    int32_t rateHz = 0;   // input rate given to the design
    uint32_t up = 1;
    uint32_t down = 1;
    double gainDb = 0.0;
};

struct DsdOutputDesign {
    std::string_view name;
    uint32_t stageCount;              // filter stages before the modulator (1 or 2)
    std::array<StageParams, 2> stages;
    ModulatorKind modulator;
    uint32_t modulatorFactor;         // interpolation factor of a COversamplingSdm
    // records[quality][i]: record i of the row; for a CDsdFilteredSdm the record
    // after the stages designs its low-pass.
    std::array<std::array<DesignRecord, 2>, 2> records;
};

inline constexpr double kHalfGainDb = -6.0206;
inline constexpr double kDoubleGainDb = 6.0206;

// The sixteen DSD-output rate-pair classes with designs (CConverter352_8kHz_To_2_8MHz
// has no design and CConverterDsdOutputSameRate only its modulator's defaults).
inline constexpr std::array<DsdOutputDesign, 15> kDsdOutputDesigns{{
    {"CConverter44_1kHz_To_2_8MHz", 2,
     {{{StageKind::Oversampling, 44100, 2, 1, kHalfGainDb}, {StageKind::Oversampling, 88200, 4, 1, 0.0}}},
     ModulatorKind::Oversampling, 8, {{{{{120, 193, 22050}, {120, 57, 41000}}}, {{{144, 481, 22050}, {144, 73, 41000}}}}}},
    {"CConverter44_1kHz_To_5_6MHz", 2,
     {{{StageKind::Oversampling, 44100, 2, 1, kHalfGainDb}, {StageKind::Oversampling, 88200, 8, 1, 0.0}}},
     ModulatorKind::Oversampling, 8, {{{{{120, 193, 22050}, {120, 105, 39625}}}, {{{144, 481, 22050}, {144, 137, 38000}}}}}},
    {"CConverter44_1kHz_To_11_2MHz", 2,
     {{{StageKind::Oversampling, 44100, 2, 1, kHalfGainDb}, {StageKind::Oversampling, 88200, 8, 1, 0.0}}},
     ModulatorKind::Oversampling, 16, {{{{{120, 193, 22050}, {120, 105, 39625}}}, {{{144, 481, 22050}, {144, 145, 38000}}}}}},
    {"CConverter48kHz_To_2_8MHz", 2,
     {{{StageKind::FsConverter, 48000, 7, 5, kHalfGainDb}, {StageKind::Oversampling, 67200, 6, 1, 0.0}}},
     ModulatorKind::Oversampling, 7, {{{{{120, 673, 24000}, {120, 137, 31500}}}, {{{144, 1681, 24000}, {144, 177, 31300}}}}}},
    {"CConverter48kHz_To_5_6MHz", 2,
     {{{StageKind::FsConverter, 48000, 7, 5, kHalfGainDb}, {StageKind::Oversampling, 67200, 12, 1, 0.0}}},
     ModulatorKind::Oversampling, 7, {{{{{120, 673, 24000}, {120, 273, 30000}}}, {{{144, 1681, 24000}, {144, 345, 31000}}}}}},
    {"CConverter48kHz_To_11_2MHz", 2,
     {{{StageKind::FsConverter, 48000, 7, 5, kHalfGainDb}, {StageKind::Oversampling, 67200, 12, 1, 0.0}}},
     ModulatorKind::Oversampling, 14, {{{{{120, 673, 24000}, {120, 273, 30000}}}, {{{144, 1681, 24000}, {144, 345, 31000}}}}}},
    {"CConverter88_2kHz_To_2_8MHz", 2,
     {{{StageKind::Oversampling, 88200, 2, 1, kHalfGainDb}, {StageKind::Oversampling, 176400, 2, 1, 0.0}}},
     ModulatorKind::Oversampling, 8, {{{{{120, 193, 44100}, {120, 33, 84000}}}, {{{144, 481, 44100}, {144, 41, 80000}}}}}},
    {"CConverter96kHz_To_2_8MHz", 2,
     {{{StageKind::FsConverter, 96000, 7, 5, kHalfGainDb}, {StageKind::Oversampling, 134400, 3, 1, 0.0}}},
     ModulatorKind::Oversampling, 7, {{{{{120, 673, 48000}, {120, 65, 61500}}}, {{{144, 1681, 48000}, {144, 97, 63000}}}}}},
    {"CConverter176_4kHz_To_2_8MHz", 1, {{{StageKind::Oversampling, 176400, 2, 1, kHalfGainDb}, {}}},
     ModulatorKind::Oversampling, 8, {{{{{120, 193, 88200}, {}}}, {{{144, 481, 88200}, {}}}}}},
    {"CConverter192kHz_To_2_8MHz", 1, {{{StageKind::FsConverter, 192000, 21, 10, kHalfGainDb}, {}}},
     ModulatorKind::Oversampling, 7, {{{{{120, 8065, 96000}, {}}}, {{{144, 5041, 96000}, {}}}}}},
    {"CConverter384kHz_To_2_8MHz", 1, {{{StageKind::FsConverter, 384000, 21, 20, kHalfGainDb}, {}}},
     ModulatorKind::Oversampling, 7, {{{{{120, 2017, 192000}, {}}}, {{{144, 5041, 192000}, {}}}}}},
    {"CConverter2_8MHz_To_5_6MHz", 2,
     {{{StageKind::DsdFilter, 2822400, 1, 1, 0.0}, {StageKind::Oversampling, 2822400, 2, 1, 0.0}}},
     ModulatorKind::Plain, 1, {{{{{35, 73, 68000}, {60, 17, 650000}}}, {{{60, 129, 58500}, {96, 25, 680000}}}}}},
    {"CConverter2_8MHz_To_11_2MHz", 2,
     {{{StageKind::DsdFilter, 2822400, 1, 1, 0.0}, {StageKind::Oversampling, 2822400, 4, 1, 0.0}}},
     ModulatorKind::Plain, 1, {{{{{35, 73, 68000}, {60, 33, 650000}}}, {{{60, 129, 58500}, {96, 49, 680000}}}}}},
    {"CConverter5_6MHz_To_2_8MHz", 1, {{{StageKind::Decimation, 5644800, 1, 2, 0.0}, {}}},
     ModulatorKind::Filtered, 1, {{{{{132, 17, 1130000}, {35, 73, 68000}}}, {{{144, 25, 950000}, {60, 129, 58500}}}}}},
    {"CConverter11_2MHz_To_2_8MHz", 1, {{{StageKind::Decimation, 11289600, 1, 4, 0.0}, {}}},
     ModulatorKind::Filtered, 1, {{{{{132, 33, 1130000}, {35, 73, 68000}}}, {{{144, 49, 950000}, {60, 129, 58500}}}}}},
}};

const DsdOutputDesign* FindDsdOutputDesign(std::string_view name);
