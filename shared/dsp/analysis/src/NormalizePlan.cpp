/*
 * Works out how a normalizing scan should run: which fast converter fits a rate pair, which part
 * of the file a second pass must read, and what gain a single pass yields. The windows are in file
 * samples, widened by twice the latency on each side, then aligned and clamped to the song.
 */
#include <shared/dsp/analysis/NormalizePlan.h>

#include <shared/dsp/analysis/CPeakValueDetectVirtualFile.h>

#include <algorithm>
#include <array>

namespace normalize {

namespace {

struct FastRow {
    std::string_view converter;
    std::array<std::pair<uint32_t, uint32_t>, 4> pairs;  // unused entries are {0, 0}
};

// One row per fast converter; pairs with the same ratio share a class.
constexpr FastRow kFastConverters[] = {
    {"CConverter44_1kHz_To_48kHz_Peak_Detection", {{{44100, 48000}, {88200, 96000}, {176400, 192000}}}},
    {"CConverter44_1kHz_To_88_2kHz_Peak_Detection", {{{44100, 88200}, {48000, 96000}, {88200, 176400}, {96000, 192000}}}},
    {"CConverter44_1kHz_To_96kHz_Peak_Detection", {{{44100, 96000}, {88200, 192000}}}},
    {"CConverter44_1kHz_To_176_4kHz_Peak_Detection", {{{44100, 176400}, {48000, 192000}}}},
    {"CConverter44_1kHz_To_192kHz_Peak_Detection", {{{44100, 192000}}}},
    {"CConverter44_1kHz_To_352_8kHz_Peak_Detection", {{{44100, 352800}, {48000, 384000}}}},
    {"CConverter44_1kHz_To_384kHz_Peak_Detection", {{{44100, 384000}}}},
    {"CConverter48kHz_To_44_1kHz_Peak_Detection", {{{48000, 44100}, {96000, 88200}, {192000, 176400}}}},
    {"CConverter48kHz_To_88_2kHz_Peak_Detection", {{{48000, 88200}, {96000, 176400}}}},
    {"CConverter48kHz_To_176_4kHz_Peak_Detection", {{{48000, 176400}}}},
    {"CConverter48kHz_To_352_8kHz_Peak_Detection", {{{48000, 352800}}}},
    {"CConverter88_2kHz_To_44_1kHz_Peak_Detection", {{{88200, 44100}, {96000, 48000}, {176400, 88200}, {192000, 96000}}}},
    {"CConverter88_2kHz_To_48kHz_Peak_Detection", {{{88200, 48000}, {176400, 96000}}}},
    {"CConverter96kHz_To_44_1kHz_Peak_Detection", {{{96000, 44100}, {192000, 88200}}}},
    {"CConverter176_4kHz_To_44_1kHz_Peak_Detection", {{{176400, 44100}, {192000, 48000}}}},
    {"CConverter176_4kHz_To_48kHz_Peak_Detection", {{{176400, 48000}}}},
    {"CConverter192kHz_To_44_1kHz_Peak_Detection", {{{192000, 44100}}}},
    {"CConverter352_8kHz_To_44_1kHz_Peak_Detection", {{{352800, 44100}, {384000, 48000}}}},
    {"CConverter352_8kHz_To_48kHz_Peak_Detection", {{{352800, 48000}}}},
    {"CConverter384kHz_To_44_1kHz_Peak_Detection", {{{384000, 44100}}}},
};

// The remainder takes the sign of v, so negative values move up towards zero: -5 with factor 4
// becomes -4. The callers clamp at 0, which makes this harmless to the window, and factors 0 and 1
// leave v alone.
int64_t alignDown(int64_t v, uint32_t factor) {
    if (factor > 1) v -= v % static_cast<int64_t>(factor);
    return v;
}

}  // namespace

// Matches exact rate pairs, not ratios, and skips the {0, 0} fillers so that a zero rate finds
// nothing. The returned view points at a string literal and stays valid.
std::optional<std::string_view> FastConverterFor(uint32_t fileRate, uint32_t targetRate) {
    for (const auto& row : kFastConverters)
        for (const auto& [from, to] : row.pairs)
            if (from != 0 && from == fileRate && to == targetRate) return row.converter;
    return std::nullopt;
}

Window SecondPassWindow(int64_t peakOutputPosition, uint32_t fileRate, uint32_t targetRate, uint32_t latency,
                        bool lossless, bool dcCut, uint32_t decimationFactor, int64_t songLength) {
    // Converts the peak from output samples to file samples, multiplying before dividing so that
    // the integer division loses less than one sample. An unset target rate puts the peak at 0.
    const int64_t p = targetRate == 0 ? 0 : peakOutputPosition * fileRate / targetRate;
    const int64_t twoL = 2 * static_cast<int64_t>(latency);
    int64_t start = p - twoL;
    int64_t end = p + twoL;
    if (lossless) {
        // The DC cut needs a quarter of a second to settle before the peak.
        if (dcCut) start -= fileRate / 4;
    } else {
        // Lossy decoders may not land on the same sample twice: a second each way.
        start -= fileRate;
        end += fileRate;
    }
    start = std::max<int64_t>(0, alignDown(start, decimationFactor));
    end = std::min(end, songLength);
    return {start, end};
}

Window ExactRange(int64_t a, int64_t b, uint32_t fileRate, uint32_t latency, bool dcCut, uint32_t decimationFactor,
                  int64_t songLength) {
    const int64_t twoL = 2 * static_cast<int64_t>(latency);
    int64_t start = a - twoL - (dcCut ? fileRate / 4 : 0);
    // Clamping first is fine here because 0 is a multiple of any factor.
    start = alignDown(std::max<int64_t>(0, start), decimationFactor);
    return {start, std::min(b + twoL, songLength)};
}

float OnePassResult(float peak, bool sameRate, bool dcCut) {
    const float gain = GainFromPeak(peak);
    // Leaves a song untouched when its peak is already between the target level and full scale. A
    // peak of exactly 1.0 gives a gain equal to kTargetLevelDb, fails the strict comparison and is
    // turned down. A DC cut or a rate change alters the samples anyway, so the gain then applies.
    if (sameRate && !dcCut && gain > kTargetLevelDb && gain <= 0.0f) return 0.0f;
    return gain;
}

}  // namespace normalize
