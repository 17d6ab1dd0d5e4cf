#pragma once
// Per-block buffers of the studio's playback path: a block of DSD bytes per
// channel, and the same block widened to one float per bit so that gain,
// fades and the gain filter can be applied before the output stage turns it
// back into 1-bit data.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <studio/engine/dsdbuffer/DsdSource.h>

class LinearPhaseLpfIPP;

namespace Nerix {

class DsdBuffer : public DsdSource {
public:
    DsdBuffer(uint32_t capacitySamples, uint16_t channels);
    uint16_t getNumChannels() const override { return uint16_t(channels_.size()); }
    // Copies samples/8 bytes per channel (at most the capacity); returns the samples copied.
    uint32_t read(uint8_t* const* destinations, uint32_t samples) override;

    uint8_t* const* channelPointers() { return pointers_.data(); }
    uint32_t capacity() const { return capacity_; }

private:
    std::vector<std::vector<uint8_t>> channels_;
    std::vector<uint8_t*> pointers_;
    uint32_t capacity_;
};

// What a wide channel holds: nothing but zeros, the ±1.0 values as read, or
// values that have been scaled or filtered.
enum : int32_t { kWideSilent = 0, kWideAsRead = 1, kWideProcessed = 2 };

class DsdWideBufferProcessor {
public:
    virtual ~DsdWideBufferProcessor() = default;
    // Runs over every channel in place; may change the states; returns samples processed.
    virtual uint32_t process(float* const* channels, int32_t* states, uint32_t samples) = 0;
};

class DsdWideBuffer {
public:
    static constexpr uint32_t kLength = 4096;

    explicit DsdWideBuffer(uint16_t channels);

    // Reads up to `samples` (at most 4096) and widens them; the rest of each
    // channel holds the idle pattern. A source with nothing to give leaves
    // every channel silent. Returns the samples read.
    uint32_t fillFrom(DsdSource& source, uint32_t samples);
    void clear();
    void applyGain(float gain);
    // Fade over the block from `start`, changing by `slope` per sample, linear
    // (curve 0) or squared (curve 1); returns the linear gain after the block.
    float applyFade(float start, float slope, int curve);
    uint32_t applyFilter(DsdWideBufferProcessor& processor, uint32_t samples);

    uint16_t getNumChannels() const { return uint16_t(data_.size()); }
    float* const* channelPointers() { return pointers_.data(); }
    int32_t state(uint16_t channel) const { return channel < states_.size() ? states_[channel] : kWideSilent; }

private:
    std::vector<std::unique_ptr<float[]>> data_;
    std::vector<float*> pointers_;
    std::vector<uint8_t*> bytePointers_;  // the same arrays, as byte storage for a source
    std::vector<int32_t> states_;
    std::unique_ptr<float[]> ramp_;
};

// The gain filter of playback: a 73-tap linear-phase low-pass per channel.
// A channel that falls silent is filtered until the delay line has flushed,
// then skipped until it carries signal again.
class DsdFilter : public DsdWideBufferProcessor {
public:
    static constexpr uint32_t kFlushSamples = 72;

    explicit DsdFilter(uint16_t channels);
    ~DsdFilter() override;
    uint32_t process(float* const* channels, int32_t* states, uint32_t samples) override;
    void reset();

private:
    std::vector<std::unique_ptr<LinearPhaseLpfIPP>> filters_;
    std::vector<uint32_t> flushCounts_;
};

// The player's fade curve per block: the gain at the block start and its
// change per sample. The player writes the four fade fields directly.
struct FadeCoeffCalculate {
    int64_t position = 0;
    int64_t blockEnd = 0;
    int64_t fadeInStart = 0;
    int64_t fadeInLength = 0;
    int64_t fadeOutEnd = INT64_MAX;
    int64_t fadeOutLength = 0;
    float gain = 1.0f;
    float slope = 0.0f;

    void calculate(int64_t blockStart, uint32_t samples);
};

}  // namespace Nerix
