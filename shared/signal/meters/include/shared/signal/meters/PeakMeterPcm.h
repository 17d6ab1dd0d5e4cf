#pragma once
// Block peak meter for display. The audio thread feeds whole buffers; another
// thread now and then asks for each channel's peak in dB. The stream is cut into
// blocks (50 ms at 44100 Hz by default) whose peaks go into a 128-entry ring per
// channel; a reading returns the highest block peak since the previous reading,
// lagging the input by a whole number of blocks so that it matches audio that
// leaves the system later.
#include <shared/signal/lock/CCriticalSection.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class PeakMeterBase {
public:
    static constexpr int32_t kRingLength = 128;
    static constexpr float kSilenceDb = -200.0f;

    explicit PeakMeterBase(uint16_t channelCount);
    virtual ~PeakMeterBase() = default;

    // Applies the configuration below and clears every reading.
    virtual void Reset();
    // Advances the meter by count samples without data.
    virtual void Skip(int32_t count) = 0;

    // Highest block peak (dB) since the previous reading of the channel; -200
    // for silence, no data or a channel the meter does not have.
    float GetPeakDb(uint16_t channel);

    uint16_t GetChannelCount() const { return static_cast<uint16_t>(channels_.size()); }

    // Configuration: written by the owner, then Reset.
    int32_t blockLength = 2205;    // samples per block
    int32_t sampleRate = 44100;    // kept for the owner, which derives the block length from it
    int32_t delayLength = 1024;    // samples by which the reading lags

protected:
    struct Channel {
        std::array<std::atomic<float>, kRingLength> ring;  // written by the audio thread
        int32_t readIndex = 0;                              // under the lock
        float runningMax = kSilenceDb;                      // under the lock
    };

    // Folds every completed block outside the delay into the running maxima.
    void UpdateHold();
    int32_t Pending(const Channel& c) const;

    std::vector<Channel> channels_;
    std::atomic<int32_t> writeIndex_{1};
    int32_t blockCount_ = 0;
    int32_t delayBlocks_ = 0;
    CCriticalSection lock_;
};

class PeakMeterPcm : public PeakMeterBase {
public:
    explicit PeakMeterPcm(uint16_t channelCount);

    // Measures count samples of every channel (full scale 1.0).
    void Process(const float* const* channels, int32_t count);
    void Process(const double* const* channels, int32_t count);
    void Skip(int32_t count) override;

private:
    template <typename Sample>
    void Run(const Sample* const* channels, int32_t count);
};
