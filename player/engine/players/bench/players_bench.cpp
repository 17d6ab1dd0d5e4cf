// The players' costs: one device callback of the PCM-output player at 192 kHz
// and of the DSD-output player at DSD256 (both only copy prepared blocks),
// and the DSD-output player's fill side for a CD-rate song to DSD128, which
// must stay well ahead of real time; and what each costs while nothing plays.
#include <player/engine/players/CAudioFilePlayerDsdOutputX.h>
#include <player/engine/players/CAudioFilePlayerPcmOutputX.h>
#include <player/engine/players/DsdOutputBuffering.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <time.h>
#include <vector>

using namespace Lumivex;

namespace {

// An endless song: a tone for PCM, a fixed bit pattern for DSD.
class EndlessSource final : public CAudioPlayerInput {
public:
    EndlessSource(uint32_t rate, bool dsd) : rate_(rate), dsd_(dsd) {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetBitsPerSample() override { return dsd_ ? 1 : 24; }
    uint16_t GetChannels() override { return 2; }
    int64_t GetLength() override { return int64_t{rate_} * 3600; }
    int64_t GetPosition() override { return position_; }
    int64_t SetPosition(int64_t p) override { return position_ = std::clamp<int64_t>(p, 0, GetLength()) & ~7; }
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override {
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                channels[c][offset + i] = 0.25f * static_cast<float>(std::sin(0.05 * double(position_ + i)));
        position_ += frames;
        return frames;
    }
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t offset) override {
        for (int c = 0; c < 2; ++c) std::memset(channels[c] + offset / 8, 0x69 + c, bits / 8);
        position_ += bits;
        return bits;
    }

private:
    uint32_t rate_;
    bool dsd_;
    int64_t position_ = 0;
};

template <typename Player>
void RunCallbacks(benchmark::State& state, Player& player, std::vector<std::vector<uint8_t>>& buffers, uint32_t frames) {
    float* outs[2] = {reinterpret_cast<float*>(buffers[0].data()), reinterpret_cast<float*>(buffers[1].data())};
    player.Play();
    int64_t rendered = 0;
    for (auto _ : state) {
        const uint32_t n = player.Process(nullptr, outs, frames);
        if (n == 0) {
            // The worker is refilling after the callbacks outran it.
            state.PauseTiming();
            while (player.Process(nullptr, outs, frames) == 0) std::this_thread::yield();
            state.ResumeTiming();
        }
        rendered += n;
        benchmark::DoNotOptimize(outs[0]);
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
}

void BM_PcmPlayerCallback192kStereo(benchmark::State& state) {
    EndlessSource source(192000, false);
    CAudioFilePlayerPcmOutputX player;
    player.SetOutputSampleRate(192000);
    player.Open(&source);
    std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(512 * sizeof(float)));
    RunCallbacks(state, player, buffers, 512);
    player.Close();
}
BENCHMARK(BM_PcmPlayerCallback192kStereo);

void BM_DsdPlayerCallbackDsd256Stereo(benchmark::State& state) {
    EndlessSource source(11289600, true);
    CAudioFilePlayerDsdOutputX player;
    player.SetOutputSampleRate(11289600);
    player.Open(&source);
    std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(16384 / 8));
    RunCallbacks(state, player, buffers, 16384);
    player.Close();
}
BENCHMARK(BM_DsdPlayerCallbackDsd256Stereo);

// The worker's side: the fill of a 44.1 kHz song for a DSD128 device, in
// multiples of real time (the counter "realtime").
void BM_DsdPlayerFill44kToDsd128(benchmark::State& state) {
    EndlessSource source(44100, false);
    CRingBufferUnit ring(2);
    CAudioFilePlayerDsdOutputPcmBufferingRev2 strategy(ring);
    strategy.SetSource(&source);
    strategy.SetRates(44100, 5644800);
    int64_t produced = 0;
    for (auto _ : state) {
        if (ring.GetWritable() < 8192) {
            state.PauseTiming();
            ring.Discard();
            state.ResumeTiming();
        }
        produced += strategy.Fill();
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(produced) / 5644800.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DsdPlayerFill44kToDsd128);

// What a player costs while nothing plays: the process's CPU time over
// wall time for a quarter second, with the device's callbacks running in
// real time (blocks of 512 frames at 44.1 kHz or 4096 bits at DSD64, as a
// stopped device still asks for them). Range 0: no song open; 1: a song
// open and never played; 2: played, then stopped; 3: played, then paused.
// The counter "cpu_percent" of every phase should match that of phase 0.
template <typename Player>
void IdleCpu(benchmark::State& state, uint32_t rate, bool dsd, uint32_t frames) {
    const int phase = static_cast<int>(state.range(0));
    EndlessSource source(rate, dsd);
    Player player;
    player.SetOutputSampleRate(rate);
    const size_t bytes = dsd ? frames / 8 : frames * sizeof(float);
    std::vector<std::vector<uint8_t>> buffers(2, std::vector<uint8_t>(bytes));
    float* outs[2] = {reinterpret_cast<float*>(buffers[0].data()), reinterpret_cast<float*>(buffers[1].data())};
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(frames) / rate));
    const auto callbacksFor = [&](std::chrono::duration<double> span) {
        const auto start = std::chrono::steady_clock::now();
        for (auto next = start; next - start < span; next += period) {
            player.Process(nullptr, outs, frames);
            std::this_thread::sleep_until(next);
        }
    };
    if (phase >= 1) player.Open(&source);
    callbacksFor(std::chrono::milliseconds(300));  // the ring fills
    if (phase >= 2) {
        player.Play();
        callbacksFor(std::chrono::milliseconds(500));
        if (phase == 2) player.Stop();
        else player.Pause();
        callbacksFor(std::chrono::milliseconds(300));
    }
    double cpuSeconds = 0, wallSeconds = 0;
    for (auto _ : state) {
        timespec cpu0{}, cpu1{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
        const auto wall0 = std::chrono::steady_clock::now();
        callbacksFor(std::chrono::milliseconds(250));
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        cpuSeconds += double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) * 1e-9;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    }
    state.counters["cpu_percent"] = wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0.0;
    player.Close();
}

void BM_PcmPlayerIdleCpu(benchmark::State& state) { IdleCpu<CAudioFilePlayerPcmOutputX>(state, 44100, false, 512); }
BENCHMARK(BM_PcmPlayerIdleCpu)->DenseRange(0, 3)->Iterations(8)->UseRealTime();

void BM_DsdPlayerIdleCpu(benchmark::State& state) { IdleCpu<CAudioFilePlayerDsdOutputX>(state, 2822400, true, 4096 * 8); }
BENCHMARK(BM_DsdPlayerIdleCpu)->DenseRange(0, 3)->Iterations(8)->UseRealTime();

}  // namespace
