#pragma once
// The DSD file classes serve two deliverables with one implementation. The
// studio's build takes any channel count and buffers channels x the bytes per
// channel given to the constructor; the main application's build reads and
// writes at most 2 channels through one fixed 6144-byte buffer and keeps the
// DSDIFF "ID3 " chunk out of the files it writes.
#include <cstdint>

enum class DsdFileBuild { Studio, Lumivex };

namespace audiofile {
inline constexpr uint16_t kMaxDsdChannelsStudio = 256;
inline constexpr uint16_t kMaxDsdChannelsLumivex = 2;
inline constexpr uint32_t kLumivexDsdBufferBytes = 6144;
inline uint16_t MaxDsdChannels(DsdFileBuild build) {
    return build == DsdFileBuild::Lumivex ? kMaxDsdChannelsLumivex : kMaxDsdChannelsStudio;
}
}  // namespace audiofile
