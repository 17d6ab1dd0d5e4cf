#pragma once
// The common interface of the FIR stages of the converters: rate factors,
// reset, block processing over per-channel float arrays, and a Kaiser-window
// designer owned by the stage. Stages keep their history between calls, so a
// stream may be fed in blocks of any size.
#include <cstdint>
#include <memory>

#include "shared/signal/fir/CFirLpfCoeffs.h"

inline constexpr uint32_t kMaxStageChannels = 8;

class CFirLpfBase {
public:
    CFirLpfBase() = default;
    virtual ~CFirLpfBase();
    CFirLpfBase(const CFirLpfBase&) = delete;
    CFirLpfBase& operator=(const CFirLpfBase&) = delete;

    virtual uint32_t GetUpFactor() const { return 1; }
    virtual uint32_t GetDownFactor() const { return 1; }
    virtual void Reset() = 0;
    // Returns the number of output samples written per channel.
    virtual uint32_t Process(const float* const* in, float* const* out, uint32_t count) = 0;
    // Sets the designer's length, rate, cutoff and gain; no taps are read here.
    virtual void Design(int32_t taps, int32_t rate, int32_t cutoff, double gainDb);

    double SetAttenuationDb(double db);
    // The designer's delay in the stage's input samples (0 without a designer).
    int32_t GetDelay() const;
    const CFirLpfCoeffs* GetDesigner() const { return designer_.get(); }

protected:
    std::unique_ptr<CFirLpfCoeffs> designer_;
};
