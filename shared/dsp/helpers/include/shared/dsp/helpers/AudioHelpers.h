#pragma once
// Routines over sets of per-channel sample buffers (an array of channel
// pointers and a channel count) shared by the converters, buffers, modulators,
// fades and exporters. Arguments come in one order: channel count,
// destinations, sources or values, sample count, then the rest. Every routine
// that writes skips a channel whose destination pointer is null; routines that
// return a count return the sample count they were given.
#include <cstdint>
#include <string>

#include <shared/audiofile/AudioHelpers.h>

namespace dsp {

// The plain channel-buffer operations live with the file library, which the
// readers and writers need without the DSP libraries; these are the DSP
// library's names for them.
inline uint32_t ClearChannels(uint16_t channels, float* const* dst, uint32_t count, uint32_t offset = 0) {
    return audiofile::ZeroFloatChannels(channels, dst, count, offset);
}
inline uint32_t CopyChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                             uint32_t srcOffset = 0, uint32_t dstOffset = 0) {
    return audiofile::CopyFloatChannels(channels, dst, src, count, srcOffset, dstOffset);
}
inline uint32_t CopyChannelBytes(uint16_t channels, uint8_t* const* dst, const uint8_t* const* src, uint32_t count,
                                 uint32_t srcOffset = 0, uint32_t dstOffset = 0) {
    return audiofile::CopyChannelBuffers(channels, dst, src, count, srcOffset, dstOffset);
}
inline uint32_t AddChannelOffsets(uint16_t channels, float* const* dst, const float* values, uint32_t count) {
    return audiofile::AddToChannels(channels, dst, values, count);
}
inline uint32_t ApplyGain(uint16_t channels, float* const* dst, const float* const* src, uint32_t count, float gain) {
    return audiofile::ScaleChannels(channels, dst, src, count, gain);
}
inline uint32_t ApplyHalfGain(uint16_t channels, float* const* dst, const float* const* src, uint32_t count) {
    return audiofile::HalveChannels(channels, dst, src, count);
}
inline bool IsAllSilent(uint16_t channels, const float* const* src, uint32_t count) {
    return audiofile::AllZero(channels, src, count);
}
inline uint32_t Int32ToFloatChannels(uint16_t channels, float* const* dst, const int32_t* const* src, uint32_t count,
                                     uint32_t srcOffset = 0, uint32_t dstOffset = 0) {
    return audiofile::Int32ToFloat(channels, dst, src, count, srcOffset, dstOffset);
}

// x * 2^31 limited to +-(2^31 - 1) and truncated toward zero: -1.0 gives
// -2147483647, so the integer scale stays symmetric. (The file library's
// FloatToInt32 lets -1.0 reach INT32_MIN.)
uint32_t FloatToInt32Channels(uint16_t channels, int32_t* const* dst, const float* const* src, uint32_t count);
// Writes the 32-bit pattern values[c] into count elements of channel c
// (float and integer channels alike).
uint32_t FillChannels(uint16_t channels, void* const* dst, const uint32_t* values, uint32_t count);
uint32_t FillChannels(uint16_t channels, float* const* dst, const float* values, uint32_t count);
// Sample i of every channel times clamp(r(i), 0, 1): r(i) = start + i * step
// for curve 0, its square for curve 1 (any curve >= 1). The ramp is kept in
// float, four values advancing together, and runs with rounding toward zero;
// audiofile's ApplyGainRamp works each gain out in double instead and gives
// slightly different gains.
uint32_t ApplyGainRampChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                            int32_t curve, float start, float step);
// Fades: position is the sample number of the block's first sample counted
// from the fade's start; a length of 0 means the block's count.
uint32_t ApplyFadeInRamp(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                              int32_t curve, int64_t position, uint32_t length);
uint32_t ApplyFadeOutRamp(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                               int32_t curve, int64_t position, uint32_t length);
uint32_t ClipChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count, float low,
                      float high);
float GetPeakAbs(uint32_t count, const float* buffer);
// The level rounded up to the next 0.5 dB step between -60 and +3.5 dB.
float LevelToDbLookup(float level);
float GetPeakLevelDbLookup(uint32_t count, const float* buffer);
// How many floats the address lies past a 16-byte boundary.
uint32_t FloatMisalignment(const void* address);

// File-name helpers on UTF-16 text; both "/" and "\\" separate folders.
int32_t RemoveInvalidFileNameCharacters(std::u16string& name);
size_t GetDirectoryPath(const std::u16string& path, std::u16string& dst);
size_t GetFileExtension(const std::u16string& path, std::u16string& dst);
size_t RemoveFileExtension(std::u16string& dst, const std::u16string& path);

}  // namespace dsp
