#pragma once
// The member definitions of the DSD-output file converter, for the one
// source per application that instantiates it with that application's chain.
#include <shared/dsp/dsdfile/CAudioFileConverterDsdOutput.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/DsdCopy.h>
#include <shared/audiofile/DsdFileBuild.h>
#include <shared/dsp/converters/DsdOutputConverters.h>
#include <shared/dsp/helpers/AudioHelpers.h>

#include <algorithm>
#include <cstring>

namespace dsdfile_detail {
inline constexpr uint32_t kDsdRate = 2822400;
inline bool IsSameRateCase(int32_t c) { return c == 24 || c == 28 || c == 32; }
}  // namespace dsdfile_detail

template <class Control>
BasicAudioFileConverterDsdOutput<Control>::BasicAudioFileConverterDsdOutput(uint16_t channels)
    : channels_(channels), control_(std::make_unique<Control>(channels)) {}

template <class Control>
BasicAudioFileConverterDsdOutput<Control>::~BasicAudioFileConverterDsdOutput() = default;

template <class Control>
int32_t BasicAudioFileConverterDsdOutput<Control>::GetConversionCase(uint32_t inputRate, uint32_t outputRate) {
    return GetDsdOutputConversionCase(inputRate, outputRate);
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::Open(CAudioPlayerInput* reader, CAudioRecorderOutput* output, bool runOn) {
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
    reader_ = reader;
    output_ = output;
    PublishProgress();
    copyPossible_ = reader->GetBitsPerSample() == 1 && dsdfile_detail::IsSameRateCase(c) && reader->IsLossless();
    plainCopy_ = copyPossible_ && !carry_ && control_->IsTransparent();

    in_.assign(channels_, std::vector<float>(kBlockSamples, 0.0f));
    const uint32_t outBytes = static_cast<uint32_t>(
        (uint64_t{kBlockSamples} * converter_->GetInterpolationFactor() / converter_->GetDecimationFactor()) / 8 + 64);
    // A copy moves about 1 MiB of all channels per block, in whole 4096-byte
    // blocks per channel: the writers write what one call hands them, so
    // large calls make few system calls.
    copyBytes_ = audiofile::DsdIoBufferBytes(uint32_t{channels_} * 4096) / channels_;
    out_.assign(channels_, std::vector<uint8_t>(outBytes, 0x96));
    inPtr_.clear();
    outPtr_.clear();
    for (auto& v : in_) inPtr_.push_back(v.data());
    for (auto& v : out_) outPtr_.push_back(v.data());
    return true;
}

template <class Control>
void BasicAudioFileConverterDsdOutput<Control>::Detach() {
    reader_ = nullptr;
    output_ = nullptr;
    PublishProgress();
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::Run() {
    if (!reader_ || !output_) return false;
    // Gain and fades are set after Open. A song that follows a converted song
    // running on into it is converted too, so the join stays seamless.
    plainCopy_ = copyPossible_ && !carry_ && control_->IsTransparent();
    if (plainCopy_) {
        carry_ = false;
        return CopyDsd();
    }
    const bool primed = carry_;
    if (!carry_ && !fresh_) converter_->Reset();
    fresh_ = false;
    control_->SetFadePosition(0.0);
    const uint32_t rate = reader_->GetSampleRate();
    if (rate != 0) control_->SetSongLength(static_cast<double>(reader_->GetRemaining()) / rate);
    if (!primed) Prime();
    const bool ok = Convert() && (abort_ || runOn_ || Flush());
    carry_ = ok && runOn_ && !abort_;
    return ok;
}

template <class Control>
uint32_t BasicAudioFileConverterDsdOutput<Control>::Latency(bool roundUp) const {
    uint32_t latency = converter_->GetLatency();
    // A DSD reader delivers whole bytes.
    if (reader_->GetSampleRate() >= dsdfile_detail::kDsdRate) latency = roundUp ? (latency + 7) & ~7u : latency & ~7u;
    return latency;
}

template <class Control>
void BasicAudioFileConverterDsdOutput<Control>::Prime() {
    // The converter's delay is filled with the song's own start, read through
    // the chain and converted with its output dropped, so that the first bit
    // written belongs to the song's first sample.
    const uint32_t latency = Latency(false);
    uint32_t done = 0;
    while (done < latency && !abort_) {
        const uint32_t n = reader_->ReadFloat(inPtr_.data(), std::min(latency - done, kBlockSamples), 0);
        PublishProgress();
        if (n == 0) break;
        // The ramp stands where the block ends: a pre-roll read in one block
        // enters at full level and its converted output is dropped anyway.
        dsp::ApplyFadeInRampFloat(channels_, inPtr_.data(), inPtr_.data(), n, 0, int64_t{done} + n, latency);
        control_->Process(inPtr_.data(), static_cast<int32_t>(n));
        (void)converter_->Process(inPtr_.data(), outPtr_.data(), n);
        done += n;
    }
    // The modulator starts the written stream from rest; the filters in front
    // of it keep the pre-roll.
    converter_->ResetModulator();
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::CopyDsd() {
    // Between two DSD files that lay out their sound data alike (the output
    // and the input may hand the copy on to the files they stand for), the
    // bytes move from file to file without passing through channel buffers;
    // what cannot goes through them.
    audiofile::DsdCopyOptions options;
    options.bytesPerChannel = copyBytes_;
    options.keepGoing = [this] {
        PublishProgress();
        return !abort_.load();
    };
    const bool ok = audiofile::CopyDsd(*reader_, *output_, copyBuffers_, options).end !=
                    audiofile::DsdCopyResult::End::WriteFailed;
    PublishProgress();
    return ok;
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::WriteOut(uint32_t bits) {
    return bits == 0 || output_->WriteDsd(outPtr_.data(), bits) == bits;
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::Convert() {
    while (!abort_) {
        const uint32_t n = reader_->ReadFloat(inPtr_.data(), kBlockSamples, 0);
        PublishProgress();
        if (n == 0) break;
        control_->Process(inPtr_.data(), static_cast<int32_t>(n));
        if (!WriteOut(converter_->Process(inPtr_.data(), outPtr_.data(), n))) return false;
    }
    return true;
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::Flush() {
    // Silence pushed through brings the song's last samples out of the
    // converter's delay; the caller then leads the modulator to rest.
    const uint32_t latency = Latency(true);
    for (auto& v : in_) std::fill(v.begin(), v.end(), 0.0f);
    uint32_t done = 0;
    while (done < latency && !abort_) {
        const uint32_t n = std::min(latency - done, kBlockSamples);
        if (!WriteOut(converter_->Process(inPtr_.data(), outPtr_.data(), n))) return false;
        done += n;
    }
    return true;
}
