/*
 * Moves a song from its source into a ring on the filling side, and from the ring to the device on
 * the rendering side, for a player with DSD output. PCM songs are brought to a fixed intermediate
 * rate before the ring and interpolated to the output rate after it. DSD songs enter the ring as
 * bytes and pass their converter on the way out. SetRates rebuilds the converters through Setup
 * when a rate changes. Fill reports its progress in output frames, and Render pads with zeros what
 * it can't produce.
 */
#include <player/engine/players/DsdOutputBuffering.h>

#include <algorithm>
#include <cstring>

namespace Lumivex {

CAudioFilePlayerDsdOutputBufferingBase::CAudioFilePlayerDsdOutputBufferingBase(CRingBufferUnit& ring, bool dsdRing)
    : ring_(ring), channels_(std::min<uint16_t>(ring.GetChannelCount(), 2)) {
    ring_.SetMode(dsdRing);
}

void CAudioFilePlayerDsdOutputBufferingBase::SetRates(uint32_t inputRate, uint32_t outputRate) {
    bool changed = false;
    if (inputRate != inputRate_) {
        inputRate_ = inputRate;
        changed = true;
    }
    if (outputRate != outputRate_) {
        outputRate_ = outputRate;
        changed = true;
    }
    // One call after both rates are stored, so Setup doesn't run with one new rate and one old
    // one.
    if (changed) Setup();
}

// ---- PCM sources ----

CAudioFilePlayerDsdOutputPcmBufferingRev2::CAudioFilePlayerDsdOutputPcmBufferingRev2(CRingBufferUnit& ring)
    : CAudioFilePlayerDsdOutputBufferingBase(ring, false),
      ringRead_(channels_, 0x4000),
      sourceBuffer_(channels_, kBlock),
      converted_(channels_, kBlock),
      interpolation_(channels_, 8),
      converter_(channels_) {
    // Setup divides by the input rate, so a rate must be in place before the first call.
    inputRate_ = 44100;
    Setup();
}

void CAudioFilePlayerDsdOutputPcmBufferingRev2::Setup() {
    const uint32_t a = inputRate_;
    readRatio_ = static_cast<double>(a) / kIntermediateRate;
    const uint32_t base = a % 44100 == 0 ? 44100 : a % 48000 == 0 ? 48000 : a;
    const uint32_t m = std::min<uint32_t>(a, kIntermediateRate);
    uint32_t up = a, down = a;
    if (base == 44100) {
        up = a >= kIntermediateRate ? 1 : kIntermediateRate / a;
        down = a >= kIntermediateRate ? a / kIntermediateRate : 1;
    } else if (base == 48000) {
        // 352800 / 48000 reduces to 147 / 20. For 96000 Hz, down is 96000 * 147 / 352800 = 40, and
        // 96000 * 147 / 40 is 352800 again.
        up = 147;
        down = static_cast<uint32_t>(uint64_t{a} * 147 / kIntermediateRate);
    }
    const uint32_t unit = m % 44100 == 0 ? 44100 : m % 48000 == 0 ? 48000 : m;
    const uint32_t k = m / unit;
    // Rates outside the 44.1 and 48 kHz families have no filter of their
    // own; the host never offers them, the widest band is used.
    int32_t tapsPerUnit = 32;
    cutoff_ = 22050;
    if (k == 2) { cutoff_ = 31500; tapsPerUnit = 20; }
    else if (k == 4) { cutoff_ = 50000; tapsPerUnit = 16; }
    else if (k == 8) { cutoff_ = 50000; tapsPerUnit = 32; }
    // The filter grows with the up-sampled rate: 44100 Hz takes 32 * 8 = 256 taps, 88200 Hz takes
    // 20 * 4 = 80.
    taps_ = tapsPerUnit * static_cast<int32_t>(uint64_t{a} * up / m);
    converter_.DesignPolyphase(taps_, static_cast<int32_t>(a), cutoff_, up, down, -6.0);
    interpolation_.SetFactor(std::max<uint32_t>(outputRate_ / kIntermediateRate, 1));
    Reset();
}

void CAudioFilePlayerDsdOutputPcmBufferingRev2::Reset() {
    interpolation_.Reset();
    converter_.Reset();
}

double CAudioFilePlayerDsdOutputPcmBufferingRev2::GetLatencySeconds() const {
    return static_cast<double>(converter_.GetDelay()) / inputRate_;
}

int64_t CAudioFilePlayerDsdOutputPcmBufferingRev2::Fill() {
    if (!source_) return 0;
    const uint32_t room = std::min<uint32_t>(ring_.GetWritable(), kBlock);
    // At 44100 Hz the ratio is 0.125, so 800 free words ask for 100 source frames, and fewer than
    // 8 free words ask for none.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(readRatio_ * room), kBlock);
    if (n == 0) return 0;
    float* in[kMaxBufferChannels] = {};
    for (uint16_t c = 0; c < channels_; ++c) in[c] = sourceBuffer_.GetChannel(c);
    const uint16_t sourceChannels = std::min<uint16_t>(source_->GetChannels(), channels_);
    // Channels the song lacks get silence, because the conversion below runs over all of them.
    for (uint16_t c = sourceChannels; c < channels_; ++c) std::memset(in[c], 0, sizeof(float) * n);
    const uint32_t got = source_->ReadFloat(in, n, 0);
    if (got == 0) return 0;
    uint32_t words = 0;
    if (inputRate_ == kIntermediateRate) {
        // The rate already fits, but the level must still match the converter's -6 dB, which is
        // about one half.
        for (uint16_t c = 0; c < channels_; ++c)
            for (uint32_t i = 0; i < got; ++i) converted_.GetChannel(c)[i] = in[c][i] * 0.5f;
        words = got;
    } else {
        words = std::min<uint32_t>(converter_.Process(in, converted_.GetChannels(), got), kBlock);
    }
    const void* out[kMaxBufferChannels] = {};
    for (uint16_t c = 0; c < channels_; ++c) out[c] = converted_.GetChannel(c);
    const uint32_t written = ring_.WriteWords(out, words);
    // Widened first, since 800 words times 5644800 no longer fits 32 bits. The result in that case
    // is 800 * 16 = 12800 output frames.
    return static_cast<int64_t>(uint64_t{written} * outputRate_ / kIntermediateRate);
}

uint32_t CAudioFilePlayerDsdOutputPcmBufferingRev2::Render(float* const* outputs, uint32_t frames) {
    const uint32_t factor = interpolation_.GetFactor();
    // Only whole words are taken: 32768 frames at factor 16 need 2048. Frames left over by the
    // division are covered by the zero fill below.
    const uint32_t words = std::min<uint32_t>(frames / factor, ringRead_.GetSize());
    void* in[kMaxBufferChannels] = {};
    for (uint16_t c = 0; c < channels_; ++c) in[c] = ringRead_.GetChannel(c);
    const uint32_t got = ring_.ReadWords(in, words);
    const uint32_t produced = got > 0 ? interpolation_.Process(outputs, ringRead_.GetChannels(), got) : 0;
    for (uint16_t c = 0; c < channels_; ++c)
        if (produced < frames) std::memset(outputs[c] + produced, 0, sizeof(float) * (frames - produced));
    return produced;
}

// ---- DSD sources ----

CAudioFilePlayerDsdOutputDsdBuffering::CAudioFilePlayerDsdOutputDsdBuffering(CRingBufferUnit& ring,
                                                                             CDsdPlayerDynamicControl& control,
                                                                             bool highQuality)
    : CAudioFilePlayerDsdOutputBufferingBase(ring, true),
      control_(control),
      highQuality_(highQuality),
      sourceBuffer_(channels_, kBlock),
      ringRead_(channels_, kBlock) {
    Setup();
}

CAudioFilePlayerDsdOutputDsdBuffering::~CAudioFilePlayerDsdOutputDsdBuffering() { dropConverter(); }

void CAudioFilePlayerDsdOutputDsdBuffering::dropConverter() {
    // Setup handed this pointer to the control, so it is withdrawn before the object behind it is
    // destroyed.
    if (auto* direct = dynamic_cast<CFsConverterDsdDirect*>(converter_.get())) control_.RemoveListener(direct);
    converter_.reset();
}

void CAudioFilePlayerDsdOutputDsdBuffering::Setup() {
    dropConverter();
    converter_ = CreateFsConverterDsd(channels_, inputRate_, outputRate_, highQuality_);
    if (auto* direct = dynamic_cast<CFsConverterDsdDirect*>(converter_.get())) {
        control_.AddListener(direct);
        // A new converter has heard of no gain change yet, so it is told the current sum at once.
        direct->OnGainChanged(control_.GetGainDb() + control_.GetGainOffsetDb() + control_.GetVolumeDb());
    }
}

void CAudioFilePlayerDsdOutputDsdBuffering::Reset() {
    if (converter_) converter_->Reset();
}

double CAudioFilePlayerDsdOutputDsdBuffering::GetLatencySeconds() const {
    return converter_ ? static_cast<double>(converter_->GetLatency()) / inputRate_ : 0.0;
}

bool CAudioFilePlayerDsdOutputDsdBuffering::IsProcessing() const { return !converter_ || converter_->IsFiltered(); }

int64_t CAudioFilePlayerDsdOutputDsdBuffering::Fill() {
    if (!source_) return 0;
    // In DSD mode the ring's room is counted in bits, and the mask drops a partial byte: 1003
    // becomes 1000.
    const uint32_t bits = std::min<uint32_t>(ring_.GetWritable(), kBlock * 8) & ~7u;
    if (bits == 0) return 0;
    uint8_t* in[kMaxBufferChannels] = {};
    for (uint16_t c = 0; c < channels_; ++c) in[c] = sourceBuffer_.GetChannel(c);
    const uint16_t sourceChannels = std::min<uint16_t>(source_->GetChannels(), channels_);
    // 0x96 has four ones and four zeros, so it averages to zero and the missing channel stays
    // silent.
    for (uint16_t c = sourceChannels; c < channels_; ++c) std::memset(in[c], 0x96, bits / 8);
    const uint32_t got = source_->ReadDsd(in, bits, 0);
    const uint32_t written = ring_.Write(in, got / 8);
    // Bytes become bits again before scaling: 4096 bytes of DSD64 are 32768 frames at an equal
    // output rate and 65536 at DSD128.
    return static_cast<int64_t>(uint64_t{written} * 8 * outputRate_ / inputRate_);
}

uint32_t CAudioFilePlayerDsdOutputDsdBuffering::Render(float* const* outputs, uint32_t frames) {
    uint32_t produced = 0;
    if (converter_) {
        // GetInputCount answers in bits while the ring is read in bytes; the cap is the size of
        // the work buffer.
        const uint32_t bytes = std::min<uint32_t>(static_cast<uint32_t>(converter_->GetInputCount(frames)) / 8, kBlock);
        const uint32_t got = ring_.ReadBytes(ringRead_.GetChannels(), bytes);
        if (got > 0) produced = static_cast<uint32_t>(converter_->Process(ringRead_.GetChannels(), outputs, got * 8));
    }
    produced = std::min(produced, frames);
    for (uint16_t c = 0; c < channels_; ++c)
        if (produced < frames) std::memset(outputs[c] + produced, 0, sizeof(float) * (frames - produced));
    return produced;
}

}  // namespace Lumivex
