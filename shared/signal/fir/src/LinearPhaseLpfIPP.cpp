/*
 * Designs the taps once, then convolves each channel block by block. Each channel's line holds the
 * last taps - 1 inputs ahead of the new chunk, which makes the output independent of how the
 * stream is cut. Design() must come before Process(), which otherwise returns 0.
 */
#include "shared/signal/fir/LinearPhaseLpfIPP.h"

#include <algorithm>
#include <cstring>

#include "platform/fpu/FpuGuard.h"
#include "platform/vector/VectorKernels.h"

LinearPhaseLpfIPP::LinearPhaseLpfIPP(uint16_t channels)
    : channels_(channels), designer_(std::make_unique<CFirLpfCoeffs>()) {}

LinearPhaseLpfIPP::~LinearPhaseLpfIPP() { FreeStates(); }

void LinearPhaseLpfIPP::FreeStates() {
    taps_.clear();
    reversed_.clear();
    lines_.clear();
}

void LinearPhaseLpfIPP::Design(int32_t rate, int32_t cutoff, float attenuationDb, int32_t taps, float gainDb) {
    FreeStates();
    // Leaving here keeps taps_ empty, so Process() writes no output.
    if (taps < 1) return;
    designer_->SetSampleRate(rate);
    designer_->SetCutoff(cutoff);
    designer_->SetAttenuationDb(attenuationDb);
    designer_->SetLength(taps);
    designer_->SetGainDb(gainDb);
    taps_.resize(taps);
    for (int32_t i = 0; i < taps; ++i) taps_[i] = static_cast<float>(designer_->GetCoefficient(i));
    reversed_.assign(taps_.rbegin(), taps_.rend());
    lines_.assign(channels_, std::vector<float>(size_t(taps - 1) + kChunk, 0.0f));
}

void LinearPhaseLpfIPP::Reset() {
    for (auto& line : lines_) std::fill(line.begin(), line.end(), 0.0f);
}

int32_t LinearPhaseLpfIPP::Process(const float* const* in, float* const* out, int32_t count) {
    if (count <= 0 || taps_.empty()) return 0;
    platform::ScopedDspFloatMode mode;
    const auto& k = platform::vec::kernels();
    const int32_t T = static_cast<int32_t>(taps_.size());
    for (uint16_t c = 0; c < channels_; ++c) {
        float* line = lines_[c].data();
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(kChunk, count - done);
            std::memcpy(line + T - 1, in[c] + done, size_t(n) * sizeof(float));
            // The window ends at the newest sample, line[T - 1 + i]. With T = 3 and i = 0 it
            // covers two history samples and the first new one.
            for (int32_t i = 0; i < n; ++i) out[c][done + i] = k.dot(reversed_.data(), line + i, T);
            // Source and destination overlap when n is less than T - 1, hence memmove.
            std::memmove(line, line + n, size_t(T - 1) * sizeof(float));
            done += n;
        }
    }
    return count;
}
