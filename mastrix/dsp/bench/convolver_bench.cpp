// The reverb's long convolution: a 6 s stereo response (576000 samples) fed
// with a mono signal in 128-sample blocks. The real-time factor is reported
// for an input at 352800 Hz (one second of input per 352800 samples
// processed); the target is at least 4 on one core.
#include <mastrix/dsp/PartitionedConvolver.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

void BM_LongConvolution(benchmark::State& state) {
    const uint32_t length = 576000, block = 128;
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> l(length), r(length);
    for (uint32_t i = 0; i < length; ++i) {
        const float env = std::exp(-5.0f * float(i) / float(length));
        l[i] = g(rng) * env;
        r[i] = g(rng) * env;
    }
    const float* h[2] = {l.data(), r.data()};
    mastrix::PartitionedConvolver conv;
    conv.Build(h, 2, length, block);
    conv.SetDryGain(0.0f);
    conv.SetWetGain(1.0f);
    const uint32_t samples = 352800 / block * block;
    std::vector<float> x(samples), a(block), b(block);
    for (float& v : x) v = g(rng) * 0.1f;
    float* out[2] = {a.data(), b.data()};
    for (auto _ : state) {
        for (uint32_t from = 0; from < samples; from += block) conv.ProcessBlock(x.data() + from, out);
        benchmark::DoNotOptimize(a.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * samples);
    // Seconds of 352.8 kHz input per second of processing.
    state.counters["realtime_x"] = benchmark::Counter(double(samples) / 352800.0 * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LongConvolution)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
