#include "dsp/CSdm5thCIFB.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/AudioHelpers.h"
#include "dsp/CDsdFilter.h"
#include "dsp/CLinearInterpolation.h"
#include "platform/FpuGuard.h"

namespace dsd_detail {
namespace {

constexpr uint32_t kGeneratorMultiplier = 196314165u;
constexpr uint32_t kGeneratorIncrement = 907633515u;
constexpr uint32_t kGeneratorSeed = 22222u;
constexpr uint8_t kIdle = 0x96;

}  // namespace

// One four-lane core. Lane k serves channel lane[k]; lanes past the real
// channels mirror one of them (same inputs, same results, never written out).
struct alignas(16) Sdm5thCIFBEngine::Core {
    float I[5][4];      // I1 .. I5
    float y[4];         // last quantiser output
    float P[5][4];      // peaks of |I1| .. |I5| since the last overload test
    float ring[8][4];   // the last eight input samples of each lane
    float amp[4];       // dither amplitude of the current block, per lane
    uint32_t lane[4];   // channel of each lane
    uint32_t realLanes; // lanes that carry their own channel
    uint32_t generator;
    int32_t ringPos;

    void reset() {
        std::memset(I, 0, sizeof I);
        std::memset(y, 0, sizeof y);
        std::memset(P, 0, sizeof P);
        std::memset(ring, 0, sizeof ring);
        generator = kGeneratorSeed;
        ringPos = 7;
    }
};

Sdm5thCIFBEngine::Sdm5thCIFBEngine(uint32_t channels, bool studio)
    : channels_(studio ? channels : std::min(channels, kLanes)), studio_(studio), heldPeaks_(channels_, 0.0f), blockPeaks_(channels_, 0.0f) {
    for (uint32_t first = 0; first < channels_; first += kLanes) {
        Core* core = new Core();
        core->realLanes = std::min(kLanes, channels_ - first);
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
    started_ = false;
    UpdateDither();
}

bool Sdm5thCIFBEngine::SetDither(bool on) {
    dither_ = on;
    UpdateDither();
    return dither_;
}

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
    const bool over = c.P[0][k] >= 16.0f || c.P[1][k] >= 8.0f || c.P[2][k] >= 4.0f || c.P[3][k] >= 4.0f ||
                      c.P[4][k] >= 4.0f;
    for (auto& p : c.P) p[k] = 0.0f;
    return over;
}

bool Sdm5thCIFBEngine::IsOverloaded() {
    for (uint32_t ch = 0; ch < channels_; ++ch)
        if (CheckOverload(ch)) return true;
    return false;
}

float Sdm5thCIFBEngine::GetPeakLevelDb(uint32_t channel) {
    if (channel >= channels_) return studio_ ? -193.9794f : -53.9794f;
    const float peak = heldPeaks_[channel];
    heldPeaks_[channel] = 0.0f;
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
        for (uint32_t ch = 0; ch < channels_ && silent; ++ch) silent = dsp::IsAllSilent(count, &in[ch], 1);
        if (silent) {
            const uint32_t bytes = count / 8;
            for (uint32_t ch = 0; ch < channels_; ++ch) std::memset(out[ch], kIdle, bytes);
            return bytes * 8;
        }
        started_ = true;
    }
    // Block peaks choose the dither level: quiet blocks get the most.
    const float thresholdA = 0.0078f, thresholdB = 0.036f;
    auto levelFor = [&](float m) { return m < thresholdA ? levelA_ : (m < thresholdB ? levelB_ : levelC_); };
    float loudest = 0.0f;
    for (uint32_t ch = 0; ch < channels_; ++ch) {
        const float m = dsp::GetPeakAbs(count, in[ch]);
        blockPeaks_[ch] = m;
        heldPeaks_[ch] = std::max(heldPeaks_[ch], m);
        loudest = std::max(loudest, m);
    }
    for (Core* core : cores_)
        for (uint32_t k = 0; k < kLanes; ++k) core->amp[k] = levelFor(studio_ ? blockPeaks_[core->lane[k]] : loudest);

    platform::ScopedDspFloatMode mode;
    uint32_t bits = 0;
    for (Core* core : cores_) bits = modulateCore(*core, in, out, count);
    return bits;
}

// One sample period of four lanes. Every operation is single precision with
// rounding toward zero (set by the caller's guard); the order of operations is
// part of the bitstream.
//
// The loop is limited by the chain from one output bit to the next, so the
// values that depend on the new bit y' = +-1 are computed for both signs
// ahead of time and the bit only selects between them. I4 is carried as its
// half H4 = 0.5 x I4: every integrator is 0 or at least 2^-24 in magnitude
// (each is a sum minus +-1), so halving any term is exact and
// 0.5 x clip(A - y', -4, 4) = clip(0.5 A - 0.5 y', -2, 2) bit for bit.
uint32_t Sdm5thCIFBEngine::modulateCore(Core& c, const float* const* in, uint8_t* const* out, uint32_t count) {
    const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 a3h = _mm_set1_ps(0.125f), a2 = _mm_set1_ps(0.125f), a1 = _mm_set1_ps(0.0625f);
    const __m128 g = _mm_set1_ps(-0.00390625f), gh = _mm_set1_ps(-0.001953125f);
    const __m128 hi1 = _mm_set1_ps(16.0f), lo1 = _mm_set1_ps(-16.0f);
    const __m128 hi2 = _mm_set1_ps(8.0f), lo2 = _mm_set1_ps(-8.0f);
    const __m128 hi3 = _mm_set1_ps(4.0f), lo3 = _mm_set1_ps(-4.0f);
    const __m128 hi4 = _mm_set1_ps(2.0f), lo4 = _mm_set1_ps(-2.0f);
    const __m128 amp = _mm_load_ps(c.amp);
    auto clip = [](__m128 v, __m128 lo, __m128 hi) { return _mm_min_ps(_mm_max_ps(v, lo), hi); };
    // mask lanes (sign of v set, y' = -1) take b, the others a.
    auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a)); };

    __m128 I1 = _mm_load_ps(c.I[0]), I2 = _mm_load_ps(c.I[1]), I3 = _mm_load_ps(c.I[2]),
           H4 = _mm_mul_ps(half, _mm_load_ps(c.I[3])), I5 = _mm_load_ps(c.I[4]);
    __m128 y = _mm_load_ps(c.y);
    __m128 P1 = _mm_load_ps(c.P[0]), P2 = _mm_load_ps(c.P[1]), P3 = _mm_load_ps(c.P[2]),
           PH4 = _mm_mul_ps(half, _mm_load_ps(c.P[3])), P5 = _mm_load_ps(c.P[4]);
    uint32_t gen = c.generator;
    int32_t pos = c.ringPos;

    const float* src[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) src[k] = in[c.lane[k]];
    uint8_t* dst[kLanes];
    for (uint32_t k = 0; k < kLanes; ++k) dst[k] = out[c.lane[k]];

    uint32_t loaded = 0, bits = 0;
    auto load = [&](uint32_t upTo) {
        for (; loaded < upTo; ++loaded, --pos) {
            float* slot = c.ring[static_cast<uint32_t>(pos) & 7];
            for (uint32_t k = 0; k < kLanes; ++k) slot[k] = src[k][loaded];
        }
    };

    // One byte: eight sample steps, the first sample in the most significant bit.
    auto modulateByte = [&](auto sampleAt) {
        alignas(16) float dither[8];
        for (int b = 0; b < 8; ++b) {
            gen = gen * kGeneratorMultiplier + kGeneratorIncrement;
            dither[b] = static_cast<float>(static_cast<int32_t>(gen));
        }
        __m128i byte = _mm_setzero_si128();
        for (int s = 0; s < 8; ++s) {
            const __m128 x = sampleAt(s);
            const __m128 d = _mm_mul_ps(_mm_set1_ps(dither[s]), amp);
            // Both candidates of the bit-dependent values, from the state alone.
            const __m128 ha4 = _mm_add_ps(_mm_add_ps(H4, _mm_mul_ps(a3h, I3)), _mm_mul_ps(gh, I5));
            const __m128 h4p = clip(_mm_sub_ps(ha4, half), lo4, hi4);
            const __m128 h4m = clip(_mm_add_ps(ha4, half), lo4, hi4);
            const __m128 b3 = _mm_add_ps(I3, _mm_mul_ps(a2, I2));
            const __m128 n3p = clip(_mm_sub_ps(b3, one), lo3, hi3);
            const __m128 n3m = clip(_mm_add_ps(b3, one), lo3, hi3);
            const __m128 b2 = _mm_add_ps(_mm_add_ps(I2, _mm_mul_ps(a1, I1)), _mm_mul_ps(g, I3));
            const __m128 b1 = _mm_add_ps(I1, x);
            // The quantiser.
            const __m128 t5 = _mm_sub_ps(_mm_add_ps(I5, H4), y);
            const __m128 v = _mm_add_ps(t5, d);
            const __m128 mask = _mm_castsi128_ps(_mm_srai_epi32(_mm_castps_si128(v), 31));
            const __m128 ynew = _mm_or_ps(_mm_and_ps(v, signMask), one);   // +1 when the sign is clear
            byte = _mm_or_si128(_mm_slli_epi32(byte, 1), _mm_srli_epi32(_mm_castps_si128(_mm_andnot_ps(v, signMask)), 31));
            H4 = select(mask, h4p, h4m);
            I3 = select(mask, n3p, n3m);
            I5 = clip(t5, lo3, hi3);
            I2 = clip(_mm_sub_ps(b2, ynew), lo2, hi2);
            I1 = clip(_mm_sub_ps(b1, ynew), lo1, hi1);
            y = ynew;
            P1 = _mm_max_ps(P1, _mm_and_ps(I1, absMask));
            P2 = _mm_max_ps(P2, _mm_and_ps(I2, absMask));
            P3 = _mm_max_ps(P3, _mm_and_ps(I3, absMask));
            PH4 = _mm_max_ps(PH4, _mm_and_ps(H4, absMask));
            P5 = _mm_max_ps(P5, _mm_and_ps(I5, absMask));
        }
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), byte);
        for (uint32_t k = 0; k < c.realLanes; ++k) dst[k][bits / 8] = static_cast<uint8_t>(lanes[k]);
        bits += 8;
    };

    // A byte begun in the previous call finishes through the ring; whole bytes
    // then read the caller's arrays directly (the ring is then empty and in
    // step), and what is left waits in the ring.
    uint32_t t = static_cast<uint32_t>(pos) & 7;
    if (t != 7 && t < count) {
        load(t + 1);
        modulateByte([&](int s) { return _mm_load_ps(c.ring[7 - s]); });
        t += 8;
    }
    for (; t < count; t += 8) {
        const uint32_t base = loaded;
        modulateByte([&](int s) {
            return _mm_setr_ps(src[0][base + s], src[1][base + s], src[2][base + s], src[3][base + s]);
        });
        loaded += 8;
        pos -= 8;
    }
    load(count);

    const __m128 two = _mm_set1_ps(2.0f);
    _mm_store_ps(c.I[0], I1);
    _mm_store_ps(c.I[1], I2);
    _mm_store_ps(c.I[2], I3);
    _mm_store_ps(c.I[3], _mm_mul_ps(two, H4));
    _mm_store_ps(c.I[4], I5);
    _mm_store_ps(c.y, y);
    _mm_store_ps(c.P[0], P1);
    _mm_store_ps(c.P[1], P2);
    _mm_store_ps(c.P[2], P3);
    _mm_store_ps(c.P[3], _mm_mul_ps(two, PH4));
    _mm_store_ps(c.P[4], P5);
    c.generator = gen;
    c.ringPos = pos;
    return bits;
}

// ---- front ends ----

template <class Base>
DsdFilteredSdmT<Base>::DsdFilteredSdmT(uint32_t channels)
    : Base(channels),
      buffer_(this->GetChannelCount(), std::vector<float>(4096)),
      inPos_(this->GetChannelCount()),
      outPos_(this->GetChannelCount()) {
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
    while (done < count) {
        for (uint32_t c = 0; c < lanes; ++c) {
            inPos_[c] = in[c] + done;
            outPos_[c] = out[c] + bits / 8;
        }
        const uint32_t b = std::min(count - done, 4096u);
        for (size_t g = 0; g < filters_.size(); ++g) filters_[g]->Process(inPos_.data() + 8 * g, work_.data() + 8 * g, b);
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
    for (auto& i : interpolators_) used = i->SetFactor(factor);
    return used;
}

template <class Base>
uint32_t OversamplingSdmT<Base>::GetUpFactor() const {
    return interpolators_.empty() ? 1 : interpolators_[0]->GetFactor();
}

template <class Base>
uint32_t OversamplingSdmT<Base>::GetLatency() const {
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
    const uint32_t step = 4096 / factor;
    uint32_t done = 0, bits = 0;
    while (done < count) {
        for (uint32_t c = 0; c < lanes; ++c) {
            inPos_[c] = in[c] + done;
            outPos_[c] = out[c] + bits / 8;
        }
        const uint32_t b = std::min(count - done, step);
        uint32_t n = b * factor;
        for (size_t g = 0; g < interpolators_.size(); ++g)
            n = interpolators_[g]->Process(work_.data() + 8 * g, inPos_.data() + 8 * g, b);
        bits += Base::Process(work_.data(), outPos_.data(), n);
        done += b;
    }
    return bits;
}

template class DsdFilteredSdmT<Lumivex::CSdm5thCIFB>;
template class OversamplingSdmT<Lumivex::CSdm5thCIFB>;
template class DsdFilteredSdmT<Nerix::CSdm5thCIFB>;
template class OversamplingSdmT<Nerix::CSdm5thCIFB>;

}  // namespace dsd_detail
