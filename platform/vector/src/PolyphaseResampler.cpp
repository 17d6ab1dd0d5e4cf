/*
 * Resamples by a fixed ratio with a bank of precomputed filters, one per fractional position of an
 * output between two input samples. init() designs the bank and must succeed before process()
 * runs, which then needs one inner product per output. process() changes no member: the position
 * lives in the caller's *time.
 */
#include "platform/vector/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/vector/VectorKernels.h"

namespace platform::vec {
namespace {

double besselI0(double x) {
    // Power series to convergence: the prototype is designed once.
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

}  // namespace

bool PolyphaseResampler::init(uint32_t inRate, uint32_t outRate, uint32_t length, float rollf, float alpha) {
    // Refused before any member changes, so an earlier design stays usable.
    if (inRate == 0 || outRate == 0 || length < 2 || (length & 1)) return false;
    const uint32_t g = std::gcd(inRate, outRate);
    // From 44100 to 48000 the divisor is 300, giving up 160 and down 147: 160 phases, each output
    // 147/160 of a sample after the last.
    up_ = outRate / g;
    down_ = inRate / g;
    length_ = length;
    bank_.assign(size_t{up_} * length_, 0.0f);
    const double fc = double(rollf) * std::min(inRate, outRate) / (2.0 * inRate);   // cycles per input sample
    const double half = length_ / 2.0;
    const double norm = 1.0 / besselI0(alpha);
    std::vector<double> taps(length_);
    for (uint32_t p = 0; p < up_; ++p) {
        const double f = double(p) / up_;
        double sum = 0.0;
        for (uint32_t j = 0; j < length_; ++j) {
            const double d = f + half - 1.0 - j;   // output time minus sample time
            const double x = d / half;
            const double w = std::fabs(x) >= 1.0 ? 0.0 : besselI0(alpha * std::sqrt(1.0 - x * x)) * norm;
            const double arg = 2.0 * M_PI * fc * d;
            const double s = d == 0.0 ? 2.0 * fc : 2.0 * fc * std::sin(arg) / arg;
            taps[j] = s * w;
            sum += taps[j];
        }
        for (uint32_t j = 0; j < length_; ++j) bank_[size_t{p} * length_ + j] = static_cast<float>(taps[j] / sum);
    }
    return true;
}

uint32_t PolyphaseResampler::process(const float* src, int32_t len, float* dst, float norm, double* time) const {
    const Kernels& k = kernels();
    double t = *time;
    const int64_t end = static_cast<int64_t>(t) + len;
    const int64_t lead = static_cast<int64_t>(length_ / 2) - 1;
    // Time is kept as whole samples plus phase p / up so it never drifts.
    int64_t m = static_cast<int64_t>(std::floor(t));
    int64_t p = std::llround((t - double(m)) * up_);
    // Rounding can reach up_ itself, which is phase 0 of the next sample and would index past the
    // bank.
    if (p >= up_) {
        m += 1;
        p -= up_;
    }
    uint32_t n = 0;
    while (m < end) {
        dst[n++] = norm * k.dot(bank_.data() + size_t(p) * length_, src + (m - lead), length_);
        // With up 160 and down 147, phase 147 steps to 294: one whole sample on, phase 134.
        p += down_;
        m += p / up_;
        p %= up_;
    }
    *time = double(m) + double(p) / up_;
    return n;
}

}  // namespace platform::vec
