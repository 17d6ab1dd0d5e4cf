/*
 * Runs the same input through a fresh stage and through one whose position was moved to 4096 below
 * a wrap point, then compares the outputs exactly. The table kStages supplies a factory and a
 * position setter per stage, so one test body serves them all through CFirLpfBase. The position
 * has to be set before the first Process call, as the comparison is with a stage that starts from
 * nothing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CDsdFilter.h"
#include "shared/dsp/filters/CFscBase.h"

// The stages count samples with a stream position that passes 2^31 within
// minutes at DSD rates. Started just below each wrap point (signed and
// unsigned) on a multiple of every ring length, a stage must give exactly the
// output of a fresh one.
namespace {

struct Stage {
    const char* name;
    std::function<std::unique_ptr<CFirLpfBase>()> make;
    std::function<void(CFirLpfBase&, uint32_t)> start;
    bool oneBit;   // input as +-1 (the decimator's byte path) or noise
};

// The cast is unchecked: F must be the class that the same row's make builds, or a base of it that
// has StartPositionAt.
template <class F>
std::function<void(CFirLpfBase&, uint32_t)> starter() {
    return [](CFirLpfBase& f, uint32_t p) { static_cast<F&>(f).StartPositionAt(p); };
}

const Stage kStages[] = {
    {"dsd filter", [] { return std::make_unique<CDsdFilter>(2); }, starter<CDsdFilter>(), false},
    {"decimator, bytes",
     [] {
         auto f = std::make_unique<CDecimationFilter>(2);
         f->Design(2822400, 158500, 0.0, 105, 8);
         return f;
     },
     starter<CDecimationFilter>(), true},
    {"decimator, floats",
     [] {
         auto f = std::make_unique<CDecimationFilter>(2);
         f->Design(2822400, 80000, 0.0, 105, 6);
         return f;
     },
     starter<CDecimationFilter>(), false},
    {"oversampling",
     [] {
         auto f = std::make_unique<COversamplingFilter>(2);
         f->DesignOversampling(57, 88200, 41000, 4, 0.0);
         return f;
     },
     starter<CFscBase>(), false},
    {"rate converter",
     [] {
         auto f = std::make_unique<CFsConverter>(2);
         f->DesignPolyphase(400, 48000, 21000, 147, 160, 0.0);
         return f;
     },
     starter<CFscBase>(), false},
};

std::vector<float> run(CFirLpfBase& f, const std::vector<float>& x) {
    // Sized for the largest growth in the table, the oversampling by 4, with 64 spare.
    std::vector<float> y(x.size() * 4 + 64), tmp(x.size() * 4 + 64);
    size_t done = 0, produced = 0;
    // The blocks add up to 10200, the input length, so a change to one means a change to the
    // other. Sample 4096 falls inside the third block (1037 to 5132), which puts the wrap in
    // mid-call.
    for (uint32_t block : {1000u, 37u, 4096u, 8u, 3000u, 1u, 2058u}) {
        const float* in[] = {x.data() + done, x.data() + done};
        // Both channels get the same input, but only the first is kept; the second overwrites tmp
        // in every call.
        float* out[] = {y.data() + produced, tmp.data()};
        produced += f.Process(in, out, block);
        done += block;
    }
    y.resize(produced);
    return y;
}

}  // namespace

TEST(StagePosition, RunsAcrossItsWrap) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> noise(10200), bits(10200);
    for (auto& v : noise) v = d(rng);
    for (auto& v : bits) v = rng() & 1 ? 1.0f : -1.0f;
    for (const Stage& s : kStages) {
        SCOPED_TRACE(s.name);
        const auto& x = s.oneBit ? bits : noise;
        auto fresh = s.make();
        const std::vector<float> want = run(*fresh, x);
        // Guards against a comparison of nearly empty outputs; decimation by 8 still leaves about
        // 1275 samples.
        ASSERT_GT(want.size(), 1000u);
        // The unsigned subtraction 0u - 4096 gives 4294963200, which reaches 0 after 4096 steps.
        for (uint32_t start : {0x80000000u - 4096, 0u - 4096}) {
            SCOPED_TRACE(start);
            // A new stage for each start keeps history from the previous run out of the
            // comparison.
            auto f = s.make();
            s.start(*f, start);
            EXPECT_EQ(run(*f, x), want);
        }
    }
}
