#pragma once
// Levels of raw 1-bit streams without converting them to PCM: candidate peaks
// and dips are found with a sliding bit-balance sum, and the measuring filter
// runs only where they occurred.
#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <vector>

namespace Nerix {

class DsdDcOffsetDetector {
public:
    explicit DsdDcOffsetDetector(uint16_t channels) : sums_(channels, 0.0) {}
    void accumulate(const uint8_t* const* channels, uint32_t samples);
    void reset();
    // 2 x mean bit value (an all-ones stream gives 2.0); 0 before anything was
    // accumulated and for a channel that does not exist.
    double getDcOffset(uint16_t channel) const;

private:
    std::vector<double> sums_;
    uint64_t total_ = 0;
};

class DsdPeakLevelDetectorMono {
public:
    static constexpr uint32_t kLag = 20;

    // ringBytes must be a power of two of at least 64.
    explicit DsdPeakLevelDetectorMono(uint32_t ringBytes);
    void feed(const uint8_t* bytes, uint32_t samples);
    void prime(const uint8_t* bytes48);
    void reset();
    // The byte index runs with the stream and wraps at 2^32 (3.4 hours of
    // DSD256); everything it picks is masked to the ring, so the wrap is
    // seamless. Tests start it just below the wrap through this.
    void startStreamAt(uint32_t byteIndex) { writeIndex_ = maxIndex_ = minIndex_ = byteIndex; }
    float levelAt(uint32_t byteIndex) const;
    // Reading a level closes its search; the next feed starts a new one.
    float getMaxLevel();
    float getMinLevel();

private:
    std::vector<uint8_t> ring_;
    uint32_t mask_;
    uint32_t writeIndex_ = 0;
    int32_t runningSum_ = 0;   // bit balances: whole numbers
    int32_t maxSum_ = -64, minSum_ = 64;
    uint32_t maxIndex_ = 0, minIndex_ = 0;
    float maxLevel_ = 0, minLevel_ = 0;
    bool maxPending_ = false, minPending_ = false;
};

class DsdPeakLevelDetector {
public:
    DsdPeakLevelDetector(uint16_t channels, uint32_t ringBytes);
    // Feeds each channel from its pointer plus offsetSamples/8 bytes.
    void feed(const uint8_t* const* channels, uint32_t samples, uint32_t offsetSamples);
    void prime(const uint8_t* const* channels48);
    void reset();
    float getMaxLevel(uint16_t channel);
    float getMinLevel(uint16_t channel);
    uint16_t getNumChannels() const { return uint16_t(mono_.size()); }

private:
    std::vector<DsdPeakLevelDetectorMono> mono_;
};

// A transport's peak meter: one level per 30 ms window and channel, kept for
// 128 windows and read as dB with a delay that matches the device latency.
// Written by the audio thread, read by the user interface: the history values
// are single atomics, so a read may be one window old but never torn.
class DsdPeakMeter {
public:
    static constexpr int kHistory = 128;

    explicit DsdPeakMeter(uint16_t channels);
    void process(float scale, const uint8_t* const* channels, uint32_t samples);
    void setSampleRate(uint32_t rateHz);
    void setLatency(uint32_t samples);
    void setDcOffset(uint16_t channel, float offset);
    void reset();
    // dB of the loudest window since the previous read; -200 for silence.
    float getPeakDb(uint16_t channel);

    uint32_t window() const { return window_; }

private:
    struct History {
        std::array<std::atomic<float>, kHistory> values{};
        uint32_t lastRead = 0;
    };
    DsdPeakLevelDetector detector_;
    std::vector<float> dcOffsets_;
    std::unique_ptr<History[]> history_;
    uint32_t sampleRate_ = 2822400;
    uint32_t window_ = 2822400u * 30 / 1000;
    uint32_t latency_ = 0;
    uint32_t delayWindows_ = 0;
    std::atomic<uint32_t> writeIndex_{1};
    uint32_t fill_ = 0;
};

// The highest and lowest level per channel seen by the waveform writer.
struct PeakValues {
    uint8_t updated = 0;
    float highest = -1.0f;
    float lowest = 1.0f;
    float dcOffset = 0.0f;

    void update(float maxLevel, float minLevel) {
        updated = 1;
        if (maxLevel - dcOffset > highest) highest = maxLevel - dcOffset;
        if (minLevel - dcOffset < lowest) lowest = minLevel - dcOffset;
    }
    void reset() {
        updated = 0;
        highest = -1.0f;
        lowest = 1.0f;
    }
};

}  // namespace Nerix
