/*
 * Two streaming sample-rate converters share a base that holds the rate pair and calls Rebuild
 * when SetRates sees a change. Rev2 designs its own chain, a fixed decimation for DSD-rate input
 * followed by a polyphase resampler, while HQ picks a ready converter for a listed pair of rates.
 * Process then runs what Rebuild set up, or copies the input when no conversion is needed. Latency
 * is reported in seconds, so each stage's delay is divided by the rate at which it is counted.
 */
#include "shared/dsp/converters/RealTimeFsConverters.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "shared/dsp/helpers/AudioHelpers.h"
#include "shared/dsp/converters/PcmOutputConverters.h"

// A rate that divides by neither base is its own family: 2822400 gives 44100, 32000 gives 32000
// and 0 gives 0.
uint32_t GetRateFamily(uint32_t rate) {
    if (rate != 0 && rate % 44100 == 0) return 44100;
    if (rate != 0 && rate % 48000 == 0) return 48000;
    return rate;
}

uint32_t GetRateMultiple(uint32_t rate) {
    const uint32_t family = GetRateFamily(rate);
    return family ? rate / family : 1;
}

// True means that the pair has changed. The result of Rebuild is not passed on, so it does not
// tell whether a converter could be built.
bool CRealTimeFsConverterPcmOutputBase::SetRates(uint32_t inputRate, uint32_t outputRate) {
    if (inputRate == inputRate_ && outputRate == outputRate_) return false;
    inputRate_ = inputRate;
    outputRate_ = outputRate;
    Rebuild();
    return true;
}

uint32_t CRealTimeFsConverterPcmOutputBase::copy(float* const* in, float* const* out, uint32_t count) const {
    return dsp::CopyChannels(channels_, out, in, count);
}

// ---- Rev2 ----

CRealTimeFsConverterPcmOutputRev2::CRealTimeFsConverterPcmOutputRev2(uint16_t channels)
    : CRealTimeFsConverterPcmOutputBase(channels), resampler_(channels), decimator_(channels) {
    resampler_.SetAttenuationDb(85.0);
    decimator_.SetAttenuationDb(85.0);
    CRealTimeFsConverterPcmOutputRev2::Rebuild();
}

bool CRealTimeFsConverterPcmOutputRev2::Rebuild() {
    resampling_ = decimating_ = false;
    if (inputRate_ == outputRate_ || inputRate_ == 0 || outputRate_ == 0) return false;
    uint32_t in = inputRate_;
    const uint32_t out = outputRate_;
    struct PreDecimation { uint32_t minRate; int32_t taps; int32_t factor; };
    // Ordered from the highest threshold down, because the loop takes the first match. Each DSD
    // rate lands on 352800 Hz: 11289600 / 32, 5644800 / 16 and 2822400 / 8.
    static constexpr std::array<PreDecimation, 3> kPre{{{11289600, 193, 32}, {5644800, 97, 16}, {2822400, 49, 8}}};
    for (const auto& p : kPre) {
        if (in >= p.minRate) {
            decimator_.Design(static_cast<int32_t>(in), 150000, 6.020599913279624, p.taps, p.factor);
            in /= static_cast<uint32_t>(p.factor);
            decimating_ = true;
            break;
        }
    }
    if (in == out) return true;   // decimation alone reaches the output rate

    const uint32_t m = std::min(in, out);
    uint32_t up, down;
    const bool familiar = GetRateFamily(in) != in || GetRateFamily(out) != out;
    if (GetRateFamily(in) == GetRateFamily(out) && familiar) {
        if (in < out) up = out / in, down = 1;
        else up = 1, down = in / out;
    } else if (GetRateFamily(in) == 48000 && GetRateFamily(out) == 44100) {
        // 44100 / 48000 reduces to 147 / 160, so 96000 to 44100 Hz gives 147 up and 96000 x 147 /
        // 44100 = 320 down.
        up = 147, down = static_cast<uint32_t>(uint64_t{in} * 147 / out);
    } else if (GetRateFamily(in) == 44100 && GetRateFamily(out) == 48000) {
        up = static_cast<uint32_t>(uint64_t{out} * 147 / in), down = 147;
    } else {
        // Rates of neither family (32000, 64000 Hz ...): the exact ratio.
        const uint32_t g = std::gcd(in, out);
        // For example 32000 to 48000 Hz has the divisor 16000 and becomes 3 up, 2 down.
        up = out / g, down = in / g;
    }
    int32_t cutoff, tapsPerUp;
    // The lower of the two rates limits the band that survives, so it picks the cutoff and the
    // filter length.
    switch (GetRateMultiple(m)) {
        case 1: cutoff = 22050, tapsPerUp = 32; break;
        case 2: cutoff = 31500, tapsPerUp = 20; break;
        case 4: cutoff = 50000, tapsPerUp = 16; break;
        case 8: cutoff = 50000, tapsPerUp = 32; break;
        default:   // any other rate: a cutoff at the same fraction as 22050 of 44100 Hz
            cutoff = static_cast<int32_t>(uint64_t{m} * 22050 / 44100), tapsPerUp = 32; break;
    }
    // A ratio beyond the stage's phase table cannot be served exactly.
    if (up > CFscBase::kMaxPhases) return false;
    // The prototype runs at in x up, so its length grows with that rate over the lower one. 44100
    // to 48000 Hz has up 160 and takes 32 x 160 = 5120 taps.
    const int32_t taps = static_cast<int32_t>(uint64_t(tapsPerUp) * (uint64_t{up} * in / m));
    resampler_.DesignPolyphase(taps, static_cast<int32_t>(in), cutoff, up, down, 0.0);
    resampling_ = true;
    return true;
}

void CRealTimeFsConverterPcmOutputRev2::Reset() {
    resampler_.Reset();
    decimator_.Reset();
}

uint32_t CRealTimeFsConverterPcmOutputRev2::Process(float* const* in, float* const* out, uint32_t count) {
    if (!IsConverting()) return copy(in, out, count);
    uint32_t n = count;
    if (decimating_) n = decimator_.Process(in, in, count);   // in place over the caller's input
    if (resampling_) return resampler_.Process(in, out, n);
    if (decimating_) return copy(in, out, n);
    // No stage is set although a conversion is wanted: no frames are reported and out stays
    // unwritten.
    return 0;
}

double CRealTimeFsConverterPcmOutputRev2::GetLatencySeconds() const {
    if (!IsConverting()) return 0.0;
    double s = 0.0;
    uint32_t rate = inputRate_;
    if (decimating_) {
        s += double(decimator_.GetDelay()) / inputRate_;
        rate = inputRate_ / decimator_.GetDownFactor();
    }
    if (resampling_) s += double(resampler_.GetDelay()) / rate;
    return s;
}

// ---- HQ ----

CRealTimeFsConverterPcmOutputHQ::CRealTimeFsConverterPcmOutputHQ(uint16_t channels)
    : CRealTimeFsConverterPcmOutputBase(channels) {
    CRealTimeFsConverterPcmOutputHQ::Rebuild();
}

bool CRealTimeFsConverterPcmOutputHQ::Rebuild() {
    static constexpr std::array<uint32_t, 9> kInputs{44100, 48000, 88200, 96000, 176400, 192000, 2822400, 5644800, 11289600};
    static constexpr std::array<uint32_t, 6> kOutputs{44100, 48000, 88200, 96000, 176400, 192000};
    const uint32_t in = inputRate_, out = outputRate_;
    if (in == out) return false;
    if (std::find(kInputs.begin(), kInputs.end(), in) == kInputs.end() ||
        std::find(kOutputs.begin(), kOutputs.end(), out) == kOutputs.end())
        return false;
    // The rolloff choice counts for these two pairs alone; other pairs pass 2 whatever rolloff_
    // holds.
    const bool rolloffPair = in == 2822400 && (out == 176400 || out == 192000);
    if (rolloffPair && (rolloff_ < 0 || rolloff_ > 2)) return false;
    // Frees the old converter before the new one is created, so the two never exist together.
    converter_.reset();
    converter_ = CreatePcmOutputConverter(in, out, channels_, 0, rolloffPair ? rolloff_ : 2);
    converterInput_ = in;
    converterOutput_ = out;
    return converter_ != nullptr;
}

// The choice is stored for any pair but rebuilds at once only where it matters. Its range is
// checked in Rebuild, not here.
void CRealTimeFsConverterPcmOutputHQ::SetRolloffChoice(int32_t choice) {
    if (choice == rolloff_) return;
    rolloff_ = choice;
    if (inputRate_ == 2822400 && (outputRate_ == 176400 || outputRate_ == 192000)) Rebuild();
}

void CRealTimeFsConverterPcmOutputHQ::Reset() {
    if (converter_) converter_->Reset();
}

uint32_t CRealTimeFsConverterPcmOutputHQ::Process(float* const* in, float* const* out, uint32_t count) {
    if (!IsConverting()) return copy(in, out, count);
    if (converter_) {
        return converter_->Process(in, out, count);
    }
    // Without a converter the output is silence of the matching length, rounded down: 441 frames
    // from 44100 to 48000 Hz give 480. The max keeps a zero input rate from dividing.
    const uint32_t n = static_cast<uint32_t>(uint64_t{count} * outputRate_ / std::max(inputRate_, 1u));
    return dsp::ClearChannels(channels_, out, n);
}

double CRealTimeFsConverterPcmOutputHQ::GetLatencySeconds() const {
    return converter_ ? double(converter_->GetLatency()) / inputRate_ : 0.0;
}
