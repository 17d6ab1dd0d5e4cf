// Modulator throughput on one core, as times real time at DSD64 (2.8224 MHz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "shared/dsp/modulators/CSdm5thCIFB.h"

namespace {

template <class Sdm>
void run(benchmark::State& state) {
    const uint32_t channels = static_cast<uint32_t>(state.range(0));
    const uint32_t n = 65536;
    std::vector<std::vector<float>> x(channels, std::vector<float>(n));
    for (auto& ch : x)
        for (uint32_t i = 0; i < n; ++i) ch[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 997.0 * i / 2822400.0));
    std::vector<std::vector<uint8_t>> y(channels, std::vector<uint8_t>(n / 8));
    std::vector<const float*> in;
    std::vector<uint8_t*> out;
    for (uint32_t c = 0; c < channels; ++c) {
        in.push_back(x[c].data());
        out.push_back(y[c].data());
    }
    Sdm sdm(channels);
    double samples = 0;
    for (auto _ : state) {
        sdm.Process(in.data(), out.data(), n);
        samples += n;
        benchmark::ClobberMemory();
    }
    state.counters["xRealTime_DSD64"] = benchmark::Counter(samples / 2822400.0, benchmark::Counter::kIsRate);
}

void BM_Sdm_Main(benchmark::State& s) { run<Lumivex::CSdm5thCIFB>(s); }
void BM_Sdm_Studio(benchmark::State& s) { run<Nerix::CSdm5thCIFB>(s); }
BENCHMARK(BM_Sdm_Main)->Arg(2)->Arg(4);
BENCHMARK(BM_Sdm_Studio)->Arg(2)->Arg(4)->Arg(8);

// A modulator on one build of the sample loop (args: channels, build: 1
// baseline SSE2, 2 AVX2, 3 AVX-512).
template <class Sdm>
void runKernel(benchmark::State& s) {
    using Engine = dsd_detail::Sdm5thCIFBEngine;
    Engine::UseKernel(static_cast<Engine::Kernel>(s.range(1)));
    if (Engine::ActiveKernel() != static_cast<Engine::Kernel>(s.range(1))) s.SkipWithError("not on this processor");
    else run<Sdm>(s);
    Engine::UseKernel(Engine::Kernel::Best);
}

// The studio's modulator, to compare 8 channels with 4 on processors without
// AVX-512.
void BM_Sdm_Studio_Kernel(benchmark::State& s) { runKernel<Nerix::CSdm5thCIFB>(s); }
BENCHMARK(BM_Sdm_Studio_Kernel)->ArgsProduct({{4, 8}, {1, 2, 3}});

// The main application's modulator: stereo on AVX2 is the figure for
// processors without AVX-512.
void BM_Sdm_Main_Kernel(benchmark::State& s) { runKernel<Lumivex::CSdm5thCIFB>(s); }
BENCHMARK(BM_Sdm_Main_Kernel)->ArgsProduct({{2}, {1, 2, 3}});

}  // namespace
