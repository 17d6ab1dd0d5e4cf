#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "shared/dsp/filters/CLinearInterpolation.h"
#include "shared/dsp/modulators/CSdm5thCIFB.h"
#include "platform/fpu/FpuGuard.h"

namespace {

// The modulator written out plainly from its formulas, one channel at a time,
// in single precision with rounding toward zero. Samples wait in a queue until
// a byte is complete, so leftover samples are modulated with the dither level
// of the call that completes their byte, as in the real one.
class ReferenceSdm {
public:
    ReferenceSdm(uint32_t channels, bool perChannelDither) : ch_(channels), perChannel_(perChannelDither), s_(channels) {}

    uint32_t process(const std::vector<std::vector<float>>& in, size_t offset, uint32_t count,
                     std::vector<std::vector<uint8_t>>& out) {
        if (!started_) {
            bool silent = true;
            for (uint32_t c = 0; c < ch_; ++c)
                for (uint32_t i = 0; i < count; ++i) silent = silent && in[c][offset + i] == 0.0f;
            if (silent) {
                for (uint32_t c = 0; c < ch_; ++c) out[c].insert(out[c].end(), count / 8, 0x96);
                return count / 8 * 8;
            }
            started_ = true;
        }
        std::vector<float> amp(ch_);
        float loudest = 0.0f;
        std::vector<float> peak(ch_, 0.0f);
        for (uint32_t c = 0; c < ch_; ++c) {
            for (uint32_t i = 0; i < count; ++i) peak[c] = std::max(peak[c], std::fabs(in[c][offset + i]));
            loudest = std::max(loudest, peak[c]);
        }
        auto level = [](float m) {
            if (m < 0.0078f) return 0.15f / 2147483648.0f;
            if (m < 0.036f) return 0.125f / 2147483648.0f;
            return 0.0f;
        };
        for (uint32_t c = 0; c < ch_; ++c) amp[c] = dither_ ? level(perChannel_ ? peak[c] : loudest) : 0.0f;

        platform::ScopedDspFloatMode mode;
        for (uint32_t c = 0; c < ch_; ++c)
            for (uint32_t i = 0; i < count; ++i) s_[c].queue.push_back(in[c][offset + i]);
        uint32_t bits = 0;
        while (s_[0].queue.size() >= 8) {
            std::vector<uint32_t> gens(8);
            for (auto& g : gens) g = gen_ = gen_ * 196314165u + 907633515u;
            for (uint32_t c = 0; c < ch_; ++c) {
                uint8_t byte = 0;
                for (int k = 0; k < 8; ++k) {
                    const float d = static_cast<float>(static_cast<int32_t>(gens[k])) * amp[c];
                    byte = static_cast<uint8_t>((byte << 1) | step(s_[c], s_[c].queue.front(), d));
                    s_[c].queue.pop_front();
                }
                out[c].push_back(byte);
            }
            bits += 8;
        }
        return bits;
    }
    void setDither(bool on) { dither_ = on; }

private:
    struct Lane {
        float I1 = 0, I2 = 0, I3 = 0, I4 = 0, I5 = 0, y = 0;
        std::deque<float> queue;
    };
    // max and min as the vector instructions define them (the second operand
    // wins unless the first is strictly greater / smaller).
    static float vmax(float a, float b) { return a > b ? a : b; }
    static float vmin(float a, float b) { return a < b ? a : b; }
    static float clip(float v, float lo, float hi) { return vmin(vmax(v, lo), hi); }

    static int step(Lane& l, float x, float d) {
        const float g = -0.00390625f;
        const float t = (l.I5 + 0.5f * l.I4) - l.y;
        const float v = t + d;
        const int bit = std::signbit(v) ? 0 : 1;
        const float yn = bit ? 1.0f : -1.0f;
        const float n5 = clip(t, -4.0f, 4.0f);
        const float n4 = clip(((l.I4 + 0.25f * l.I3) + g * l.I5) - yn, -4.0f, 4.0f);
        const float n3 = clip((l.I3 + 0.125f * l.I2) - yn, -4.0f, 4.0f);
        const float n2 = clip(((l.I2 + 0.0625f * l.I1) + g * l.I3) - yn, -8.0f, 8.0f);
        const float n1 = clip((l.I1 + x) - yn, -16.0f, 16.0f);
        l.I1 = n1, l.I2 = n2, l.I3 = n3, l.I4 = n4, l.I5 = n5, l.y = yn;
        return bit;
    }

    uint32_t ch_;
    bool perChannel_;
    bool started_ = false;
    bool dither_ = true;
    uint32_t gen_ = 22222;
    std::vector<Lane> s_;
};

using Signal = std::vector<std::vector<float>>;

Signal makeSignal(const char* kind, uint32_t channels, size_t n) {
    Signal s(channels, std::vector<float>(n, 0.0f));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> full(-1.0f, 1.0f);
    for (uint32_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i) {
            const std::string k = kind;
            float v = 0.0f;
            if (k == "sine") v = 0.5f * std::sin(2.0 * M_PI * (997.0 + 100 * c) * i / 2822400.0);
            else if (k == "noise") v = full(rng);
            else if (k == "step") v = i < n / 3 ? 0.0f : (c % 2 ? -0.7f : 0.7f);
            else if (k == "quiet") v = 0.005f * std::sin(2.0 * M_PI * 3000.0 * i / 2822400.0) * (c + 1);
            else if (k == "overload") v = 3.0f * std::sin(2.0 * M_PI * 500.0 * i / 2822400.0);
            s[c][i] = v;
        }
    return s;
}

// ringStart: where the modulator's input-ring counter starts (7 after Reset).
template <class Sdm>
void expectGolden(uint32_t channels, bool perChannel, const char* kind, bool dither, uint32_t ringStart = 7) {
    SCOPED_TRACE(kind);
    SCOPED_TRACE(channels);
    const size_t n = 6000;
    const Signal in = makeSignal(kind, channels, n);
    Sdm sdm(channels);
    sdm.SetDither(dither);
    sdm.StartRingPositionAt(ringStart);
    ReferenceSdm ref(channels, perChannel);
    ref.setDither(dither);
    std::vector<std::vector<uint8_t>> got(channels), want(channels);
    const uint32_t blocks[] = {1000, 333, 7, 1, 1024, 2000, 1635};
    size_t done = 0;
    for (uint32_t b : blocks) {
        std::vector<const float*> ip;
        std::vector<std::vector<uint8_t>> tmp(channels, std::vector<uint8_t>(b / 8 + 2, 0));
        std::vector<uint8_t*> op;
        for (uint32_t c = 0; c < channels; ++c) {
            ip.push_back(in[c].data() + done);
            op.push_back(tmp[c].data());
        }
        const uint32_t bits = sdm.Process(ip.data(), op.data(), b);
        ASSERT_EQ(bits % 8, 0u);
        for (uint32_t c = 0; c < channels; ++c) got[c].insert(got[c].end(), tmp[c].begin(), tmp[c].begin() + bits / 8);
        EXPECT_EQ(ref.process(in, done, b, want), bits);
        done += b;
    }
    ASSERT_EQ(done, n);
    for (uint32_t c = 0; c < channels; ++c) ASSERT_EQ(got[c], want[c]) << "channel " << c;
}

}  // namespace

TEST(Sdm5thCIFB, GoldenBitstreamsOfTheMainApplicationModulator) {
    for (const char* kind : {"silence", "sine", "noise", "step", "quiet", "overload"})
        for (uint32_t channels : {1u, 2u, 3u, 4u}) expectGolden<Lumivex::CSdm5thCIFB>(channels, false, kind, true);
    expectGolden<Lumivex::CSdm5thCIFB>(2, false, "quiet", false);
}

// The narrower builds of the sample loop (the widest this processor runs is
// what the other tests see): the same bits, one core alone and two as a pair,
// and one or two channels, which run a loop of their own.
TEST(Sdm5thCIFB, GoldenBitstreamsOfTheBaselineAndAvx2Loops) {
    using Engine = dsd_detail::Sdm5thCIFBEngine;
    for (Engine::Kernel kernel : {Engine::Kernel::Baseline, Engine::Kernel::Avx2}) {
        Engine::UseKernel(kernel);
        if (Engine::ActiveKernel() != kernel) continue;   // AVX2 missing: the baseline ran already
        SCOPED_TRACE(static_cast<int>(kernel));
        // "overload" clips often, so bytes run the loop's clipping form
        // after its quick form has seen a limit passed.
        for (const char* kind : {"sine", "noise", "step", "quiet", "overload"}) {
            expectGolden<Lumivex::CSdm5thCIFB>(1, false, kind, true);
            expectGolden<Lumivex::CSdm5thCIFB>(2, false, kind, true);
            expectGolden<Nerix::CSdm5thCIFB>(2, true, kind, true);
            expectGolden<Lumivex::CSdm5thCIFB>(3, false, kind, true);
            expectGolden<Nerix::CSdm5thCIFB>(6, true, kind, true);
            expectGolden<Nerix::CSdm5thCIFB>(8, true, kind, true);
        }
    }
    Engine::UseKernel(Engine::Kernel::Best);
}

// The integrators' peaks, which the overload test reads, are kept alike by
// every build of the loop (the widest clips and takes peaks in other
// operations): a signal that clips now and then gives the same overload
// reports block by block, alone and in a pair, on every build.
TEST(Sdm5thCIFB, OverloadReportsAreTheSameOnEveryBuildOfTheLoop) {
    using Engine = dsd_detail::Sdm5thCIFBEngine;
    const size_t n = 64000;
    Signal in(8, std::vector<float>(n));
    for (uint32_t c = 0; c < 8; ++c)
        for (size_t i = 0; i < n; ++i)   // swells just past what the loop holds, differently per channel
            in[c][i] = float((0.4 + 0.06 * c) * std::sin(2.0 * M_PI * 300.0 * i / 2822400.0) *
                             (1.0 + std::sin(2.0 * M_PI * 40.0 * i / 2822400.0)));
    auto reports = [&] {
        Nerix::CSdm5thCIFB sdm(8);
        std::vector<std::vector<uint8_t>> out(8, std::vector<uint8_t>(n / 8 + 8));
        std::vector<int> overloads;
        for (size_t done = 0; done < n; done += 4000) {
            std::vector<const float*> ip;
            std::vector<uint8_t*> op;
            for (uint32_t c = 0; c < 8; ++c) {
                ip.push_back(in[c].data() + done);
                op.push_back(out[c].data() + done / 8);
            }
            sdm.Process(ip.data(), op.data(), 4000);
            for (uint32_t c = 0; c < 8; ++c) overloads.push_back(sdm.CheckOverload(c));
        }
        return std::pair{overloads, out};
    };
    Engine::UseKernel(Engine::Kernel::Baseline);
    const auto baseline = reports();
    EXPECT_GT(std::count(baseline.first.begin(), baseline.first.end(), 1), 4);
    EXPECT_GT(std::count(baseline.first.begin(), baseline.first.end(), 0), 4);
    for (Engine::Kernel kernel : {Engine::Kernel::Avx2, Engine::Kernel::Avx512}) {
        Engine::UseKernel(kernel);
        if (Engine::ActiveKernel() != kernel) continue;
        SCOPED_TRACE(static_cast<int>(kernel));
        const auto wide = reports();
        EXPECT_EQ(wide.first, baseline.first);
        EXPECT_EQ(wide.second, baseline.second);
    }
    Engine::UseKernel(Engine::Kernel::Best);
}

// Input that is not a number, or infinite, is clipped like any other
// overload: every build gives the bits of the baseline loop and reports the
// overload, and the signal after it modulates as it would from that state.
TEST(Sdm5thCIFB, NonFiniteInputIsClippedAlikeOnEveryBuild) {
    using Engine = dsd_detail::Sdm5thCIFBEngine;
    const size_t n = 4096;
    Signal in = makeSignal("sine", 8, n);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    in[0][1000] = nan;
    in[1][1001] = inf;
    in[2][1002] = -inf;
    for (size_t i = 2000; i < 2100; ++i) in[3][i] = nan;
    in[5][3000] = nan;   // the second core of a pair
    auto run = [&] {
        Nerix::CSdm5thCIFB sdm(8);
        std::vector<std::vector<uint8_t>> out(8, std::vector<uint8_t>(n / 8));
        std::vector<const float*> ip;
        std::vector<uint8_t*> op;
        for (uint32_t c = 0; c < 8; ++c) {
            ip.push_back(in[c].data());
            op.push_back(out[c].data());
        }
        EXPECT_EQ(sdm.Process(ip.data(), op.data(), n), n);
        std::vector<int> overloads;
        for (uint32_t c = 0; c < 8; ++c) overloads.push_back(sdm.CheckOverload(c));
        return std::pair{overloads, out};
    };
    Engine::UseKernel(Engine::Kernel::Baseline);
    const auto baseline = run();
    EXPECT_EQ(baseline.first, (std::vector<int>{1, 1, 1, 1, 0, 1, 0, 0}));
    for (Engine::Kernel kernel : {Engine::Kernel::Avx2, Engine::Kernel::Avx512}) {
        Engine::UseKernel(kernel);
        if (Engine::ActiveKernel() != kernel) continue;
        SCOPED_TRACE(static_cast<int>(kernel));
        const auto wide = run();
        EXPECT_EQ(wide.first, baseline.first);
        EXPECT_EQ(wide.second, baseline.second);
    }
    Engine::UseKernel(Engine::Kernel::Best);
}

// The ring counter counts down once per sample, so it passes its wrap within
// minutes of a stream; started 135 samples above each wrap point (unsigned and
// signed), the output is still the reference's.
TEST(Sdm5thCIFB, RingCounterRunsAcrossItsWrap) {
    for (uint32_t start : {135u, 0x80000087u}) {
        SCOPED_TRACE(start);
        expectGolden<Lumivex::CSdm5thCIFB>(2, false, "noise", true, start);
        expectGolden<Nerix::CSdm5thCIFB>(5, true, "sine", true, start);
    }
}

TEST(Sdm5thCIFB, GoldenBitstreamsOfTheStudioModulator) {
    // Six channels: two cores, the second with two real lanes; dither per
    // channel. Eight: one pair of full cores; eleven: a pair and one alone.
    for (const char* kind : {"sine", "noise", "step", "quiet"})
        for (uint32_t channels : {1u, 6u, 8u, 11u}) expectGolden<Nerix::CSdm5thCIFB>(channels, true, kind, true);
}

TEST(Sdm5thCIFB, SilenceGateAndByteAssembly) {
    Lumivex::CSdm5thCIFB sdm(2);
    std::vector<float> zeros(16, 0.0f), loud(12, 0.25f);
    uint8_t a[4], b[4];
    uint8_t* out[] = {a, b};
    const float* z[] = {zeros.data(), zeros.data()};
    std::memset(a, 0, 4);
    EXPECT_EQ(sdm.Process(z, out, 0), 0u);
    EXPECT_EQ(sdm.Process(z, out, 12), 8u);
    EXPECT_EQ(a[0], 0x96);
    EXPECT_EQ(a[1], 0x00);
    EXPECT_FALSE(sdm.IsStarted());
    EXPECT_EQ(sdm.Process(z, out, 16), 16u);
    EXPECT_EQ(b[1], 0x96);

    const float* l[] = {loud.data(), loud.data()};
    EXPECT_EQ(sdm.Process(l, out, 12), 8u);   // samples 0..7; four wait
    EXPECT_TRUE(sdm.IsStarted());
    EXPECT_EQ(sdm.Process(l, out, 4), 8u);    // the four kept and these four
    EXPECT_EQ(sdm.Process(z, out, 3), 0u);    // once started, silence is modulated, not gated
}

TEST(Sdm5thCIFB, DitherLevelFollowsTheLoudestChannel) {
    struct Case { float peak; float amp; } cases[] = {
        {0.0077f, 0.15f / 2147483648.0f}, {0.02f, 0.125f / 2147483648.0f}, {0.05f, 0.0f}};
    for (const auto& c : cases) {
        Lumivex::CSdm5thCIFB sdm(2);
        std::vector<float> quiet(64, 0.001f), loud(64, 0.0f);
        loud[10] = -c.peak;
        const float* in[] = {quiet.data(), loud.data()};
        uint8_t a[8], b[8];
        uint8_t* out[] = {a, b};
        sdm.Process(in, out, 64);
        EXPECT_EQ(sdm.GetDitherAmplitude(0), c.amp) << c.peak;
        EXPECT_EQ(sdm.GetDitherAmplitude(1), c.amp) << c.peak;
        sdm.SetDither(false);
        sdm.Process(in, out, 64);
        EXPECT_EQ(sdm.GetDitherAmplitude(0), 0.0f);
    }
    // The studio build chooses per channel.
    Nerix::CSdm5thCIFB studio(2);
    std::vector<float> quiet(64, 0.001f), loud(64, 0.5f);
    const float* in[] = {quiet.data(), loud.data()};
    uint8_t a[8], b[8];
    uint8_t* out[] = {a, b};
    studio.Process(in, out, 64);
    EXPECT_EQ(studio.GetDitherAmplitude(0), 0.15f / 2147483648.0f);
    EXPECT_EQ(studio.GetDitherAmplitude(1), 0.0f);
}

TEST(Sdm5thCIFB, OverloadIsReportedOncePerClip) {
    Lumivex::CSdm5thCIFB sdm(2);
    const Signal over = makeSignal("overload", 1, 4000);
    const Signal fine = makeSignal("sine", 1, 4000);
    std::vector<uint8_t> a(600), b(600);
    uint8_t* out[] = {a.data(), b.data()};
    const float* in[] = {fine[0].data(), over[0].data()};
    sdm.Process(in, out, 4000);
    EXPECT_FALSE(sdm.CheckOverload(0));
    EXPECT_TRUE(sdm.CheckOverload(1));
    EXPECT_FALSE(sdm.CheckOverload(1));   // peaks were cleared by the test
    EXPECT_FALSE(sdm.CheckOverload(7));   // outside the lanes
    sdm.Process(in, out, 4000);
    EXPECT_TRUE(sdm.IsOverloaded());
    EXPECT_FALSE(sdm.IsOverloaded());
}

TEST(Sdm5thCIFB, PeakLevelsAndFrontEnds) {
    Lumivex::CSdm5thCIFB sdm(1);
    std::vector<float> x(64, 1.0f);
    uint8_t o[8];
    const float* in[] = {x.data()};
    uint8_t* out[] = {o};
    sdm.Process(in, out, 64);
    EXPECT_FLOAT_EQ(sdm.GetPeakLevelDb(0), 6.0206f);
    EXPECT_FLOAT_EQ(sdm.GetPeakLevelDb(0), -60.0f + 6.0206f);
    EXPECT_EQ(sdm.GetLatency(), 16u);
    Nerix::CSdm5thCIFB studio(1);
    EXPECT_FLOAT_EQ(studio.GetPeakLevelDb(0), -193.9794f);

    Lumivex::COversamplingSdm os(2);
    EXPECT_EQ(os.SetFactor(8), 8u);
    EXPECT_EQ(os.GetLatency(), 2u);
    EXPECT_EQ(os.GetUpFactor(), 8u);
    std::vector<float> pcm(1000, 0.25f);
    std::vector<uint8_t> a(1000), b(1000);
    const float* pin[] = {pcm.data(), pcm.data()};
    uint8_t* pout[] = {a.data(), b.data()};
    EXPECT_EQ(os.Process(pin, pout, 0), 0u);
    EXPECT_EQ(os.Process(pin, pout, 1000), 8000u);

    Lumivex::CDsdFilteredSdm fs(2);
    EXPECT_EQ(fs.GetLatency(), 52u);
    EXPECT_EQ(fs.GetUpFactor(), 1u);
}

// The front ends are their stage followed by the plain modulator.
TEST(Sdm5thCIFB, OversamplingFrontEndEqualsInterpolatorThenModulator) {
    const size_t n = 3000;
    const Signal in = makeSignal("sine", 1, n * 8);
    Lumivex::COversamplingSdm os(1);
    os.SetFactor(8);
    std::vector<uint8_t> got(n + 8), want(n + 8);
    const float* ip[] = {in[0].data()};
    uint8_t* op[] = {got.data()};
    const uint32_t bits = os.Process(ip, op, static_cast<uint32_t>(n));

    CLinearInterpolation li(1, 8);
    std::vector<float> up(n * 8);
    float* u[] = {up.data()};
    li.Process(u, ip, static_cast<uint32_t>(n));
    Lumivex::CSdm5thCIFB plain(1);
    const float* upin[] = {up.data()};
    uint8_t* wp[] = {want.data()};
    // The front end hands the modulator 4096-sample blocks; block size only
    // changes the dither level, which a 0.5 sine never uses.
    EXPECT_EQ(plain.Process(upin, wp, static_cast<uint32_t>(n * 8)), bits);
    EXPECT_EQ(got, want);
}

namespace {

struct RampCase {
    const char* signal;
    uint32_t channels;
    uint32_t factor;
    bool studio;
    uint32_t ringStart;   // 7 after Reset
};

// The oversampling front end against its two stages run apart (the
// interpolator into a buffer, then the plain modulator in the same blocks):
// bits, overload reports and held peaks after every call, on every build of
// the loop. Where the modulator makes the ramps itself it must give the same
// bits; where it cannot (a factor not a multiple of 8, silence before the
// first sound, a byte begun in the ring, more than four channels, a ramp
// that is not finite) the buffered path must take over seamlessly.
template <class Front, class Plain>
void expectRampsLikeStages(const RampCase& rc) {
    const uint32_t ch = rc.channels;
    const uint32_t blocks[] = {816, 100, 3, 1000, 513, 257, 2048, 1};
    size_t n = 0;
    for (uint32_t b : blocks) n += b;
    Signal in = makeSignal(rc.signal, ch, n);
    const std::string kind = rc.signal;
    if (kind == "noise") {
        // Non-finite points, and finite neighbours whose difference overflows.
        in[0][700] = std::numeric_limits<float>::quiet_NaN();
        in[ch - 1][1500] = std::numeric_limits<float>::infinity();
        in[0][2500] = 3e38f;
        in[0][2501] = -3e38f;
    }
    auto run = [&](bool apart) {
        Front front(ch);
        front.SetFactor(rc.factor);
        front.StartRingPositionAt(rc.ringStart);
        Plain plain(ch);
        plain.StartRingPositionAt(rc.ringStart);
        CLinearInterpolation li(ch, rc.factor);
        const uint32_t step = 4096 / rc.factor;
        std::vector<float> up(size_t{ch} * step * rc.factor);
        std::vector<std::vector<uint8_t>> out(ch);
        std::vector<int> reports;
        std::vector<float> peaks;
        size_t done = 0;
        for (uint32_t b : blocks) {
            std::vector<std::vector<uint8_t>> tmp(ch, std::vector<uint8_t>(size_t{b} * rc.factor / 8 + 8));
            std::vector<const float*> ip(ch);
            std::vector<uint8_t*> op(ch);
            for (uint32_t c = 0; c < ch; ++c) ip[c] = in[c].data() + done, op[c] = tmp[c].data();
            uint32_t bits = 0;
            if (!apart) {
                bits = front.Process(ip.data(), op.data(), b);
            } else {
                for (uint32_t part = 0; part < b;) {
                    const uint32_t k = std::min(b - part, step);
                    std::vector<const float*> pi(ch);
                    std::vector<float*> ui(ch);
                    std::vector<uint8_t*> po(ch);
                    for (uint32_t c = 0; c < ch; ++c) {
                        pi[c] = ip[c] + part;
                        ui[c] = up.data() + size_t{c} * step * rc.factor;
                        po[c] = op[c] + bits / 8;
                    }
                    const uint32_t samples = li.Process(ui.data(), pi.data(), k);
                    std::vector<const float*> uc(ui.begin(), ui.end());
                    bits += plain.Process(uc.data(), po.data(), samples);
                    part += k;
                }
            }
            for (uint32_t c = 0; c < ch; ++c) {
                out[c].insert(out[c].end(), tmp[c].begin(), tmp[c].begin() + bits / 8);
                reports.push_back(apart ? plain.CheckOverload(c) : front.CheckOverload(c));
                peaks.push_back(apart ? plain.GetPeakLevelDb(c) : front.GetPeakLevelDb(c));
            }
            done += b;
        }
        return std::tuple{out, reports, peaks};
    };
    using Engine = dsd_detail::Sdm5thCIFBEngine;
    Engine::UseKernel(Engine::Kernel::Baseline);
    const auto want = run(true);
    for (Engine::Kernel kernel : {Engine::Kernel::Baseline, Engine::Kernel::Avx2, Engine::Kernel::Avx512}) {
        Engine::UseKernel(kernel);
        if (Engine::ActiveKernel() != kernel) continue;
        SCOPED_TRACE(static_cast<int>(kernel));
        const auto got = run(false);
        EXPECT_EQ(std::get<0>(got), std::get<0>(want));
        EXPECT_EQ(std::get<1>(got), std::get<1>(want));
        // Bit patterns, so that equal non-numbers compare equal.
        const auto& gp = std::get<2>(got);
        const auto& wp = std::get<2>(want);
        ASSERT_EQ(gp.size(), wp.size());
        EXPECT_EQ(0, std::memcmp(gp.data(), wp.data(), gp.size() * sizeof(float)));
    }
    Engine::UseKernel(Engine::Kernel::Best);
}

void PrintTo(const RampCase& rc, std::ostream* os) {
    *os << rc.signal << ", " << rc.channels << " channels, factor " << rc.factor << (rc.studio ? ", studio" : "")
        << ", ring at " << rc.ringStart;
}

class OversamplingRamps : public ::testing::TestWithParam<RampCase> {};

TEST_P(OversamplingRamps, SameAsInterpolatorThenModulator) {
    const RampCase& rc = GetParam();
    SCOPED_TRACE(rc.signal);
    if (rc.studio) expectRampsLikeStages<Nerix::COversamplingSdm, Nerix::CSdm5thCIFB>(rc);
    else expectRampsLikeStages<Lumivex::COversamplingSdm, Lumivex::CSdm5thCIFB>(rc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OversamplingRamps,
    ::testing::Values(RampCase{"sine", 2, 8, false, 7}, RampCase{"sine", 1, 16, false, 7},
                      RampCase{"quiet", 2, 8, false, 7},       // the dither levels, block by block
                      RampCase{"quiet", 3, 16, true, 7},       // per-channel levels of the studio
                      RampCase{"overload", 2, 8, false, 7},    // clipped bytes and overload reports
                      RampCase{"overload", 4, 32, true, 7},
                      RampCase{"step", 2, 8, false, 7},        // silence before the first sound
                      RampCase{"noise", 2, 8, false, 7},       // not finite: the buffered path
                      RampCase{"noise", 2, 16, true, 7},
                      RampCase{"sine", 2, 8, false, 3},        // a byte begun in the ring
                      RampCase{"sine", 2, 7, false, 7},        // factor not a multiple of 8
                      RampCase{"sine", 6, 8, true, 7}));       // two cores

}  // namespace
