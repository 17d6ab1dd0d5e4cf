#pragma once
// A symmetric FIR low-pass at the DSD rate over a DSD stream expanded to one
// float per bit: smooths the 1-bit signal before it is modulated again or
// converted to another DSD rate. Default design: 73 taps, 35 dB, cutoff
// 68000 Hz at 2822400 Hz (group delay 36 samples).
#include <cstdint>
#include <vector>

#include "shared/dsp/filters/CFirLpfBase.h"

class CDsdFilter : public CFirLpfBase {
public:
    static constexpr uint32_t kMaxTaps = 255;
    static constexpr uint32_t kLine = 256;

    explicit CDsdFilter(uint32_t channels);

    void Reset() override;
    uint32_t Process(const float* const* in, float* const* out, uint32_t count) override;
    // Taps are made odd and at most 255.
    void Design(int32_t taps, int32_t rate, int32_t cutoff, double gainDb) override;

    uint32_t GetTaps() const { return taps_; }
    uint32_t GetChannelCount() const { return channels_; }
    // h[0] .. h[taps / 2]: the first half of the response and its centre.
    const float* GetHalfResponse() const { return coeffs_.data(); }
    // Starts the stream position counter at `position` instead of 0: tests run
    // it across its wrap (only its value modulo the line length matters).
    void StartPositionAt(uint32_t position);

private:
    std::vector<float> coeffs_ = std::vector<float>(128, 0.0f);
    std::vector<std::vector<float>> lines_;   // each stored twice (2 x 256)
    uint32_t taps_ = 0;
    uint32_t position_ = 0;   // samples since Reset, modulo 2^32
    uint32_t channels_;
};
