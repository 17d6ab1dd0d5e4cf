#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "shared/dsp/filters/CDcCutFilter.h"
#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CDsdFilter.h"
#include "platform/vector/VectorKernels.h"

namespace {

std::vector<float> dsdNoise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<float> v(n);
    for (auto& x : v) x = (rng() & 1) ? 1.0f : -1.0f;
    return v;
}

// The symmetric sum of the formula, with samples before the stream's start 0.
double symmetricReference(const std::vector<float>& h, uint32_t taps, const std::vector<float>& x, int64_t n) {
    auto at = [&](int64_t i) { return i < 0 ? 0.0 : double(x[i]); };
    const uint32_t half = (taps - 1) / 2;
    double y = double(h[half]) * at(n - half);
    for (uint32_t k = 0; k < half; ++k) y += double(h[k]) * (at(n - taps + 1 + k) + at(n - k));
    return y;
}

}  // namespace

TEST(DsdFilter, DefaultDesignRampsToItsDcGain) {
    CDsdFilter f(2);
    EXPECT_EQ(f.GetTaps(), 73u);
    EXPECT_EQ(f.GetDelay(), 36);
    double dc = f.GetHalfResponse()[36];
    for (int k = 0; k < 36; ++k) dc += 2.0 * f.GetHalfResponse()[k];
    std::vector<float> ones(100, 1.0f), y(100);
    const float* in[] = {ones.data(), ones.data()};
    float* out[] = {y.data(), y.data()};
    EXPECT_EQ(f.Process(in, out, 100), 100u);
    for (int i = 72; i < 100; ++i) EXPECT_NEAR(y[i], dc, 1e-5);

    struct Case { int32_t asked; uint32_t used; } cases[] = {{100, 101}, {300, 255}, {73, 73}, {8, 9}};
    for (const auto& c : cases) {
        f.Design(c.asked, 2822400, 68000, 0.0);
        EXPECT_EQ(f.GetTaps(), c.used) << c.asked;
    }
}

TEST(DsdFilter, MatchesTheSymmetricFormulaAcrossBlocks) {
    CDsdFilter f(1);
    const auto x = dsdNoise(700, 3);
    std::vector<float> y(700);
    uint32_t done = 0;
    for (uint32_t n : {1u, 255u, 256u, 188u}) {
        const float* in[] = {x.data() + done};
        float* out[] = {y.data() + done};
        f.Process(in, out, n);
        done += n;
    }
    std::vector<float> h(f.GetHalfResponse(), f.GetHalfResponse() + 37);
    for (int64_t n = 0; n < 700; ++n) ASSERT_NEAR(y[n], symmetricReference(h, 73, x, n), 2e-6) << n;
}

TEST(DecimationFilter, TapRoundingCountsAndPhase) {
    CDecimationFilter f(2);
    struct Case { int32_t asked; uint32_t used; } cases[] = {{200, 193}, {73, 73}, {510, 505}, {511, 505}, {77, 73}};
    for (const auto& c : cases) {
        f.Design(2822400, 158500, 0.0, c.asked, 8);
        EXPECT_EQ(f.GetTaps(), c.used) << c.asked;
    }
    f.Design(2822400, 80000, 0.0, 105, 16);
    EXPECT_EQ(f.GetDownFactor(), 16u);
    const auto x = dsdNoise(1024, 5);
    std::vector<float> one(64), split(64), other(64);
    const float* in[] = {x.data(), x.data()};
    float* o[] = {one.data(), other.data()};
    EXPECT_EQ(f.Process(in, o, 1024), 64u);
    f.Reset();
    float* s1[] = {split.data(), other.data()};
    EXPECT_EQ(f.Process(in, s1, 1000), 63u);
    const float* in2[] = {x.data() + 1000, x.data() + 1000};
    float* s2[] = {split.data() + 63, other.data() + 63};
    EXPECT_EQ(f.Process(in2, s2, 24), 1u);
    EXPECT_EQ(one, split);
    const std::vector<float>& h = f.GetResponse();
    for (int64_t k = 0; k < 64; ++k) ASSERT_NEAR(one[k], symmetricReference(h, 105, x, k * 16), 2e-6) << k;
}

// 1-bit windows take the byte-sum path, others the general one; both follow
// the formula and the split does not matter.
TEST(DecimationFilter, BytePathMatchesTheFormulaAcrossPathSwitches) {
    for (int32_t factor : {8, 16, 32}) {
        SCOPED_TRACE(factor);
        CDecimationFilter f(2);
        f.SetAttenuationDb(120.0);
        f.Design(2822400, 158500, 6.0206, 105, factor);
        auto x = dsdNoise(20000, 9);
        x[12345] = 0.5f;   // one block is not 1-bit
        std::vector<float> y(20000 / factor + 2), other(y.size());
        uint32_t done = 0, produced = 0;
        uint32_t byteOutputs = 0;
        for (uint32_t n : {3u, 1000u, 9000u, 1u, 2000u, 4996u, 3000u}) {
            const float* in[] = {x.data() + done, x.data() + done};
            float* out[] = {y.data() + produced, other.data() + produced};
            produced += f.Process(in, out, n);
            byteOutputs += f.LastCallByteOutputs();
            done += n;
        }
        ASSERT_EQ(done, 20000u);
        // All but the outputs near the start and near the one odd sample.
        EXPECT_GT(byteOutputs, 20000u / factor - 2 * 105 / factor - 4);
        EXPECT_LT(byteOutputs, 20000u / factor);
        EXPECT_EQ(produced, 20000u / factor);
        const std::vector<float>& h = f.GetResponse();
        for (int64_t k = 0; k < produced; ++k) ASSERT_NEAR(y[k], symmetricReference(h, 105, x, k * factor), 4e-6) << k;
        EXPECT_EQ(y, std::vector<float>(other.begin(), other.end()));
    }
}

// A chain runs its middle stage in place (output over input): short blocks
// must leave the same history as separate buffers do.
TEST(DecimationFilter, InPlaceShortBlocksKeepTheHistory) {
    CDecimationFilter apart(1), inPlace(1);
    for (CDecimationFilter* f : {&apart, &inPlace}) f->Design(705600, 39625, 0.0, 105, 8);
    std::vector<float> x(6000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * float(std::sin(0.01 * double(i)));
    std::vector<float> a, b;
    for (uint32_t done = 0, n = 64; done < x.size(); done += n) {
        n = std::min<uint32_t>(n, uint32_t(x.size()) - done);
        std::vector<float> block(x.begin() + done, x.begin() + done + n), out(n);
        const float* in[] = {block.data()};
        float* sep[] = {out.data()};
        float* same[] = {block.data()};
        const uint32_t k = apart.Process(in, sep, n);
        ASSERT_EQ(inPlace.Process(in, same, n), k);
        a.insert(a.end(), out.begin(), out.begin() + k);
        b.insert(b.end(), block.begin(), block.begin() + k);
    }
    EXPECT_EQ(a, b);
}

// Packed DSD bytes give exactly the floats' stream, whatever the split, also
// after a start whose samples are not 1-bit (a faded pre-roll), on every
// kernel form (the byte path runs 4, 8 or 16 outputs side by side).
TEST(DecimationFilter, DsdBytesMatchTheExpandedFloatsBitForBit) {
    struct Restore {
        ~Restore() { platform::vec::selectBestKernels(); }
    } restore;
    for (platform::vec::Isa isa : {platform::vec::Isa::Sse2, platform::vec::Isa::Avx2, platform::vec::Isa::Avx512})
    for (auto [factor, taps] : {std::pair{8, 81}, {8, 505}, {16, 105}, {32, 193}}) {
        SCOPED_TRACE(static_cast<int>(isa));
        platform::vec::selectKernels(isa);
        SCOPED_TRACE(factor);
        SCOPED_TRACE(taps);
        CDecimationFilter floats(2), bytes(2);
        for (CDecimationFilter* f : {&floats, &bytes}) f->Design(2822400, 158500, 6.0206, taps, factor);
        const uint32_t pre = 8 * factor, total = 40000;
        auto x = dsdNoise(pre + total, 11);
        for (uint32_t i = 0; i < pre; ++i) x[i] *= float(i + 1) / float(pre);   // faded in
        std::vector<uint8_t> packed(total / 8);
        for (uint32_t q = 0; q < total / 8; ++q)
            for (uint32_t i = 0; i < 8; ++i) packed[q] |= uint8_t((x[pre + 8 * q + i] > 0 ? 1 : 0) << (7 - i));
        std::vector<float> a(pre + total), b(a.size());
        const float* fin[] = {x.data(), x.data()};
        float* fout[] = {a.data(), a.data() + a.size() / 2};
        float* bout[] = {b.data(), b.data() + b.size() / 2};
        ASSERT_EQ(floats.Process(fin, fout, pre), bytes.Process(fin, bout, pre));
        uint32_t done = 0, produced = pre / factor, fromBytes = 0;
        for (uint32_t n : {1u, 7u, 1024u, 3000u, 8u, 9u, 1u}) {   // bytes per call, the rest at the end
            ASSERT_TRUE(bytes.AcceptsDsdBytes());
            const uint8_t* in[] = {packed.data() + done, packed.data() + done};
            float* out[] = {b.data() + produced, b.data() + b.size() / 2 + produced};
            produced += bytes.ProcessDsd(in, out, n);
            fromBytes += bytes.LastCallByteOutputs();
            done += n;
        }
        const uint8_t* in[] = {packed.data() + done, packed.data() + done};
        float* out[] = {b.data() + produced, b.data() + b.size() / 2 + produced};
        produced += bytes.ProcessDsd(in, out, total / 8 - done);
        fromBytes += bytes.LastCallByteOutputs();
        const float* rest[] = {x.data() + pre, x.data() + pre};
        float* restOut[] = {a.data() + pre / factor, a.data() + a.size() / 2 + pre / factor};
        const uint32_t expected = pre / factor + floats.Process(rest, restOut, total);
        ASSERT_EQ(produced, expected);
        EXPECT_GT(fromBytes, (total - 8 * uint32_t(taps)) / factor);   // the bytes' own path, not the floats'
        // Bit patterns, so that a zero of the other sign is a difference too.
        auto bits = [](const std::vector<float>& v, size_t from, size_t count) {
            std::vector<uint32_t> r(count);
            for (size_t i = 0; i < count; ++i) r[i] = std::bit_cast<uint32_t>(v[from + i]);
            return r;
        };
        EXPECT_EQ(bits(a, 0, produced), bits(b, 0, produced));
        EXPECT_EQ(bits(a, a.size() / 2, produced), bits(b, b.size() / 2, produced));
    }
}

TEST(DcCutFilter, DisabledIsBitExactEnabledDecays) {
    CDcCutFilter f(1);
    std::vector<float> x(8, 0.5f);
    x[3] = 0.123456789f;
    auto copy = x;
    float* b[] = {x.data()};
    EXPECT_EQ(f.Process(b, 8), 8u);
    EXPECT_EQ(x, copy);

    f.SetEnabled(true);
    EXPECT_DOUBLE_EQ(f.GetCoefficient(), 0.999869108873092);
    std::vector<float> c(5, 0.5f);
    float* cb[] = {c.data()};
    f.Process(cb, 5);
    double expect = 0.5;
    for (int i = 0; i < 5; ++i, expect *= 0.999869108873092) EXPECT_NEAR(c[i], expect, 1e-7) << i;

    f.SetSampleRate(2822400);   // new rate: new R, history cleared
    EXPECT_DOUBLE_EQ(f.GetCoefficient(), 0.999997773817208);
    std::vector<float> d(1, 0.5f);
    float* db[] = {d.data()};
    f.Process(db, 1);
    EXPECT_EQ(d[0], 0.5f);
    f.SetSampleRate(2822400);   // unchanged: the history stays
    d[0] = 0.5f;
    f.Process(db, 1);
    EXPECT_NEAR(d[0], 0.5 * 0.999997773817208, 1e-7);
}

// A factor-2 stage runs on its two polyphase branches, eight or sixteen
// outputs side by side where the processor has the 8- or 16-lane form. A stage at a quarter of its
// rate is half-band: its even-distance taps are exactly zero (their designed
// values are only the rounding residue of the sinc's zeros) and are skipped.
// Either way the branch path gives, bit for bit, what the general path gives
// on every kernel form: any block split, chunks longer than the staging, in
// place, two channels; the formula within float rounding.
TEST(DecimationFilter, FactorTwoPathGivesTheGeneralPathsBits) {
    struct Case {
        int32_t rate, cutoff, taps;
        bool halfBand;
    };
    for (platform::vec::Isa isa : {platform::vec::Isa::Sse2, platform::vec::Isa::Avx2, platform::vec::Isa::Avx512})
    for (const Case c : {Case{176400, 44100, 193, true}, Case{352800, 88200, 481, true}, Case{88200, 22050, 33, true},
                         Case{352800, 84000, 33, false}, Case{352800, 84000, 41, false}, Case{176400, 40000, 57, false},
                         // Windows shorter than one block of sixteen taps: the peak estimate's
                         // half-band stage, and eight taps a side with a tail of none.
                         Case{176400, 44100, 9, true}, Case{352800, 84000, 17, false}}) {
        SCOPED_TRACE(c.taps);
        SCOPED_TRACE(static_cast<int>(isa));
        platform::vec::selectKernels(isa);
        CDecimationFilter fast(2), general(2);
        for (CDecimationFilter* f : {&fast, &general}) {
            f->SetAttenuationDb(120.0);
            f->Design(c.rate, c.cutoff, 6.0206, c.taps, 2);
        }
        general.SetFactorTwoPathEnabled(false);
        ASSERT_EQ(fast.IsHalfBand(), c.halfBand);
        const uint32_t T = fast.GetTaps(), half = (T - 1) / 2;
        double largest = 0.0;
        for (uint32_t i = 0; i < T; ++i)
            largest = std::max(largest, std::fabs(fast.GetDesigner()->GetCoefficient(int32_t(i))));
        for (uint32_t i = 0; c.halfBand && i < T; ++i)
            if (i != half && (half - i) % 2 == 0) {
                EXPECT_EQ(fast.GetResponse()[i], 0.0f) << i;
                EXPECT_LT(std::fabs(fast.GetDesigner()->GetCoefficient(int32_t(i))), 1e-12 * largest) << i;
            }
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> left(40000), right(40000);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = std::ldexp(d(rng), int(i % 13) - 6);
            right[i] = 0.5f * float(std::sin(0.003 * double(i)));
        }
        std::vector<float> fl(left), fr(right), gl(20001), gr(20001);
        uint32_t done = 0, fastMade = 0, generalMade = 0;
        for (uint32_t n : {1u, 7u, 20000u, 2u, 9001u, 3u, 10986u}) {
            const float* fin[] = {fl.data() + done, fr.data() + done};
            float* fout[] = {fl.data() + fastMade, fr.data() + fastMade};   // in place
            const float* gin[] = {left.data() + done, right.data() + done};
            float* gout[] = {gl.data() + generalMade, gr.data() + generalMade};
            fastMade += fast.Process(fin, fout, n);
            generalMade += general.Process(gin, gout, n);
            done += n;
        }
        ASSERT_EQ(done, 40000u);
        ASSERT_EQ(fastMade, 20000u);
        ASSERT_EQ(generalMade, 20000u);
        for (uint32_t k = 0; k < fastMade; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(fl[k]), std::bit_cast<uint32_t>(gl[k])) << k;
            ASSERT_EQ(std::bit_cast<uint32_t>(fr[k]), std::bit_cast<uint32_t>(gr[k])) << k;
        }
        for (uint32_t k = 0; k < fastMade; k += 97)
            ASSERT_NEAR(fr[k], symmetricReference(fast.GetResponse(), T, right, int64_t{k} * 2), 1e-5) << k;
    }
    platform::vec::selectBestKernels();
}

// Bytes and floats in turn: after bytes the float path finds the history it
// would have kept itself (long and short byte blocks, a faded float block in
// between, which sends the next bytes through the floats' own path).
TEST(DecimationFilter, BytesThenFloatsKeepOneHistory) {
    CDecimationFilter floats(1), mixed(1);
    for (CDecimationFilter* f : {&floats, &mixed}) f->Design(2822400, 150000, 6.0206, 97, 8);
    const uint32_t total = 60000;
    auto x = dsdNoise(total, 12);
    for (uint32_t i = 20000; i < 20100; ++i) x[i] *= 0.5f;   // not 1-bit: the bytes must take the float path
    std::vector<float> a(total / 8 + 8), b(a.size());
    const float* all[] = {x.data()};
    float* aOut[] = {a.data()};
    const uint32_t expected = floats.Process(all, aOut, total);
    uint32_t done = 0, produced = 0;
    bool asBytes = true;
    for (uint32_t n : {8000u, 40u, 16u, 1200u, 4096u, 8u, 6640u, 2000u, 24u, 10000u, 7976u, 8u, 19992u}) {
        float* out[] = {b.data() + produced};
        if (asBytes && mixed.AcceptsDsdBytes()) {
            std::vector<uint8_t> packed(n / 8);
            for (uint32_t q = 0; q < n / 8; ++q)
                for (uint32_t i = 0; i < 8; ++i) packed[q] |= uint8_t((x[done + 8 * q + i] > 0 ? 1 : 0) << (7 - i));
            bool oneBit = true;
            for (uint32_t i = done; i < done + n; ++i) oneBit = oneBit && std::fabs(x[i]) == 1.0f;
            if (oneBit) {
                const uint8_t* in[] = {packed.data()};
                produced += mixed.ProcessDsd(in, out, n / 8);
                done += n;
                asBytes = !asBytes;
                continue;
            }
        }
        const float* in[] = {x.data() + done};
        produced += mixed.Process(in, out, n);
        done += n;
        asBytes = !asBytes;
    }
    ASSERT_EQ(done, total);
    ASSERT_EQ(produced, expected);
    for (uint32_t k = 0; k < produced; ++k) ASSERT_EQ(std::bit_cast<uint32_t>(a[k]), std::bit_cast<uint32_t>(b[k])) << k;
}
