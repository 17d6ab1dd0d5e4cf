#include <platform/devsim/InputSignal.h>

#include <platform/dsd/DsdBitOrder.h>

#include <algorithm>
#include <optional>

namespace platform::devsim {

void writeInputSignal(std::byte* out, const InputSignalLayout& layout, uint32_t channel, uint64_t firstFrame,
                      size_t frames) noexcept {
    for (size_t f = 0; f < frames; ++f, out += layout.stride) {
        const uint32_t word = inputSignalWord(channel, firstFrame + f);
        if (layout.dsd) {
            for (int i = 0; i < 4; ++i) {
                const auto b = static_cast<uint8_t>(word >> (24 - 8 * i));
                out[i] = std::byte{layout.lsbFirst ? reverseBits(b) : b};
            }
            continue;
        }
        // A narrower container keeps the upper bits, little-endian.
        const uint32_t skip = 4 - layout.bytesPerSample;
        for (uint32_t i = 0; i < layout.bytesPerSample; ++i)
            out[i] = std::byte{static_cast<uint8_t>(word >> (8 * (skip + i)))};
    }
}

namespace {

uint32_t expectedUnit(const SignalTake& take, uint32_t channel, uint64_t k) {
    return take.dsd ? inputSignalDsdByte(channel, k) : inputSignalWord(channel, k) >> (32 - take.pcmBits);
}

// Whether a unit of the take is the signal's, within the take's tolerance.
bool same(const SignalTake& take, uint32_t unit, uint32_t expected) {
    if (take.dsd || take.pcmTolerance == 0) return unit == expected;
    const uint32_t shift = 32 - take.pcmBits;
    const int64_t difference = static_cast<int32_t>((unit - expected) << shift) >> shift;
    return (difference < 0 ? -difference : difference) <= take.pcmTolerance;
}

// Whether n units of the channel from i on are input's signal from k on.
bool matches(const SignalTake& take, uint32_t channel, uint32_t input, size_t i, uint64_t k, size_t n) {
    for (size_t j = 0; j < n; ++j)
        if (!same(take, take.unit(channel, i + j), expectedUnit(take, input, k + j))) return false;
    return true;
}

// Where in input's signal unit i of the take's first channel and a few
// after it are, from the frame their words tell.
std::optional<uint64_t> locate(const SignalTake& take, uint32_t input, size_t i) {
    const size_t window = std::min<size_t>(take.dsd ? 16 : 8, take.length - i);
    if (take.dsd) {
        // The take may start inside a frame's four bytes.
        for (size_t a = 0; a < 4 && i + a + 4 <= take.length; ++a) {
            uint32_t word = 0;
            for (size_t b = 0; b < 4; ++b) word = word << 8 | (take.unit(0, i + a + b) & 0xFF);
            const uint64_t byte = uint64_t{inputSignalFrame(input, word)} * 4;
            if (byte >= a && matches(take, 0, input, i, byte - a, window)) return byte - a;
        }
        return std::nullopt;
    }
    // A narrower container lost the word's lower bits: each of their values
    // is a candidate, for each upper part within the tolerance.
    const uint32_t lost = 32 - take.pcmBits;
    const int64_t tolerance = take.pcmTolerance;
    for (int64_t off = -tolerance; off <= tolerance; ++off) {
        const uint32_t top = (take.unit(0, i) + static_cast<uint32_t>(off)) << lost;
        for (uint64_t low = 0; low < (uint64_t{1} << lost); ++low) {
            const uint32_t frame = inputSignalFrame(input, top | static_cast<uint32_t>(low));
            if (matches(take, 0, input, i, frame, window)) return frame;
        }
    }
    return std::nullopt;
}

// Whose signal units of the channel from i on are at k, when one of the
// device's inputs (it may have up to 64); -1 when none.
int heldInput(const SignalTake& take, uint32_t channel, size_t i, uint64_t k, size_t n) {
    for (uint32_t other = 0; other < 64; ++other)
        if (other != channel && matches(take, channel, other, i, k, n)) return static_cast<int>(other);
    return -1;
}

}  // namespace

SignalComparison compareWithInputSignal(const SignalTake& take) {
    SignalComparison result;
    if (take.channels == 0 || !take.unit || (!take.dsd && (take.pcmBits < 16 || take.pcmBits > 32))) {
        result.problem = "no channels to compare";
        return result;
    }
    const char* unitName = take.dsd ? "byte" : "sample";
    for (size_t i = 0; i < take.length;) {
        const auto k = locate(take, 0, i);
        if (!k) {
            result.problem = "channel 0 " + std::string(unitName) + " " + std::to_string(i);
            for (uint32_t other = 1; other < 64; ++other)
                if (locate(take, other, i)) {
                    result.problem += " holds input " + std::to_string(other) + "'s signal";
                    return result;
                }
            result.problem += " is not in the signal";
            return result;
        }
        const size_t window = std::min<size_t>(take.dsd ? 16 : 8, take.length - i);
        for (uint32_t c = 1; c < take.channels; ++c) {
            if (matches(take, c, c, i, *k, window)) continue;
            result.problem = "channel " + std::to_string(c) + " " + unitName + " " + std::to_string(i) + " ";
            const int other = heldInput(take, c, i, *k, window);
            result.problem += other >= 0 ? "holds input " + std::to_string(other) + "'s signal"
                                         : std::string("is not the signal of its input");
            return result;
        }
        size_t j = i;
        for (bool all = true; all && j < take.length;) {
            for (uint32_t c = 0; c < take.channels && all; ++c)
                all = same(take, take.unit(c, j), expectedUnit(take, c, *k + (j - i)));
            if (all) ++j;
        }
        result.stretches.push_back({i, *k, j - i});
        i = j;
    }
    return result;
}

}  // namespace platform::devsim
