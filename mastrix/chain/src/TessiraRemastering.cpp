/*
 * Turns blocks of two-channel PCM into one-bit DSD. Each block is checked for silence, placed
 * behind the kept input history, rendered at the up-sampled rate and handed to the modulator.
 * Rendering feeds a delayed dry path and a mono reverb send, mixes the two, then applies
 * equalizers, limiter, output gain and meter. The setters work on the same stages, flags and
 * buffers that rendering uses. Set the host rate before the DSD rate, because the modulator's
 * factor comes from the up-sampler's output rate.
 */
#include <mastrix/chain/TessiraRemastering.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <mastrix/chain/PresetFile.h>

namespace mastrix {

namespace {
// The gain is 10^(dB/20): -6 dB gives about 0.501 and 0 dB gives exactly 1. At -100 dB or below it
// is exactly 0 instead of 0.00001, which lets Render skip the reverb by testing for a positive
// gain.
double gainFromDb(float db) { return db <= -100.0f ? 0.0 : std::pow(10.0, double(db) * 0.05); }

// A bypassed converter is a plain copy and adds no delay. Otherwise GetHistory() must be at least
// 1, since the subtraction is unsigned and would wrap.
uint32_t latencyOf(const PolyphaseResamplingIPP& r, bool bypassed) {
    return bypassed ? 0 : r.GetHistory() - 1;
}
}  // namespace

TessiraRemastering::TessiraRemastering()
    : preConv_(std::make_unique<PreReverbConverter>()),
      reverb_(std::make_unique<SamplingReverb>()),
      postConv_(std::make_unique<PostReverbConverter>()),
      peq_(std::make_unique<MasterEQ_4PEQ>()),
      shelving_{std::make_unique<MasterEQ_LowHighShelving>(), std::make_unique<MasterEQ_LowHighShelving>()},
      userEq_(std::make_unique<UserLowMidHighEQ>()),
      limiter_(std::make_unique<MasteringLimiter>()),
      upsampler_(std::make_unique<PcmToDxdConverter>()),
      modulator_(std::make_unique<InterpolDeltaSigmaModulator64>()),
      meter_(std::make_unique<PeakMeterPcm>(2)),
      volume_(std::make_unique<VolumeControl>()) {
    // Sized for the largest block, zero, and resident only as far as the
    // block in use reaches (PrepareBuffers).
    for (int c = 0; c < 2; ++c) {
        dxd_[c] = ZeroedBuffer<double>(kMaxDxd);
        input_[c] = ZeroedBuffer<float>(kHistory + kMaxBlock);
        reverbOut_[c] = ZeroedBuffer<float>(kMaxDxd);
        postOut_[c] = ZeroedBuffer<float>(kMaxDxd);
        dry_[c] = ZeroedBuffer<float>(kMaxDxd);
    }
    send_ = ZeroedBuffer<float>(kSendHistory + kMaxBlock);
    sendConverted_ = ZeroedBuffer<float>(kMaxDxd);
    volume_->fader().SetCurrentGain(1.0f);
    BuildPresetTable(presets_);
    // The stages start at their own defaults; bring every rate-dependent one
    // to 44.1 kHz / DSD64 once, whatever its default was.
    hostRate_ = 0;
    SetHostRate(44100);
    dsdRate_ = 0;
    SetDsdRate(2822400);
}

TessiraRemastering::~TessiraRemastering() = default;

void TessiraRemastering::ResetReverbPath() {
    preConv_->resampler().Reset();
    reverb_->Reset();
    postConv_->resampler().Reset();
}

// Render still runs the fader, the dry path, the output gain and the meter while this is off; only
// the reverb, equalizers and limiter are skipped. Their state is cleared on the way out so that
// old audio does not sound when they are switched on again.
void TessiraRemastering::SetEnabled(bool on) {
    enabled_ = on;
    if (on) return;
    ResetReverbPath();
    peq_->Reset();
    limiter_->Reset();
    shelving_[0]->Reset();
    shelving_[1]->Reset();
}

void TessiraRemastering::SetOutputGainDb(float db) {
    outputGainDb_ = db;
    outputGain_ = gainFromDb(db);
}

// Render does not run the filter while it is off, so its state would otherwise still hold old
// audio at the next switch-on.
void TessiraRemastering::SetUserEqEnabled(bool on) {
    userEqOn_ = on;
    if (!on) userEq_->Reset();
}

void TessiraRemastering::SetUserEqMidFrequency(uint32_t hz) {
    Designer& d = userEq_->midDesigner();
    if (d.GetFrequency() != double(hz)) d.SetFrequency(hz);
    userEq_->UpdateCoefficients(false);
}

void TessiraRemastering::SetUserEqMidQ(float q) {
    Designer& d = userEq_->midDesigner();
    // Q is changed only while the mid band is a peaking filter; for another type the requested
    // value is dropped.
    if (d.GetQ() != double(q) && d.GetType() == Designer::kPeaking) d.SetQ(q);
    userEq_->UpdateCoefficients(false);
}

void TessiraRemastering::SetUserEqLowFrequency(uint32_t hz) {
    Designer& d = userEq_->lowDesigner();
    if (d.GetFrequency() != double(hz)) d.SetFrequency(hz);
    userEq_->UpdateCoefficients(false);
}

void TessiraRemastering::SetUserEqHighFrequency(uint32_t hz) {
    Designer& d = userEq_->highDesigner();
    if (d.GetFrequency() != double(hz)) d.SetFrequency(hz);
    userEq_->UpdateCoefficients(false);
}

uint32_t TessiraRemastering::GetUserEqMidFrequency() const {
    // The cast only gives access to the designer accessor that the setters use; nothing is
    // modified. A fractional frequency is truncated to whole hertz.
    return static_cast<uint32_t>(const_cast<UserLowMidHighEQ&>(*userEq_).midDesigner().GetFrequency());
}
float TessiraRemastering::GetUserEqMidQ() const {
    return static_cast<float>(const_cast<UserLowMidHighEQ&>(*userEq_).midDesigner().GetQ());
}
uint32_t TessiraRemastering::GetUserEqLowFrequency() const {
    return static_cast<uint32_t>(const_cast<UserLowMidHighEQ&>(*userEq_).lowDesigner().GetFrequency());
}
uint32_t TessiraRemastering::GetUserEqHighFrequency() const {
    return static_cast<uint32_t>(const_cast<UserLowMidHighEQ&>(*userEq_).highDesigner().GetFrequency());
}

void TessiraRemastering::SetPeakMeterEnabled(bool on) {
    meterOn_ = on;
    if (!on) meter_->Reset();
}

void TessiraRemastering::SetHostRate(uint32_t rate) {
    // An unchanged rate leaves all histories alone. The constructor sets hostRate_ to 0 beforehand
    // so that its own call gets past this test.
    if (rate == hostRate_) return;
    hostRate_ = rate;
    volume_->SetSampleRate(rate);
    volume_->fader().SetStep(float(rate) * 0.25f);
    upsampler_->SetInputRate(rate);
    preConv_->SetInputRate(rate);
    // The converters must have their new rate by now, because the reverb, equalizer and limiter
    // rates are read back from them. At 44100 Hz the reverb runs at 88200 and the later stages at
    // 352800.
    reverb_->SetRate(preConv_->GetOutputRate());
    const uint32_t dxd = upsampler_->GetOutputRate();
    peq_->SetSampleRate(dxd);
    userEq_->SetSampleRate(dxd);
    limiter_->SetRate(dxd);
    shelving_[0]->SetSampleRate(dxd);
    shelving_[1]->SetSampleRate(dxd);
    // Needs the new converter rates and bypass states, so it comes after they are set.
    CompensateLatency();
    PrepareBuffers();
}

void TessiraRemastering::SetBlockLength(uint32_t frames) {
    blockLength_ = frames;
    PrepareBuffers();
}

void TessiraRemastering::PrepareBuffers() {
    // Guards the division by the host rate below. SetHostRate calls this again once a rate is
    // known.
    if (hostRate_ == 0) return;
    // The up-sampler makes at most the rate ratio (rounded up) per host
    // sample, and the reverb branch runs below the DXD rate; a few samples
    // more cover a resampler's uneven output counts.
    const uint64_t ratio = (uint64_t(upsampler_->GetOutputRate()) + hostRate_ - 1) / hostRate_;
    // For 4096 frames at 44100 Hz the ratio is 8, giving 4096 * 8 + 64 = 32832 samples. The cap
    // keeps the request within the allocated size.
    const size_t dxd = size_t(std::min<uint64_t>(uint64_t(blockLength_) * std::max<uint64_t>(ratio, 1) + 64, kMaxDxd));
    for (int c = 0; c < 2; ++c) {
        dxd_[c].Prepare(dxd);
        dry_[c].Prepare(dxd);
        reverbOut_[c].Prepare(dxd);
        postOut_[c].Prepare(dxd);
        input_[c].Prepare(size_t(kHistory) + blockLength_);
    }
    sendConverted_.Prepare(dxd);
    send_.Prepare(size_t(kSendHistory) + blockLength_);
}

// The meter and the modulator factor depend on the up-sampler's output rate, and SetHostRate does
// not refresh them. The DSD rate should be a whole multiple of that rate, as the division drops
// any remainder: 2822400 / 352800 = 8.
void TessiraRemastering::SetDsdRate(uint32_t rate) {
    if (rate == dsdRate_) return;
    dsdRate_ = rate;
    const uint32_t dxd = upsampler_->GetOutputRate();
    modulator_->SetFactor(rate / dxd);
    meter_->sampleRate = int32_t(dxd);
    // A meter block lasts 50 ms, which is 17640 samples at 352800 Hz.
    meter_->blockLength = int32_t(dxd * 50 / 1000);
    meter_->Reset();
}

// Delays the dry signal by as much as the reverb path lags behind the up-sampler, so that both
// meet in step when mixed. The result is in host samples and limited to kHistory; if the
// up-sampler is the slower path, the dry signal gets no extra delay.
void TessiraRemastering::CompensateLatency() {
    const uint32_t up = latencyOf(upsampler_->resampler(), upsampler_->IsBypassed());
    const uint32_t pre = latencyOf(preConv_->resampler(), preConv_->IsBypassed());
    const uint32_t post = postConv_->resampler().GetHistory();
    // The second term is counted at the reverb rate and converted to host samples. With 88200 Hz
    // there and a 44100 Hz host, 200 samples become 100.
    const uint64_t reverbPath = uint64_t(pre) + uint64_t(post + 127) * hostRate_ / preConv_->GetOutputRate();
    dryDelay_ = reverbPath > up ? uint32_t(std::min<uint64_t>(reverbPath - up, kHistory)) : 0;
    for (int c = 0; c < 2; ++c) {
        // New input is written at kHistory, so starting the read dryDelay_ samples earlier
        // produces the delay. The history is cleared because its contents belong to the old
        // alignment.
        delayedRead_[c] = kHistory - dryDelay_;
        std::fill(input_[c].begin(), input_[c].begin() + kHistory, 0.0f);
    }
    // The pre-delay is stored in milliseconds, so its sample count must follow the host rate.
    ApplyPreDelay();
}

void TessiraRemastering::ApplyPreDelay() {
    std::lock_guard guard(preDelayLock_);
    // The count is truncated and limited to the send history: 24 ms at 44100 Hz is 1058 samples.
    // The product is taken in 64 bits so that it cannot overflow.
    preDelaySamples_ = std::min<uint32_t>(uint32_t(uint64_t(preDelayMs_) * hostRate_ / 1000), kSendHistory);
    sendRead_ = sendWrite_ - preDelaySamples_;
    std::fill(send_.begin(), send_.begin() + kSendHistory, 0.0f);
}

// Leaves silentCount_ as it is. The count therefore stays at 30 seconds or more, and further
// silent blocks get the idle pattern until a non-zero sample clears it.
void TessiraRemastering::ResetState() {
    ResetReverbPath();
    upsampler_->resampler().Reset();
    peq_->Reset();
    userEq_->Reset();
    limiter_->Reset();
    meter_->Reset();
    shelving_[0]->Reset();
    shelving_[1]->Reset();
    for (int c = 0; c < 2; ++c) std::fill(input_[c].begin(), input_[c].begin() + kHistory, 0.0f);
    {
        std::lock_guard guard(preDelayLock_);
        std::fill(send_.begin(), send_.begin() + kSendHistory, 0.0f);
    }
    processed_ = false;
}

// Returns true when the output has been filled with the idle pattern and the caller must not
// render. After sound, zeros are still rendered for 30 seconds so that reverb and filter tails
// ring out; then the state is reset once. With 4096-frame blocks at 44100 Hz, 323 silent blocks
// are rendered and the next one resets. A chain that has processed nothing since its reset goes
// idle at once.
bool TessiraRemastering::AfterSilentBlock(bool allZero, uint8_t* const* out) {
    if (!allZero) {
        silentCount_ = 0;
        return false;
    }
    if (silentCount_ < 30 * hostRate_) {
        if (processed_) {
            silentCount_ += blockLength_;
            return false;
        }
    } else if (processed_) {
        ResetState();
    }
    // One byte holds eight DSD bits: 2822400 / 44100 = 64 bits per frame, so 4096 frames fill
    // 32768 bytes per channel.
    const size_t bytes = size_t(dsdRate_ / hostRate_) * blockLength_ / 8;
    std::memset(out[0], kIdleByte, bytes);
    std::memset(out[1], kIdleByte, bytes);
    return true;
}

bool TessiraRemastering::SilenceInt(const int32_t* const* in, uint8_t* const* out) {
    bool zero = true;
    for (int c = 0; c < 2 && zero; ++c)
        for (uint32_t j = 0; j < blockLength_; ++j)
            if (in[c][j] != 0) {
                zero = false;
                break;
            }
    return AfterSilentBlock(zero, out);
}

// Negative zero compares equal to zero and so counts as silence.
bool TessiraRemastering::SilenceFloat(const float* const* in, uint8_t* const* out) {
    bool zero = true;
    for (int c = 0; c < 2 && zero; ++c)
        for (uint32_t j = 0; j < blockLength_; ++j)
            if (!(in[c][j] == 0.0f)) {  // NaN is not silence
                zero = false;
                break;
            }
    return AfterSilentBlock(zero, out);
}

void TessiraRemastering::ProcessInt32(const int32_t* const* in, uint8_t* const* out) {
    if (SilenceInt(in, out)) return;
    // Maps the integer range to -1..1. The largest positive input rounds up to 2^31 as a float and
    // becomes exactly 1.
    constexpr float kScale = 1.0f / 2147483648.0f;
    for (int c = 0; c < 2; ++c) {
        float* x = input_[c].data() + kHistory;
        for (uint32_t j = 0; j < blockLength_; ++j) x[j] = float(in[c][j]) * kScale;
    }
    Modulate(Render(), out);
}

void TessiraRemastering::ProcessFloat(const float* const* in, uint8_t* const* out) {
    if (SilenceFloat(in, out)) return;
    for (int c = 0; c < 2; ++c) std::memcpy(input_[c].data() + kHistory, in[c], blockLength_ * sizeof(float));
    Modulate(Render(), out);
}

// Halves the signal in place before modulation, so a 0.8 amplitude enters the modulator as 0.4.
// This follows the meter, which therefore reads the level before halving.
void TessiraRemastering::Modulate(uint32_t n, uint8_t* const* out) {
    for (int c = 0; c < 2; ++c)
        for (uint32_t j = 0; j < n; ++j) dxd_[c][j] *= 0.5;
    const double* in[2] = {dxd_[0].data(), dxd_[1].data()};
    modulator_->Process(in, out, n);
}

// Expects the new block at kHistory in input_. Leaves the result in dxd_ and returns its length
// per channel, which can vary from block to block when the up-sampler is active.
uint32_t TessiraRemastering::Render() {
    const uint32_t len = blockLength_;
    float* host[2] = {input_[0].data() + kHistory, input_[1].data() + kHistory};
    // Works in place before the split, so the dry path and the reverb send get the same volume.
    // The samples kept as history are already faded and are not faded again.
    if (faderOn_) volume_->fader().Process(host, len);

    float* dry[2] = {dry_[0].data(), dry_[1].data()};
    uint32_t n = len;
    // With a delay of 100 and a block of 1024, this reads 100 samples kept from the previous block
    // and then the first 924 new ones.
    const float* delayed[2] = {input_[0].data() + delayedRead_[0], input_[1].data() + delayedRead_[1]};
    if (upsampler_->IsBypassed()) {
        for (int c = 0; c < 2; ++c) std::memcpy(dry[c], delayed[c], len * sizeof(float));
    } else {
        n = uint32_t(upsampler_->resampler().Process(delayed, dry, int32_t(len)));
    }

    if (enabled_ && reverbOn_ && wetGain_ > 0.0f) {
        float* w = send_.data() + sendWrite_;
        // The reverb input is mono; averaging rather than summing keeps two full-scale channels
        // within -1..1.
        for (uint32_t j = 0; j < len; ++j) w[j] = (host[0][j] + host[1][j]) * 0.5f;
        uint32_t k = len;
        const float* sendIn[1] = {send_.data() + sendRead_};
        if (preConv_->IsBypassed()) {
            std::memcpy(sendConverted_.data(), sendIn[0], len * sizeof(float));
        } else {
            float* conv[1] = {sendConverted_.data()};
            k = uint32_t(preConv_->resampler().Process(sendIn, conv, int32_t(len)));
        }
        float* wet[2] = {reverbOut_[0].data(), reverbOut_[1].data()};
        reverb_->Process(sendConverted_.data(), wet, k);
        {
            std::lock_guard guard(preDelayLock_);
            const uint32_t p = preDelaySamples_;
            // Keeps the last p samples as the start of the next read. It must follow the
            // conversion or copy, which still needs the old ones. Source and target overlap when
            // the pre-delay exceeds the block, hence memmove.
            if (p > 0) std::memmove(send_.data() + sendRead_, send_.data() + sendRead_ + len, p * sizeof(float));
        }
        for (int c = 0; c < 2; ++c)
            for (uint32_t j = 0; j < k; ++j) wet[c][j] *= wetGain_;
        float* post[2] = {postOut_[0].data(), postOut_[1].data()};
        const float* wetIn[2] = {wet[0], wet[1]};
        const uint32_t m = uint32_t(postConv_->resampler().Process(wetIn, post, int32_t(k)));
        // The two resamplers may deliver different counts, so only the samples present in both are
        // mixed.
        for (int c = 0; c < 2; ++c)
            for (uint32_t j = 0; j < std::min(m, n); ++j) dry[c][j] += post[c][j];
    }

    // Saves the end of this block for the next delayed read, once the up-sampler has used the
    // current history.
    if (dryDelay_ > 0)
        for (int c = 0; c < 2; ++c)
            std::memmove(input_[c].data() + delayedRead_[c], input_[c].data() + delayedRead_[c] + len,
                         dryDelay_ * sizeof(float));

    for (int c = 0; c < 2; ++c)
        for (uint32_t j = 0; j < n; ++j) dxd_[c][j] = dry[c][j];

    double* ch[2] = {dxd_[0].data(), dxd_[1].data()};
    if (enabled_) {
        // Shared by both orders below, so the bands and shelves keep the same sequence wherever
        // the limiter sits.
        auto masterEq = [&] {
            if (!masterEqOn_) return;
            peq_->Process(ch, n);
            shelving_[0]->Process(ch, n);
            shelving_[1]->Process(ch, n);
        };
        if (limiterFirst_) {
            if (limiterOn_) limiter_->Process(ch, n);
            masterEq();
            if (userEqOn_) userEq_->Process(ch, n);
        } else {
            masterEq();
            if (userEqOn_) userEq_->Process(ch, n);
            if (limiterOn_) limiter_->Process(ch, n);
        }
    }
    // A setting of 0 dB gives exactly 1.0, so the exact comparison is enough to skip the loop.
    if (outputGain_ != 1.0)
        for (int c = 0; c < 2; ++c)
            for (uint32_t j = 0; j < n; ++j) ch[c][j] *= outputGain_;
    if (meterOn_) {
        const double* m[2] = {ch[0], ch[1]};
        meter_->Process(m, int32_t(n));
    }
    // From here on silent blocks are rendered as tails, until ResetState clears the flag.
    processed_ = true;
    return n;
}

void TessiraRemastering::SelectPreset(int32_t index) {
    // An invalid index only marks that no preset is selected; the settings in force stay as they
    // are.
    if (index < 0 || index >= int32_t(presets_.size())) {
        presetIndex_ = -1;
        return;
    }
    const PresetRecord& r = presets_[size_t(index)];
    presetIndex_ = index;
    masterEqOn_ = r.masterEqOn;
    if (!masterEqOn_) {
        peq_->Reset();
        shelving_[0]->Reset();
        shelving_[1]->Reset();
    }
    // The four bands are recomputed (and pushed, which clears their delay
    // lines) only when a value of the row differs from the current one.
    bool bandsChanged = false;
    for (size_t b = 0; b < 4; ++b) {
        auto band = peq_->band(b);
        if (band.enabled != r.bandOn[b]) {
            band.enabled = r.bandOn[b];
            bandsChanged = true;
        }
        if (band.designer.GetFrequency() != double(r.bandFrequencyHz[b])) {
            band.designer.SetFrequency(r.bandFrequencyHz[b]);
            bandsChanged = true;
        }
        if (band.designer.GetQ() != double(r.bandQ[b]) && band.designer.GetType() == Designer::kPeaking) {
            band.designer.SetQ(r.bandQ[b]);
            bandsChanged = true;
        }
        if (band.designer.GetGainDb() != double(r.bandGainDb[b])) {
            band.designer.SetGainDb(r.bandGainDb[b]);
            bandsChanged = true;
        }
    }
    if (bandsChanged) peq_->UpdateCoefficients();
    for (int s = 0; s < 2; ++s) {
        MasterEQ_LowHighShelving& sh = *shelving_[s];
        auto shelf = [](Designer& d, uint32_t hz, float db) {
            if (d.GetFrequency() != double(hz)) d.SetFrequency(hz);
            if (d.GetGainDb() != double(db)) d.SetGainDb(db);
        };
        sh.SetLowEnabled(r.lowShelfOn[s]);
        shelf(sh.lowDesigner(), r.lowShelfFrequencyHz[s], r.lowShelfGainDb[s]);
        sh.SetHighEnabled(r.highShelfOn[s]);
        shelf(sh.highDesigner(), r.highShelfFrequencyHz[s], r.highShelfGainDb[s]);
        sh.UpdateCoefficients(false);  // keeps the delay lines: a new gain applies at once
    }
    reverbOn_ = r.reverbOn;
    if (!reverbOn_) ResetReverbPath();
    LoadPresetImpulseResponse(r.reverbFile, *reverb_);
    wetGain_ = float(gainFromDb(r.reverbLevelDb));
    // Render skips the reverb at zero gain, so the path is cleared to leave no old tail for a
    // later preset.
    if (wetGain_ <= 0.0f) ResetReverbPath();
    preDelayMs_ = r.preDelayMs;
    ApplyPreDelay();
    limiterOn_ = r.limiterOn;
    if (!limiterOn_) limiter_->Reset();
    limiter_->SetThresholdDb(r.limiterThresholdDb);
    limiter_->SetOutputGainDb(r.limiterCeilingDb);
    limiter_->SetReleaseMs(r.limiterReleaseMs);
    // Records from BuildPresetTable carry false, so selecting one puts the limiter last again if
    // it was first. Moved stages are cleared because their state came from a signal at another
    // point in the chain.
    if (r.limiterFirst != limiterFirst_) {
        limiterFirst_ = r.limiterFirst;
        limiter_->Reset();
        peq_->Reset();
        shelving_[0]->Reset();
        shelving_[1]->Reset();
    }
    // Each preset also switches the user equalizer on and sets its bands to fixed values, so
    // earlier user settings do not survive a selection.
    SetUserEqEnabled(true);
    SetUserEqMidFrequency(kPresetUserMidHz);
    SetUserEqMidQ(kPresetUserMidQ);
    SetUserEqMidGainDb(kPresetUserMidDb);
    SetUserEqLowFrequency(kPresetUserLowHz);
    SetUserEqLowGainDb(kPresetUserLowDb);
    SetUserEqHighFrequency(kPresetUserHighHz);
    SetUserEqHighGainDb(kPresetUserHighDb);
    SetVolumeDb(r.volumeDb);
}

}  // namespace mastrix
