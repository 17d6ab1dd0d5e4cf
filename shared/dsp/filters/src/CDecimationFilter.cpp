#include "shared/dsp/filters/CDecimationFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "platform/dsd/DsdExpand.h"
#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"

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
        // A factor-8 stage's rows for the 8-lane kernel (dsdEightOutputs):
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

namespace {

// Eight outputs of a factor-8 stage side by side, one per lane, without
// gathers (slow on many AVX2 processors). Byte k adds its group sum to every
// output whose window holds it, and consecutive outputs take consecutive
// bytes: output p (the byte before its newest sample) takes from byte k the
// sum of group p - k, and the newest sample's +-h0 from byte p + 1 ("group
// -1"). So each byte's row, its values for groups -1 .. G - 1 between seven
// zeros on either side, read from an offset, is the vector of what byte k
// gives eight consecutive outputs. Going through the bytes oldest first, each
// lane adds its groups from the last to the first and then the newest
// sample: the scalar loop's order. The zeros add nothing: a sum that starts
// from +0 never becomes -0, and x + 0 is x for every other x.
template <uint32_t Blocks>
__attribute__((target("avx2"), always_inline)) inline void dsdRowBlocks(const float* rows, uint32_t shift,
                                                                       uint32_t groups, const uint8_t* top,
                                                                       float* y) {
    // Unrolled, so that the blocks' sums stay in registers.
    __m256 v[Blocks];
#pragma GCC unroll 8
    for (uint32_t b = 0; b < Blocks; ++b) v[b] = _mm256_setzero_ps();
    // Byte i of the span, from the oldest (top + 1 - groups), gives lane l of
    // block b the row's value at groups + 7 - i + l (+ 8 b, from the byte 8 b
    // later); the blocks' chains are independent and run interleaved.
    const uint8_t* oldest = top + 1 - groups;
    for (uint32_t i = 0; i < groups + 8; ++i) {
        const float* at = rows + (groups + 7 - i);
#pragma GCC unroll 8
        for (uint32_t b = 0; b < Blocks; ++b)
            v[b] = _mm256_add_ps(v[b], _mm256_loadu_ps(at + (size_t{oldest[i + 8 * b]} << shift)));
    }
#pragma GCC unroll 8
    for (uint32_t b = 0; b < Blocks; ++b) _mm256_storeu_ps(y + 8 * b, v[b]);
}

// Every whole eight outputs from q on, four blocks at a time while they last.
// `top` points at the byte right before the first output's newest sample;
// returns the next q.
__attribute__((target("avx2"))) uint32_t dsdEightOutputs(const float* rows, uint32_t shift, uint32_t groups,
                                                         const uint8_t* top, uint32_t q, uint32_t chunk, float* y,
                                                         uint32_t& n) {
    for (; q + 31 < chunk; q += 32, top += 32, n += 32) dsdRowBlocks<4>(rows, shift, groups, top, y + n);
    for (; q + 7 < chunk; q += 8, top += 8, n += 8) dsdRowBlocks<1>(rows, shift, groups, top, y + n);
    return q;
}

}  // namespace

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
    const platform::vec::Isa isa = platform::vec::kernels().isa;
    // AVX-512 runs the 8-lane rows too: a 16-lane form needs rows with
    // fifteen zeros on either side, and their larger table made it slower.
    const bool eightWide = isa >= platform::vec::Isa::Avx2;
    uint32_t g = (outputPos_ - w) & (kLine - 1);   // the next output's newest sample, from the chunk's start
    uint32_t n = 0;
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t chunk = std::min(kByteChunk / 8, bytes - done);
        std::memcpy(buf + groups, x + done, chunk);
        // Output with newest sample g: that sample is the first of byte g / 8,
        // the `groups` bytes before it are its window's byte groups.
        uint32_t q = g / 8;
        if (step == 1 && eightWide)
            q = dsdEightOutputs(dsdRows_.data(), rowShift(groups), groups, buf + groups + q - 1, q, chunk, y, n);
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

// Eight outputs of a factor-2 stage, one per lane, from the stage's two
// polyphase branches. Each lane repeats the one-output kernel's additions in
// its order: taps k = 16m + l feed the partial sum s0[l] and 16m + 8 + l feed
// s1[l] (l < 8), an 8-tap block at the end feeds s0 alone; then
// v[l] = s0[l] + s1[l], w[j] = v[j] + v[j + 4], (w0 + w2) + (w1 + w3), the
// scalar tail in order, and the centre tap. The sample t (staging index, t
// even in branch 0) of output i is branch[t & 1][t / 2 + i]. `g` is the
// staging index of output 0's oldest sample. In a half-band stage the taps
// at even k are exactly zero and their partial sums stay +0.
__attribute__((target("avx2"))) void factorTwoOctet(const float* h, uint32_t n, bool halfBand,
                                                    const float* const branch[2], uint32_t g, uint32_t i0,
                                                    float* y) {
    // The eight windows' samples t: one load of branch[t & 1] from t / 2 + i0.
    auto at = [branch, i0](uint32_t t) { return branch[t & 1] + t / 2 + i0; };
    const uint32_t blocks = n / 16, eight = n % 16 >= 8;
    __m256 v[8];
    for (uint32_t l = 0; l < 8; ++l) {
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
        if (!halfBand || l % 2 == 1) {
            // Tap k = 16m + l reads lo at g + k and hi at g + 2n - k: each moves
            // eight places of its branch per block, and the s1 tap k + 8 four.
            const float* lo = at(g + l);
            const float* hi = at(g + 2 * n - l);
            const float* tap = h + l;
            for (uint32_t m = 0; m < blocks; ++m, lo += 8, hi -= 8, tap += 16) {
                s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_broadcast_ss(tap),
                                                     _mm256_add_ps(_mm256_loadu_ps(lo), _mm256_loadu_ps(hi))));
                s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_broadcast_ss(tap + 8),
                                                     _mm256_add_ps(_mm256_loadu_ps(lo + 4), _mm256_loadu_ps(hi - 4))));
            }
            if (eight)
                s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_broadcast_ss(tap),
                                                     _mm256_add_ps(_mm256_loadu_ps(lo), _mm256_loadu_ps(hi))));
        }
        v[l] = _mm256_add_ps(s0, s1);
    }
    __m256 w[4];
    for (uint32_t j = 0; j < 4; ++j) w[j] = _mm256_add_ps(v[j], v[j + 4]);
    __m256 r = _mm256_add_ps(_mm256_add_ps(w[0], w[2]), _mm256_add_ps(w[1], w[3]));
    for (uint32_t k = 16 * blocks + 8 * eight; k < n; ++k)
        if (!halfBand || k % 2 == 1)
            r = _mm256_add_ps(r, _mm256_mul_ps(_mm256_broadcast_ss(h + k), _mm256_add_ps(_mm256_loadu_ps(at(g + k)),
                                                                                         _mm256_loadu_ps(at(g + 2 * n - k)))));
    _mm256_storeu_ps(y, _mm256_add_ps(r, _mm256_mul_ps(_mm256_broadcast_ss(h + n), _mm256_loadu_ps(at(g + n)))));
}

// factorTwoOctet for two octets side by side, outputs i0 .. i0 + 15. The
// second octet's samples lie eight places of each branch after the first's,
// so a block the first reads going forward the second reads one block earlier,
// and a block the second reads going back the first reads one block later:
// each vector is loaded once for both, and each tap broadcast once. Each
// lane's additions are factorTwoOctet's, in its order.
__attribute__((target("avx2"))) void factorTwoPair(const float* h, uint32_t n, bool halfBand,
                                                   const float* const branch[2], uint32_t g, uint32_t i0, float* y) {
    auto at = [branch, i0](uint32_t t) { return branch[t & 1] + t / 2 + i0; };
    const uint32_t blocks = n / 16, eight = n % 16 >= 8;
    __m256 va[8], vb[8];
    for (uint32_t l = 0; l < 8; ++l) {
        __m256 s0a = _mm256_setzero_ps(), s1a = _mm256_setzero_ps();
        __m256 s0b = _mm256_setzero_ps(), s1b = _mm256_setzero_ps();
        if (!halfBand || l % 2 == 1) {
            const float* lo = at(g + l);
            const float* hi = at(g + 2 * n - l);
            const float* tap = h + l;
            // The first octet's block m: lo + 8 m and hi - 8 m; the second's:
            // lo + 8 (m + 1) and hi - 8 (m - 1).
            __m256 lo0 = _mm256_loadu_ps(lo), lo4 = _mm256_loadu_ps(lo + 4);
            __m256 hiPrev0 = _mm256_loadu_ps(hi + 8), hiPrev4 = _mm256_loadu_ps(hi + 4);
            for (uint32_t m = 0; m < blocks; ++m, lo += 8, hi -= 8, tap += 16) {
                const __m256 loNext0 = _mm256_loadu_ps(lo + 8), loNext4 = _mm256_loadu_ps(lo + 12);
                const __m256 hi0 = _mm256_loadu_ps(hi), hi4 = _mm256_loadu_ps(hi - 4);
                const __m256 t0 = _mm256_broadcast_ss(tap), t8 = _mm256_broadcast_ss(tap + 8);
                s0a = _mm256_add_ps(s0a, _mm256_mul_ps(t0, _mm256_add_ps(lo0, hi0)));
                s1a = _mm256_add_ps(s1a, _mm256_mul_ps(t8, _mm256_add_ps(lo4, hi4)));
                s0b = _mm256_add_ps(s0b, _mm256_mul_ps(t0, _mm256_add_ps(loNext0, hiPrev0)));
                s1b = _mm256_add_ps(s1b, _mm256_mul_ps(t8, _mm256_add_ps(loNext4, hiPrev4)));
                lo0 = loNext0;
                lo4 = loNext4;
                hiPrev0 = hi0;
                hiPrev4 = hi4;
            }
            if (eight) {
                const __m256 t0 = _mm256_broadcast_ss(tap);
                s0a = _mm256_add_ps(s0a, _mm256_mul_ps(t0, _mm256_add_ps(lo0, _mm256_loadu_ps(hi))));
                s0b = _mm256_add_ps(s0b, _mm256_mul_ps(t0, _mm256_add_ps(_mm256_loadu_ps(lo + 8), hiPrev0)));
            }
        }
        va[l] = _mm256_add_ps(s0a, s1a);
        vb[l] = _mm256_add_ps(s0b, s1b);
    }
    __m256 wa[4], wb[4];
    for (uint32_t j = 0; j < 4; ++j) {
        wa[j] = _mm256_add_ps(va[j], va[j + 4]);
        wb[j] = _mm256_add_ps(vb[j], vb[j + 4]);
    }
    __m256 ra = _mm256_add_ps(_mm256_add_ps(wa[0], wa[2]), _mm256_add_ps(wa[1], wa[3]));
    __m256 rb = _mm256_add_ps(_mm256_add_ps(wb[0], wb[2]), _mm256_add_ps(wb[1], wb[3]));
    for (uint32_t k = 16 * blocks + 8 * eight; k < n; ++k)
        if (!halfBand || k % 2 == 1) {
            const __m256 t = _mm256_broadcast_ss(h + k);
            const float* lo = at(g + k);
            const float* hi = at(g + 2 * n - k);
            ra = _mm256_add_ps(ra, _mm256_mul_ps(t, _mm256_add_ps(_mm256_loadu_ps(lo), _mm256_loadu_ps(hi))));
            rb = _mm256_add_ps(rb, _mm256_mul_ps(t, _mm256_add_ps(_mm256_loadu_ps(lo + 8), _mm256_loadu_ps(hi + 8))));
        }
    const __m256 centre = _mm256_broadcast_ss(h + n);
    const float* mid = at(g + n);
    _mm256_storeu_ps(y, _mm256_add_ps(ra, _mm256_mul_ps(centre, _mm256_loadu_ps(mid))));
    _mm256_storeu_ps(y + 8, _mm256_add_ps(rb, _mm256_mul_ps(centre, _mm256_loadu_ps(mid + 8))));
}

// factorTwoOctet for sixteen outputs, where the processor has AVX-512: the
// same additions in the same order in every lane.
__attribute__((target("avx512f,avx512vl,avx512bw"))) void factorTwoSixteen(const float* h, uint32_t n, bool halfBand,
                                                                         const float* const branch[2], uint32_t g,
                                                                         uint32_t i0, float* y) {
    auto at = [branch, i0](uint32_t t) { return branch[t & 1] + t / 2 + i0; };
    const uint32_t blocks = n / 16, eight = n % 16 >= 8;
    __m512 v[8];
    for (uint32_t l = 0; l < 8; ++l) {
        __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
        if (!halfBand || l % 2 == 1) {
            const float* lo = at(g + l);
            const float* hi = at(g + 2 * n - l);
            const float* tap = h + l;
            for (uint32_t m = 0; m < blocks; ++m, lo += 8, hi -= 8, tap += 16) {
                s0 = _mm512_add_ps(s0, _mm512_mul_ps(_mm512_set1_ps(*tap),
                                                     _mm512_add_ps(_mm512_loadu_ps(lo), _mm512_loadu_ps(hi))));
                s1 = _mm512_add_ps(s1, _mm512_mul_ps(_mm512_set1_ps(tap[8]),
                                                     _mm512_add_ps(_mm512_loadu_ps(lo + 4), _mm512_loadu_ps(hi - 4))));
            }
            if (eight)
                s0 = _mm512_add_ps(s0, _mm512_mul_ps(_mm512_set1_ps(*tap),
                                                     _mm512_add_ps(_mm512_loadu_ps(lo), _mm512_loadu_ps(hi))));
        }
        v[l] = _mm512_add_ps(s0, s1);
    }
    __m512 w[4];
    for (uint32_t j = 0; j < 4; ++j) w[j] = _mm512_add_ps(v[j], v[j + 4]);
    __m512 r = _mm512_add_ps(_mm512_add_ps(w[0], w[2]), _mm512_add_ps(w[1], w[3]));
    for (uint32_t k = 16 * blocks + 8 * eight; k < n; ++k)
        if (!halfBand || k % 2 == 1)
            r = _mm512_add_ps(r, _mm512_mul_ps(_mm512_set1_ps(h[k]), _mm512_add_ps(_mm512_loadu_ps(at(g + k)),
                                                                                  _mm512_loadu_ps(at(g + 2 * n - k)))));
    _mm512_storeu_ps(y, _mm512_add_ps(r, _mm512_mul_ps(_mm512_set1_ps(h[n]), _mm512_loadu_ps(at(g + n)))));
}

// factorTwoPair sixteen lanes wide: outputs i0 .. i0 + 31, the second
// sixteen's samples sixteen places of each branch (two blocks) after the
// first's, so the first's forward blocks are read two blocks ahead for the
// second and the second's backward blocks two blocks later by the first.
__attribute__((target("avx512f,avx512vl,avx512bw"))) void factorTwoSixteenPair(const float* h, uint32_t n,
                                                                             bool halfBand,
                                                                             const float* const branch[2], uint32_t g,
                                                                             uint32_t i0, float* y) {
    auto at = [branch, i0](uint32_t t) { return branch[t & 1] + t / 2 + i0; };
    const uint32_t blocks = n / 16, eight = n % 16 >= 8;
    __m512 va[8], vb[8];
    for (uint32_t l = 0; l < 8; ++l) {
        __m512 s0a = _mm512_setzero_ps(), s1a = _mm512_setzero_ps();
        __m512 s0b = _mm512_setzero_ps(), s1b = _mm512_setzero_ps();
        if (!halfBand || l % 2 == 1) {
            const float* lo = at(g + l);
            const float* hi = at(g + 2 * n - l);
            const float* tap = h + l;
            // Forward blocks m and m + 1, backward blocks m - 1 and m - 2.
            __m512 lo0 = _mm512_loadu_ps(lo), lo4 = _mm512_loadu_ps(lo + 4);
            __m512 loNext0 = _mm512_loadu_ps(lo + 8), loNext4 = _mm512_loadu_ps(lo + 12);
            __m512 hiPrev0 = _mm512_loadu_ps(hi + 8), hiPrev4 = _mm512_loadu_ps(hi + 4);
            __m512 hiBack0 = _mm512_loadu_ps(hi + 16), hiBack4 = _mm512_loadu_ps(hi + 12);
            for (uint32_t m = 0; m < blocks; ++m, lo += 8, hi -= 8, tap += 16) {
                const __m512 ahead0 = _mm512_loadu_ps(lo + 16), ahead4 = _mm512_loadu_ps(lo + 20);
                const __m512 hi0 = _mm512_loadu_ps(hi), hi4 = _mm512_loadu_ps(hi - 4);
                const __m512 t0 = _mm512_set1_ps(*tap), t8 = _mm512_set1_ps(tap[8]);
                s0a = _mm512_add_ps(s0a, _mm512_mul_ps(t0, _mm512_add_ps(lo0, hi0)));
                s1a = _mm512_add_ps(s1a, _mm512_mul_ps(t8, _mm512_add_ps(lo4, hi4)));
                s0b = _mm512_add_ps(s0b, _mm512_mul_ps(t0, _mm512_add_ps(ahead0, hiBack0)));
                s1b = _mm512_add_ps(s1b, _mm512_mul_ps(t8, _mm512_add_ps(ahead4, hiBack4)));
                lo0 = loNext0;
                lo4 = loNext4;
                loNext0 = ahead0;
                loNext4 = ahead4;
                hiBack0 = hiPrev0;
                hiBack4 = hiPrev4;
                hiPrev0 = hi0;
                hiPrev4 = hi4;
            }
            if (eight) {
                const __m512 t0 = _mm512_set1_ps(*tap);
                s0a = _mm512_add_ps(s0a, _mm512_mul_ps(t0, _mm512_add_ps(lo0, _mm512_loadu_ps(hi))));
                s0b = _mm512_add_ps(s0b, _mm512_mul_ps(t0, _mm512_add_ps(_mm512_loadu_ps(lo + 16), hiBack0)));
            }
        }
        va[l] = _mm512_add_ps(s0a, s1a);
        vb[l] = _mm512_add_ps(s0b, s1b);
    }
    __m512 wa[4], wb[4];
    for (uint32_t j = 0; j < 4; ++j) {
        wa[j] = _mm512_add_ps(va[j], va[j + 4]);
        wb[j] = _mm512_add_ps(vb[j], vb[j + 4]);
    }
    __m512 ra = _mm512_add_ps(_mm512_add_ps(wa[0], wa[2]), _mm512_add_ps(wa[1], wa[3]));
    __m512 rb = _mm512_add_ps(_mm512_add_ps(wb[0], wb[2]), _mm512_add_ps(wb[1], wb[3]));
    for (uint32_t k = 16 * blocks + 8 * eight; k < n; ++k)
        if (!halfBand || k % 2 == 1) {
            const __m512 t = _mm512_set1_ps(h[k]);
            const float* lo = at(g + k);
            const float* hi = at(g + 2 * n - k);
            ra = _mm512_add_ps(ra, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(lo), _mm512_loadu_ps(hi))));
            rb = _mm512_add_ps(rb, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(lo + 16), _mm512_loadu_ps(hi + 16))));
        }
    const __m512 centre = _mm512_set1_ps(h[n]);
    const float* mid = at(g + n);
    _mm512_storeu_ps(y, _mm512_add_ps(ra, _mm512_mul_ps(centre, _mm512_loadu_ps(mid))));
    _mm512_storeu_ps(y + 16, _mm512_add_ps(rb, _mm512_mul_ps(centre, _mm512_loadu_ps(mid + 16))));
}

}  // namespace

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
    const bool octets = k.isa >= platform::vec::Isa::Avx2, sixteens = k.isa == platform::vec::Isa::Avx512;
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
            uint32_t i = 0;
            if (sixteens) {
                for (; i + 32 <= outputs; i += 32) factorTwoSixteenPair(h, half, halfBand_, branch, g, i, y + i);
                for (; i + 16 <= outputs; i += 16) factorTwoSixteen(h, half, halfBand_, branch, g, i, y + i);
            }
            if (octets) {
                for (; i + 16 <= outputs; i += 16) factorTwoPair(h, half, halfBand_, branch, g, i, y + i);
                for (; i + 8 <= outputs; i += 8) factorTwoOctet(h, half, halfBand_, branch, g, i, y + i);
            }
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
    // Without the 8-lane form only a half-band stage gains from the branches.
    if (factor_ == 2 && factorTwoPath_ && (halfBand_ || platform::vec::kernels().isa >= platform::vec::Isa::Avx2))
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
