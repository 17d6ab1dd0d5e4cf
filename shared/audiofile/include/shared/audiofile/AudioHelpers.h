#pragma once
// Stateless helpers shared by the file library, the DSP library and the
// transport engine: byte order, text conversion, PCM packing, gain ramps and
// DSD byte operations.
//
// Channel-buffer helpers take an array of per-channel pointers and a channel
// count; a null channel pointer is skipped. Their arguments come in one order:
// channel count, destination, sources or values, count, then the rest (bits,
// offsets, curves). Swapped same-typed arguments compile, so keep to it when
// adding one. Counts and offsets are per channel, in samples (PCM) or bytes
// (DSD). DSD bytes carry eight 1-bit samples, the first one in the most
// significant bit; platform::kDsdIdleByte is the idle byte.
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

// One sample rounded to the nearest step of a `bits`-bit word (ties up),
// positive overflow saturated, still at the top of the word: its upper
// `bits` bits are what the packers below (and any writer that takes a
// word's upper bits) store.
uint32_t RoundForPacking(int32_t sample, int bits);

// Packed frames are interleaved, bits / 8 bytes per sample; frameOffset is the
// first frame taken from (or written to) the channel buffers.
void PackInt32BE(uint16_t channelCount, uint8_t* dst, const int32_t* const* channels, uint32_t frames, int bits,
                 uint32_t frameOffset);
void PackInt32LE(uint16_t channelCount, uint8_t* dst, const int32_t* const* channels, uint32_t frames, int bits,
                 uint32_t frameOffset);
void UnpackBEToInt32(uint16_t channelCount, int32_t* const* channels, const uint8_t* src, uint32_t frames, int bits,
                     uint32_t frameOffset);
void UnpackLEToInt32(uint16_t channelCount, int32_t* const* channels, const uint8_t* src, uint32_t frames, int bits,
                     uint32_t frameOffset);
// ---- channel buffers -------------------------------------------------------
// A channel whose destination or source pointer is null is skipped; routines
// that return a count return the count they were given.

// float * 2^31 toward zero, saturated (NaN gives 0). src and dst may be the same
// memory, in both conversions.
uint32_t FloatToInt32(uint16_t channels, int32_t* const* dst, const float* const* src, uint32_t count,
                      uint32_t srcOffset = 0, uint32_t dstOffset = 0);
uint32_t Int32ToFloat(uint16_t channels, float* const* dst, const int32_t* const* src, uint32_t count,
                      uint32_t srcOffset = 0, uint32_t dstOffset = 0);
uint32_t ZeroFloatChannels(uint16_t channels, float* const* dst, uint32_t count, uint32_t offset = 0);
uint32_t ZeroInt32Channels(uint16_t channels, int32_t* const* dst, uint32_t count, uint32_t offset = 0);
// A channel whose source and destination are the same samples is left alone.
uint32_t CopyFloatChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                           uint32_t srcOffset = 0, uint32_t dstOffset = 0);
uint32_t CopyChannelBuffers(uint16_t channels, uint8_t* const* dst, const uint8_t* const* src, uint32_t count,
                            uint32_t srcOffset = 0, uint32_t dstOffset = 0);
// Adds values[c] to every sample of channel c.
uint32_t AddToChannels(uint16_t channels, float* const* dst, const float* values, uint32_t count);
uint32_t ScaleChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count, float gain);
// ScaleChannels with 0.5.
uint32_t HalveChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count);
// True when every sample is zero (-0.0 included); null channels count as silent.
bool AllZero(uint16_t channels, const int32_t* const* src, uint32_t count);
bool AllZero(uint16_t channels, const float* const* src, uint32_t count);

// ---- gain ramps and fades in double precision ------------------------------
// Each gain is worked out on its own from its index in double precision, in the
// caller's rounding mode, and only then rounded to float: ramp i is
// start + i * step, squared for curve >= 1 (linear for curve <= 0), 0 while
// negative and at most 1. The DSP library's float ramps accumulate in float
// and give slightly different gains; the two are not interchangeable.
uint32_t ApplyGainRamp(uint16_t channels, float* const* dst, const float* const* src, uint32_t count, int32_t curve,
                       double start, double step);
// position: index of the block's first sample relative to the start of the
// fade; a length of 0 means the block's count.
uint32_t FadeIn(uint16_t channels, float* const* dst, const float* const* src, uint32_t count, int32_t curve,
                int64_t position, int64_t length);
uint32_t FadeOut(uint16_t channels, float* const* dst, const float* const* src, uint32_t count, int32_t curve,
                 int64_t position, int64_t length);

// ---- DSD bytes ---------------------------------------------------------------
void InterleaveChannels(uint16_t channelCount, uint8_t* dst, const uint8_t* const* channels, uint32_t bytes,
                        uint32_t offset);
void DeinterleaveChannels(uint16_t channelCount, uint8_t* const* channels, const uint8_t* src, uint32_t bytes,
                          uint32_t offset);
void FillDsdIdle(uint16_t channelCount, uint8_t* const* channels, uint32_t bytes, uint32_t offset);
// Byte offset+k of a channel becomes floats 8*(offset+k) .. +7. dst may be the
// same memory as src (it is filled from the last byte backwards).
void ExpandDsdToFloat(uint16_t channelCount, float* const* dst, const uint8_t* const* src, uint32_t bytes,
                      uint32_t offset);
void PackSignBitsToDsd(uint16_t channelCount, uint8_t* const* dst, const int32_t* const* src, uint32_t bytes);
// Reverses the bit order of each byte (DSF's order to ours and back), 32
// bytes at a time in vector registers; DSF reading and writing run it once per
// channel block.
void ReverseBitsCopy(uint8_t* dst, const uint8_t* src, uint32_t bytes, uint32_t srcOffset, uint32_t dstOffset);
constexpr uint8_t ReverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}
// Ends each channel at the start of its longest stretch of idle pattern, so a
// stream can stop without a click; returns the bytes that still carry source bits.
uint32_t CutAtLongestIdleRun(uint16_t channelCount, uint8_t* const* dst, const uint8_t* const* src, uint32_t bytes);
// Output is A up to the start of the longest stretch where A and B agree, B after.
uint32_t SwitchAtLongestMatch(uint16_t channelCount, uint8_t* const* dst, const uint8_t* const* srcA,
                              const uint8_t* const* srcB, uint32_t bytes, uint32_t offsetA, uint32_t offsetB);

}  // namespace audiofile
