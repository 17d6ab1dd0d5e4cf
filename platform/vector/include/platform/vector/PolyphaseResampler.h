#pragma once
// A fixed-ratio polyphase resampler: the rational resampling primitive the
// signal classes build on. The rates are reduced to up/down by their greatest
// common divisor; the prototype is a windowed-sinc low-pass spanning `length`
// input samples (even), cut off at rollf x half the lower of the two rates,
// shaped by a Kaiser window of parameter alpha; every phase is normalised to a
// DC gain of exactly 1 so the output gain is the caller's norm.
//
// process() computes the outputs at the times t, t + down/up, ... (in input
// samples, relative to src) that lie before trunc(t) + len, and returns the
// time of the next output. An output at time t reads src[trunc(t) - length/2 + 1]
// to src[trunc(t) + length/2], so the caller keeps length/2 + 1 samples of
// history on both sides.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::vec {

class PolyphaseResampler {
public:
    bool init(uint32_t inRate, uint32_t outRate, uint32_t length, float rollf, float alpha);
    // Returns the number of outputs written to dst; *time is advanced.
    uint32_t process(const float* src, int32_t len, float* dst, float norm, double* time) const;

    uint32_t up() const { return up_; }
    uint32_t down() const { return down_; }
    uint32_t length() const { return length_; }
    // The taps of one phase, oldest sample first (for tests).
    const float* phase(uint32_t p) const { return bank_.data() + size_t{p} * length_; }

private:
    uint32_t up_ = 1, down_ = 1, length_ = 0;
    std::vector<float> bank_;
};

}  // namespace platform::vec
