/*
 * Turns a reader's samples into output samples block by block: read, rate conversion, control
 * chain, write. Open comes first, then SetPosition, Begin to fill the converter's delay,
 * ConvertBlock for the song itself, and End to push out what is still delayed. The methods share
 * the buffers that EnsureBuffers sizes for the converter in use. A short write sets writeFailed_,
 * which stops ConvertBlock and End until the next successful Open.
 */
#include <shared/dsp/normalise/CAudioFileConverter.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/dsp/converters/PcmOutputConverters.h>
#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>

namespace {
constexpr uint32_t kDsdRate = 2822400;
}

CAudioFileConverterBase::CAudioFileConverterBase(uint16_t channels)
    : control_(std::make_unique<Lumivex::CDynamicControl>(channels)), channels_(channels) {}

CAudioFileConverterBase::~CAudioFileConverterBase() = default;

// A reader with another channel count gets a fresh control chain: settings made on the old one are
// lost and references from GetControl become invalid. With an equal count the chain carries over.
bool CAudioFileConverterBase::Open(CAudioPlayerInput* reader, CAudioRecorderOutput* output, bool /*runOn*/) {
    if (reader == nullptr || output == nullptr) return false;
    const uint16_t channels = reader->GetChannels();
    const uint32_t inRate = reader->GetSampleRate();
    const uint32_t outRate = output->GetSampleRate();
    if (channels == 0 || channels > Lumivex::CDynamicControl::kMaxChannels || inRate == 0 || outRate == 0)
        return false;
    if (channels != control_->GetChannelCount()) control_ = std::make_unique<Lumivex::CDynamicControl>(channels);
    channels_ = channels;
    auto converter = BuildConverter(inRate, outRate, channels);
    if (!converter) return false;
    converter_ = std::move(converter);
    reader_ = reader;
    output_ = output;
    writeFailed_ = false;
    dsdSource_ = inRate >= kDsdRate || reader->GetBitsPerSample() == 1;
    // The chain runs behind the converter, so it takes the output rate, while the length in
    // seconds comes from the input side: 28224000 bits at 2822400 are 10 s.
    control_->SetSampleRate(outRate);
    control_->SetSongLength(static_cast<double>(reader->GetLength()) / inRate);
    sameRateLossless_ = inRate == outRate && reader->IsLossless();
    EnsureBuffers(kBlockSamples);
    return true;
}

// The caller owns the returned converter. Buffers are checked again because the new one may
// produce more samples per block. Null leaves Begin, ConvertBlock and End doing nothing.
std::unique_ptr<CConverterPcmOutputDspBase> CAudioFileConverterBase::ReplaceConverter(
    std::unique_ptr<CConverterPcmOutputDspBase> other) {
    std::swap(converter_, other);
    if (converter_) EnsureBuffers(kBlockSamples);
    return other;
}

void CAudioFileConverterBase::SetPosition(int64_t position) {
    if (reader_ == nullptr) return;
    // The fade follows the position the reader reports back, which can differ from the one asked
    // for, as when it rounds to a byte.
    const int64_t at = reader_->SetPosition(position);
    const uint32_t rate = reader_->GetSampleRate();
    if (rate != 0) control_->SetFadePosition(static_cast<double>(at) / rate);
}

void CAudioFileConverterBase::EnsureBuffers(uint32_t frames) {
    uint64_t outFrames = frames;
    if (converter_) {
        const uint32_t up = converter_->GetInterpolationFactor(), down = std::max(1u, converter_->GetDecimationFactor());
        // With factors 160 and 147, 8192 input samples need 8916 + 160 + 64 = 9140. The margin
        // covers the quotient's rounding down.
        outFrames = uint64_t{frames} * up / down + up + 64;
    }
    in_.resize(channels_);
    out_.resize(channels_);
    dsd_.resize(channels_);
    inPtr_.resize(channels_);
    outPtr_.resize(channels_);
    dsdPtr_.resize(channels_);
    for (uint16_t c = 0; c < channels_; ++c) {
        if (in_[c].size() < frames) in_[c].resize(frames);
        if (out_[c].size() < outFrames) out_[c].resize(outFrames);
        if (dsd_[c].size() < frames / 8 + 1) dsd_[c].resize(frames / 8 + 1);
        inPtr_[c] = in_[c].data();
        outPtr_[c] = out_[c].data();
        dsdPtr_[c] = dsd_[c].data();
    }
}

uint32_t CAudioFileConverterBase::ReadInput(uint32_t frames) {
    if (!dsdSource_) return reader_->ReadFloat(inPtr_.data(), frames, 0);
    frames -= frames % 8;
    const uint32_t bits = reader_->ReadDsd(dsdPtr_.data(), frames, 0);
    // frames is a whole number of bytes, so a partial last byte still fits in_.
    audiofile::ExpandDsdToFloat(channels_, inPtr_.data(), dsdPtr_.data(), (bits + 7) / 8, 0);
    return bits;
}

uint32_t CAudioFileConverterBase::ConvertAndWrite(uint32_t frames, bool write) {
    return Write(converter_->Process(inPtr_.data(), outPtr_.data(), frames), write);
}

// beforeWrite comes after the chain, so the chain's gain cannot alter a fade made there. Samples
// that are not to be written skip the chain too, so the pre-roll leaves its state alone.
uint32_t CAudioFileConverterBase::Write(uint32_t n, bool write, const std::function<void()>& beforeWrite) {
    if (!write || n == 0) return n;
    if (!IsPlainCopy()) control_->Process(outPtr_.data(), static_cast<int32_t>(n));
    if (beforeWrite) beforeWrite();
    const uint32_t written = output_->WriteFloat(outPtr_.data(), n);
    if (written < n) writeFailed_ = true;
    return written;
}

uint32_t CAudioFileConverterBase::Latency(bool roundUp) const {
    // For DSD, a delay of 100 becomes 96 in the pre-roll and 104 in the flush.
    uint32_t latency = converter_->GetLatency();
    // A DSD source is read in whole bytes.
    if (dsdSource_) latency = roundUp ? (latency + 7) / 8 * 8 : latency / 8 * 8;
    return latency;
}

// Reads on from the reader's current position, so SetPosition has to come first. A song shorter
// than the latency ends the loop early.
void CAudioFileConverterBase::Begin() {
    if (!converter_ || reader_ == nullptr) return;
    EnsureBuffers(kBlockSamples);
    const uint32_t latency = Latency(false);
    uint32_t done = 0;
    while (done < latency) {
        const uint32_t want = std::min(latency - done, kBlockSamples);
        const uint32_t got = ReadInput(want);
        if (got == 0) break;
        // A linear fade-in from 0 keeps the song's start from stepping out of
        // silence: sample k of the pre-roll gets k / latency.
        dsp::ApplyFadeInRamp(channels_, inPtr_.data(), inPtr_.data(), got, 0, done, latency);
        (void)ConvertAndWrite(got, false);  // the pre-roll's output is dropped
        done += got;
    }
}

uint32_t CAudioFileConverterBase::ConvertBlock() {
    if (!converter_ || reader_ == nullptr || writeFailed_) return 0;
    if (dsdSource_ && converter_->AcceptsDsdBytes()) {
        // The converter takes the bytes as read: no floats in between.
        const uint32_t bits = reader_->ReadDsd(dsdPtr_.data(), kBlockSamples, 0);
        if (bits == 0) return 0;
        // Only whole bytes can go in directly. For 4099 bits, 513 bytes are expanded but just 4099
        // samples converted, which leaves the padding bits out.
        if (bits % 8 == 0) return Write(converter_->ProcessDsd(dsdPtr_.data(), outPtr_.data(), bits), true);
        audiofile::ExpandDsdToFloat(channels_, inPtr_.data(), dsdPtr_.data(), (bits + 7) / 8, 0);
        return ConvertAndWrite(bits, true);
    }
    const uint32_t got = ReadInput(kBlockSamples);
    if (got == 0) return 0;
    return ConvertAndWrite(got, true);
}

void CAudioFileConverterBase::End() {
    if (!converter_ || output_ == nullptr) return;
    // Rounded up so that no delayed sample stays behind. The fade length is this delay in output
    // samples: 441 with factors 160 and 147 gives 480.
    const uint32_t latency = Latency(true);
    // The song's last samples come out of the delay faded to silence, so the
    // output ends on 0 rather than stepping down from wherever the song stops.
    const auto fadeLength = static_cast<uint32_t>(uint64_t{latency} * converter_->GetInterpolationFactor() /
                                                   std::max(1u, converter_->GetDecimationFactor()));
    uint32_t left = latency;
    int64_t written = 0;
    while (left > 0 && !writeFailed_) {
        const uint32_t n = std::min(left, kBlockSamples);
        // Silence goes in as floats for a DSD source too, hence Process and not ProcessDsd below.
        for (uint16_t c = 0; c < channels_; ++c) std::fill_n(in_[c].begin(), n, 0.0f);
        const uint32_t m = converter_->Process(inPtr_.data(), outPtr_.data(), n);
        // Inside the callback, written still holds the count before this block, so the ramp
        // continues across blocks: if the first block put out 8192 samples, the second starts at
        // 8192.
        written += Write(m, true, [&] {
            if (fadeLength == 0) dsp::ClearChannels(channels_, outPtr_.data(), m);
            else dsp::ApplyFadeOutRamp(channels_, outPtr_.data(), outPtr_.data(), m, 0, written, fadeLength);
        });  // a short write sets writeFailed_
        left -= n;
    }
}

// Quality and filter type are read at this moment, so a later setter call leaves the converter in
// use unchanged.
std::unique_ptr<CConverterPcmOutputDspBase> CAudioFileConverterPcmOutput::BuildConverter(uint32_t inputRate,
                                                                                         uint32_t outputRate,
                                                                                         uint16_t channels) {
    return CreatePcmOutputConverter(inputRate, outputRate, channels, quality_, filterType_);
}
