#pragma once
// The float write of writers that store integers: the caller's float blocks
// are converted chunk by chunk into scratch integers (never in place) and
// handed to the writer's own WriteInt. A null channel stays null.
#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace audiofile {

// writeInt(int32_t** channels, uint32_t frames) -> frames taken. Stops at the
// first short write; returns the frames taken in all. At most 2 channels.
template <typename WriteIntFn>
uint32_t WriteFloatAsInt(uint16_t channels, float* const* src, uint32_t frames, uint32_t chunkFrames,
                         WriteIntFn&& writeInt) {
    std::array<std::vector<int32_t>, 2> scratch;
    std::array<int32_t*, 2> ptrs{};
    channels = std::min<uint16_t>(channels, 2);
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t n = std::min(chunkFrames, frames - done);
        for (uint16_t c = 0; c < channels; ++c) {
            scratch[c].resize(n);
            ptrs[c] = src[c] ? scratch[c].data() : nullptr;
        }
        FloatToInt32(channels, ptrs.data(), src, n, done, 0);
        const uint32_t written = writeInt(ptrs.data(), n);
        done += written;
        if (written < n) break;
    }
    return done;
}

}  // namespace audiofile
