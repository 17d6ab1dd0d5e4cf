#include "dsp/CDecimationFilter.h"

#include <algorithm>

#include "platform/FpuGuard.h"
#include "platform/VectorKernels.h"

CDecimationFilter::CDecimationFilter(uint32_t channels) : channels_(std::min(channels, kMaxStageChannels)) {
    lines_.assign(channels_, std::vector<float>(2 * kLine + 4, 0.0f));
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
    Reset();
}

void CDecimationFilter::Reset() {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    writePos_ = 0;
    outputPos_ = 0;
}

uint32_t CDecimationFilter::Process(const float* const* in, float* const* out, uint32_t count) {
    if (count == 0 || factor_ < 1 || taps_ == 0) return 0;
    platform::ScopedDspFloatMode mode;
    const auto& k = platform::vec::kernels();
    const uint32_t T = taps_, half = (taps_ - 1) / 2;
    const float* h = coeffs_.data();
    int32_t w = writePos_, o = outputPos_;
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
                const uint32_t i = static_cast<uint32_t>(w) & (kLine - 1);
                line[i] = line[i + kLine] = x[next];
            }
        };
        uint32_t g = static_cast<uint32_t>(o - w) & (kLine - 1);
        while (g < count) {
            store(g + 1);
            const float* newest = line + (static_cast<uint32_t>(o) & (kLine - 1)) + kLine;
            y[n++] = k.symmetricDot(h, newest - T + 1, newest, half) + h[half] * newest[-static_cast<int32_t>(half)];
            o += factor_;
            g += static_cast<uint32_t>(factor_);
        }
        store(count);
        produced = n;
    }
    writePos_ = w;
    outputPos_ = o;
    return produced;
}
