/*
 * Checks the 2-channel driver's table lookups and format arithmetic against fixed expectations,
 * from buffer sizes and codes through latencies to sample types, pin formats and rate labels. Each
 * test calls the functions directly with literal inputs and shares no state with the others, so
 * order does not matter. The buffer index ties the first and third tests together: the latency
 * cases are picked by the index their size falls on.
 */
#include <gtest/gtest.h>

#include <asio/2ch/Tables.h>

using namespace varn::twoch;
using namespace platform::asio;

TEST(Tables, BufferSizesFollowTheIndexAndTheRateMultiple) {
    struct Case {
        uint32_t index;
        double rate;
        bool dsd;
        uint32_t size;  // frames in PCM, 32-bit words per channel in DSD
    };
    // At the base rates the size is (index + 2) * 32, so index 14 gives 512 and index 62 gives
    // 2048; index 63 gives 0. Higher rates multiply it: 192000 by 4. DSD scales by its word rate:
    // 5644800 / 32 is 176400, also times 4, so index 0 gives 64 * 4 = 256.
    const Case cases[] = {
        {14, 44100, false, 512},  {14, 48000, false, 512},   {14, 88200, false, 1024}, {14, 192000, false, 2048},
        {14, 2822400, true, 1024}, {0, 5644800, true, 256},  {62, 44100, false, 2048}, {63, 44100, false, 0},
        {14, 32000, false, 512},  {14, 50000, false, 0},     {0, 44100, false, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " @ " << c.rate << (c.dsd ? " dsd" : ""));
        EXPECT_EQ(BufferSizeForIndex(c.index, c.rate, c.dsd), c.size);
    }
    // What hosts are offered in DSD: words times 32 samples.
    EXPECT_EQ(BufferSizeForIndex(0, 5644800, true) * 32, 8192u);
    EXPECT_EQ(BufferSizeForIndex(14, 2822400, true) * 32, 32768u);
}

TEST(Tables, BufferSizeCodes) {
    struct Case {
        uint32_t deviceSize;
        double rate;
        bool dsd;
        uint32_t code;
    };
    // Sizes between two steps take the lower code: 255 is still 1, 256 is 2. The rate is divided
    // out first, so 2048 at 192000 shares code 3 with 512 at 44100. In DSD the divisor is 8 at
    // 2822400 (4096 matches 512) and 16 at 5644800 (16384 matches 1024).
    const Case cases[] = {
        {64, 44100, false, 1},   {127, 44100, false, 1},  {255, 44100, false, 1},  {256, 44100, false, 2},
        {512, 44100, false, 3},  {1024, 44100, false, 4}, {2048, 44100, false, 5}, {2048, 192000, false, 3},
        {4096, 2822400, true, 3}, {512, 2822400, true, 1}, {16384, 5644800, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deviceSize << " @ " << c.rate);
        EXPECT_EQ(BufferSizeCode(c.deviceSize, c.rate, c.dsd), c.code);
    }
}

TEST(Tables, LatenciesFromBothTablesAndWithoutARow) {
    Latencies l = ComputeLatencies(512, 44100, false);  // table A
    EXPECT_EQ(l.input, 1068);
    EXPECT_EQ(l.output, 2380);
    l = ComputeLatencies(1024, 44100, false);  // index 30: table B's lower end
    // 44.1 is the number of samples in one millisecond. The conversion drops the fraction: 1580.1
    // becomes 1580.
    EXPECT_EQ(l.input, int32_t(44.1 + 1024 + 512));
    // Output is the round trip, here 125.4 ms, less the untruncated input sum: 5530.14 - 1580.1
    // gives 3950.
    EXPECT_EQ(l.output, int32_t(44.1 * 125.4 - (44.1 + 1024 + 512)));
    // DSD counts DSD samples: 32768 samples at 2.8224 MHz is index 14, table A.
    l = ComputeLatencies(32768, 2822400, true);
    const double x = 2822.4 + 32768 + 512;
    EXPECT_EQ(l.input, int32_t(x));
    // The round trip is interpolated between table A's ends, 27.2 ms at 4096 samples (index 0) and
    // 93.7 ms at 63488 (index 29). 32768 samples give about 59.3 ms, so the output is 131275.
    EXPECT_EQ(l.output, int32_t(2822.4 * (27.2 + (93.7 - 27.2) * (32768 - 4096) / (63488 - 4096.0)) - x));
    EXPECT_GT(l.output, 0);
    // No row for the rate: no round trip, so the output latency is minus the input one.
    l = ComputeLatencies(512, 32000, false);
    EXPECT_EQ(l.input, int32_t(32 + 512 + 512));
    EXPECT_EQ(l.output, -l.input);
}

TEST(Tables, SampleTypesAndPinFormats) {
    EXPECT_EQ(SampleTypeFor(16, false), ASIOSTInt16LSB);
    EXPECT_EQ(SampleTypeFor(24, false), ASIOSTInt24LSB);
    EXPECT_EQ(SampleTypeFor(32, false), ASIOSTInt32LSB);
    EXPECT_EQ(SampleTypeFor(32, true), ASIOSTDSDInt8MSB1);
    // DSD is accepted only with its 32-bit container here; -1 means no sample type fits.
    EXPECT_EQ(SampleTypeFor(24, true), -1);
    EXPECT_EQ(SampleTypeFor(8, false), -1);

    WaveFormatExtensible f = BuildPinFormat(2, 96000, 24, 0, ASIOSTInt24LSB);
    EXPECT_EQ(f.wFormatTag, 0xFFFE);
    EXPECT_EQ(f.nSamplesPerSec, 96000u);
    // Two channels of 3 packed bytes make 6, and 6 * 96000 gives the byte rate below.
    EXPECT_EQ(f.nBlockAlign, 6);
    EXPECT_EQ(f.nAvgBytesPerSec, 576000u);
    EXPECT_EQ(f.cbSize, 22);
    EXPECT_EQ(f.wValidBitsPerSample, 24) << "0 valid bits means all of them";
    EXPECT_EQ(f.dwChannelMask, 3u);
    // DSD travels as 32-bit words at a thirty-second of the rate.
    f = BuildPinFormat(1, 5644800, 32, 32, ASIOSTDSDInt8MSB1);
    EXPECT_EQ(f.nSamplesPerSec, 176400u);
    EXPECT_EQ(f.wBitsPerSample, 32);
    EXPECT_EQ(f.dwChannelMask, 4u);
    // Only one and two channels have a speaker mask here; three channels get 0.
    EXPECT_EQ(BuildPinFormat(3, 44100, 32, 32, ASIOSTInt32LSB).dwChannelMask, 0u);
}

TEST(Tables, LabelledRatesAndFormats) {
    EXPECT_STREQ(varn::common::labelOf(kLabelledDsdRates, 5644800), "5.6448MHz");
    EXPECT_EQ(varn::common::labelOf(kLabelledDsdRates, 11289600), nullptr) << "the DAC stops at 5.6448 MHz";
    EXPECT_STREQ(varn::common::labelOf(kLabelledPcmRates, 32000), "32000 Hz");
    EXPECT_FALSE(varn::common::isLabelled(kLabelledPcmRates, 64000));
    // Every format label names the sample type this driver uses for its bits.
    for (const FormatLabel& f : kFormatLabels)
        EXPECT_EQ(f.sampleType, SampleTypeFor(f.format == 2 ? 32 : f.bits, f.format == 2)) << f.text;
    // Pins the array order: the DSD label must stay at position 2.
    EXPECT_STREQ(kFormatLabels[2].text, "DSD");
}
