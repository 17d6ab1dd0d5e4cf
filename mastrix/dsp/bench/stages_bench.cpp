// The chain's per-sample stages at the DXD rate: one second of stereo
// 352.8 kHz audio per iteration, so realtime_x is how many times faster than
// real time a stage runs on one core.
#include <mastrix/dsp/EqualiserStages.h>
#include <mastrix/dsp/InterpolDeltaSigmaModulator64.h>
#include <mastrix/dsp/MasteringLimiter.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Times the modulator, the limiter and the two equalisers on the same sine, fed block by block to
// both channels. The limiter and equalisers share one templated loop, while the modulator has its
// own because it writes bytes to separate buffers. Each setup is done before the timed loop
// starts.
constexpr uint32_t kRate = 352800, kBlock = 1024;

std::vector<double> tone() {
    std::vector<double> x(kRate);
    for (uint32_t i = 0; i < kRate; ++i) x[i] = 0.5 * std::sin(2 * M_PI * 997.0 * i / kRate);
    return x;
}

void report(benchmark::State& state) {
    state.counters["realtime_x"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Modulator(benchmark::State& state) {
    const auto x = tone();
    mastrix::InterpolDeltaSigmaModulator64 m;
    m.SetFactor(static_cast<uint32_t>(state.range(0)));
    // Four bytes per input sample hold 32 bits, matching the largest factor registered below; a
    // larger one needs bigger buffers.
    std::vector<uint8_t> a(kBlock * 4), b(kBlock * 4);
    uint8_t* out[2] = {a.data(), b.data()};
    for (auto _ : state) {
        // Only whole blocks run: 344 * 1024 is 352256, so the last 544 samples, about 0.15 % of
        // the second, are left out.
        for (uint32_t from = 0; from + kBlock <= kRate; from += kBlock) {
            const double* in[2] = {x.data() + from, x.data() + from};
            m.Process(in, out, kBlock);
        }
        benchmark::DoNotOptimize(a.data());
    }
    report(state);
}
BENCHMARK(BM_Modulator)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);

template <typename Stage>
void runStage(benchmark::State& state, Stage& stage) {
    const auto x = tone();
    std::vector<double> a(kBlock), b(kBlock);
    double* ch[2] = {a.data(), b.data()};
    for (auto _ : state) {
        for (uint32_t from = 0; from + kBlock <= kRate; from += kBlock) {
            // The stage works in place, so each block is copied in afresh; otherwise it would
            // process its own output again. The copying is part of the measured time.
            std::copy_n(x.begin() + from, kBlock, a.begin());
            std::copy_n(x.begin() + from, kBlock, b.begin());
            stage.Process(ch, kBlock);
        }
        benchmark::DoNotOptimize(a.data());
    }
    report(state);
}

void BM_Limiter(benchmark::State& state) {
    mastrix::MasteringLimiter l;
    l.SetRate(kRate);
    // -6 dB is a factor of about 0.5012, just above the tone's peak of 0.5.
    l.SetThresholdDb(-6.0f);
    runStage(state, l);
}
BENCHMARK(BM_Limiter)->Unit(benchmark::kMillisecond);

void BM_FourBandEq(benchmark::State& state) {
    mastrix::MasterEQ_4PEQ eq;
    // Gains are set on the designers first; UpdateCoefficients then follows once for all four
    // bands.
    for (size_t i = 0; i < 4; ++i) eq.band(i).designer.SetGainDb(2.0);
    eq.UpdateCoefficients();
    runStage(state, eq);
}
BENCHMARK(BM_FourBandEq)->Unit(benchmark::kMillisecond);

void BM_UserEq(benchmark::State& state) {
    mastrix::UserLowMidHighEQ eq;
    eq.SetLowTargetDb(3.0f);
    eq.SetMidTargetDb(-2.0f);
    eq.SetHighTargetDb(1.0f);
    eq.UpdateCoefficients(true);
    runStage(state, eq);
}
BENCHMARK(BM_UserEq)->Unit(benchmark::kMillisecond);

}  // namespace
