// The output engine with every channel modulating (mode 2): how many times
// faster than real time one core runs it ("xRealTime").
#include <shared/dsp/output/CDsdOutputControl.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

void ModulatedOutput(benchmark::State& state) {
    const auto channels = static_cast<uint16_t>(state.range(0));
    const auto rate = static_cast<uint32_t>(state.range(1));
    constexpr int kBlock = 4096;
    std::vector<std::vector<float>> in(channels, std::vector<float>(kBlock));
    // Channel c gets c + 1 whole cycles of a quarter-scale sine, so the block joins up with itself
    // when the timed loop feeds it again and again.
    for (uint16_t c = 0; c < channels; ++c)
        for (int i = 0; i < kBlock; ++i) in[c][i] = float(0.25 * std::sin(2 * std::numbers::pi * (c + 1) * i / kBlock));
    std::vector<std::vector<uint8_t>> out(channels, std::vector<uint8_t>(kBlock / 8));
    std::vector<const float*> ip;
    std::vector<uint8_t*> op;
    for (uint16_t c = 0; c < channels; ++c) ip.push_back(in[c].data()), op.push_back(out[c].data());

    CSwitchedDsdOutputMultiCh engine(channels);
    for (uint16_t c = 0; c < channels; ++c) engine.SetChannelMode(kDsdModeModulated, c);
    // The switch from silence counts down the 512 queued bytes, 4096 samples, so it completes
    // within the first of these calls. Until then the direct generator runs beside the modulator
    // and would distort the timing.
    for (int i = 0; i < 4; ++i) engine.Process(ip.data(), op.data(), kBlock);  // past the switch

    for (auto _ : state) {
        engine.Process(ip.data(), op.data(), kBlock);
        benchmark::DoNotOptimize(out[0][0]);
    }
    // One iteration covers 4096 samples of every channel, about 1.45 ms of audio at 2822400
    // samples per second; the rate counter divides the sum by the measured time.
    const double audioSeconds = double(state.iterations()) * kBlock / rate;
    state.counters["xRealTime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(ModulatedOutput)
    ->ArgNames({"channels", "rate"})
    ->ArgsProduct({{2, 6, 12}, {2822400, 11289600}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
