/*
 * Drives the DSD converters through their public calls and checks sample counts, reported
 * latencies, settled levels and the class the factory picks for a rate pair. Io supplies a byte
 * pattern on two channels and receives the floats; level checks read late samples so that a
 * filter's start-up has passed. Process takes its count in DSD samples, eight to a byte, and
 * returns the floats written per channel. The direct converter is also tested for when a gain
 * change takes effect, including changes from a second thread and from a player chain.
 */
#include <shared/dsp/dsdsrc/CFsConverterDsd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Two channels of DSD bytes and room for the converted floats.
struct Io {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::vector<float>> floats;
    std::vector<const uint8_t*> in;
    std::vector<float*> out;
    // outFactor is the largest output-to-input ratio the test will use; one byte and eight floats
    // are spare. The -99 fill lies outside the signal range, so an untouched slot can be
    // recognised. The pointers aim into the inner vectors, so resizing one of those would leave
    // them dangling.
    Io(int samples, uint8_t pattern, int outFactor = 4)
        : bytes(2, std::vector<uint8_t>(samples / 8 + 1, pattern)),
          floats(2, std::vector<float>(static_cast<size_t>(samples) * outFactor + 8, -99.0f)) {
        for (int c = 0; c < 2; ++c) {
            in.push_back(bytes[c].data());
            out.push_back(floats[c].data());
        }
    }
};

TEST(CFsConverterDsdDecimation, CountsFactorsAndLatencies) {
    CFsConverterDsdDecimation hq(2, 1), standard(2, 0);
    EXPECT_EQ(hq.GetLatency(), 80);
    EXPECT_EQ(standard.GetLatency(), 40);
    Io io(16384, 0xFF);
    EXPECT_EQ(hq.Process(io.in.data(), io.out.data(), 16384), 8192);
    // Factor 2 turns 16384 samples into indices 0 to 8191, so index 8192 must still hold the fill
    // value.
    EXPECT_EQ(io.floats[0][8192], -99.0f) << "nothing written past the output";
    hq.SetFactor(4);
    EXPECT_EQ(hq.GetFactor(), 4);
    EXPECT_EQ(hq.Process(io.in.data(), io.out.data(), 16384), 4096);
    // A factor of 3 is refused and 4 stays in force, which is why 100 output samples then need 400
    // input samples.
    hq.SetFactor(3);
    EXPECT_EQ(hq.GetFactor(), 4);
    EXPECT_EQ(hq.GetInputCount(100), 400);
    standard.SetFactor(4);
    EXPECT_EQ(standard.GetLatency(), 16 + 16 * 4);
    // Not a whole number of bytes: rounded down, and the call returns.
    EXPECT_EQ(standard.Process(io.in.data(), io.out.data(), 16388), 4096);
    // 16388 samples contain 2048 whole bytes, hence 16384 / 4 = 4096 above; 5 samples contain no
    // whole byte, hence 0.
    EXPECT_EQ(standard.Process(io.in.data(), io.out.data(), 5), 0);
}

TEST(CFsConverterDsdDecimation, BlockSplitDoesNotChangeTheStreamAndDcPassesAtUnity) {
    Io whole(32768, 0xFF), parts(32768, 0xFF);
    CFsConverterDsdDecimation a(2, 1), b(2, 1);
    ASSERT_EQ(a.Process(whole.in.data(), whole.out.data(), 32768), 16384);
    int produced = 0;
    // Eight calls each advance the input by 4096 / 8 = 512 bytes and the output by the count just
    // returned, 2048 floats if the total is to reach 16384.
    for (int at = 0; at < 32768; at += 4096) {
        std::vector<const uint8_t*> in{parts.in[0] + at / 8, parts.in[1] + at / 8};
        std::vector<float*> out{parts.out[0] + produced, parts.out[1] + produced};
        produced += b.Process(in.data(), out.data(), 4096);
    }
    ASSERT_EQ(produced, 16384);
    // Equality is exact, not approximate: filter history must carry over from call to call, or
    // samples near the block borders would differ.
    for (int i = 0; i < 16384; ++i) ASSERT_EQ(whole.floats[0][i], parts.floats[0][i]) << i;
    EXPECT_NEAR(whole.floats[0][16383], 1.0f, 0.01f);
    EXPECT_NEAR(whole.floats[1][16383], 1.0f, 0.01f);
    // The highest DSD frequency is removed.
    Io tone(32768, 0xAA);
    CFsConverterDsdDecimation c(2, 1);
    c.Process(tone.in.data(), tone.out.data(), 32768);
    EXPECT_LT(std::abs(tone.floats[0][16000]), 1e-3f);
}

TEST(CFsConverterDsdInterpolation, DoublesAndQuadruplesTheCount) {
    Io io(8192, 0xFF);
    CFsConverterDsdInterpolation poly(2);
    EXPECT_EQ(poly.Process(io.in.data(), io.out.data(), 8192), 16384);
    EXPECT_EQ(poly.GetLatency(), 36 + 4);
    EXPECT_NEAR(io.floats[1][16383], 1.0f, 0.02f);
    CFsConverterDsdInterpolationRev2 linear(2);
    EXPECT_EQ(linear.Process(io.in.data(), io.out.data(), 8192), 16384);
    EXPECT_EQ(linear.GetLatency(), 16);
    linear.SetInterpolationFactor(4);
    // Factor 4 turns 20000 samples into 80000 floats, so the default room of four floats per
    // sample is needed in full.
    Io big(20000, 0xFF);
    EXPECT_EQ(linear.Process(big.in.data(), big.out.data(), 20000), 80000);
    EXPECT_EQ(linear.GetInputCount(80000), 20000);
    EXPECT_NEAR(big.floats[0][79999], 1.0f, 0.02f);
}

TEST(CFsConverterDsdDirect, RawBitsUntilTheGainRisesAboveZero) {
    CFsConverterDsdDirect direct(2);
    Io io(16, 0x00);
    io.bytes[0][0] = 0xA5;  // 1010 0101
    io.bytes[1][1] = 0x80;
    EXPECT_EQ(direct.GetLatency(), 0);
    // 12 samples round down to one byte, so 8 floats come out. Bits are read from the most
    // significant down, a 1 giving +1 and a 0 giving -1.
    EXPECT_EQ(direct.Process(io.in.data(), io.out.data(), 12), 8);
    const std::vector<float> expected{1, -1, 1, -1, -1, 1, -1, 1};
    EXPECT_EQ(std::vector<float>(io.floats[0].begin(), io.floats[0].begin() + 8), expected);
    // The input pointers have not moved, so this call starts again at byte 0; the top bit of
    // channel 1's second byte lands at index 8.
    EXPECT_EQ(direct.Process(io.in.data(), io.out.data(), 16), 16);
    EXPECT_EQ(io.floats[1][8], 1.0f);
    EXPECT_FALSE(direct.IsFiltered());

    // The latency follows the gain at once, but IsFiltered describes the last converted block and
    // so changes only after the next Process.
    direct.OnGainChanged(3.0f);
    EXPECT_FALSE(direct.IsFiltered()) << "reported after the next block";
    EXPECT_EQ(direct.GetLatency(), 16);
    Io ones(4096, 0xFF);
    EXPECT_EQ(direct.Process(ones.in.data(), ones.out.data(), 4096), 4096);
    EXPECT_TRUE(direct.IsFiltered());
    EXPECT_LT(ones.floats[0][0], 0.5f) << "filter starts from silence";
    EXPECT_NEAR(ones.floats[0][4095], 1.0f, 0.02f);
    // Zero is not above the threshold, so the raw path returns and its first sample is exactly 1,
    // with no filter start-up.
    direct.OnGainChanged(0.0f);
    direct.Process(ones.in.data(), ones.out.data(), 4096);
    EXPECT_FALSE(direct.IsFiltered());
    EXPECT_EQ(ones.floats[0][0], 1.0f);
}

// The gain thread switches the filter while the render thread converts a
// 1.4 MHz square wave: raw blocks are all +-1, filtered ones all near 0 after
// the first few samples; a block is never half one and half the other.
TEST(CFsConverterDsdDirect, FilterSwitchNeverFallsInsideABlock) {
    CFsConverterDsdDirect direct(2);
    std::atomic<bool> stop{false};
    std::thread gain([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Each pass crosses the threshold in one direction or the other, so every call after
            // the first asks for a switch.
            direct.OnGainChanged(i % 2 ? 1.0f : -1.0f);
            std::this_thread::yield();
        }
    });
    int mixed = 0;
    Io io(2048, 0xAA, 1);
    for (int block = 0; block < 2000; ++block) {
        direct.Process(io.in.data(), io.out.data(), 2048);
        // The last sample decides which kind of block this is, and the others are compared with
        // it. The first 80 are skipped because a filter starting from silence has not yet settled
        // there.
        const bool raw = std::abs(io.floats[0][2047]) == 1.0f;
        for (int i = 80; i < 2048; ++i)
            if ((std::abs(io.floats[0][i]) == 1.0f) != raw) ++mixed;
    }
    // The flag must be set before join, since the gain loop ends only when it sees it.
    stop = true;
    gain.join();
    EXPECT_EQ(mixed, 0);
}

TEST(CreateFsConverterDsd, ChoosesByRatePairAndQuality) {
    struct Row { uint32_t file, device; bool hq; const char* kind; int32_t factor; };
    // In these rows the quality flag changes the class only when the rate rises: doubling moves
    // from rev2 to poly, and quadrupling from rev2 to direct.
    const Row rows[] = {
        {2822400, 5644800, false, "rev2", 2},   {2822400, 11289600, false, "rev2", 4},
        {5644800, 2822400, false, "dec", 2},    {11289600, 2822400, false, "dec", 4},
        {2822400, 2822400, false, "direct", 1}, {2822400, 5644800, true, "poly", 2},
        {5644800, 2822400, true, "dec", 2},     {2822400, 11289600, true, "direct", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.file << " -> " << r.device << (r.hq ? " hq" : ""));
        auto c = CreateFsConverterDsd(2, r.file, r.device, r.hq);
        ASSERT_NE(c, nullptr);
        // The casts identify the concrete class behind the returned pointer; the factor is then
        // compared only for the dec and rev2 kinds.
        const std::string kind = dynamic_cast<CFsConverterDsdInterpolationRev2*>(c.get()) ? "rev2"
                                 : dynamic_cast<CFsConverterDsdDecimation*>(c.get())       ? "dec"
                                 : dynamic_cast<CFsConverterDsdInterpolation*>(c.get())    ? "poly"
                                                                                             : "direct";
        EXPECT_EQ(kind, r.kind);
        if (auto* d = dynamic_cast<CFsConverterDsdDecimation*>(c.get())) {
            EXPECT_EQ(d->GetFactor(), r.factor);
        }
        if (auto* l = dynamic_cast<CFsConverterDsdInterpolationRev2*>(c.get())) {
            EXPECT_EQ(l->GetInterpolationFactor(), static_cast<uint32_t>(r.factor));
        }
    }
}

}  // namespace

namespace {

TEST(CFsConverterDsdDirect, FollowsTheDsdPlayerChainsTotalGain) {
    Lumivex::CDsdPlayerDynamicControl chain(2);
    CFsConverterDsdDirect direct(2);
    chain.AddListener(&direct);
    chain.SetGainDb(2.0f);
    // No block is converted here: IsFilterOn reports the requested state, which the listener call
    // sets immediately.
    EXPECT_TRUE(direct.IsFilterOn());
    chain.SetVolumeDb(-3.0f);  // total -1 dB: the raw stream is used again
    EXPECT_FALSE(direct.IsFilterOn());
    // The total becomes 2 - 3 + 1.5 = 0.5 dB, above zero again.
    chain.SetGainOffsetDb(1.5f);
    EXPECT_TRUE(direct.IsFilterOn());
    // Locals are destroyed in reverse order, so direct goes before chain and must be detached
    // while both exist.
    chain.RemoveListener(&direct);
}

}  // namespace
