#include "shared/dsp/filters/CFscBase.h"

#include <algorithm>

#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"

int32_t COversamplingFilterCoeffs::SetSampleRate(int32_t baseRate) {
    baseRate_ = baseRate;
    sampleRate_ = static_cast<int32_t>(baseRate * upFactor_);
    applyRate(sampleRate_);
    return baseRate;
}

void COversamplingFilterCoeffs::SetUpFactor(double up) {
    upFactor_ = up;
    SetSampleRate(baseRate_);
}

CFscBase::CFscBase(uint32_t channels) : channels_(std::min(channels, kMaxStageChannels)) {
    designer_ = std::make_unique<COversamplingFilterCoeffs>();
    designer_->SetAttenuationDb(100.0);
    designer_->SetSeriesTerms(15);
    lines_.assign(channels_, std::vector<float>(2 * kRingSize + 4, 0.0f));
    CFscBase::Reset();
}

CFscBase::~CFscBase() = default;

void CFscBase::StartPositionAt(uint32_t position) { writePos_ = position; }

void CFscBase::Reset() {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    writePos_ = 0;
    time_ = 0;
}

void CFscBase::DesignPolyphase(int32_t taps, int32_t rate, int32_t cutoff, uint32_t up, uint32_t down, double gainDb) {
    subFilters_.clear();
    const uint32_t u = std::clamp<uint32_t>(up, 1, kMaxPhases);
    up_ = u;
    down_ = down ? down : 1;
    auto* d = static_cast<COversamplingFilterCoeffs*>(designer_.get());
    d->SetUpFactor(u);
    d->SetSampleRate(rate);
    d->SetLength(taps);
    d->SetCutoff(cutoff);
    d->SetGainDb(gainDb);
    const uint32_t T = static_cast<uint32_t>(std::max(taps, 1));
    subLength_ = std::min<uint32_t>(((u + T - 1) / u + 3) & ~3u, kRingSize);
    subFilters_.assign(size_t{u + 1} * subLength_, 0.0f);
    for (uint32_t k = 0; k <= u; ++k) {
        float* sub = subFilters_.data() + size_t{k} * subLength_;
        for (uint32_t m = 0; m < subLength_ && k + m * u < T; ++m)
            sub[subLength_ - 1 - m] = static_cast<float>(d->GetCoefficient(static_cast<int32_t>(k + m * u)));
    }
    Reset();
}

float CFscBase::GetSubFilterTap(uint32_t k, uint32_t m) const {
    if (subFilters_.empty() || k > up_ || m >= subLength_) return 0.0f;
    return subFilters_[size_t{k} * subLength_ + (subLength_ - 1 - m)];
}

float CFscBase::dot(uint32_t c, uint32_t w, uint32_t p) const {
    const float* newest = lines_[c].data() + (w & (kRingSize - 1)) + kRingSize;
    return platform::vec::Dot(subFilters_.data() + size_t{p} * subLength_, newest - subLength_ + 1, subLength_);
}

uint32_t COversamplingFilter::Process(const float* const* in, float* const* out, uint32_t count) {
    if (subFilters_.empty() || count == 0) return 0;
    platform::ScopedDspFloatMode mode;
    const uint32_t U = up_;
    uint32_t w = writePos_;
    for (uint32_t c = 0; c < channels_; ++c) {
        w = writePos_;
        const float* x = in[c];
        float* y = out[c];
        for (uint32_t j = 0; j < count; ++j) {
            ++w;
            push(c, w, x[j]);
            for (uint32_t p = 0; p < U; ++p) *y++ = dot(c, w, p);
        }
    }
    writePos_ = w;
    return count * U;
}

uint32_t CFsConverter::Process(const float* const* in, float* const* out, uint32_t count) {
    if (subFilters_.empty() || count == 0) return 0;
    platform::ScopedDspFloatMode mode;
    const int64_t U = up_, D = down_;
    const int64_t end = int64_t{count} * U;
    uint32_t w = writePos_;
    int64_t t = time_;
    uint32_t produced = 0;
    for (uint32_t c = 0; c < channels_; ++c) {
        w = writePos_;
        t = time_;
        int64_t g = 0;
        const float* x = in[c];
        float* y = out[c];
        uint32_t next = 0, n = 0;
        while (t < end) {
            while (t >= g) {
                ++w;
                push(c, w, x[next++]);
                g += U;
            }
            y[n++] = dot(c, w, static_cast<uint32_t>(U + t - g));
            t += D;
        }
        while (g < end) {
            ++w;
            push(c, w, x[next++]);
            g += U;
        }
        t -= g;
        produced = n;
    }
    writePos_ = w;
    time_ = static_cast<int32_t>(t);
    return produced;
}
