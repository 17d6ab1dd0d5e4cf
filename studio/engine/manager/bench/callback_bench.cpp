// Cost of one device callback while recording: the transport copies the
// input to the monitor outputs and into its ring; nothing else happens on the
// device thread. Run from a Release build; prints time per callback.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <studio/engine/manager/TransportManager.h>
#include <studio/engine/testsupport/FakeJuceDevice.h>

using namespace Nerix;

namespace {

// Ignores what the transport reports, so no handling of requests adds to the measured time.
struct Owner : ITransportOwner {
    void postRequest(int) override {}
    void addRecDropPosition(int64_t) override {}
};

struct Document : ITransportDocument {
    explicit Document(int n) : tracks(n) {}
    bool isRecorded() const override { return false; }
    int getNumberOfTracks() const override { return tracks; }
    std::string getDocumentDirectory() const override { return "/tmp"; }
    std::string getTrackAudioFilePath(int) const override { return {}; }
    std::string getTrackWaveformFilePath(int) const override { return {}; }
    double getActualDcOffset(int) const override { return 0; }
    void setActualDcOffsets(const std::vector<float>&) override {}
    void setRecorded() override {}
    float getGainValue() const override { return 1.0f; }
    int tracks;
};

// Throws the recorded blocks away, so the bench measures the device side only.
struct NullTracks : CAudioRecorderOutput {
    explicit NullTracks(uint16_t n) : channels(n) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return 2822400; }
    uint16_t GetChannels() override { return channels; }
    uint16_t GetBitsPerSample() override { return 1; }
    // Claims the full count, so the recording side never sees a short write.
    uint32_t WriteDsd(uint8_t**, uint32_t bits) override { return bits; }
    uint16_t channels;
};

using Device = enginetest::FakeJuceDevice;

// args: tracks, rate, block size in samples
void RecordingCallback(benchmark::State& state) {
    const int tracks = int(state.range(0));
    const double rate = double(state.range(1));
    const int block = int(state.range(2));
    juce::ScopedJuceInitialiser_GUI juce;
    Owner owner;
    Document doc(tracks);
    TransportManager manager(&owner);
    manager.setDocument(&doc);
    manager.setRecordOutputFactory([](uint32_t, const std::vector<std::string>& p) {
        // One path is passed for each track, so their number gives the channel count.
        return std::unique_ptr<CAudioRecorderOutput>(new NullTracks(uint16_t(p.size())));
    });
    Device device(rate, tracks, tracks, block);
    // No device manager runs here, so the bench makes this call itself, before recording starts
    // and the first callback arrives.
    manager.audioDeviceAboutToStart(&device);
    // One-bit samples travel packed, 32 to a float: a block of 4096 needs 128 floats, and one more
    // is allocated.
    std::vector<std::vector<float>> in(size_t(tracks), std::vector<float>(size_t(block) / 32 + 1)),
        out(size_t(tracks), std::vector<float>(size_t(block) / 32 + 1));
    std::vector<const float*> ip;
    std::vector<float*> op;
    for (auto& v : in) {
        // Sets raw bytes, since the floats only carry bits and their numeric value does not
        // matter.
        std::memset(v.data(), 0x5A, v.size() * sizeof(float));
        ip.push_back(v.data());
    }
    for (auto& v : out) op.push_back(v.data());
    manager.startRecording();
    const juce::AudioIODeviceCallbackContext ctx{};
    for (auto _ : state) {
        manager.audioDeviceIOCallbackWithContext(ip.data(), tracks, op.data(), tracks, block, ctx);
        // Makes the compiler treat the written output as used, so the copying cannot be optimised
        // away.
        benchmark::ClobberMemory();
    }
    // The playing time of one block, the limit the measured time must stay below: 4096 / 2822400 s
    // is about 1451 microseconds.
    state.counters["block_us"] = double(block) / rate * 1e6;
    manager.stop(true);
}

}  // namespace

// Rate and block size both grow fourfold, so the two cases share the same time limit and differ in
// the amount of data.
BENCHMARK(RecordingCallback)->Args({4, 2822400, 4096})->Args({16, 11289600, 16384})->Unit(benchmark::kMicrosecond);
