#pragma once
// Peak values of DSD byte streams. A cheap moving sum over 48 bits finds
// where the extreme lies; a 384-tap low-pass is evaluated only there.
#include <shared/dsp/eq/CPeakMeterBase.h>
#include <shared/signal/lock/CCriticalSection.h>

#include <array>
#include <cstdint>
#include <vector>

class CDsdToPeakValueBase {
public:
    static constexpr int32_t kFilterBytes = 48;
    static constexpr int32_t kSumDelayBytes = 21;
    static constexpr int32_t kHalfTaps = 192;

    explicit CDsdToPeakValueBase(uint32_t windowBytes);
    virtual ~CDsdToPeakValueBase() = default;

    // Fills the window with the idle pattern.
    virtual void Clear();
    // Feeds count / 8 bytes.
    virtual void Process(const uint8_t* dsd, int32_t sampleCount) = 0;

    // Low-pass value centred 23.5 bytes before window position P.
    float FilterAt(uint32_t position) const;

    // First half of the symmetric 384-tap Kaiser-windowed low-pass (30 kHz at 2.8224 MHz).
    static const std::array<float, kHalfTaps>& Coefficients();
    // 2 x (number of 1 bits) - 8.
    static int32_t ByteValue(uint8_t b);

protected:
    // Stores the byte at counter q and returns the change of the 48-bit moving sum.
    int32_t Push(uint32_t q, uint8_t b);

    std::vector<uint8_t> window_;
    uint32_t mask_;
};

class CDsdPeakMeter : public CDsdToPeakValueBase, public CPeakMeterBase {
public:
    CDsdPeakMeter();
    ~CDsdPeakMeter() override = default;

    void Process(const uint8_t* dsd, int32_t sampleCount) override;
    void Process(const void* samples, int32_t count) override {
        Process(static_cast<const uint8_t*>(samples), count);
    }
    double GetPeakDb() override;
    void Reset() override;
    void ClearHold() override;

private:
    mutable CCriticalSection lock_;  // the reading runs on another thread than the feed
    // Byte counters wrap (defined for unsigned); only their value modulo the
    // window size is used.
    uint32_t counter_ = 0;
    uint32_t peakPosition_ = 0;
    float peak_ = -1.0f;
    float sum_ = 0.0f;
};

class CDsdToWaveformPeakValue : public CDsdToPeakValueBase {
public:
    CDsdToWaveformPeakValue();

    void Process(const uint8_t* dsd, int32_t sampleCount) override;
    void Reset();
    // Filtered value at the largest and at the smallest moving sum since the last call.
    void GetMinMax(float& largest, float& smallest);

private:
    void ResetState();

    uint32_t counter_ = 0;
    uint32_t largestPosition_ = 0;
    float largest_ = -48.0f;
    uint32_t smallestPosition_ = 0;
    float smallest_ = 48.0f;
    float sum_ = 0.0f;
    bool hasData_ = false;
};
