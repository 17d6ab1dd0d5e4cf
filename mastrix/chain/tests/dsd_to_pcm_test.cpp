// Choosing the DSD-to-PCM converter by ratio, its gain, and chunking.
#include <mastrix/chain/DsdToPcmConverters.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <typeinfo>
#include <vector>

using namespace mastrix;

// Checks the DSD-to-PCM converters, both through the class that picks one from a pair of rates and
// as objects made directly. A table fixes the type and ratio for each pair; 2822400 / 32000 is
// 88.2, not a whole number, and yields ratio 0 and no converter. Converters carry history between
// calls, so the later tests depend on which runs, setups and resets came before.
TEST(TessiraDsdToPcmConverter, ChoosesByRatio) {
    struct Case {
        uint32_t dsd, pcm, ratio;
        const std::type_info* type;
        uint32_t chunkSize;  // 0: a two-stage converter
    } cases[] = {
        {2822400, 44100, 64, &typeid(DsdToPcmConverter64fsTo1fs), 8192},
        {5644800, 88200, 64, &typeid(DsdToPcmConverter64fsTo1fs), 8192},
        {3072000, 48000, 64, &typeid(DsdToPcmConverter64fsTo1fs), 8192},
        {2822400, 352800, 8, &typeid(DsdToPcmConverter64fsTo8fs), 0},
        {2822400, 176400, 16, &typeid(DsdToPcmConverter64fsTo4fs), 0},
        {2822400, 88200, 32, &typeid(DsdToPcmConverter64fsTo2fs), 8192},
        {5644800, 44100, 128, &typeid(DsdToPcmConverter128fsTo1fs), 8192},
        {11289600, 44100, 256, &typeid(DsdToPcmConverter256fsTo1fs), 16384},
        {2822400, 32000, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dsd << " / " << c.pcm);
        TessiraDsdToPcmConverter t;
        t.Setup(c.dsd, c.pcm);
        EXPECT_EQ(t.GetRatio(), c.ratio);
        if (c.type == nullptr) {
            EXPECT_EQ(t.converter(), nullptr);
            continue;
        }
        ASSERT_NE(t.converter(), nullptr);
        EXPECT_EQ(typeid(*t.converter()), *c.type);
        EXPECT_EQ(t.converter()->Ratio(), c.ratio);
        const auto* threeStages = dynamic_cast<const DsdToPcmConverter3stages*>(t.converter());
        EXPECT_EQ(threeStages ? threeStages->ChunkSize() : 0u, c.chunkSize);
    }
}

TEST(TessiraDsdToPcmConverter, SameRatesKeepTheObjectAndClearItsHistory) {
    TessiraDsdToPcmConverter t;
    t.Setup(2822400, 44100);
    DsdToPcmConverterBase* first = t.converter();
    // 0x69 is 01101001, as many ones as zeros, so this signal averages to silence while 0xFF
    // drives the filters to their extreme.
    std::vector<uint8_t> ones(64 * 1024 / 8, 0xFF), zeros(ones.size(), 0x69);
    std::vector<float> a(2048), b(2048);
    const uint8_t* in[2] = {zeros.data(), zeros.data()};
    float* outA[2] = {a.data(), a.data()};
    const uint32_t n = first->ProcessToFloat(in, outA, 64 * 1024);
    const uint8_t* hot[2] = {ones.data(), ones.data()};
    first->ProcessToFloat(hot, outA, 64 * 1024);
    // The history is full of ones at this point, so the next balanced run starts differently
    // unless this call clears it.
    t.Setup(2822400, 44100);
    EXPECT_EQ(t.converter(), first);
    float* outB[2] = {b.data(), b.data()};
    ASSERT_EQ(first->ProcessToFloat(in, outB, 64 * 1024), n);
    t.Setup(2822400, 44100);
    first->ProcessToFloat(in, outA, 64 * 1024);
    for (uint32_t j = 0; j < n; ++j) ASSERT_EQ(a[j], b[j]) << j;
}

TEST(DsdToPcmConverter, AllOnesGivesSixDecibelsAndSaturatesIntegers) {
    DsdToPcmConverter64fsTo1fs c;
    std::vector<uint8_t> ones(64 * 4096 / 8, 0xFF);
    std::vector<float> f(4096);
    std::vector<int32_t> i(4096);
    const uint8_t* in[2] = {ones.data(), ones.data()};
    float* fo[2] = {f.data(), f.data()};
    const uint32_t n = c.ProcessToFloat(in, fo, 64 * 4096);
    ASSERT_GT(n, 3000u);
    // 1.9953 is 10^(6/20). The last sample is read because the early ones still contain the
    // filters' starting state.
    EXPECT_NEAR(f[n - 1], 1.9953f, 0.01f);
    c.Reset();
    int32_t* io[2] = {i.data(), i.data()};
    const uint32_t m = c.ProcessToInt(in, io, 64 * 4096);
    EXPECT_EQ(m, n);
    // A level of 1.9953 lies beyond integer full scale, so the conversion has to clamp rather than
    // wrap.
    EXPECT_EQ(i[m - 1], INT32_MAX);
}

TEST(DsdToPcmConverter, ChunkingDoesNotChangeTheOutput) {
    std::vector<uint8_t> bits(64 * 2048 / 8);
    uint32_t x = 12345;
    for (auto& b : bits) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    DsdToPcmConverter64fsTo2fs whole, pieces;
    std::vector<float> a(4096), b(4096);
    const uint8_t* in[2] = {bits.data(), bits.data()};
    float* oa[2] = {a.data(), a.data()};
    const uint32_t n = whole.ProcessToFloat(in, oa, uint32_t(bits.size() * 8));
    uint32_t m = 0;
    // A piece of 3584 bits is 448 whole bytes, which keeps done / 8 exact. The 131072 bits make 36
    // such pieces and a last one of 2048, so the converter must carry partial work across calls.
    for (uint32_t done = 0; done < bits.size() * 8; done += 3 * 1024 + 512) {
        const uint32_t len = std::min<uint32_t>(3 * 1024 + 512, uint32_t(bits.size() * 8) - done);
        const uint8_t* pi[2] = {bits.data() + done / 8, bits.data() + done / 8};
        float* ob[2] = {b.data() + m, b.data() + m};
        m += pieces.ProcessToFloat(pi, ob, len);
    }
    ASSERT_EQ(m, n);
    for (uint32_t j = 0; j < n; ++j) ASSERT_FLOAT_EQ(a[j], b[j]) << j;
}
