#pragma once
// A multichannel linear-phase FIR low-pass: taps from CFirLpfCoeffs, run by
// the vector kernels; y(n) = sum h(k) x(n - k) with taps - 1 samples of
// history per channel, so a stream may be fed in blocks of any length.
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/signal/fir/CFirLpfCoeffs.h"

class LinearPhaseLpfIPP {
public:
    explicit LinearPhaseLpfIPP(uint16_t channels);
    virtual ~LinearPhaseLpfIPP();

    void Design(int32_t rate, int32_t cutoff, float attenuationDb, int32_t taps, float gainDb);
    void Reset();
    int32_t Process(const float* const* in, float* const* out, int32_t count);
    void FreeStates();

    uint16_t GetChannelCount() const { return channels_; }
    int32_t GetTaps() const { return static_cast<int32_t>(taps_.size()); }
    const std::vector<float>& GetTapValues() const { return taps_; }

private:
    static constexpr int32_t kChunk = 1024;
    uint16_t channels_;
    std::vector<float> taps_;       // h(0) .. h(taps - 1)
    std::vector<float> reversed_;   // h reversed: a dot product over ascending samples
    std::vector<std::vector<float>> lines_;   // taps - 1 history samples, then a chunk
    std::unique_ptr<CFirLpfCoeffs> designer_;
};
