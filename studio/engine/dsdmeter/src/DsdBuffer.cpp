/*
 * Widens blocks of 1-bit audio to floats in place, so that gain, fades and a low-pass can work on
 * them. A state per channel travels with the samples: silent means the whole array is zero, which
 * lets later steps skip it, as-read means it still holds plain +1/-1 values, and processed means
 * it no longer need do so. fillFrom sets the state, and the gain, fade and filter steps read and
 * update it. The fade calculator turns a block's position into a start gain and a per-sample
 * slope, the form applyFade takes.
 */
#include <studio/engine/dsdmeter/DsdBuffer.h>

#include <algorithm>
#include <cstring>

#include <studio/engine/dsdmeter/DsdTables.h>
#include <shared/audiofile/AudioHelpers.h>
#include <shared/dsp/helpers/AudioHelpers.h>
#include <shared/signal/fir/LinearPhaseLpfIPP.h>
#include <platform/dsd/DsdIdle.h>

namespace Nerix {

namespace {
// The idle byte 0x96 as the eight floats it stands for.
constexpr float kIdleFloats[8] = {1, -1, -1, 1, -1, 1, 1, -1};
}  // namespace

DsdBuffer::DsdBuffer(uint32_t capacitySamples, uint16_t channels)
    : channels_(channels, std::vector<uint8_t>(capacitySamples / 8, platform::kDsdIdleByte)), capacity_(capacitySamples) {
    // These pointers stay valid only while the channel vectors are not resized.
    for (auto& c : channels_) pointers_.push_back(c.data());
}

// Each call copies from the start of the buffer, as no read position is kept; destinations needs
// one pointer per channel.
uint32_t DsdBuffer::read(uint8_t* const* destinations, uint32_t samples) {
    samples = std::min(samples, capacity_);
    dsp::CopyChannelBytes(static_cast<uint16_t>(pointers_.size()), destinations, pointers_.data(), samples / 8);
    return samples;
}

//==============================================================================
DsdWideBuffer::DsdWideBuffer(uint16_t channels) : states_(channels, kWideSilent), ramp_(new float[kLength]()) {
    for (uint16_t c = 0; c < channels; ++c) {
        // The trailing () zeroes the array, which the initial silent state relies on.
        data_.emplace_back(new float[kLength]());
        pointers_.push_back(data_.back().get());
        bytePointers_.push_back(reinterpret_cast<uint8_t*>(data_.back().get()));
    }
}

uint32_t DsdWideBuffer::fillFrom(DsdSource& source, uint32_t samples) {
    // Whole bytes only: a request for 1027 samples becomes 1024.
    samples = std::min(samples, kLength) / 8 * 8;
    const uint16_t sourceChannels = std::min(source.getNumChannels(), getNumChannels());
    // The source writes its bytes at the start of each float array; one with
    // more channels than this buffer would write past the pointer list.
    uint8_t* const* bytes = bytePointers_.data();
    uint32_t got = samples > 0 && sourceChannels == source.getNumChannels() ? source.read(bytePointers_.data(), samples) : 0;
    got = std::min(got, samples) / 8 * 8;
    if (got == 0) {
        for (size_t c = 0; c < data_.size(); ++c) {
            std::fill_n(pointers_[c], kLength, 0.0f);
            states_[c] = kWideSilent;
        }
        return 0;
    }
    for (size_t c = 0; c < data_.size(); ++c) {
        float* f = pointers_[c];
        // In place: the expansion runs back to front, so no byte is
        // overwritten before it is widened.
        if (c < sourceChannels) audiofile::ExpandDsdToFloat(1, &f, &bytes[c], got / 8, 0);
        // A channel the source does not have is all idle.
        for (uint32_t k = c < sourceChannels ? got : 0; k < kLength; k += 8) std::memcpy(f + k, kIdleFloats, sizeof kIdleFloats);
        states_[c] = kWideAsRead;
    }
    return got;
}

void DsdWideBuffer::clear() {
    for (size_t c = 0; c < data_.size(); ++c)
        if (states_[c] != kWideSilent) {
            // Zeroes the full length, not just the samples last read, because the silent state
            // vouches for the entire array.
            std::fill_n(pointers_[c], kLength, 0.0f);
            states_[c] = kWideSilent;
        }
}

void DsdWideBuffer::applyGain(float g) {
    if (g == 1.0f) return;
    for (size_t c = 0; c < data_.size(); ++c) {
        if (states_[c] == kWideSilent) continue;
        float* f = pointers_[c];
        if (g == 0.0f) {
            std::fill_n(f, kLength, 0.0f);
            states_[c] = kWideSilent;
        } else if (g == -1.0f) {
            // Negation maps +1/-1 onto itself, so the state can stay as it was.
            for (uint32_t i = 0; i < kLength; ++i) f[i] = -f[i];
        } else {
            for (uint32_t i = 0; i < kLength; ++i) f[i] *= g;
            states_[c] = kWideProcessed;
        }
    }
}

float DsdWideBuffer::applyFade(float s, float d, int curve) {
    if (d == 0.0f) {
        const float g = std::clamp(s, 0.0f, 1.0f);
        applyGain(g);
        return g;
    }
    // The ramp is clamped at 1, so a rise that starts there changes nothing.
    if (d > 0.0f && s >= 1.0f) return 1.0f;
    if (d < 0.0f && s <= 0.0f) {
        applyGain(0.0f);
        return 0.0f;
    }
    float* r = ramp_.get();
    for (uint32_t i = 0; i < kLength; ++i) {
        const float v = std::clamp(s + d * float(i), 0.0f, 1.0f);
        // Curve 1 squares the clamped ramp: from s = -0.2 with d = 1/2048, sample 1433 has v =
        // 0.4997 and a gain of about 0.25.
        r[i] = curve == 1 ? v * v : v;
    }
    for (size_t c = 0; c < data_.size(); ++c) {
        if (states_[c] == kWideSilent) continue;
        float* f = pointers_[c];
        for (uint32_t i = 0; i < kLength; ++i) f[i] *= r[i];
        states_[c] = kWideProcessed;
    }
    // The end value is linear, without the square, so it can serve as the next block's s.
    return std::clamp(s + float(kLength) * d, 0.0f, 1.0f);
}

uint32_t DsdWideBuffer::applyFilter(DsdWideBufferProcessor& processor, uint32_t samples) {
    return processor.process(pointers_.data(), states_.data(), std::min(samples, kLength));
}

//==============================================================================
DsdFilter::DsdFilter(uint16_t channels) : flushCounts_(channels, kFlushSamples) {
    for (uint16_t c = 0; c < channels; ++c) {
        auto f = std::make_unique<LinearPhaseLpfIPP>(1);
        f->Design(2822400, 68000, 35.0f, 73, 0.0f);
        filters_.push_back(std::move(f));
    }
}

// Defined here because destroying the unique_ptr elements needs the complete filter type.
DsdFilter::~DsdFilter() = default;

uint32_t DsdFilter::process(float* const* channels, int32_t* states, uint32_t n) {
    for (size_t i = 0; i < filters_.size(); ++i) {
        const uint32_t add = states[i] == kWideSilent ? n : 0;
        // Decided before this block is counted, so the silent block that brings the count up to
        // kFlushSamples is still filtered and lets the tail out.
        bool skip = flushCounts_[i] >= kFlushSamples;
        if (add == 0) {
            flushCounts_[i] = 0;
            skip = false;
        }
        flushCounts_[i] = std::min(flushCounts_[i] + add, kFlushSamples);
        if (skip) continue;
        float* ch = channels[i];
        filters_[i]->Process(&ch, &ch, int32_t(n));
        states[i] = kWideProcessed;
    }
    return n;
}

void DsdFilter::reset() {
    for (auto& f : filters_) f->Reset();
    // With its history cleared a filter has no tail left, so silence can be skipped at once.
    std::fill(flushCounts_.begin(), flushCounts_.end(), kFlushSamples);
}

//==============================================================================
void FadeCoeffCalculate::calculate(int64_t p, uint32_t n) {
    position = p;
    blockEnd = p + int64_t(n);
    if (p >= fadeInStart + fadeInLength) {
        if (blockEnd < fadeOutEnd - fadeOutLength) {
            gain = 1.0f;
            slope = 0.0f;
        } else if (p < fadeOutEnd) {
            // A zero length gives slope -1: three samples before the end the gain is 3, which
            // clamps to 1, and it reaches 0 exactly at the end.
            slope = fadeOutLength != 0 ? -1.0f / float(fadeOutLength) : -1.0f;
            gain = float(p - fadeOutEnd) * slope;
        } else {
            gain = 0.0f;
            slope = 0.0f;
        }
    } else if (blockEnd >= fadeInStart) {
        slope = fadeInLength != 0 ? 1.0f / float(fadeInLength) : 1.0f;
        // May start below 0: with a start of 1000 and a length of 4000, p = 600 gives -0.1, and
        // applyFade's clamp keeps that part silent.
        gain = float(p - fadeInStart) * slope;
    } else {
        gain = 0.0f;
        slope = 0.0f;
    }
}

}  // namespace Nerix
