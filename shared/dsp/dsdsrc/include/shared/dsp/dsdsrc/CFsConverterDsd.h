#pragma once
// DSD to float at the device's DSD rate for the players: the file's 1-bit
// stream, one byte array per channel, becomes one float array per channel at
// the same rate (Direct), half or a quarter of it (Decimation), or twice or
// four times it (Interpolation, InterpolationRev2), passed through the DSD
// low-pass that removes the bitstream's high-frequency noise.
//
// Counts are input samples (bits) per channel. A count that is not a whole
// number of bytes is rounded down to one: the remainder is never converted.
#include <shared/dsp/filters/CDecimationFilter.h>
#include <shared/dsp/filters/CDsdFilter.h>
#include <shared/dsp/control/CDynamicControl.h>
#include <shared/dsp/filters/CFscBase.h>
#include <shared/dsp/filters/CLinearInterpolation.h>
#include <shared/dsp/buffers/SimpleBuffers.h>
#include <shared/signal/lock/CCriticalSection.h>

#include <cstdint>
#include <memory>

class CFsConverterDsdBase {
public:
    // Mode 1: 35 dB, 73 taps, 68000 Hz; mode 0: 27 dB, 33 taps, 68900 Hz.
    CFsConverterDsdBase(uint16_t channels, int32_t filterMode);
    virtual ~CFsConverterDsdBase() = default;
    CFsConverterDsdBase(const CFsConverterDsdBase&) = delete;
    CFsConverterDsdBase& operator=(const CFsConverterDsdBase&) = delete;

    virtual void Reset();
    // Delay in input samples.
    virtual int32_t GetLatency() const = 0;
    // Input samples needed for the given number of output samples.
    virtual int32_t GetInputCount(int32_t outputCount) const = 0;
    virtual bool IsFiltered() const { return true; }
    // Converts count input samples per channel; returns output samples per channel.
    virtual int32_t Process(const uint8_t* const* in, float* const* out, int32_t count) = 0;

    uint16_t GetChannelCount() const { return channels_; }
    int32_t GetFilterDelay() const { return dsdFilter_.GetDelay(); }

protected:
    static int32_t WholeBytes(int32_t count) { return count > 0 ? count & ~7 : 0; }

    uint16_t channels_;
    CDsdFilter dsdFilter_;
};

// Same rate. The low-pass runs only while the chain's total gain is above
// 0 dB (a raw 1-bit stream cannot be amplified); the switch comes from the
// control thread and never falls inside a block.
class CFsConverterDsdDirect : public CFsConverterDsdBase, public Lumivex::CDynamicControlListener {
public:
    explicit CFsConverterDsdDirect(uint16_t channels);

    void Reset() override;
    int32_t GetLatency() const override;
    int32_t GetInputCount(int32_t outputCount) const override { return outputCount; }
    bool IsFiltered() const override;
    int32_t Process(const uint8_t* const* in, float* const* out, int32_t count) override;
    void OnGainChanged(float totalGainDb) override;

    bool IsFilterOn() const;

private:
    mutable CCriticalSection lock_;
    bool filterOn_ = false;
    bool lastPathFiltered_ = false;
};

// Half or a quarter of the file's rate.
class CFsConverterDsdDecimation : public CFsConverterDsdBase {
public:
    CFsConverterDsdDecimation(uint16_t channels, int32_t filterMode);

    void Reset() override;
    int32_t GetLatency() const override;
    int32_t GetInputCount(int32_t outputCount) const override { return outputCount * factor_; }
    int32_t Process(const uint8_t* const* in, float* const* out, int32_t count) override;
    // 2 or 4; any other value leaves the factor unchanged.
    void SetFactor(int32_t factor);
    int32_t GetFactor() const { return factor_; }

private:
    Lumivex::CSimpleBufferPcm expanded_;
    Lumivex::CSimpleBufferPcm decimated_;
    CDecimationFilter decimation_;
    int32_t factor_ = 2;
};

// Twice the file's rate through a polyphase low-pass.
class CFsConverterDsdInterpolation : public CFsConverterDsdBase {
public:
    explicit CFsConverterDsdInterpolation(uint16_t channels);

    void Reset() override;
    int32_t GetLatency() const override;
    int32_t GetInputCount(int32_t outputCount) const override { return outputCount / 2; }
    int32_t Process(const uint8_t* const* in, float* const* out, int32_t count) override;

private:
    Lumivex::CSimpleBufferPcm expanded_;
    COversamplingFilter oversampling_;
};

// Two or four times the file's rate by linear interpolation.
class CFsConverterDsdInterpolationRev2 : public CFsConverterDsdBase {
public:
    explicit CFsConverterDsdInterpolationRev2(uint16_t channels);

    void Reset() override;
    int32_t GetLatency() const override { return GetFilterDelay(); }
    int32_t GetInputCount(int32_t outputCount) const override {
        return outputCount / static_cast<int32_t>(interpolation_.GetFactor());
    }
    int32_t Process(const uint8_t* const* in, float* const* out, int32_t count) override;
    void SetInterpolationFactor(uint32_t factor) { interpolation_.SetFactor(factor); }
    uint32_t GetInterpolationFactor() const { return interpolation_.GetFactor(); }

private:
    Lumivex::CSimpleBufferPcm expanded_;
    CLinearInterpolation interpolation_;
};

// Builds the player's converter for a pair of file and device rates.
std::unique_ptr<CFsConverterDsdBase> CreateFsConverterDsd(uint16_t channels, uint32_t fileRate, uint32_t deviceRate,
                                                          bool highQuality);
