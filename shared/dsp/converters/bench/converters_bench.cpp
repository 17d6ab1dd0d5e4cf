// Conversions on one core, stereo, reported as times real time (seconds of
// input converted per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "shared/dsp/converters/DsdOutputConverters.h"

namespace {

void runDsdOutput(benchmark::State& state, uint32_t inRate, uint32_t outRate, int32_t quality) {
    auto conv = CreateDsdOutputConverter(GetDsdOutputConversionCase(inRate, outRate), 2, quality);
    const uint32_t n = inRate >= 2822400 ? 65536 : 4096;
    std::vector<float> x(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double s = 0.5 * std::sin(2.0 * M_PI * 997.0 * i / inRate);
        x[i] = inRate >= 2822400 ? (s > 0 ? 1.0f : -1.0f)
                                 : static_cast<float>(s);
    }
    const size_t outBytes = size_t(n) * conv->GetInterpolationFactor() / conv->GetDecimationFactor() / 8 + 64;
    std::vector<uint8_t> a(outBytes), b(outBytes);
    const float* in[] = {x.data(), x.data()};
    uint8_t* out[] = {a.data(), b.data()};
    double seconds = 0;
    for (auto _ : state) {
        conv->Process(in, out, n);
        seconds += double(n) / inRate;
        benchmark::ClobberMemory();
    }
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_44k_To_DSD64(benchmark::State& s) { runDsdOutput(s, 44100, 2822400, static_cast<int32_t>(s.range(0))); }
void BM_44k_To_DSD128(benchmark::State& s) { runDsdOutput(s, 44100, 5644800, static_cast<int32_t>(s.range(0))); }
void BM_44k_To_DSD256(benchmark::State& s) { runDsdOutput(s, 44100, 11289600, static_cast<int32_t>(s.range(0))); }
void BM_DSD64_To_DSD128(benchmark::State& s) { runDsdOutput(s, 2822400, 5644800, static_cast<int32_t>(s.range(0))); }
BENCHMARK(BM_44k_To_DSD64)->Arg(0)->Arg(1);
BENCHMARK(BM_44k_To_DSD128)->Arg(0)->Arg(1);
BENCHMARK(BM_44k_To_DSD256)->Arg(0)->Arg(1);
BENCHMARK(BM_DSD64_To_DSD128)->Arg(0)->Arg(1);

}  // namespace
