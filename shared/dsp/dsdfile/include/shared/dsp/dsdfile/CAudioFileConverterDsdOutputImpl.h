#pragma once
// The member definitions of the DSD-output file converter, for the one
// source per application that instantiates it with that application's chain.
#include <shared/dsp/dsdfile/CAudioFileConverterDsdOutput.h>

#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/DsdCopy.h>
#include <shared/audiofile/DsdFileBuild.h>
#include <shared/dsp/converters/DsdOutputConverters.h>
#include <shared/dsp/helpers/AudioHelpers.h>
#include <platform/dsd/DsdIdle.h>

#include <algorithm>
#include <cstring>

namespace dsdfile_detail {
inline constexpr uint32_t kDsdRate = 2822400;
inline bool IsSameRateCase(int32_t c) { return c == 24 || c == 28 || c == 32; }

// Copies `bits` bits (most significant first) from `src` at bit `from` into
// `dst` at bit `to`; the other bits of the bytes written to are kept.
inline void CopyBits(const uint8_t* src, uint64_t from, uint8_t* dst, uint64_t to, uint64_t bits) {
    if (from % 8 == 0 && to % 8 == 0) {
        std::memcpy(dst + to / 8, src + from / 8, static_cast<size_t>(bits / 8));
        const uint64_t whole = bits / 8 * 8;
        from += whole;
        to += whole;
        bits -= whole;
    }
    while (bits > 0) {
        const uint32_t at = static_cast<uint32_t>(to % 8);
        const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(8 - at, bits));
        const uint32_t shift = static_cast<uint32_t>(from % 8);
        uint32_t word = uint32_t{src[from / 8]} << 8;
        if (shift + take > 8) word |= src[from / 8 + 1];
        const uint32_t value = (word >> (16 - shift - take)) & ((1u << take) - 1);
        const uint32_t mask = ((1u << take) - 1) << (8 - at - take);
        uint8_t& d = dst[to / 8];
        d = static_cast<uint8_t>((d & ~mask) | (value << (8 - at - take)));
        from += take;
        to += take;
        bits -= take;
    }
}

inline int64_t FloorToByte(int64_t samples) { return samples / 8 * 8; }
inline int64_t CeilToByte(int64_t samples) { return (samples + 7) / 8 * 8; }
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
        spillBits_ = 0;
    }
    if (!converter_) return false;
    runOn_ = runOn;
    readEnd_ = -1;
    exact_ = false;
    setRange_ = nullptr;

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
void BasicAudioFileConverterDsdOutput<Control>::SetSongBounds(int64_t start, int64_t end, RangeSetter setRange) {
    if (!reader_ || !output_ || !setRange || end < start) return;
    exact_ = true;
    songStart_ = std::max<int64_t>(start, 0);
    songEnd_ = std::max(end, songStart_);
    setRange_ = std::move(setRange);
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
    if (exact_) return RunExact();
    // Gain and fades are set after Open. A song that follows a converted song
    // running on into it is converted too, so the join stays seamless.
    plainCopy_ = copyPossible_ && !carry_ && control_->IsTransparent();
    if (plainCopy_) {
        carry_ = false;
        return CopyDsd();
    }
    const bool primed = carry_;
    // A song that does not run on from the last one starts the chain's DC
    // cut and meters afresh, as it starts the converter's filters.
    if (!primed) control_->ResetDcCutAndMeters();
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
        dsp::ApplyFadeInRamp(channels_, inPtr_.data(), inPtr_.data(), n, 0, int64_t{done} + n, latency);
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
        uint32_t want = kBlockSamples;
        if (readEnd_ >= 0) want = static_cast<uint32_t>(std::clamp<int64_t>(readEnd_ - reader_->GetPosition(), 0, want));
        const uint32_t n = want > 0 ? reader_->ReadFloat(inPtr_.data(), want, 0) : 0;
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

// ---- exact song bounds ----

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::RunExact() {
    using namespace dsdfile_detail;
    const uint32_t interpolation = converter_->GetInterpolationFactor();
    const uint32_t decimation = std::max<uint32_t>(converter_->GetDecimationFactor(), 1);
    const int64_t length = songEnd_ - songStart_;
    songOutLeft_ = static_cast<uint64_t>(length) * interpolation / decimation;
    pending_.assign(channels_, std::vector<uint8_t>(out_.empty() ? 0 : out_[0].size() + 8, 0));
    pendingPtr_.clear();
    for (auto& v : pending_) pendingPtr_.push_back(v.data());
    pendingBits_ = 0;
    fifoHead_ = fifoTail_ = 0;

    // The stream runs on only into the song that begins where the last one
    // ended: a song left out between them (its files could not be made)
    // breaks it, and this song starts afresh on its own mark.
    if (carry_ && songStart_ != carryEnd_) {
        carry_ = false;
        spillBits_ = 0;
    }
    plainCopy_ = copyPossible_ && !carry_ && control_->IsTransparent();
    if (plainCopy_) {
        carry_ = false;
        spillBits_ = 0;
        if (songStart_ % 8 == 0 && songEnd_ % 8 == 0) {
            // Whole bytes: the plain copy, from file to file where it can.
            setRange_(songStart_, songEnd_);
            return CopyDsd();
        }
        return CopyExact();
    }
    return ConvertExact();
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::CopyExact() {
    using namespace dsdfile_detail;
    // The song's bytes, shifted so that its first sample leads the first byte.
    setRange_(FloorToByte(songStart_), CeilToByte(songEnd_));
    dropBits_ = static_cast<uint64_t>(songStart_ % 8);
    bool ok = true;
    while (ok && songOutLeft_ > 0 && !abort_) {
        const uint64_t want = std::min<uint64_t>(dropBits_ + songOutLeft_, out_[0].size() * 8);
        const uint32_t bits = static_cast<uint32_t>((want + 7) / 8 * 8);
        const uint32_t got = reader_->ReadDsd(outPtr_.data(), bits, 0);
        PublishProgress();
        if (got == 0) break;
        ok = Emit(outPtr_.data(), 0, got);
    }
    return ok && (abort_ || WritePending(true));
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::ConvertExact() {
    using namespace dsdfile_detail;
    const uint32_t interpolation = converter_->GetInterpolationFactor();
    const uint32_t decimation = std::max<uint32_t>(converter_->GetDecimationFactor(), 1);
    const uint32_t rate = reader_->GetSampleRate();
    const bool primed = carry_;
    if (!primed) {
        control_->ResetDcCutAndMeters();
        if (!fresh_) converter_->Reset();
        nextFeed_ = songStart_;
        spillBits_ = 0;
        // The stream starts at the song's first sample: the converter's delay
        // worth of output comes before it and is dropped.
        dropBits_ = (uint64_t{converter_->GetLatency()} * interpolation + decimation / 2) / decimation;
    } else {
        dropBits_ = 0;
    }
    fresh_ = false;
    // Blocks of silence or of the next song after the song's own samples:
    // whole bytes, so the stream stays byte-aligned for the converter.
    constexpr uint32_t kTailBlock = 64;
    const int64_t feedStart = nextFeed_;
    songInLeft_ = std::max<int64_t>(songEnd_ - feedStart, 0);
    lookahead_ = runOn_;
    // Running on, the window reaches past the song by the delay and a margin,
    // into the next song; the reader's range ends it at the take's end.
    const int64_t ahead = runOn_ ? int64_t{converter_->GetLatency()} + 4 * kTailBlock : 0;
    setRange_(FloorToByte(feedStart), CeilToByte(std::max(songEnd_, feedStart) + ahead));
    readSkip_ = static_cast<uint32_t>(feedStart % 8);
    control_->SetFadePosition(rate != 0 ? static_cast<double>(feedStart - songStart_) / rate : 0.0);
    if (rate != 0) control_->SetSongLength(static_cast<double>(songEnd_ - songStart_) / rate);

    // What the previous song's run-on made of this song goes first.
    bool ok = true;
    if (spillBits_ > 0) {
        const uint64_t bits = spillBits_;
        spillBits_ = 0;
        std::vector<std::vector<uint8_t>> spilled = std::move(spill_);
        spill_.clear();
        std::vector<uint8_t*> ptr;
        for (auto& v : spilled) ptr.push_back(v.data());
        ok = Emit(ptr.data(), 0, bits);
    }
    uint64_t tailBlocks = 0;
    const uint64_t maxTailBlocks = (uint64_t{converter_->GetLatency()} + 2 * kTailBlock) / kTailBlock + 2;
    while (ok && songOutLeft_ > 0 && !abort_) {
        uint32_t count = kTailBlock;
        if (songInLeft_ > 0) count = static_cast<uint32_t>(std::min<int64_t>(kBlockSamples, CeilToByte(songInLeft_)));
        else if (++tailBlocks > maxTailBlocks) break;
        FillStream(count);
        control_->Process(inPtr_.data(), static_cast<int32_t>(count));
        const uint32_t bits = converter_->Process(inPtr_.data(), outPtr_.data(), count);
        ok = Emit(outPtr_.data(), 0, bits);
    }
    ok = ok && (abort_ || WritePending(true));
    // A run-on stream goes on only while it has read every sample it fed.
    carry_ = ok && runOn_ && !abort_ && lookahead_;
    carryEnd_ = songEnd_;
    if (!carry_) spillBits_ = 0;
    return ok;
}

template <class Control>
void BasicAudioFileConverterDsdOutput<Control>::FillStream(uint32_t count) {
    uint32_t filled = 0;
    if (songInLeft_ > 0) {
        const auto want = static_cast<uint32_t>(std::min<int64_t>(songInLeft_, count));
        const uint32_t got = TakeFromReader(0, want);
        songInLeft_ -= got;
        nextFeed_ += got;
        filled = got;
        // A take shorter than its marks: the rest of the song is silence.
        if (got < want) songInLeft_ = 0, lookahead_ = false;
    }
    if (filled < count && lookahead_) {
        const uint32_t got = TakeFromReader(filled, count - filled);
        nextFeed_ += got;
        filled += got;
        if (filled < count) lookahead_ = false;
    }
    for (auto& v : in_) std::fill(v.begin() + filled, v.begin() + count, 0.0f);
}

template <class Control>
uint32_t BasicAudioFileConverterDsdOutput<Control>::TakeFromReader(uint32_t at, uint32_t count) {
    if (fifo_.size() != channels_) {
        fifo_.assign(channels_, std::vector<float>(kBlockSamples, 0.0f));
        fifoPtr_.clear();
        for (auto& v : fifo_) fifoPtr_.push_back(v.data());
    }
    uint32_t taken = 0;
    while (taken < count && !abort_) {
        if (fifoHead_ == fifoTail_) {
            fifoHead_ = fifoTail_ = 0;
            const uint32_t got = reader_->ReadFloat(fifoPtr_.data(), kBlockSamples, 0);
            PublishProgress();
            if (got == 0) break;
            const uint32_t skip = std::min(readSkip_, got);
            readSkip_ -= skip;
            fifoHead_ = skip;
            fifoTail_ = got;
            continue;
        }
        const uint32_t k = std::min(count - taken, fifoTail_ - fifoHead_);
        for (uint16_t c = 0; c < channels_; ++c)
            std::memcpy(in_[c].data() + at + taken, fifo_[c].data() + fifoHead_, size_t{k} * sizeof(float));
        fifoHead_ += k;
        taken += k;
    }
    return taken;
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::Emit(uint8_t* const* source, uint64_t offset, uint64_t bits) {
    using namespace dsdfile_detail;
    const uint64_t dropped = std::min(dropBits_, bits);
    dropBits_ -= dropped;
    offset += dropped;
    bits -= dropped;
    while (bits > 0 && songOutLeft_ > 0) {
        // pending_ holds less than a byte between calls.
        const uint64_t room = pending_[0].size() * 8 - pendingBits_;
        const uint64_t k = std::min({bits, songOutLeft_, room});
        for (uint16_t c = 0; c < channels_; ++c) CopyBits(source[c], offset, pending_[c].data(), pendingBits_, k);
        pendingBits_ += k;
        offset += k;
        bits -= k;
        songOutLeft_ -= k;
        if (!WritePending(false)) return false;
    }
    if (bits > 0 && runOn_) {
        // The next song's first output bits, made while this song's end came out.
        const size_t need = static_cast<size_t>((spillBits_ + bits + 7) / 8);
        if (spill_.size() != channels_) spill_.assign(channels_, {});
        spillPtr_.clear();
        for (auto& v : spill_) {
            if (v.size() < need) v.resize(need, 0);
            spillPtr_.push_back(v.data());
        }
        for (uint16_t c = 0; c < channels_; ++c) CopyBits(source[c], offset, spill_[c].data(), spillBits_, bits);
        spillBits_ += bits;
    }
    return true;
}

template <class Control>
bool BasicAudioFileConverterDsdOutput<Control>::WritePending(bool finish) {
    using namespace dsdfile_detail;
    uint64_t whole = pendingBits_ / 8 * 8;
    // The song's own bits: a last byte it fills only in part goes to the
    // output with its exact count, so that a file that counts samples (DSF)
    // ends where the song does.
    uint64_t bits = whole;
    if (finish && pendingBits_ % 8 != 0) {
        // The rest of the last byte is the idle pattern's own bits, what a
        // file of whole bytes (DSDIFF, WSD) keeps.
        const uint64_t rest = 8 - pendingBits_ % 8;
        const uint8_t idle = platform::kDsdIdleByte;
        for (uint16_t c = 0; c < channels_; ++c) CopyBits(&idle, 8 - rest, pending_[c].data(), pendingBits_, rest);
        bits = pendingBits_;
        pendingBits_ += rest;
        whole = pendingBits_;
    }
    if (bits == 0) return true;
    if (output_->WriteDsd(pendingPtr_.data(), static_cast<uint32_t>(bits)) != bits) return false;
    const uint64_t left = pendingBits_ - whole;
    if (left > 0)
        for (auto& v : pending_) v[0] = v[whole / 8];
    pendingBits_ = left;
    return true;
}
