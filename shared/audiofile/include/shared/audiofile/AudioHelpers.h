#pragma once
// Stateless helpers shared by the file library, the DSP library and the
// transport engine: byte order, text conversion, PCM packing, gain ramps and
// DSD byte operations.
//
// Channel-buffer helpers take an array of per-channel pointers and a channel
// count; a null destination channel is skipped. Counts and offsets are per
// channel, in samples (PCM) or bytes (DSD). DSD bytes carry eight 1-bit
// samples, the first one in the most significant bit; platform::kDsdIdleByte is
// the idle byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <platform/dsd/DsdIdle.h>

namespace audiofile {

// The sample rates our writers write and our readers open, PCM and DSD alike:
// from 1 kHz to the highest DSD rate of the system (1024 times 48 kHz). A
// header outside them is damaged, and would divide by zero or overflow later.
inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 49152000;
inline constexpr bool IsSupportedSampleRate(uint32_t hz) { return hz >= kMinSampleRate && hz <= kMaxSampleRate; }

// ---- byte order (n is 1..8; larger n counts as 8) --------------------------
uint64_t BytesToUIntBE(const uint8_t* bytes, int n);
uint64_t BytesToUIntLE(const uint8_t* bytes, int n);
void UIntToBytesBE(uint64_t value, uint8_t* bytes, int n);
void UIntToBytesLE(uint64_t value, uint8_t* bytes, int n);
// Swaps the two bytes of each of `count` 16-bit units; src may equal dst.
void SwapBytes16(const void* src, void* dst, size_t count);

// ---- text ------------------------------------------------------------------
enum Utf8Result : int { kUtf8Ok = 0, kUtf8SourceExhausted = 1, kUtf8TargetFull = 2, kUtf8Illegal = 3 };

// Lenient UTF-8 to UTF-16 conversion. `source` and `target` advance over what
// was converted; on result 1 or 2 `source` is left at the lead byte of the
// sequence that could not be finished.
int Utf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd, char16_t*& target, char16_t* targetEnd);
// Validity of one UTF-8 sequence of `length` bytes (1 to 4).
bool IsLegalUtf8(const uint8_t* bytes, int length);
// Zero-fills dst[0..dstCount), converts, keeps the last unit for the terminator.
size_t Utf8ToWide(char16_t* dst, size_t dstCount, const char* src, size_t srcBytes);

// The process's multibyte encoding is UTF-8. Both give "" when the input
// cannot be converted (broken UTF-8, unpaired surrogates).
std::u16string ToWideString(std::string_view text);
std::string ToMultiByteString(std::u16string_view text);
// Converts at most dstCount - 1 characters and terminates; 0 on failure.
size_t MultiByteToWideBounded(const char* src, char16_t* dst, size_t dstCount);

// Latin-1 bytes to UTF-16; 128..159 become '_', and with printableOnly also
// bytes below 32 and 127. At most dstCount - 1 characters, NUL-terminated.
size_t NarrowToWide(const char* src, char16_t* dst, size_t dstCount, bool printableOnly);
// Keeps 32..126 and 160..255, all else becomes '_'; at most dstSize - 1, NUL-terminated.
size_t WideToLatin1(const char16_t* src, char* dst, size_t dstSize);
size_t CopyWideCounted(const char16_t* src, size_t length, char16_t* dst, size_t dstCount);
// dst holds 512 units.
size_t CopyWide511(const char16_t* src, char16_t* dst);
size_t CopyNarrowPadded(char* dst, size_t dstSize, const char* src, size_t srcLength, bool trimSpaces,
                        bool keepTerminator, char fill);
bool HasNonPrintable(std::u16string_view text);
bool HasNonPrintable(std::string_view text);
size_t ToLowerCopy(const char* src, char* dst);
size_t ToLowerCopy(const char16_t* src, char16_t* dst);
size_t WideLength(const char16_t* text);

// Paths are UTF-8; both '/' and '\\' separate names.
std::string GetFileNamePart(std::string_view path);
// Extension of the file name without the dot; "" when the name has no dot.
std::string GetExtension(std::string_view path);
// True when the path lives on an optical-disc file system (ISO 9660, UDF).
bool IsCdRomDrive(const std::string& path);

void CopyFourCC(char* dst, const char* src);
bool FourCCEquals(const char* a, const char* b);
bool IsPngSignature(const uint8_t* bytes);   // needs 4 bytes
bool IsJpegSignature(const uint8_t* bytes);  // needs 4 bytes

// ---- time and level --------------------------------------------------------
void SplitSeconds(double seconds, int* hours, int* minutes, float* secs);
double HmsToSeconds(int hours, int minutes, double seconds);
float DbToGain(float dB);
float GainToDb(float gain);  // -200 for gain <= 0
uint32_t GetMxcsrMask();
bool HasSse2();

// ---- PCM -------------------------------------------------------------------
// Library-side samples are int32 with full scale at the top of the word.
// Packed frames are interleaved, bits / 8 bytes per sample; frameOffset is the
// first frame taken from (or written to) the channel buffers.
void PackInt32BE(const int32_t* const* channels, uint8_t* dst, uint32_t frames, uint16_t channelCount, int bits,
                 uint32_t frameOffset);
void PackInt32LE(const int32_t* const* channels, uint8_t* dst, uint32_t frames, uint16_t channelCount, int bits,
                 uint32_t frameOffset);
void UnpackBEToInt32(const uint8_t* src, int32_t* const* channels, uint32_t frames, uint16_t channelCount, int bits,
                     uint32_t frameOffset);
void UnpackLEToInt32(const uint8_t* src, int32_t* const* channels, uint32_t frames, uint16_t channelCount, int bits,
                     uint32_t frameOffset);
// float * 2^31 toward zero, saturated (NaN gives 0). src and dst may be the same memory.
void FloatToInt32(const float* const* src, int32_t* const* dst, uint32_t frames, uint16_t channelCount,
                  uint32_t srcOffset, uint32_t dstOffset);
void Int32ToFloat(const int32_t* const* src, float* const* dst, uint32_t frames, uint16_t channelCount,
                  uint32_t srcOffset, uint32_t dstOffset);
void ZeroInt32Channels(int32_t* const* channels, uint32_t frames, uint16_t channelCount, uint32_t offset);
void ZeroFloatChannels(float* const* channels, uint32_t frames, uint16_t channelCount, uint32_t offset);
void CopyFloatChannels(const float* const* src, float* const* dst, uint32_t frames, uint16_t channelCount);
void AddToChannels(const float* values, float* const* channels, uint32_t frames, uint16_t channelCount);
void CopyChannelBuffers(const uint8_t* const* src, uint8_t* const* dst, uint32_t bytes, uint16_t channelCount);
void ScaleChannels(const float* const* src, float* const* dst, uint32_t frames, uint16_t channelCount, float gain);
void HalveChannels(const float* const* src, float* const* dst, uint32_t frames, uint16_t channelCount);
bool AllZero(const int32_t* const* channels, uint32_t frames, uint16_t channelCount);
bool AllZero(const float* const* channels, uint32_t frames, uint16_t channelCount);

// ---- gain ramps and fades (curve >= 1 squared, <= 0 linear) ----------------
uint32_t ApplyGainRamp(const float* const* src, float* const* dst, uint32_t frames, uint16_t channelCount,
                       double start, double step, int curve);
// position: index of the block's first frame relative to the start of the fade.
uint32_t FadeIn(const float* const* src, float* const* dst, uint32_t frames, uint16_t channelCount,
                int64_t fadeLength, int64_t position, int curve);
uint32_t FadeOut(const float* const* src, float* const* dst, uint32_t frames, uint16_t channelCount,
                 int64_t fadeLength, int64_t position, int curve);

// ---- DSD bytes ---------------------------------------------------------------
void InterleaveChannels(const uint8_t* const* channels, uint8_t* dst, uint32_t bytes, uint16_t channelCount,
                        uint32_t offset);
void DeinterleaveChannels(const uint8_t* src, uint8_t* const* channels, uint32_t bytes, uint16_t channelCount,
                          uint32_t offset);
void FillDsdIdle(uint8_t* const* channels, uint32_t bytes, uint16_t channelCount, uint32_t offset);
// Byte offset+k of a channel becomes floats 8*(offset+k) .. +7. dst may be the
// same memory as src (it is filled from the last byte backwards).
void ExpandDsdToFloat(const uint8_t* const* src, float* const* dst, uint32_t bytes, uint16_t channelCount,
                      uint32_t offset);
void PackSignBitsToDsd(const int32_t* const* src, uint8_t* const* dst, uint32_t bytes, uint16_t channelCount);
// Reverses the bit order of each byte (DSF's order to ours and back), eight
// bytes at a time: reading a DSF file spends most of its time here.
void ReverseBitsCopy(uint8_t* dst, const uint8_t* src, uint32_t bytes, uint32_t srcOffset, uint32_t dstOffset);
constexpr uint8_t ReverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}
// Ends each channel at the start of its longest stretch of idle pattern, so a
// stream can stop without a click; returns the bytes that still carry source bits.
uint32_t CutAtLongestIdleRun(const uint8_t* const* src, uint8_t* const* dst, uint32_t bytes, uint16_t channelCount);
// Output is A up to the start of the longest stretch where A and B agree, B after.
uint32_t SwitchAtLongestMatch(const uint8_t* const* srcA, const uint8_t* const* srcB, uint8_t* const* dst,
                              uint32_t bytes, uint16_t channelCount, uint32_t offsetA, uint32_t offsetB);

}  // namespace audiofile
