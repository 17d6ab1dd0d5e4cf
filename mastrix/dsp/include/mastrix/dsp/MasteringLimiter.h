#pragma once
// The chain's gain-riding stage at the DXD rate: per block of N samples
// (470 at 352800 Hz, 512 otherwise, about 1.33 ms) a gain curve from the
// peaks of both channels, instant attack and exponential release, smoothed by
// an (N + 1)-tap raised-cosine window, applied, clipped to +-1 and scaled by
// the output gain. The signal comes out exactly N samples late.
#include <cstdint>
#include <vector>

namespace mastrix {

class MasteringLimiter {
public:
    static constexpr uint32_t kMaxBlock = 512;

    MasteringLimiter();
    virtual ~MasteringLimiter() = default;

    void SetRate(uint32_t rate);
    void Design();
    void Reset();
    // In place, both channels.
    void Process(double* const* channels, uint32_t frames);

    // The chain writes a dB value and its linear form together.
    void SetOutputGainDb(float db);
    void SetThresholdDb(float db);
    void SetReleaseMs(float ms);

    uint32_t GetRate() const { return rate_; }
    uint32_t GetBlockLength() const { return n_; }
    uint32_t GetPosition() const { return position_; }
    float GetReleaseCoeff() const { return releaseCoeff_; }
    float GetThreshold() const { return threshold_; }
    double GetOutputGain() const { return outputGain_; }
    const std::vector<float>& Window() const { return window_; }
    // Gains applied in the last block step.
    const std::vector<double>& AppliedGain() const { return appliedGain_; }

private:
    void BlockStep();
    void ComputeReleaseCoeff();

    uint32_t rate_ = 384000;
    uint32_t n_ = 512;
    float outputGainDb_ = 0.0f;
    float releaseMs_ = 100.0f;
    float thresholdDb_ = 0.0f;
    double outputGain_ = 1.0;
    float releaseCoeff_ = 0.0f;
    float gainState_ = 0.0f;
    float threshold_ = 1.0f;
    std::vector<double> inBlock_[2];
    std::vector<double> outBlock_[2];
    uint32_t position_ = 0;
    std::vector<float> targetGain_;
    std::vector<double> appliedGain_;
    std::vector<float> peakHistory_;
    std::vector<float> gainHistory_;
    std::vector<float> window_;
    std::vector<float> scratch_;  // the sliding maximum's running maxima
};

}  // namespace mastrix
