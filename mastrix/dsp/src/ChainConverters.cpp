/*
 * Brings audio from the input rate to the DXD rate and the reverb rate, and applies a smoothed
 * volume. An input rate that is a multiple of 44100 selects 352800 and 88200 Hz, and any other
 * selects 384000 and 96000 Hz. A resampler is designed again only when the input rate changes. A
 * volume change only sets a target gain, which the fader approaches while it processes.
 */
#include <mastrix/dsp/ChainConverters.h>

#include <algorithm>
#include <cmath>

#include <platform/fpu/FpuGuard.h>

namespace mastrix {

namespace {
constexpr float kStopBandDb = 120.0f;
constexpr uint32_t kTaps = 96;

bool isCdFamily(uint32_t rate) { return rate % 44100 == 0; }

// Designs `r` to bring `rate` to `target`: up by target / rate with the cut-off
// at the input's Nyquist frequency, or down by rate / target with the cut-off
// at `downCutoff` and a filter that grows with the factor. Returns the bypass flag.
uint8_t designTowards(PolyphaseResamplingIPP& r, uint32_t rate, uint32_t target, int32_t downCutoff) {
    if (rate == target) return 1;
    if (rate < target) {
        r.Design(rate, static_cast<int32_t>(rate / 2), kStopBandDb, kTaps, target / rate, 1, 0.0f);
    } else {
        // From 705600 to 352800 Hz m is 2 and the filter gets 192 taps, so it still spans 96
        // output samples.
        const uint32_t m = rate / target;
        r.Design(rate, downCutoff, kStopBandDb, kTaps * m, 1, m, 0.0f);
    }
    return 0;
}
}  // namespace

PcmToDxdConverter::PcmToDxdConverter() : resampler_(std::make_unique<PolyphaseResamplingIPP>(2)) { Configure(); }

void PcmToDxdConverter::SetInputRate(uint32_t rate) {
    if (rate == inputRate_) return;
    inputRate_ = rate;
    Configure();
}

void PcmToDxdConverter::Configure() {
    const bool cd = isCdFamily(inputRate_);
    dxdRate_ = cd ? 352800 : 384000;
    bypass_ = designTowards(*resampler_, inputRate_, dxdRate_, cd ? 176400 : 192000);
}

PreReverbConverter::PreReverbConverter() : resampler_(std::make_unique<PolyphaseResamplingIPP>(1)) {}

void PreReverbConverter::SetInputRate(uint32_t rate) {
    if (rate == inputRate_) return;
    inputRate_ = rate;
    const bool cd = isCdFamily(rate);
    reverbRate_ = cd ? 88200 : 96000;
    bypass_ = designTowards(*resampler_, rate, reverbRate_, cd ? 44100 : 48000);
}

PostReverbConverter::PostReverbConverter() : resampler_(std::make_unique<PolyphaseResamplingIPP>(2)) {
    // One design serves both families, since 88200 to 352800 and 96000 to 384000 are both a factor
    // of 4 with the cut-off at half the input rate.
    resampler_->Design(88200, 44100, kStopBandDb, kTaps, 4, 1, 0.0f);
}

uint32_t FaderIPP::Process(float* const* channels, uint32_t frames) {
    if (frames == 0) return 0;
    platform::ScopedDspFloatMode mode(platform::kMxcsrFlushMode);
    // Read once, so the ramp keeps one direction even if a new target arrives during the call.
    const float target = target_.load();
    if (target == current_) {
        for (uint16_t c = 0; c < channels_; ++c)
            for (uint32_t j = 0; j < frames; ++j) channels[c][j] *= current_;
        return frames;
    }
    const bool rising = target > current_;
    const double slope = rising ? step_ : -double(step_);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t piece = std::min(kPiece, frames - done);
        // Computes one value more than the piece applies: ramp_[piece] is the gain the next piece
        // starts from. ramp_ must therefore have room for kPiece + 1 values.
        for (uint32_t j = 0; j <= piece; ++j) {
            const float g = static_cast<float>(double(current_) + double(j) * slope);
            // The clamp makes the ramp end exactly on the target, so the equality test above holds
            // on the next call.
            ramp_[j] = rising ? std::min(g, target) : std::max(g, target);
        }
        for (uint16_t c = 0; c < channels_; ++c) {
            float* x = channels[c] + done;
            for (uint32_t j = 0; j < piece; ++j) x[j] *= ramp_[j];
        }
        current_ = ramp_[piece];
        done += piece;
    }
    return frames;
}

VolumeControl::VolumeControl() : fader_(std::make_unique<FaderIPP>(2)) { fader_->SetTargetGain(1.0f); }

void VolumeControl::SetVolumeDb(float db) {
    if (db == volumeDb_) return;
    volumeDb_ = db;
    // For example, -20 dB becomes a target gain of 0.1.
    fader_->SetTargetGain(static_cast<float>(std::pow(10.0, double(db) / 20.0)));
}

}  // namespace mastrix
