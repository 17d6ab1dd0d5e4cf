// Normalise detectors on a stereo song in memory, as song seconds measured per
// second: the one-pass conversion against the fast locate-then-measure pass,
// and the DSD scan against converting the whole DSD song.
#include <benchmark/benchmark.h>

#include <shared/dsp/normalise/CNormalizeGainDetect.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <shared/dsp/testsupport/MemoryReader.h>
#include <platform/dsd/DsdIdle.h>

namespace {

// Times the gain detectors on synthetic songs. A benchmark function builds a song and a reader
// over it, then calls Run with the detector type and target rate. Run times Detect alone. One
// reader serves every iteration, so a detector has to rewind it between runs. The functions meant
// for comparison share song and rates.
constexpr double kSongSeconds = 10.0;

// The right channel rises from 0.3 to 0.8 for about 10 ms just past the middle, so one short
// stretch decides the result. At 44100 those are samples 220501 to 220940.
std::vector<std::vector<float>> Song(uint32_t rate) {
    const size_t n = static_cast<size_t>(rate * kSongSeconds);
    std::vector<std::vector<float>> ch(2, std::vector<float>(n));
    for (size_t i = 0; i < n; ++i) {
        const float s = static_cast<float>(std::sin(2.0 * std::numbers::pi * 997.0 * i / rate));
        ch[0][i] = 0.3f * s;
        ch[1][i] = (i > n / 2 && i < n / 2 + rate / 100 ? 0.8f : 0.3f) * s;
    }
    return ch;
}

// Positions and lengths count bits per channel. The length comes from channel 0, so at least one
// channel must exist and all need equal sizes.
class MemoryDsdReader : public CAudioPlayerInput {
public:
    MemoryDsdReader(uint32_t rate, std::vector<std::vector<uint8_t>> data) : rate_(rate), data_(std::move(data)) {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetBitsPerSample() override { return 1; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(data_.size()); }
    int64_t GetLength() override { return static_cast<int64_t>(data_[0].size()) * 8; }
    int64_t GetPosition() override { return position_; }
    int64_t SetPosition(int64_t p) override { return position_ = std::clamp<int64_t>(p / 8 * 8, 0, GetLength()); }
    // Delivers whole bytes and pads the rest with the idle pattern: with 2560 bits left, a request
    // for 8192 copies 320 bytes, fills 704 and returns 2560.
    uint32_t ReadDsd(uint8_t** c, uint32_t bits, uint32_t offset) override {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(bits, GetLength() - position_)) / 8 * 8;
        for (size_t ch = 0; ch < data_.size(); ++ch) {
            std::copy_n(data_[ch].begin() + position_ / 8, n / 8, c[ch] + offset / 8);
            std::fill(c[ch] + (offset + n) / 8, c[ch] + (offset + bits) / 8, platform::kDsdIdleByte);
        }
        position_ += n;
        return n;
    }

private:
    uint32_t rate_;
    std::vector<std::vector<uint8_t>> data_;
    int64_t position_ = 0;
};

// A second-order one-bit modulator: v1 and v2 accumulate the error between the sine and the
// previous output y, and the sign of v2 gives the next bit. The earliest bit takes a byte's top
// position.
std::vector<std::vector<uint8_t>> DsdSong(uint32_t rate) {
    const size_t bytes = static_cast<size_t>(rate * kSongSeconds / 8);
    std::vector<std::vector<uint8_t>> data(2, std::vector<uint8_t>(bytes));
    for (int c = 0; c < 2; ++c) {
        double v1 = 0, v2 = 0, y = 1;
        for (size_t i = 0; i < bytes * 8; ++i) {
            const bool burst = c == 1 && i > bytes * 4 && i < bytes * 4 + rate / 100;
            const double x = (burst ? 0.35 : 0.15) * std::sin(2 * std::numbers::pi * 1000.0 * i / rate);
            v1 += x - y;
            v2 += v1 - y;
            y = v2 >= 0 ? 1.0 : -1.0;
            if (y > 0) data[c][i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
    }
    return data;
}

template <class Detector>
void Run(benchmark::State& state, CAudioPlayerInput& reader, uint32_t target) {
    Detector detector;
    // Init stays outside the timed loop, so building the converter does not count.
    if (!detector.Init(&reader, target)) {
        state.SkipWithError("no converter");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(detector.Detect());
        seconds += kSongSeconds;
    }
    // kIsRate divides the sum by the measured time: 20 runs of a 10 s song in 4 s give 50.
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void OnePass(benchmark::State& state) {
    MemoryReader reader(44100, Song(44100));
    Run<CNormalizeGainDetectPcm>(state, reader, static_cast<uint32_t>(state.range(0)));
}

void TwoPass(benchmark::State& state) {
    MemoryReader reader(44100, Song(44100));
    Run<CNormalizeGainDetectPcmFsConversion>(state, reader, static_cast<uint32_t>(state.range(0)));
}

void DsdFull(benchmark::State& state) {
    MemoryDsdReader reader(2822400, DsdSong(2822400));
    Run<CNormalizeGainDetectPcm>(state, reader, 88200);
}

void DsdScan(benchmark::State& state) {
    MemoryDsdReader reader(2822400, DsdSong(2822400));
    Run<CNormalizeGainDetectDsdToPcm>(state, reader, 88200);
}

}  // namespace

// The Arg value reaches Run as the target rate through state.range(0).
BENCHMARK(OnePass)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoPass)->Arg(48000)->Arg(192000)->Unit(benchmark::kMillisecond);
BENCHMARK(DsdFull)->Unit(benchmark::kMillisecond);
BENCHMARK(DsdScan)->Unit(benchmark::kMillisecond);
