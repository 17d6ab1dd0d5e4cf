#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <shared/signal/fir/LinearPhaseLpfIPP.h>
#include <shared/signal/fir/PolyphaseResamplingIPP.h>

namespace mastrix {

// Turns one stereo pair of 1-bit streams (packed, most significant bit first)
// into PCM at 1/Ratio() of the bit rate through two or three filter stages.
class DsdToPcmConverterBase {
public:
    static constexpr uint32_t kBuffer = 1024;

    virtual ~DsdToPcmConverterBase();
    virtual void Reset();
    virtual uint32_t ProcessStages(const float* const* in, float* const* out, uint32_t count);
    virtual uint32_t ProcessToInt(const uint8_t* const* dsd, int32_t* const* out, uint32_t bits);
    virtual uint32_t ProcessToFloat(const uint8_t* const* dsd, float* const* out, uint32_t bits);
    virtual uint32_t Ratio() const { return ratio_; }

protected:
    // One stage: a decimating resampler, or (rate, cutoff, ..., down = 0) a
    // linear-phase low-pass at the same rate. Frequencies are those at the
    // designed input rate and scale with the actual one.
    struct StageDesign {
        uint32_t rate;
        int32_t cutoff;
        float attenuationDb;
        uint32_t taps;
        uint32_t down;  // 0: linear-phase low-pass
        float gainDb;
    };
    // Each ProcessStages pass takes at most chunk inputs through every stage.
    DsdToPcmConverterBase(uint32_t ratio, uint32_t chunk, uint32_t dsdRate, std::vector<StageDesign> stages);
    uint32_t chunk() const { return chunk_; }

private:
    struct Stage;
    uint32_t ratio_;
    uint32_t chunk_;
    std::vector<std::unique_ptr<Stage>> stages_;
    std::vector<float> unpack_[2], output_[2];
    std::vector<float> between_[2][2];  // ping-pong buffers between stages
};

// The two-stage converters pass at most 8192 inputs at a time.
class DsdToPcmConverter64fsTo8fs final : public DsdToPcmConverterBase {
public:
    explicit DsdToPcmConverter64fsTo8fs(uint32_t dsdRate = 2822400);
};
class DsdToPcmConverter64fsTo4fs final : public DsdToPcmConverterBase {
public:
    explicit DsdToPcmConverter64fsTo4fs(uint32_t dsdRate = 2822400);
};

// The converters down to 2fs or 1fs: a first decimation by 8 (16 at 256fs),
// then two further stages; their pass length is their own.
class DsdToPcmConverter3stages : public DsdToPcmConverterBase {
public:
    // The largest input count per stage pass.
    virtual uint32_t ChunkSize() const { return chunk(); }

protected:
    DsdToPcmConverter3stages(uint32_t ratio, uint32_t chunk, uint32_t dsdRate, const StageDesign (&stages)[3])
        : DsdToPcmConverterBase(ratio, chunk, dsdRate, {stages[0], stages[1], stages[2]}) {}
};

class DsdToPcmConverter64fsTo2fs final : public DsdToPcmConverter3stages {
public:
    explicit DsdToPcmConverter64fsTo2fs(uint32_t dsdRate = 2822400);
};
class DsdToPcmConverter64fsTo1fs final : public DsdToPcmConverter3stages {
public:
    explicit DsdToPcmConverter64fsTo1fs(uint32_t dsdRate = 2822400);
};
class DsdToPcmConverter128fsTo1fs final : public DsdToPcmConverter3stages {
public:
    explicit DsdToPcmConverter128fsTo1fs(uint32_t dsdRate = 5644800);
};
class DsdToPcmConverter256fsTo1fs final : public DsdToPcmConverter3stages {
public:
    explicit DsdToPcmConverter256fsTo1fs(uint32_t dsdRate = 11289600);
};

// Chooses the converter for a DSD rate / PCM rate ratio.
class TessiraDsdToPcmConverter {
public:
    virtual ~TessiraDsdToPcmConverter() = default;
    void Setup(uint32_t dsdRate, uint32_t pcmRate);
    DsdToPcmConverterBase* converter() { return converter_.get(); }
    uint32_t GetRatio() const { return ratio_; }

private:
    uint32_t ratio_ = 0;
    std::unique_ptr<DsdToPcmConverterBase> converter_;
};

}  // namespace mastrix
