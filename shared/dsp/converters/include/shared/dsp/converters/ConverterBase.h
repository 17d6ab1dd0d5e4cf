#pragma once
// The converter framework: a converter takes blocks of float samples per
// channel at one rate and returns blocks at another, as float PCM or packed
// DSD bytes. It is a fixed chain of at most three FIR stages and, for DSD
// output, one delta-sigma modulator at its end; the block loop runs the chain
// in inner steps through one 1024-sample intermediate buffer.
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/dsp/filters/CFirLpfBase.h"
#include "shared/dsp/modulators/CSdm5thCIFB.h"
#include "shared/dsp/buffers/SimpleBuffers.h"

using CSdmModulator = dsd_detail::Sdm5thCIFBEngine;

class CConverterDspBase {
public:
    explicit CConverterDspBase(int32_t channels) : channels_(channels) {}
    virtual ~CConverterDspBase() = default;
    CConverterDspBase(const CConverterDspBase&) = delete;
    CConverterDspBase& operator=(const CConverterDspBase&) = delete;

    virtual uint32_t GetDecimationFactor() const = 0;
    virtual uint32_t GetInterpolationFactor() const = 0;
    // The chain's delay in input samples; every term truncated on its own.
    virtual uint32_t GetLatency() const = 0;
    virtual void Reset() = 0;

    int32_t GetChannelCount() const { return channels_; }

protected:
    int32_t channels_;
};

// ---- DSD output ----

class CConverterDsdOutputDspBase : public CConverterDspBase {
public:
    using CConverterDspBase::CConverterDspBase;
    ~CConverterDsdOutputDspBase() override;

    // in: count input samples per channel; out: bytes per channel. Returns the
    // DSD bits written per channel (bytes = bits / 8).
    virtual uint32_t Process(const float* const* in, uint8_t* const* out, uint32_t count) = 0;

    bool SetDither(bool on);
    bool IsOverloaded();
    void ResetModulator();
    float GetPeakLevelDb(uint32_t channel);
    float GetIntegratorState(uint32_t channel) const;
    // The base modulator alone on samples already at the DSD rate.
    uint32_t Modulate(const float* const* in, uint8_t* const* out, uint32_t bits);

    CSdmModulator* GetModulator() const { return modulator_.get(); }
    virtual uint32_t GetStageCount() const { return 0; }
    virtual CFirLpfBase* GetStage(uint32_t) const { return nullptr; }

protected:
    std::unique_ptr<CSdmModulator> modulator_;
};

class CConverterDsdOutput2xStageDspBase : public CConverterDsdOutputDspBase {
public:
    explicit CConverterDsdOutput2xStageDspBase(int32_t channels);
    ~CConverterDsdOutput2xStageDspBase() override;

    uint32_t GetDecimationFactor() const override;
    uint32_t GetInterpolationFactor() const override;
    uint32_t GetLatency() const override;
    void Reset() override;
    uint32_t Process(const float* const* in, uint8_t* const* out, uint32_t count) override;

    uint32_t GetStageCount() const override { return 1; }
    CFirLpfBase* GetStage(uint32_t i) const override { return i == 0 ? stage1_.get() : nullptr; }
    // Input samples per inner step.
    uint32_t GetStepSize() const;

protected:
    std::unique_ptr<CFirLpfBase> stage1_;
    Lumivex::CSimpleBufferPcm buffer_;
    std::vector<const float*> inList_;
    std::vector<uint8_t*> outList_;
};

class CConverterDsdOutput3xStageDspBase : public CConverterDsdOutputDspBase {
public:
    explicit CConverterDsdOutput3xStageDspBase(int32_t channels);
    ~CConverterDsdOutput3xStageDspBase() override;

    uint32_t GetDecimationFactor() const override;
    uint32_t GetInterpolationFactor() const override;
    uint32_t GetLatency() const override;
    void Reset() override;
    uint32_t Process(const float* const* in, uint8_t* const* out, uint32_t count) override;

    uint32_t GetStageCount() const override { return 2; }
    CFirLpfBase* GetStage(uint32_t i) const override {
        return i == 0 ? stage1_.get() : (i == 1 ? stage2_.get() : nullptr);
    }
    // Length of the first region of each buffer channel, and input samples per inner step.
    uint32_t GetFirstRegion() const;
    uint32_t GetStepSize() const;

protected:
    std::unique_ptr<CFirLpfBase> stage1_, stage2_;
    Lumivex::CSimpleBufferPcm buffer_;
    std::vector<const float*> inList_;
    std::vector<uint8_t*> outList_;
    std::vector<float*> secondRegion_;

private:
    // Where both stages only raise the rate, they take several steps' input
    // in one call (fewer calls, fewer partly used passes at the ends of a
    // call) into these per-channel arrays, and the modulator then takes
    // their outputs step by step as before.
    static constexpr uint32_t kBatchSteps = 4;
    std::vector<std::vector<float>> batch_;   // per channel: first stage's outputs, then second's
    std::vector<float*> batchFirst_, batchSecond_;
    std::vector<const float*> modulatorIn_;
};

// DSD in and out at one rate: a CDsdFilteredSdm with its default low-pass.
class CConverterDsdOutputSameRate : public CConverterDsdOutputDspBase {
public:
    explicit CConverterDsdOutputSameRate(int32_t channels, bool studio = false);
    uint32_t GetDecimationFactor() const override { return 1; }
    uint32_t GetInterpolationFactor() const override { return 1; }
    uint32_t GetLatency() const override { return modulator_->GetLatency(); }
    void Reset() override { modulator_->Reset(); }
    uint32_t Process(const float* const* in, uint8_t* const* out, uint32_t count) override;
};

// 352.8 kHz to 2.8224 MHz: a 0.5 copy into the buffer, then a COversamplingSdm
// with factor 8.
class CConverter352_8kHz_To_2_8MHz : public CConverterDsdOutputDspBase {
public:
    explicit CConverter352_8kHz_To_2_8MHz(int32_t channels, bool studio = false);
    uint32_t GetDecimationFactor() const override { return modulator_->GetDownFactor(); }
    uint32_t GetInterpolationFactor() const override { return modulator_->GetUpFactor(); }
    uint32_t GetLatency() const override { return modulator_->GetLatency(); }
    void Reset() override { modulator_->Reset(); }
    uint32_t Process(const float* const* in, uint8_t* const* out, uint32_t count) override;

private:
    Lumivex::CSimpleBufferPcm buffer_;
    std::vector<float*> scaled_;
    std::vector<const float*> inList_;
    std::vector<uint8_t*> outList_;
};

// ---- PCM output ----

class CConverterPcmOutputDspBase : public CConverterDspBase {
public:
    using CConverterDspBase::CConverterDspBase;
    // Returns the output samples written per channel.
    virtual uint32_t Process(const float* const* in, float* const* out, uint32_t count) = 0;
    // DSD input as it comes from a file (eight samples a byte, the first in the
    // most significant bit) rather than one float of +-1.0 per bit: the same
    // output as Process on the expanded floats, without expanding them. Only
    // while AcceptsDsdBytes(); `bits` is a multiple of 8.
    virtual bool AcceptsDsdBytes() const { return false; }
    virtual uint32_t ProcessDsd(const uint8_t* const* in, float* const* out, uint32_t bits) { return 0; }
    virtual uint32_t GetStageCount() const { return 0; }
    virtual CFirLpfBase* GetStage(uint32_t) const { return nullptr; }
};

class CConverterPcmOutputSameRate : public CConverterPcmOutputDspBase {
public:
    using CConverterPcmOutputDspBase::CConverterPcmOutputDspBase;
    uint32_t GetDecimationFactor() const override { return 1; }
    uint32_t GetInterpolationFactor() const override { return 1; }
    uint32_t GetLatency() const override { return 0; }
    void Reset() override {}
    uint32_t Process(const float* const* in, float* const* out, uint32_t count) override;
};

// One to three stages; with two or three, the intermediate buffer carries the
// samples between them (the middle stage of three runs in place).
class CConverterPcmOutputStagesDspBase : public CConverterPcmOutputDspBase {
public:
    CConverterPcmOutputStagesDspBase(int32_t channels, uint32_t stageCount);
    uint32_t GetDecimationFactor() const override;
    uint32_t GetInterpolationFactor() const override;
    uint32_t GetLatency() const override;
    void Reset() override;
    uint32_t Process(const float* const* in, float* const* out, uint32_t count) override;
    // When the first stage decimates 1-bit input by a multiple of 8.
    bool AcceptsDsdBytes() const override;
    uint32_t ProcessDsd(const uint8_t* const* in, float* const* out, uint32_t bits) override;
    uint32_t GetStageCount() const override { return stageCount_; }
    CFirLpfBase* GetStage(uint32_t i) const override { return i < stageCount_ ? stages_[i].get() : nullptr; }
    uint32_t GetStepSize() const;

protected:
    uint32_t stageCount_;
    std::unique_ptr<CFirLpfBase> stages_[3];
    std::unique_ptr<Lumivex::CSimpleBufferPcm> buffer_;
    std::vector<const float*> inList_;
    std::vector<float*> outList_;
    std::vector<const uint8_t*> dsdList_;
};

class CConverterPcmOutput1xStageDspBase : public CConverterPcmOutputStagesDspBase {
public:
    explicit CConverterPcmOutput1xStageDspBase(int32_t channels) : CConverterPcmOutputStagesDspBase(channels, 1) {}
};
class CConverterPcmOutput2xStageDspBase : public CConverterPcmOutputStagesDspBase {
public:
    explicit CConverterPcmOutput2xStageDspBase(int32_t channels) : CConverterPcmOutputStagesDspBase(channels, 2) {}
};
class CConverterPcmOutput3xStageDspBase : public CConverterPcmOutputStagesDspBase {
public:
    explicit CConverterPcmOutput3xStageDspBase(int32_t channels) : CConverterPcmOutputStagesDspBase(channels, 3) {}
};
