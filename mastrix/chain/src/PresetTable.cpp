/*
 * Copies the constant preset rows, in order, into a table of records that the chain looks up by
 * position when a preset is selected. The table is emptied first, so building it again adds no
 * duplicates. Settings that do not differ between presets are filled in here instead of being read
 * from the row.
 */
#include <mastrix/chain/PresetRows.h>
#include <mastrix/chain/PresetTable.h>

#include <algorithm>

namespace mastrix {

void AddPreset(PresetTable& table, const PresetRecord& record) { table.push_back(record); }

void BuildPresetTable(PresetTable& table) {
    table.clear();
    table.reserve(kPresetCount);
    for (int32_t i = 0; i < kPresetCount; ++i) {
        const PresetRow& row = kPresetRows[i];
        PresetRecord r;
        r.index = i;
        r.name = row.name;
        r.masterEqOn = row.masterEqOn;
        // No band switch is read from the row, so masterEqOn alone decides whether a preset's four
        // bands run.
        std::fill(std::begin(r.bandOn), std::end(r.bandOn), true);
        std::copy_n(row.bandFrequencyHz, 4, r.bandFrequencyHz);
        std::copy_n(row.bandQ, 4, r.bandQ);
        std::copy_n(row.bandGainDb, 4, r.bandGainDb);
        std::copy_n(row.lowShelfOn, 2, r.lowShelfOn);
        std::copy_n(row.lowShelfFrequencyHz, 2, r.lowShelfFrequencyHz);
        std::copy_n(row.lowShelfGainDb, 2, r.lowShelfGainDb);
        std::copy_n(row.highShelfOn, 2, r.highShelfOn);
        std::copy_n(row.highShelfFrequencyHz, 2, r.highShelfFrequencyHz);
        std::copy_n(row.highShelfGainDb, 2, r.highShelfGainDb);
        r.reverbOn = row.reverbOn;
        r.reverbFile = kPresetReverbFile;
        r.reverbLevelDb = row.reverbLevelDb;
        r.preDelayMs = row.preDelayMs;
        r.limiterOn = row.limiterOn;
        r.limiterThresholdDb = row.limiterThresholdDb;
        r.limiterCeilingDb = row.limiterCeilingDb;
        r.limiterReleaseMs = row.limiterReleaseMs;
        // With false, Render runs the limiter after both equalizers.
        r.limiterFirst = false;
        r.volumeDb = row.volumeDb;
        AddPreset(table, r);
    }
}

}  // namespace mastrix
