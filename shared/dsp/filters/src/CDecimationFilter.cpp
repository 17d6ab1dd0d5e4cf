#include "shared/dsp/filters/CDecimationFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "platform/dsd/DsdExpand.h"
#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"
#include "DecimationKernels.h"

namespace {

// The floats of one byte value's row in the 8-lane factor-8 kernel: seven
// zeros, the newest sample's +-h0 and the groups' sums, seven zeros, rounded
// up to a power of two, so that a byte's row is found by a shift.
constexpr uint32_t rowShift(uint32_t groups) {
    uint32_t shift = 3;
    while ((1u << shift) < groups + 15) ++shift;
    return shift;
}

}  // namespace

CDecimationFilter::CDecimationFilter(uint32_t channels) : channels_(std::min(channels, kMaxStageChannels)) {
    lines_.assign(channels_, std::vector<float>(2 * kLine + 4, 0.0f));
    byteHistory_.assign(channels_, std::vector<uint8_t>(kLine / 8, 0));
    lineStale_.assign(channels_, 0);
    designer_ = std::make_unique<CFirLpfCoeffs>();
    SetAttenuationDb(100.0);
    designer_->SetSeriesTerms(15);
    CDecimationFilter::Reset();
}

void CDecimationFilter::Design(int32_t rate, int32_t cutoff, double gainDb, int32_t taps, int32_t factor) {
    factor_ = factor;
    uint32_t t = std::min<uint32_t>(static_cast<uint32_t>(std::max(taps, 1)), 511);
    t = ((t - 1) / 8) * 8 + 1;
    taps_ = t;
    CFirLpfBase::Design(static_cast<int32_t>(taps_), rate, cutoff, gainDb);
    std::fill(coeffs_.begin(), coeffs_.end(), 0.0f);
    for (uint32_t i = 0; i < taps_; ++i) coeffs_[i] = static_cast<float>(designer_->GetCoefficient(static_cast<int32_t>(i)));
    // A half-band design: the sinc's zeros fall on every tap an even distance
    // from the centre. Make them exact, and keep the odd taps packed.
    const uint32_t half = (taps_ - 1) / 2;
    halfBand_ = factor_ == 2 && rate > 0 && int64_t{cutoff} * 4 == rate && half % 2 == 0;
    oddTaps_.clear();
    if (halfBand_) {
        for (uint32_t i = 0; i < taps_; ++i)
            if (i != half && (half - i) % 2 == 0) coeffs_[i] = 0.0f;
        for (uint32_t i = 1; i < half; i += 2) oddTaps_.push_back(coeffs_[i]);
        oddTaps_.resize(oddTaps_.size() + 8, 0.0f);
    }
    for (auto& branch : branches_) branch.assign(factor_ == 2 ? (kLine + kByteChunk) / 2 + 16 : 0, 0.0f);
    // Group j holds taps 8j + 1 .. 8j + 8; bit t of a sign mask is the sign of
    // the sample 8j + 8 - t before the newest one (set = -1).
    byteSums_.clear();
    if (factor_ > 0 && factor_ % 8 == 0) {
        const uint32_t groups = (taps_ - 1) / 8;
        byteSums_.assign(size_t{groups} * 256, 0.0f);
        for (uint32_t j = 0; j < groups; ++j)
            for (uint32_t mask = 0; mask < 256; ++mask) {
                double sum = 0.0;
                for (uint32_t t = 0; t < 8; ++t) sum += ((mask >> t) & 1 ? -1.0 : 1.0) * coeffs_[8 * j + 8 - t];
                byteSums_[size_t{j} * 256 + mask] = static_cast<float>(sum);
            }
        staging_.assign(kLine + kByteChunk + 16, 0.0f);
        signs_.assign((kLine + kByteChunk) / 8 + 2, 0);
        invalid_.assign(signs_.size() + 1, 0);
        // A DSD byte b holds, first sample in bit 7, what a sign mask holds
        // with the first sample in bit 0 and set for -1: the mask is the
        // reversed complement of b.
        dsdSums_.assign(byteSums_.size(), 0.0f);
        for (uint32_t j = 0; j < groups; ++j)
            for (uint32_t b = 0; b < 256; ++b) {
                uint32_t mask = 0;
                for (uint32_t t = 0; t < 8; ++t) mask |= ((b >> (7 - t)) & 1 ? 0u : 1u) << t;
                dsdSums_[size_t{j} * 256 + b] = byteSums_[size_t{j} * 256 + mask];
            }
        // A factor-8 stage's rows for the 8-lane kernel (DsdEightOutputs):
        // row b holds, from float 7 on, what byte value b gives an output as
        // its newest sample's byte, then as its group 0, 1, ... byte.
        dsdRows_.clear();
        if (factor_ == 8) {
            const uint32_t stride = 1u << rowShift(groups);
            dsdRows_.assign(size_t{stride} * 256, 0.0f);
            for (uint32_t b = 0; b < 256; ++b) {
                float* row = dsdRows_.data() + size_t{b} * stride + 7;
                row[0] = (b & 0x80) ? coeffs_[0] : -coeffs_[0];
                for (uint32_t j = 0; j < groups; ++j) row[1 + j] = dsdSums_[size_t{j} * 256 + b];
            }
        }
        dsdBytes_.assign(kLine / 8 + kByteChunk / 8, 0);
        dsdFloats_.assign(kByteChunk, 0.0f);
    } else {
        dsdSums_.clear();
        dsdRows_.clear();
    }
    Reset();
}

void CDecimationFilter::Reset() {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    std::fill(lineStale_.begin(), lineStale_.end(), 0);
    writePos_ = 0;
    outputPos_ = 0;
}

void CDecimationFilter::syncLine(uint32_t c) {
    if (!lineStale_[c]) return;
    float* line = lines_[c].data();
    const uint8_t* bytes = byteHistory_[c].data();
    for (uint32_t q = 0; q < kLine / 8; ++q) {
        float v[8];
        platform::ExpandDsdByte(bytes[q], v);
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t at = (writePos_ - kLine + 8 * q + i) & (kLine - 1);
            line[at] = line[at + kLine] = v[i];
        }
    }
    lineStale_[c] = 0;
}

void CDecimationFilter::syncLines() {
    for (uint32_t c = 0; c < channels_; ++c) syncLine(c);
}

void CDecimationFilter::StartPositionAt(uint32_t position) {
    syncLines();
    outputPos_ = position + (outputPos_ - writePos_);
    writePos_ = position;
}

uint32_t CDecimationFilter::Process(const float* const* in, float* const* out, uint32_t count) {
    if (count == 0 || factor_ < 1 || taps_ == 0) return 0;
    syncLines();
    lastByteOutputs_ = 0;
    if (byteSums_.empty()) return processFloats(in, out, count);
    platform::ScopedDspFloatMode mode;
    uint32_t produced = 0;
    const float* inPos[kMaxStageChannels] = {};
    float* outPos[kMaxStageChannels] = {};
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kByteChunk, count - done);
        for (uint32_t c = 0; c < channels_; ++c) {
            inPos[c] = in[c] + done;
            outPos[c] = out[c] + produced;
        }
        produced += processBytes(inPos, outPos, n);
        done += n;
    }
    return produced;
}

uint32_t CDecimationFilter::processBytes(const float* const* in, float* const* out, uint32_t count) {
    const uint32_t w0 = writePos_, o0 = outputPos_;
    const int32_t F = factor_;
    const int32_t g0 = static_cast<int32_t>((o0 - w0) & (kLine - 1));
    const int32_t outputs = g0 < static_cast<int32_t>(count) ? (static_cast<int32_t>(count) - 1 - g0) / F + 1 : 0;
    for (uint32_t c = 0; c < channels_; ++c) bytesChannel(c, in[c], out[c], count, g0, outputs);
    writePos_ = w0 + count;
    outputPos_ = o0 + static_cast<uint32_t>(outputs * F);
    return static_cast<uint32_t>(outputs);
}

void CDecimationFilter::bytesChannel(uint32_t c, const float* x, float* y, uint32_t count, int32_t g0,
                                     int32_t outputs) {
    const auto& k = platform::vec::kernels();
    const uint32_t w0 = writePos_;
    const int32_t F = factor_;
    const int32_t groups = static_cast<int32_t>((taps_ - 1) / 8);
    const uint32_t half = (taps_ - 1) / 2;
    const float* h = coeffs_.data();
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 one = _mm_set1_ps(1.0f);
    float* line = lines_[c].data();
    // Keeps the float line in step for the general path. It runs once the
    // history is staged and before any output is written: `y` may be `x`.
    auto keepLine = [&] {
        for (uint32_t r = count > kLine ? count - kLine : 0; r < count; ++r) {
            const uint32_t i = (w0 + r) & (kLine - 1);
            line[i] = line[i + kLine] = x[r];
        }
    };
    if (outputs <= 0) {
        keepLine();
    } else {
        // Positions relative to w0: the staging holds [p0, last], the bytes [p0, last).
        const int32_t last = g0 + (outputs - 1) * F;
        const int32_t p0 = g0 - 8 * groups;
        for (int32_t r = p0; r < 0; ++r) staging_[r - p0] = line[(w0 + static_cast<uint32_t>(r)) & (kLine - 1)];
        const int32_t from = std::max(0, p0);
        std::memcpy(staging_.data() + (from - p0), x + from, size_t(last + 1 - from) * sizeof(float));
        keepLine();
        const int32_t bytes = (last - p0) / 8;
        int32_t bad = 0;
        for (int32_t q = 0; q < bytes; ++q) {
            const __m128 lo = _mm_loadu_ps(staging_.data() + 8 * q);
            const __m128 hi = _mm_loadu_ps(staging_.data() + 8 * q + 4);
            signs_[q] = static_cast<uint8_t>(_mm_movemask_ps(lo) | (_mm_movemask_ps(hi) << 4));
            const int notOne = _mm_movemask_ps(_mm_cmpneq_ps(_mm_and_ps(lo, absMask), one)) |
                               _mm_movemask_ps(_mm_cmpneq_ps(_mm_and_ps(hi, absMask), one));
            bad += notOne != 0;
            invalid_[q + 1] = bad;
        }
        const float* sums = byteSums_.data();
        for (int32_t o = 0; o < outputs; ++o) {
            const int32_t r = g0 + o * F;
            const int32_t top = o * F / 8 + groups - 1;   // the byte right before this output
            const float newest = staging_[r - p0];
            if (invalid_[top + 1] == invalid_[top + 1 - groups] && std::fabs(newest) == 1.0f) {
                float v = 0.0f;
                for (int32_t j = groups - 1; j >= 0; --j) v += sums[size_t(j) * 256 + signs_[top - j]];
                y[o] = v + h[0] * newest;
                lastByteOutputs_ += c == 0;
            } else {
                const float* hiPtr = staging_.data() + (r - p0);
                y[o] = k.symmetricDot(h, hiPtr - taps_ + 1, hiPtr, half) + h[half] * hiPtr[-static_cast<int32_t>(half)];
            }
        }
    }
}

bool CDecimationFilter::AcceptsDsdBytes() const {
    return !dsdSums_.empty() && taps_ > 0 && ((outputPos_ - writePos_) & 7) == 0;
}

uint32_t CDecimationFilter::ProcessDsd(const uint8_t* const* in, float* const* out, uint32_t bytes) {
    if (bytes == 0 || !AcceptsDsdBytes()) return 0;
    lastByteOutputs_ = 0;
    platform::ScopedDspFloatMode mode;
    const uint32_t w0 = writePos_, o0 = outputPos_;
    const uint32_t F = static_cast<uint32_t>(factor_);
    const uint64_t count = uint64_t{bytes} * 8;
    const uint32_t g0 = (o0 - w0) & (kLine - 1);
    const uint32_t outputs = g0 < count ? static_cast<uint32_t>((count - 1 - g0) / F + 1) : 0;
    for (uint32_t c = 0; c < channels_; ++c) {
        if (dsdChannel(c, in[c], out[c], bytes)) continue;
        // The history still holds samples that are not 1-bit (a faded start):
        // the float path, a chunk at a time, for this channel.
        uint32_t produced = 0;
        for (uint32_t done = 0; done < bytes;) {
            const uint32_t n = std::min(kByteChunk / 8, bytes - done);
            for (uint32_t q = 0; q < n; ++q) platform::ExpandDsdByte(in[c][done + q], dsdFloats_.data() + 8 * q);
            const uint32_t w = writePos_ + done * 8;
            const uint32_t o = o0 + produced * F;
            const int32_t g = static_cast<int32_t>((o - w) & (kLine - 1));
            const int32_t made = g < static_cast<int32_t>(8 * n) ? (static_cast<int32_t>(8 * n) - 1 - g) / factor_ + 1 : 0;
            const uint32_t savedWrite = writePos_;
            writePos_ = w;   // bytesChannel reads the history from here
            bytesChannel(c, dsdFloats_.data(), out[c] + produced, 8 * n, g, made);
            writePos_ = savedWrite;
            produced += static_cast<uint32_t>(made);
            done += n;
        }
    }
    writePos_ = w0 + static_cast<uint32_t>(count);
    outputPos_ = o0 + outputs * F;
    return outputs;
}

bool CDecimationFilter::dsdChannel(uint32_t c, const uint8_t* x, float* y, uint32_t bytes) {
    const uint32_t groups = (taps_ - 1) / 8;
    const uint32_t F = static_cast<uint32_t>(factor_);
    const uint32_t step = F / 8;
    float* line = lines_[c].data();
    uint8_t* buf = dsdBytes_.data();
    // The history's bytes: buf[k] holds the samples 8 (groups - k) .. 8 (groups - k) - 7 before the block.
    uint32_t w = writePos_;
    uint8_t* kept = byteHistory_[c].data();
    const bool fromBytes = lineStale_[c] != 0;
    if (fromBytes) {
        std::memcpy(buf, kept + kLine / 8 - groups, groups);
    } else {
        for (uint32_t k = 0; k < groups; ++k) {
            uint32_t b = 0;
            for (uint32_t i = 0; i < 8; ++i) {
                const float v = line[(w - 8 * (groups - k) + i) & (kLine - 1)];
                if (v != 1.0f && v != -1.0f) return false;
                b |= (v > 0.0f ? 1u : 0u) << (7 - i);
            }
            buf[k] = static_cast<uint8_t>(b);
        }
    }
    const float* sums = dsdSums_.data();
    const float h0 = coeffs_[0];
    const auto eightOutputs = platform::vec::kernels().isa >= platform::vec::Isa::Avx2
                                  ? decimation_detail::DsdEightOutputsAvx2
                                  : decimation_detail::DsdEightOutputsSse2;
    uint32_t g = (outputPos_ - w) & (kLine - 1);   // the next output's newest sample, from the chunk's start
    uint32_t n = 0;
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t chunk = std::min(kByteChunk / 8, bytes - done);
        std::memcpy(buf + groups, x + done, chunk);
        // Output with newest sample g: that sample is the first of byte g / 8,
        // the `groups` bytes before it are its window's byte groups.
        uint32_t q = g / 8;
        if (step == 1)
            q = eightOutputs(dsdRows_.data(), rowShift(groups), groups, buf + groups + q - 1, q, chunk, y, n);
        // Four outputs side by side: four independent chains of additions,
        // each in the same order as a single output's.
        for (; q + 3 * step < chunk; q += 4 * step) {
            const uint8_t* t0 = buf + groups + q - 1;
            const uint8_t* t1 = t0 + step;
            const uint8_t* t2 = t1 + step;
            const uint8_t* t3 = t2 + step;
            float v0 = 0.0f, v1 = 0.0f, v2 = 0.0f, v3 = 0.0f;
            for (uint32_t j = groups; j-- > 0;) {
                const float* row = sums + size_t{j} * 256;
                const ptrdiff_t back = -static_cast<ptrdiff_t>(j);
                v0 += row[t0[back]];
                v1 += row[t1[back]];
                v2 += row[t2[back]];
                v3 += row[t3[back]];
            }
            y[n++] = v0 + h0 * (t0[1] & 0x80 ? 1.0f : -1.0f);
            y[n++] = v1 + h0 * (t1[1] & 0x80 ? 1.0f : -1.0f);
            y[n++] = v2 + h0 * (t2[1] & 0x80 ? 1.0f : -1.0f);
            y[n++] = v3 + h0 * (t3[1] & 0x80 ? 1.0f : -1.0f);
        }
        for (; q < chunk; q += step) {
            const uint8_t* top = buf + groups + q - 1;
            float v = 0.0f;
            for (uint32_t j = groups; j-- > 0;) v += sums[size_t{j} * 256 + top[-static_cast<int32_t>(j)]];
            y[n++] = v + h0 * (top[1] & 0x80 ? 1.0f : -1.0f);
        }
        std::memmove(buf, buf + chunk, groups);
        g = 8 * (q - chunk);
        done += chunk;
    }
    lastByteOutputs_ += c == 0 ? n : 0;
    // Keep the newest samples as bytes; the float line follows when a float
    // path needs it. That needs a whole line of 1-bit history: the block
    // itself, or bytes kept before.
    constexpr uint32_t kKept = kLine / 8;
    if (fromBytes || bytes >= kKept) {
        if (bytes >= kKept) {
            std::memcpy(kept, x + bytes - kKept, kKept);
        } else {
            std::memmove(kept, kept + bytes, kKept - bytes);
            std::memcpy(kept + kKept - bytes, x, bytes);
        }
        lineStale_[c] = 1;
        return true;
    }
    // Keep the float line in step for the general path.
    const uint32_t keep = std::min(bytes, kLine / 8);
    for (uint32_t q = bytes - keep; q < bytes; ++q) {
        float v[8];
        platform::ExpandDsdByte(x[q], v);
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t at = (w + 8 * q + i) & (kLine - 1);
            line[at] = line[at + kLine] = v[i];
        }
    }
    return true;
}

namespace {

// Splits n samples into the even-indexed and the odd-indexed ones.
void deinterleave(const float* x, uint32_t n, float* even, float* odd) {
    uint32_t s = 0;
    for (; 2 * s + 8 <= n; s += 4) {
        const __m128 a = _mm_loadu_ps(x + 2 * s), b = _mm_loadu_ps(x + 2 * s + 4);
        _mm_storeu_ps(even + s, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(odd + s, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; 2 * s + 1 < n; ++s) {
        even[s] = x[2 * s];
        odd[s] = x[2 * s + 1];
    }
    if (n % 2) even[n / 2] = x[n - 1];
}

}  // namespace

uint32_t CDecimationFilter::processFactorTwo(const float* const* in, float* const* out, uint32_t count) {
    platform::ScopedDspFloatMode mode;
    const auto& k = platform::vec::kernels();
    const uint32_t T = taps_, half = (taps_ - 1) / 2, history = T - 1;
    const float* h = coeffs_.data();
    uint32_t produced = 0;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kByteChunk, count - done);
        const uint32_t w = writePos_, o = outputPos_;
        // Staging index s is the sample w - history + s: the history, then the
        // chunk. Output i's oldest sample sits at g + 2 i, its newest at
        // g + 2 i + history.
        const uint32_t g = (o - w) & (kLine - 1);
        const uint32_t outputs = g < n ? (n - 1 - g) / 2 + 1 : 0;
        for (uint32_t c = 0; c < channels_; ++c) {
            float* line = lines_[c].data();
            const float* x = in[c] + done;
            float* y = out[c] + produced;
            float* even = branches_[0].data();
            float* odd = branches_[1].data();
            // history is even: the line's samples, then the chunk's.
            const float* past = line + ((w - history) & (kLine - 1));   // contiguous: the line is stored twice
            deinterleave(past, history, even, odd);
            deinterleave(x, n, even + history / 2, odd + history / 2);
            // The float line keeps the newest samples for the next call (y may
            // be x); every path reads at most the taps' span back from it.
            const uint32_t keep = std::min(n, history);
            for (uint32_t r = n - keep; r < n;) {
                const uint32_t i = (w + r) & (kLine - 1);
                const uint32_t run = std::min(n - r, kLine - i);
                std::memcpy(line + i, x + r, run * sizeof(float));
                std::memcpy(line + i + kLine, x + r, run * sizeof(float));
                r += run;
            }
            const float* branch[2] = {even, odd};
            const decimation_detail::FactorTwoInput input{h, half, halfBand_, {even, odd}, g};
            uint32_t i = 0;
            if (k.isa == platform::vec::Isa::Avx512) i = decimation_detail::FactorTwoAvx512(input, i, outputs, y);
            if (k.isa >= platform::vec::Isa::Avx2) i = decimation_detail::FactorTwoAvx2(input, i, outputs, y);
            else i = decimation_detail::FactorTwoSse2(input, i, outputs, y);
            for (; i < outputs; ++i) {
                // One output: its windows as contiguous runs of the branches.
                const uint32_t oldest = g + 2 * i, newest = oldest + history;
                const float centre = branch[(oldest + half) & 1][(oldest + half) / 2];
                float r;
                if (halfBand_) {
                    // The odd taps: samples oldest + 1 + 2j forward, newest - 1 - 2j back.
                    r = k.halfBandDot(oddTaps_.data(), branch[(oldest + 1) & 1] + (oldest + 1) / 2,
                                      branch[(newest - 1) & 1] + (newest - 1) / 2, half);
                } else {
                    // The general kernel reads the window in the line's own order
                    // (at most seven such outputs a chunk).
                    float window[kLine];
                    for (uint32_t t = 0; t < T; ++t) window[t] = branch[(oldest + t) & 1][(oldest + t) / 2];
                    r = k.symmetricDot(h, window, window + history, half);
                }
                y[i] = r + h[half] * centre;
            }
        }
        writePos_ = w + n;
        outputPos_ = o + 2 * outputs;
        produced += outputs;
        done += n;
    }
    return produced;
}

uint32_t CDecimationFilter::processFloats(const float* const* in, float* const* out, uint32_t count) {
    if (factor_ == 2 && factorTwoPath_)
        return processFactorTwo(in, out, count);
    platform::ScopedDspFloatMode mode;
    const auto& k = platform::vec::kernels();
    const uint32_t T = taps_, half = (taps_ - 1) / 2;
    const float* h = coeffs_.data();
    uint32_t w = writePos_, o = outputPos_;
    uint32_t produced = 0;
    for (uint32_t c = 0; c < channels_; ++c) {
        w = writePos_;
        o = outputPos_;
        float* line = lines_[c].data();
        const float* x = in[c];
        float* y = out[c];
        uint32_t next = 0, n = 0;
        auto store = [&](uint32_t upTo) {   // stores inputs next .. upTo - 1
            for (; next < upTo; ++next, ++w) {
                const uint32_t i = w & (kLine - 1);
                line[i] = line[i + kLine] = x[next];
            }
        };
        uint32_t g = (o - w) & (kLine - 1);
        const uint32_t span = 3 * static_cast<uint32_t>(factor_);
        const bool batches = T + span <= kLine;   // four windows stay within the line
        while (g < count) {
            if (batches && g + span < count && (o & (kLine - 1)) + span < kLine) {
                // Four outputs at once, each summed exactly as a single one.
                store(g + span + 1);
                const float* newest = line + (o & (kLine - 1)) + kLine;
                float r[4];
                k.symmetricDot4(h, newest - T + 1, newest, half, static_cast<uint32_t>(factor_), r);
                for (uint32_t i = 0; i < 4; ++i)
                    y[n++] = r[i] + h[half] * newest[static_cast<int32_t>(i * factor_) - static_cast<int32_t>(half)];
                o += 4 * static_cast<uint32_t>(factor_);
                g += 4 * static_cast<uint32_t>(factor_);
                continue;
            }
            store(g + 1);
            const float* newest = line + (o & (kLine - 1)) + kLine;
            y[n++] = k.symmetricDot(h, newest - T + 1, newest, half) + h[half] * newest[-static_cast<int32_t>(half)];
            o += static_cast<uint32_t>(factor_);
            g += static_cast<uint32_t>(factor_);
        }
        store(count);
        produced = n;
    }
    writePos_ = w;
    outputPos_ = o;
    return produced;
}
