// Offline conversion speed: a CD-rate stereo song to DSD64 and a DSD64
// stereo song to 88.2 kHz, reported as multiples of real time (the
// "x_realtime" counter). Targets: at least 30x and 100x on one core.
#include <player/engine/converters/FileConverters.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A song of a fixed length that costs nothing to read: a tone for PCM, a
// fixed bit pattern for DSD.
class ToneSource final : public CAudioPlayerInput {
public:
    // The length is cut to a multiple of 8 samples, so a DSD song is whole bytes: 44100 x 10 s is
    // 441000, already 55125 groups of 8.
    ToneSource(uint32_t rate, bool dsd, double seconds)
        : rate_(rate), dsd_(dsd), length_(int64_t(rate * seconds) & ~int64_t{7}) {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetBitsPerSample() override { return dsd_ ? 1 : 24; }
    uint16_t GetChannels() override { return 2; }
    int64_t GetLength() override { return length_; }
    int64_t GetPosition() override { return position_; }
    int64_t SetPosition(int64_t p) override { return position_ = std::clamp<int64_t>(p, 0, length_) & ~7; }
    uint32_t ReadFloat(float** out, uint32_t n, uint32_t) override {
        // Whole groups of 8 keep position_ on a byte boundary, and zero is returned at the end of
        // the song.
        n = uint32_t(std::min<int64_t>(n & ~7u, length_ - position_));
        for (uint32_t i = 0; i < n; ++i) {
            // Unpacks 0x96 from its top bit down: position 0 gives +1, positions 1 and 2 give -1,
            // position 3 gives +1.
            const float v = dsd_ ? (((0x96 >> (7 - (position_ + i) % 8)) & 1) ? 1.0f : -1.0f)
                                 : 0.5f * std::sin(float(position_ + i) * 0.1424f);
            out[0][i] = out[1][i] = v;
        }
        position_ += n;
        return n;
    }
    uint32_t ReadDsd(uint8_t** out, uint32_t bits, uint32_t) override {
        bits = uint32_t(std::min<int64_t>(bits & ~7u, length_ - position_));
        std::fill_n(out[0], bits / 8, uint8_t{0x96});
        std::fill_n(out[1], bits / 8, uint8_t{0x69});
        position_ += bits;
        return bits;
    }

private:
    uint32_t rate_;
    bool dsd_;
    int64_t length_;
    int64_t position_ = 0;
};

// Accepts whatever it is handed and stores nothing, so no output cost enters the timing. Returning
// the full count matters: the converters take a short count as a refused write and stop.
class NullWriter final : public CAudioRecorderOutput {
public:
    explicit NullWriter(uint32_t rate) : rate_(rate) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return rate_; }
    uint16_t GetChannels() override { return 2; }
    uint16_t GetBitsPerSample() override { return rate_ >= 2822400 ? 1 : 24; }
    uint32_t WriteDsd(uint8_t**, uint32_t bits) override { return bits; }
    uint32_t WriteFloat(float**, uint32_t n) override { return n; }
    uint32_t WriteInt(int32_t**, uint32_t n) override { return n; }

private:
    uint32_t rate_;
};

template <typename Converter>
void Convert(benchmark::State& state, uint32_t in, uint32_t out, bool dsd) {
    constexpr double kSeconds = 10.0;
    // Built outside the timed loop and reused; Open and Run are inside it, so set-up per song is
    // measured.
    Converter converter;
    for (auto _ : state) {
        ToneSource source(in, dsd, kSeconds);
        NullWriter writer(out);
        // With false, every song stands alone, so the work at its end is timed as well.
        converter.Open(&source, &writer, false);
        converter.Run();
    }
    // kIsRate divides by the elapsed time: 5 songs of 10 s converted in 2 s report 50 / 2 = 25.
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Convert default-constructs its converter, and the PCM converter's constructor needs a channel
// count.
struct PcmOut : Lumivex::CAudioFileConverterPcmOutput {
    PcmOut() : CAudioFileConverterPcmOutput(2) {}
};

void Cd_To_Dsd64(benchmark::State& s) { Convert<Lumivex::CAudioFileConverterDsdOutput>(s, 44100, 2822400, false); }
void Dsd64_To_88k2(benchmark::State& s) { Convert<PcmOut>(s, 2822400, 88200, true); }

// UseRealTime bases the rate on wall-clock time instead of CPU time.
BENCHMARK(Cd_To_Dsd64)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Dsd64_To_88k2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
