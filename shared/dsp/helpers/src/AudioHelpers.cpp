/*
 * Handles planar audio, one buffer pointer per channel: converting floats to 32-bit integers,
 * filling, clipping, fading and measuring peaks; it also cuts up UTF-16 file paths. The channel
 * loops here skip a null destination and return the sample count regardless. Both fades reduce to
 * one ramp routine, after blocks wholly outside the fade have gone to a plain copy or clear. Peak
 * measurement feeds a search in a half-decibel table built on first use.
 */
#include "shared/dsp/helpers/AudioHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

#include "platform/fpu/FpuGuard.h"

namespace dsp {
namespace {

// Entry i is the linear gain of 0.5 * i - 60 dB: t[0] is 0.001, t[120] is 1.0 and t[127] stands
// for +3.5 dB.
const std::array<float, 128>& levelTable() {
    static const std::array<float, 128> table = [] {
        std::array<float, 128> t{};
        for (int i = 0; i < 128; ++i) t[i] = static_cast<float>(std::pow(10.0, (0.5 * i - 60.0) / 20.0));
        return t;
    }();
    return table;
}

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

size_t fileNameStart(const std::u16string& path) {
    for (size_t i = path.size(); i > 0; --i)
        if (isSeparator(path[i - 1])) return i;
    return 0;
}

}  // namespace

uint32_t FloatToInt32Channels(uint16_t channels, int32_t* const* dst, const float* const* src, uint32_t count) {
    // The low limit is one above the smallest int32_t, so -1.0 and 1.0 map to values of equal
    // size. The work is in double because a float would round 2147483647 up to 2^31, which
    // overflows the cast.
    constexpr double kHigh = 2147483647.0, kLow = -2147483647.0;
    for (uint16_t c = 0; c < channels; ++c) {
        if (!dst[c]) continue;
        for (uint32_t i = 0; i < count; ++i) {
            const double v = std::clamp(static_cast<double>(src[c][i]) * 2147483648.0, kLow, kHigh);
            dst[c][i] = static_cast<int32_t>(v);
        }
    }
    return count;
}

uint32_t FillChannels(uint16_t channels, void* const* dst, const uint32_t* values, uint32_t count) {
    for (uint16_t c = 0; c < channels; ++c) {
        if (!dst[c]) continue;
        auto* p = static_cast<uint32_t*>(dst[c]);
        std::fill_n(p, count, values[c]);
    }
    return count;
}

uint32_t FillChannels(uint16_t channels, float* const* dst, const float* values, uint32_t count) {
    for (uint16_t c = 0; c < channels; ++c)
        if (dst[c]) std::fill_n(dst[c], count, values[c]);
    return count;
}

uint32_t ApplyGainRampChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                            int32_t curve, float start, float step) {
    platform::ScopedDspFloatMode mode;
    const bool squared = curve >= 1;
    for (uint16_t c = 0; c < channels; ++c) {
        if (!dst[c]) continue;
        // Four ramp values advance together by 4 * step, as the vector form does,
        // so every build gives the same gains.
        const float step4 = 4.0f * step;
        // Each channel restarts the ramp. With start 0 and step 0.1 the lanes hold 0, 0.1, 0.2,
        // 0.3, then about 0.4 to 0.7.
        float r[4] = {start, start + step, start + 2.0f * step, start + 3.0f * step};
        uint32_t i = 0;
        for (; i < count; i += 4) {
            for (uint32_t k = 0; k < 4 && i + k < count; ++k) {
                float g = squared ? r[k] * r[k] : r[k];
                // A fade-in block may run past the fade's end; ramp values above 1 are held at
                // unity here.
                g = std::min(std::max(g, 0.0f), 1.0f);
                dst[c][i + k] = src[c][i + k] * g;
            }
            for (float& v : r) v += step4;
        }
    }
    return count;
}

uint32_t ApplyFadeInRamp(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                              int32_t curve, int64_t position, uint32_t length) {
    // Also keeps L above zero, since a length of 0 means the fade spans exactly this block.
    if (count == 0) return 0;
    const uint32_t L = length ? length : count;
    if (position + static_cast<int64_t>(count) < 0) return ClearChannels(channels, dst, count);
    if (position > static_cast<int64_t>(L)) return CopyChannels(channels, dst, src, count);
    const float step = 1.0f / static_cast<float>(L);
    return ApplyGainRampChannels(channels, dst, src, count, curve, step * static_cast<float>(position), step);
}

uint32_t ApplyFadeOutRamp(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                               int32_t curve, int64_t position, uint32_t length) {
    if (count == 0) return 0;
    const uint32_t L = length ? length : count;
    if (position + static_cast<int64_t>(count) < 0) return CopyChannels(channels, dst, src, count);
    if (position > static_cast<int64_t>(L)) return ClearChannels(channels, dst, count);
    const float fl = static_cast<float>(L);
    const float step = -1.0f / fl;
    // The + 1 puts silence on the fade's last sample: with a length of 8 the gains run from 7/8 to
    // 0, where a fade-in runs from 0 to 7/8.
    const float start = 1.0f - static_cast<float>(position + 1) / fl;
    return ApplyGainRampChannels(channels, dst, src, count, curve, start, step);
}

uint32_t ClipChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count, float low,
                      float high) {
    for (uint16_t c = 0; c < channels; ++c) {
        if (!dst[c]) continue;
        for (uint32_t i = 0; i < count; ++i) dst[c][i] = std::min(std::max(src[c][i], low), high);
    }
    return count;
}

float GetPeakAbs(uint32_t count, const float* buffer) {
    // Four lanes at a time with the sign bit masked off; max is exact, so the
    // lane order does not matter.
    const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 m0 = _mm_setzero_ps(), m1 = _mm_setzero_ps();
    uint32_t i = 0;
    // Two accumulators take eight samples a turn with unaligned loads; up to seven left over go
    // through the scalar loop, and an empty buffer gives 0.
    for (; i + 8 <= count; i += 8) {
        m0 = _mm_max_ps(m0, _mm_and_ps(_mm_loadu_ps(buffer + i), mask));
        m1 = _mm_max_ps(m1, _mm_and_ps(_mm_loadu_ps(buffer + i + 4), mask));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(m0, m1));
    float peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < count; ++i) peak = std::max(peak, std::fabs(buffer[i]));
    return peak;
}

float LevelToDbLookup(float level) {
    const auto& t = levelTable();
    // Finds the first entry not below level, so the result rounds up: 0.9 lies between -1 and -0.5
    // dB and gives -0.5. Levels past either end give -60 or 3.5.
    int i = 0;
    while (i < 127 && t[i] < level) ++i;
    return 0.5f * static_cast<float>(i) - 60.0f;
}

float GetPeakLevelDbLookup(uint32_t count, const float* buffer) { return LevelToDbLookup(GetPeakAbs(count, buffer)); }

uint32_t FloatMisalignment(const void* address) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(address) / 4) % 4);
}

int32_t RemoveInvalidFileNameCharacters(std::u16string& name) {
    static constexpr std::u16string_view kInvalid = u"\"#*,/:;<>?@\\^|";
    // Invalid characters go first, so spaces they hid at the end are trimmed too: "a ?" becomes
    // "a".
    std::erase_if(name, [](char16_t c) { return kInvalid.find(c) != std::u16string_view::npos; });
    while (!name.empty() && name.back() == u' ') name.pop_back();
    // The index of the last character left, or -1 when nothing is.
    return static_cast<int32_t>(name.size()) - 1;
}

size_t GetDirectoryPath(const std::u16string& path, std::u16string& dst) {
    dst = path.substr(0, fileNameStart(path));
    return dst.size();
}

size_t GetFileExtension(const std::u16string& path, std::u16string& dst) {
    // Searching the name alone keeps a dot in a folder name from counting.
    const std::u16string name = path.substr(fileNameStart(path), 1023);
    const size_t dot = name.rfind(u'.');
    dst = dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
    return dst.size();
}

size_t RemoveFileExtension(std::u16string& dst, const std::u16string& path) {
    // The directory goes as well as the last extension. substr makes a new string, so dst may be
    // the same object as path.
    dst = path.substr(fileNameStart(path));
    const size_t dot = dst.rfind(u'.');
    if (dot != std::u16string::npos) dst.resize(dot);
    return dst.size();
}

}  // namespace dsp
