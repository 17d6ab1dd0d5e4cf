#include "FlacFrameReader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>

namespace Lumivex {
namespace {

// Sync and codes (4), number (7), block size (2), rate (2), CRC-8 (1).
constexpr size_t kHeaderMostBytes = 16;
constexpr int64_t kScanBytes = 1 << 16;
constexpr uint32_t kMostChannels = 8;
// No frame is shorter than this (header, one subframe, CRC-16): a bound on
// how many frames a stretch of the file can hold.
constexpr int64_t kLeastFrameBytes = 8;
// A position this far past the current frame is sought rather than read up to.
constexpr int64_t kSeekFromSamples = 1 << 20;

uint8_t Crc8(const uint8_t* bytes, size_t count) {
    uint8_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

}  // namespace

bool ParseFlacFrameHeader(const uint8_t* b, size_t size, FlacFrameHeader& h) {
    if (size < 6 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8) return false;
    h.variableBlockSize = (b[1] & 1) != 0;
    const uint8_t blockCode = b[2] >> 4, rateCode = b[2] & 15, channelCode = b[3] >> 4;
    const auto sizeCode = static_cast<uint8_t>((b[3] >> 1) & 7);
    if (blockCode == 0 || rateCode == 15 || channelCode > 10 || sizeCode == 3 || (b[3] & 1) != 0) return false;
    size_t at = 4;
    // The number, coded as UTF-8 codes its characters (up to 36 bits).
    const uint8_t lead = b[at++];
    int extra = 0;
    uint64_t value = 0;
    if (lead < 0x80) value = lead;
    else if ((lead & 0xE0) == 0xC0) extra = 1, value = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) extra = 2, value = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) extra = 3, value = lead & 0x07;
    else if ((lead & 0xFC) == 0xF8) extra = 4, value = lead & 0x03;
    else if ((lead & 0xFE) == 0xFC) extra = 5, value = lead & 0x01;
    else if (lead == 0xFE) extra = 6;
    else return false;
    if (!h.variableBlockSize && extra > 5) return false;  // a frame number has 31 bits
    if (at + static_cast<size_t>(extra) > size) return false;
    for (int i = 0; i < extra; ++i, ++at) {
        if ((b[at] & 0xC0) != 0x80) return false;
        value = (value << 6) | (b[at] & 0x3F);
    }
    h.codedNumber = value;
    if (blockCode == 1) h.blockSize = 192;
    else if (blockCode <= 5) h.blockSize = 576u << (blockCode - 2);
    else if (blockCode == 6 || blockCode == 7) {
        const size_t n = blockCode == 6 ? 1 : 2;
        if (at + n > size) return false;
        h.blockSize = (n == 1 ? b[at] : (uint32_t{b[at]} << 8) | b[at + 1]) + 1u;
        at += n;
    } else h.blockSize = 256u << (blockCode - 8);
    if (rateCode == 12) at += 1;
    else if (rateCode == 13 || rateCode == 14) at += 2;
    if (at >= size || Crc8(b, at) != b[at]) return false;
    h.channels = channelCode < 8 ? channelCode + 1u : 2u;
    h.sampleRateCode = rateCode;
    h.sampleSizeCode = sizeCode;
    return true;
}

// What the decoder's callbacks hand over.
struct FlacFrameReader::Decoded {
    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* client) {
        auto& self = *static_cast<FlacFrameReader*>(client);
        const size_t got = self.readAt(self.readPosition_, buffer, *bytes);
        self.readPosition_ += static_cast<int64_t>(got);
        *bytes = got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
        *offset = static_cast<FLAC__uint64>(static_cast<FlacFrameReader*>(client)->readPosition_);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client) {
        Decoded& d = *static_cast<FlacFrameReader*>(client)->decoded_;
        ++d.writes;
        d.blockSize = frame->header.blocksize;
        d.channels = std::min(frame->header.channels, kMostChannels);
        d.bits = frame->header.bits_per_sample;
        d.rate = frame->header.sample_rate;
        const uint32_t shift = d.bits >= 1 && d.bits <= 32 ? 32 - d.bits : 0;
        d.samples.resize(d.channels);
        for (uint32_t c = 0; c < d.channels; ++c) {
            d.samples[c].resize(d.blockSize);
            for (uint32_t i = 0; i < d.blockSize; ++i)
                d.samples[c][i] = static_cast<int32_t>(static_cast<uint32_t>(buffer[c][i]) << shift);
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client) {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO) return;
        auto& self = *static_cast<FlacFrameReader*>(client);
        const FLAC__StreamMetadata_StreamInfo& info = block->data.stream_info;
        self.infoRate_ = info.sample_rate;
        self.infoChannels_ = info.channels;
        self.infoBits_ = info.bits_per_sample;
        self.infoMinBlock_ = info.min_blocksize;
        self.infoMaxBlock_ = info.max_blocksize;
        self.infoTotal_ = info.total_samples;
        self.haveInfo_ = true;
    }
    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        static_cast<FlacFrameReader*>(client)->decoded_->failed = true;
    }

    int writes = 0;
    bool failed = false;
    uint32_t blockSize = 0, channels = 0, bits = 0, rate = 0;
    std::vector<std::vector<int32_t>> samples;
};

FlacFrameReader::FlacFrameReader(juce::InputStream* in)
    : juce::AudioFormatReader(in, "FLAC"), decoded_(std::make_unique<Decoded>()) {
    fileBytes_ = in != nullptr ? std::max<int64_t>(0, in->getTotalLength()) : 0;
    decoder_ = FLAC__stream_decoder_new();
    if (decoder_ == nullptr || fileBytes_ == 0) return;
    (void)FLAC__stream_decoder_set_md5_checking(decoder_, false);
    if (FLAC__stream_decoder_init_stream(decoder_, &Decoded::read, nullptr, &Decoded::tell, nullptr, nullptr,
                                         &Decoded::write, &Decoded::metadata, &Decoded::error,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return;
    // The stream header, after an ID3v2 tag when one leads the file.
    FLAC__uint64 framesFrom = 0;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_) || !haveInfo_ ||
        !FLAC__stream_decoder_get_decode_position(decoder_, &framesFrom))
        return;
    framesFrom_ = static_cast<int64_t>(framesFrom);

    // The first frame that decodes says what the stream holds.
    Span first;
    FlacFrameHeader header;
    if (!findFrame(framesFrom_, 0, fileBytes_, first, firstOffset_, &header)) return;
    firstEnd_ = nextOffset_;
    first_ = header;
    haveFirst_ = true;
    nominalBlock_ = header.blockSize;
    numChannels = decoded_->channels;
    bitsPerSample = decoded_->bits;
    sampleRate = infoRate_ != 0 ? infoRate_ : decoded_->rate;
    usesFloatingPointData = false;
    int64_t lastOffset = firstOffset_;
    end_ = findEnd(lastOffset);
    // A fixed block size is every frame's but the last one's: only a stream
    // whose first frame to decode is also its last one goes by the header.
    if (!header.variableBlockSize && lastOffset == firstOffset_ && header.codedNumber > 0 &&
        infoMinBlock_ == infoMaxBlock_ && infoMaxBlock_ >= header.blockSize)
        nominalBlock_ = infoMaxBlock_;
    firstSample_ = firstSampleOf(header);
    if (lastOffset == firstOffset_) end_ = firstSample_ + first.length;
    // A stream starts at its first frame; when frames before it were lost,
    // at the sample they started at.
    const bool atStart = firstOffset_ == framesFrom_;
    base_ = atStart || firstSample_ > 64 * int64_t{std::max<uint32_t>(nominalBlock_, 4096)} ? firstSample_ : 0;
    if (end_ <= base_) return;
    lengthInSamples = end_ - base_;
    // A stream header that disagrees with whole frames (its length, channels,
    // bits or block sizes) is only wrong: nothing of the song is lost. Audio
    // is lost where frames before the first one that decodes are gone, where
    // a frame after the last one that decodes is broken (a file cut inside
    // it), or where the file goes on past its last whole frame when the
    // header counts more samples than the frames hold (a file cut between
    // frames leaves nothing else to tell it by).
    const bool cutShort = infoTotal_ != 0 && static_cast<int64_t>(infoTotal_) > lengthInSamples && lastEnd_ < fileBytes_;
    if (!atStart || base_ < firstSample_ || brokenAfterLast_ || cutShort) damaged_ = true;
    current_ = Span{base_, firstSample_ - base_, true, {}};
    nextOffset_ = firstOffset_;
    inStep_ = false;
    open_ = true;
}

FlacFrameReader::~FlacFrameReader() {
    if (decoder_ != nullptr) FLAC__stream_decoder_delete(decoder_);
}

size_t FlacFrameReader::readAt(int64_t offset, uint8_t* bytes, size_t count) {
    if (input == nullptr || offset < 0 || offset >= fileBytes_ || !input->setPosition(offset)) return 0;
    size_t got = 0;
    while (got < count) {
        const int n = input->read(bytes + got, static_cast<int>(std::min<size_t>(count - got, 1 << 30)));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

bool FlacFrameReader::fitsStream(const FlacFrameHeader& h) const {
    if (h.channels > kMostChannels) return false;
    return !haveFirst_ || (h.variableBlockSize == first_.variableBlockSize && h.sampleRateCode == first_.sampleRateCode &&
                           h.sampleSizeCode == first_.sampleSizeCode);
}

int64_t FlacFrameReader::firstSampleOf(const FlacFrameHeader& h) const {
    if (h.variableBlockSize) return static_cast<int64_t>(h.codedNumber);
    return static_cast<int64_t>(h.codedNumber) * (haveFirst_ ? nominalBlock_ : h.blockSize);
}

bool FlacFrameReader::headerAt(int64_t offset, FlacFrameHeader& header, int64_t& sample) {
    uint8_t bytes[kHeaderMostBytes];
    const size_t got = readAt(offset, bytes, sizeof bytes);
    if (!ParseFlacFrameHeader(bytes, got, header) || !fitsStream(header)) return false;
    sample = firstSampleOf(header);
    return true;
}

bool FlacFrameReader::stepInto(const FlacFrameHeader& header, Span& into) {
    Decoded& d = *decoded_;
    d.writes = 0;
    d.failed = false;
    const bool ran = FLAC__stream_decoder_process_single(decoder_) != 0;
    FLAC__uint64 after = 0;
    // Exactly the one frame asked for: libFLAC makes up silence of its own
    // for a frame it finds missing, and may take in a frame that follows.
    if (!ran || d.failed || d.writes != 1 || d.blockSize != header.blockSize || d.channels != header.channels ||
        !FLAC__stream_decoder_get_decode_position(decoder_, &after)) {
        inStep_ = false;
        return false;
    }
    nextOffset_ = static_cast<int64_t>(after);
    inStep_ = true;
    into.length = d.blockSize;
    into.silent = false;
    into.samples.swap(d.samples);
    return true;
}

bool FlacFrameReader::decodeAt(int64_t offset, const FlacFrameHeader& header, Span& into) {
    if (!FLAC__stream_decoder_flush(decoder_)) return false;
    readPosition_ = offset;
    return stepInto(header, into);
}

bool FlacFrameReader::findFrame(int64_t from, int64_t notBefore, int64_t limit, Span& into, int64_t& found,
                                FlacFrameHeader* headerOut) {
    std::vector<uint8_t> chunk(static_cast<size_t>(kScanBytes) + kHeaderMostBytes);
    for (int64_t at = std::max<int64_t>(from, 0); at < std::min(limit, fileBytes_); at += kScanBytes) {
        const size_t got = readAt(at, chunk.data(), chunk.size());
        if (got < 2) break;
        const size_t scan = std::min<size_t>(got - 1, static_cast<size_t>(std::min(kScanBytes, limit - at)));
        for (size_t i = 0; i < scan; ++i) {
            if (chunk[i] != 0xFF || (chunk[i + 1] & 0xFE) != 0xF8) continue;
            FlacFrameHeader header;
            if (!ParseFlacFrameHeader(chunk.data() + i, got - i, header) || !fitsStream(header)) continue;
            const int64_t sample = firstSampleOf(header);
            if (sample < notBefore || (end_ > 0 && sample >= end_)) continue;
            const int64_t offset = at + static_cast<int64_t>(i);
            if (!decodeAt(offset, header, into)) continue;
            into.start = sample;
            found = offset;
            if (headerOut != nullptr) *headerOut = header;
            return true;
        }
    }
    return false;
}

int64_t FlacFrameReader::findEnd(int64_t& lastOffset) {
    std::vector<uint8_t> chunk(static_cast<size_t>(kScanBytes) + kHeaderMostBytes);
    const int64_t firstSample = firstSampleOf(first_);
    int64_t brokenAt = -1;  // the last frame header whose frame does not decode
    for (int64_t top = fileBytes_; top > firstOffset_;) {
        const int64_t at = std::max(firstOffset_, top - kScanBytes);
        const size_t got = readAt(at, chunk.data(), static_cast<size_t>(top - at) + kHeaderMostBytes);
        for (int64_t i = std::min<int64_t>(top - at, static_cast<int64_t>(got)) - 1; i >= 0; --i) {
            const auto k = static_cast<size_t>(i);
            if (chunk[k] != 0xFF || k + 1 >= got || (chunk[k + 1] & 0xFE) != 0xF8) continue;
            FlacFrameHeader header;
            if (!ParseFlacFrameHeader(chunk.data() + k, got - k, header) || !fitsStream(header)) continue;
            const int64_t offset = at + i, sample = firstSampleOf(header);
            // No more frames than the bytes before it can hold.
            const int64_t mostFrames = (offset - firstOffset_) / kLeastFrameBytes + 1;
            const bool plausible =
                header.variableBlockSize
                    ? sample >= firstSample && sample - firstSample <= mostFrames * 65536
                    : header.codedNumber >= first_.codedNumber &&
                          static_cast<int64_t>(header.codedNumber - first_.codedNumber) <= mostFrames;
            if (!plausible) continue;
            Span probe;
            if (!decodeAt(offset, header, probe)) {
                brokenAt = std::max(brokenAt, offset);
                continue;
            }
            lastOffset = offset;
            lastEnd_ = nextOffset_;  // where the decoder stopped after the frame
            brokenAfterLast_ = brokenAt >= lastEnd_;
            return sample + probe.length;
        }
        top = at;
    }
    lastOffset = firstOffset_;
    lastEnd_ = firstEnd_;
    brokenAfterLast_ = brokenAt >= lastEnd_;
    return firstSample;  // the first frame is the last: the caller adds its length
}

void FlacFrameReader::advance() {
    if (haveFollowing_) {
        std::swap(current_, following_);
        haveFollowing_ = false;
        return;
    }
    const int64_t expected = current_.end();
    if (expected >= end_) return;
    Span next;
    FlacFrameHeader header;
    int64_t sample = 0;
    if (headerAt(nextOffset_, header, sample) && sample == expected &&
        ((inStep_ && stepInto(header, next)) || decodeAt(nextOffset_, header, next))) {
        next.start = sample;
        current_ = std::move(next);
        return;
    }
    // Not where it was expected: the next frame that decodes, and silence
    // for the samples up to it.
    const int64_t expectedAt = nextOffset_;
    int64_t found = 0;
    if (findFrame(expectedAt, expected, fileBytes_, next, found, nullptr)) {
        // Bytes between whole frames lose nothing; samples that no frame holds are lost.
        if (next.start > expected) damaged_ = true;
        if (next.start > expected) {
            current_ = Span{expected, next.start - expected, true, {}};
            following_ = std::move(next);
            haveFollowing_ = true;
        } else {
            current_ = std::move(next);
        }
        return;
    }
    damaged_ = true;
    current_ = Span{expected, end_ - expected, true, {}};
}

void FlacFrameReader::seek(int64_t sample) {
    haveFollowing_ = false;
    inStep_ = false;
    if (sample < firstSample_) {
        current_ = Span{base_, firstSample_ - base_, true, {}};
        nextOffset_ = firstOffset_;
        return;
    }
    // Halves the bytes around the frame that holds the sample.
    int64_t lo = firstOffset_, loSample = firstSample_, hi = fileBytes_;
    while (hi - lo > 2 * kScanBytes) {
        const int64_t mid = lo + (hi - lo) / 2;
        Span probe;
        int64_t found = 0;
        if (!findFrame(mid, loSample, hi, probe, found, nullptr) || probe.start > sample) {
            hi = mid;
        } else {
            lo = found;
            loSample = probe.start;
        }
    }
    current_ = Span{loSample, 0, true, {}};
    nextOffset_ = lo;
    inStep_ = false;
}

bool FlacFrameReader::moveTo(int64_t sample) {
    if (sample < base_ || sample >= end_) return false;
    if (sample >= current_.start && sample < current_.end()) return true;
    if (sample < current_.start || sample - current_.end() > kSeekFromSamples) seek(sample);
    while (!(sample >= current_.start && sample < current_.end())) {
        const int64_t before = current_.end();
        const bool following = haveFollowing_;
        advance();
        if (!following && current_.end() <= before) return false;  // nothing more to read
    }
    return true;
}

void FlacFrameReader::copyOut(const Span& span, int64_t from, int count, int* const* dest, int destChannels,
                              int destOffset) const {
    const auto skip = static_cast<size_t>(from - span.start);
    for (int c = 0; c < destChannels; ++c) {
        if (dest[c] == nullptr) continue;
        int* to = dest[c] + destOffset;
        if (span.silent || span.samples.empty()) {
            std::fill(to, to + count, 0);
            continue;
        }
        // A frame of fewer channels than the stream's repeats its last one.
        const auto& channel = span.samples[std::min<size_t>(static_cast<size_t>(c), span.samples.size() - 1)];
        std::memcpy(to, channel.data() + skip, static_cast<size_t>(count) * sizeof(int));
    }
}

bool FlacFrameReader::readSamples(int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples) {
    if (!open_) return false;
    int64_t at = base_ + startSampleInFile;
    int done = 0;
    while (done < numSamples) {
        if (!moveTo(at)) break;
        const int n = static_cast<int>(std::min<int64_t>(numSamples - done, current_.end() - at));
        copyOut(current_, at, n, destSamples, numDestChannels, startOffsetInDestBuffer + done);
        done += n;
        at += n;
    }
    for (int c = 0; c < numDestChannels; ++c)
        if (destSamples[c] != nullptr && done < numSamples)
            std::fill(destSamples[c] + startOffsetInDestBuffer + done, destSamples[c] + startOffsetInDestBuffer + numSamples, 0);
    return true;
}

}  // namespace Lumivex
