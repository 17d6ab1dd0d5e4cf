#pragma once
// The arithmetic of the normalise detectors, apart from the converters that
// feed them: which fast peak-detection converter serves a rate pair, the
// windows that are converted again exactly, and the result rules.
#include <cstdint>
#include <optional>
#include <string_view>

namespace normalize {

// The fast converter class for a rate pair (file to target); none when the
// pair has no fast converter, in which case the detector measures with the
// file converter's standard converter rather than reporting "no change".
std::optional<std::string_view> FastConverterFor(uint32_t fileRate, uint32_t targetRate);

struct Window {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const Window&) const = default;
};

// Pass 2 of the two-pass detector: the stretch around the peak found in pass 1
// (peakOutputPosition at the target rate) that is converted again exactly.
Window SecondPassWindow(int64_t peakOutputPosition, uint32_t fileRate, uint32_t targetRate, uint32_t latency,
                        bool lossless, bool dcCut, uint32_t decimationFactor, int64_t songLength);

// A stretch [a, b) of a DSD song measured exactly, widened for the
// converter's latency (and the DC cut's settling) and aligned to its factor.
Window ExactRange(int64_t a, int64_t b, uint32_t fileRate, uint32_t latency, bool dcCut, uint32_t decimationFactor,
                  int64_t songLength);

// The one-pass result: a song measured at its own rate without DC cut that
// already peaks within 0.25 dB of full scale is left alone.
float OnePassResult(float peak, bool sameRate, bool dcCut);

}  // namespace normalize
