// DSD and PCM to PCM in memory on one core, stereo, as times real time: the
// converter alone, without reading or writing files (bench/compare_with_tools.sh
// times whole file conversions). DSD comes either as packed bytes, the way a
// file delivers it, or already expanded to one float per bit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/vector/VectorKernels.h"
#include "shared/dsp/converters/PcmOutputConverters.h"

namespace {

enum class Input { Pcm, DsdFloats, DsdBytes };

// Args: quality, vector width (0 SSE2, 1 AVX2, 2 AVX-512), so that every
// width this processor has is measured on each run.
void runPcmOutput(benchmark::State& state, uint32_t inRate, uint32_t outRate, Input kind) {
    const platform::vec::ScopedKernels form(static_cast<platform::vec::Isa>(state.range(1)));
    if (!form.available()) {
        state.SkipWithError("not on this processor");
        return;
    }
    auto conv = CreatePcmOutputConverter(inRate, outRate, 2, static_cast<int32_t>(state.range(0)));
    const bool dsd = kind != Input::Pcm;
    const uint32_t n = dsd ? 262144 : 16384;
    std::vector<float> x(n);
    std::vector<uint8_t> bytes(n / 8);
    for (uint32_t i = 0; i < n; ++i) {
        const bool bit = ((i * 2654435761u) >> 31) != 0;
        x[i] = dsd ? (bit ? 1.0f : -1.0f) : static_cast<float>(0.5 * std::sin(2.0 * M_PI * 997.0 * i / inRate));
        if (bit) bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    std::vector<float> a(size_t(n) * outRate / inRate + 64), b(a.size());
    const float* in[] = {x.data(), x.data()};
    const uint8_t* inBytes[] = {bytes.data(), bytes.data()};
    float* out[] = {a.data(), b.data()};
    if (kind == Input::DsdBytes && !conv->AcceptsDsdBytes()) state.SkipWithError("the converter takes no bytes");
    double seconds = 0;
    for (auto _ : state) {
        if (kind == Input::DsdBytes) conv->ProcessDsd(inBytes, out, n);
        else conv->Process(in, out, n);
        seconds += double(n) / inRate;
        benchmark::ClobberMemory();
    }
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

// DSD128 to 176.4 kHz runs the 88.2 kHz chain on the same bytes.
void BM_DSD64Bytes_To_176k(benchmark::State& s) { runPcmOutput(s, 2822400, 176400, Input::DsdBytes); }
void BM_DSD64Bytes_To_88k(benchmark::State& s) { runPcmOutput(s, 2822400, 88200, Input::DsdBytes); }
void BM_DSD64Floats_To_176k(benchmark::State& s) { runPcmOutput(s, 2822400, 176400, Input::DsdFloats); }
void BM_DSD64Floats_To_88k(benchmark::State& s) { runPcmOutput(s, 2822400, 88200, Input::DsdFloats); }
void BM_96k_To_44k(benchmark::State& s) { runPcmOutput(s, 96000, 44100, Input::Pcm); }
BENCHMARK(BM_DSD64Bytes_To_176k)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_DSD64Bytes_To_88k)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_DSD64Floats_To_176k)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_DSD64Floats_To_88k)->ArgsProduct({{0, 1}, {0, 1, 2}});
BENCHMARK(BM_96k_To_44k)->ArgsProduct({{0, 1}, {0, 1, 2}});

}  // namespace
