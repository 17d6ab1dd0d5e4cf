/*
 * Convolves a mono input with a long response for one or two outputs, at a delay the block size
 * sets rather than the response length. The head handles the first taps in block-sized partitions;
 * the tail handles the rest in partitions of a longer period, spreading its work over the blocks
 * of that period. A reverb on top keeps the response at two sample rates, picks the one for the
 * current rate, and stages arbitrary call lengths into blocks. Its lock keeps processing apart
 * from a change of convolver.
 */
#include <mastrix/dsp/PartitionedConvolver.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <vector>

#include "RealFft.h"

namespace mastrix {

using detail::AlignedFloats;
using detail::ComplexMultiply;
using detail::ComplexMultiplyAccumulate;
using detail::RealFft;

namespace {

bool shapeOk(uint32_t channels, uint32_t block) {
    return (channels == 1 || channels == 2) && block >= 16 && std::has_single_bit(block);
}

// Integer division truncates towards zero, which already is the ceiling for a negative a:
// ceilDiv(5, 4) = 2, ceilDiv(-5, 4) = -1. b must be positive.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// Spectra of the response's pieces [start + k len, start + (k + 1) len),
// zero-padded to 2 len, with the inverse FFT's 1 / (2 len) folded in.
void partitionSpectra(const RealFft& fft, const float* h, uint32_t start, uint32_t end, uint32_t len,
                      uint32_t count, float* spectra) {
    const uint32_t n = fft.size(), stride = fft.spectrumStride();
    AlignedFloats piece(n);
    const float scale = 1.0f / float(n);
    for (uint32_t k = 0; k < count; ++k) {
        std::fill(piece.data(), piece.data() + n, 0.0f);
        const uint32_t from = start + k * len;
        // The last piece may be short and pieces past the end are all zeros; the test also keeps
        // end - from from wrapping.
        const uint32_t take = from < end ? std::min(len, end - from) : 0;
        for (uint32_t j = 0; j < take; ++j) piece[j] = h[from + j] * scale;
        fft.Forward(piece.data(), spectra + size_t{k} * stride);
    }
}

}  // namespace

// ---- head ----

struct ConvolverHead::State {
    uint32_t channels, block, partitions;
    // Must stay declared before the buffers, whose initializers ask it for the spectrum stride.
    RealFft fft;
    AlignedFloats history, spectrum, work;
    struct Channel {
        AlignedFloats spectra, accumulators;
        uint32_t base = 0;
    };
    std::vector<Channel> ch;

    State(uint32_t c, uint32_t b, uint32_t p)
        : channels(c), block(b), partitions(p), fft(2 * b), history(2 * b), spectrum(fft.spectrumStride()),
          work(2 * b), ch(c) {
        for (auto& x : ch) {
            x.spectra = AlignedFloats(size_t{p} * fft.spectrumStride());
            x.accumulators = AlignedFloats(size_t{p} * fft.spectrumStride());
        }
    }
};

ConvolverHead::ConvolverHead() = default;
ConvolverHead::~ConvolverHead() = default;

uint32_t ConvolverHead::GetPartitionCount() const { return s_ ? s_->partitions : 0; }

// The old state goes first, so a failed build leaves the head empty. The response is only read
// here; its spectra are what is kept.
bool ConvolverHead::Build(const float* const* response, uint32_t channels, uint32_t length, uint32_t block) {
    s_.reset();
    if (!shapeOk(channels, block) || length == 0) return false;
    const uint32_t p = (length + block - 1) / block;
    s_ = std::make_unique<State>(channels, block, p);
    for (uint32_t c = 0; c < channels; ++c)
        partitionSpectra(s_->fft, response[c], 0, length, block, p, s_->ch[c].spectra.data());
    return true;
}

// Needs a successful Build, as s_ is used unchecked.
void ConvolverHead::Process(const float* x, float* const* out) {
    State& s = *s_;
    const uint32_t b = s.block, stride = s.fft.spectrumStride(), bins = b + 1;
    // Overlap-save: the transform sees the previous block followed by the new one, and the new
    // block then moves to the front for the next call.
    std::memcpy(s.history.data() + b, x, b * sizeof(float));
    s.fft.Forward(s.history.data(), s.spectrum.data());
    std::memcpy(s.history.data(), x, b * sizeof(float));
    for (uint32_t c = 0; c < s.channels; ++c) {
        auto& ch = s.ch[c];
        const uint32_t p = s.partitions;
        // Frequency-domain delay line as a ring: slot k of this block is the
        // slot k + 1 of the last one plus X H_k; the old slot 0 becomes slot P - 1.
        ch.base = (ch.base + 1) % p;
        auto slot = [&](uint32_t k) { return ch.accumulators.data() + size_t{(ch.base + k) % p} * stride; };
        auto spectrum = [&](uint32_t k) { return ch.spectra.data() + size_t{k} * stride; };
        for (uint32_t k = 0; k + 1 < p; ++k) ComplexMultiplyAccumulate(slot(k), s.spectrum.data(), spectrum(k), bins);
        // Overwrites instead of accumulating, which discards what the ring's oldest slot still
        // held.
        ComplexMultiply(slot(p - 1), s.spectrum.data(), spectrum(p - 1), bins);
        // Slot 0 is not needed after its inverse transform (which overwrites it)
        // unless it is also the last slot, which the next block sets anew.
        s.fft.Inverse(slot(0), s.work.data());
        // The first half of the inverse is spoiled by circular wrap-around; only the second half
        // is the true convolution.
        const float* y = s.work.data() + b;
        for (uint32_t n = 0; n < b; ++n) out[c][n] = dry_ * x[n] + wet_ * y[n];
    }
}

// ---- tail ----

// The tail keeps the spectra of its last Q input periods rather than Q
// running accumulators: the products X_{p-j} H_j are the same, but each one
// streams two arrays instead of reading and writing a third, which is what
// bounds a long response's speed. The partial sum for the next period's output
// stays in one cache-resident buffer.
struct PartitionedConvolver::Tail {
    // t is the period in samples and also the partition length, q the number of partitions after
    // the head.
    uint32_t t, q;
    RealFft fft;
    struct Channel {
        uint32_t phase = 0;
        // input and output span two periods: input holds the previous period and then the one
        // being filled, and only the second half of output is used.
        AlignedFloats input, spectra, history, sum, output;
        uint32_t newest = 0;  // history slot of the latest input period's spectrum
        uint32_t cursor = 0;  // next partition of the spread multiply-accumulates
    };
    std::vector<Channel> ch;
    AlignedFloats headOut[2];

    Tail(uint32_t channels, uint32_t block, uint32_t tLen, uint32_t qCount)
        : t(tLen), q(qCount), fft(2 * tLen), ch(channels) {
        const size_t stride = fft.spectrumStride();
        for (auto& c : ch) {
            c.input = AlignedFloats(2 * tLen);
            c.spectra = AlignedFloats(qCount * stride);
            c.history = AlignedFloats(std::max<size_t>(qCount, 1) * stride);
            c.sum = AlignedFloats(stride);
            c.output = AlignedFloats(2 * tLen);
        }
        for (auto& h : headOut) h = AlignedFloats(block);
    }
    // The spectrum of the input period `age` periods before the newest.
    float* past(Channel& c, uint32_t age) const {
        // Adding q before subtracting keeps the unsigned index from wrapping below zero.
        return c.history.data() + size_t{(c.newest + q - age) % q} * fft.spectrumStride();
    }
    float* partition(Channel& c, uint32_t j) const { return c.spectra.data() + size_t{j} * fft.spectrumStride(); }
};

PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

// Doubles f until the multiply-accumulates per block, which shrink with f, weigh less than a term
// growing with the logarithm of the period, then steps back once; the result is at least 4. For
// 480000 taps in blocks of 256, f = 8, 16 and 32 score 65, 4 and -11, so 16 is returned.
uint32_t PartitionedConvolver::ChooseBlocksPerPeriod(uint32_t length, uint32_t block) {
    uint32_t f = 8;
    for (;;) {
        const int64_t t = int64_t{block} * f;
        const int64_t bits = std::bit_width(static_cast<uint64_t>(t));
        const int64_t m = ceilDiv(int64_t{length} - t, t) - 1;
        const int64_t k = m <= 0 ? -1 : ceilDiv(m, f - 2) - 1;
        if (2 * k - bits + 1 < 0) break;
        f *= 2;
    }
    return f / 2;
}

bool PartitionedConvolver::Build(const float* const* response, uint32_t channels, uint32_t length, uint32_t block,
                                 uint32_t blocksPerPeriod) {
    // Stays false on every early return, which turns ProcessBlock into a no-op.
    built_ = false;
    tail_.reset();
    if (!shapeOk(channels, block) || length == 0) return false;
    channels_ = channels;
    block_ = block;
    f_ = blocksPerPeriod ? blocksPerPeriod : ChooseBlocksPerPeriod(length, block);
    // Two blocks of each period are taken by transforms and the other f_ - 2 share the products,
    // so f_ - 2 must not be zero. A power of two keeps the tail's FFT size one as well.
    if (f_ < 4 || !std::has_single_bit(f_)) return false;
    const uint32_t t = f_ * block;
    // The head takes the first t taps, because a period's spectrum exists only once that period is
    // complete. With t = 1024 and 3000 taps, 1976 remain and q_ is 2.
    q_ = length > t ? (length - t + t - 1) / t : 0;
    if (!head_.Build(response, channels, std::min(length, t), block)) return false;
    head_.SetDryGain(0.0f);
    head_.SetWetGain(1.0f);
    tail_ = std::make_unique<Tail>(channels, block, t, q_);
    if (q_ > 0) {
        macsPerPhase_ = (q_ - 1) / (f_ - 2);
        // Blocks before this phase do one extra product. For f_ = 8 and q_ = 12, 11 products over
        // 6 phases give 1 each and 5 left over, so phases 2 to 6 do two and phase 7 does one.
        firstLightPhase_ = (q_ - 1) % (f_ - 2) + 2;
        for (uint32_t c = 0; c < channels; ++c)
            partitionSpectra(tail_->fft, response[c], t, length, t, q_, tail_->ch[c].spectra.data());
    } else {
        macsPerPhase_ = 0;
        firstLightPhase_ = 2;
    }
    // The channels run half a period apart, so their transforms never share a block.
    for (uint32_t c = 0; c < channels; ++c) tail_->ch[c].phase = c * f_ / channels;
    built_ = true;
    return true;
}

uint32_t PartitionedConvolver::GetPhase(uint32_t channel) const {
    return tail_ && channel < channels_ ? tail_->ch[channel].phase : 0;
}

void PartitionedConvolver::ClearAccumulators() {
    if (!tail_) return;
    // Phase and cursor are left alone, so the half-period offset between the channels survives.
    for (auto& c : tail_->ch) {
        for (AlignedFloats* f : {&c.history, &c.sum, &c.output}) std::fill(f->data(), f->data() + f->size(), 0.0f);
    }
}

// x must not overlap out: channel 0's output is written before channel 1 reads x. Without a
// successful Build, out is not written at all.
void PartitionedConvolver::ProcessBlock(const float* x, float* const* out) {
    if (!built_) return;
    Tail& tl = *tail_;
    const uint32_t b = block_, t = tl.t, q = q_;
    float* headOut[2] = {tl.headOut[0].data(), tl.headOut[1].data()};
    head_.Process(x, headOut);
    const uint32_t bins = t + 1;
    for (uint32_t c = 0; c < channels_; ++c) {
        auto& ch = tl.ch[c];
        const uint32_t i = ch.phase;
        const uint32_t next = (i + 1) % f_;
        if (q > 0) {
            std::memcpy(ch.input.data() + t + size_t{i} * b, x, b * sizeof(float));
            if (next == 0) {
                // The period's input is complete: its spectrum joins the history.
                ch.newest = (ch.newest + 1) % q;
                tl.fft.Forward(ch.input.data(), tl.past(ch, 0));
                // The finished period becomes the first half of the next transform, before new
                // blocks overwrite the second half.
                std::memcpy(ch.input.data(), ch.input.data() + t, t * sizeof(float));
            } else if (next == 1) {
                // Output spectrum = X_p H_0 + the sum of X_{p-j} H_j, j >= 1,
                // gathered over the last period's phases.
                ComplexMultiplyAccumulate(ch.sum.data(), tl.past(ch, 0), tl.partition(ch, 0), bins);
                tl.fft.Inverse(ch.sum.data(), ch.output.data());
                std::fill(ch.sum.data(), ch.sum.data() + tl.fft.spectrumStride(), 0.0f);
                // Partition 0 is left out of the spread work because it needs the spectrum of the
                // period still being filled.
                ch.cursor = 1;
            } else {
                // Partition j meets the spectrum of the period j - 1 before the
                // newest: the next output's X_{p+1-j} H_j.
                uint32_t macs = macsPerPhase_ + (next < firstLightPhase_ ? 1 : 0);
                for (; macs > 0 && ch.cursor < q; --macs, ++ch.cursor)
                    ComplexMultiplyAccumulate(ch.sum.data(), tl.past(ch, ch.cursor - 1), tl.partition(ch, ch.cursor),
                                              bins);
            }
        }
        const float* h = headOut[c];
        float* o = out[c];
        if (q > 0) {
            // Read after the branch above, since the block at phase 0 already plays from the
            // output that branch has just computed.
            const float* y = ch.output.data() + t + size_t{i} * b;
            for (uint32_t n = 0; n < b; ++n) o[n] = dry_ * x[n] + wet_ * (h[n] + y[n]);
        } else {
            for (uint32_t n = 0; n < b; ++n) o[n] = dry_ * x[n] + wet_ * h[n];
        }
        ch.phase = next;
    }
}

// ---- reverb ----

namespace {
// 147/160 is the step from 96000 to 88200 Hz.
constexpr uint32_t kResampledRoom = SamplingReverb::kMaxResponseSamples / 160 * 147 + SamplingReverb::kResamplerTail + 16;
}

SamplingReverb::SamplingReverb() {
    resampler_.Design(kResponseRate, 44100, 144.0f, 240, 147, 160, 0.0f);
    for (int c = 0; c < 2; ++c) {
        response96_[c] = ZeroedBuffer<float>(kMaxResponseSamples + kResamplerTail);
        response88_[c] = ZeroedBuffer<float>(kResampledRoom);
    }
}

SamplingReverb::~SamplingReverb() = default;

// The arrays are filled without lock_. Process can run meanwhile, as the convolver holds spectra
// and not pointers to them, but SetRate reads them through Rebuild and must not overlap this call.
// A refused response also drops the previous one.
bool SamplingReverb::LoadImpulseResponse(const float* const* channels, uint32_t rate, uint32_t length) {
    // Only what the previous response wrote is zeroed again: the rest was
    // never written and is zero without being made resident.
    const size_t written96 = std::min<size_t>(length96_, kMaxResponseSamples + kResamplerTail);
    const size_t written88 = std::min<size_t>(size_t(length88_) + 64, kResampledRoom);
    for (int c = 0; c < 2; ++c) {
        std::fill(response96_[c].data(), response96_[c].data() + written96, 0.0f);
        std::fill(response88_[c].data(), response88_[c].data() + written88, 0.0f);
    }
    length88_ = 0;
    if (rate != kResponseRate || channels == nullptr || channels[0] == nullptr || channels[1] == nullptr ||
        length > kMaxResponseSamples) {
        std::lock_guard guard(lock_);
        convolver_.reset();
        length96_ = 0;
        return false;
    }
    for (int c = 0; c < 2; ++c) std::copy(channels[c], channels[c] + length, response96_[c].data());
    length96_ = length;
    // The zeros after the response flush the resampler's filter.
    const float* in[2] = {response96_[0].data(), response96_[1].data()};
    float* out[2] = {response88_[0].data(), response88_[1].data()};
    length88_ = static_cast<uint32_t>(resampler_.Process(in, out, static_cast<int32_t>(length + kResamplerTail)));
    // Clears the filter's memory so that the next response does not start with remains of this
    // one.
    resampler_.Reset();
    std::lock_guard guard(lock_);
    convolver_.reset();
    Rebuild();
    return true;
}

void SamplingReverb::SetRate(uint32_t rate) {
    std::lock_guard guard(lock_);
    // An unchanged rate keeps the convolver and its sounding tail.
    if (rate == rate_) return;
    convolver_.reset();
    rate_ = rate;
    Rebuild();
}

// Must be called with lock_ held. Rates other than 96000 and 88200 leave no convolver, and Process
// then gives silence.
void SamplingReverb::Rebuild() {
    std::memset(inStaging_, 0, sizeof inStaging_);
    std::memset(outStaging_, 0, sizeof outStaging_);
    fill_ = 0;
    convolver_.reset();
    const float* h[2];
    uint32_t length = 0;
    if (rate_ == 96000 && length96_ > 0) {
        h[0] = response96_[0].data();
        h[1] = response96_[1].data();
        length = length96_;
    } else if (rate_ == 88200 && length88_ > kResamplerDelay) {
        // Skips the resampler's delay so that the response starts on time; the condition above
        // keeps the length from wrapping.
        h[0] = response88_[0].data() + kResamplerDelay;
        h[1] = response88_[1].data() + kResamplerDelay;
        length = length88_ - kResamplerDelay;
    }
    if (length == 0) return;
    auto conv = std::make_unique<PartitionedConvolver>();
    if (!conv->Build(h, 2, length, kBlock)) return;
    conv->SetDryGain(0.0f);
    conv->SetWetGain(1.0f);
    convolver_ = std::move(conv);
}

void SamplingReverb::Reset() {
    std::lock_guard guard(lock_);
    std::memset(inStaging_, 0, sizeof inStaging_);
    std::memset(outStaging_, 0, sizeof outStaging_);
    fill_ = 0;
    if (convolver_) convolver_->ClearAccumulators();
}

// One input feeds both outputs. What is handed out was computed from the previous full block, so
// the result lags by kBlock samples whatever the call lengths.
void SamplingReverb::Process(const float* x, float* const* out, uint32_t count) {
    std::lock_guard guard(lock_);
    if (!convolver_) {
        std::fill(out[0], out[0] + count, 0.0f);
        std::fill(out[1], out[1] + count, 0.0f);
        return;
    }
    float* staged[2] = {outStaging_[0], outStaging_[1]};
    for (uint32_t done = 0; done < count;) {
        // Stops at the block's edge, so ProcessBlock sees only full blocks.
        const uint32_t piece = std::min(kBlock - fill_, count - done);
        std::memcpy(inStaging_ + fill_, x + done, piece * sizeof(float));
        for (int c = 0; c < 2; ++c) std::memcpy(out[c] + done, outStaging_[c] + fill_, piece * sizeof(float));
        fill_ += piece;
        done += piece;
        if (fill_ == kBlock) {
            convolver_->ProcessBlock(inStaging_, staged);
            fill_ = 0;
        }
    }
}

}  // namespace mastrix
