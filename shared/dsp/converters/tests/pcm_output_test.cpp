/*
 * Checks the converters that the factories build against the design tables, stage by stage, and
 * then by their output. expectStage compares one stage with its table entry, while latencyOf
 * derives the latency a second time from the stages, giving the converter's own figure something
 * to be compared with. Further tests cover rate pairs that are refused, the doubled level of DSD
 * input, and the equality of the byte and float entries. Random input comes from generators with
 * fixed seeds, so repeated runs see the same data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CDsdFilter.h"
#include "shared/dsp/filters/CFscBase.h"
#include "shared/dsp/converters/PcmOutputConverters.h"

namespace {

// The order matters: the first eight are the output rates, and the index of each must equal the
// conversion case modulo 8. The last three are DSD rates, used here as inputs only.
const uint32_t kRates[11] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};

// Compares the designer's figures first, then the rate factors, then the class by dynamic_cast. A
// failing ASSERT or FAIL leaves this helper only, so the calling test goes on with its next stage.
void expectStage(const CFirLpfBase* stage, const StageParams& params, const DesignRecord& rec) {
    ASSERT_NE(stage, nullptr);
    const CFirLpfCoeffs* d = stage->GetDesigner();
    EXPECT_EQ(d->GetAttenuationDb(), rec.attenuationDb);
    EXPECT_EQ(d->GetCutoff(), rec.cutoffHz);
    // The table states the gain in dB and the designer holds it as a linear factor: 6.0206 dB
    // becomes about 2.0.
    EXPECT_NEAR(d->GetGain(), std::pow(10.0, params.gainDb * 0.05), 1e-12);
    EXPECT_EQ(stage->GetUpFactor(), params.up);
    EXPECT_EQ(stage->GetDownFactor(), params.down);
    switch (params.kind) {
        case StageKind::Oversampling: ASSERT_NE(dynamic_cast<const COversamplingFilter*>(stage), nullptr); break;
        case StageKind::FsConverter: ASSERT_NE(dynamic_cast<const CFsConverter*>(stage), nullptr); break;
        case StageKind::DsdFilter: ASSERT_NE(dynamic_cast<const CDsdFilter*>(stage), nullptr); break;
        case StageKind::Decimation:
            ASSERT_NE(dynamic_cast<const CDecimationFilter*>(stage), nullptr);
            // A decimator's length is one more than a multiple of 8, rounded down and capped at
            // 505: 200 taps in the table become 24 * 8 + 1 = 193, and 600 become 505. The return
            // below skips the general length check, which would expect the table's own number.
            EXPECT_EQ(d->GetLength(), std::min(((rec.taps - 1) / 8) * 8 + 1, 505));
            return;
        case StageKind::None: FAIL();
    }
    // A DSD filter's length is made odd, so 256 in the table becomes 257 and 257 stays; the other
    // kinds use the table's length as it is.
    EXPECT_EQ(d->GetLength(), params.kind == StageKind::DsdFilter ? (rec.taps | 1) : rec.taps);
}

// Sums the stage delays in samples of the converter's input. num / den is the number of input
// samples per sample at the current stage, so after a first stage that decimates by 8, a delay of
// 10 in the second counts as 80. The division drops the fraction at each stage, and the exact
// comparison with GetLatency depends on that rounding.
uint32_t latencyOf(const CConverterPcmOutputDspBase& c) {
    uint32_t l = 0, num = 1, den = 1;
    for (uint32_t i = 0; i < c.GetStageCount(); ++i) {
        l += static_cast<uint32_t>(c.GetStage(i)->GetDelay()) * num / den;
        num *= c.GetStage(i)->GetDownFactor();
        den *= c.GetStage(i)->GetUpFactor();
    }
    return l;
}

}  // namespace

// Every row of both tables against the object built for its own pair.
TEST(PcmOutputConverters, EveryDesignRowIsBuiltAsStated) {
    for (const auto& d : kPcmOutputDesigns) {
        for (int32_t q : {0, 1}) {
            SCOPED_TRACE(std::string(d.name) + " q" + std::to_string(q));
            // The factory takes the roll-off as a number, which is derived from the row's name:
            // Slow gives 1, Fast gives 0 and the rest give 2.
            const int32_t filterType = d.name.find("Slow") != std::string_view::npos ? 1 : (d.name.find("Fast") != std::string_view::npos ? 0 : 2);
            auto c = CreatePcmOutputConverter(d.inputRate, d.outputRate, 2, q, filterType);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(c->GetStageCount(), d.stageCount);
            for (uint32_t i = 0; i < d.stageCount; ++i) expectStage(c->GetStage(i), d.stages[i], d.records[q][i]);
            // Cross-multiplying tests the ratio exactly, without division: 44100 * 160 and 48000 *
            // 147 are both 7056000.
            EXPECT_EQ(uint64_t{d.inputRate} * c->GetInterpolationFactor(), uint64_t{d.outputRate} * c->GetDecimationFactor());
            EXPECT_EQ(c->GetLatency(), latencyOf(*c));
        }
    }
    // Peak-detection rows are read from records[0] alone. Their filters are not compared with the
    // standard converter's, but the total factors must agree so that both reach the same output
    // rate.
    for (const auto& d : kPeakDetectionDesigns) {
        SCOPED_TRACE(d.name);
        auto c = CreatePeakDetectionConverter(d.inputRate, d.outputRate, 2);
        auto standard = CreatePcmOutputConverter(d.inputRate, d.outputRate, 2, 1);
        ASSERT_NE(c, nullptr);
        for (uint32_t i = 0; i < d.stageCount; ++i) expectStage(c->GetStage(i), d.stages[i], d.records[0][i]);
        EXPECT_EQ(c->GetInterpolationFactor(), standard->GetInterpolationFactor());
        EXPECT_EQ(c->GetDecimationFactor(), standard->GetDecimationFactor());
    }
}

TEST(PcmOutputConverters, RolloffVariantsRedesignOnlyTheirLastStage) {
    for (const auto& v : kRolloffDesigns) {
        const PcmOutputDesign* base = FindPcmOutputDesign(v.base);
        for (int32_t q : {0, 1}) {
            SCOPED_TRACE(std::string(v.name) + " q" + std::to_string(q));
            const int32_t type = v.name.find("Slow") != std::string_view::npos ? 1 : 0;
            auto c = CreatePcmOutputConverter(base->inputRate, base->outputRate, 1, q, type);
            ASSERT_NE(c, nullptr);
            expectStage(c->GetStage(0), base->stages[0], base->records[q][0]);
            // The second stage keeps the base row's kind, factors and gain, while its length,
            // cutoff and attenuation come from the variant's own record, which is the same for
            // both values of q.
            expectStage(c->GetStage(1), base->stages[1], v.stage2);
        }
    }
    // These lengths are literals, so they catch a change in the tables that the loop above would
    // simply follow.
    CConverter2_8MHz_To_176_4kHz_SlowRolloff slow(1, 0);
    EXPECT_EQ(slow.GetStage(1)->GetDesigner()->GetLength(), 49);
    EXPECT_EQ(slow.GetStage(0)->GetDesigner()->GetLength(), 105);
}

// The factors are totals over the whole chain in lowest terms, written out by hand so that they do
// not depend on the tables: 2822400 * 5 / 294 = 48000.
TEST(PcmOutputConverters, StatedFactors) {
    struct Case { uint32_t in, out; int32_t type; uint32_t up, down; } cases[] = {
        {44100, 48000, 2, 160, 147}, {44100, 192000, 2, 640, 147}, {2822400, 44100, 2, 1, 64},
        {2822400, 48000, 2, 5, 294}, {2822400, 384000, 1, 20, 147}, {2822400, 352800, 0, 1, 8},
        {384000, 44100, 2, 147, 1280}, {192000, 384000, 2, 2, 1},
    };
    for (const auto& c : cases) {
        auto conv = CreatePcmOutputConverter(c.in, c.out, 1, 0, c.type);
        ASSERT_NE(conv, nullptr) << c.in << " " << c.out;
        EXPECT_EQ(conv->GetInterpolationFactor(), c.up) << c.in << " -> " << c.out;
        EXPECT_EQ(conv->GetDecimationFactor(), c.down) << c.in << " -> " << c.out;
    }
}

TEST(PcmOutputConverters, EveryPairOfTheFileConverterBuilds) {
    for (uint32_t in : kRates)
        for (int o = 0; o < 8; ++o) {
            const uint32_t out = kRates[o];
            SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
            EXPECT_EQ(GetPcmOutputConversionCase(in, out) % 8, o);
            auto c = CreatePcmOutputConverter(in, out, 2, 0, 2);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(uint64_t{in} * c->GetInterpolationFactor(), uint64_t{out} * c->GetDecimationFactor());
            // DSD to the roll-off families: another filter type builds nothing.
            const bool rolloffFamily = in >= 2822400 && (uint64_t{in} * 176400 == uint64_t{out} * 2822400 ||
                                       uint64_t{in} * 192000 == uint64_t{out} * 2822400 ||
                                       uint64_t{in} * 352800 == uint64_t{out} * 2822400 ||
                                       uint64_t{in} * 384000 == uint64_t{out} * 2822400);
            // The products in this condition need 64 bits, since 2822400 * 176400 is already about
            // 4.98e11.
            if (rolloffFamily) {
                EXPECT_EQ(CreatePcmOutputConverter(in, out, 2, 0, 3), nullptr);
            }
        }
    // An unknown input rate yields case -1. PCM to DSD, and peak detection from DSD to 44.1 kHz,
    // yield a null pointer, so callers have to test the result.
    EXPECT_EQ(GetPcmOutputConversionCase(32000, 44100), -1);
    EXPECT_EQ(CreatePcmOutputConverter(44100, 2822400, 2, 0), nullptr);
    EXPECT_EQ(CreatePeakDetectionConverter(2822400, 44100, 2), nullptr);

    // Equal rates still give an object. It copies the samples unchanged and adds no delay, which
    // is why the floats may be compared exactly.
    auto same = CreatePcmOutputConverter(96000, 96000, 1, 0);
    std::vector<float> x = {0.1f, -0.2f, 0.3f}, y(3);
    const float* in[] = {x.data()};
    float* out[] = {y.data()};
    EXPECT_EQ(same->Process(in, out, 3), 3u);
    EXPECT_EQ(y, x);
    EXPECT_EQ(same->GetLatency(), 0u);
}

// DSD to PCM doubles the level in the last stage: a stream whose floats
// average 0.5 comes out near 1.0.
TEST(PcmOutputConverters, DsdToPcmIsCorrectedBySixDb) {
    CConverter2_8MHz_To_44_1kHz c(1, 0);
    std::mt19937 rng(3);
    std::vector<float> x(64 * 4096);
    for (auto& v : x) v = (rng() % 4) ? 1.0f : -1.0f;   // three ones in four: average 0.5
    std::vector<float> y(4096 + 8);
    const float* in[] = {x.data()};
    float* out[] = {y.data()};
    const uint32_t n = c.Process(in, out, static_cast<uint32_t>(x.size()));
    EXPECT_EQ(n, 4096u);
    double mean = 0.0;
    // The first half of the output is left out, so the filters' start from an empty history does
    // not pull the mean down.
    for (uint32_t i = 2048; i < n; ++i) mean += y[i];
    mean /= (n - 2048);
    EXPECT_NEAR(mean, 1.0, 0.01);
}

// The DSD-byte entry gives the floats' output bit for bit in every DSD chain
// whose first stage decimates by a multiple of 8; the others do not take bytes.
TEST(PcmOutputConverters, DsdBytesMatchTheExpandedFloats) {
    std::mt19937 rng(5);
    const uint32_t bytes = 6000;
    std::vector<std::vector<uint8_t>> packed(2, std::vector<uint8_t>(bytes));
    std::vector<std::vector<float>> floats(2, std::vector<float>(8 * bytes));
    for (int c = 0; c < 2; ++c)
        for (uint32_t q = 0; q < bytes; ++q) {
            packed[c][q] = static_cast<uint8_t>(rng());
            // The top bit is the earliest sample, so bit 7 of byte q becomes float 8 * q.
            for (uint32_t i = 0; i < 8; ++i) floats[c][8 * q + i] = (packed[c][q] >> (7 - i)) & 1 ? 1.0f : -1.0f;
        }
    for (uint32_t inRate : {2822400u, 5644800u, 11289600u})
        for (uint32_t outRate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u, 352800u})
            for (int32_t filterType : {0, 1, 2}) {
                // Two converters of the same kind are needed because each keeps its own filter
                // history; a takes the floats and b the bytes.
                auto a = CreatePcmOutputConverter(inRate, outRate, 2, 0, filterType);
                auto b = CreatePcmOutputConverter(inRate, outRate, 2, 0, filterType);
                // Not every pair offers every filter type, and those that do not return null here.
                if (!a) continue;
                SCOPED_TRACE(std::to_string(inRate) + " to " + std::to_string(outRate) + " type " +
                             std::to_string(filterType));
                const auto* first = dynamic_cast<const CDecimationFilter*>(a->GetStage(0));
                const bool takesBytes = first != nullptr && first->GetDownFactor() % 8 == 0;
                ASSERT_EQ(b->AcceptsDsdBytes(), takesBytes);
                if (!takesBytes) continue;
                std::vector<float> ya(8 * bytes), yb(8 * bytes), za(8 * bytes), zb(8 * bytes);
                const float* fin[] = {floats[0].data(), floats[1].data()};
                float* outA[] = {ya.data(), za.data()};
                const uint32_t na = a->Process(fin, outA, 8 * bytes);
                uint32_t nb = 0;
                // Block sizes run 1, 7, 19, 43 and so on, each 2 * n + 5, until the last is cut to
                // the 2979 bytes left. This makes the byte entry carry its state across uneven
                // block borders, while the floats go in as one block. done is advanced before n is
                // recomputed, so the order in the loop header matters. n counts bytes, but
                // ProcessDsd takes bits.
                for (uint32_t done = 0, n = 1; done < bytes; done += n, n = std::min(bytes - done, 2 * n + 5)) {
                    const uint8_t* in[] = {packed[0].data() + done, packed[1].data() + done};
                    float* out[] = {yb.data() + nb, zb.data() + nb};
                    nb += b->ProcessDsd(in, out, 8 * n);
                }
                ASSERT_EQ(na, nb);
                // Without this, two converters that both produced nothing would pass as equal.
                ASSERT_GT(na, 0u);
                EXPECT_EQ(std::vector<float>(ya.begin(), ya.begin() + na), std::vector<float>(yb.begin(), yb.begin() + nb));
                EXPECT_EQ(std::vector<float>(za.begin(), za.begin() + na), std::vector<float>(zb.begin(), zb.begin() + nb));
            }
}
