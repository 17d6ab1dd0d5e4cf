/*
 * Hands audio to the writer, adding dither where the output word is shorter than the source.
 * SetWriter has to come first, since it derives the dither scale, and for noise shaping the filter
 * and rounding offset, from the writer's format; without a writer the write calls return 0.
 * WriteInt and WriteFloat either pass the buffers on or call the virtual AddDither, the step that
 * noise shaping replaces.
 */
#include "shared/dsp/dither/AudioRecorderOutputProcess.h"

#include "shared/dsp/helpers/AudioHelpers.h"

#include <algorithm>
#include <cmath>

namespace {

// A multiplier one above a multiple of 4 and an odd increment give the generator its full period
// of 2^32; new values must keep both properties.
constexpr uint32_t kMultiplier = 196314165u;
constexpr uint32_t kIncrement = 907633515u;

// The product is formed unsigned because it is meant to wrap, and signed overflow would be
// undefined.
int32_t step(int32_t g) { return static_cast<int32_t>(static_cast<uint32_t>(g) * kMultiplier + kIncrement); }

// Noise-shaping filters by rate; coefficient j weighs the error of j + 1 frames ago.
constexpr float k44100[] = {-2.56611f, 3.9481f, -4.79784f, 4.93415f, -4.19708f, 2.9046f, -1.63391f, 0.72051f, -0.1875f};
constexpr float k48000[] = {-2.48764f, 3.64192f, -4.26833f, 4.32497f, -3.69128f, 2.60922f, -1.52449f, 0.68188f, -0.16338f};
constexpr float k88200[] = {-2.88462f, 4.74373f, -5.2223f, 4.03013f, -2.15205f, 0.73473f, -0.12465f};
constexpr float k96000[] = {-2.81916f, 4.4538f, -4.632f, 3.31257f, -1.59952f, 0.47657f, -0.06631f};

}  // namespace

// ---- none ----

uint32_t CAudioRecorderOutputProcessNone::WriteDsd(uint8_t** channels, uint32_t bits) {
    return writer_ ? writer_->WriteDsd(channels, bits) : 0;
}
uint32_t CAudioRecorderOutputProcessNone::WriteInt(int32_t** channels, uint32_t frames) {
    return writer_ ? writer_->WriteInt(channels, frames) : 0;
}
uint32_t CAudioRecorderOutputProcessNone::WriteFloat(float** channels, uint32_t frames) {
    return writer_ ? writer_->WriteFloat(channels, frames) : 0;
}

// ---- TPDF ----

void CAudioRecorderOutputProcessTpdfDither::SetWriter(CAudioRecorderOutput* writer) {
    writer_ = writer;
    // A generator spans about +-2^31, so this scale brings it to +-2^-bits, half a step. For 16
    // bits the scale is 2^-47 and each generator stays within 2^-16, where one step is 2^-15.
    scale_ = writer ? 1.0 / std::ldexp(1.0, writer->GetBitsPerSample() + 31) : 0.0;
}

uint32_t CAudioRecorderOutputProcessTpdfDither::WriteDsd(uint8_t** channels, uint32_t bits) {
    return writer_ ? writer_->WriteDsd(channels, bits) : 0;
}

uint32_t CAudioRecorderOutputProcessTpdfDither::WriteInt(int32_t** channels, uint32_t frames) {
    if (!writer_) return 0;
    if (writer_->IsFloat() || sourceBits_ <= writer_->GetBitsPerSample()) return writer_->WriteInt(channels, frames);
    // To floats in place (x 2^-31), then dithered like float input.
    dsp::Int32ToFloatChannels(writer_->GetChannels(), reinterpret_cast<float* const*>(channels), channels, frames);
    return AddDither(reinterpret_cast<float**>(channels), frames);
}

uint32_t CAudioRecorderOutputProcessTpdfDither::WriteFloat(float** channels, uint32_t frames) {
    if (!writer_) return 0;
    if (writer_->IsFloat()) return writer_->WriteFloat(channels, frames);
    return AddDither(channels, frames);
}

float CAudioRecorderOutputProcessTpdfDither::nextDither() {
    generator1_ = step(generator1_);
    generator2_ = step(generator2_);
    return static_cast<float>(generator2_ * scale_ + scale_ * generator1_);
}

// One dither value serves all channels of a frame, so the generators advance per frame, not per
// sample.
uint32_t CAudioRecorderOutputProcessTpdfDither::AddDither(float** channels, uint32_t frames) {
    const uint16_t n = writer_->GetChannels();
    for (uint32_t i = 0; i < frames; ++i) {
        const float d = nextDither();
        for (uint16_t c = 0; c < n; ++c) channels[c][i] += d;
    }
    return writer_->WriteFloat(channels, frames);
}

// ---- noise-shaped ----

void CAudioRecorderOutputProcessNoiseShapedDither::SetWriter(CAudioRecorderOutput* writer) {
    CAudioRecorderOutputProcessTpdfDither::SetWriter(writer);
    // Cleared before the early return, so no filter of an earlier writer stays in use.
    filter_ = nullptr;
    filterLength_ = 0;
    roundingOffset_ = 0;
    if (!writer) return;
    switch (writer->GetSampleRate()) {
        case 44100: filter_ = k44100, filterLength_ = 9; break;
        case 48000: filter_ = k48000, filterLength_ = 9; break;
        case 88200: case 176400: case 352800: filter_ = k88200, filterLength_ = 7; break;
        case 96000: case 192000: case 384000: filter_ = k96000, filterLength_ = 7; break;
        default: break;   // no shaping: TPDF with rounding
    }
    const uint16_t bits = writer->GetBitsPerSample();
    // Half a step of the target word in 32-bit units: for 16 bits 2^31 >> 16 = 32768, half of
    // 65536. At 32 bits nothing is dropped.
    roundingOffset_ = bits >= 32 ? 0 : (int64_t{1} << 31) >> bits;
}

// Clears the error history, which SetWriter leaves alone; the dither generators run on.
void CAudioRecorderOutputProcessNoiseShapedDither::Reset() {
    for (auto& h : history_) std::fill(std::begin(h), std::end(h), 0.0f);
    position_ = 0;
}

// Feeds each frame's quantising error, weighted by the filter, into later frames. The integers
// overwrite the floats in the same buffers, hence WriteInt at the end.
uint32_t CAudioRecorderOutputProcessNoiseShapedDither::AddDither(float** channels, uint32_t frames) {
    const uint16_t n = writer_->GetChannels();
    const int bits = std::clamp<int>(writer_->GetBitsPerSample(), 1, 32);
    const int shift = 32 - bits;
    for (uint32_t i = 0; i < frames; ++i) {
        const float d = nextDither();
        for (uint16_t c = 0; c < n; ++c) {
            float e = channels[c][i];
            // The history is kept for two channels; further ones are dithered and rounded only.
            if (c < 2)
                for (uint32_t j = 0; j < filterLength_; ++j)
                    e += filter_[j] * history_[c][(position_ + 1 + j) & (kHistory - 1)];
            // Limiting e before the error is taken from it keeps the stored error small when the
            // signal overloads.
            e = std::clamp(e, -1.0f, 1.0f);
            int64_t v = static_cast<int64_t>((e + d) * 2147483648.0f) + roundingOffset_;
            // e + d can pass full scale, so the sum is held in 64 bits and limited before the low
            // bits go; at 16 bits the largest result is 32767 * 65536.
            v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
            // The shift rounds down, which with the offset already added means to the nearest
            // step: 40000 + 32768 = 72768 becomes 65536, and 30000 becomes 0.
            v = (v >> shift) * (int64_t{1} << shift);
            reinterpret_cast<int32_t*>(channels[c])[i] = static_cast<int32_t>(v);
            if (c < 2)
                history_[c][position_ & (kHistory - 1)] =
                    static_cast<float>(double(v) * (1.0 / 2147483648.0) - e);
        }
        // Counting down puts the error of j + 1 frames ago at position_ + 1 + j. Wrapping below 0
        // is harmless because the history length 16 divides 2^32.
        --position_;
    }
    return writer_->WriteInt(reinterpret_cast<int32_t**>(channels), frames);
}
