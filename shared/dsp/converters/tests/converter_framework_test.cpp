/*
 * These tests check the PCM and DSD to DSD converters by structure and by exact output bytes. One
 * case number, input index x 3 + output index, ties the class names and both rate tables together,
 * and the factory is checked against them and against the design table. The streaming tests then
 * compare outputs of twin converters fed the same signal in different cuts. The last tests cover
 * the choice of modulator, the channel limits and a base object without a modulator, using two
 * small classes defined here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CDsdFilter.h"
#include "shared/dsp/filters/CFscBase.h"
#include "shared/dsp/converters/DsdOutputConverters.h"

namespace {

// Which class the DSD-output file converter builds for each of its 33 cases
// (input rate index x 3 + output rate index).
const char* const kCaseClass[33] = {
    "CConverter44_1kHz_To_2_8MHz",  "CConverter44_1kHz_To_5_6MHz",  "CConverter44_1kHz_To_11_2MHz",
    "CConverter48kHz_To_2_8MHz",    "CConverter48kHz_To_5_6MHz",    "CConverter48kHz_To_11_2MHz",
    "CConverter88_2kHz_To_2_8MHz",  "CConverter44_1kHz_To_2_8MHz",  "CConverter44_1kHz_To_5_6MHz",
    "CConverter96kHz_To_2_8MHz",    "CConverter48kHz_To_2_8MHz",    "CConverter48kHz_To_5_6MHz",
    "CConverter176_4kHz_To_2_8MHz", "CConverter88_2kHz_To_2_8MHz",  "CConverter44_1kHz_To_2_8MHz",
    "CConverter192kHz_To_2_8MHz",   "CConverter96kHz_To_2_8MHz",    "CConverter48kHz_To_2_8MHz",
    "CConverter352_8kHz_To_2_8MHz", "CConverter176_4kHz_To_2_8MHz", "CConverter88_2kHz_To_2_8MHz",
    "CConverter384kHz_To_2_8MHz",   "CConverter192kHz_To_2_8MHz",   "CConverter96kHz_To_2_8MHz",
    "CConverterDsdOutputSameRate",  "CConverter2_8MHz_To_5_6MHz",   "CConverter2_8MHz_To_11_2MHz",
    "CConverter5_6MHz_To_2_8MHz",   "CConverterDsdOutputSameRate",  "CConverter2_8MHz_To_5_6MHz",
    "CConverter11_2MHz_To_2_8MHz",  "CConverter5_6MHz_To_2_8MHz",   "CConverterDsdOutputSameRate",
};
// Indexed by case / 3, and kOutputRates by case % 3: case 27 is 27 / 3 = 9 and 27 % 3 = 0, so
// 5644800 to 2822400 Hz.
const uint32_t kInputRates[11] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};
const uint32_t kOutputRates[3] = {2822400, 5644800, 11289600};

// Compares with the Itanium C++ ABI form of a global class name, its length followed by the name,
// as in 27CConverter44_1kHz_To_2_8MHz. A class inside a namespace is mangled differently and would
// not match, nor would a compiler with another scheme.
bool isClass(const CConverterDsdOutputDspBase& c, const char* name) {
    const std::string mangled = typeid(c).name();
    return mangled == std::to_string(std::strlen(name)) + name;
}

// Compares one built stage with its table row. The fatal assertions leave only this helper, so the
// caller's loop still goes on to the next stage.
void expectStageMatches(const CFirLpfBase* stage, const StageParams& params, const DesignRecord& rec) {
    ASSERT_NE(stage, nullptr);
    const CFirLpfCoeffs* d = stage->GetDesigner();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetAttenuationDb(), rec.attenuationDb);
    EXPECT_EQ(d->GetCutoff(), rec.cutoffHz);
    // The table holds decibels and the designer a linear factor, hence 10 to the power of dB / 20:
    // -6.0206 dB is about 0.5.
    EXPECT_NEAR(d->GetGain(), std::pow(10.0, params.gainDb * 0.05), 1e-12);
    switch (params.kind) {
        case StageKind::Oversampling:
        case StageKind::FsConverter: {
            // The concrete type is proven first, which makes the static_cast to the shared base
            // below valid.
            ASSERT_TRUE(params.kind == StageKind::Oversampling ? dynamic_cast<const COversamplingFilter*>(stage) != nullptr
                                                              : dynamic_cast<const CFsConverter*>(stage) != nullptr);
            const auto* p = static_cast<const CFscBase*>(stage);
            EXPECT_EQ(p->GetUpFactor(), params.up);
            EXPECT_EQ(p->GetDownFactor(), params.down);
            EXPECT_EQ(d->GetLength(), rec.taps);
            EXPECT_EQ(static_cast<const COversamplingFilterCoeffs*>(d)->GetBaseRate(), params.rateHz);
            break;
        }
        case StageKind::DsdFilter:
            ASSERT_NE(dynamic_cast<const CDsdFilter*>(stage), nullptr);
            // The filter length is made odd by setting the lowest bit: 64 in the table is built as
            // 65, and 65 stays 65.
            EXPECT_EQ(d->GetLength(), rec.taps | 1);
            EXPECT_EQ(d->GetSampleRate(), params.rateHz);
            break;
        case StageKind::Decimation:
            ASSERT_NE(dynamic_cast<const CDecimationFilter*>(stage), nullptr);
            EXPECT_EQ(stage->GetDownFactor(), params.down);
            // The length is cut down to a multiple of 8 plus one: 50 gives (49 / 8) x 8 + 1 = 49,
            // and 49 stays as it is.
            EXPECT_EQ(d->GetLength(), ((rec.taps - 1) / 8) * 8 + 1);
            EXPECT_EQ(d->GetSampleRate(), params.rateHz);
            break;
        case StageKind::None:
            // A row must not count an empty stage within its stageCount.
            FAIL();
    }
}

}  // namespace

TEST(DsdOutputConverters, EveryCaseBuildsItsClassWithTheRatioOfItsRates) {
    for (int32_t c = 0; c < 33; ++c) {
        SCOPED_TRACE(c);
        const uint32_t in = kInputRates[c / 3], out = kOutputRates[c % 3];
        EXPECT_EQ(GetDsdOutputConversionCase(in, out), c);
        auto conv = CreateDsdOutputConverter(c, 2, 0);
        ASSERT_NE(conv, nullptr);
        EXPECT_TRUE(isClass(*conv, kCaseClass[c])) << typeid(*conv).name() << " vs " << kCaseClass[c];
        // Cross-multiplied in 64 bits, so the ratio is compared exactly and without overflow:
        // 48000 x 294 equals 2822400 x 5.
        EXPECT_EQ(uint64_t{in} * conv->GetInterpolationFactor(), uint64_t{out} * conv->GetDecimationFactor());
    }
    // 44100 Hz is no output rate and 22050 Hz no input rate of the tables, so neither pair has a
    // case. The factory is then tried just outside both ends of 0 to 32.
    EXPECT_EQ(GetDsdOutputConversionCase(44100, 44100), -1);
    EXPECT_EQ(GetDsdOutputConversionCase(22050, 2822400), -1);
    EXPECT_EQ(CreateDsdOutputConverter(-1, 2, 0), nullptr);
    EXPECT_EQ(CreateDsdOutputConverter(33, 2, 0), nullptr);
}

// Each row of the design table against the object built from it, both qualities.
TEST(DsdOutputConverters, EveryDesignRowIsBuiltAsStated) {
    for (int32_t c = 0; c < 33; ++c) {
        const DsdOutputDesign* design = FindDsdOutputDesign(kCaseClass[c]);
        // Classes without a row in the design table are passed over. A class that serves several
        // cases has its row checked once for each of them.
        if (!design) continue;
        for (int32_t q : {0, 1}) {
            SCOPED_TRACE(std::string(design->name) + " q" + std::to_string(q));
            auto conv = CreateDsdOutputConverter(c, 2, q);
            // Fatal, because the loop below indexes the stages and the records by this count.
            ASSERT_EQ(conv->GetStageCount(), design->stageCount);
            for (uint32_t i = 0; i < design->stageCount; ++i)
                expectStageMatches(conv->GetStage(i), design->stages[i], design->records[q][i]);
            CSdmModulator* m = conv->GetModulator();
            switch (design->modulator) {
                case ModulatorKind::Oversampling:
                    ASSERT_NE(dynamic_cast<Lumivex::COversamplingSdm*>(m), nullptr);
                    EXPECT_EQ(m->GetUpFactor(), design->modulatorFactor);
                    break;
                case ModulatorKind::Filtered: {
                    auto* f = dynamic_cast<Lumivex::CDsdFilteredSdm*>(m);
                    ASSERT_NE(f, nullptr);
                    // The modulator's own filter has its record right after those of the stages,
                    // at index stageCount.
                    const DesignRecord& r = design->records[q][design->stageCount];
                    EXPECT_EQ(f->GetFilter().GetTaps(), static_cast<uint32_t>(r.taps));
                    EXPECT_EQ(f->GetFilter().GetDesigner()->GetCutoff(), r.cutoffHz);
                    EXPECT_EQ(f->GetFilter().GetDesigner()->GetAttenuationDb(), r.attenuationDb);
                    break;
                }
                default:
                    // typeid demands exactly this class, where a dynamic_cast would also let a
                    // derived modulator through.
                    EXPECT_EQ(typeid(*m), typeid(Lumivex::CSdm5thCIFB));
            }
            // Latency: each term truncated on its own, products before division.
            uint32_t expect = 0, num = 1, den = 1;
            for (uint32_t i = 0; i < design->stageCount; ++i) {
                // num / den turns a delay at this stage's input rate into samples at the
                // converter's input. Both are updated after the sum, since a stage's own factors
                // affect only what follows it.
                expect += static_cast<uint32_t>(conv->GetStage(i)->GetDelay()) * num / den;
                num *= conv->GetStage(i)->GetDownFactor();
                den *= conv->GetStage(i)->GetUpFactor();
            }
            expect += m->GetLatency() * num / den;
            EXPECT_EQ(conv->GetLatency(), expect);
        }
    }
}

TEST(DsdOutputConverters, StatedLatenciesAndFactors) {
    struct Case { int32_t conversion; int32_t quality; uint32_t latency, up, down; } cases[] = {
        {0, 0, 51, 64, 1},     // 44.1 kHz to DSD64: 48 + 3 + 0
        {27, 1, 172, 1, 2},    // DSD128 to DSD64 at quality 1: 12 + (16 + 64) x 2
        {24, 0, 52, 1, 1},     // same rate: the filtered modulator's 16 + 36
        {18, 0, 2, 8, 1},      // 352.8 kHz: the modulator's 16 / 8
        {3, 0, 0, 294, 5},     // latency checked in the table test; here the ratio
        {15, 1, 0, 147, 10},
        {21, 0, 0, 147, 20},
        {25, 0, 0, 2, 1},
        {30, 0, 0, 1, 4},
    };
    for (const auto& c : cases) {
        auto conv = CreateDsdOutputConverter(c.conversion, 1, c.quality);
        // A latency of 0 in the table means that none is stated for the case, not that none is
        // expected.
        if (c.latency) {
            EXPECT_EQ(conv->GetLatency(), c.latency) << c.conversion;
        }
        EXPECT_EQ(conv->GetInterpolationFactor(), c.up) << c.conversion;
        EXPECT_EQ(conv->GetDecimationFactor(), c.down) << c.conversion;
    }
    CConverter192kHz_To_2_8MHz q1(1, 1);
    // A literal length, so a changed row in the design table shows up here; the row-by-row test
    // takes its expected values from that same table.
    EXPECT_EQ(q1.GetStage(0)->GetDesigner()->GetLength(), 5041);
}

TEST(DsdOutputConverters, BlockLoopStepsAndSplitInvariance) {
    CConverter44_1kHz_To_2_8MHz a(2, 0), b(2, 0);
    EXPECT_EQ(a.GetFirstRegion(), 204u);
    EXPECT_EQ(a.GetStepSize(), 102u);   // 1000 samples: nine steps of 102 and one of 82
    std::vector<float> x(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.8 * std::cos(0.05 * i));
    // Dither levels follow the modulator's block peaks, which follow the
    // block split; without dither the stream must not depend on the split.
    a.SetDither(false);
    b.SetDither(false);
    // 1000 samples x 64 bits / 8 gives 8000 bytes. The second channel goes to a shared scratch
    // buffer and is not compared.
    std::vector<uint8_t> one(8000, 0), split(8000, 0), other(8000, 0);
    const float* in[] = {x.data(), x.data()};
    uint8_t* o1[] = {one.data(), other.data()};
    EXPECT_EQ(a.Process(in, o1, 0), 0u);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(a.Process(in, o1, 1000), 64000u);
    uint32_t bits = 0, done = 0;
    // The calls add up to 1000 and cut across the step of 102: two are shorter than a step, 500 is
    // four steps and 92, 422 is four steps and 14.
    for (uint32_t n : {1u, 77u, 500u, 422u}) {
        const float* bi[] = {x.data() + done, x.data() + done};
        // The division is exact, as each input sample makes 64 bits, or 8 whole bytes.
        uint8_t* bo[] = {split.data() + bits / 8, other.data() + bits / 8};
        bits += b.Process(bi, bo, n);
        done += n;
    }
    EXPECT_EQ(bits, 64000u);
    EXPECT_EQ(one, split);
    // Reset restarts the stream: the same input gives the same bytes again.
    a.Reset();
    std::vector<uint8_t> again(8000);
    uint8_t* o2[] = {again.data(), other.data()};
    a.Process(in, o2, 1000);
    EXPECT_EQ(again, one);
}

// The chain takes several steps through its stages in one call where both
// only raise the rate; the modulator must still get every step on its own,
// as its dither level follows its blocks' peaks. The reference runs the
// stages and the modulator of a twin converter one step at a time. The input
// moves through all three dither levels, so a block the modulator got cut
// otherwise would change the bytes.
TEST(DsdOutputConverters, BatchedStepsGiveTheStepByStepStream) {
    struct Case {
        const char* name;
        int32_t conversion;
        uint16_t channels;
    };
    for (const Case& c : {Case{"44.1k to DSD64, stereo", 0, 2}, Case{"44.1k to DSD256, mono", 2, 1},
                          Case{"88.2k to DSD64, 3 channels", 6, 3}, Case{"48k to DSD128 (not batched)", 4, 2}}) {
        SCOPED_TRACE(c.name);
        auto batched = CreateDsdOutputConverter(c.conversion, c.channels, 0, false);
        auto twin = CreateDsdOutputConverter(c.conversion, c.channels, 0, false);
        ASSERT_NE(batched, nullptr);
        // The cast opens the step size and the separate stages, which the reference run below
        // drives by hand.
        auto* steps = dynamic_cast<CConverterDsdOutput3xStageDspBase*>(twin.get());
        ASSERT_NE(steps, nullptr);
        const uint32_t frames = 3000, S = steps->GetStepSize();
        std::vector<std::vector<float>> x(c.channels, std::vector<float>(frames));
        for (uint16_t ch = 0; ch < c.channels; ++ch)
            for (uint32_t i = 0; i < frames; ++i) {
                // Swells from silence through the quiet levels to loud and back.
                const double level = 0.6 * std::pow(std::sin(M_PI * i / frames), 4.0);
                // The channel number shifts the phase, so swapped or mixed channels would show in
                // the bytes.
                x[ch][i] = static_cast<float>(level * std::sin(0.07 * i + ch));
            }
        const size_t bytes =
            size_t{frames} * batched->GetInterpolationFactor() / batched->GetDecimationFactor() / 8 + 64;
        std::vector<std::vector<uint8_t>> got(c.channels, std::vector<uint8_t>(bytes)), want = got;
        std::vector<const float*> in(c.channels);
        std::vector<uint8_t*> out(c.channels);
        // Calls that end inside a batch and inside a step.
        uint32_t done = 0, gotBits = 0;
        // Together 3000 frames. With the 102-sample step of 44.1 kHz to DSD64 the calls leave
        // remainders of 82, 7 and 55.
        for (uint32_t n : {1000u, 7u, 1993u}) {
            for (uint16_t ch = 0; ch < c.channels; ++ch) {
                in[ch] = x[ch].data() + done;
                out[ch] = got[ch].data() + gotBits / 8;
            }
            // The output position follows the returned bit count, since the ratio need not be
            // whole: 48 kHz to DSD128 makes 117.6 bits per sample.
            gotBits += batched->Process(in.data(), out.data(), n);
            done += n;
        }
        // The reference: the same calls, each cut into steps of S.
        std::vector<std::vector<float>> first(c.channels, std::vector<float>(4096)), second = first;
        std::vector<float*> f1(c.channels), f2(c.channels);
        for (uint16_t ch = 0; ch < c.channels; ++ch) f1[ch] = first[ch].data(), f2[ch] = second[ch].data();
        uint32_t wantBits = 0;
        done = 0;
        for (uint32_t n : {1000u, 7u, 1993u})
            for (uint32_t at = 0; at < n; at += S) {
                // The last step of a call is cut short, and the next call starts a new step
                // instead of filling it up.
                const uint32_t m = std::min(S, n - at);
                for (uint16_t ch = 0; ch < c.channels; ++ch) {
                    in[ch] = x[ch].data() + done + at;
                    out[ch] = want[ch].data() + wantBits / 8;
                }
                // Each stage's returned count is the next one's input length. The buffers f1 and
                // f2 are overwritten at each step, while the filter histories live on in the
                // twin's stages.
                uint32_t r = steps->GetStage(0)->Process(in.data(), f1.data(), m);
                r = steps->GetStage(1)->Process(f1.data(), f2.data(), r);
                std::vector<const float*> mi(f2.begin(), f2.end());
                wantBits += steps->GetModulator()->Process(mi.data(), out.data(), r);
                // done moves only after the last step of a call, because the input position above
                // is already done + at.
                if (at + m == n) done += n;
            }
        EXPECT_EQ(gotBits, wantBits);
        // Keeps the comparison from passing on empty output. Even the lowest ratio here, 32 bits
        // per sample, lies well above 8.
        EXPECT_GT(gotBits, frames * 8u);
        for (uint16_t ch = 0; ch < c.channels; ++ch) EXPECT_EQ(got[ch], want[ch]) << "channel " << ch;
    }
}

namespace {

// Supplies the overrides a concrete class needs and sets no modulator, so the base members can be
// tried in that state.
class NoModulator : public CConverterDsdOutputDspBase {
public:
    NoModulator() : CConverterDsdOutputDspBase(2) {}
    uint32_t GetDecimationFactor() const override { return 1; }
    uint32_t GetInterpolationFactor() const override { return 1; }
    uint32_t GetLatency() const override { return 0; }
    void Reset() override {}
    uint32_t Process(const float* const*, uint8_t* const*, uint32_t) override { return 0; }
};

// Stage 1 up 2, stage 2 a 15-tap DSD filter (delay 7): 7 / 2 counts 3.
class TruncatingChain : public CConverterDsdOutput3xStageDspBase {
public:
    TruncatingChain() : CConverterDsdOutput3xStageDspBase(1) {
        auto s1 = std::make_unique<COversamplingFilter>(1);
        s1->DesignOversampling(9, 44100, 20000, 2, 0.0);   // delay (9 / 2) / 2 = 2
        auto s2 = std::make_unique<CDsdFilter>(1);
        // Designed for 88200 Hz, the rate that the first stage's doubling of 44100 Hz delivers.
        s2->Design(15, 88200, 30000, 0.0);
        // Both stages are designed through their concrete types first; then their ownership passes
        // to the chain.
        stage1_ = std::move(s1);
        stage2_ = std::move(s2);
        modulator_ = std::make_unique<Lumivex::CSdm5thCIFB>(1);
    }
};

}  // namespace

TEST(DsdOutputConverters, StudioBuildUsesTheStudioModulator) {
    for (int32_t c : {0, 18, 24, 27}) {
        auto main = CreateDsdOutputConverter(c, 2, 0);
        auto studio = CreateDsdOutputConverter(c, 2, 0, true);
        // A dynamic_cast also accepts derived classes, which matters here: case 24 builds the
        // filtered modulator, not the plain one.
        EXPECT_NE(dynamic_cast<Lumivex::CSdm5thCIFB*>(main->GetModulator()), nullptr) << c;
        EXPECT_NE(dynamic_cast<Nerix::CSdm5thCIFB*>(studio->GetModulator()), nullptr) << c;
        EXPECT_EQ(studio->GetLatency(), main->GetLatency());
        // Read before any input, so these are the idle levels: -200 and -60 dB, each raised by
        // 6.0206 dB.
        EXPECT_FLOAT_EQ(studio->GetPeakLevelDb(1), -193.9794f);
        EXPECT_FLOAT_EQ(main->GetPeakLevelDb(1), -53.9794f);
    }
}

// Channels past the eighth (stages) or the fourth (main modulator) are
// neither read as stage output nor written.
TEST(DsdOutputConverters, ChannelsBeyondTheLimitsAreLeftAlone) {
    for (bool studio : {false, true}) {
        for (int32_t c : {0, 18, 27}) {
            // Ten channels exceed both limits, the eight of the stages and the four of the main
            // modulator.
            auto conv = CreateDsdOutputConverter(c, 10, 0, studio);
            const uint32_t in = c == 18 ? 352800 : (c == 27 ? 5644800 : 44100);
            // A hundredth of a second of input: 441 samples at 44.1 kHz, 56448 at DSD128.
            std::vector<std::vector<float>> x(10, std::vector<float>(in / 100));
            for (auto& ch : x)
                for (size_t i = 0; i < ch.size(); ++i) ch[i] = c == 27 ? ((i / 5) % 2 ? 1.0f : -1.0f) : 0.3f * std::sin(0.01 * i);
            const size_t bytes = x[0].size() * conv->GetInterpolationFactor() / conv->GetDecimationFactor() / 8 + 64;
            // The fill byte marks untouched memory, so any write to an unserved channel would
            // show.
            std::vector<std::vector<uint8_t>> y(10, std::vector<uint8_t>(bytes, 0x11));
            std::vector<const float*> ip;
            std::vector<uint8_t*> op;
            for (int k = 0; k < 10; ++k) {
                ip.push_back(x[k].data());
                op.push_back(y[k].data());
            }
            const uint32_t bits = conv->Process(ip.data(), op.data(), static_cast<uint32_t>(x[0].size()));
            EXPECT_GT(bits, 0u);
            const int served = studio ? 8 : 4;
            // bits / 16 is the middle byte of the bits / 8 written, well past the start of the
            // stream. The last served channel must have changed there and the first unserved one
            // must not.
            EXPECT_NE(y[served - 1][bits / 16], 0x11) << c;
            EXPECT_EQ(y[served][bits / 16], 0x11) << c;
            EXPECT_EQ(y[9][0], 0x11) << c;
        }
    }
}

TEST(DsdOutputConverters, OwnerMembersWithAndWithoutModulator) {
    NoModulator none;
    EXPECT_EQ(none.GetPeakLevelDb(0), -200.0f);
    EXPECT_FALSE(none.SetDither(true));
    EXPECT_FALSE(none.IsOverloaded());
    EXPECT_EQ(none.GetIntegratorState(0), 0.0f);
    uint8_t a[4] = {}, b[4] = {};
    uint8_t* out[] = {a, b};
    std::vector<float> x(32, 0.5f);
    const float* in[] = {x.data(), x.data()};
    EXPECT_EQ(none.Modulate(in, out, 32), 0u);
    // Without a modulator no bits are reported, yet the 32 / 8 = 4 bytes are filled, and a[3] is
    // the last of them. 0x96 has four ones and four zeros, so it averages to zero.
    EXPECT_EQ(a[3], 0x96);

    CConverterDsdOutputSameRate same(2);
    EXPECT_FLOAT_EQ(same.GetPeakLevelDb(0), -53.9794f);
    EXPECT_EQ(same.Modulate(in, out, 32), 32u);   // the base modulator alone
    EXPECT_NE(same.GetIntegratorState(1), 0.0f);
    // An amplitude of 0.5 is -6.0206 dB, held as -6.0; adding 6.0206 gives a reading of 0.0206 dB.
    EXPECT_FLOAT_EQ(same.GetPeakLevelDb(0), 0.0f + 6.0206f - 6.0f);   // 0.5 rounds up to -6.0 dB
    // Channel 5 does not exist in this two-channel converter and reads as zero.
    EXPECT_EQ(same.GetIntegratorState(5), 0.0f);

    TruncatingChain chain;
    // The second stage's 7 samples and the modulator's 16 are counted at twice the input rate, so
    // they add 7 / 2 = 3 and 16 / 2 = 8 to the first stage's 2, which makes 13.
    EXPECT_EQ(chain.GetLatency(), 2u + 3u + 16u * 1 / 2);
}
