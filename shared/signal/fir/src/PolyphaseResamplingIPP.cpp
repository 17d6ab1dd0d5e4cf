/*
 * Stages input per channel, lets the primitive produce what the staged samples allow, then slides
 * the unused tail to the front. fill_ counts the staged samples and time_ is the fractional read
 * position; all channels share both, so they advance in step. Design() and Reset() end in prime(),
 * which restarts the stream from silence.
 */
#include "shared/signal/fir/PolyphaseResamplingIPP.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/fpu/FpuGuard.h"

PolyphaseResamplingIPP::PolyphaseResamplingIPP(uint16_t channels)
    : channels_(channels),
      buffers_(channels, std::vector<float>(kBufferSamples, 0.0f)),
      scratch_(channels, std::vector<float>(8, 0.0f)) {}

float PolyphaseResamplingIPP::KaiserAlpha(float a) {
    if (a <= 21.0f) return 0.0f;
    if (a >= 50.0f) return 0.1102f * (a - 8.7f);
    return 0.5842f * std::pow(a - 21.0f, 0.4f) + 0.07886f * (a - 21.0f);
}

int32_t PolyphaseResamplingIPP::Design(uint32_t rate, int32_t cutoff, float attenuationDb, uint32_t taps, uint32_t up,
                                       uint32_t down, float gainDb) {
    up_ = up ? up : 1;
    down_ = down ? down : 1;
    // 48 and 49 taps both give a history of 25 and a length of 48.
    history_ = taps / 2 + 1;
    length_ = (taps / 2) * 2;
    // Integer arithmetic: the product has to fit 32 bits and the division drops any remainder.
    // 44100 * 160 / 147 gives exactly 48000.
    outputRate_ = rate * up_ / down_;
    alpha_ = KaiserAlpha(attenuationDb);
    // The cutoff is relative to half the lower of the two rates: 20000 Hz between 44100 and 48000
    // Hz gives about 0.907.
    rollf_ = static_cast<float>(2.0 * cutoff / std::min(rate, outputRate_));
    resampler_.init(rate, outputRate_, std::max<uint32_t>(length_, 2), rollf_, alpha_);
    gain_ = gainDb == 0.0f ? 1.0f : static_cast<float>(std::pow(10.0, gainDb * 0.05));
    return prime();
}

int32_t PolyphaseResamplingIPP::Reset() { return prime(); }

int32_t PolyphaseResamplingIPP::prime() {
    for (auto& b : buffers_) std::fill(b.begin(), b.end(), 0.0f);
    fill_ = static_cast<int32_t>(history_);
    time_ = history_;
    // history - 1 zero samples taken from the buffers themselves: no output,
    // and 2 x history - 1 zeros staged, so an input sample reaches the
    // filter's centre (length / 2) x up / down output samples after it enters.
    const int32_t primer = static_cast<int32_t>(history_) - 1;
    std::vector<const float*> in(channels_);
    std::vector<float*> out(channels_);
    std::vector<std::vector<float>> zeros(channels_, std::vector<float>(history_, 0.0f));
    for (uint16_t c = 0; c < channels_; ++c) {
        in[c] = zeros[c].data();
        out[c] = scratch_[c].data();
    }
    // Process() stages nothing for a count of 0: stage the primer by hand then.
    if (primer == 0) return 0;
    return Process(in.data(), out.data(), primer);
}

int32_t PolyphaseResamplingIPP::Process(const float* const* in, float* const* out, int32_t count) {
    if (count <= 0 || channels_ == 0) return 0;
    platform::ScopedDspFloatMode mode;
    int32_t total = 0, produced = 0;
    const int32_t h = static_cast<int32_t>(history_);
    while (total < count) {
        const int32_t n = std::min(count - total, static_cast<int32_t>(kBufferSamples) - fill_);
        double t = time_;
        int32_t outCount = 0;
        for (uint16_t c = 0; c < channels_; ++c) {
            float* buf = buffers_[c].data();
            std::memcpy(buf + fill_, in[c] + total, size_t(n) * sizeof(float));
            // Each channel starts from the shared position; time_ and fill_ may change only after
            // the channel loop.
            t = time_;
            // Leaves h samples unread at the end as look-ahead for the filter. With h = 25, fill_
            // = 49 and n = 100, len is 149 - 25 - 25 = 99.
            const int32_t len = fill_ + n - static_cast<int32_t>(t) - h;
            outCount = static_cast<int32_t>(resampler_.process(buf, len, out[c] + produced, gain_, &t));
            const int32_t from = static_cast<int32_t>(t) - h;
            std::memmove(buf, buf + from, size_t(h - static_cast<int32_t>(t) + fill_ + n) * sizeof(float));
        }
        // The move puts the read position back at index h. In that example, a returned t of 124.3
        // drops 99 samples, leaving fill_ = 50 and time_ = 25.3.
        fill_ = h + fill_ + n - static_cast<int32_t>(t);
        time_ = t - std::trunc(t) + h;
        total += n;
        produced += outCount;
    }
    return produced;
}
