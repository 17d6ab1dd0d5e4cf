// Conversions on one core, stereo, reported as times real time (seconds of
// input converted per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/vector/VectorKernels.h"
#include "shared/dsp/converters/DsdOutputConverters.h"
#include "shared/dsp/modulators/CSdm5thCIFB.h"

namespace {

// Args: quality, vector width (0 SSE2, 1 AVX2, 2 AVX-512): the filters'
// kernels and the modulator's loop of that width, every width this processor
// has on each run.
void runDsdOutput(benchmark::State& state, uint32_t inRate, uint32_t outRate) {
    using Engine = dsd_detail::Sdm5thCIFBEngine;
    const int64_t width = state.range(1);
    // Filters and modulator choose their kernels separately, so both must be set to the same
    // width.
    const platform::vec::ScopedKernels form(static_cast<platform::vec::Isa>(width));
    const Engine::Kernel loop = width == 2 ? Engine::Kernel::Avx512 : width == 1 ? Engine::Kernel::Avx2 : Engine::Kernel::Baseline;
    Engine::UseKernel(loop);
    // The modulator's choice is static and outlives this run; the destructor resets it on the
    // early return too, or later benchmarks would inherit this width.
    struct Restore {
        ~Restore() { dsd_detail::Sdm5thCIFBEngine::UseKernel(dsd_detail::Sdm5thCIFBEngine::Kernel::Best); }
    } restore;
    // Leaving here keeps a fallback kernel's speed from being reported under the requested width.
    if (!form.available() || Engine::ActiveKernel() != loop) {
        state.SkipWithError("not on this processor");
        return;
    }
    const auto quality = static_cast<int32_t>(state.range(0));
    auto conv = CreateDsdOutputConverter(GetDsdOutputConversionCase(inRate, outRate), 2, quality);
    const uint32_t n = inRate >= 2822400 ? 65536 : 4096;
    std::vector<float> x(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double s = 0.5 * std::sin(2.0 * M_PI * 997.0 * i / inRate);
        // DSD input is one float per bit, so the sine's sign supplies plain +-1.0 values.
        x[i] = inRate >= 2822400 ? (s > 0 ? 1.0f : -1.0f)
                                 : static_cast<float>(s);
    }
    // Factors give output bits per input sample, eight to a byte: 4096 samples at 44.1 kHz to
    // DSD64 make 4096 * 64 / 8 = 32768 bytes, plus 64 spare.
    const size_t outBytes = size_t(n) * conv->GetInterpolationFactor() / conv->GetDecimationFactor() / 8 + 64;
    std::vector<uint8_t> a(outBytes), b(outBytes);
    const float* in[] = {x.data(), x.data()};
    uint8_t* out[] = {a.data(), b.data()};
    double seconds = 0;
    // Building the converter stays untimed, and its state runs on between iterations as in one
    // continuous stream.
    for (auto _ : state) {
        conv->Process(in, out, n);
        seconds += double(n) / inRate;
        benchmark::ClobberMemory();
    }
    // kIsRate divides the audio seconds by the measured time: a 4096-sample block at 44.1 kHz
    // lasts 92.9 ms, so converting it in 1 ms reads as about 93.
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_44k_To_DSD64(benchmark::State& s) { runDsdOutput(s, 44100, 2822400); }
void BM_44k_To_DSD128(benchmark::State& s) { runDsdOutput(s, 44100, 5644800); }
void BM_44k_To_DSD256(benchmark::State& s) { runDsdOutput(s, 44100, 11289600); }
void BM_DSD64_To_DSD128(benchmark::State& s) { runDsdOutput(s, 2822400, 5644800); }
// The first list is range(0), quality, and the second range(1), width, giving six runs per rate
// pair.
BENCHMARK(BM_44k_To_DSD64)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_44k_To_DSD128)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_44k_To_DSD256)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_DSD64_To_DSD128)->ArgsProduct({{0, 1}, {0, 1, 2}});

}  // namespace
