#pragma once
// Sample positions of a project's 1-bit stream: at a DSD rate a position
// computed from pixels, a time or a stored text falls on whole bytes.
#include <cstdint>

namespace Nerix {

inline constexpr int kDsdRoundingRate = 2822400;

// At a DSD rate (2822400 Hz and above) a position is rounded down to whole
// bytes of eight 1-bit samples (toward minus infinity); below it stays as is.
constexpr int64_t roundDownForDsd(int64_t position, int sampleRate) {
    if (sampleRate < kDsdRoundingRate) return position;
    const int64_t rest = position % 8;
    return rest < 0 ? position - rest - 8 : position - rest;
}

}  // namespace Nerix
