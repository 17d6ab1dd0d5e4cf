/*
 * Checks the bit-reversal table and the sample conversions against bytes written out by hand. The
 * DSD tests follow raw bytes through the float buffer in both bit orders, including a count that
 * does not fill its last byte. The PCM test runs one table of types through reading, writing and
 * reading back. Filler values in the buffers show where a write stops.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <platform/asio/AsioDsd.h>
#include <platform/asio/AsioSampleFormat.h>

using namespace platform::asio;

TEST(AsioDsd, BitReversalTable) {
    EXPECT_EQ(kBitReversal[0x01], 0x80);
    // 0x96 is 10010110, which reads backwards as 01101001, or 0x69.
    EXPECT_EQ(kBitReversal[0x96], 0x69);
    EXPECT_EQ(kBitReversal[0xF0], 0x0F);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(kBitReversal[kBitReversal[size_t(b)]], b);
}

TEST(AsioSampleFormat, DsdTypesCarryRawBytesMsbFirstToTheHost) {
    const AsioSampleFormat lsb(ASIOSTDSDInt8LSB1), msb(ASIOSTDSDInt8MSB1), ner8(ASIOSTDSDInt8NER8);
    EXPECT_EQ(lsb.bitDepth, 1);
    EXPECT_TRUE(lsb.littleEndian);
    EXPECT_EQ(msb.bitDepth, 1);
    EXPECT_FALSE(msb.littleEndian);
    EXPECT_EQ(ner8.bitDepth, 24);  // not a format this host carries: the defaults

    const uint8_t driver[4] = {0x01, 0x96, 0xF0, 0x33};
    float host[4] = {};
    // 32 one-bit samples are 4 bytes, so they fill only the first of the four floats.
    lsb.convertToFloat(driver, host, 32);
    const auto* hb = reinterpret_cast<const uint8_t*>(host);
    EXPECT_EQ(hb[0], 0x80);
    EXPECT_EQ(hb[1], 0x69);
    EXPECT_EQ(hb[2], 0x0F);
    EXPECT_EQ(hb[3], 0xCC);

    uint8_t back[4] = {};
    lsb.convertFromFloat(host, back, 32);
    EXPECT_EQ(0, std::memcmp(back, driver, 4));

    // Wipes the earlier result so that the comparison below can pass only on bytes this conversion
    // wrote.
    std::memset(host, 0, sizeof host);
    msb.convertToFloat(driver, host, 32);
    EXPECT_EQ(0, std::memcmp(host, driver, 4));
}

TEST(AsioSampleFormat, DsdPartialByteKeptOnlyWhenReversing) {
    const uint8_t driver[2] = {0x01, 0x01};
    uint8_t host[2] = {0xEE, 0xEE};
    // 12 samples need one and a half bytes. The reversing path rounds up to two, while the plain
    // copy below rounds down to one and leaves the 0xEE filler in the second.
    AsioSampleFormat(ASIOSTDSDInt8LSB1).convertToFloat(driver, reinterpret_cast<float*>(host), 12);
    EXPECT_EQ(host[0], 0x80);
    EXPECT_EQ(host[1], 0x80);
    uint8_t plain[2] = {0xEE, 0xEE};
    AsioSampleFormat(ASIOSTDSDInt8MSB1).convertToFloat(driver, reinterpret_cast<float*>(plain), 12);
    EXPECT_EQ(plain[0], 0x01);
    EXPECT_EQ(plain[1], 0xEE);
}

TEST(AsioSampleFormat, ClearWritesIdlePatternForDsdAndZerosForPcm) {
    std::vector<uint8_t> buf(64, 0xAB);
    AsioSampleFormat(ASIOSTDSDInt8MSB1).clear(buf.data(), 256);
    EXPECT_EQ(buf[0], 0x96);
    EXPECT_EQ(buf[31], 0x96);
    // The first byte past the 32 that 256 samples occupy must keep its filler.
    EXPECT_EQ(buf[32], 0xAB);
    AsioSampleFormat(ASIOSTDSDInt8LSB1).clear(buf.data(), 256);
    EXPECT_EQ(buf[31], 0x69);
    // 10 samples of 3 bytes clear bytes 0 to 29, so byte 30 still holds the idle pattern from the
    // call before.
    AsioSampleFormat(ASIOSTInt24LSB).clear(buf.data(), 10);
    EXPECT_EQ(buf[29], 0);
    EXPECT_EQ(buf[30], 0x69);
}

TEST(AsioSampleFormat, PcmRoundTripAndByteOrder) {
    struct Case {
        ASIOSampleType type;
        int stride;
        std::vector<uint8_t> halfScale;  // +0.5 as the driver stores it
    };
    // Half scale is 0x40 in the top byte for the integer types: 0x4000 / 32768 is 0.5. The float
    // rows hold the IEEE 754 encodings of 0.5, 0x3F000000 and 0x3FE0000000000000.
    const Case cases[] = {
        {ASIOSTInt16LSB, 2, {0x00, 0x40}},
        {ASIOSTInt16MSB, 2, {0x40, 0x00}},
        {ASIOSTInt24LSB, 3, {0x00, 0x00, 0x40}},
        {ASIOSTInt24MSB, 3, {0x40, 0x00, 0x00}},
        {ASIOSTInt32LSB, 4, {0x00, 0x00, 0x00, 0x40}},
        {ASIOSTInt32MSB, 4, {0x40, 0x00, 0x00, 0x00}},
        {ASIOSTFloat32LSB, 4, {0x00, 0x00, 0x00, 0x3F}},
        {ASIOSTFloat64LSB, 8, {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const AsioSampleFormat f(c.type);
        EXPECT_EQ(f.byteStride, c.stride);
        float in[1] = {};
        f.convertToFloat(c.halfScale.data(), in, 1);
        // The tolerance is needed because 24-bit and 32-bit reads divide by the largest positive
        // value, which puts 0x400000 slightly above 0.5.
        EXPECT_NEAR(in[0], 0.5f, 1e-4f);
        const float samples[3] = {-1.0f, 0.25f, 2.0f};  // 2.0 clips
        std::vector<uint8_t> driver(size_t(3 * c.stride));
        f.convertFromFloat(samples, driver.data(), 3);
        float back[3] = {};
        f.convertToFloat(driver.data(), back, 3);
        EXPECT_NEAR(back[0], -1.0f, 1e-4f);
        EXPECT_NEAR(back[1], 0.25f, 1e-4f);
        // Integer types saturate at full scale, while both float types carry 2.0 through
        // unchanged.
        EXPECT_NEAR(back[2], c.type == ASIOSTFloat32LSB || c.type == ASIOSTFloat64LSB ? 2.0f : 1.0f, 1e-4f);
    }
}
