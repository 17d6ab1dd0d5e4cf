// DSD and PCM to PCM on one core, stereo, as times real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "shared/dsp/converters/PcmOutputConverters.h"

namespace {

void runPcmOutput(benchmark::State& state, uint32_t inRate, uint32_t outRate) {
    auto conv = CreatePcmOutputConverter(inRate, outRate, 2, static_cast<int32_t>(state.range(0)));
    const uint32_t n = inRate >= 2822400 ? 262144 : 16384;
    std::vector<float> x(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double s = 0.5 * std::sin(2.0 * M_PI * 997.0 * i / inRate);
        x[i] = inRate >= 2822400 ? ((i * 2654435761u) >> 31 ? 1.0f : -1.0f) : static_cast<float>(s);
    }
    std::vector<float> a(size_t(n) * outRate / inRate + 64), b(a.size());
    const float* in[] = {x.data(), x.data()};
    float* out[] = {a.data(), b.data()};
    double seconds = 0;
    for (auto _ : state) {
        conv->Process(in, out, n);
        seconds += double(n) / inRate;
        benchmark::ClobberMemory();
    }
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_DSD64_To_176k(benchmark::State& s) { runPcmOutput(s, 2822400, 176400); }
void BM_DSD64_To_88k(benchmark::State& s) { runPcmOutput(s, 2822400, 88200); }
void BM_96k_To_44k(benchmark::State& s) { runPcmOutput(s, 96000, 44100); }
BENCHMARK(BM_DSD64_To_176k)->Arg(0)->Arg(1);
BENCHMARK(BM_DSD64_To_88k)->Arg(0)->Arg(1);
BENCHMARK(BM_96k_To_44k)->Arg(0)->Arg(1);

}  // namespace
