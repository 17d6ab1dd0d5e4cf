#include <shared/dsp/normalise/CAudioFileConverter.h>

#include <shared/audiofile/AudioHelpers.h>
#include <shared/dsp/converters/PcmOutputConverters.h>

#include <algorithm>

namespace {
constexpr uint32_t kDsdRate = 2822400;
}

CAudioFileConverterBase::CAudioFileConverterBase(uint16_t channels)
    : control_(std::make_unique<Lumivex::CDynamicControl>(channels)), channels_(channels) {}

CAudioFileConverterBase::~CAudioFileConverterBase() = default;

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
    control_->SetSampleRate(outRate);
    control_->SetSongLength(static_cast<double>(reader->GetLength()) / inRate);
    sameRateLossless_ = inRate == outRate && reader->IsLossless();
    EnsureBuffers(kBlockSamples);
    return true;
}

std::unique_ptr<CConverterPcmOutputDspBase> CAudioFileConverterBase::ReplaceConverter(
    std::unique_ptr<CConverterPcmOutputDspBase> other) {
    std::swap(converter_, other);
    if (converter_) EnsureBuffers(kBlockSamples);
    return other;
}

void CAudioFileConverterBase::SetPosition(int64_t position) {
    if (reader_ == nullptr) return;
    const int64_t at = reader_->SetPosition(position);
    const uint32_t rate = reader_->GetSampleRate();
    if (rate != 0) control_->SetFadePosition(static_cast<double>(at) / rate);
}

void CAudioFileConverterBase::EnsureBuffers(uint32_t frames) {
    uint64_t outFrames = frames;
    if (converter_) {
        const uint32_t up = converter_->GetInterpolationFactor(), down = std::max(1u, converter_->GetDecimationFactor());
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

uint32_t CAudioFileConverterBase::Write(uint32_t n, bool write) {
    if (!write || n == 0) return n;
    if (!IsPlainCopy()) control_->Process(outPtr_.data(), static_cast<int32_t>(n));
    const uint32_t written = output_->WriteFloat(outPtr_.data(), n);
    if (written < n) writeFailed_ = true;
    return written;
}

void CAudioFileConverterBase::Begin() {
    if (!converter_ || reader_ == nullptr) return;
    EnsureBuffers(kBlockSamples);
    uint32_t latency = converter_->GetLatency();
    if (dsdSource_) latency = (latency + 7) / 8 * 8;
    uint32_t done = 0;
    while (done < latency) {
        const uint32_t want = std::min(latency - done, kBlockSamples);
        const uint32_t got = ReadInput(want);
        if (got == 0) break;
        // A linear fade-in keeps the pre-roll from starting with a step.
        for (uint16_t c = 0; c < channels_; ++c)
            for (uint32_t i = 0; i < got; ++i)
                in_[c][i] *= static_cast<float>(done + i + 1) / static_cast<float>(latency);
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
    uint32_t left = converter_->GetLatency();
    while (left > 0) {
        const uint32_t n = std::min(left, kBlockSamples);
        for (uint16_t c = 0; c < channels_; ++c) std::fill_n(in_[c].begin(), n, 0.0f);
        (void)ConvertAndWrite(n, true);  // a short write sets writeFailed_
        if (writeFailed_) break;
        left -= n;
    }
}

std::unique_ptr<CConverterPcmOutputDspBase> CAudioFileConverterPcmOutput::BuildConverter(uint32_t inputRate,
                                                                                         uint32_t outputRate,
                                                                                         uint16_t channels) {
    return CreatePcmOutputConverter(inputRate, outputRate, channels, quality_, filterType_);
}
