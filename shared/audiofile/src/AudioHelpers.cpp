/*
 * Holds the stateless conversions under the audio file classes: integers in either byte order,
 * UTF-8, UTF-16 and Latin-1 text, PCM packing and unpacking, float and integer samples, gains and
 * fades, and DSD bytes. Sample functions take a table of channel pointers, and a null entry means
 * that channel is left out. Samples in memory are 32-bit with the value in the upper bits, so
 * narrower formats differ only in how many bytes are kept. DSD bytes hold the earliest sample in
 * the highest bit. The common cases have SSE2 or AVX2 loops that hand their remainder to plain
 * ones, which must give the same results.
 */
#include <shared/audiofile/AudioHelpers.h>

#include <platform/dsd/DsdExpand.h>
#include <platform/vector/VectorKernels.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <cctype>
#include <immintrin.h>
#include <sys/statfs.h>

namespace audiofile {

namespace {
// A uint64_t holds 8 bytes, so larger counts are cut to 8 and negative ones to 0, for which the
// readers return 0 and the writers store nothing.
int ClampN(int n) { return n < 0 ? 0 : (n > 8 ? 8 : n); }
}  // namespace

// Each byte pushes the earlier ones up by 8 bits: 01 2D becomes 0x012D. The little-endian form
// walks from the last byte and reads the same two as 0x2D01.
uint64_t BytesToUIntBE(const uint8_t* bytes, int n) {
    n = ClampN(n);
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes[i];
    return v;
}

uint64_t BytesToUIntLE(const uint8_t* bytes, int n) {
    n = ClampN(n);
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

// Stores the low n bytes of the value and drops higher ones: 0x12345 in 2 bytes is 23 45. It fills
// from the end because the lowest byte is at hand first.
void UIntToBytesBE(uint64_t value, uint8_t* bytes, int n) {
    n = ClampN(n);
    for (int i = n - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

void UIntToBytesLE(uint64_t value, uint8_t* bytes, int n) {
    n = ClampN(n);
    for (int i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Count is in 16-bit units. Both bytes are read before either is written, so src and dst may be
// the same memory.
void SwapBytes16(const void* src, void* dst, size_t count) {
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t a = s[2 * i], b = s[2 * i + 1];
        d[2 * i] = b;
        d[2 * i + 1] = a;
    }
}

// ---------------------------------------------------------------------------
namespace {
// Bytes to follow, judged by the lead byte alone. Continuation bytes (80 to BF) also give 0, and
// leads from F8 up give 4 or 5; IsLegalUtf8 turns both down.
int TrailingBytes(uint8_t lead) {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}
// Indexed by the number of trailing bytes: the sum that the marker bits of lead and trailing bytes
// add up to when whole bytes are accumulated. One subtraction then removes them all.
constexpr uint32_t kOffsetsFromUtf8[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                          0x03C82080u, 0xFA082080u, 0x82082080u};
constexpr char16_t kReplacement = 0xFFFD;
}  // namespace

bool IsLegalUtf8(const uint8_t* bytes, int length) {
    if (length < 1 || length > 4) return false;
    const uint8_t lead = bytes[0];
    // Third and fourth bytes need only be continuation bytes; the second has limits that depend on
    // the lead.
    for (int i = length - 1; i >= 2; --i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF) return false;
    if (length >= 2) {
        const uint8_t a = bytes[1];
        if (a > 0xBF) return false;
        switch (lead) {
            // After E0, a second byte below A0 would spell a character that fits two bytes. F0
            // followed by less than 90 is the same case for three bytes.
            case 0xE0: if (a < 0xA0) return false; break;
            case 0xED: if (a > 0x9F) return false; break;
            case 0xF0: if (a < 0x90) return false; break;
            case 0xF4: if (a > 0x8F) return false; break;
            default: if (a < 0x80) return false;
        }
    }
    // 80 to BF cannot start a character, and C0 and C1 could only spell one below 0x80 in a longer
    // form than needed: C1 81 would be the letter A.
    if (lead >= 0x80 && lead < 0xC2) return false;
    return lead <= 0xF4;
}

// Decodes until the source ends or something stops it. Both pointers belong to the caller and move
// along; source moves only after its character is stored, so on a failure it points at the
// sequence that caused it and target just past the last unit written.
int Utf8ToUtf16(const uint8_t*& source, const uint8_t* sourceEnd, char16_t*& target, char16_t* targetEnd) {
    while (source < sourceEnd) {
        const int extra = TrailingBytes(*source);
        // Checked before the sequence is looked at, so that no byte beyond sourceEnd is read.
        if (extra >= sourceEnd - source) return kUtf8SourceExhausted;
        if (!IsLegalUtf8(source, extra + 1)) return kUtf8Illegal;
        uint32_t ch = 0;
        for (int i = 0; i <= extra; ++i) {
            ch = (ch << 6) + source[i];
        }
        // For C3 A9 the loop gives (0xC3 << 6) + 0xA9 = 0x3169, and less 0x3080 that is 0xE9.
        ch -= kOffsetsFromUtf8[extra];
        if (target >= targetEnd) return kUtf8TargetFull;
        if (ch <= 0xFFFF) {
            *target++ = (ch >= 0xD800 && ch <= 0xDFFF) ? kReplacement : static_cast<char16_t>(ch);
        } else if (ch > 0x10FFFF) {
            *target++ = kReplacement;
        } else {
            // A pair is stored whole or not at all, so two free units are needed. U+1F600 less
            // 0x10000 is 0xF600, which splits into D83D and DE00.
            if (target + 1 >= targetEnd) return kUtf8TargetFull;
            ch -= 0x10000;
            *target++ = static_cast<char16_t>((ch >> 10) + 0xD800);
            *target++ = static_cast<char16_t>((ch & 0x3FF) + 0xDC00);
        }
        source += extra + 1;
    }
    return kUtf8Ok;
}

// Keeps what was decoded before an error or a full target, unlike the strict forms below. One unit
// is held back for the terminator, the whole buffer is zeroed first, and the result does not count
// the terminator.
size_t Utf8ToWide(char16_t* dst, size_t dstCount, const char* src, size_t srcBytes) {
    if (dst == nullptr || dstCount == 0) return 0;
    std::fill(dst, dst + dstCount, u'\0');
    if (src == nullptr) return 0;
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    char16_t* t = dst;
    Utf8ToUtf16(s, s + srcBytes, t, dst + dstCount - 1);
    return static_cast<size_t>(t - dst);
}

namespace {
// Strict decoding: every sequence must be legal and complete.
bool DecodeUtf8Strict(std::string_view text, std::u16string& out) {
    out.clear();
    // Enough for any text: no sequence gives more UTF-16 units than it has bytes, as four bytes
    // become two units and three become one.
    out.resize(text.size() + 1);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    char16_t* t = out.data();
    const int r = Utf8ToUtf16(s, s + text.size(), t, out.data() + out.size());
    if (r != kUtf8Ok) {
        out.clear();
        return false;
    }
    out.resize(static_cast<size_t>(t - out.data()));
    return true;
}
}  // namespace

// Text that does not decode gives an empty string, which looks the same as empty input.
std::u16string ToWideString(std::string_view text) {
    std::u16string out;
    DecodeUtf8Strict(text, out);
    return out;
}

// An unpaired surrogate makes the whole result empty rather than a text with a gap.
std::string ToMultiByteString(std::u16string_view text) {
    std::string out;
    // A single unit takes up to 3 bytes and a pair 4, so three times the length avoids growing the
    // string.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return {};
            // Joins a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
            // below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return {};
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The whole text has to decode, even the part that will not fit; otherwise the result is empty.
// Only what goes up to the terminator is written, and the rest of dst stays as it was.
size_t MultiByteToWideBounded(const char* src, char16_t* dst, size_t dstCount) {
    if (dst == nullptr || dstCount == 0) return 0;
    dst[0] = 0;
    if (src == nullptr) return 0;
    std::u16string wide;
    if (!DecodeUtf8Strict(src, wide)) return 0;
    size_t n = std::min(wide.size(), dstCount - 1);
    // Never end on the first half of a surrogate pair.
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    std::copy(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(n), dst);
    dst[n] = 0;
    return n;
}

// Takes each byte as the character of the same number, which is Latin-1 and not UTF-8. Bytes 128
// to 159 are controls there and become underscores; printableOnly treats 0 to 31 and 127 the same
// way. Text that is too long is cut to dstCount - 1.
size_t NarrowToWide(const char* src, char16_t* dst, size_t dstCount, bool printableOnly) {
    if (dst == nullptr || dstCount == 0) return 0;
    size_t n = 0;
    if (src != nullptr) {
        for (; n + 1 < dstCount && src[n] != '\0'; ++n) {
            const auto b = static_cast<uint8_t>(src[n]);
            bool bad = b >= 128 && b <= 159;
            if (printableOnly && (b < 32 || b == 127)) bad = true;
            dst[n] = bad ? u'_' : static_cast<char16_t>(b);
        }
    }
    dst[n] = 0;
    return n;
}

// The way back from NarrowToWide: printable Latin-1 is kept and any other unit becomes one
// underscore, so a surrogate pair gives two.
size_t WideToLatin1(const char16_t* src, char* dst, size_t dstSize) {
    if (dst == nullptr || dstSize == 0) return 0;
    size_t n = 0;
    if (src != nullptr) {
        for (; n + 1 < dstSize && src[n] != 0; ++n) {
            const char16_t c = src[n];
            const bool keep = (c >= 32 && c <= 126) || (c >= 160 && c <= 255);
            dst[n] = keep ? static_cast<char>(static_cast<uint8_t>(c)) : '_';
        }
    }
    dst[n] = '\0';
    return n;
}

// Copies by count, so zeros inside the source do not end the text. The rest of dst is zeroed,
// which also terminates it.
size_t CopyWideCounted(const char16_t* src, size_t length, char16_t* dst, size_t dstCount) {
    if (dst == nullptr || dstCount == 0) return 0;
    std::fill(dst, dst + dstCount, u'\0');
    if (src == nullptr) return 0;
    const size_t n = std::min(length, dstCount - 1);
    std::copy(src, src + n, dst);
    return n;
}

// dst must have room for 512 units, as all of them are written: up to 511 of text, then zeros.
size_t CopyWide511(const char16_t* src, char16_t* dst) {
    return CopyWideCounted(src, src ? WideLength(src) : 0, dst, 512);
}

// Fills a field of fixed size. With keepTerminator the last byte keeps the fill value, so it ends
// the text only when fill is zero.
size_t CopyNarrowPadded(char* dst, size_t dstSize, const char* src, size_t srcLength, bool trimSpaces,
                        bool keepTerminator, char fill) {
    if (dst == nullptr || dstSize == 0) return 0;
    std::memset(dst, fill, dstSize);
    if (src == nullptr) return 0;
    const size_t n = std::min(srcLength, keepTerminator ? dstSize - 1 : dstSize);
    std::memcpy(dst, src, n);
    if (trimSpaces) {
        // Turns trailing spaces of the copied text into zeros, not those of the padding behind it.
        // The result still counts them: four bytes of "AB  " give AB, two zeros and a return of 4.
        for (size_t i = n; i > 0 && dst[i - 1] == ' '; --i) dst[i - 1] = '\0';
    }
    return n;
}

// Printable here means ASCII 32 to 126, so an accented letter counts as non-printable. Empty text
// gives false.
bool HasNonPrintable(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c < 32 || c > 126; });
}

bool HasNonPrintable(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<uint8_t>(c);
        return b < 32 || b > 126;
    });
}

// dst needs room for the terminator as well and may be src itself. The cast to unsigned char is
// needed because std::tolower is undefined for negative values other than EOF.
size_t ToLowerCopy(const char* src, char* dst) {
    size_t n = 0;
    for (; src[n] != '\0'; ++n) dst[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(src[n])));
    dst[n] = '\0';
    return n;
}

size_t ToLowerCopy(const char16_t* src, char16_t* dst) {
    size_t n = 0;
    for (; src[n] != 0; ++n) {
        const char16_t c = src[n];
        // Halves of a surrogate pair are no characters of their own and pass unchanged.
        dst[n] = (c >= 0xD800 && c <= 0xDFFF) ? c : static_cast<char16_t>(std::towlower(c));
    }
    dst[n] = 0;
    return n;
}

size_t WideLength(const char16_t* text) {
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

// Both kinds of slash separate, whichever comes last. A path that ends in one gives an empty name.
std::string GetFileNamePart(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Works on the name part, so a dot in a folder name is not taken for an extension: "a.b/c" gives
// nothing and "x.tar.gz" gives "gz" without the dot.
std::string GetExtension(std::string_view path) {
    const std::string name = GetFileNamePart(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Asks for the type of the file system that holds the path, not for a drive, so a mounted disc
// image answers true as well. A path that cannot be examined gives false.
bool IsCdRomDrive(const std::string& path) {
    if (path.size() < 2) return false;
    struct statfs info{};
    if (statfs(path.c_str(), &info) != 0) return false;
    constexpr long kIso9660 = 0x9660;
    constexpr long kUdf = 0x15013346;
    return info.f_type == kIso9660 || info.f_type == kUdf;
}

// Exactly four bytes move and no terminator is added; the comparison likewise looks at four bytes,
// whatever they are.
void CopyFourCC(char* dst, const char* src) { std::memcpy(dst, src, 4); }
bool FourCCEquals(const char* a, const char* b) { return std::memcmp(a, b, 4) == 0; }

// Needs four readable bytes and looks at the last three. The JPEG test also reads four: the start
// marker, then an APP0 or APP1 segment.
bool IsPngSignature(const uint8_t* b) { return b[1] == 'P' && b[2] == 'N' && b[3] == 'G'; }
bool IsJpegSignature(const uint8_t* b) {
    return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && (b[3] == 0xE0 || b[3] == 0xE1);
}

// ---------------------------------------------------------------------------
void SplitSeconds(double seconds, int* hours, int* minutes, float* secs) {
    // Whole seconds; values outside int range are clamped before conversion.
    const double whole = std::isfinite(seconds) ? std::trunc(std::clamp(seconds, -2.0e9, 2.0e9)) : 0.0;
    // For 3725.5 seconds, w is 3725, h is 1, m is 62 - 60 = 2, and the seconds are 3725.5 - 3720 =
    // 5.5, fraction included. Negative parts come out as 0, a value that is not finite gives
    // zeros, and null pointers are passed over.
    const auto w = static_cast<int64_t>(whole);
    int64_t h = w / 3600;
    int64_t m = w / 60 - h * 60;
    double s = (std::isfinite(seconds) ? seconds : 0.0) - static_cast<double>((w / 60) * 60);
    if (hours) *hours = h < 0 ? 0 : static_cast<int>(h);
    if (minutes) *minutes = m < 0 ? 0 : static_cast<int>(m);
    if (secs) *secs = s < 0 ? 0.0f : static_cast<float>(s);
}

double HmsToSeconds(int hours, int minutes, double seconds) {
    return (static_cast<double>(hours) * 60 + minutes) * 60 + seconds;
}

// The factor 0.05 is 1/20, as for amplitudes: -20 dB is a gain of 0.1.
float DbToGain(float dB) { return static_cast<float>(std::pow(10.0, dB * 0.05)); }
// Gains of 0 or less have no logarithm and are given as -200 dB.
float GainToDb(float gain) { return gain <= 0.0f ? -200.0f : static_cast<float>(20.0 * std::log10(gain)); }

bool HasSse2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}
uint32_t GetMxcsrMask() { return HasSse2() ? 0xFFC0u : 0xFF80u; }

// ---------------------------------------------------------------------------
uint32_t RoundForPacking(int32_t sample, int bits) {
    if (bits >= 32) return static_cast<uint32_t>(sample);
    // Adds half of the smallest step that survives, so that dropping the low bits rounds. At 24
    // bits the half is 0x80: 0x12345680 becomes 0x12345700 and is stored as 123457. The low bits
    // of the result mean nothing. The sum is made in 64 bits because it can pass INT32_MAX, where
    // it is held.
    int64_t v = static_cast<int64_t>(sample) + (int64_t{1} << (31 - bits));
    if (v >= 0x7FFFFFFF) v = 0x7FFFFFFF;
    return static_cast<uint32_t>(v);
}

namespace {

// 24 bits give 3 bytes. Depths below 8 still take one, and those above 32 take four.
int BytesPerSample(int bits) { return std::clamp(bits / 8, 1, 4); }

// One channel's samples into every stride-th slot; the width a constant so
// the byte stores unroll.
template <bool BigEndian, int Bps>
void PackChannel(const int32_t* src, uint8_t* out, uint32_t frames, size_t stride, int bits) {
    for (uint32_t f = 0; f < frames; ++f, out += stride) {
        const uint32_t v = RoundForPacking(src[f], bits);
        for (int b = 0; b < Bps; ++b) {
            const uint8_t byte = static_cast<uint8_t>(v >> (24 - 8 * b));  // b-th most significant
            // The value 0x12345700 in three bytes is stored as 12 34 57 big-endian and 57 34 12
            // little-endian.
            out[BigEndian ? b : Bps - 1 - b] = byte;
        }
    }
}

// Declared ahead because the packing below needs it, while the definition stands with the bit
// reversal further down.
bool HaveAvx2();

// Stereo 24-bit little-endian (the usual WAV output), eight frames a step
// where the processor has AVX2; returns the frames done. RoundForPacking's
// rounding and saturation: adding half a step overflows only from 0x7FFFFF7F
// on, so the sample is first held at that value, which then rounds to
// 0x7FFFFFFF; the three bytes kept are the word's upper three.
__attribute__((target("avx2"))) uint32_t PackStereo24LeAvx2(const int32_t* left, const int32_t* right, uint8_t* out,
                                                           uint32_t frames) {
    const __m256i limit = _mm256_set1_epi32(0x7FFFFF7F), half = _mm256_set1_epi32(0x80);
    // Bytes 1 to 3 of each of four words into the lane's first twelve bytes.
    const __m256i upper = _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1,   //
                                           1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    uint32_t f = 0;
    // Eight frames of two channels at 3 bytes are the 48 bytes that out advances by. Up to seven
    // frames remain for the caller.
    for (; f + 8 <= frames; f += 8, out += 48) {
        const __m256i l = _mm256_add_epi32(
            _mm256_min_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(left + f)), limit), half);
        const __m256i r = _mm256_add_epi32(
            _mm256_min_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(right + f)), limit), half);
        // Frames 0, 1 | 4, 5 and 2, 3 | 6, 7, twelve bytes each.
        const __m256i a = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(l, r), upper);
        const __m256i b = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(l, r), upper);
        // Each 128-bit lane holds four frames in a row: its part of `a` has the first two, its
        // part of `b` the next two. Lane 0 gives frames 0 to 3 and lane 1 frames 4 to 7, 24 bytes
        // each.
        for (int half128 = 0; half128 < 2; ++half128) {
            const __m128i x = half128 ? _mm256_extracti128_si256(a, 1) : _mm256_castsi256_si128(a);
            const __m128i y = half128 ? _mm256_extracti128_si256(b, 1) : _mm256_castsi256_si128(b);
            uint8_t* o = out + 24 * half128;
            // The shuffle zeroed the last four bytes of x, so the first four of y can be merged in
            // by OR. The 8 bytes of y that remain are stored with an 8-byte write, so that nothing
            // is written beyond the 24.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(x, _mm_slli_si128(y, 12)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm_srli_si128(y, 4));
        }
    }
    return f;
}

template <bool BigEndian>
void Pack(const int32_t* const* channels, uint8_t* dst, uint32_t frames, uint16_t channelCount, int bits,
          uint32_t frameOffset) {
    const int bps = BytesPerSample(bits);
    const size_t stride = static_cast<size_t>(bps) * channelCount;
    if (!BigEndian && bits == 24 && channelCount == 2 && channels[0] != nullptr && channels[1] != nullptr &&
        HaveAvx2()) {
        // The vector loop handles a multiple of eight frames. Destination, count and offset then
        // move on by that number, and the plain loop below finishes the rest.
        const uint32_t done = PackStereo24LeAvx2(channels[0] + frameOffset, channels[1] + frameOffset, dst, frames);
        dst += stride * done;
        frames -= done;
        frameOffset += done;
    }
    for (uint16_t c = 0; c < channelCount; ++c) {
        const int32_t* src = channels[c];
        // A null channel leaves its slots in dst as they were; the caller has to clear them if
        // they must be silent.
        if (src == nullptr) continue;
        uint8_t* out = dst + static_cast<size_t>(c) * bps;
        switch (bps) {
            case 1: PackChannel<BigEndian, 1>(src + frameOffset, out, frames, stride, bits); break;
            case 2: PackChannel<BigEndian, 2>(src + frameOffset, out, frames, stride, bits); break;
            case 3: PackChannel<BigEndian, 3>(src + frameOffset, out, frames, stride, bits); break;
            default: PackChannel<BigEndian, 4>(src + frameOffset, out, frames, stride, bits); break;
        }
    }
}

// Bps > 0: a sample size known here, so the byte loop unrolls (the usual
// 16-, 24- and 32-bit files); 0: the size from `bits`.
template <bool BigEndian, int Bps = 0>
void Unpack(const uint8_t* src, int32_t* const* channels, uint32_t frames, uint16_t channelCount, int bits,
            uint32_t frameOffset) {
    const int bps = Bps > 0 ? Bps : BytesPerSample(bits);
    if constexpr (Bps == 0) {
        // Calls the same function again with the size as a constant. One-byte samples stay in this
        // instance and use the loop below.
        switch (bps) {
            case 2: return Unpack<BigEndian, 2>(src, channels, frames, channelCount, bits, frameOffset);
            case 3: return Unpack<BigEndian, 3>(src, channels, frames, channelCount, bits, frameOffset);
            case 4: return Unpack<BigEndian, 4>(src, channels, frames, channelCount, bits, frameOffset);
            default: break;
        }
    }
    const size_t stride = static_cast<size_t>(bps) * channelCount;
    for (uint16_t c = 0; c < channelCount; ++c) {
        int32_t* out = channels[c];
        if (out == nullptr) continue;
        const uint8_t* in = src + static_cast<size_t>(c) * bps;
        for (uint32_t f = 0; f < frames; ++f, in += stride) {
            // The first byte taken is the most significant and goes to the top, and unused low
            // bytes stay zero. A 16-bit little-endian 34 12 becomes 0x12340000, so every depth has
            // the same full scale. Samples of one byte are read as signed too.
            uint32_t v = 0;
            for (int b = 0; b < bps; ++b) {
                const uint8_t byte = in[BigEndian ? b : bps - 1 - b];
                v |= static_cast<uint32_t>(byte) << (24 - 8 * b);
            }
            out[frameOffset + f] = static_cast<int32_t>(v);
        }
    }
}
}  // namespace

// The four functions below fix the byte order. Frames and the offset count samples per channel;
// the offset applies to the channel buffers, not to the packed bytes.
void PackInt32BE(uint16_t n, uint8_t* dst, const int32_t* const* ch, uint32_t frames, int bits, uint32_t off) {
    Pack<true>(ch, dst, frames, n, bits, off);
}
void PackInt32LE(uint16_t n, uint8_t* dst, const int32_t* const* ch, uint32_t frames, int bits, uint32_t off) {
    Pack<false>(ch, dst, frames, n, bits, off);
}
void UnpackBEToInt32(uint16_t n, int32_t* const* ch, const uint8_t* src, uint32_t frames, int bits, uint32_t off) {
    Unpack<true>(src, ch, frames, n, bits, off);
}
void UnpackLEToInt32(uint16_t n, int32_t* const* ch, const uint8_t* src, uint32_t frames, int bits, uint32_t off) {
    Unpack<false>(src, ch, frames, n, bits, off);
}

namespace {
// Converts sample by sample through byte copies, which keeps it well defined
// when src and dst are the same memory.
template <class From, class To, class Convert>
uint32_t ConvertChannels(uint16_t channels, To* const* dst, const From* const* src, uint32_t count,
                         uint32_t srcOffset, uint32_t dstOffset, Convert convert) {
    // The loop steps 4 bytes on both sides, so other sizes would be read wrongly.
    static_assert(sizeof(From) == 4 && sizeof(To) == 4);
    for (uint16_t c = 0; c < channels; ++c) {
        if (dst[c] == nullptr || src[c] == nullptr) continue;
        const auto* in = reinterpret_cast<const unsigned char*>(src[c] + srcOffset);
        auto* out = reinterpret_cast<unsigned char*>(dst[c] + dstOffset);
        for (uint32_t f = 0; f < count; ++f) {
            From x;
            std::memcpy(&x, in + 4 * size_t{f}, 4);
            const To r = convert(x);
            std::memcpy(out + 4 * size_t{f}, &r, 4);
        }
    }
    return count;
}
}  // namespace

uint32_t FloatToInt32(uint16_t channels, int32_t* const* dst, const float* const* src, uint32_t count,
                              uint32_t srcOffset, uint32_t dstOffset) {
    // 0.5 becomes 0x40000000 and -1.0 becomes INT32_MIN. 1.0 would be 2^31, one too many, and is
    // held at INT32_MAX. The tests come before the cast, which is undefined for values out of
    // range.
    auto one = [](float x) -> int32_t {
        const double v = std::trunc(static_cast<double>(x) * 2147483648.0);
        if (std::isnan(v)) return 0;
        if (v >= 2147483647.0) return INT32_MAX;
        if (v <= -2147483648.0) return INT32_MIN;
        return static_cast<int32_t>(v);
    };
    // Four at a time where the two runs are the same memory or apart: x 2^31
    // is exact in float, the conversion truncates, and what it cannot hold
    // comes out as 0x80000000, which is INT32_MIN for large negatives and is
    // turned into INT32_MAX for large positives and into 0 for NaN: the
    // scalar form's results. Runs that partly overlap keep the one-by-one order.
    const __m128 scale = _mm_set1_ps(2147483648.0f);
    for (uint16_t c = 0; c < channels; ++c) {
        if (dst[c] == nullptr || src[c] == nullptr) continue;
        const auto* in = reinterpret_cast<const unsigned char*>(src[c] + srcOffset);
        auto* out = reinterpret_cast<unsigned char*>(dst[c] + dstOffset);
        const size_t bytes = size_t{count} * 4;
        uint32_t f = 0;
        // The two runs are the same, or one ends before the other begins. In other cases f stays 0
        // and the loop after this one does all the work.
        if (in == out || in + bytes <= out || out + bytes <= in) {
            for (; f + 4 <= count; f += 4) {
                const __m128 y = _mm_mul_ps(_mm_loadu_ps(reinterpret_cast<const float*>(in + 4 * size_t{f})), scale);
                __m128i r = _mm_cvttps_epi32(y);
                // For an input of 1.0, y is 2^31 and the conversion gives 0x80000000; the
                // comparison yields all ones, and XOR turns that into 0x7FFFFFFF.
                r = _mm_xor_si128(r, _mm_castps_si128(_mm_cmpge_ps(y, scale)));
                // A NaN is not ordered even with itself, so its mask is zero and clears the lane.
                r = _mm_and_si128(r, _mm_castps_si128(_mm_cmpord_ps(y, y)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t{f}), r);
            }
        }
        // The last one to three samples, or the whole run when the buffers partly overlap.
        for (; f < count; ++f) {
            float x;
            std::memcpy(&x, in + 4 * size_t{f}, 4);
            const int32_t r = one(x);
            std::memcpy(out + 4 * size_t{f}, &r, 4);
        }
    }
    return count;
}

// Calculated in double and rounded to float once, at the end. INT32_MIN gives -1.0, and INT32_MAX
// rounds up to 1.0.
uint32_t Int32ToFloat(uint16_t channels, float* const* dst, const int32_t* const* src, uint32_t count,
                              uint32_t srcOffset, uint32_t dstOffset) {
    return ConvertChannels(channels, dst, src, count, srcOffset, dstOffset, [](int32_t x) {
        return static_cast<float>(static_cast<double>(x) * (1.0 / 2147483648.0));
    });
}

// The count comes back unchanged even when channels are null, as with the other channel functions
// here.
uint32_t ZeroFloatChannels(uint16_t channels, float* const* dst, uint32_t count, uint32_t offset) {
    for (uint16_t c = 0; c < channels; ++c)
        if (dst[c]) std::fill_n(dst[c] + offset, count, 0.0f);
    return count;
}

uint32_t ZeroInt32Channels(uint16_t channels, int32_t* const* dst, uint32_t count, uint32_t offset) {
    for (uint16_t c = 0; c < channels; ++c)
        if (dst[c]) std::fill_n(dst[c] + offset, count, 0);
    return count;
}

// Runs may overlap within a channel, which is why memmove is used; a copy onto itself is skipped.
uint32_t CopyFloatChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                           uint32_t srcOffset, uint32_t dstOffset) {
    for (uint16_t c = 0; c < channels; ++c)
        if (dst[c] && src[c] && dst[c] + dstOffset != src[c] + srcOffset)
            std::memmove(dst[c] + dstOffset, src[c] + srcOffset, size_t{count} * sizeof(float));
    return count;
}

uint32_t CopyChannelBuffers(uint16_t channels, uint8_t* const* dst, const uint8_t* const* src, uint32_t count,
                          uint32_t srcOffset, uint32_t dstOffset) {
    for (uint16_t c = 0; c < channels; ++c)
        if (dst[c] && src[c] && dst[c] + dstOffset != src[c] + srcOffset)
            std::memmove(dst[c] + dstOffset, src[c] + srcOffset, count);
    return count;
}

// Adds one constant per channel, values[c], to all its samples, and so shifts the channel's level.
uint32_t AddToChannels(uint16_t channels, float* const* dst, const float* values, uint32_t count) {
    for (uint16_t c = 0; c < channels; ++c) {
        if (!dst[c]) continue;
        const float v = values[c];
        for (uint32_t i = 0; i < count; ++i) dst[c][i] += v;
    }
    return count;
}

// Each sample depends only on the one at its own index, so dst and src may be the same buffers.
uint32_t ScaleChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count, float gain) {
    for (uint16_t c = 0; c < channels; ++c) {
        if (!dst[c] || !src[c]) continue;
        for (uint32_t i = 0; i < count; ++i) dst[c][i] = src[c][i] * gain;
    }
    return count;
}

uint32_t HalveChannels(uint16_t channels, float* const* dst, const float* const* src, uint32_t count) {
    return ScaleChannels(channels, dst, src, count, 0.5f);
}

// Null channels do not count, so without usable channels the answer is true.
bool AllZero(uint16_t channels, const int32_t* const* src, uint32_t count) {
    for (uint16_t c = 0; c < channels; ++c)
        if (src[c] && std::any_of(src[c], src[c] + count, [](int32_t v) { return v != 0; })) return false;
    return true;
}

// The comparison treats -0.0 as zero and NaN as sound.
bool AllZero(uint16_t channels, const float* const* src, uint32_t count) {
    for (uint16_t c = 0; c < channels; ++c)
        if (src[c] && std::any_of(src[c], src[c] + count, [](float v) { return v != 0.0f; })) return false;
    return true;
}

// ---------------------------------------------------------------------------
uint32_t ApplyGainRamp(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                             int32_t curve, double start, double step) {
    // Gains are worked out once per block and used for all channels, with a small array on the
    // stack instead of one as long as the input.
    constexpr uint32_t kBlock = 4096;
    std::array<float, kBlock> gains;
    for (uint32_t done = 0; done < count; done += kBlock) {
        const uint32_t n = std::min(kBlock, count - done);
        for (uint32_t i = 0; i < n; ++i) {
            // Computed from the index, not by adding step again and again, so rounding errors do
            // not build up over a long fade.
            const double r = start + static_cast<double>(done + i) * step;
            double g = 0.0;
            // Below 0 the gain is 0 and above 1 it is held at 1, so a ramp may begin before the
            // block and end inside it. For r = 0.5, curve 1 or more gives 0.25 and any lower curve
            // 0.5.
            if (r >= 0.0) g = std::min(curve >= 1 ? r * r : r, 1.0);
            gains[i] = static_cast<float>(g);
        }
        for (uint16_t c = 0; c < channels; ++c) {
            if (!dst[c] || !src[c]) continue;
            const float* in = src[c] + done;
            float* out = dst[c] + done;
            for (uint32_t i = 0; i < n; ++i) out[i] = in[i] * gains[i];
        }
    }
    return count;
}

// Position is where the first sample lies in the fade, so a long fade can be done in blocks; a
// negative one is before its start. With length 4 from position 0 the linear gains are 0, 0.25,
// 0.5 and 0.75. A length of 0 makes the fade as long as this block.
uint32_t FadeIn(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                               int32_t curve, int64_t position, int64_t length) {
    if (count == 0) return 0;
    if (length == 0) length = count;
    // The block ends before the fade begins and is silent. A block after the fade is copied
    // unchanged. FadeOut swaps the two.
    if (position + static_cast<int64_t>(count) < 0) return ZeroFloatChannels(channels, dst, count);
    if (position > length) return CopyFloatChannels(channels, dst, src, count);
    const double l = static_cast<double>(length);
    return ApplyGainRamp(channels, dst, src, count, curve, static_cast<double>(position) / l, 1.0 / l);
}

uint32_t FadeOut(uint16_t channels, float* const* dst, const float* const* src, uint32_t count,
                                int32_t curve, int64_t position, int64_t length) {
    if (count == 0) return 0;
    if (length == 0) length = count;
    if (position + static_cast<int64_t>(count) < 0) return CopyFloatChannels(channels, dst, src, count);
    if (position > length) return ZeroFloatChannels(channels, dst, count);
    const double l = static_cast<double>(length);
    // One is added to the position so that the last sample of the fade reaches zero: length 4 from
    // position 0 gives 0.75, 0.5, 0.25 and 0. The curve is applied to this falling value.
    return ApplyGainRamp(channels, dst, src, count, curve, 1.0 - static_cast<double>(position + 1) / l,
                               -1.0 / l);
}

// ---------------------------------------------------------------------------
void InterleaveChannels(uint16_t channelCount, uint8_t* dst, const uint8_t* const* channels, uint32_t bytes,
                        uint32_t offset) {
    // Bytes counts per channel, so dst receives bytes * channelCount. One channel needs no
    // interleaving and is copied.
    if (channelCount == 1 && channels[0]) {
        std::memcpy(dst, channels[0] + offset, bytes);
        return;
    }
    if (channelCount == 2 && channels[0] && channels[1]) {
        // Stereo, the common case, sixteen frames at a time.
        const uint8_t* a = channels[0] + offset;
        const uint8_t* b = channels[1] + offset;
        uint32_t k = 0;
        for (; k + 16 <= bytes; k += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
            // The low halves give a0 b0 to a7 b7 and the high halves a8 b8 to a15 b15, which is
            // the order of the frames.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * size_t{k}), _mm_unpacklo_epi8(x, y));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * size_t{k} + 16), _mm_unpackhi_epi8(x, y));
        }
        for (; k < bytes; ++k) {
            dst[2 * size_t{k}] = a[k];
            dst[2 * size_t{k} + 1] = b[k];
        }
        return;
    }
    // Any other layout, one channel at a time: byte k of channel c goes to k * channelCount + c.
    // Slots of a null channel keep their old contents.
    for (uint16_t c = 0; c < channelCount; ++c) {
        if (!channels[c]) continue;
        const uint8_t* in = channels[c] + offset;
        for (uint32_t k = 0; k < bytes; ++k) dst[size_t{k} * channelCount + c] = in[k];
    }
}

void DeinterleaveChannels(uint16_t channelCount, uint8_t* const* channels, const uint8_t* src, uint32_t bytes,
                          uint32_t offset) {
    if (channelCount == 1 && channels[0]) {
        std::memcpy(channels[0] + offset, src, bytes);
        return;
    }
    if (channelCount == 2 && channels[0] && channels[1]) {
        uint8_t* a = channels[0] + offset;
        uint8_t* b = channels[1] + offset;
        // Seen as little-endian 16-bit words, each frame has channel 0 in its low byte and channel
        // 1 in its high byte. The mask keeps the first and a shift by 8 the second. Both leave
        // values up to 255, so the saturating pack does not change them.
        const __m128i low = _mm_set1_epi16(0x00FF);
        uint32_t k = 0;
        for (; k + 16 <= bytes; k += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * size_t{k}));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * size_t{k} + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + k),
                             _mm_packus_epi16(_mm_and_si128(x, low), _mm_and_si128(y, low)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(b + k),
                             _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8)));
        }
        for (; k < bytes; ++k) {
            a[k] = src[2 * size_t{k}];
            b[k] = src[2 * size_t{k} + 1];
        }
        return;
    }
    for (uint16_t c = 0; c < channelCount; ++c) {
        if (!channels[c]) continue;
        uint8_t* out = channels[c] + offset;
        for (uint32_t k = 0; k < bytes; ++k) out[k] = src[size_t{k} * channelCount + c];
    }
}

// Silence in DSD is a bit pattern with as many ones as zeros; zero bytes would stand for a full
// negative level.
void FillDsdIdle(uint16_t channelCount, uint8_t* const* channels, uint32_t bytes, uint32_t offset) {
    for (uint16_t c = 0; c < channelCount; ++c)
        if (channels[c]) std::memset(channels[c] + offset, platform::kDsdIdleByte, bytes);
}

void ExpandDsdToFloat(uint16_t channelCount, float* const* dst, const uint8_t* const* src, uint32_t bytes,
                      uint32_t offset) {
    for (uint16_t c = 0; c < channelCount; ++c) {
        if (!dst[c] || !src[c]) continue;
        const unsigned char* in = src[c] + offset;
        auto* out = reinterpret_cast<unsigned char*>(dst[c] + size_t{offset} * 8);
        // Runs from the last byte to the first so that src may be the front of dst. Byte k fills
        // bytes 32k to 32k + 31 of the output: byte 1 goes to 32 to 63, which leaves byte 0 unread
        // and intact at the start.
        for (uint32_t k = bytes; k-- > 0;) {
            const uint8_t b = in[k];  // read before the floats of this byte may overwrite it
            std::memcpy(out + size_t{k} * 32, platform::kDsdByteFloats[b].data(), 32);
        }
    }
}

// Turns eight samples into one byte by their signs, the first sample in the highest bit, with zero
// counted as positive. The signs + - + - + + - - give 10101100, 0xAC. Each source channel must
// hold bytes * 8 samples.
void PackSignBitsToDsd(uint16_t channelCount, uint8_t* const* dst, const int32_t* const* src, uint32_t bytes) {
    for (uint16_t c = 0; c < channelCount; ++c) {
        if (!dst[c] || !src[c]) continue;
        for (uint32_t k = 0; k < bytes; ++k) {
            uint8_t b = 0;
            for (int j = 0; j < 8; ++j)
                if (src[c][size_t{k} * 8 + j] >= 0) b |= static_cast<uint8_t>(0x80 >> j);
            dst[c][k] = b;
        }
    }
}

namespace {

// Two 16-entry tables of reversed nibbles looked up by byte shuffles, 32
// bytes a step; used where the processor has AVX2.
__attribute__((target("avx2"))) uint32_t ReverseBitsAvx2(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
    const __m256i low = _mm256_setr_epi8(0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09, 0x05, 0x0D, 0x03,
                                         0x0B, 0x07, 0x0F, 0x00, 0x08, 0x04, 0x0C, 0x02, 0x0A, 0x06, 0x0E, 0x01, 0x09,
                                         0x05, 0x0D, 0x03, 0x0B, 0x07, 0x0F);
    const __m256i high = _mm256_slli_epi16(low, 4);   // no carry leaves a byte: every entry is below 16
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // Handles whole steps of 32 bytes and returns how many bytes are done; the caller finishes the
    // rest.
    uint32_t k = 0;
    for (; k + 32 <= bytes; k += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k));
        // The low nibble, reversed, becomes the high one and the other way round.
        const __m256i lo = _mm256_shuffle_epi8(high, _mm256_and_si256(v, nibble));
        // The 16-bit shift also brings in bits of the neighbouring byte, which the mask removes.
        // For 0x1D the low nibble D gives 0xB0 and the high nibble 1 gives 0x08, together 0xB8.
        const __m256i hi = _mm256_shuffle_epi8(low, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_or_si256(lo, hi));
    }
    return k;
}

// The AVX2 forms run where the vector kernels in use are AVX2 or wider, so
// that forcing the narrower kernels (for figures on such processors) covers
// these too.
bool HaveAvx2() { return platform::vec::kernels().isa >= platform::vec::Isa::Avx2; }

}  // namespace

// Each step loads its bytes before storing them, so src and dst may be the same memory once the
// offsets are applied.
void ReverseBitsCopy(uint8_t* dst, const uint8_t* src, uint32_t bytes, uint32_t srcOffset, uint32_t dstOffset) {
    src += srcOffset;
    dst += dstOffset;
    uint32_t k = HaveAvx2() ? ReverseBitsAvx2(dst, src, bytes) : 0;
    // The rest (all of it without AVX2) as 64-bit words with three swaps, every
    // byte keeping its place, then bytes.
    for (; k + 8 <= bytes; k += 8) {
        uint64_t w;
        std::memcpy(&w, src + k, 8);
        // Swaps nibbles, then pairs of bits, then single bits: 0x1D becomes 0xD1, 0x74 and 0xB8.
        w = (w & 0xF0F0F0F0F0F0F0F0ull) >> 4 | (w & 0x0F0F0F0F0F0F0F0Full) << 4;
        w = (w & 0xCCCCCCCCCCCCCCCCull) >> 2 | (w & 0x3333333333333333ull) << 2;
        w = (w & 0xAAAAAAAAAAAAAAAAull) >> 1 | (w & 0x5555555555555555ull) << 1;
        std::memcpy(dst + k, &w, 8);
    }
    for (; k < bytes; ++k) dst[k] = ReverseBits(src[k]);
}

namespace {
// Bit 0 is the highest bit of the first byte, the earliest sample in time.
inline int BitAt(const uint8_t* p, uint64_t bit) { return (p[bit >> 3] >> (7 - (bit & 7))) & 1; }

// Start of the longest run of positions where `same(i)` holds that is ended by
// a position where it does not; the earlier run wins a tie; 0 when there is none.
template <typename Same>
uint64_t LongestEndedRunStart(uint64_t bits, Same same) {
    // A run still open at the last bit is not considered. With matches at 0 to 1, 3 to 5 and 7 to
    // the end, the answer is 3, however long the last run is.
    uint64_t bestStart = 0, bestLength = 0, runStart = 0;
    bool inRun = false;
    for (uint64_t i = 0; i < bits; ++i) {
        if (same(i)) {
            if (!inRun) {
                inRun = true;
                runStart = i;
            }
        } else if (inRun) {
            inRun = false;
            if (i - runStart > bestLength) {
                bestLength = i - runStart;
                bestStart = runStart;
            }
        }
    }
    return bestStart;
}
}  // namespace

// Keeps each channel up to the start of its longest ended stretch of idle pattern and writes idle
// from there on. The idle bits go on in the same phase the stretch had, so the pattern has no
// break at the cut. Without such a stretch the start is 0 and the whole channel becomes idle.
uint32_t CutAtLongestIdleRun(uint16_t channelCount, uint8_t* const* dst, const uint8_t* const* src, uint32_t bytes) {
    static constexpr uint8_t kIdle[1] = {platform::kDsdIdleByte};
    uint32_t result = 0;
    for (uint16_t c = 0; c < channelCount; ++c) {
        if (!dst[c] || !src[c]) continue;
        const uint8_t* in = src[c];
        const uint64_t s = LongestEndedRunStart(uint64_t{bytes} * 8,
                                                [&](uint64_t i) { return BitAt(in, i) == BitAt(kIdle, i & 7); });
        const uint32_t whole = static_cast<uint32_t>(s / 8);
        const int partial = static_cast<int>(s % 8);
        uint8_t* out = dst[c];
        std::memmove(out, in, whole);
        // False only when bytes is 0, where out[whole] would already lie outside the buffer.
        if (whole < bytes) {
            // For a cut at bit 19, whole is 2 and partial is 3: 0xFF00 >> 3 leaves 0xE0 in the low
            // byte, so the top three bits come from the input and the other five from the idle
            // pattern.
            const uint8_t keep = static_cast<uint8_t>(0xFF00 >> partial);
            out[whole] = static_cast<uint8_t>((in[whole] & keep) | (platform::kDsdIdleByte & ~keep));
            std::memset(out + whole + 1, platform::kDsdIdleByte, bytes - whole - 1);
        }
        // Bytes that still hold kept bits, rounded up, for the channel cut last: bit 19 gives 3.
        result = std::max(result, static_cast<uint32_t>((s + 7) / 8));
    }
    return result;
}

// Goes over from A to B, channel by channel, at the start of the longest ended run in which both
// carry the same bits. As they agree for that run, the change adds no bit sequence that neither
// source has at that place. When no run qualifies, the output is B from the first bit.
uint32_t SwitchAtLongestMatch(uint16_t channelCount, uint8_t* const* dst, const uint8_t* const* srcA,
                              const uint8_t* const* srcB, uint32_t bytes, uint32_t offsetA, uint32_t offsetB) {
    for (uint16_t c = 0; c < channelCount; ++c) {
        if (!dst[c] || !srcA[c] || !srcB[c]) continue;
        const uint8_t* a = srcA[c] + offsetA;
        const uint8_t* b = srcB[c] + offsetB;
        const uint64_t s =
            LongestEndedRunStart(uint64_t{bytes} * 8, [&](uint64_t i) { return BitAt(a, i) == BitAt(b, i); });
        const uint32_t whole = static_cast<uint32_t>(s / 8);
        const int partial = static_cast<int>(s % 8);
        uint8_t* out = dst[c];
        // Compose into a local byte first: dst may alias either source.
        for (uint32_t k = 0; k < bytes; ++k) {
            uint8_t v;
            if (k < whole) v = a[k];
            else if (k > whole) v = b[k];
            else {
                // The same mask as in the idle cut: the upper `partial` bits are from A, the rest
                // from B.
                const uint8_t keep = static_cast<uint8_t>(0xFF00 >> partial);
                v = static_cast<uint8_t>((a[k] & keep) | (b[k] & ~keep));
            }
            out[k] = v;
        }
    }
    return bytes;
}

}  // namespace audiofile
