#pragma once
// The converters the PCM player runs on the fly when a file plays to a device
// at another rate. Rev2 decimates DSD-rate input by an integer factor and then
// converts with one polyphase stage designed from the two rates; HQ runs the
// offline rate-pair converter for the pair (quality 0).
#include <cstdint>
#include <memory>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/filters/CFscBase.h"
#include "shared/dsp/converters/ConverterBase.h"

// 44100 for multiples of 44100, else 48000 for multiples of 48000, else the rate.
uint32_t GetRateFamily(uint32_t rate);
// The rate over its family (1 for a rate of neither family).
uint32_t GetRateMultiple(uint32_t rate);

class CRealTimeFsConverterPcmOutputBase {
public:
    explicit CRealTimeFsConverterPcmOutputBase(uint16_t channels) : channels_(channels) {}
    virtual ~CRealTimeFsConverterPcmOutputBase() = default;
    CRealTimeFsConverterPcmOutputBase(const CRealTimeFsConverterPcmOutputBase&) = delete;
    CRealTimeFsConverterPcmOutputBase& operator=(const CRealTimeFsConverterPcmOutputBase&) = delete;

    // False when both rates are unchanged; else stores them, rebuilds, true.
    virtual bool SetRates(uint32_t inputRate, uint32_t outputRate);
    virtual void Reset() = 0;
    virtual bool IsConverting() const { return inputRate_ != outputRate_; }
    // The caller's input arrays may be overwritten. Returns output samples per channel.
    virtual uint32_t Process(float* const* in, float* const* out, uint32_t count) = 0;
    virtual double GetLatencySeconds() const = 0;
    virtual bool Rebuild() = 0;

    uint32_t GetInputRate() const { return inputRate_; }
    uint32_t GetOutputRate() const { return outputRate_; }
    uint16_t GetChannelCount() const { return channels_; }

protected:
    uint32_t copy(float* const* in, float* const* out, uint32_t count) const;

    uint32_t inputRate_ = 44100;
    uint32_t outputRate_ = 44100;
    uint16_t channels_;
};

class CRealTimeFsConverterPcmOutputRev2 : public CRealTimeFsConverterPcmOutputBase {
public:
    explicit CRealTimeFsConverterPcmOutputRev2(uint16_t channels);
    void Reset() override;
    uint32_t Process(float* const* in, float* const* out, uint32_t count) override;
    double GetLatencySeconds() const override;
    bool Rebuild() override;

    const CFsConverter& GetResampler() const { return resampler_; }
    const CDecimationFilter& GetDecimator() const { return decimator_; }
    bool IsResampling() const { return resampling_; }
    bool IsDecimating() const { return decimating_; }

private:
    CFsConverter resampler_;
    CDecimationFilter decimator_;
    bool resampling_ = false;
    bool decimating_ = false;
};

class CRealTimeFsConverterPcmOutputHQ : public CRealTimeFsConverterPcmOutputBase {
public:
    explicit CRealTimeFsConverterPcmOutputHQ(uint16_t channels);
    void Reset() override;
    // Without a converter for the pair the output is silence of the right length.
    uint32_t Process(float* const* in, float* const* out, uint32_t count) override;
    double GetLatencySeconds() const override;
    bool Rebuild() override;

    // For 2822400 Hz to 176400 or 192000 Hz: 0 fast roll-off, 1 slow, 2 standard.
    void SetRolloffChoice(int32_t choice);
    int32_t GetRolloffChoice() const { return rolloff_; }
    CConverterPcmOutputDspBase* GetConverter() const { return converter_.get(); }

private:
    std::unique_ptr<CConverterPcmOutputDspBase> converter_;
    uint32_t converterInput_ = 0, converterOutput_ = 0;
    int32_t rolloff_ = 0;
};
