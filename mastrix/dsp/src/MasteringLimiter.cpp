/*
 * Limits a stereo signal in place, in blocks of n_ samples. Incoming samples fill an input block
 * while the previous block's result is handed out, so the output lags by n_ samples. Each full
 * block goes through peak detection, a sliding maximum, a gain target, release smoothing and a
 * window average of the gain; one gain serves both channels. The tail of the peak and gain
 * histories is carried from block to block.
 */
#include <mastrix/dsp/MasteringLimiter.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace mastrix {

namespace {
constexpr float kSmallestNormalFloat = 1.1754944e-38f;

// sum of a[i] * b[i]: single-precision products summed in double.
[[gnu::target("avx2")]] double dotAvx2(const float* a, const float* b, uint32_t n) {
    // Callers must check kHaveAvx2 first. The main loop takes 8 products at a time and the plain
    // loop the rest: 513 values leave 1, 471 leave 7.
    __m256d lo = _mm256_setzero_pd(), hi = _mm256_setzero_pd();
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 p = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
        lo = _mm256_add_pd(lo, _mm256_cvtps_pd(_mm256_castps256_ps128(p)));
        hi = _mm256_add_pd(hi, _mm256_cvtps_pd(_mm256_extractf128_ps(p, 1)));
    }
    alignas(32) double parts[4];
    _mm256_store_pd(parts, _mm256_add_pd(lo, hi));
    double sum = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    for (; i < n; ++i) sum += double(a[i] * b[i]);
    return sum;
}

double dotPlain(const float* a, const float* b, uint32_t n) {
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i) sum += double(a[i] * b[i]);
    return sum;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

// out[k] = max(x[k .. k + w - 1]) for k < count, in O(count + w): the running
// maxima from the end of each w-block backwards and from its start forwards
// (van Herk / Gil-Werman). x holds count + w - 1 values; scratch 2 x that.
void slidingMaximum(const float* x, uint32_t count, uint32_t w, float* scratch, float* out) {
    const uint32_t n = count + w - 1;
    float* backward = scratch;
    float* forward = scratch + n;
    for (uint32_t start = 0; start < n; start += w) {
        const uint32_t end = std::min(start + w, n);
        forward[start] = x[start];
        for (uint32_t i = start + 1; i < end; ++i) forward[i] = std::max(forward[i - 1], x[i]);
        backward[end - 1] = x[end - 1];
        for (uint32_t i = end - 1; i > start; --i) backward[i - 1] = std::max(backward[i], x[i - 1]);
    }
    // A window touches at most two blocks: backward covers it up to the first block's end, forward
    // from the next block's start. With w = 3 and x = 1 5 2 4 3, k = 2 takes max(2, 4) = 4.
    for (uint32_t k = 0; k < count; ++k) out[k] = std::max(backward[k], forward[k + w - 1]);
}
}  // namespace

// Buffers are sized once for kMaxBlock, so Design can change n_ without allocating; n_ must not
// exceed kMaxBlock.
MasteringLimiter::MasteringLimiter()
    : targetGain_(kMaxBlock), appliedGain_(kMaxBlock), peakHistory_(2 * kMaxBlock + 1),
      gainHistory_(2 * kMaxBlock + 1), window_(kMaxBlock + 1), scratch_(4 * kMaxBlock + 2) {
    for (int c = 0; c < 2; ++c) {
        inBlock_[c].assign(kMaxBlock, 0.0);
        outBlock_[c].assign(kMaxBlock, 0.0);
    }
    Design();
}

void MasteringLimiter::SetRate(uint32_t rate) {
    if (rate == rate_) return;
    rate_ = rate;
    Design();
}

void MasteringLimiter::ComputeReleaseCoeff() {
    // The gap to the target shrinks to a tenth in releaseMs_: 100 ms at 352800 Hz is 35280
    // samples. The result depends on the rate too, so Design also calls this.
    releaseCoeff_ = static_cast<float>(std::pow(0.1, 1000.0 / (double(releaseMs_) * double(rate_))));
}

void MasteringLimiter::Design() {
    // 470 samples at 352800 Hz last 1.33 ms, as 512 do at 384000 Hz.
    n_ = rate_ == 352800 ? 470 : 512;
    // The N + 1 inner points of a Hann window of length N + 3: they sum to 1.
    const double len = double(n_) + 2.0;
    for (uint32_t i = 0; i <= n_; ++i)
        window_[i] = static_cast<float>((1.0 - std::cos(2.0 * std::numbers::pi * double(i + 1) / len)) / len);
    std::fill(window_.begin() + n_ + 1, window_.end(), 0.0f);
    ComputeReleaseCoeff();
    Reset();
}

void MasteringLimiter::Reset() {
    position_ = 0;
    // Starting from zero, the gain rises at the release speed, so audio fades in after a reset.
    gainState_ = 0.0f;
    for (int c = 0; c < 2; ++c) {
        std::fill(inBlock_[c].begin(), inBlock_[c].end(), 0.0);
        std::fill(outBlock_[c].begin(), outBlock_[c].end(), 0.0);
    }
    std::fill(targetGain_.begin(), targetGain_.end(), 0.0f);
    std::fill(appliedGain_.begin(), appliedGain_.end(), 0.0);
    std::fill(peakHistory_.begin(), peakHistory_.end(), 0.0f);
    std::fill(gainHistory_.begin(), gainHistory_.end(), 0.0f);
}

// Applied in BlockStep, so a block already finished keeps the old gain.
void MasteringLimiter::SetOutputGainDb(float db) {
    if (db == outputGainDb_) return;
    outputGainDb_ = db;
    outputGain_ = std::pow(10.0, double(db) / 20.0);
}

void MasteringLimiter::SetThresholdDb(float db) {
    if (db == thresholdDb_) return;
    thresholdDb_ = db;
    threshold_ = static_cast<float>(std::pow(10.0, double(db) / 20.0));
}

void MasteringLimiter::SetReleaseMs(float ms) {
    if (ms == releaseMs_) return;
    releaseMs_ = ms;
    ComputeReleaseCoeff();
}

void MasteringLimiter::Process(double* const* channels, uint32_t frames) {
    for (uint32_t done = 0; done < frames;) {
        const uint32_t piece = std::min(n_ - position_, frames - done);
        for (int c = 0; c < 2; ++c) {
            double* x = channels[c] + done;
            // The input must be saved before the next copy overwrites the same samples with
            // output.
            std::memcpy(inBlock_[c].data() + position_, x, piece * sizeof(double));
            std::memcpy(x, outBlock_[c].data() + position_, piece * sizeof(double));
        }
        position_ += piece;
        done += piece;
        if (position_ == n_) {
            BlockStep();
            position_ = 0;
        }
    }
}

void MasteringLimiter::BlockStep() {
    const uint32_t n = n_;
    // Peaks of both channels, in single precision, after the N + 1 older ones.
    for (uint32_t k = 0; k < n; ++k) {
        const float a = std::fabs(static_cast<float>(inBlock_[0][k]));
        const float b = std::fabs(static_cast<float>(inBlock_[1][k]));
        peakHistory_[n + 1 + k] = std::max(a, b);
    }
    // Sliding maximum over N + 1 peaks: the target for sample k covers the
    // peaks of the N + 1 samples before it.
    slidingMaximum(peakHistory_.data(), n, n + 1, scratch_.data(), targetGain_.data());
    // Keeps the newest N + 1 peaks as the older ones of the next block.
    std::copy(peakHistory_.begin() + n, peakHistory_.begin() + 2 * n + 1, peakHistory_.begin());
    // The threshold is the floor of the divisor, so quiet passages get the constant gain 1 /
    // threshold_. At a threshold of 0.5, a peak of 0.25 gets gain 2 and a peak of 0.8 gets 1.25.
    for (uint32_t k = 0; k < n; ++k) targetGain_[k] = 1.0f / std::max(targetGain_[k], threshold_);
    // Instant attack, exponential release.
    const float r = releaseCoeff_;
    for (uint32_t k = 0; k < n; ++k) {
        const float t = targetGain_[k];
        // min picks t whenever the target falls. With r = 0.9 and state 1, a target of 0.5 gives
        // 0.5 at once; a target of 1 after that gives only 0.55.
        float g = std::min(t, (1.0f - r) * t + r * gainState_);
        // Keeps denormal values out of the recursion.
        if (std::fabs(g) < kSmallestNormalFloat) g = 0.0f;
        gainState_ = g;
        gainHistory_[n + 1 + k] = g;
    }
    for (uint32_t k = 0; k < n; ++k)
        appliedGain_[k] = kHaveAvx2 ? dotAvx2(gainHistory_.data() + k, window_.data(), n + 1)
                                    : dotPlain(gainHistory_.data() + k, window_.data(), n + 1);
    std::copy(gainHistory_.begin() + n, gainHistory_.begin() + 2 * n + 1, gainHistory_.begin());
    for (int c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < n; ++k) {
            // Clamping comes before the output gain, so the ceiling of the result is outputGain_,
            // not 1.
            const double v = std::clamp(inBlock_[c][k] * appliedGain_[k], -1.0, 1.0);
            outBlock_[c][k] = v * outputGain_;
        }
}

}  // namespace mastrix
