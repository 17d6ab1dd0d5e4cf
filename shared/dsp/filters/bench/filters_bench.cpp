// Throughput of the FIR stages on one core: input samples per second per
// channel and multiply-adds per second (symmetric stages count one per tap).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CDsdFilter.h"
#include "shared/dsp/filters/CFscBase.h"
#include "shared/dsp/filters/CLinearInterpolation.h"
#include "platform/vector/VectorKernels.h"

namespace {

std::vector<float> signal(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(0.5 * std::sin(0.001 * i)) + ((i * 7) % 3 ? 0.1f : -0.1f);
    return v;
}

void report(benchmark::State& state, double inputSamples, double macs) {
    state.counters["samples/s/ch"] = benchmark::Counter(inputSamples, benchmark::Counter::kIsRate);
    state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsRate);
}

// Every benchmark's first argument is the width of the vector kernels it
// runs (0 SSE2, 1 AVX2, 2 AVX-512), each width this processor has; `rows`
// are the arguments after it.
void EveryWidth(benchmark::internal::Benchmark* b, const std::vector<std::vector<int64_t>>& rows) {
    for (int64_t width : {0, 1, 2})
        for (const auto& row : rows) {
            std::vector<int64_t> args{width};
            args.insert(args.end(), row.begin(), row.end());
            b->Args(args);
        }
}
void EveryWidth(benchmark::internal::Benchmark* b) { EveryWidth(b, {{}}); }

// Runs a stereo stage on `n` input samples per pass into buffers of
// `outFactor * n` with the kernels of the width the first argument names;
// `process` returns the output samples per channel and `macsPerOutput`
// counts the multiply-adds behind each.
template <class Process>
void RunStereo(benchmark::State& state, uint32_t n, uint32_t outFactor, double macsPerOutput, Process process) {
    const platform::vec::ScopedKernels form(static_cast<platform::vec::Isa>(state.range(0)));
    if (!form.available()) {
        state.SkipWithError("not on this processor");
        return;
    }
    auto x = signal(n);
    std::vector<float> y0(size_t{outFactor} * n), y1(size_t{outFactor} * n);
    const float* in[] = {x.data(), x.data()};
    float* out[] = {y0.data(), y1.data()};
    double samples = 0, macs = 0;
    for (auto _ : state) {
        const uint32_t produced = process(in, out, n);
        samples += n;
        macs += 2.0 * produced * macsPerOutput;
        benchmark::ClobberMemory();
    }
    report(state, samples, macs);
}

// The tightest polyphase stage: 403.2 kHz to 192 kHz, 20161 taps, 2020 per phase.
void BM_PolyphaseStage_2020TapsPerPhase(benchmark::State& state) {
    CFsConverter s(2);
    s.SetAttenuationDb(144.0);
    s.DesignPolyphase(20161, 403200, 96000, 10, 21, 6.0206);
    RunStereo(state, 4096, 1, s.GetSubFilterLength(),
              [&](const float** in, float** out, uint32_t n) { return s.Process(in, out, n); });
}
BENCHMARK(BM_PolyphaseStage_2020TapsPerPhase)->Apply([](auto* b) { EveryWidth(b); });

// 44.1 kHz up by 2 with 481 taps (quality 1 first stage of 44.1 kHz to DSD).
void BM_Oversampling_44k_x2(benchmark::State& state) {
    COversamplingFilter s(2);
    s.SetAttenuationDb(144.0);
    s.DesignOversampling(481, 44100, 22050, 2, -6.0206);
    RunStereo(state, 2048, 2, s.GetSubFilterLength(),
              [&](const float** in, float** out, uint32_t n) { return s.Process(in, out, n); });
}
BENCHMARK(BM_Oversampling_44k_x2)->Apply([](auto* b) { EveryWidth(b); });

// The two stages of 44.1 kHz to DSD64 at quality 0: 193 taps up by 2 at
// 44.1 kHz, then 57 taps up by 4 at 88.2 kHz; and DSD128's and DSD256's
// second stage, 105 taps up by 8 (args: width, taps, factor).
void BM_Oversampling_DsdChain(benchmark::State& state) {
    const auto taps = static_cast<int32_t>(state.range(1));
    const auto up = static_cast<uint32_t>(state.range(2));
    COversamplingFilter s(2);
    s.SetAttenuationDb(120.0);
    s.DesignOversampling(taps, up == 2 ? 44100 : 88200, up == 2 ? 22050 : (up == 4 ? 41000 : 39625), up, 0.0);
    RunStereo(state, 1024, up, s.GetSubFilterLength(),
              [&](const float** in, float** out, uint32_t n) { return s.Process(in, out, n); });
}
BENCHMARK(BM_Oversampling_DsdChain)->Apply([](auto* b) { EveryWidth(b, {{193, 2}, {57, 4}, {105, 8}}); });

// The linear interpolator in front of the modulator, 352.8 kHz up by 8.
void BM_LinearInterpolation_x8(benchmark::State& state) {
    CLinearInterpolation li(2, 8);
    RunStereo(state, 512, 8, 0.0, [&](const float** in, float** out, uint32_t n) { return li.Process(out, in, n); });
}
BENCHMARK(BM_LinearInterpolation_x8)->Apply([](auto* b) { EveryWidth(b); });

void BM_Decimator_2_8MHz_by8_505(benchmark::State& state) {
    CDecimationFilter d(2);
    d.SetAttenuationDb(120.0);
    d.Design(2822400, 158500, 0.0, 505, 8);
    RunStereo(state, 8192, 1, d.GetTaps(),
              [&](const float** in, float** out, uint32_t n) { return d.Process(in, out, n); });
}
BENCHMARK(BM_Decimator_2_8MHz_by8_505)->Apply([](auto* b) { EveryWidth(b); });

void BM_DsdFilter_73(benchmark::State& state) {
    CDsdFilter f(2);
    RunStereo(state, 8192, 1, f.GetTaps(), [&](const float** in, float** out, uint32_t n) {
        f.Process(in, out, n);
        return n;
    });
}
BENCHMARK(BM_DsdFilter_73)->Apply([](auto* b) { EveryWidth(b); });

}  // namespace
