#pragma once
// How the DSD-output player turns its source into float samples at the
// device's DSD rate: DSD sources travel as DSD bytes through the ring and a
// DSD-rate converter; PCM sources are converted to 352.8 kHz into the ring
// as 32-bit words and interpolated linearly to the device rate on the way out.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/dsp/buffers/RingBuffers.h>
#include <shared/dsp/buffers/SimpleBuffers.h>
#include <shared/dsp/control/CDynamicControl.h>
#include <shared/dsp/dsdsrc/CFsConverterDsd.h>
#include <shared/dsp/filters/CFscBase.h>
#include <shared/dsp/filters/CLinearInterpolation.h>

#include <cstdint>
#include <memory>

namespace Lumivex {

class CAudioFilePlayerDsdOutputBufferingBase {
public:
    static constexpr uint32_t kBlock = 4096;

    CAudioFilePlayerDsdOutputBufferingBase(CRingBufferUnit& ring, bool dsdRing);
    virtual ~CAudioFilePlayerDsdOutputBufferingBase() = default;
    CAudioFilePlayerDsdOutputBufferingBase(const CAudioFilePlayerDsdOutputBufferingBase&) = delete;
    CAudioFilePlayerDsdOutputBufferingBase& operator=(const CAudioFilePlayerDsdOutputBufferingBase&) = delete;

    virtual void Reset() = 0;
    virtual double GetLatencySeconds() const = 0;
    // False only while an unfiltered same-rate DSD pass leaves the bits alone.
    virtual bool IsProcessing() const = 0;
    // Reads the source into the ring (worker thread); the count at the output rate.
    virtual int64_t Fill() = 0;
    // Float samples at the output rate from the ring (audio callback); the
    // frames produced, the rest of the frames zeroed. frames <= kBlock.
    virtual uint32_t Render(float* const* outputs, uint32_t frames) = 0;

    void SetSource(CAudioPlayerInput* source) { source_ = source; }
    // Rebuilds the converter when either rate changed.
    void SetRates(uint32_t inputRate, uint32_t outputRate);
    uint32_t GetInputRate() const { return inputRate_; }
    uint32_t GetOutputRate() const { return outputRate_; }

protected:
    virtual void Setup() = 0;

    CRingBufferUnit& ring_;
    CAudioPlayerInput* source_ = nullptr;
    uint16_t channels_;
    uint32_t inputRate_ = 2822400;
    uint32_t outputRate_ = 2822400;
};

// PCM sources: polyphase conversion to 352.8 kHz, linear interpolation to the device.
class CAudioFilePlayerDsdOutputPcmBufferingRev2 final : public CAudioFilePlayerDsdOutputBufferingBase {
public:
    static constexpr uint32_t kIntermediateRate = 352800;

    explicit CAudioFilePlayerDsdOutputPcmBufferingRev2(CRingBufferUnit& ring);
    void Reset() override;
    double GetLatencySeconds() const override;
    bool IsProcessing() const override { return true; }
    int64_t Fill() override;
    uint32_t Render(float* const* outputs, uint32_t frames) override;
    uint32_t GetIntermediateRate() const { return kIntermediateRate; }

    const CFsConverter& GetConverter() const { return converter_; }
    int32_t GetTaps() const { return taps_; }
    int32_t GetCutoff() const { return cutoff_; }
    uint32_t GetInterpolationFactor() const { return interpolation_.GetFactor(); }

protected:
    void Setup() override;

private:
    CSimpleBufferPcm ringRead_;
    CSimpleBufferPcm sourceBuffer_;
    CSimpleBufferPcm converted_;
    CLinearInterpolation interpolation_;
    CFsConverter converter_;
    double readRatio_ = 1.0;
    int32_t taps_ = 0;
    int32_t cutoff_ = 0;
};

// DSD sources; high quality chooses the filtered doubling and halving.
class CAudioFilePlayerDsdOutputDsdBuffering : public CAudioFilePlayerDsdOutputBufferingBase {
public:
    CAudioFilePlayerDsdOutputDsdBuffering(CRingBufferUnit& ring, CDsdPlayerDynamicControl& control,
                                          bool highQuality = false);
    ~CAudioFilePlayerDsdOutputDsdBuffering() override;
    void Reset() override;
    double GetLatencySeconds() const override;
    bool IsProcessing() const override;
    int64_t Fill() override;
    uint32_t Render(float* const* outputs, uint32_t frames) override;
    bool IsHighQuality() const { return highQuality_; }
    const CFsConverterDsdBase* GetConverter() const { return converter_.get(); }

protected:
    void Setup() override;

private:
    void dropConverter();

    CDsdPlayerDynamicControl& control_;
    const bool highQuality_;
    CSimpleBufferDsd sourceBuffer_;
    CSimpleBufferDsd ringRead_;
    std::unique_ptr<CFsConverterDsdBase> converter_;
};

class CAudioFilePlayerDsdOutputDsdBufferingHQ final : public CAudioFilePlayerDsdOutputDsdBuffering {
public:
    CAudioFilePlayerDsdOutputDsdBufferingHQ(CRingBufferUnit& ring, CDsdPlayerDynamicControl& control)
        : CAudioFilePlayerDsdOutputDsdBuffering(ring, control, true) {}
};

}  // namespace Lumivex
