/*
 * Runs a symmetric FIR low-pass over each channel without changing the rate, one output per input.
 * Design takes the coefficients from the designer; Process writes each input twice into a ring
 * line, so a window reads as one contiguous run. The channels share one position, stored back only
 * after the last.
 */
#include "shared/dsp/filters/CDsdFilter.h"

#include <algorithm>

#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"

CDsdFilter::CDsdFilter(uint32_t channels) : channels_(std::min(channels, kMaxStageChannels)) {
    lines_.assign(channels_, std::vector<float>(2 * kLine + 4, 0.0f));
    // Must come before SetAttenuationDb and Design, whose base versions do nothing without a
    // designer.
    designer_ = std::make_unique<CFirLpfCoeffs>();
    SetAttenuationDb(35.0);
    designer_->SetSeriesTerms(15);
    CDsdFilter::Design(73, 2822400, 68000, 0.0);
    CDsdFilter::Reset();
}

void CDsdFilter::Design(int32_t taps, int32_t rate, int32_t cutoff, double gainDb) {
    // Setting bit 0 makes the length odd, so a centre tap exists: 72 becomes 73.
    taps_ = std::min<uint32_t>(static_cast<uint32_t>(taps) | 1u, kMaxTaps);
    CFirLpfBase::Design(static_cast<int32_t>(taps_), rate, cutoff, gainDb);
    std::fill(coeffs_.begin(), coeffs_.end(), 0.0f);
    // Symmetry makes the first half and the centre enough: indexes 0 to 36 for 73 taps.
    for (uint32_t i = 0; i <= taps_ / 2; ++i) coeffs_[i] = static_cast<float>(designer_->GetCoefficient(static_cast<int32_t>(i)));
}

void CDsdFilter::StartPositionAt(uint32_t position) { position_ = position; }

void CDsdFilter::Reset() {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
    position_ = 0;
}

uint32_t CDsdFilter::Process(const float* const* in, float* const* out, uint32_t count) {
    if (count == 0) return 0;
    platform::ScopedDspFloatMode mode;
    const auto& k = platform::vec::kernels();
    const uint32_t T = taps_, half = (taps_ - 1) / 2;
    const float* h = coeffs_.data();
    uint32_t p = position_;
    for (uint32_t c = 0; c < channels_; ++c) {
        p = position_;
        float* line = lines_[c].data();
        const float* x = in[c];
        float* y = out[c];
        const bool batches = T + 3 <= kLine;   // four windows stay within the line
        for (uint32_t j = 0; j < count;) {
            const uint32_t i = p & (kLine - 1);
            // All four inputs are stored before the first output is summed, so T + 3 must fit the
            // ring or the oldest samples would already be overwritten. They are also read before y
            // is written, so y may be x.
            if (batches && j + 4 <= count && i + 3 < kLine) {
                // Four outputs at once, each summed exactly as a single one.
                for (uint32_t m = 0; m < 4; ++m) line[i + m] = line[i + m + kLine] = x[j + m];
                const float* newest = line + i + kLine;
                float r[4];
                k.symmetricDot4(h, newest - T + 1, newest, half, 1, r);
                for (uint32_t m = 0; m < 4; ++m) y[j + m] = r[m] + h[half] * newest[static_cast<int32_t>(m) - static_cast<int32_t>(half)];
                j += 4;
                p += 4;
                continue;
            }
            line[i] = line[i + kLine] = x[j];
            const float* newest = line + i + kLine;
            y[j] = k.symmetricDot(h, newest - T + 1, newest, half) + h[half] * newest[-static_cast<int32_t>(half)];
            ++j;
            ++p;
        }
    }
    position_ = p;
    return count;
}
