/*
 * Drives chains of stages over blocks of audio: up to two filters and a modulator to make packed
 * DSD bits, or one to three filters to make float PCM. Multi-stage chains cut the input into steps
 * small enough that a stage's output fits an intermediate buffer, from which the next stage reads.
 * Filters and modulator carry state from step to step and from call to call, so an unrelated
 * stream needs Reset first. The stages must be in place before processing, as the chain methods
 * use them without a test. Buffers and pointer lists are members, so one object cannot process two
 * streams at once.
 */
#include "shared/dsp/converters/ConverterBase.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/dsp/filters/CDecimationFilter.h"
#include "shared/dsp/helpers/AudioHelpers.h"

namespace {

// Samples per channel in the buffer between stages. Step sizes are derived from it and decide the
// blocks a modulator receives, so a new value can change the DSD output as well as the memory use.
constexpr uint32_t kBufferSamples = 1024;

// Clamps before the narrowing cast, which would otherwise wrap: -1 becomes 0 and not 65535, and
// 70000 becomes 65535 and not 4464.
uint16_t bufferChannels(int32_t channels) { return static_cast<uint16_t>(std::clamp(channels, 0, 0xFFFF)); }

// Channels the stages and the buffer actually serve.
uint32_t servedChannels(int32_t channels) { return std::min<uint32_t>(static_cast<uint32_t>(std::max(channels, 0)), 8); }

// Feeds `count` input samples through `step` in pieces of at most `stepSize`,
// first pointing `inList`/`outList` at the piece's input and output. `step`
// returns the output samples it made; `outUnit` of them share one output
// element (8 for DSD packed in bytes, 1 for PCM).
template <class Out, class Step>
uint32_t ProcessInSteps(int32_t channels, const float* const* in, Out* const* out, std::vector<const float*>& inList,
                        std::vector<Out*>& outList, uint32_t count, uint32_t stepSize, uint32_t outUnit, Step step) {
    uint32_t consumed = 0, produced = 0;
    while (consumed < count) {
        for (int32_t c = 0; c < channels; ++c) {
            inList[c] = in[c] + consumed;
            // With packed DSD, 8192 bits made so far put the next piece at byte 1024. The division
            // drops a remainder, so steps before the last have to make whole multiples of outUnit,
            // or the next piece would start in a byte already partly filled.
            outList[c] = out[c] + produced / outUnit;
        }
        // The last piece is the short one: 2500 samples at a step of 1024 run as 1024, 1024 and
        // 452. stepSize must be above 0, or the loop would not advance.
        const uint32_t n = std::min(count - consumed, stepSize);
        consumed += n;
        produced += step(n);
    }
    return produced;
}

}  // namespace

// ---- CConverterDsdOutputDspBase ----

CConverterDsdOutputDspBase::~CConverterDsdOutputDspBase() = default;

// False can mean that there is no modulator as well as that the modulator answered false.
bool CConverterDsdOutputDspBase::SetDither(bool on) { return modulator_ ? modulator_->SetDither(on) : false; }

bool CConverterDsdOutputDspBase::IsOverloaded() { return modulator_ ? modulator_->IsOverloaded() : false; }

void CConverterDsdOutputDspBase::ResetModulator() {
    // The qualified call runs CSdmModulator's own Reset even if the modulator's class overrides
    // it, unlike the plain modulator_->Reset() in the chains below.
    if (modulator_) modulator_->CSdmModulator::Reset();
}

float CConverterDsdOutputDspBase::GetPeakLevelDb(uint32_t channel) {
    return modulator_ ? modulator_->GetPeakLevelDb(channel) : -200.0f;
}

float CConverterDsdOutputDspBase::GetIntegratorState(uint32_t channel) const {
    return modulator_ ? modulator_->GetIntegratorState(channel) : 0.0f;
}

// Without a modulator the output is filled with idle bytes for the requested length, yet the
// result is 0, so a caller that advances by the result does not move.
uint32_t CConverterDsdOutputDspBase::Modulate(const float* const* in, uint8_t* const* out, uint32_t bits) {
    if (modulator_) return modulator_->Modulate(in, out, bits);
    audiofile::FillDsdIdle(static_cast<uint16_t>(channels_), out, bits / 8, 0);
    return 0;
}

// ---- two stages: filter, modulator ----

CConverterDsdOutput2xStageDspBase::CConverterDsdOutput2xStageDspBase(int32_t channels)
    : CConverterDsdOutputDspBase(channels),
      buffer_(bufferChannels(channels), kBufferSamples),
      inList_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      outList_(static_cast<size_t>(std::max(channels, 0)), nullptr) {}

CConverterDsdOutput2xStageDspBase::~CConverterDsdOutput2xStageDspBase() {
    // Explicit resets release the chain front to back, whatever the order in which the members are
    // declared.
    stage1_.reset();
    modulator_.reset();
}

uint32_t CConverterDsdOutput2xStageDspBase::GetDecimationFactor() const {
    return stage1_->GetDownFactor() * modulator_->GetDownFactor();
}

uint32_t CConverterDsdOutput2xStageDspBase::GetInterpolationFactor() const {
    return stage1_->GetUpFactor() * modulator_->GetUpFactor();
}

// Counted in input samples. The modulator's latency is at the rate after stage 1, so it is scaled
// back by d1 / u1: with u1 = 2 and d1 = 1, a latency of 10 adds 5. The division rounds down.
uint32_t CConverterDsdOutput2xStageDspBase::GetLatency() const {
    const uint32_t u1 = stage1_->GetUpFactor(), d1 = stage1_->GetDownFactor();
    return static_cast<uint32_t>(stage1_->GetDelay()) + modulator_->GetLatency() * d1 / u1;
}

void CConverterDsdOutput2xStageDspBase::Reset() {
    stage1_->Reset();
    modulator_->Reset();
}

// Largest input whose stage 1 output still fits the buffer: 256 samples when it raises by 4, and
// 1114 at 147/160, which make at most 1024.
uint32_t CConverterDsdOutput2xStageDspBase::GetStepSize() const {
    return kBufferSamples * stage1_->GetDownFactor() / stage1_->GetUpFactor();
}

uint32_t CConverterDsdOutput2xStageDspBase::Process(const float* const* in, uint8_t* const* out, uint32_t count) {
    if (count == 0) return 0;
    return ProcessInSteps(channels_, in, out, inList_, outList_, count, GetStepSize(), 8, [&](uint32_t n) {
        const uint32_t r = stage1_->Process(inList_.data(), buffer_.GetChannels(), n);
        return modulator_->Process(buffer_.GetChannels(), outList_.data(), r);
    });
}

// ---- three stages: filter, filter, modulator ----

CConverterDsdOutput3xStageDspBase::CConverterDsdOutput3xStageDspBase(int32_t channels)
    : CConverterDsdOutputDspBase(channels),
      buffer_(bufferChannels(channels), kBufferSamples),
      inList_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      outList_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      secondRegion_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      batch_(servedChannels(channels), std::vector<float>(2 * kBatchSteps * kBufferSamples)),
      batchFirst_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      batchSecond_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      modulatorIn_(static_cast<size_t>(std::max(channels, 0)), nullptr) {
    // Each region holds what a batch of steps makes: the step's share of
    // the 1024-sample buffer, times the steps.
    for (size_t c = 0; c < batch_.size(); ++c) {
        batchFirst_[c] = batch_[c].data();
        // The second region starts where the first ends in the same vector. These pointers stay
        // valid only while batch_ is not resized.
        batchSecond_[c] = batch_[c].data() + kBatchSteps * kBufferSamples;
    }
}

CConverterDsdOutput3xStageDspBase::~CConverterDsdOutput3xStageDspBase() {
    stage1_.reset();
    stage2_.reset();
    modulator_.reset();
}

uint32_t CConverterDsdOutput3xStageDspBase::GetDecimationFactor() const {
    return stage1_->GetDownFactor() * stage2_->GetDownFactor() * modulator_->GetDownFactor();
}

uint32_t CConverterDsdOutput3xStageDspBase::GetInterpolationFactor() const {
    return stage1_->GetUpFactor() * stage2_->GetUpFactor() * modulator_->GetUpFactor();
}

// Each delay is scaled back to the chain's input rate by the factors in front of it. With u1 = 2,
// u2 = 4 and no down factors, a modulator latency of 80 adds 80 / 8 = 10 input samples.
uint32_t CConverterDsdOutput3xStageDspBase::GetLatency() const {
    const uint32_t u1 = stage1_->GetUpFactor(), d1 = stage1_->GetDownFactor();
    const uint32_t u2 = stage2_->GetUpFactor(), d2 = stage2_->GetDownFactor();
    return static_cast<uint32_t>(stage1_->GetDelay()) + static_cast<uint32_t>(stage2_->GetDelay()) * d1 / u1 +
           modulator_->GetLatency() * d1 * d2 / (u1 * u2);
}

void CConverterDsdOutput3xStageDspBase::Reset() {
    stage1_->Reset();
    stage2_->Reset();
    modulator_->Reset();
}

// Splits the one buffer between the outputs of stages 1 and 2 so that A + A x u2 / d2 stays within
// 1024. For u2 = 4 and d2 = 1, A is 204 and stage 2 makes 816, together 1020.
uint32_t CConverterDsdOutput3xStageDspBase::GetFirstRegion() const {
    const uint32_t u2 = stage2_->GetUpFactor(), d2 = stage2_->GetDownFactor();
    return kBufferSamples * d2 / (u2 + d2);
}

// Input that fills the first region: with A = 204 and stage 1 raising by 2, a step is 102 samples.
uint32_t CConverterDsdOutput3xStageDspBase::GetStepSize() const {
    return GetFirstRegion() * stage1_->GetDownFactor() / stage1_->GetUpFactor();
}

uint32_t CConverterDsdOutput3xStageDspBase::Process(const float* const* in, uint8_t* const* out, uint32_t count) {
    const uint32_t A = GetFirstRegion();
    const uint32_t S = GetStepSize();
    // A channel without a buffer keeps a null entry, as adding A to null would give a pointer that
    // no longer tests as null.
    for (int32_t c = 0; c < channels_; ++c)
        secondRegion_[c] = buffer_.GetChannel(static_cast<uint16_t>(c)) ? buffer_.GetChannel(static_cast<uint16_t>(c)) + A
                                                                         : nullptr;
    if (count == 0) return 0;
    const uint32_t u1 = stage1_->GetUpFactor(), u2 = stage2_->GetUpFactor();
    const bool raiseOnly = stage1_->GetDownFactor() == 1 && stage2_->GetDownFactor() == 1;
    // batch_ covers at most eight channels, so wider layouts take the step-by-step path. So do
    // chains with a down factor, where the output of n samples need not be exactly n x u1 x u2.
    if (raiseOnly && channels_ <= static_cast<int32_t>(batch_.size())) {
        // Every step's n input samples become n x u1 x u2 for the modulator,
        // so a batch of steps splits back into the same steps: the modulator
        // gets the blocks it got step by step (its dither follows its blocks'
        // peaks), and the stages' outputs do not depend on how their input
        // is cut.
        uint32_t consumed = 0, produced = 0;
        while (consumed < count) {
            const uint32_t n = std::min(count - consumed, kBatchSteps * S);
            for (int32_t c = 0; c < channels_; ++c) inList_[c] = in[c] + consumed;
            const uint32_t r = stage1_->Process(inList_.data(), batchFirst_.data(), n);
            const uint32_t made = stage2_->Process(batchFirst_.data(), batchSecond_.data(), r);
            for (uint32_t done = 0; done < n;) {
                const uint32_t m = std::min(n - done, S);
                // Start of this step in the batch's stage 2 output: with u1 = 2, u2 = 4 and S =
                // 102, the second step starts at sample 816.
                const uint32_t from = done * u1 * u2;
                // If the stages made less than expected, stop here; this also keeps made - from
                // below from wrapping around.
                if (from >= made) break;
                for (int32_t c = 0; c < channels_; ++c) {
                    modulatorIn_[c] = batchSecond_[c] + from;
                    outList_[c] = out[c] + produced / 8;
                }
                produced += modulator_->Process(modulatorIn_.data(), outList_.data(), std::min(m * u1 * u2, made - from));
                done += m;
            }
            consumed += n;
        }
        return produced;
    }
    // General path: stage 1 fills the first region, stage 2 reads it and writes the second, and
    // the modulator reads that. The regions do not overlap, so stage 2 does not overwrite input it
    // has yet to read.
    return ProcessInSteps(channels_, in, out, inList_, outList_, count, S, 8, [&](uint32_t n) {
        uint32_t r = stage1_->Process(inList_.data(), buffer_.GetChannels(), n);
        r = stage2_->Process(buffer_.GetChannels(), secondRegion_.data(), r);
        return modulator_->Process(secondRegion_.data(), outList_.data(), r);
    });
}

// ---- same rate and 352.8 kHz ----

CConverterDsdOutputSameRate::CConverterDsdOutputSameRate(int32_t channels, bool studio)
    : CConverterDsdOutputDspBase(channels) {
    const uint32_t ch = static_cast<uint32_t>(std::max(channels, 0));
    if (studio) modulator_ = std::make_unique<Nerix::CDsdFilteredSdm>(ch);
    else modulator_ = std::make_unique<Lumivex::CDsdFilteredSdm>(ch);
}

uint32_t CConverterDsdOutputSameRate::Process(const float* const* in, uint8_t* const* out, uint32_t count) {
    return modulator_->Process(in, out, count);
}

CConverter352_8kHz_To_2_8MHz::CConverter352_8kHz_To_2_8MHz(int32_t channels, bool studio)
    : CConverterDsdOutputDspBase(channels),
      buffer_(bufferChannels(channels), kBufferSamples),
      scaled_(buffer_.GetChannels(), buffer_.GetChannels() + servedChannels(channels)),
      inList_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      outList_(static_cast<size_t>(std::max(channels, 0)), nullptr) {
    const uint32_t ch = static_cast<uint32_t>(std::max(channels, 0));
    if (studio) {
        auto sdm = std::make_unique<Nerix::COversamplingSdm>(servedChannels(channels));   // the buffer serves eight
        // 352800 x 8 = 2822400, so the modulator itself does the whole rate change and no filter
        // stage precedes it.
        sdm->SetFactor(8);
        modulator_ = std::move(sdm);
    } else {
        auto sdm = std::make_unique<Lumivex::COversamplingSdm>(ch);
        sdm->SetFactor(8);
        modulator_ = std::move(sdm);
    }
}

uint32_t CConverter352_8kHz_To_2_8MHz::Process(const float* const* in, uint8_t* const* out, uint32_t count) {
    if (count == 0) return 0;
    const uint16_t served = static_cast<uint16_t>(servedChannels(channels_));
    return ProcessInSteps(channels_, in, out, inList_, outList_, count, kBufferSamples, 8, [&](uint32_t n) {
        // Halves the level on the way into the buffer, so PCM at 1.0 reaches the modulator as 0.5,
        // the counterpart of the doubling in the DSD to PCM chains. Writing to the buffer leaves
        // the caller's input untouched.
        dsp::ApplyHalfGain(served, buffer_.GetChannels(), inList_.data(), n);
        return modulator_->Process(buffer_.GetChannels(), outList_.data(), n);
    });
}

// ---- PCM output ----

uint32_t CConverterPcmOutputSameRate::Process(const float* const* in, float* const* out, uint32_t count) {
    // Channels beyond the eighth are not copied.
    return dsp::CopyChannels(static_cast<uint16_t>(servedChannels(channels_)), out, in, count);
}

CConverterPcmOutputStagesDspBase::CConverterPcmOutputStagesDspBase(int32_t channels, uint32_t stageCount)
    : CConverterPcmOutputDspBase(channels),
      stageCount_(std::clamp<uint32_t>(stageCount, 1, 3)),
      inList_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      outList_(static_cast<size_t>(std::max(channels, 0)), nullptr),
      dsdList_(static_cast<size_t>(std::max(channels, 0)), nullptr) {
    // A single stage writes straight to the caller's output and needs no buffer.
    if (stageCount_ > 1) buffer_ = std::make_unique<Lumivex::CSimpleBufferPcm>(bufferChannels(channels), kBufferSamples);
}

uint32_t CConverterPcmOutputStagesDspBase::GetDecimationFactor() const {
    uint32_t f = 1;
    for (uint32_t i = 0; i < stageCount_; ++i) f *= stages_[i]->GetDownFactor();
    return f;
}

uint32_t CConverterPcmOutputStagesDspBase::GetInterpolationFactor() const {
    uint32_t f = 1;
    for (uint32_t i = 0; i < stageCount_; ++i) f *= stages_[i]->GetUpFactor();
    return f;
}

uint32_t CConverterPcmOutputStagesDspBase::GetLatency() const {
    // L1 + L2 d1 / u1 + L3 d1 d2 / (u1 u2): products first, division last.
    uint32_t latency = 0, num = 1, den = 1;
    // num and den hold the factors of the stages already passed. For decimations by 7 and 6 before
    // the last stage, the delays are weighted by 1, 7 and 42.
    for (uint32_t i = 0; i < stageCount_; ++i) {
        latency += static_cast<uint32_t>(stages_[i]->GetDelay()) * num / den;
        num *= stages_[i]->GetDownFactor();
        den *= stages_[i]->GetUpFactor();
    }
    return latency;
}

void CConverterPcmOutputStagesDspBase::Reset() {
    for (uint32_t i = 0; i < stageCount_; ++i) stages_[i]->Reset();
}

uint32_t CConverterPcmOutputStagesDspBase::GetStepSize() const {
    // Only the first stage sets the limit: after Dec by 8 a step is 8192 input samples for 1024 in
    // the buffer. Later stages but the last must not raise the rate.
    return kBufferSamples * stages_[0]->GetDownFactor() / stages_[0]->GetUpFactor();
}

uint32_t CConverterPcmOutputStagesDspBase::Process(const float* const* in, float* const* out, uint32_t count) {
    if (count == 0) return 0;
    if (stageCount_ == 1) return stages_[0]->Process(in, out, count);
    return ProcessInSteps(channels_, in, out, inList_, outList_, count, GetStepSize(), 1, [&](uint32_t n) {
        float* const* buf = buffer_->GetChannels();
        uint32_t r = stages_[0]->Process(inList_.data(), buf, n);
        // Stage 2 works in place, reading and writing the same buffer. That needs a stage that
        // makes no more samples than it reads, and the middle stages in the design tables are all
        // decimations.
        if (stageCount_ == 3) r = stages_[1]->Process(buf, buf, r);
        return stages_[stageCount_ - 1]->Process(buf, outList_.data(), r);
    });
}

bool CConverterPcmOutputStagesDspBase::AcceptsDsdBytes() const {
    // The cast gives null for a first stage of another kind, which then counts as unable to read
    // packed bits.
    const auto* first = dynamic_cast<const CDecimationFilter*>(stages_[0].get());
    return first != nullptr && first->AcceptsDsdBytes();
}

uint32_t CConverterPcmOutputStagesDspBase::ProcessDsd(const uint8_t* const* in, float* const* out, uint32_t bits) {
    auto* first = dynamic_cast<CDecimationFilter*>(stages_[0].get());
    // Repeats the AcceptsDsdBytes test, so a caller that skips it gets 0 samples and an untouched
    // output. Bits beyond the last whole byte are dropped: 20 bits run as 2 bytes.
    if (bits < 8 || first == nullptr || !first->AcceptsDsdBytes()) return 0;
    const uint32_t bytes = bits / 8;
    if (stageCount_ == 1) return first->ProcessDsd(in, out, bytes);
    // The same steps as Process, counted in bytes.
    const uint32_t stepBytes = std::max(1u, GetStepSize() / 8);
    uint32_t consumed = 0, produced = 0;
    while (consumed < bytes) {
        for (int32_t c = 0; c < channels_; ++c) {
            dsdList_[c] = in[c] + consumed;
            // Output elements are floats here, so produced is the offset itself, while consumed
            // counts bytes and not bits.
            outList_[c] = out[c] + produced;
        }
        const uint32_t n = std::min(bytes - consumed, stepBytes);
        consumed += n;
        float* const* buf = buffer_->GetChannels();
        uint32_t r = first->ProcessDsd(dsdList_.data(), buf, n);
        if (stageCount_ == 3) r = stages_[1]->Process(buf, buf, r);
        produced += stages_[stageCount_ - 1]->Process(buf, outList_.data(), r);
    }
    return produced;
}
