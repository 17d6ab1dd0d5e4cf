#pragma once
// Cascade of biquad sections over float samples with double coefficients and
// double state, standing in for the vector library's biquad filter. The
// studio's two-band equaliser stages each run one.
//
// Coefficients come as 5 doubles per section in cascade order: b0, b1, b2,
// a1, a2 with the feedback terms in the subtracting convention:
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
#include <cstdint>
#include <vector>

class BiquadIIRFilterIPP {
public:
    BiquadIIRFilterIPP();
    virtual ~BiquadIIRFilterIPP() = default;

    // Loads new coefficients and restarts every channel from an empty delay line.
    void SetCoefficients(const double* coefficients);
    // Clears the delay lines and keeps the coefficients.
    void Reset();
    // Filters every channel in place. Before the first SetCoefficients there is
    // no filter and the samples stay unchanged. Returns count.
    int32_t Process(float* const* channels, int32_t count);

    uint16_t GetChannelCount() const { return channelCount_; }
    uint16_t GetBiquadCount() const { return biquadCount_; }

private:
    uint16_t channelCount_ = 1;
    uint16_t biquadCount_ = 2;
    bool hasCoefficients_ = false;
    std::vector<double> taps_;   // 5 per section
    std::vector<double> state_;  // 2 per section and channel (transposed direct form II)
};
