/*
 * Derives buffer sizes, size codes, stream formats and latencies from a sample rate and a buffer
 * size. RateMultiple scales sizes to the rate, and the size, code and latency functions build on
 * it. In DSD, 32 one-bit samples count as one 32-bit word, hence the repeated factor 32. The
 * functions keep no state; they read constant tables and their arguments.
 */
#include <asio/2ch/Tables.h>

#include <algorithm>
#include <cmath>

namespace varn::twoch {

using namespace platform::asio;

bool listed(std::span<const uint32_t> list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

uint32_t RateMultiple(double rate, bool dsd) {
    // DSD 2822400 becomes 88200 and gives 2; 96000 is no multiple of 44100 but gives 2 through
    // 48000; 50000 gives 0. Rates below 44100, zero and negative ones included, count as 1.
    uint32_t r = rate <= 0 ? 0 : uint32_t(rate);
    if (dsd) r /= 32;
    if (r < 44100) return 1;
    if (r % 44100 == 0) return r / 44100;
    if (r % 48000 == 0) return r / 48000;
    return 0;
}

uint32_t BufferSizeForIndex(uint32_t index, double rate, bool dsd) {
    if (index > kMaxBufferSizeIndex) return 0;
    // Index 14 gives 16 * 32 * 1 = 512 at 44100 and 1024 at 96000. An unlisted rate has multiple 0
    // and so gives 0.
    return (index + 2) * 32 * RateMultiple(rate, dsd);
}

uint32_t BufferSizeCode(uint32_t deviceBufferSize, double rate, bool dsd) {
    uint32_t e = RateMultiple(rate, dsd) * (dsd ? 4 : 1);
    if (e == 0) e = 1;
    // For 512 at 44100, q is 512, its log2 is 9 and the code is 3; 4096 DSD bytes at 2822400 are
    // divided by 2 * 4 and give the same. Below 128 the subtraction would reach 0 or wrap, so the
    // code stops at 1.
    const uint32_t q = deviceBufferSize / e;
    if (q < 128) return 1;
    uint32_t log2 = 0;
    while ((q >> (log2 + 1)) != 0) ++log2;
    return log2 - 6;
}

ASIOSampleType SampleTypeFor(uint32_t bits, bool dsd) {
    if (dsd) return bits == 32 ? ASIOSTDSDInt8MSB1 : -1;
    switch (bits) {
    case 16: return ASIOSTInt16LSB;
    case 24: return ASIOSTInt24LSB;
    case 32: return ASIOSTInt32LSB;
    default: return -1;
    }
}

WaveFormatExtensible BuildPinFormat(uint32_t channels, double rate, uint32_t bits, uint32_t validBits,
                                    ASIOSampleType type) {
    const bool dsd = type == ASIOSTDSDInt8LSB1 || type == ASIOSTDSDInt8MSB1;
    WaveFormatExtensible f{};
    f.wFormatTag = platform::win32::WAVE_FORMAT_EXTENSIBLE;
    f.nChannels = uint16_t(channels);
    // DSD travels as 32-bit PCM words: 2822400 becomes 88200 frames a second, each of 8 bytes in
    // stereo.
    f.nSamplesPerSec = dsd ? uint32_t(rate) / 32 : uint32_t(rate);
    f.wBitsPerSample = uint16_t(dsd ? 32 : bits);
    f.nBlockAlign = uint16_t(channels * (f.wBitsPerSample / 8));
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    // Size of the extension behind the base header: 2 bytes of valid bits, 4 of channel mask, 16
    // of GUID.
    f.cbSize = 22;
    f.wValidBitsPerSample = uint16_t(validBits != 0 ? validBits : f.wBitsPerSample);
    f.dwChannelMask = channels == 1 ? 4 : channels == 2 ? 3 : 0;
    f.SubFormat = platform::win32::KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

namespace {

constexpr LatencyRow kTableA[] = {
    {44100, 64, 992, 45.8, 112.9},      {48000, 64, 992, 42.6, 104.4},     {88200, 128, 1984, 27.2, 93.7},
    {96000, 128, 1984, 25.2, 86.6},     {176400, 256, 3968, 17.9, 84.5},   {192000, 256, 3968, 17.0, 78.6},
    {2822400, 4096, 63488, 27.2, 93.7}, {5644800, 8192, 126976, 17.9, 84.5},
};
constexpr LatencyRow kTableB[] = {
    {44100, 1024, 2048, 125.4, 195.4},     {48000, 1024, 2048, 116.7, 181.0},    {88200, 2048, 4096, 106.1, 177.1},
    {96000, 2048, 4096, 98.9, 164.2},      {176400, 4096, 8192, 96.9, 167.4},    {192000, 4096, 8192, 90.9, 155.6},
    {2822400, 65536, 131072, 106.1, 177.1}, {5644800, 131072, 262144, 96.9, 167.4},
};

}  // namespace

const LatencyRow* findLatencyRow(bool tableB, uint32_t rate) {
    for (const auto& row : tableB ? std::span(kTableB) : std::span(kTableA))
        if (row.rate == rate) return &row;
    return nullptr;
}

Latencies ComputeLatencies(uint32_t hostBufferSize, double rate, bool dsd) {
    const double b = hostBufferSize;
    const uint32_t m = RateMultiple(rate, dsd);
    const double q = m == 0 ? 0 : (dsd ? b / 32 : b) / m;
    // The reverse of BufferSizeForIndex: q = 512 is index 14. Indexes below 30, up to q = 992, use
    // the first table, and q from 1024 the second.
    const bool tableB = !((q - 64) / 32 < 30);
    const double x = rate / 1000 + b + 512;
    Latencies out;
    out.input = int32_t(x);
    // Without a row the round trip is unknown and counts as 0.
    const LatencyRow* row = findLatencyRow(tableB, uint32_t(rate));
    // Interpolates in milliseconds, then scales to samples. For 512 at 44100: 45.8 + 67.1 * 448 /
    // 928 = 78.19 ms, or 3448 samples; less x = 1068.1 this leaves an output latency of 2380.
    const double roundTrip =
        row == nullptr || row->lower == row->upper
            ? 0.0
            : rate / 1000 * (row->msLower + (row->msUpper - row->msLower) * (b - row->lower) / (row->upper - row->lower));
    out.output = int32_t(roundTrip - x);
    return out;
}

}  // namespace varn::twoch
