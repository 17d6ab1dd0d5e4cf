#pragma once
// The player for a device that runs at a PCM rate: the worker reads the
// source as floats (DSD sources arrive converted by the source), converts
// them to the device's rate into a ring; the audio callback takes them out
// through the player's control chain and clips them to the float range.
#include <player/engine/players/CAudioFilePlayerBase.h>

#include <shared/dsp/buffers/RingBuffers.h>
#include <shared/dsp/buffers/SimpleBuffers.h>
#include <shared/dsp/converters/RealTimeFsConverters.h>

namespace Lumivex {

class CAudioFilePlayerPcmOutputX final : public CAudioFilePlayerBase {
public:
    static constexpr uint32_t kPreBufferFrames = 0x40000;
    static constexpr uint32_t kPreBufferFramesCdRom = 0xC0000;
    static constexpr uint32_t kDsdEdgeFrames = 512;

    explicit CAudioFilePlayerPcmOutputX(uint16_t channels = 2);
    ~CAudioFilePlayerPcmOutputX() override;

    double Locate(double seconds) override;
    double GetBufferFill() const override { return ring_.GetFillPercent(); }

    // Whether the high-quality converter serves the current pair of rates.
    bool IsUsingHqConverter() const;
    double GetRateRatio() const { return rateRatio_; }

protected:
    void Run() override;
    void Start() override;
    uint32_t Render(float* const* outputs, uint32_t frames) override;
    void SetupConversion(bool quality) override;
    uint32_t FillSilence(float* const* outputs, uint32_t frames, uint32_t offset) override;
    bool IsAtEnd() const override;

private:
    // One fill of the ring; waits (from wake count `seen` on) when the source gives nothing.
    void FillStep(uint32_t seen);
    void EndOfSource();

    double rateRatio_ = 1.0;
    uint64_t framesRead_ = 0;  // worker (and Locate under the source lock)
    std::atomic<uint32_t> preBufferThreshold_{kPreBufferFrames};
    CRingBufferPcm ring_;
    CSimpleBufferPcm readBuffer_;
    CSimpleBufferPcm conversionBuffer_;
    std::unique_ptr<CRealTimeFsConverterPcmOutputBase> converter_;
};

}  // namespace Lumivex
