#pragma once
// A symmetric FIR low-pass that keeps one output of every `factor` inputs.
// Output k after a reset uses input k x factor as its newest sample, and the
// phase carries over between calls, so any block split gives the same stream.
//
// With a factor that is a multiple of 8, an output whose whole window is 1-bit
// (every sample exactly +1 or -1) takes a faster path: the taps after the
// newest one fall in groups of eight whole input bytes, so each group is one
// lookup of its precomputed sum over the 256 byte values instead of eight
// multiply-adds. The choice depends only on the samples, never on the block
// split, so any split still gives the same stream.
//
// A factor-2 stage splits its input into its two polyphase branches, so that
// eight consecutive outputs can be computed side by side, one per vector lane,
// each lane repeating exactly the additions of the one-output kernel: the
// same bits, without the per-output reversal and fold. A factor-2 stage whose
// cutoff is a quarter of its rate is a half-band filter: every tap an even
// distance from the centre is exactly zero (they are set so, not left as the
// rounding residue of sin(k pi)), and those taps are skipped, which changes
// no sum.
//
// The same stage also takes DSD bytes as they come from a file (ProcessDsd):
// every bit stands for +1 or -1, so the byte groups index the sums directly
// and nothing is expanded to floats or packed back into sign masks.
#include <cstdint>
#include <vector>

#include "shared/dsp/filters/CFirLpfBase.h"

class CDecimationFilter : public CFirLpfBase {
public:
    static constexpr uint32_t kLine = 512;
    static constexpr uint32_t kMaxTaps = 505;

    explicit CDecimationFilter(uint32_t channels);

    uint32_t GetDownFactor() const override { return static_cast<uint32_t>(factor_); }
    void Reset() override;
    // Must not run before Design has set a factor of at least 1.
    uint32_t Process(const float* const* in, float* const* out, uint32_t count) override;
    using CFirLpfBase::Design;
    // Taps are cut to 511 and then down to the form 8k + 1 (at most 505).
    void Design(int32_t rate, int32_t cutoff, double gainDb, int32_t taps, int32_t factor);

    uint32_t GetTaps() const { return taps_; }
    uint32_t GetChannelCount() const { return channels_; }
    const std::vector<float>& GetResponse() const { return coeffs_; }

    // Takes packed DSD (eight samples a byte, the first in the most significant
    // bit, a set bit +1.0, a clear one -1.0) and gives exactly what Process
    // gives for the expanded floats. Only while AcceptsDsdBytes(); returns the
    // outputs per channel.
    uint32_t ProcessDsd(const uint8_t* const* in, float* const* out, uint32_t bytes);
    // The factor is a multiple of 8 and the next output falls on a byte edge.
    bool AcceptsDsdBytes() const;

    bool IsHalfBand() const { return halfBand_; }
    // Makes a factor-2 stage take the general path, for tests that compare
    // the two paths.
    void SetFactorTwoPathEnabled(bool on) { factorTwoPath_ = on; }

    // Outputs of the last Process call that came from the byte sums (for tests).
    uint32_t LastCallByteOutputs() const { return lastByteOutputs_; }
    // Starts the stream position counter at `position` instead of 0: tests run
    // it across its wrap (only its value modulo the line length matters).
    void StartPositionAt(uint32_t position);

private:
    static constexpr uint32_t kByteChunk = 8192;
    uint32_t processBytes(const float* const* in, float* const* out, uint32_t count);
    uint32_t processFloats(const float* const* in, float* const* out, uint32_t count);
    uint32_t processFactorTwo(const float* const* in, float* const* out, uint32_t count);
    // One channel of processBytes: `outputs` outputs, the first with newest sample g0.
    void bytesChannel(uint32_t c, const float* x, float* y, uint32_t count, int32_t g0, int32_t outputs);
    // One channel of ProcessDsd; false (nothing done) when the history is not all +-1.
    bool dsdChannel(uint32_t c, const uint8_t* x, float* y, uint32_t bytes);

    std::vector<float> byteSums_;      // per group of eight taps, 256 sums
    std::vector<float> staging_;       // history and one chunk of input, contiguous
    std::vector<uint8_t> signs_;       // sign masks of eight samples
    std::vector<int32_t> invalid_;     // running count of groups not wholly +-1
    std::vector<float> dsdSums_;       // byteSums_ indexed by the DSD byte itself
    std::vector<float> dsdRows_;       // a factor-8 stage's sums by byte value, for the 8-lane kernel
    std::vector<uint8_t> dsdBytes_;    // history and one chunk of DSD bytes, contiguous
    std::vector<float> dsdFloats_;     // one chunk expanded, for a history that is not 1-bit
    // After ProcessDsd a channel's newest kLine samples are kept as bytes and
    // its float line is only rebuilt from them when a float path needs it.
    std::vector<std::vector<uint8_t>> byteHistory_;
    std::vector<uint8_t> lineStale_;
    void syncLine(uint32_t c);
    void syncLines();
    std::vector<float> branches_[2];   // a factor-2 stage's history and chunk: even and odd samples
    std::vector<float> oddTaps_;       // taps 1, 3, 5, ... of a half-band stage
    bool halfBand_ = false;
    bool factorTwoPath_ = true;
    uint32_t lastByteOutputs_ = 0;
    std::vector<float> coeffs_ = std::vector<float>(kLine, 0.0f);
    std::vector<std::vector<float>> lines_;   // each stored twice (2 x 512)
    uint32_t channels_;
    // Samples since Reset, and the input position of the next output, modulo
    // 2^32: only their difference and their values modulo the line are read.
    uint32_t writePos_ = 0;
    uint32_t outputPos_ = 0;
    uint32_t taps_ = 0;
    int32_t factor_ = 0;
};
