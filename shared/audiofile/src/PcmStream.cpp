/*
 * Converts between packed interleaved PCM in a file and separate 32-bit integer or float arrays
 * per channel, through a buffer of whole frames. On the reading side Configure must precede
 * SetData, which rounds by the frame size, and SetRange may then narrow the part that is played.
 * The reader derives its position from the file's own, so moving the file elsewhere calls for
 * ClearBuffer. On the writing side full buffers go out by themselves, but the last partial one
 * needs a Flush.
 */
#include "PcmStream.h"

#include <shared/audiofile/AudioHelpers.h>

#include <algorithm>
#include <cstring>

namespace audiofile {

void PcmReadStream::Configure(uint16_t channels, int bits, bool bigEndian, bool floatData, size_t bufferBytes) {
    channels_ = channels;
    bits_ = bits;
    bigEndian_ = bigEndian;
    floatData_ = floatData;
    // Bytes per frame: 2 channels of 24 bits give 6, so a 4096-byte request becomes a buffer of
    // 682 frames, or 4092 bytes. A value of 0 makes the read and position methods return at once.
    blockAlign = static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits / 8);
    // Whole frames only.
    buffer_.assign(blockAlign ? std::max<size_t>(bufferBytes / blockAlign, 1) * blockAlign : 0, 0);
    shifted_.assign(channels, nullptr);
    ClearBuffer();
}

void PcmReadStream::Reset() {
    channels_ = 0;
    blockAlign = 0;
    buffer_.clear();
    shifted_.clear();
    dataStart = dataEnd = rangeStart = rangeEnd = 0;
    cutShort_ = false;
    unpack_ = nullptr;
    ClearBuffer();
}

// Limits the data to what the file really holds, in whole frames. With 6-byte frames, start 44, a
// file of 1044 bytes and a claim of 2000, 1000 bytes are present, 996 are used and dataEnd is
// 1040. The file position is not moved.
void PcmReadStream::SetData(int64_t start, uint64_t claimedBytes, bool sizeUnknown, int64_t fileSize) {
    const auto inFile = static_cast<uint64_t>(std::max<int64_t>(fileSize - start, 0));
    const uint64_t bytes = sizeUnknown ? inFile : std::min(claimedBytes, inFile);
    dataStart = rangeStart = start;
    dataEnd = rangeEnd = start + static_cast<int64_t>(blockAlign ? bytes / blockAlign * blockAlign : 0);
    // Compares with the unrounded byte count, so a few odd bytes at the end do not make the data
    // count as cut short.
    cutShort_ = !sizeUnknown && claimedBytes > inFile;
}

void PcmReadStream::ClearBuffer() {
    fill_ = index_ = 0;
    endOfData = false;
}

int64_t PcmReadStream::Position(IAbstractFilePeer& f) const {
    if (!blockAlign) return 0;
    // The file is ahead of the caller by the bytes still unread in the buffer. With 4-byte frames,
    // rangeStart 44, Tell 4140 and 3696 bytes unread, the result is frame 100.
    return (f.Tell() - static_cast<int64_t>(fill_ - index_) - rangeStart) / blockAlign;
}

int64_t PcmReadStream::SetPosition(IAbstractFilePeer& f, int64_t frame) {
    if (!blockAlign) return 0;
    frame = std::clamp<int64_t>(frame, 0, Length());
    const int64_t target = rangeStart + frame * blockAlign;
    const int64_t got = f.Seek(target, 0);
    // If the seek lands elsewhere, step back to a frame boundary, or all later samples would be
    // split wrongly. With 6-byte frames and rangeStart 44, landing at 150 is corrected to 146.
    if (got != target && got >= rangeStart) f.Seek(rangeStart + (got - rangeStart) / blockAlign * blockAlign, 0);
    ClearBuffer();
    return Position(f);
}

void PcmReadStream::SetRange(IAbstractFilePeer& f, int64_t start, int64_t end) {
    if (!blockAlign) return;
    const int64_t total = DataFrames();
    start = std::clamp<int64_t>(start, 0, total);
    end = std::min(end, total);
    rangeStart = dataStart + start * blockAlign;
    // The end is exclusive, and an end not after start means up to the end of the data:
    // SetRange(f, 200, 0) plays from frame 200 onwards.
    rangeEnd = start < end ? dataStart + end * blockAlign : dataEnd;
    f.Seek(rangeStart, 0);
    ClearBuffer();
}

// Replaces the buffer contents, so Read calls it only when less than one frame is left. endOfData
// marks data that ends earlier than promised; reaching the end of a range or of complete data
// returns false without setting it.
bool PcmReadStream::Refill(IAbstractFilePeer& f) {
    if (endOfData) return false;
    const int64_t pos = f.Tell();
    if (pos >= rangeEnd) {
        if (cutShort_ && rangeEnd == dataEnd) endOfData = true;
        return false;
    }
    // Stopping at rangeEnd keeps bytes that follow the range from being taken for samples.
    const auto want = static_cast<uint32_t>(std::min<int64_t>(rangeEnd - pos, static_cast<int64_t>(buffer_.size())));
    fill_ = f.Read(buffer_.data(), want);
    index_ = 0;
    if (fill_ < want) endOfData = true;  // the file ends before its header says
    // A short read still delivers the whole frames it brought; an incomplete last frame is
    // dropped.
    return fill_ >= blockAlign;
}

// Hands out the buffer in batches. With 682 frames buffered, a request for 1000 delivers 682 at
// offset, refills, then delivers 318 at offset + 682; the rest waits for the next call.
template <typename Sample, typename Deliver>
uint32_t PcmReadStream::Read(IAbstractFilePeer& f, Sample** channels, uint32_t frames, uint32_t offset,
                             Deliver deliver) {
    uint32_t done = 0;
    if (!blockAlign) return 0;
    while (done < frames) {
        if (index_ + blockAlign > fill_) {
            if (!Refill(f)) break;
            continue;
        }
        const uint32_t n = std::min((fill_ - index_) / blockAlign, frames - done);
        deliver(buffer_.data() + index_, channels, n, offset + done);
        index_ += n * blockAlign;
        done += n;
    }
    return done;
}

void PcmReadStream::Unpack(const uint8_t* src, int32_t* const* channels, uint32_t frames, uint32_t frameOffset) const {
    if (unpack_) unpack_(src, channels, frames, frameOffset);
    else if (bigEndian_) UnpackBEToInt32(channels_, channels, src, frames, bits_, frameOffset);
    else UnpackLEToInt32(channels_, channels, src, frames, bits_, frameOffset);
}

uint32_t PcmReadStream::ReadInt(IAbstractFilePeer& f, int32_t** channels, uint32_t frames, uint32_t offset) {
    const uint32_t done = Read(f, channels, frames, offset, [&](const uint8_t* src, int32_t** ch, uint32_t n, uint32_t at) {
        Unpack(src, ch, n, at);
        if (floatData_) {
            // The words are float bit patterns: convert them in place.
            for (uint16_t c = 0; c < channels_; ++c) {
                if (!ch[c]) continue;
                // Starts at this batch's first frame, since converting from the beginning would
                // convert earlier batches twice.
                const float* asFloat[1] = {reinterpret_cast<const float*>(ch[c] + at)};
                int32_t* asInt[1] = {ch[c] + at};
                FloatToInt32(1, asInt, asFloat, n);
            }
        }
    });
    // The missing frames become silence, but the return value counts only real ones, so callers
    // must use it to detect the end.
    if (done < frames) ZeroInt32Channels(channels_, channels, frames - done, offset + done);
    return done;
}

uint32_t PcmReadStream::ReadFloat(IAbstractFilePeer& f, float** channels, uint32_t frames, uint32_t offset) {
    const uint32_t done = Read(f, channels, frames, offset, [&](const uint8_t* src, float** ch, uint32_t n, uint32_t at) {
        // The caller's float arrays serve as the 32-bit work area, which saves a second buffer.
        // These pointers carry no offset because Unpack receives it separately.
        for (uint16_t c = 0; c < channels_; ++c) shifted_[c] = ch[c] ? reinterpret_cast<int32_t*>(ch[c]) : nullptr;
        Unpack(src, shifted_.data(), n, at);
        if (!floatData_) {
            for (uint16_t c = 0; c < channels_; ++c) {
                if (!ch[c]) continue;
                const int32_t* asInt[1] = {shifted_[c] + at};
                float* asFloat[1] = {ch[c] + at};
                Int32ToFloat(1, asFloat, asInt, n);
            }
        }
    });
    if (done < frames) ZeroFloatChannels(channels_, channels, frames - done, offset + done);
    return done;
}

// ---------------------------------------------------------------------------
void PcmWriteStream::Configure(uint16_t channels, int bits, bool bigEndian, bool floatData, size_t bufferBytes,
                               int64_t, uint64_t maxDataBytes) {
    channels_ = channels;
    bits_ = bits;
    bigEndian_ = bigEndian;
    floatData_ = floatData;
    blockAlign_ = static_cast<uint32_t>(channels) * static_cast<uint32_t>(bits / 8);
    buffer_.assign(blockAlign_ ? std::max<size_t>(bufferBytes / blockAlign_, 1) * blockAlign_ : 0, 0);
    fill_ = 0;
    written_ = 0;
    maxDataBytes_ = maxDataBytes;
    failed_ = atLimit_ = false;
    scratchPtrs_.assign(channels, nullptr);
}

// Discards buffered frames without writing them, so Flush has to come first if they matter.
void PcmWriteStream::Reset() {
    buffer_.clear();
    fill_ = 0;
    written_ = 0;
    failed_ = atLimit_ = false;
    blockAlign_ = 0;
}

bool PcmWriteStream::Flush(CAbstractFile& f) {
    if (fill_ == 0) return !failed_;
    const uint32_t n = f.Write(buffer_.data(), fill_);
    written_ += n;
    // A short write is final: the unwritten bytes are dropped, and failed_ makes later writes
    // return 0 until Configure or Reset.
    if (n != fill_) failed_ = true;
    fill_ = 0;
    return !failed_;
}

int64_t PcmWriteStream::WrittenFrames() const {
    // Includes frames still in the buffer, so the count is current before Flush.
    return blockAlign_ ? static_cast<int64_t>((written_ + fill_) / blockAlign_) : 0;
}

template <typename Sample, typename Pack>
uint32_t PcmWriteStream::Write(CAbstractFile& f, Sample* const* channels, uint32_t frames, Pack pack) {
    if (failed_ || !blockAlign_) return 0;
    // Every channel must be present here, whereas the read side skips null ones.
    for (uint16_t c = 0; c < channels_; ++c)
        if (!channels[c]) return 0;
    uint32_t done = 0;
    while (done < frames) {
        // The size fields hold 32 bits: stop cleanly at the limit.
        const uint64_t room = maxDataBytes_ - std::min(maxDataBytes_, written_ + fill_);
        if (room < blockAlign_) {
            atLimit_ = true;
            break;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(
            {(buffer_.size() - fill_) / blockAlign_, uint64_t{frames - done}, room / blockAlign_}));
        pack(buffer_.data() + fill_, channels, n, done);
        fill_ += n * blockAlign_;
        done += n;
        // Flushing as soon as no further frame fits guarantees room for at least one in the next
        // round, so the loop always advances. A failed flush returns 0 even if earlier batches
        // were written.
        if (fill_ + blockAlign_ > buffer_.size() && !Flush(f)) return 0;
    }
    return done;
}

uint32_t PcmWriteStream::WriteInt(CAbstractFile& f, int32_t* const* channels, uint32_t frames) {
    return Write(f, channels, frames, [&](uint8_t* dst, int32_t* const* ch, uint32_t n, uint32_t from) {
        const int32_t* const* src = ch;
        if (floatData_) {
            // Integer samples into a float file: converted, never stored as raw words.
            scratch_.resize(size_t{n} * channels_);
            std::vector<float*> out(channels_);
            for (uint16_t c = 0; c < channels_; ++c) {
                // Both pointers name the same memory: the conversion stores floats there and the
                // packer reads them back as raw 32-bit words. Channel c starts at word c * n.
                out[c] = reinterpret_cast<float*>(scratch_.data() + size_t{c} * n);
                scratchPtrs_[c] = scratch_.data() + size_t{c} * n;
            }
            std::vector<const int32_t*> in(channels_);
            for (uint16_t c = 0; c < channels_; ++c) in[c] = ch[c] + from;
            Int32ToFloat(channels_, out.data(), in.data(), n);
            src = scratchPtrs_.data();
            // The scratch buffer holds this batch only, so the offset into the caller's arrays no
            // longer applies.
            from = 0;
        }
        if (bigEndian_) PackInt32BE(channels_, dst, src, n, bits_, from);
        else PackInt32LE(channels_, dst, src, n, bits_, from);
    });
}

uint32_t PcmWriteStream::WriteFloat(CAbstractFile& f, float* const* channels, uint32_t frames) {
    return Write(f, channels, frames, [&](uint8_t* dst, float* const* ch, uint32_t n, uint32_t from) {
        scratch_.resize(size_t{n} * channels_);
        for (uint16_t c = 0; c < channels_; ++c) scratchPtrs_[c] = scratch_.data() + size_t{c} * n;
        if (floatData_) {
            // The packers take 32-bit integer words, so float samples are copied bit for bit, not
            // converted by value.
            for (uint16_t c = 0; c < channels_; ++c) std::memcpy(scratch_.data() + size_t{c} * n, ch[c] + from, size_t{n} * 4);
        } else {
            // Converted in a scratch buffer: the caller's samples stay as they were.
            std::vector<const float*> in(channels_);
            std::vector<int32_t*> out(channels_);
            for (uint16_t c = 0; c < channels_; ++c) {
                in[c] = ch[c] + from;
                out[c] = scratch_.data() + size_t{c} * n;
            }
            FloatToInt32(channels_, out.data(), in.data(), n);
        }
        if (bigEndian_) PackInt32BE(channels_, dst, scratchPtrs_.data(), n, bits_, 0);
        else PackInt32LE(channels_, dst, scratchPtrs_.data(), n, bits_, 0);
    });
}

}  // namespace audiofile
