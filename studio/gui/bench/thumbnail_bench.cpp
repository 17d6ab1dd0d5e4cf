// A ten-hour DSD64 track's overview (7.2 million points at 200 a second):
// how long it takes to load, and to redraw a 1146-pixel view from scratch at
// zooms from the whole track down to ten seconds (aim: well under 10 ms).
#include <studio/gui/NerixThumbnail.h>

#include <studio/engine/waveform/WaveformFormat.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Nerix::NerixThumbnail;

constexpr int kRate = 2822400;
constexpr int kSpp = 14112;
// Starting with a 64-bit value matters: 36000 x 2822400 is about 1.0e11, far beyond an int. The
// result is 7200000.
constexpr int64_t kPoints = int64_t(10) * 3600 * kRate / kSpp;
constexpr int kWidth = 1146;

const std::vector<uint8_t>& tenHourOverview() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(Nerix::waveform::kHeaderBytes + size_t(kPoints) * 4);
        auto put = [&v](size_t at, uint64_t x, int n) {
            for (int i = 0; i < n; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
        };
        std::copy(Nerix::waveform::kMagic, Nerix::waveform::kMagic + 4, v.begin());
        put(4, kSpp, 4);
        put(8, uint64_t(kPoints * kSpp), 8);
        put(16, uint64_t(kPoints * kSpp), 8);
        put(24, uint64_t(kPoints), 4);
        put(28, 1, 4);
        put(32, kRate, 4);
        for (int64_t i = 0; i < kPoints; ++i) {
            // The level swings between 0 and 20000 and repeats about every 4488 points, or 22
            // seconds. Its negative is stored first, as the minimum: -20000 becomes the bytes E0
            // B1.
            const auto level = int16_t(20000.0 * std::fabs(std::sin(double(i) * 0.0007)));
            put(Nerix::waveform::kHeaderBytes + size_t(i) * 4, uint16_t(int16_t(-level)), 2);
            put(Nerix::waveform::kHeaderBytes + size_t(i) * 4 + 2, uint16_t(level), 2);
        }
        return v;
    }();
    return bytes;
}

// Member order matters: JUCE is initialised first and shut down last, and thumb comes after the
// formats and cache it is built with.
struct Fixture {
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache{4};
    NerixThumbnail thumb{formats, cache};
    Fixture() {
        const auto& bytes = tenHourOverview();
        // The false makes the stream read the shared bytes in place instead of copying them.
        juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
        thumb.loadFrom(in);
    }
};

void BM_LoadTenHourOverview(benchmark::State& state) {
    juce::ScopedJuceInitialiser_GUI gui;
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache(4);
    const auto& bytes = tenHourOverview();
    for (auto _ : state) {
        // A new thumbnail for each pass, so its construction and destruction are timed along with
        // the load.
        NerixThumbnail thumb(formats, cache);
        juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
        benchmark::DoNotOptimize(thumb.loadFrom(in));
    }
    state.counters["points"] = double(kPoints);
    state.counters["bytes_per_point"] = double(sizeof(NerixThumbnail::MinMaxPoint));
}
BENCHMARK(BM_LoadTenHourOverview)->Unit(benchmark::kMillisecond);

// Every iteration refills every column, as after a scroll or zoom.
void BM_RedrawFullWidth(benchmark::State& state) {
    // Static, so that the four zooms share one load, which stays outside the timed loop.
    static Fixture f;
    const double span = double(state.range(0));
    juce::Image image(juce::Image::ARGB, kWidth, 100, true);
    for (auto _ : state) {
        f.thumb.restartDrawingFrom(0.0);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        f.thumb.drawChannels(g, {0, 0, kWidth, 100}, 60.0, 60.0 + span, 2.0f);
    }
    // From about 6283 points a pixel at 36000 seconds down to about 1.7 at 10.
    state.counters["points_per_pixel"] = span * kRate / kSpp / kWidth;
}
BENCHMARK(BM_RedrawFullWidth)->Arg(36000)->Arg(3600)->Arg(60)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
