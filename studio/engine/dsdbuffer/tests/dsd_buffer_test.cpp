/*
 * Checks the block buffer, the ring and the listener handling of AudioTransport. Most buffer tests
 * push a byte pattern computed from channel and stream position, then recompute it on the way out,
 * so a lost, repeated or swapped byte shows up as a mismatch. Channels supplies the memory and
 * pointer arrays, and CountingSource feeds FillFrom while logging the size of each request. The
 * last ring test runs a real producer thread against the test thread; the others use a single
 * thread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include <studio/engine/transport/AudioTransport.h>
#include <studio/engine/dsdbuffer/CRingBufferDsd.h>

using namespace Nerix;

namespace {

constexpr uint32_t kRing = CRingBufferDsd::kBytesPerChannel;

// Per channel, a byte stream where byte k of channel c is a function of (c, k).
uint8_t patternByte(int c, uint64_t k) { return uint8_t(k * 31 + (k >> 9) + uint64_t(c) * 101 + 7); }

// Owns one byte vector per channel plus the pointer array the buffer calls expect. The pointers
// refer to the vectors' storage, so data must not be resized after construction, and a copy of the
// struct would still point into the original.
struct Channels {
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint8_t*> ptrs;
    Channels(int channels, size_t bytes, uint8_t fill = 0) : data(size_t(channels), std::vector<uint8_t>(bytes, fill)) {
        for (auto& d : data) ptrs.push_back(d.data());
    }
    // Fills each channel with the stream bytes from position `from` on, so a block can stand for
    // any part of a longer stream.
    void pattern(uint64_t from) {
        for (size_t c = 0; c < data.size(); ++c)
            for (size_t k = 0; k < data[c].size(); ++k) data[c][k] = patternByte(int(c), from + k);
    }
    const uint8_t* const* cptrs() const { return ptrs.data(); }
};

// A source that writes its own pattern and records how much each call asked for.
class CountingSource : public DsdSource {
public:
    explicit CountingSource(uint16_t channels, uint32_t limitBitsPerCall = UINT32_MAX)
        : channels_(channels), limit_(limitBitsPerCall) {}
    uint16_t getNumChannels() const override { return channels_; }
    uint32_t read(uint8_t* const* dst, uint32_t bits) override {
        asked.push_back(bits);
        // The limit applies before the division to whole bytes: a limit of 7 bits gives 0 bytes on
        // every call, which acts as a source that has run dry.
        const uint32_t give = std::min(bits, limit_) / 8;
        for (uint16_t c = 0; c < channels_; ++c)
            for (uint32_t k = 0; k < give; ++k) dst[c][k] = patternByte(c, produced + k);
        // Carries the stream position over to the next call, so a fill split into several requests
        // still yields one unbroken pattern.
        produced += give;
        return give * 8;
    }
    std::vector<uint32_t> asked;
    uint64_t produced = 0;

private:
    uint16_t channels_;
    uint32_t limit_;
};

}  // namespace

// Rounded sizes are never below 2, even for a request of 0, while unrounded ones are kept as
// given.
TEST(CSimpleBufferDsd, SizeRoundingIdleFillAndWholeByteReads) {
    struct Case {
        uint32_t requested;
        bool round;
        uint32_t expected;
    } cases[] = {{3000, true, 4096}, {3000, false, 3000}, {0, true, 2}, {1, true, 2}, {2, true, 2}, {4096, true, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(CSimpleBufferDsd(c.requested, 1, c.round).bytesPerChannel(), c.expected);
    }

    CSimpleBufferDsd b(16, 2, false);
    EXPECT_EQ(b.getNumChannels(), 2);
    EXPECT_EQ(b.channel(2), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.channel(1)) % 16, 0u);
    EXPECT_EQ(b.channel(0)[15], 0x96);
    // Channel 0 gets 0x11 and channel 1 gets 0x22, so mixed-up channels would show in the checks
    // on channel 1.
    for (int c = 0; c < 2; ++c) std::memset(b.channel(uint16_t(c)), 0x11 * (c + 1), 16);
    Channels out(2, 16, 0);
    EXPECT_EQ(b.read(out.ptrs.data(), 21), 16u);  // 21 bits: two whole bytes
    EXPECT_EQ(out.data[1][1], 0x22);
    EXPECT_EQ(out.data[1][2], 0x00);
    b.Clear();
    EXPECT_EQ(b.channel(1)[0], 0x96);
}

TEST(CRingBufferDsd, FreshRingCapacityAndOverfill) {
    CRingBufferDsd ring(2);
    EXPECT_EQ(ring.GetReadableBits(), 0u);
    EXPECT_EQ(ring.GetWritableBits(), 8388606u * 8);
    EXPECT_EQ(ring.GetFillPercent(), 0.0);

    Channels in(2, kRing);
    in.pattern(0);
    // Starting at index 1, the write takes 8388606 of the 8388608 bytes and leaves the write index
    // at kRing - 1, just behind the read index at 0. That is the full state, so the single-byte
    // write further down must return 0.
    EXPECT_EQ(ring.WriteBytes(in.cptrs(), kRing), kRing - 2);
    EXPECT_EQ(ring.GetWritableBits(), 0u);
    EXPECT_EQ(ring.GetAvailableBits(), (kRing - 2) * 8);
    EXPECT_TRUE(ring.HasMoreThanBlock());
    EXPECT_EQ(ring.WriteBytes(in.cptrs(), 1), 0u);

    Channels out(2, kRing);
    EXPECT_EQ(ring.ReadBytes(out.ptrs.data(), kRing - 2), kRing - 2);
    EXPECT_EQ(0, std::memcmp(out.data[1].data(), in.data[1].data(), kRing - 2));
}

TEST(CRingBufferDsd, UnderrunPadsWithIdleAndSkipsNullDestinations) {
    CRingBufferDsd ring(2);
    Channels in(2, 10);
    in.pattern(0);
    ASSERT_EQ(ring.WriteBytes(in.cptrs(), 10), 10u);
    Channels out(2, 16, 0xEE);
    uint8_t* dst[2] = {nullptr, out.data[1].data()};
    // Asks for 16 bytes when 10 are stored: the result counts the 10, and the other 6 arrive as
    // idle bytes. One read index serves both channels, so the ring ends up empty although channel
    // 0 was skipped.
    EXPECT_EQ(ring.read(dst, 16 * 8), 10u * 8);
    EXPECT_EQ(0, std::memcmp(out.data[1].data(), in.data[1].data(), 10));
    for (int k = 10; k < 16; ++k) EXPECT_EQ(out.data[1][size_t(k)], 0x96);
    EXPECT_EQ(out.data[0][0], 0xEE);  // skipped, untouched
    EXPECT_EQ(ring.GetReadableBits(), 0u);
    EXPECT_FALSE(ring.HasMoreThanBlock());
}

TEST(CRingBufferDsd, WrapsByteForByteAndFillFromStopsAtThePhysicalEnd) {
    CRingBufferDsd ring(1);
    // Move both indices close to the physical end.
    Channels big(1, kRing - 100);
    // Writing and reading the same amount leaves the read index at kRing - 100 with the ring
    // empty. The bytes themselves do not matter here.
    ASSERT_EQ(ring.WriteBytes(big.cptrs(), kRing - 100), kRing - 100);
    ASSERT_EQ(ring.ReadBytes(big.ptrs.data(), kRing - 100), kRing - 100);

    // The write index sits at kRing - 99: a fill of 1000 bytes takes two source calls.
    CountingSource src(1);
    EXPECT_EQ(ring.FillFrom(src, 1000 * 8), 1000u * 8);
    ASSERT_EQ(src.asked.size(), 2u);
    // 99 bytes fit from index kRing - 99 to the physical end; the write index then wraps to 0 and
    // the second request covers the remaining 901.
    EXPECT_EQ(src.asked[0], 99u * 8);
    EXPECT_EQ(src.asked[1], 901u * 8);

    Channels out(1, 1000);
    // This read crosses the end too, joining 99 bytes from the tail and 901 from the start into
    // one run.
    ASSERT_EQ(ring.ReadBytes(out.ptrs.data(), 1000), 1000u);
    for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(out.data[0][k], patternByte(0, k)) << k;

    // Plain writes cross the end as well.
    Channels in(1, 5000);
    in.pattern(77);
    ASSERT_EQ(ring.WriteBytes(in.cptrs(), 5000), 5000u);
    Channels back(1, 5000);
    ASSERT_EQ(ring.ReadBytes(back.ptrs.data(), 5000), 5000u);
    EXPECT_EQ(back.data[0], in.data[0]);
}

TEST(CRingBufferDsd, FillFromEndsOnShortSourceAndResetKeepsBytes) {
    CRingBufferDsd ring(1);
    CountingSource dry(1, 7);  // never a whole byte
    EXPECT_EQ(ring.FillFrom(dry, 4096 * 8), 0u);
    // A single request proves that FillFrom gives up after a delivery of less than one byte
    // instead of asking forever.
    EXPECT_EQ(dry.asked.size(), 1u);

    CountingSource src(1);
    ASSERT_EQ(ring.FillFrom(src, 64 * 8), 64u * 8);
    ring.ResetPositions();
    EXPECT_EQ(ring.GetReadableBits(), 0u);
    // Index 1 holds the first byte of the stream because the write index of an empty ring starts
    // at 1, not 0.
    EXPECT_EQ(ring.channel(0)[1], patternByte(0, 0));  // old bytes stay in memory
    ring.Clear();
    EXPECT_EQ(ring.channel(0)[1], 0x96);
}

TEST(CRingBufferDsd, OneProducerOneConsumerKeepEveryByteInOrder) {
    CRingBufferDsd ring(2);
    constexpr uint64_t kTotal = 24u << 20;  // three times the ring
    std::thread producer([&] {
        Channels block(2, 7919);
        uint64_t sent = 0;
        while (sent < kTotal) {
            // The block length varies between 7907 and 7919 bytes and the reader takes up to 6007,
            // so the two sides run out of step and meet the physical end at changing offsets.
            const uint32_t n = uint32_t(std::min<uint64_t>(7919 - sent % 13, kTotal - sent));
            for (int c = 0; c < 2; ++c)
                for (uint32_t k = 0; k < n; ++k) block.data[size_t(c)][k] = patternByte(c, sent + k);
            uint32_t done = 0;
            // WriteBytes takes only what fits when the ring is nearly full, so the pointers move
            // on by what was accepted and the rest is offered again after a yield.
            while (done < n) {
                const uint8_t* src[2] = {block.data[0].data() + done, block.data[1].data() + done};
                done += ring.WriteBytes(src, n - done);
                if (done < n) std::this_thread::yield();
            }
            sent += n;
        }
    });
    Channels out(2, 6007);
    uint64_t got = 0;
    size_t errors = 0;
    while (got < kTotal) {
        // This thread is the only consumer, so the readable count can only grow after it is taken.
        // A read of at most that size must therefore be delivered in full, without padding.
        const uint32_t want = uint32_t(std::min<uint64_t>(6007, ring.readableBytes()));
        if (want == 0) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(ring.ReadBytes(out.ptrs.data(), want), want);
        // Mismatches are summed and checked once at the end, which avoids a test assertion for
        // each of the 48 MiB compared.
        for (int c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < want; ++k) errors += out.data[size_t(c)][k] != patternByte(c, got + k);
        got += want;
    }
    producer.join();
    EXPECT_EQ(errors, 0u);
}

namespace {
// Counts the two notifications that the test sends and ignores the others.
struct CountingListener : AudioTransportListener {
    int located = 0, dropped = 0;
    void transportLocated(AudioTransport*) override { ++located; }
    void transportBufferReady(AudioTransport*) override {}
    void transportStopped(AudioTransport*) override {}
    void transportFinished(AudioTransport*) override {}
    void transportDataDropped(AudioTransport*) override { ++dropped; }
};
// A transport that does no work, just enough to create an object. The using declarations at its
// end make the two send functions public here, so the test can trigger notifications directly.
struct IdleTransport : AudioTransport {
    int process(const uint8_t* const*, uint8_t* const*, int n) override { return n; }
    void start() override {}
    void stop() override {}
    void stopAndRewind() override {}
    bool isAtStart() const override { return true; }
    AudioTime getPosition() const override { return 0; }
    AudioTime getLength() const override { return 0; }
    void getPeakLevels(float* l) override { l[0] = -200; }
    double getBufferFill() const override { return 0; }
    using AudioTransport::sendDataDropped;
    using AudioTransport::sendLocated;
};
}  // namespace

TEST(AudioTransport, DefaultsAndListenersInOrderOfAdding) {
    IdleTransport t;
    t.sendLocated();  // nobody listening: nothing happens
    EXPECT_FALSE(t.isPlaying());
    EXPECT_FALSE(t.isRecording());
    EXPECT_TRUE(t.getDcOffsetCorrection());
    t.setDcOffsetCorrection(false);
    EXPECT_FALSE(t.getDcOffsetCorrection());

    CountingListener l;
    t.addListener(&l);
    // The list keeps duplicates, so each of the two sends below reaches the same object twice and
    // both counters end at 2.
    t.addListener(&l);  // once per project change: notified twice
    t.sendLocated();
    t.sendDataDropped();
    EXPECT_EQ(l.located, 2);
    EXPECT_EQ(l.dropped, 2);

    // The low 32 bits of 2^40 are all zero, so a time cut down to 32 bits would come back as 0 and
    // fail the last check.
    const AudioTime a = int64_t(1) << 40, b = a;
    EXPECT_EQ(a, b);
    EXPECT_LT(AudioTime(-1), AudioTime(0));
    EXPECT_EQ(int64_t(a), int64_t(1) << 40);
}
