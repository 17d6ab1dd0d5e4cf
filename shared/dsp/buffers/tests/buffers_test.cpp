/*
 * Checks the planar sample buffers and the ring buffers for capacity, order, padding and
 * thresholds. The cases are single-threaded: they write known values, read them back and compare
 * both the returned counts and the contents. Short reads get special attention, because the rest
 * of the output must be filled with the idle value of the format, zero for PCM and 0x96 for DSD.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/dsp/buffers/RingBuffers.h"
#include "shared/dsp/buffers/SimpleBuffers.h"

using namespace Lumivex;

TEST(SimpleBuffers, ChannelCapAlignmentAndFill) {
    CSimpleBufferPcm pcm(10, 5);
    EXPECT_EQ(pcm.GetChannelCount(), 8);
    EXPECT_EQ(pcm.GetChannel(8), nullptr);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pcm.GetChannel(c)) % 16, 0u);
        EXPECT_EQ(pcm.GetChannel(c)[4], 0.0f);
    }
    const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Channel 2 is filled with 3 and then offset by 3, giving 6; channel 3 goes from 4 to 8 and
    // must survive the clearing of channel 2.
    EXPECT_EQ(pcm.Fill(v), 5u);
    pcm.AddOffsets(v);
    EXPECT_EQ(pcm.GetChannel(2)[4], 6.0f);
    pcm.ClearChannel(2);
    EXPECT_EQ(pcm.GetChannel(2)[4], 0.0f);
    EXPECT_EQ(pcm.GetChannel(3)[0], 8.0f);

    CSimpleBufferDsd dsd(2, 7);
    EXPECT_EQ(dsd.GetChannel(1)[6], 0x96);
}

TEST(RingBufferPcm, HoldsSizeMinusTwoAndPadsShortReadsWithSilence) {
    CRingBufferPcm ring(2, 8);
    EXPECT_EQ(ring.GetReadable(), 0u);
    EXPECT_EQ(ring.GetWritable(), 6u);
    std::vector<float> a(10), b(10);
    for (int i = 0; i < 10; ++i) a[i] = b[i] = float(i + 1);
    const float* in[] = {a.data(), b.data()};
    EXPECT_EQ(ring.Write(in, 10), 6u);
    EXPECT_EQ(ring.Write(in, 10), 0u);   // full: nothing overwritten
    std::vector<float> o(10, -1.0f);
    float* out[] = {o.data(), nullptr};  // a null output is skipped
    EXPECT_EQ(ring.Read(out, 10), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(o[i], float(i + 1));
    for (int i = 6; i < 10; ++i) EXPECT_EQ(o[i], 0.0f);
    EXPECT_EQ(ring.GetReadable(), 0u);
}

TEST(RingBufferPcm, WrapsAroundKeepingOrder) {
    CRingBufferPcm ring(1, 16);
    std::vector<float> seq(200);
    for (int i = 0; i < 200; ++i) seq[i] = float(i);
    std::vector<float> got;
    size_t w = 0;
    // Writing up to 5 and reading up to 3 per round fills the ring, so later writes are cut short
    // and w advances only by what was accepted. Once w is 200 the writes are empty and the reads
    // drain the rest.
    while (got.size() < 200) {
        const float* in[] = {seq.data() + w};
        w += ring.Write(in, std::min<uint32_t>(5, 200 - w));
        float tmp[3];
        float* out[] = {tmp};
        const uint32_t n = ring.Read(out, 3);
        got.insert(got.end(), tmp, tmp + n);
    }
    EXPECT_EQ(got, seq);
}

TEST(RingBufferPcm, ReadWriteThresholds) {
    CRingBufferPcm ring(1, 2048);
    std::vector<float> z(2048);
    const float* in[] = {z.data()};
    // 1024 samples are not yet enough to read; one more is.
    ring.Write(in, 1024);
    EXPECT_FALSE(ring.CanRead());
    ring.Write(in, 1);
    EXPECT_TRUE(ring.CanRead());
    // After 1025 samples 1021 are free, so this writes 893 and leaves 128, which is still too
    // little for CanWrite.
    ring.Write(in, ring.GetWritable() - 128);
    EXPECT_EQ(ring.GetWritable(), 128u);
    EXPECT_FALSE(ring.CanWrite());
    ring.Discard();
    EXPECT_EQ(ring.GetReadable(), 0u);
}

TEST(RingBufferDsd, EmptyReadGivesIdleAndFillPercent) {
    CRingBufferDsd ring(2, 4096);
    uint8_t a[16], b[16];
    std::memset(a, 0, 16);
    std::memset(b, 0, 16);
    uint8_t* out[] = {a, b};
    EXPECT_EQ(ring.ReadBytes(out, 16), 0u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a[i], 0x96);
    EXPECT_EQ(ring.GetFillPercent(), 0.0);
    // 1024 of 4096 bytes per channel is 25 percent, or 8192 bits.
    std::vector<uint8_t> data(1024, 0x55);
    const uint8_t* in[] = {data.data(), data.data()};
    EXPECT_EQ(ring.Write(in, 1024), 1024u);
    EXPECT_EQ(ring.GetFillPercent(), 25.0);
    EXPECT_EQ(ring.GetReadableBits(), 8192u);
    ring.Clear();
    EXPECT_EQ(ring.GetReadableBytes(), 0u);
}

TEST(RingBufferUnit, ModesCarryBytesOrWords) {
    CRingBufferUnit ring(2);
    EXPECT_FALSE(ring.IsDsdMode());
    ring.SetMode(true);
    EXPECT_EQ(ring.GetReadable(), 0u);
    EXPECT_EQ(ring.GetChannel(1)[123], 0x96);
    ring.SetMode(false);
    EXPECT_EQ(ring.GetChannel(1)[123], 0x00);
    const int32_t w0[] = {7, -8, 9}, w1[] = {1, 2, 3};
    const void* in[] = {w0, w1};
    EXPECT_EQ(ring.WriteWords(in, 3), 3u);
    EXPECT_EQ(ring.GetReadable(), 3u);
    int32_t o0[5] = {}, o1[5] = {};
    void* out[] = {o0, o1};
    EXPECT_EQ(ring.ReadWords(out, 2), 2u);
    EXPECT_EQ(o0[1], -8);
    EXPECT_EQ(ring.GetReadable(), 1u);
    ring.Discard();
    EXPECT_EQ(ring.GetReadable(), 0u);
    ring.WriteWords(in, 1);
    // The marker 55 proves that the short read writes the padding itself.
    o0[1] = 55;
    EXPECT_EQ(ring.ReadWords(out, 3), 1u);
    EXPECT_EQ(o0[0], 7);
    EXPECT_EQ(o0[1], 0);   // the empty ring pads with zero words
    EXPECT_EQ(ring.GetWritable(), CRingBufferUnit::kBytesPerChannel / 4 - 2);
}
