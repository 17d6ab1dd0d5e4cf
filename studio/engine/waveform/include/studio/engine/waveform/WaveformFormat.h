#pragma once
// Layout of a waveform overview file, all numbers little-endian:
//   0  "vdwf"
//   4  u32 samples per point (rate x 5 / 1000)
//   8  i64 total samples = points x samples per point
//  16  i64 finished samples (the same value)
//  24  u32 point count
//  28  u32 channel count (1: one file per track)
//  32  u32 sample rate
//  36  16 zero bytes
//  52  per point and channel: i16 minimum, i16 maximum
#include <cstdint>

namespace Nerix::waveform {

inline constexpr char kMagic[4] = {'v', 'd', 'w', 'f'};
inline constexpr uint32_t kHeaderBytes = 52;
inline constexpr uint32_t kPointMilliseconds = 5;
inline constexpr uint32_t kDefaultSampleRate = 2822400;

inline constexpr uint32_t SamplesPerPoint(uint32_t rateHz) { return rateHz * kPointMilliseconds / 1000; }

}  // namespace Nerix::waveform
