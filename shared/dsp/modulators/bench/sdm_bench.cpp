// Modulator throughput on one core, as times real time at DSD64 (2.8224 MHz)
// and as cycles a sample step of all channels at the measured clock.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "shared/dsp/modulators/CSdm5thCIFB.h"

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The core's clock while it runs: a chain of dependent integer additions,
// one a cycle, timed by this thread's CPU time (a virtual machine's
// processor need not run at its nominal clock). Taken once per process.
double clockHz() {
    static const double hz = [] {
        double best = 0;
        for (int round = 0; round < 5; ++round) {
            const uint64_t n = 4000000;
            uint64_t x = 1;
            const double t0 = cpuSeconds();
            for (uint64_t i = 0; i < n; i += 8)
                __asm__ volatile("add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\t"
                                 "add %0, %0\n\tadd %0, %0\n\tadd %0, %0\n\tadd %0, %0"
                                 : "+r"(x));
            best = std::max(best, double(n) / (cpuSeconds() - t0));
        }
        return best;
    }();
    return hz;
}

// Times real time at DSD64 and cycles a sample step (all channels) at the
// clock measured beside the run.
void countSteps(benchmark::State& state, double samples) {
    state.counters["xRealTime_DSD64"] = benchmark::Counter(samples / 2822400.0, benchmark::Counter::kIsRate);
    state.counters["cycles/step"] =
        benchmark::Counter(samples / clockHz(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["GHz"] = clockHz() / 1e9;
}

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
    countSteps(state, samples);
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

// The oversampling modulator of a conversion from 44.1 kHz (352.8 kHz raised
// eight times to DSD64, or 705.6 kHz sixteen times to DSD256, the loop making
// the linear ramps itself), stereo, on each build of the loop (args: build 1
// baseline, 2 AVX2, 3 AVX-512; factor): beside BM_Sdm_Main_Kernel it shows
// what the front end's ramps cost or save.
void BM_Sdm_Oversampling_Kernel(benchmark::State& s) {
    using Engine = dsd_detail::Sdm5thCIFBEngine;
    Engine::UseKernel(static_cast<Engine::Kernel>(s.range(0)));
    if (Engine::ActiveKernel() != static_cast<Engine::Kernel>(s.range(0))) {
        s.SkipWithError("not on this processor");
        Engine::UseKernel(Engine::Kernel::Best);
        return;
    }
    const uint32_t factor = static_cast<uint32_t>(s.range(1));
    const uint32_t points = 65536 / factor;   // 65,536 samples a call, as the plain modulator's benchmark
    std::vector<std::vector<float>> x(2, std::vector<float>(points));
    for (auto& ch : x)
        for (uint32_t i = 0; i < points; ++i) ch[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 997.0 * i * factor / 2822400.0));
    std::vector<std::vector<uint8_t>> y(2, std::vector<uint8_t>(points * factor / 8));
    const float* in[] = {x[0].data(), x[1].data()};
    uint8_t* out[] = {y[0].data(), y[1].data()};
    Lumivex::COversamplingSdm sdm(2);
    sdm.SetFactor(factor);
    double samples = 0;
    for (auto _ : s) {
        sdm.Process(in, out, points);
        samples += static_cast<double>(points) * factor;
        benchmark::ClobberMemory();
    }
    countSteps(s, samples);
    Engine::UseKernel(Engine::Kernel::Best);
}
BENCHMARK(BM_Sdm_Oversampling_Kernel)->ArgsProduct({{1, 2, 3}, {8, 16}});

}  // namespace
