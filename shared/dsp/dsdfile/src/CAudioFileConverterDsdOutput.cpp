#include <shared/dsp/dsdfile/CAudioFileConverterDsdOutput.h>

#include <shared/dsp/converters/DsdOutputConverters.h>

#include <algorithm>
#include <cstring>

namespace {
bool IsSameRateCase(int32_t c) { return c == 24 || c == 28 || c == 32; }
}  // namespace

CAudioFileConverterDsdOutput::CAudioFileConverterDsdOutput(uint16_t channels)
    : channels_(channels), control_(std::make_unique<Lumivex::CDynamicControl>(channels)) {}

CAudioFileConverterDsdOutput::~CAudioFileConverterDsdOutput() = default;

int32_t CAudioFileConverterDsdOutput::GetConversionCase(uint32_t inputRate, uint32_t outputRate) {
    return GetDsdOutputConversionCase(inputRate, outputRate);
}

bool CAudioFileConverterDsdOutput::Open(CAudioPlayerInput* reader, CAudioRecorderOutput* output, bool runOn) {
    Detach();
    if (!reader || !output || channels_ == 0) return false;
    if (reader->GetChannels() != channels_ || output->GetChannels() != channels_) return false;
    const uint32_t inRate = reader->GetSampleRate();
    const uint32_t outRate = output->GetSampleRate();
    const int32_t c = GetConversionCase(inRate, outRate);
    if (c < 0) return false;
    if (!converter_ || c != case_) {
        converter_ = CreateDsdOutputConverter(c, channels_, quality_, true);
        case_ = converter_ ? c : -1;
        carry_ = false;
        fresh_ = true;
    }
    if (!converter_) return false;
    runOn_ = runOn;

    control_->SetSampleRate(inRate);
    {
        std::lock_guard<std::mutex> hold(readerLock_);
        reader_ = reader;
        output_ = output;
    }
    copyPossible_ = reader->GetBitsPerSample() == 1 && IsSameRateCase(c) && reader->IsLossless();
    plainCopy_ = copyPossible_ && !carry_ && control_->IsNeutral();

    in_.assign(channels_, std::vector<float>(kBlockSamples, 0.0f));
    const uint32_t outBytes = static_cast<uint32_t>(
        (uint64_t{kBlockSamples} * converter_->GetInterpolationFactor() / converter_->GetDecimationFactor()) / 8 + 64);
    out_.assign(channels_, std::vector<uint8_t>(std::max(outBytes, kBlockSamples / 8), 0x96));
    inPtr_.clear();
    outPtr_.clear();
    for (auto& v : in_) inPtr_.push_back(v.data());
    for (auto& v : out_) outPtr_.push_back(v.data());
    return true;
}

void CAudioFileConverterDsdOutput::Detach() {
    std::lock_guard<std::mutex> hold(readerLock_);
    reader_ = nullptr;
    output_ = nullptr;
}

double CAudioFileConverterDsdOutput::GetProgressPercent() {
    std::lock_guard<std::mutex> hold(readerLock_);
    return reader_ ? reader_->GetProgressPercent() : 0.0;
}

bool CAudioFileConverterDsdOutput::Run() {
    if (!reader_ || !output_) return false;
    // Gain and fades are set after Open. A song that follows a converted song
    // running on into it is converted too, so the join stays seamless.
    plainCopy_ = copyPossible_ && !carry_ && control_->IsNeutral();
    if (plainCopy_) {
        carry_ = false;
        return CopyDsd();
    }
    if (!carry_) {
        if (!fresh_) converter_->Reset();
        const uint64_t delay = uint64_t{converter_->GetLatency()} * converter_->GetInterpolationFactor() /
                               converter_->GetDecimationFactor();
        skipBits_ = static_cast<uint32_t>(delay & ~uint64_t{7});
    } else {
        skipBits_ = 0;
    }
    fresh_ = false;
    control_->SetFadePosition(0.0);
    const uint32_t rate = reader_->GetSampleRate();
    if (rate != 0) control_->SetSongLength(static_cast<double>(reader_->GetRemaining()) / rate);
    const bool ok = Convert();
    carry_ = ok && runOn_ && !abort_;
    return ok;
}

bool CAudioFileConverterDsdOutput::CopyDsd() {
    while (!abort_) {
        const uint32_t n = reader_->ReadDsd(outPtr_.data(), kBlockSamples, 0);
        if (n == 0) break;
        if (output_->WriteDsd(outPtr_.data(), n) != n) return false;
    }
    return true;
}

bool CAudioFileConverterDsdOutput::WriteOut(uint32_t bits) {
    uint32_t offset = 0;
    if (skipBits_ > 0) {
        const uint32_t drop = std::min(skipBits_, bits);
        skipBits_ -= drop;
        offset = drop;
    }
    const uint32_t n = bits - offset;
    if (n == 0) return true;
    std::vector<uint8_t*> from(outPtr_.size());
    for (size_t ch = 0; ch < from.size(); ++ch) from[ch] = outPtr_[ch] + offset / 8;
    return output_->WriteDsd(from.data(), n) == n;
}

bool CAudioFileConverterDsdOutput::Convert() {
    while (!abort_) {
        const uint32_t n = reader_->ReadFloat(inPtr_.data(), kBlockSamples, 0) & ~3u;
        if (n == 0) break;
        control_->Process(inPtr_.data(), static_cast<int32_t>(n));
        if (!WriteOut(converter_->Process(inPtr_.data(), outPtr_.data(), n))) return false;
    }
    if (abort_ || runOn_) return true;
    // Push silence through so the converter's delayed samples reach the file.
    uint32_t tail = converter_->GetLatency();
    while (tail > 0) {
        const uint32_t n = std::min<uint32_t>((tail + 3) & ~3u, kBlockSamples);
        for (auto& v : in_) std::fill(v.begin(), v.begin() + n, 0.0f);
        if (!WriteOut(converter_->Process(inPtr_.data(), outPtr_.data(), n))) return false;
        tail -= std::min(tail, n);
    }
    return true;
}
