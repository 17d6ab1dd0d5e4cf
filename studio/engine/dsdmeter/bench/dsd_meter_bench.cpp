// Cost of metering and of moving DSD through the ring, per second of audio.
// Run from a Release build; "x realtime" is how many channels' seconds of
// DSD64 one core handles per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <studio/engine/dsdbuffer/CRingBufferDsd.h>
#include <studio/engine/dsdmeter/DsdMeters.h>

namespace {

constexpr uint32_t kRate = 2822400;
constexpr uint32_t kBlock = 4096 * 8;  // samples per call

std::vector<std::vector<uint8_t>> noise(int channels, size_t bytes) {
    std::mt19937 rng(1);
    std::vector<std::vector<uint8_t>> d(static_cast<size_t>(channels), std::vector<uint8_t>(bytes));
    for (auto& c : d)
        for (auto& b : c) b = uint8_t(rng());
    return d;
}

void BM_PeakMeter(benchmark::State& state) {
    const int channels = int(state.range(0));
    auto data = noise(channels, kBlock / 8);
    std::vector<const uint8_t*> ptrs;
    for (auto& c : data) ptrs.push_back(c.data());
    Nerix::DsdPeakMeter meter{static_cast<uint16_t>(channels)};
    for (auto _ : state) {
        meter.process(1.0f, ptrs.data(), kBlock);
        benchmark::DoNotOptimize(meter.getPeakDb(0));
    }
    state.counters["x realtime"] = benchmark::Counter(double(kBlock) / kRate * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeakMeter)->Arg(2)->Arg(8);

void BM_RingWriteRead(benchmark::State& state) {
    const int channels = int(state.range(0));
    auto data = noise(channels, kBlock / 8);
    std::vector<const uint8_t*> in;
    std::vector<uint8_t*> out;
    for (auto& c : data) {
        in.push_back(c.data());
        out.push_back(c.data());
    }
    Nerix::CRingBufferDsd ring{static_cast<uint16_t>(channels)};
    for (auto _ : state) {
        ring.WriteBytes(in.data(), kBlock / 8);
        ring.ReadBytes(out.data(), kBlock / 8);
    }
    state.counters["x realtime"] = benchmark::Counter(double(kBlock) / kRate * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RingWriteRead)->Arg(2)->Arg(8);

}  // namespace

// The level detector the recorder's waveform writer runs in the recording
// callback, for `range(0)` tracks at DSD64 x range(1), all tracks together
// in times real time: 20 or more means under 5% of the audio period.
void BM_LevelDetectorTracks(benchmark::State& state) {
    const int channels = int(state.range(0));
    const uint32_t rate = kRate * uint32_t(state.range(1));
    auto data = noise(channels, kBlock / 8);
    std::vector<const uint8_t*> ptrs;
    for (auto& c : data) ptrs.push_back(c.data());
    Nerix::DsdPeakLevelDetector detector{static_cast<uint16_t>(channels), 65536};
    for (auto _ : state) {
        detector.feed(ptrs.data(), kBlock, 0);
        benchmark::DoNotOptimize(detector.getMaxLevel(0));
    }
    state.counters["x realtime"] =
        benchmark::Counter(double(kBlock) / rate * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LevelDetectorTracks)->Args({2, 1})->Args({24, 4});
