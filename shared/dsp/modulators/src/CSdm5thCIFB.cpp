/*
 * Runs the delta-sigma modulator's cores, four lanes each, through whichever build of the sample
 * loop suits the processor, and puts two front ends before it. Process() answers with an idle
 * pattern until the first sound; after that it measures block peaks, sets the dither from them and
 * hands the cores on, in pairs where they are in step. ModulateRamps() is a second way into the
 * same cores: the oversampling front end tries it first and falls back to writing the samples out
 * when it declines. Both front ends split their input into blocks of at most 4096 modulator
 * samples, and their Reset() has to reach the cores as well as their own stages.
 */
#include "shared/dsp/modulators/CSdm5thCIFB.h"

#include "SdmCore.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "shared/dsp/helpers/AudioHelpers.h"
#include "shared/dsp/filters/CDsdFilter.h"
#include "shared/dsp/filters/CLinearInterpolation.h"
#include "platform/fpu/FpuGuard.h"

namespace dsd_detail {
namespace {


}  // namespace


Sdm5thCIFBEngine::Sdm5thCIFBEngine(uint32_t channels, bool studio)
    : channels_(studio ? channels : std::min(channels, kLanes)), studio_(studio), heldPeaks_(channels_, 0.0f), blockPeaks_(channels_, 0.0f) {
    for (uint32_t first = 0; first < channels_; first += kLanes) {
        Core* core = new Core();
        core->realLanes = std::min(kLanes, channels_ - first);
        // Lanes with no channel of their own repeat the core's real ones, so each lane has a valid
        // input: two channels give 0, 1, 0, 1, and the second core of six channels gives 4, 5, 4,
        // 5.
        for (uint32_t k = 0; k < kLanes; ++k) core->lane[k] = first + (k % core->realLanes);
        cores_.push_back(core);
    }
    UpdateDither();
    Sdm5thCIFBEngine::Reset();
}

Sdm5thCIFBEngine::~Sdm5thCIFBEngine() {
    for (Core* c : cores_) delete c;
}

void Sdm5thCIFBEngine::Reset() {
    for (Core* c : cores_) c->reset();
    std::fill(heldPeaks_.begin(), heldPeaks_.end(), 0.0f);
    // Arms the silence gate again; the dither setting itself survives a reset.
    started_ = false;
    UpdateDither();
}

bool Sdm5thCIFBEngine::SetDither(bool on) {
    dither_ = on;
    UpdateDither();
    return dither_;
}

// The amplitudes are per generator unit, so a generator value of 2^31 would add 0.15 at level A.
// The lanes drop to level C, which is zero, until the next block's chooseDither() sets them from
// its peaks.
void Sdm5thCIFBEngine::UpdateDither() {
    const float scale = 2147483648.0f;   // 2^31
    levelA_ = dither_ ? 0.15f / scale : 0.0f;
    levelB_ = dither_ ? 0.125f / scale : 0.0f;
    levelC_ = 0.0f;
    for (Core* c : cores_)
        for (float& a : c->amp) a = levelC_;
}

float Sdm5thCIFBEngine::GetDitherAmplitude(uint32_t channel) const {
    if (channel >= channels_) return 0.0f;
    return cores_[channel / kLanes]->amp[channel % kLanes];
}

bool Sdm5thCIFBEngine::CheckOverload(uint32_t channel) {
    if (channel >= channels_) return false;
    Core& c = *cores_[channel / kLanes];
    const uint32_t k = channel % kLanes;
    // Each integrator has its own limit: 16, 8, then 4 for the other three. Only this channel's
    // lane is cleared, so testing one channel leaves its neighbours' peaks alone.
    const bool over = c.P[0][k] >= 16.0f || c.P[1][k] >= 8.0f || c.P[2][k] >= 4.0f || c.P[3][k] >= 4.0f ||
                      c.P[4][k] >= 4.0f;
    for (auto& p : c.P) p[k] = 0.0f;
    return over;
}

bool Sdm5thCIFBEngine::IsOverloaded() {
    // Stops at the first overloaded channel, so the peaks of later channels stay for the next
    // call.
    for (uint32_t ch = 0; ch < channels_; ++ch)
        if (CheckOverload(ch)) return true;
    return false;
}

float Sdm5thCIFBEngine::GetPeakLevelDb(uint32_t channel) {
    // The floors are -200 and -60 plus 6.0206; the second is what a zero peak gives through the
    // table.
    if (channel >= channels_) return studio_ ? -193.9794f : -53.9794f;
    const float peak = heldPeaks_[channel];
    heldPeaks_[channel] = 0.0f;
    // A peak of 0.5 comes to about 0 dB here, and to 0.0206 through the table, which rounds -6.02
    // up to -6. The test for zero keeps log10 from giving minus infinity.
    if (studio_) return peak > 0.0f ? static_cast<float>(20.0 * std::log10(peak) + 6.0206) : -193.9794f;
    return dsp::LevelToDbLookup(peak) + 6.0206f;
}

float Sdm5thCIFBEngine::GetIntegratorState(uint32_t channel) const {
    if (channel >= channels_) return 0.0f;
    return cores_[channel / kLanes]->I[0][channel % kLanes];
}

uint32_t Sdm5thCIFBEngine::Process(const float* const* in, uint8_t* const* out, uint32_t count) {
    if (count == 0 || channels_ == 0) return 0;
    if (!started_) {
        // Silence before the first sound: idle pattern, nothing else changes.
        bool silent = true;
        for (uint32_t ch = 0; ch < channels_ && silent; ++ch) silent = dsp::IsAllSilent(1, &in[ch], count);
        if (silent) {
            // Whole bytes only: 20 silent samples give 2 bytes and a return of 16, and the cores
            // are not run.
            const uint32_t bytes = count / 8;
            audiofile::FillDsdIdle(static_cast<uint16_t>(channels_), out, bytes, 0);
            return bytes * 8;
        }
        // From here until Reset() silence is modulated like any other signal, so the cores' state
        // runs on unbroken.
        started_ = true;
    }
    // Every peak has to be known before the loop starts, since a block's dither level is fixed for
    // its whole length.
    for (uint32_t ch = 0; ch < channels_; ++ch) blockPeaks_[ch] = dsp::GetPeakAbs(count, in[ch]);
    chooseDither();

    platform::ScopedDspFloatMode mode;
    uint32_t bits = 0;
    // Cores in pairs: one loop runs both chains side by side.
    size_t i = 0;
    // A pair runs as one loop, so both cores must stand at the same ring position and generator
    // value; the first mismatch sends the rest through singly. Twelve channels make one pair and a
    // single core. Each core gets the same count, so the last result serves for all.
    for (; i + 2 <= cores_.size() && cores_[i]->ringPos == cores_[i + 1]->ringPos &&
           cores_[i]->generator == cores_[i + 1]->generator;
         i += 2)
        bits = modulateCorePair(*cores_[i], *cores_[i + 1], in, out, count);
    for (; i < cores_.size(); ++i) bits = modulateCore(*cores_[i], in, out, count);
    return bits;
}

void Sdm5thCIFBEngine::chooseDither() {
    // Block peaks choose the dither level: quiet blocks get the most.
    const float thresholdA = 0.0078f, thresholdB = 0.036f;
    // With dither on, a peak of 0.005 gets 0.15, 0.02 gets 0.125 (both over 2^31), and 0.036 or
    // more gets none.
    auto levelFor = [&](float m) { return m < thresholdA ? levelA_ : (m < thresholdB ? levelB_ : levelC_); };
    float loudest = 0.0f;
    for (uint32_t ch = 0; ch < channels_; ++ch) {
        const float m = blockPeaks_[ch];
        heldPeaks_[ch] = std::max(heldPeaks_[ch], m);
        loudest = std::max(loudest, m);
    }
    for (Core* core : cores_)
        for (uint32_t k = 0; k < kLanes; ++k) core->amp[k] = levelFor(studio_ ? blockPeaks_[core->lane[k]] : loudest);
}

namespace {

// The largest magnitude of the ramps ending at points[0 .. count), the first
// starting at `from`, or a negative value when one of them is not finite.
// Each ramp runs monotonically (its product grows with the weight, and
// rounding keeps the order), so its largest magnitude is at its first or last
// sample: two samples a ramp give the peak of all `factor` of them.
float RampPeak(const float* points, float from, float firstWeight, float lastWeight, uint32_t count) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 zero = _mm_setzero_ps(), w0 = _mm_set1_ps(firstWeight), w1 = _mm_set1_ps(lastWeight);
    __m128 peak = zero, bad = zero;
    auto add = [&](__m128 p, __m128 x) {
        const __m128 d = _mm_sub_ps(x, p);
        const __m128 first = _mm_add_ps(p, _mm_mul_ps(d, w0)), last = _mm_add_ps(p, _mm_mul_ps(d, w1));
        // Anything times zero is zero unless it is infinite or not a number.
        bad = _mm_or_ps(bad, _mm_cmpunord_ps(_mm_mul_ps(d, zero), _mm_mul_ps(last, zero)));
        peak = _mm_max_ps(peak, _mm_max_ps(_mm_and_ps(first, magnitude), _mm_and_ps(last, magnitude)));
    };
    // The first ramp alone (its start is `from`), then four at a time, the
    // rest one by one; lanes past a single ramp repeat it.
    add(_mm_set1_ps(from), _mm_set1_ps(points[0]));
    uint32_t j = 1;
    // Loads one element apart give each lane its ramp's start and end: at j = 1, points[0..3] and
    // points[1..4].
    for (; j + 4 <= count; j += 4) add(_mm_loadu_ps(points + j - 1), _mm_loadu_ps(points + j));
    for (; j < count; ++j) add(_mm_set1_ps(points[j - 1]), _mm_set1_ps(points[j]));
    // A true peak is never negative, so -1 cannot be mistaken for one.
    if (_mm_movemask_ps(bad) != 0) return -1.0f;
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// The same, eight ramps a vector.
__attribute__((target("avx2"))) float RampPeakAvx2(const float* points, float from, float firstWeight,
                                                   float lastWeight, uint32_t count) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 zero = _mm256_setzero_ps(), w0 = _mm256_set1_ps(firstWeight), w1 = _mm256_set1_ps(lastWeight);
    __m256 peak = zero, bad = zero;
    // The lambda is a function of its own and needs the target attribute again to use AVX2
    // intrinsics.
    auto add = [&](__m256 p, __m256 x) __attribute__((target("avx2"))) {
        const __m256 d = _mm256_sub_ps(x, p);
        const __m256 first = _mm256_add_ps(p, _mm256_mul_ps(d, w0)), last = _mm256_add_ps(p, _mm256_mul_ps(d, w1));
        bad = _mm256_or_ps(bad, _mm256_cmp_ps(_mm256_mul_ps(d, zero), _mm256_mul_ps(last, zero), _CMP_UNORD_Q));
        peak = _mm256_max_ps(peak, _mm256_max_ps(_mm256_and_ps(first, magnitude), _mm256_and_ps(last, magnitude)));
    };
    add(_mm256_set1_ps(from), _mm256_set1_ps(points[0]));
    uint32_t j = 1;
    for (; j + 8 <= count; j += 8) add(_mm256_loadu_ps(points + j - 1), _mm256_loadu_ps(points + j));
    for (; j < count; ++j) add(_mm256_set1_ps(points[j - 1]), _mm256_set1_ps(points[j]));
    if (_mm256_movemask_ps(bad) != 0) return -1.0f;
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, peak);
    float m = lanes[0];
    for (int k = 1; k < 8; ++k) m = std::max(m, lanes[k]);
    return m;
}

// The same, sixteen ramps a vector.
__attribute__((target("avx512f"))) float RampPeakAvx512(const float* points, float from, float firstWeight,
                                                       float lastWeight, uint32_t count) {
    const __m512i magnitude = _mm512_set1_epi32(0x7FFFFFFF);
    const __m512 zero = _mm512_setzero_ps(), w0 = _mm512_set1_ps(firstWeight), w1 = _mm512_set1_ps(lastWeight);
    __m512 peak = zero;
    __mmask16 bad = 0;
    // Max in its masked form: GCC's plain one starts from an undefined value
    // its warnings object to.
    auto add = [&](__m512 p, __m512 x) __attribute__((target("avx512f"))) {
        const __m512 d = _mm512_sub_ps(x, p);
        const __m512 first = _mm512_add_ps(p, _mm512_mul_ps(d, w0)), last = _mm512_add_ps(p, _mm512_mul_ps(d, w1));
        bad |= _mm512_cmp_ps_mask(_mm512_mul_ps(d, zero), _mm512_mul_ps(last, zero), _CMP_UNORD_Q);
        // The sign is masked off in integer form because the float AND needs AVX-512DQ, and this
        // function is built for AVX-512F alone.
        const __m512 firstMagnitude = _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(first), magnitude));
        const __m512 lastMagnitude = _mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(last), magnitude));
        peak = _mm512_maskz_max_ps(0xFFFF, peak, _mm512_maskz_max_ps(0xFFFF, firstMagnitude, lastMagnitude));
    };
    add(_mm512_set1_ps(from), _mm512_set1_ps(points[0]));
    uint32_t j = 1;
    for (; j + 16 <= count; j += 16) add(_mm512_loadu_ps(points + j - 1), _mm512_loadu_ps(points + j));
    for (; j < count; ++j) add(_mm512_set1_ps(points[j - 1]), _mm512_set1_ps(points[j]));
    if (bad != 0) return -1.0f;
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, peak);
    float m = lanes[0];
    for (int k = 1; k < 16; ++k) m = std::max(m, lanes[k]);
    return m;
}

}  // namespace

bool Sdm5thCIFBEngine::ModulateRamps(const float* const* points, const float* from, const float* weights,
                                     uint32_t factor, uint32_t pointCount, uint8_t* const* out, uint32_t& bits) {
    // The ring position counts down, so 7 in its low three bits is a byte boundary; with a factor
    // divisible by 8 every point then ends on one too. Before the first sound Process() has to
    // run, since the silence gate is there.
    if (pointCount == 0 || channels_ == 0 || factor == 0 || factor % 8 != 0 || cores_.size() != 1 || !started_ ||
        (cores_[0]->ringPos & 7) != 7)
        return false;
    platform::ScopedDspFloatMode mode;   // the interpolator's mode, so the samples are its own
    const Kernel kernel = ActiveKernel();
    // The peak function follows the active build, so no instruction runs that the processor lacks.
    const auto rampPeak = kernel == Kernel::Avx512 ? RampPeakAvx512 : (kernel == Kernel::Avx2 ? RampPeakAvx2 : RampPeak);
    for (uint32_t ch = 0; ch < channels_; ++ch) {
        const float m = rampPeak(points[ch], from[ch], weights[0], weights[factor - 1], pointCount);
        // No core and no held peak has been touched yet, so the caller can still send the same
        // block through Process() without counting it twice.
        if (m < 0.0f) return false;
        blockPeaks_[ch] = m;
    }
    chooseDither();
    const RampInput ramp{points, from, weights, factor};
    const uint32_t count = pointCount * factor;
    switch (kernel) {
        case Kernel::Avx512: bits = ModulateRampsAvx512(*cores_[0], ramp, out, count); break;
        case Kernel::Avx2: bits = ModulateRampsAvx2(*cores_[0], ramp, out, count); break;
        default: bits = ModulateRampsBaseline(*cores_[0], ramp, out, count); break;
    }
    return true;
}

// Leaves lane, realLanes and amp alone: the map is fixed at construction and UpdateDither() sets
// the amplitudes.
void Sdm5thCIFBEngine::Core::reset() {
    std::memset(I, 0, sizeof I);
    std::memset(y, 0, sizeof y);
    std::memset(P, 0, sizeof P);
    std::memset(ring, 0, sizeof ring);
    // Every core starts from the same seed and position, which is what lets Process() pair them.
    generator = kGeneratorSeed;
    ringPos = 7;
}

namespace {
// One choice for the whole process, read again at each dispatch, so a change reaches every engine
// at its next block.
Sdm5thCIFBEngine::Kernel gChosen = Sdm5thCIFBEngine::Kernel::Best;
bool cpuHasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512dq");
    return has;
}
bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
}  // namespace

void Sdm5thCIFBEngine::UseKernel(Kernel kernel) { gChosen = kernel; }

void Sdm5thCIFBEngine::UseBaselineKernel(bool baseline) { gChosen = baseline ? Kernel::Baseline : Kernel::Best; }

Sdm5thCIFBEngine::Kernel Sdm5thCIFBEngine::ActiveKernel() {
    const bool best = gChosen == Kernel::Best;
    // Tries the widest build first: a request for AVX-512 falls to AVX2 and then to baseline,
    // while a request for AVX2 never goes up.
    if ((best || gChosen == Kernel::Avx512) && cpuHasAvx512()) return Kernel::Avx512;
    if (gChosen != Kernel::Baseline && cpuHasAvx2()) return Kernel::Avx2;
    return Kernel::Baseline;
}

void Sdm5thCIFBEngine::StartRingPositionAt(uint32_t position) {
    for (Core* c : cores_) c->ringPos = position;
}

uint32_t Sdm5thCIFBEngine::modulateCore(Core& c, const float* const* in, uint8_t* const* out, uint32_t count) {
    switch (ActiveKernel()) {
        case Kernel::Avx512: return ModulateCoreAvx512(c, in, out, count);
        case Kernel::Avx2: return ModulateCoreAvx2(c, in, out, count);
        default: return ModulateCoreBaseline(c, in, out, count);
    }
}

uint32_t Sdm5thCIFBEngine::modulateCorePair(Core& a, Core& b, const float* const* in, uint8_t* const* out,
                                            uint32_t count) {
    switch (ActiveKernel()) {
        case Kernel::Avx512: return ModulateCorePairAvx512(a, b, in, out, count);
        case Kernel::Avx2: return ModulateCorePairAvx2(a, b, in, out, count);
        default: return ModulateCorePairBaseline(a, b, in, out, count);
    }
}

// ---- front ends ----

template <class Base>
DsdFilteredSdmT<Base>::DsdFilteredSdmT(uint32_t channels)
    : Base(channels),
      buffer_(this->GetChannelCount(), std::vector<float>(4096)),
      inPos_(this->GetChannelCount()),
      outPos_(this->GetChannelCount()) {
    // The buffers are not resized after this, so the pointers stay good for the object's life.
    for (auto& b : buffer_) work_.push_back(b.data());
    // One filter per group of eight channels (a stage serves eight).
    for (uint32_t first = 0; first < this->GetChannelCount(); first += 8)
        filters_.push_back(std::make_unique<CDsdFilter>(std::min(8u, this->GetChannelCount() - first)));
}

template <class Base>
DsdFilteredSdmT<Base>::~DsdFilteredSdmT() = default;

template <class Base>
uint32_t DsdFilteredSdmT<Base>::Process(const float* const* in, uint8_t* const* out, uint32_t count) {
    const uint32_t lanes = this->GetChannelCount();
    uint32_t done = 0, bits = 0;
    // done counts samples read and bits counts samples written; they part where some wait in the
    // ring for a full byte. bits grows in multiples of 8, so bits / 8 is exact.
    while (done < count) {
        for (uint32_t c = 0; c < lanes; ++c) {
            inPos_[c] = in[c] + done;
            outPos_[c] = out[c] + bits / 8;
        }
        const uint32_t b = std::min(count - done, 4096u);
        for (size_t g = 0; g < filters_.size(); ++g) filters_[g]->Process(inPos_.data() + 8 * g, work_.data() + 8 * g, b);
        // Qualified, because a plain virtual call would come straight back to this override.
        bits += Base::Process(work_.data(), outPos_.data(), b);
        done += b;
    }
    return bits;
}

template <class Base>
void DsdFilteredSdmT<Base>::Reset() {
    Base::Reset();
    for (auto& f : filters_) f->Reset();
}

template <class Base>
uint32_t DsdFilteredSdmT<Base>::GetLatency() const {
    return 16 + static_cast<uint32_t>(filters_.empty() ? 0 : filters_[0]->GetDelay());
}

template <class Base>
void DsdFilteredSdmT<Base>::DesignFilter(int32_t taps, int32_t cutoff, double gainDb) {
    for (auto& f : filters_) f->Design(taps, 2822400, cutoff, gainDb);
}

template <class Base>
void DsdFilteredSdmT<Base>::SetFilterAttenuationDb(double db) {
    for (auto& f : filters_) f->SetAttenuationDb(db);
}

template <class Base>
OversamplingSdmT<Base>::OversamplingSdmT(uint32_t channels)
    : Base(channels),
      buffer_(this->GetChannelCount(), std::vector<float>(4096)),
      inPos_(this->GetChannelCount()),
      outPos_(this->GetChannelCount()) {
    for (auto& b : buffer_) work_.push_back(b.data());
    for (uint32_t first = 0; first < this->GetChannelCount(); first += 8)
        interpolators_.push_back(std::make_unique<CLinearInterpolation>(std::min(8u, this->GetChannelCount() - first), 1));
}

template <class Base>
OversamplingSdmT<Base>::~OversamplingSdmT() = default;

template <class Base>
uint32_t OversamplingSdmT<Base>::SetFactor(uint32_t factor) {
    uint32_t used = 1;
    // Every interpolator gets the same factor, so the last answer serves for all; without channels
    // it stays 1.
    for (auto& i : interpolators_) used = i->SetFactor(factor);
    return used;
}

template <class Base>
uint32_t OversamplingSdmT<Base>::GetUpFactor() const {
    return interpolators_.empty() ? 1 : interpolators_[0]->GetFactor();
}

template <class Base>
uint32_t OversamplingSdmT<Base>::GetLatency() const {
    // Integer division: factor 8 gives 2 input samples, 16 gives 1 and 32 gives 0.
    return 16 / GetUpFactor();
}

template <class Base>
void OversamplingSdmT<Base>::Reset() {
    Base::Reset();
    for (auto& i : interpolators_) i->Reset();
}

template <class Base>
uint32_t OversamplingSdmT<Base>::Process(const float* const* in, uint8_t* const* out, uint32_t count) {
    if (count == 0) return 0;
    const uint32_t lanes = this->GetChannelCount();
    const uint32_t factor = GetUpFactor();
    // Points per block, so that the raised samples fit the 4096-sample buffers: 512 at factor 8,
    // 1365 at factor 3.
    const uint32_t step = 4096 / factor;
    uint32_t done = 0, bits = 0;
    while (done < count) {
        for (uint32_t c = 0; c < lanes; ++c) {
            inPos_[c] = in[c] + done;
            outPos_[c] = out[c] + bits / 8;
        }
        const uint32_t b = std::min(count - done, step);
        // The modulator makes the ramps itself where it can, the same samples
        // without a pass through the buffer; otherwise they are written out.
        uint32_t made = 0;
        // Five to eight studio channels have one interpolator but two cores, so ModulateRamps()
        // declines them.
        CLinearInterpolation* single = interpolators_.size() == 1 ? interpolators_.front().get() : nullptr;
        if (single != nullptr && this->ModulateRamps(inPos_.data(), single->GetPreviousInputs(), single->GetWeights(),
                                                     factor, b, outPos_.data(), made)) {
            // The interpolator has not seen these points; Skip() moves its history on so that the
            // next block's first ramp starts from the last of them.
            single->Skip(inPos_.data(), b);
        } else {
            uint32_t n = b * factor;
            for (size_t g = 0; g < interpolators_.size(); ++g)
                n = interpolators_[g]->Process(work_.data() + 8 * g, inPos_.data() + 8 * g, b);
            // The first blocks come this way, since ModulateRamps() declines until a sound has
            // opened the gate here.
            made = Base::Process(work_.data(), outPos_.data(), n);
        }
        bits += made;
        done += b;
    }
    return bits;
}

// The template bodies are in a .cpp, so other code can link only against these four; another base
// class needs a line here.
template class DsdFilteredSdmT<Lumivex::CSdm5thCIFB>;
template class OversamplingSdmT<Lumivex::CSdm5thCIFB>;
template class DsdFilteredSdmT<Nerix::CSdm5thCIFB>;
template class OversamplingSdmT<Nerix::CSdm5thCIFB>;

}  // namespace dsd_detail
