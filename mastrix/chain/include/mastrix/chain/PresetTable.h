#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mastrix {

// One built-in remastering preset: master EQ, reverb, limiter and volume.
struct PresetRecord {
    int32_t index = 0;
    std::string name;
    bool masterEqOn = false;
    bool bandOn[4] = {};
    uint32_t bandFrequencyHz[4] = {};
    float bandQ[4] = {};
    float bandGainDb[4] = {};
    bool lowShelfOn[2] = {};
    uint32_t lowShelfFrequencyHz[2] = {};
    float lowShelfGainDb[2] = {};
    bool highShelfOn[2] = {};
    uint32_t highShelfFrequencyHz[2] = {};
    float highShelfGainDb[2] = {};
    bool reverbOn = false;
    std::string reverbFile;
    float reverbLevelDb = 0.0f;
    uint32_t preDelayMs = 0;
    bool limiterOn = false;
    float limiterThresholdDb = 0.0f;
    float limiterCeilingDb = 0.0f;
    float limiterReleaseMs = 0.0f;
    bool limiterFirst = false;
    float volumeDb = 0.0f;
};

using PresetTable = std::vector<PresetRecord>;

constexpr int32_t kPresetCount = 102;

// The user EQ setting every preset selection installs (the inverse of the
// shelving and fourth band most presets carry).
constexpr uint32_t kPresetUserMidHz = 5689;
constexpr float kPresetUserMidQ = 2.78f;
constexpr float kPresetUserMidDb = -4.93f;
constexpr uint32_t kPresetUserLowHz = 115;
constexpr float kPresetUserLowDb = 2.35f;
constexpr uint32_t kPresetUserHighHz = 2561;
constexpr float kPresetUserHighDb = 2.27f;

void AddPreset(PresetTable& table, const PresetRecord& record);
// Fills an empty table with the 102 built-in rows in position order.
void BuildPresetTable(PresetTable& table);

}  // namespace mastrix
