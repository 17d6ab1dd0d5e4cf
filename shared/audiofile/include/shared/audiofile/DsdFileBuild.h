#pragma once
// The DSD file classes serve two deliverables with one implementation. The
// studio's build takes any channel count; the main application's build reads
// and writes at most 2 channels and keeps the DSDIFF "ID3 " chunk out of the
// files it writes. Both move sound data through buffers of about 1 MiB: one
// system call per 8 KiB cost a conversion more than twice the CPU time of
// copying the file with large blocks.
#include <cstdint>

enum class DsdFileBuild { Studio, Lumivex };

namespace audiofile {
inline constexpr uint16_t kMaxDsdChannelsStudio = 256;
inline constexpr uint16_t kMaxDsdChannelsLumivex = 2;
// The size of the reads and writes of sound data.
inline constexpr uint32_t kDsdIoBytes = 1u << 20;
// The largest multiple of `unit` (a frame or a block group) that fits
// kDsdIoBytes, at least one unit.
inline constexpr uint32_t DsdIoBufferBytes(uint32_t unit) {
    return unit >= kDsdIoBytes ? unit : kDsdIoBytes / unit * unit;
}
inline uint16_t MaxDsdChannels(DsdFileBuild build) {
    return build == DsdFileBuild::Lumivex ? kMaxDsdChannelsLumivex : kMaxDsdChannelsStudio;
}
}  // namespace audiofile
