#pragma once
// Stand-ins for what surrounds the transport manager in the application: the
// main component, the project document, a device, the volume and a writer set.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include <engine/TransportManager.h>

namespace test_support {

using namespace Nerix;

class JuceShutdown : public ::testing::Environment {
public:
    void TearDown() override {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};

struct FakeOwner : ITransportOwner {
    void postRequest(int bits) override { requests.fetch_or(bits); }
    void addRecDropPosition(int64_t position) override {
        lastDropPosition.store(position);
        dropMarks.fetch_add(1);
        requests.fetch_or(ComponentRequest::kDataDropMark);
    }
    void setActiveChannels(int channels) override { activeChannels = channels; }
    void audioDeviceStarted(juce::AudioIODevice* device) override {
        activeChannels = device->getActiveOutputChannels().countNumberOfSetBits();
    }
    void recordingFinished(int64_t length) override {
        finishedLength = length;
        if (onRecordingFinished) onRecordingFinished();
    }
    float getDeviceDcOffset(juce::AudioIODevice*) override { return 0.02121f; }

    std::atomic<int> requests{0};
    std::atomic<int> dropMarks{0};
    std::atomic<int64_t> lastDropPosition{-1};
    int activeChannels = -1;
    int64_t finishedLength = -1;
    std::function<void()> onRecordingFinished;
};

struct FakeDocument : ITransportDocument {
    explicit FakeDocument(std::filesystem::path folder, int tracks) : dir(std::move(folder)), numTracks(tracks) {}
    bool isRecorded() const override { return recorded; }
    int getNumberOfTracks() const override { return numTracks; }
    std::string getDocumentDirectory() const override { return dir.string(); }
    std::string getTrackAudioFilePath(int t) const override { return (dir / ("take_" + std::to_string(t) + ".dff")).string(); }
    std::string getTrackWaveformFilePath(int t) const override {
        return (dir / ("take_" + std::to_string(t) + ".wvform")).string();
    }
    double getActualDcOffset(int) const override { return 0.0; }
    void setActualDcOffsets(const std::vector<float>& o) override { offsets = o; }
    void setRecorded() override { recorded = true; }
    float getGainValue() const override { return 1.0f; }

    std::filesystem::path dir;
    int numTracks;
    bool recorded = false;
    std::vector<float> offsets;
};

struct FakeProbe : IStorageProbe {
    int64_t getFreeBytes(const std::string&) override { return freeBytes.load(); }
    bool isFatVolume(const std::string&) override { return fat; }
    std::atomic<int64_t> freeBytes{int64_t(100) << 30};
    bool fat = false;
};

class FakeDevice : public juce::AudioIODevice {
public:
    FakeDevice(double rate, int outputs, int inputs)
        : juce::AudioIODevice("Fake", "ASIO"), rate_(rate), outputs_(outputs), inputs_(inputs) {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {rate_}; }
    juce::Array<int> getAvailableBufferSizes() override { return {4096}; }
    int getDefaultBufferSize() override { return 4096; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 4096; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 1; }
    juce::BigInteger getActiveOutputChannels() const override { return bits(outputs_); }
    juce::BigInteger getActiveInputChannels() const override { return bits(inputs_); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    static juce::BigInteger bits(int n) {
        juce::BigInteger b;
        if (n > 0) b.setRange(0, n, true);
        return b;
    }
    double rate_;
    int outputs_, inputs_;
};

// Keeps what is recorded in memory; can stall like a disk that does not keep up.
class MemoryTracks : public CAudioRecorderOutput {
public:
    explicit MemoryTracks(uint16_t channels) : data(channels) {}
    void Discard() override {}
    uint32_t GetSampleRate() override { return 2822400; }
    uint16_t GetChannels() override { return uint16_t(data.size()); }
    uint16_t GetBitsPerSample() override { return 1; }
    uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return !stalled; });
        for (size_t c = 0; c < data.size(); ++c) data[c].insert(data[c].end(), channels[c], channels[c] + bits / 8);
        return bits;
    }
    void setStalled(bool on) {
        std::lock_guard lock(mutex);
        stalled = on;
        released.notify_all();
    }
    std::vector<std::vector<uint8_t>> data;
    std::mutex mutex;
    std::condition_variable released;
    bool stalled = false;
};

// Device-side channel buffers for calling the callback by hand.
struct DeviceBuffers {
    DeviceBuffers(int inputs, int outputs, size_t bytes)
        : in(size_t(inputs), std::vector<float>(bytes / 4 + 1)), out(size_t(outputs), std::vector<float>(bytes / 4 + 2)) {
        for (auto& v : in) inPtr.push_back(v.data());
        for (auto& v : out) outPtr.push_back(v.data());
    }
    uint8_t* inBytes(int c) { return reinterpret_cast<uint8_t*>(in[size_t(c)].data()); }
    uint8_t* outBytes(int c) { return reinterpret_cast<uint8_t*>(out[size_t(c)].data()); }
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPtr;
    std::vector<float*> outPtr;
};

}  // namespace test_support
