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
#include <enginetest/FakeJuceDevice.h>
#include <enginetest/JuceShutdown.h>
#include <enginetest/MemorySink.h>

namespace test_support {

using namespace Nerix;

using enginetest::JuceShutdown;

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

using FakeDevice = enginetest::FakeJuceDevice;

using MemoryTracks = enginetest::MemorySink;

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
