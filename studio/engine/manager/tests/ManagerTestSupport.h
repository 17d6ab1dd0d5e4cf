#pragma once
// Stand-ins for what surrounds the transport manager in the application: the
// main component, the project document, a device, the volume and a writer set.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <studio/engine/manager/TransportManager.h>
#include <studio/engine/testsupport/FakeJuceDevice.h>
#include <studio/engine/testsupport/JuceShutdown.h>
#include <studio/engine/testsupport/MemorySink.h>

namespace test_support {

using namespace Nerix;

using enginetest::JuceShutdown;

struct FakeOwner : ITransportOwner {
    void postRequest(int bits) override { requests.fetch_or(bits); }
    void addRecDropPosition(int64_t position) override {
        lastDropPosition.store(position);
        // Room made beforehand: the device thread must not allocate.
        if (size_t n = dropMarks.load(); n < dropPositions.size()) dropPositions[n] = position;
        dropMarks.fetch_add(1);
        requests.fetch_or(ComponentRequest::kDataDropMark);
    }
    void addRecDeviceGap(int64_t position, double seconds) override {
        gapPosition.store(position);
        gapSeconds.store(seconds);
        gapMarks.fetch_add(1);
    }
    void recordingShortfall(double seconds) override { shortfall = seconds; }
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
    std::atomic<int> gapMarks{0};
    std::atomic<int64_t> gapPosition{-1};
    std::atomic<double> gapSeconds{0.0};
    double shortfall = 0.0;
    std::atomic<int64_t> lastDropPosition{-1};
    // The first marked positions, in samples (the device thread fills them).
    std::vector<int64_t> dropPositions = std::vector<int64_t>(1024, -1);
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
    float getGainValue() const override { return gain; }

    std::filesystem::path dir;
    int numTracks;
    float gain = 1.0f;
    bool recorded = false;
    std::vector<float> offsets;
};

struct FakeProbe : IStorageProbe {
    int64_t getFreeBytes(const std::string&) override { return freeBytes.load(); }
    std::atomic<int64_t> freeBytes{int64_t(100) << 30};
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

// A stream that tells where any stretch of it starts.
// Every 4-byte group of a channel carries its own index (xor the channel), so
// any stretch of a track tells where in the stream it starts.
inline uint8_t patternByte(int channel, uint64_t k) {
    const uint32_t group = uint32_t(k / 4) ^ (uint32_t(channel) * 0x01010101u);
    return uint8_t(group >> (8 * (3 - k % 4)));
}

// Where in the stream a stretch starting at data[from] begins: the 4-byte
// group that decodes consistently over the next 12 bytes; -1 when too short.
inline int64_t locateStretch(const std::vector<uint8_t>& data, size_t from, size_t to, int channel) {
    for (size_t a = 0; a < 4 && from + a + 12 <= to; ++a) {
        const uint8_t* p = &data[from + a];
        const uint32_t group = ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]) ^
                               (uint32_t(channel) * 0x01010101u);
        const int64_t start = int64_t(group) * 4 - int64_t(a);
        if (start < 0) continue;
        bool fits = true;
        for (size_t k = 0; k < 12 && fits; ++k) fits = data[from + k] == patternByte(channel, uint64_t(start) + k);
        if (fits) return start;
    }
    return -1;
}

// The track between two drop marks is one contiguous stretch of the pattern,
// and each stretch comes later in the stream than the one before.
inline void checkStretches(const std::vector<uint8_t>& data, int channel, std::vector<size_t> marks) {
    marks.push_back(data.size());
    std::sort(marks.begin(), marks.end());
    size_t from = 0;
    int64_t previousEnd = -1;
    for (size_t to : marks) {
        to = std::min(to, data.size());
        if (to <= from) continue;
        const int64_t start = locateStretch(data, from, to, channel);
        if (start < 0) {  // a few bytes only: nothing to place them by
            from = to;
            continue;
        }
        EXPECT_GT(start, previousEnd) << "stretch at byte " << from << " is not after the one before";
        size_t mismatches = 0;
        for (size_t k = from; k < to; ++k) mismatches += data[k] != patternByte(channel, uint64_t(start) + (k - from));
        EXPECT_EQ(mismatches, 0u) << "stretch at byte " << from << " of " << (to - from);
        previousEnd = start + int64_t(to - from) - 1;
        from = to;
    }
}

}  // namespace test_support
