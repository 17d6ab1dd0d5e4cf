// Playback chain speed: 44.1 kHz stereo to DSD with EQ, reverb and limiter on.
// The "x_realtime" counter is seconds of audio per second of processing.
#include <mastrix/chain/TessiraRemastering.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace mastrix;

namespace {
// A block of 4096 frames lasts about 93 ms at 44.1 kHz.
constexpr uint32_t kBlock = 4096;
constexpr int32_t kFullChainPreset = 65;  // master EQ, reverb and limiter all on

std::unique_ptr<TessiraRemastering> MakeChain(uint32_t dsdRate) {
    auto chain = std::make_unique<TessiraRemastering>();
    chain->SetEnabled(true);
    chain->SelectPreset(kFullChainPreset);
    // A 3-second decaying noise response in place of the data file.
    const uint32_t n = 3 * 96000;
    std::vector<float> l(n), r(n);
    // The fixed seed gives each chain the same response in every run, so timings stay comparable.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (uint32_t j = 0; j < n; ++j) {
        // Over the 288000 samples the envelope falls to exp(-9.6), about -83 dB.
        const float env = std::exp(-float(j) / 30000.0f);
        l[j] = noise(rng) * env;
        r[j] = noise(rng) * env;
    }
    const float* ir[2] = {l.data(), r.data()};
    chain->reverb().LoadImpulseResponse(ir, 96000, n);
    chain->SetHostRate(44100);
    chain->SetDsdRate(dsdRate);
    chain->SetBlockLength(kBlock);
    return chain;
}

// The chains take turns on the same input and overwrite the same output, because only the time
// counts here.
void RunPairs(benchmark::State& state, uint32_t dsdRate, int pairs) {
    std::vector<std::unique_ptr<TessiraRemastering>> chains;
    for (int p = 0; p < pairs; ++p) chains.push_back(MakeChain(dsdRate));
    std::vector<int32_t> in[2] = {std::vector<int32_t>(kBlock), std::vector<int32_t>(kBlock)};
    for (uint32_t j = 0; j < kBlock; ++j)
        in[0][j] = in[1][j] = int32_t(0.3 * 2147483647.0 * std::sin(2.0 * M_PI * 997.0 * j / 44100.0));
    // At 2822400 Hz the ratio is 64, so each channel needs 64 * 4096 / 8 = 32768 bytes.
    const size_t bytes = size_t(dsdRate / 44100) * kBlock / 8;
    std::vector<uint8_t> out[2] = {std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};
    const int32_t* i[2] = {in[0].data(), in[1].data()};
    uint8_t* o[2] = {out[0].data(), out[1].data()};
    for (auto _ : state) {
        for (auto& c : chains) c->ProcessInt32(i, o);
        benchmark::DoNotOptimize(out[0].data());
    }
    // An iteration counts as one block of audio however many pairs ran, so with four pairs a value
    // of 1 means that all four together just keep up.
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * kBlock / 44100.0,
                                                      benchmark::Counter::kIsRate);
}

void BM_FullChainDsd64(benchmark::State& state) { RunPairs(state, 2822400, 1); }
void BM_FourPairsDsd256(benchmark::State& state) { RunPairs(state, 11289600, 4); }
}  // namespace

// Real time makes the rate counter divide by elapsed time instead of the CPU time of the calling
// thread.
BENCHMARK(BM_FullChainDsd64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourPairsDsd256)->Unit(benchmark::kMillisecond)->UseRealTime();
