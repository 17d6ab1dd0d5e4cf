#pragma once
// Long convolution for the chain's reverb: a head of short uniform partitions
// whose block is the processing block, and a tail of long partitions whose
// frequency-domain work is spread over the blocks of each tail period and
// staggered between the channels, so every block costs about the same.
//
// The head covers response samples 0 .. T-1 with no delay; the tail covers
// T .. L-1, its result for one period's input coming out exactly T samples
// later, which joins it to the head without a gap.
#include <mastrix/dsp/ZeroedBuffer.h>
#include <cstdint>
#include <memory>

#include <shared/signal/fir/PolyphaseResamplingIPP.h>
#include <shared/signal/lock/CCriticalSection.h>

namespace mastrix {

// Uniformly partitioned overlap-save convolution of one input with one
// response per channel: partitions of B samples, FFTs of 2B points.
class ConvolverHead {
public:
    ConvolverHead();
    ~ConvolverHead();

    // channels 1 or 2, block a power of two; false (nothing built) otherwise.
    bool Build(const float* const* response, uint32_t channels, uint32_t length, uint32_t block);
    // One block of B input samples -> B samples per channel: dry x + wet y.
    void Process(const float* x, float* const* out);
    void SetDryGain(float g) { dry_ = g; }
    void SetWetGain(float g) { wet_ = g; }
    uint32_t GetPartitionCount() const;

private:
    struct State;
    std::unique_ptr<State> s_;
    float dry_ = 0.0f, wet_ = 1.0f;
};

class PartitionedConvolver {
public:
    PartitionedConvolver();
    ~PartitionedConvolver();

    // Blocks per tail period for a response of `length` samples: the smallest
    // power of two from 4 up at which doubling stops paying.
    static uint32_t ChooseBlocksPerPeriod(uint32_t length, uint32_t block);

    // channels 1 or 2, block a power of two (else nothing is built and false);
    // blocksPerPeriod 0 chooses it.
    bool Build(const float* const* response, uint32_t channels, uint32_t length, uint32_t block,
               uint32_t blocksPerPeriod = 0);
    bool IsBuilt() const { return built_; }
    // One block of B input samples (shared by the channels) -> B per channel.
    void ProcessBlock(const float* x, float* const* out);
    // Forgets what the tail still owes to past input (its stored input
    // spectra, partial sum and current output); the head and the tail's
    // input buffer are kept.
    void ClearAccumulators();

    void SetDryGain(float g) { dry_ = g; }
    void SetWetGain(float g) { wet_ = g; }

    uint32_t GetChannels() const { return channels_; }
    uint32_t GetBlockLength() const { return block_; }
    uint32_t GetBlocksPerPeriod() const { return f_; }
    uint32_t GetTailPartitionLength() const { return f_ * block_; }
    uint32_t GetTailPartitionCount() const { return q_; }
    uint32_t GetHeadPartitionCount() const { return head_.GetPartitionCount(); }
    uint32_t GetMacsPerPhase() const { return macsPerPhase_; }
    uint32_t GetFirstLightPhase() const { return firstLightPhase_; }
    uint32_t GetPhase(uint32_t channel) const;

private:
    struct Tail;
    ConvolverHead head_;
    std::unique_ptr<Tail> tail_;
    bool built_ = false;
    uint32_t channels_ = 0, block_ = 0, f_ = 0, q_ = 0;
    uint32_t macsPerPhase_ = 0, firstLightPhase_ = 0;
    float dry_ = 1.0f, wet_ = 0.0f;
};

// The reverb: a stereo response of up to 6 s at 96000 Hz, kept with a copy
// resampled to 88200 Hz, convolved with a mono feed at the current rate in
// blocks of 128 (so its output is 128 samples late).
class SamplingReverb {
public:
    static constexpr uint32_t kResponseRate = 96000;
    static constexpr uint32_t kMaxResponseSamples = 6 * kResponseRate;
    static constexpr uint32_t kBlock = 128;
    static constexpr uint32_t kResamplerTail = 120;   // history less one
    static constexpr uint32_t kResamplerDelay = 110;  // 120 x 147 / 160 at 88200 Hz

    SamplingReverb();
    virtual ~SamplingReverb();

    bool LoadImpulseResponse(const float* const* channels, uint32_t rate, uint32_t length);
    void SetRate(uint32_t rate);
    void Reset();
    void Process(const float* x, float* const* out, uint32_t count);

    uint32_t GetRate() const { return rate_; }
    uint32_t GetResponseLength() const { return length96_; }
    uint32_t GetResampledLength() const { return length88_; }
    bool HasConvolver() const { return convolver_ != nullptr; }
    const PartitionedConvolver* convolver() const { return convolver_.get(); }

private:
    void Rebuild();

    std::unique_ptr<PartitionedConvolver> convolver_;
    PolyphaseResamplingIPP resampler_{2};
    CCriticalSection lock_;
    float inStaging_[kBlock] = {};
    uint32_t fill_ = 0;
    float outStaging_[2][kBlock] = {};
    // Zero beyond what a response wrote, and resident only as far as that.
    ZeroedBuffer<float> response96_[2];
    ZeroedBuffer<float> response88_[2];
    uint32_t length96_ = 0, length88_ = 0;
    uint32_t rate_ = kResponseRate;
};

}  // namespace mastrix
