#pragma once
// The remastering chain's last stage: a stereo pair of doubles at the DXD
// rate, linearly interpolated by the factor (8, 16 or 32) and shaped by a
// fifth-order single-bit loop with clamped integrators and two resonator
// feedbacks, into two MSB-first DSD byte streams.
//
// Both channels run the same recurrence in double precision, side by side in
// one state block, so a two-lane vector unit can step them together.
#include <cstdint>

namespace mastrix {

class InterpolDeltaSigmaModulator64 {
public:
    // One channel's loop state; the coefficients never change.
    struct Channel {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
        double y = 0.0;     // last output, +1 or -1 (0 after a reset)
        double prev = 0.0;  // previous input sample
        double recip = 0.25;
        double inc = 0.0;
    };

    static constexpr double kK4 = 0.5, kK3 = 0.25, kK2 = 0.125, kK1 = 0.0625;
    static constexpr double kResonator = 1.0 / 256.0;

    InterpolDeltaSigmaModulator64();
    virtual ~InterpolDeltaSigmaModulator64() = default;

    // Factor = DSD rate / DXD rate; also clears both channels' loops.
    void SetFactor(uint32_t factor);
    void Reset();
    uint32_t GetFactor() const { return factor_; }

    // count input samples per channel -> count x factor / 8 bytes per channel.
    // Returns count x factor (bits per channel). The factor must be a multiple of 8.
    uint32_t Process(const double* const* in, uint8_t* const* out, uint32_t count);

    const Channel& channel(int c) const { return ch_[c]; }
    Channel& channel(int c) { return ch_[c]; }

private:
    uint32_t factor_ = 4;
    Channel ch_[2];
};

}  // namespace mastrix
