/*
 * Decides which host and device formats are accepted, which of them may be paired, and which
 * parameter ids count as settings. These are pure checks against fixed tables, with no state.
 */
#include <mastrix/dsp/MastrixRecords.h>

#include <algorithm>
#include <array>

namespace mastrix {

namespace {
constexpr std::array<uint32_t, 8> kHostRates = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
// DSD 2.8224, 3.072, 5.6448, 6.144, 11.2896 and 12.288 MHz in 32-bit words.
constexpr std::array<uint32_t, 6> kDeviceRates = {88200, 96000, 176400, 192000, 352800, 384000};

bool containerAndChannelsOk(const MASTRIX_FORMAT& f) {
    return f.bitsPerSample == 32 && f.channels >= 1 && f.channels <= kMaxChannels;
}
}  // namespace

bool IsValidHostFormat(const MASTRIX_FORMAT& f) {
    return containerAndChannelsOk(f) && std::ranges::count(kHostRates, f.sampleRate) == 1 &&
           (f.sampleType == MASTRIX_SAMPLE_INT32 || f.sampleType == MASTRIX_SAMPLE_FLOAT32);
}

bool IsValidDeviceFormat(const MASTRIX_FORMAT& f) {
    return containerAndChannelsOk(f) && std::ranges::count(kDeviceRates, f.sampleRate) == 1 &&
           f.sampleType == MASTRIX_SAMPLE_DSD;
}

// Anything that is not a multiple of 44100 falls into one common family, so the answer means
// something only for rates already validated. 88200 and 352800 match; 96000 and 352800 do not.
bool SameRateFamily(uint32_t a, uint32_t b) { return (a % 44100 == 0) == (b % 44100 == 0); }

bool IsUsableFormatPair(const MASTRIX_FORMAT& host, const MASTRIX_FORMAT& device) {
    // Both formats are validated first for that reason.
    return IsValidHostFormat(host) && IsValidDeviceFormat(device) && SameRateFamily(host.sampleRate, device.sampleRate);
}

bool IsSettingParameter(uint32_t id) {
    switch (id) {
        case MASTRIX_PARAM_TARGET_CHAIN:
        case MASTRIX_PARAM_PRESET:
        case MASTRIX_PARAM_VOLUME:
        case MASTRIX_PARAM_USER_EQ_LOW:
        case MASTRIX_PARAM_USER_EQ_MID:
        case MASTRIX_PARAM_USER_EQ_HIGH:
        case MASTRIX_PARAM_DSD_RATE_SHIFT:
        case MASTRIX_PARAM_RESET_CHAINS:
        case MASTRIX_PARAM_BYPASS:
            return true;
        // Unknown ids are refused, so a new setting must be listed above.
        default:
            return false;
    }
}

}  // namespace mastrix
