/*
 * Reads and writes DSF files, which hold one-bit DSD audio as groups of 4096-byte blocks, one
 * block per channel. The reader checks three header chunks at fixed offsets, reconciles their
 * sizes with the real file size, and then delivers bytes from a buffer of groups or describes
 * whole groups as a file span for direct copying. The writer gathers channel bytes into groups,
 * flushes whole groups, and on closing pads the last one, appends the tag and rewrites the header.
 * Positions and lengths are counted in samples per channel, while offsets are bytes that advance
 * by whole groups, with a separate byte skip for anything inside a block.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>
#include <shared/audiofile/CDsfFile.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "TagPicture.h"

using audiofile::FourCCEquals;

// The defaults describe an empty stereo file: 28 + 52 + 12 = 92 bytes, where dataSize counts its
// own 12-byte chunk header. The writer's Create sets neither version, bits per sample nor block
// size, so those header fields come from here.
void CDsfFormat::Reset() {
    audiofile::CopyFourCC(dsdId, "DSD ");
    dsdSize = 28;
    totalFileSize = 92;
    metadataPointer = 0;
    audiofile::CopyFourCC(fmtId, "fmt ");
    fmtSize = 52;
    formatVersion = 1;
    formatId = 0;
    channelType = 2;
    channelNumber = 2;
    samplingFrequency = 2822400;
    bitsPerSample = 1;
    sampleCount = 0;
    blockSizePerChannel = 4096;
    reserved = 0;
    audiofile::CopyFourCC(dataId, "data");
    dataSize = 12;
}

// The DSF codes follow the channel count up to four; code 5 is a second four-channel layout, so
// five and six channels map to 6 and 7. Other counts give 0.
uint32_t CDsfFormat::ChannelTypeFor(uint32_t n) {
    switch (n) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 3;
        case 4: return 4;
        case 5: return 6;
        case 6: return 7;
        default: return 0;
    }
}

void CDsfFormat::SetChannels(uint32_t n) {
    channelNumber = n;
    channelType = ChannelTypeFor(n);
}

// ---------------------------------------------------------------------------
CDsfFileRead::~CDsfFileRead() { Close(); }

// A group position of -1 means none is known, so ReadBytes and PeekFileSpan then start from the
// file position. The empty loaded range keeps ReadBytes from serving a group out of stale buffer
// contents.
void CDsfFileRead::ClearBlocks() {
    CDsdFileReadBase::ClearBuffer();
    blockGroup_ = nextGroup_ = -1;
    loadedStart_ = loadedEnd_ = 0;
    groupData_ = nullptr;
}

// ParseHeader also calls this when it rejects a chunk, so a failed open leaves the format at its
// defaults and the tags cleared.
void CDsfFileRead::Close() {
    if (file && file->IsOpen()) file->Close();
    format_.Reset();
    tags.Clear();
    ResetData();
    startSkip_ = pendingSkip_ = endBytes_ = 0;
    pictureSize_ = 0;
    lyricsSize_ = 0;
}

bool CDsfFileRead::ReadDsdChunk() {
    Seek(0, 0);
    char id[4] = {};
    Read(id, 4);
    format_.dsdSize = ReadUInt(8);
    format_.totalFileSize = static_cast<int64_t>(ReadUInt(8));
    format_.metadataPointer = static_cast<int64_t>(ReadUInt(8));
    return FourCCEquals(id, "DSD ");
}

// The fixed offset 28 is used whatever size the first chunk claims. Fields are stored before they
// are checked; on a bad result ParseHeader closes the file, which resets them.
audiofile::FileResult CDsfFileRead::ReadFmtChunk() {
    Seek(28, 0);
    char id[4] = {};
    Read(id, 4);
    format_.fmtSize = ReadUInt(8);
    format_.formatVersion = static_cast<uint32_t>(ReadUInt(4));
    format_.formatId = static_cast<uint32_t>(ReadUInt(4));
    format_.channelType = static_cast<uint32_t>(ReadUInt(4));
    format_.channelNumber = static_cast<uint32_t>(ReadUInt(4));
    format_.samplingFrequency = static_cast<uint32_t>(ReadUInt(4));
    format_.bitsPerSample = static_cast<uint32_t>(ReadUInt(4));
    format_.sampleCount = ReadUInt(8);
    format_.blockSizePerChannel = static_cast<uint32_t>(ReadUInt(4));
    format_.reserved = static_cast<uint32_t>(ReadUInt(4));
    const uint32_t n = format_.channelNumber;
    // Later code divides by the channel count and assumes 4096-byte blocks with the earliest
    // sample in the lowest bit, so other values are refused here. A sample rate that is not
    // supported gets a different result, because the file is then still recognisably DSF.
    if (!FourCCEquals(id, "fmt ") || format_.bitsPerSample != 1 || n < 1 || format_.formatId != 0 ||
        format_.blockSizePerChannel != kBlock || n > audiofile::MaxDsdChannels(build_)) {
        return audiofile::kFileNotThisFormat;
    }
    if (!audiofile::IsSupportedSampleRate(format_.samplingFrequency)) return audiofile::kFileBadFormat;
    return audiofile::kFileOk;
}

// The chunk starts at 80 = 28 + 52. Its 12 bytes leave the file position at 92, which ParseHeader
// takes as the start of the audio, so this must be the last chunk read before that.
bool CDsfFileRead::ReadDataChunk() {
    Seek(80, 0);
    char id[4] = {};
    Read(id, 4);
    format_.dataSize = ReadUInt(8);
    return FourCCEquals(id, "data");
}

audiofile::FileResult CDsfFileRead::ParseHeader() {
    if (!ReadDsdChunk()) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    if (const audiofile::FileResult r = ReadFmtChunk(); r != audiofile::kFileOk) {
        Close();
        return r;
    }
    if (!ReadDataChunk()) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    const uint32_t n = format_.channelNumber;
    dataStart_ = rangeStart_ = Tell();
    startSkip_ = pendingSkip_ = 0;
    const int64_t fileSize = GetSize();
    const int64_t group = GroupBytes();
    // The stored size includes the 12 header bytes, so anything smaller means no audio. The cap
    // keeps later additions of dataStart_ from overflowing on a huge header value.
    const int64_t claimed =
        format_.dataSize < 12 ? 0 : static_cast<int64_t>(std::min<uint64_t>(format_.dataSize - 12, INT64_MAX / 2));
    // Rounded down to whole groups: a stereo group is 8192 bytes, so 20000 bytes of audio count as
    // 16384.
    const int64_t inFile = std::max<int64_t>(fileSize - dataStart_, 0) / group * group;
    // An unfinished recording: no tag, and the header (provisional, or last
    // refreshed while recording) describes less than the file holds.
    const bool provisional = format_.totalFileSize == 0 || format_.totalFileSize == dataStart_ + claimed;
    recovered_ = format_.metadataPointer == 0 && provisional && fileSize > dataStart_ + claimed && inFile > claimed;
    // inFile is a multiple of the group size, so this count is a multiple of 32768 and the
    // recovered data has no partial last group.
    if (recovered_) format_.sampleCount = static_cast<uint64_t>(inFile / format_.channelNumber) * 8;
    const int64_t dataBytes = recovered_ ? inFile : claimed;
    // One block holds 4096 * 8 = 32768 samples, so a remainder means the last group is partly
    // filled. dataEnd_ then stops before that group and endBytes_ holds its used bytes per
    // channel. For 40000 stereo samples in 16384 data bytes, dataEnd_ is dataStart_ + 8192 and
    // endBytes_ is 5000 - 4096 = 904.
    if (format_.sampleCount & 0x7FFF) {
        dataEnd_ = dataStart_ + dataBytes - group;
        endBytes_ = static_cast<int64_t>((format_.sampleCount / 8) % kBlock);
    } else {
        dataEnd_ = dataStart_ + dataBytes;
        endBytes_ = 0;
    }
    // Sizes from the header never reach before the data nor past the file: a
    // truncated file is read up to its last whole group.
    if (dataEnd_ < dataStart_) {
        dataEnd_ = dataStart_;
        endBytes_ = 0;
    }
    const int64_t fileData = std::max<int64_t>(fileSize - dataStart_, 0);
    // In a partial last group the channels before the last occupy full blocks and the last one
    // needs just endBytes_. With 904 end bytes in stereo that is 4096 + 904 = 5000 bytes beyond
    // the whole groups, so a file lacking the final padding still passes.
    const int64_t needed = (dataEnd_ - dataStart_) + (endBytes_ ? group - kBlock + endBytes_ : 0);
    if (needed > fileData) {
        // The data size overstates the file: trust the sample count when the
        // file holds it, else the whole groups present.
        // Compared by whole groups first, so that no product of a huge count is formed.
        const uint64_t bytesPerChannel = format_.sampleCount / 8;
        const uint64_t groups = bytesPerChannel / kBlock;
        const auto tail = static_cast<int64_t>(bytesPerChannel % kBlock);
        const uint64_t groupsInFile = static_cast<uint64_t>(fileData / group);
        if (groups <= groupsInFile &&
            static_cast<int64_t>(groups) * group + (tail ? group - kBlock + tail : 0) <= fileData) {
            dataEnd_ = dataStart_ + static_cast<int64_t>(groups) * group;
            endBytes_ = tail;
        } else {
            dataEnd_ = dataStart_ + inFile;
            endBytes_ = 0;
        }
    }
    // The sample count is the length the header promises; keep it consistent.
    const uint64_t available = static_cast<uint64_t>((dataEnd_ - dataStart_) / n + endBytes_) * 8;
    if (format_.sampleCount > available) format_.sampleCount = available;
    rangeEnd_ = dataEnd_;
    if (!skipTags) {
        ReadID3Tag();
        if (!tags.HasDate()) ReadFileDateIntoTags();
    }
    BeginData(dataStart_, dataEnd_, audiofile::DsdIoBufferBytes(static_cast<uint32_t>(group)));
    return audiofile::kFileOk;
}

// The tag is opened through a separate reader by path, so this object's file position is left
// alone. A pointer of 0 means no tag, and one at or past the end of the file is ignored.
void CDsfFileRead::ReadID3Tag() {
    tags.Clear();
    if (format_.metadataPointer <= 0 || format_.metadataPointer >= GetSize() || GetPath().empty()) return;
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), format_.metadataPointer));
    if (!r) return;
    tags.ReadFromID3(*r);
    // A null buffer asks for the size alone. The picture itself stays in the file, named as its
    // own picture source, and GetPicture reads it again on demand.
    if (const uint32_t size = r->GetPicture(nullptr, 0, -1); size != 0) {
        tags.SetFieldMultiByte(MetadataTag::kPictureSource, GetPath(), false);
        pictureSize_ = size;
    }
    if (const uint32_t lyrics = r->GetLyrics(nullptr, 0); lyrics != 0) lyricsSize_ = static_cast<int32_t>(lyrics);
}

uint32_t CDsfFileRead::GetPicture(void* buffer, uint32_t size) {
    if (buffer && size) std::memset(buffer, 0, size);
    if (skipTags || format_.metadataPointer <= 0 || GetPath().empty()) return 0;
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), format_.metadataPointer));
    return r ? r->GetPicture(buffer, size, -1) : 0;
}

// A null buffer returns the size remembered by ReadID3Tag without opening the file again.
// Otherwise size is in bytes and is halved for the tag reader, which counts 16-bit characters.
uint32_t CDsfFileRead::GetLyrics(void* buffer, uint32_t size) {
    if (buffer == nullptr) return static_cast<uint32_t>(lyricsSize_);
    if (size) std::memset(buffer, 0, size);
    if (format_.metadataPointer <= 0 || GetPath().empty()) return 0;
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), format_.metadataPointer));
    return r ? r->GetLyrics(static_cast<char16_t*>(buffer), size / 2) : 0;
}

// The range edges lie on group boundaries, so the bytes used in a partial last group are added and
// those skipped in the first group are taken off.
int64_t CDsfFileRead::GetLength() {
    const int64_t n = format_.channelNumber;
    if (n == 0 || !IsOpen()) return 0;
    return ((rangeEnd_ - rangeStart_) / n + endBytes_ - startSkip_) * 8;
}

int64_t CDsfFileRead::GetRangeStart() {
    const int64_t n = format_.channelNumber;
    if (n == 0 || !IsOpen()) return 0;
    return (rangeStart_ - dataStart_) * 8 / n + startSkip_ * 8;
}

// The result is relative to the start of the range, not of the file. Before a group is loaded, the
// file position and the skip still to be applied stand in for the group position and buffer
// cursor.
int64_t CDsfFileRead::GetPosition() {
    const int64_t n = format_.channelNumber;
    if (n == 0 || !IsOpen()) return 0;
    // Counted from the group in the blocks: after a partial last group the
    // file position lies a whole group further on.
    if (blockGroup_ >= 0) return ((blockGroup_ - rangeStart_) / n + bufferCursor_ - startSkip_) * 8;
    return ((Tell() - rangeStart_) / n + pendingSkip_ - startSkip_) * 8;
}

// The seek goes to the start of the group holding the sample, and the rest becomes a skip that
// ReadBytes applies when it loads that group. In stereo with no start skip, sample 40000 is byte
// 5000 of its channel: the seek goes 8192 bytes into the range and 904 are skipped. Positions
// round down to a multiple of 8 samples.
int64_t CDsfFileRead::SetPosition(int64_t samples) {
    const int64_t n = format_.channelNumber;
    if (n == 0 || !IsOpen()) return 0;
    samples = std::clamp<int64_t>(samples, 0, GetLength());
    int64_t c = samples + startSkip_ * 8;
    const int64_t target = rangeStart_ + ((c / 8) & ~int64_t{kBlock - 1}) * n;
    const int64_t q = Seek(target, 0);
    // If the seek stopped somewhere else, the position is recomputed from where it landed and
    // moved back to the start of that group, since ReadBytes loads from group starts.
    if (q != target && q >= rangeStart_) {
        c = ((q - rangeStart_) / n) * 8;
        Seek(rangeStart_ + (((q - rangeStart_) / n) & ~int64_t{kBlock - 1}) * n, 0);
    }
    ClearBuffer();
    pendingSkip_ = (c / 8) % kBlock;
    return GetPosition();
}

void CDsfFileRead::SetRange(int64_t start, int64_t end) {
    const int64_t n = format_.channelNumber;
    if (n == 0 || !IsOpen()) return;
    const auto total = static_cast<int64_t>(format_.sampleCount);
    start = std::clamp<int64_t>(start, 0, total);
    if (end >= total) end = total;
    // An end at or before the start means play to the end of the file, so a range of 0 to 0
    // selects everything.
    if (start >= end) end = total;
    // Both edges are split into a group boundary and a byte offset inside the block. A stereo
    // start of 40000 gives dataStart_ + 8192 with a skip of 904.
    rangeStart_ = dataStart_ + ((start / 8) & ~int64_t{kBlock - 1}) * n;
    startSkip_ = (start / 8) % kBlock;
    rangeEnd_ = dataStart_ + ((end / 8) & ~int64_t{kBlock - 1}) * n;
    endBytes_ = (end / 8) % kBlock;
    Seek(rangeStart_, 0);
    ClearBuffer();
    pendingSkip_ = startSkip_;
}

// Count, offset and result are bytes per channel. Null channel pointers are passed over while the
// cursor still advances, so a caller can leave out channels without losing alignment. A result
// below count means the range or the file has ended.
uint32_t CDsfFileRead::ReadBytes(uint8_t** channels, uint32_t count, uint32_t offset) {
    const uint32_t n = format_.channelNumber;
    uint32_t delivered = 0;
    const int64_t group = GroupBytes();
    while (delivered < count) {
        if (bufferCursor_ < bufferValid_) {
            const uint32_t k = std::min(bufferValid_ - bufferCursor_, count - delivered);
            for (uint32_t c = 0; c < n; ++c) {
                if (!channels[c]) continue;
                const uint8_t* in = groupData_ + size_t{c} * kBlock + bufferCursor_;
                uint8_t* out = channels[c] + offset + delivered;
                // The file keeps the earliest sample in the lowest bit, so the bits are reversed
                // to hand it out in the highest.
                audiofile::ReverseBitsCopy(out, in, k, 0, 0);
            }
            bufferCursor_ += k;
            delivered += k;
            continue;
        }
        if (endOfData_) break;
        const int64_t p = nextGroup_ >= 0 ? nextGroup_ : Tell();
        // At rangeEnd_ itself there is still a group to read when endBytes_ is not zero. Once that
        // partial group has been read the file position lies past rangeEnd_, which ends the loop.
        if (p > rangeEnd_ || (p == rangeEnd_ && endBytes_ == 0)) break;
        const auto o = static_cast<uint32_t>(rangeEnd_ - p < group ? endBytes_ : kBlock);
        uint32_t least = o;
        if (o == kBlock && p >= loadedStart_ && p + group <= loadedEnd_) {
            // The next group was read with the ones before it.
            groupData_ = readBuffer_.data() + (p - loadedStart_);
            nextGroup_ = p + group;
        } else if (o == kBlock) {
            // As many whole groups of the range as the buffer holds, in one
            // read; when the file ends inside the first, the last channel's
            // block holds the fewest bytes.
            uint8_t* buffer = Buffer();
            const int64_t groups =
                std::clamp<int64_t>((rangeEnd_ - p) / group, 1, static_cast<int64_t>(readBuffer_.size()) / group);
            if (Tell() != p) Seek(p, 0);
            const int64_t got = Read(buffer, static_cast<uint32_t>(groups * group));
            loadedStart_ = p;
            loadedEnd_ = p + got / group * group;
            groupData_ = buffer;
            // Channel blocks follow one another, so a short read hits the last channel first. A
            // stereo read of 5000 bytes fills the first block and leaves 5000 - 4096 = 904 in the
            // second, so 904 are delivered for both.
            least = static_cast<uint32_t>(std::clamp<int64_t>(got - (group - kBlock), 0, kBlock));
            nextGroup_ = got >= group ? p + group : -1;
        } else {
            uint8_t* buffer = Buffer(static_cast<uint32_t>(group));
            if (Tell() != p) Seek(p, 0);
            loadedStart_ = loadedEnd_ = 0;
            groupData_ = buffer;
            nextGroup_ = -1;
            for (uint32_t c = 0; c < n; ++c) {
                // Just the used bytes of each block are read and the padding is skipped, so
                // padding never counts as sound.
                const uint32_t got = Read(buffer + size_t{c} * kBlock, o);
                least = std::min(least, got);
                Skip(kBlock - o);
            }
        }
        blockGroup_ = p;
        // The skip left by SetPosition or SetRange applies to the first group loaded after it and
        // is then used up.
        bufferCursor_ = static_cast<uint32_t>(pendingSkip_);
        pendingSkip_ = 0;
        bufferValid_ = least;
        if (least < o) endOfData_ = true;  // the file ends inside the group
    }
    return delivered;
}

// Describes the next whole groups without moving the position; the caller reports what it took
// through SkipFileSpan. With a limit of 20000 bytes a stereo file offers two groups, 16384 bytes.
// False means reading has to go through ReadBytes.
bool CDsfFileRead::PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) {
    const int64_t group = GroupBytes();
    const int handle = FileHandle();
    // Only from the start of a group: none partly delivered, none to skip into.
    if (group == 0 || handle < 0 || endOfData_ || bufferCursor_ != bufferValid_ || pendingSkip_ != 0) return false;
    const int64_t p = nextGroup_ >= 0 ? nextGroup_ : Tell();
    // The range's last group, when partial, is delivered through the buffer.
    const int64_t end = std::min(rangeEnd_, GetSize());
    if (p < rangeStart_ || p >= end || (p - rangeStart_) % group != 0) return false;
    const uint64_t groups = std::min(static_cast<uint64_t>((end - p) / group), maxBytes / static_cast<uint64_t>(group));
    if (groups == 0) return false;
    span = DsdFileSpan{handle, p, groups * static_cast<uint64_t>(group), DsdDataLayout::DsfBlockGroups,
                       GetChannels()};
    return true;
}

// Bytes taken are rounded down to whole groups, so a group copied in part is read again. The lower
// limit of 1 avoids dividing by zero when there is no group size.
void CDsfFileRead::SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) {
    const int64_t group = std::max<int64_t>(GroupBytes(), 1);
    Seek(span.offset + static_cast<int64_t>(std::min(bytes, span.bytes)) / group * group, 0);
    ClearBuffer();
    pendingSkip_ = 0;
}

// ---------------------------------------------------------------------------
CDsfFileWrite::~CDsfFileWrite() { (void)Close(); }  // a destructor has no one to report a failed close to

void CDsfFileWrite::WriteDsdChunk(CBinaryFileWriteBuffer& h) {
    h.AppendBytes("DSD ", 4);
    h.AppendUInt(28, 8);
    h.AppendUInt(static_cast<uint64_t>(format_.totalFileSize), 8);
    h.AppendUInt(static_cast<uint64_t>(format_.metadataPointer), 8);
}

void CDsfFileWrite::WriteFmtChunk(CBinaryFileWriteBuffer& h) {
    h.AppendBytes("fmt ", 4);
    h.AppendUInt(52, 8);
    h.AppendUInt(format_.formatVersion, 4);
    h.AppendUInt(format_.formatId, 4);
    h.AppendUInt(format_.channelType, 4);
    h.AppendUInt(format_.channelNumber, 4);
    h.AppendUInt(format_.samplingFrequency, 4);
    h.AppendUInt(format_.bitsPerSample, 4);
    h.AppendUInt(format_.sampleCount, 8);
    h.AppendUInt(format_.blockSizePerChannel, 4);
    h.AppendUInt(0, 4);
}

void CDsfFileWrite::WriteDataHeader(CBinaryFileWriteBuffer& h) {
    h.AppendBytes("data", 4);
    h.AppendUInt(format_.dataSize, 8);
}

// The three chunks come to 28 + 52 + 12 = 92 bytes whatever the values, so rewriting them in place
// does not reach the audio.
bool CDsfFileWrite::WriteHeaderChunks(bool atStart) {
    CBinaryFileWriteBuffer h;  // little-endian
    WriteDsdChunk(h);
    WriteFmtChunk(h);
    WriteDataHeader(h);
    // While recording: in place, leaving the file position at the end of the data.
    return WriteHeaderBytes(h.GetBytes().data(), h.GetLength(), !atStart);
}

// The tag goes after the audio. metadataPointer is set after the complete write, so a failed tag
// leaves it at 0 and the header does not point at a fragment. With no tag bytes the pointer stays
// 0 and the result is still success.
bool CDsfFileWrite::WriteID3Tag() {
    SeekToEnd();
    CID3v2_3Create id3;
    tags.WriteToID3(id3);
    tags.WritePublisherUrl(id3);
    pictureResult = audiofile::EmbedTagPicture(tags, id3);
    if (id3.GetTagBytes() == 0) return true;
    const int64_t at = Tell();
    if (Write(id3.GetBytes().data(), id3.GetTagBytes()) != id3.GetTagBytes()) return false;
    format_.metadataPointer = at;
    return true;
}

audiofile::FileResult CDsfFileWrite::Create(const char* path, uint32_t sampleRate, uint32_t, uint32_t channels, uint32_t) {
    (void)Close();  // a file still open is finished first; asking how that went was the caller's part
    if (channels == 0 || channels > audiofile::MaxDsdChannels(build_) || !audiofile::IsSupportedSampleRate(sampleRate)) return audiofile::kFileCannotOpen;
    if (Open(path) == -1) return audiofile::kFileCannotOpen;
    // These are set after the Close above, which puts the format back to its defaults.
    format_.samplingFrequency = sampleRate;
    format_.SetChannels(channels);
    format_.totalFileSize = CBinaryFile64Base::GetSize();
    writeFailed_ = false;
    if (!WriteHeaderChunks(true)) return AbandonCreate(path);
    BeginData(sampleRate, channels);
    // Taken at the first buffered write: a copy from file to file needs none.
    SetWriteBufferBytes(audiofile::DsdIoBufferBytes(channels * kBlock));
    blockFill_ = 0;
    groupsFilled_ = 0;
    return audiofile::kFileOk;
}

// Writes the finished groups and keeps a partly filled one in the buffer. On a short write
// groupsFilled_ stays nonzero, which tells Close that the groups did not all reach the file.
bool CDsfFileWrite::FlushGroups() {
    if (groupsFilled_ == 0) return true;
    const uint32_t group = format_.channelNumber * kBlock;
    const uint32_t bytes = groupsFilled_ * group;
    const uint32_t written = Write(writeBuffer_.data(), bytes);
    // Only whole groups count: a group cut short by a full disk is not audio.
    dataEnd_ += written / group * group;
    const uint32_t partial = blockFill_;
    if (written != bytes) {
        writeFailed_ = true;
        return false;
    }
    // The group being filled moves to the front of the buffer.
    if (partial != 0) {
        for (uint32_t c = 0; c < format_.channelNumber; ++c)
            std::memcpy(writeBuffer_.data() + size_t{c} * kBlock, writeBuffer_.data() + bytes + size_t{c} * kBlock, partial);
    }
    // Cleared before the header refresh, because SamplesInWholeGroups takes off the padding bits
    // when nothing is left in the buffer.
    groupsFilled_ = 0;
    RefreshHeader();
    return !writeFailed_;
}

// For a buffer already laid out in channel blocks with stored bit order. The size is rounded down
// to whole groups and blockFill_ is dropped, so no partly filled group may be pending.
bool CDsfFileWrite::FlushWriteBuffer(uint32_t bytes) {
    groupsFilled_ = bytes / (format_.channelNumber * kBlock);
    blockFill_ = 0;
    return FlushGroups();
}

// The bytes are copied unchanged, so the span must have this file's channel count and block
// layout. Groups waiting in the buffer are not looked at here.
bool CDsfFileWrite::AppendFileSpan(const DsdFileSpan& span) {
    const uint64_t group = uint64_t{format_.channelNumber} * kBlock;
    const uint64_t copied = CopyFromFile(span.handle, span.offset, span.bytes);
    // As for groups from the buffer: only whole groups count.
    dataEnd_ += static_cast<int64_t>(copied / group * group);
    if (copied != span.bytes) {
        writeFailed_ = true;
        return false;
    }
    RefreshHeader();
    return !writeFailed_;
}

uint64_t CDsfFileWrite::SamplesInWholeGroups() const {
    auto samples = static_cast<uint64_t>((dataEnd_ - dataStart_) / format_.channelNumber) * 8;
    // The sound ended inside a byte of the groups written: its padding is no sound.
    if (padBits_ != 0 && groupsFilled_ == 0 && blockFill_ == 0) samples -= padBits_;
    return samples;
}

// The size is written as dataEnd_ and the tag pointer is still 0, which is what ParseHeader looks
// for in an unfinished recording. If recording stops abruptly, the groups written after the last
// refresh can still be found from the file size.
void CDsfFileWrite::RefreshHeader() {
    if (!RefreshDue()) return;
    const int64_t bytes = dataEnd_ - dataStart_;
    format_.sampleCount = SamplesInWholeGroups();
    format_.dataSize = static_cast<uint64_t>(bytes) + 12;
    format_.totalFileSize = dataEnd_;
    if (!WriteHeaderChunks(false)) writeFailed_ = true;
}

// Returns the full bit count or 0. Null channels are refused before anything is taken, but a 0
// after a failed flush can follow bytes already accepted. Once a call has ended inside a byte,
// further calls are refused because the sound could not continue without a gap.
uint32_t CDsfFileWrite::WriteDsd(uint8_t** channels, uint32_t bits) {
    if (!IsOpen() || writeFailed_ || padBits_ != 0) return 0;
    const uint32_t n = format_.channelNumber;
    for (uint32_t c = 0; c < n; ++c)
        if (channels[c] == nullptr) return 0;
    // A last byte that the count fills only in part ends the sound: it is
    // stored with its bits past the count cleared, as the last block is padded
    // with zeros, and the header counts the samples before them.
    const uint32_t lastBits = bits % 8;
    // For 40003 bits this is 5000 + 1 = 5001 bytes, with 3 bits used in the last.
    const uint32_t count = bits / 8 + (lastBits != 0);
    const size_t group = size_t{n} * kBlock;
    const auto capacity = static_cast<uint32_t>(writeBufferBytes_ / group);
    uint8_t* buffer = WriteBuffer();
    uint32_t taken = 0;
    while (taken < count) {
        const uint32_t k = std::min(count - taken, kBlock - blockFill_);
        uint8_t* at = buffer + groupsFilled_ * group + blockFill_;
        for (uint32_t c = 0; c < n; ++c) audiofile::ReverseBitsCopy(at + size_t{c} * kBlock, channels[c] + taken, k, 0, 0);
        // With 3 bits used the mask is 0x07 and padBits_ becomes 5. It is applied after the bit
        // reversal, when the used samples sit in the low bits.
        if (lastBits != 0 && taken + k == count) {
            // The earliest sample of a stored byte is its least significant bit.
            for (uint32_t c = 0; c < n; ++c) at[size_t{c} * kBlock + k - 1] &= static_cast<uint8_t>((1u << lastBits) - 1);
            padBits_ = 8 - lastBits;
        }
        blockFill_ += k;
        taken += k;
        if (blockFill_ == kBlock) {
            blockFill_ = 0;
            // Flushing as soon as the buffer is full leaves groupsFilled_ below capacity, so there
            // is room for the next group and for the one that Close pads.
            if (++groupsFilled_ == capacity && !FlushGroups()) return 0;
        }
    }
    if (writeThrough_ && !FlushGroups()) return 0;
    return bits;
}

// Includes what is still in the buffer, so it can run ahead of the sample count in the header.
int64_t CDsfFileWrite::GetWrittenLength() {
    const int64_t n = format_.channelNumber;
    if (n == 0 || !IsOpen()) return 0;
    return ((dataEnd_ - dataStart_) / n + int64_t{groupsFilled_} * kBlock + blockFill_) * 8 - padBits_;
}

int CDsfFileWrite::Close() {
    int result = 0;
    if (IsOpen()) {
        const uint32_t n = format_.channelNumber;
        bool ok = !writeFailed_;
        // The last group is padded with zeros; the sample count says where its sound ends.
        const uint32_t tail = ok ? blockFill_ : 0;
        if (tail > 0) {
            uint8_t* last = writeBuffer_.data() + size_t{groupsFilled_} * n * kBlock;
            for (uint32_t c = 0; c < n; ++c) std::memset(last + size_t{c} * kBlock + tail, 0, kBlock - tail);
            // The padded block now counts as a finished group, so FlushGroups writes it with the
            // others.
            blockFill_ = 0;
            ++groupsFilled_;
        }
        if (ok) ok = FlushGroups();
        format_.sampleCount = SamplesInWholeGroups();
        // The padding is taken off whenever the padded group reached the file
        // (all groups went out), also when the header refresh after it failed.
        if (tail > 0 && groupsFilled_ == 0) format_.sampleCount -= uint64_t{kBlock - tail} * 8;
        format_.metadataPointer = 0;
        if (ok) ok = WriteID3Tag();
        // After a failure the file is cut back to the last whole group, which removes a broken
        // group or a half-written tag. This comes before the sizes are taken, so the header
        // describes what remains.
        if (!ok && ::ftruncate(GetHandle(), format_.metadataPointer ? CBinaryFile64Base::GetSize() : dataEnd_) != 0) {
            ok = false;
        }
        format_.dataSize = static_cast<uint64_t>(dataEnd_ - dataStart_) + 12;
        format_.totalFileSize = CBinaryFile64Base::GetSize();
        // The header is written even after an earlier failure, so the audio that did arrive stays
        // readable, while the failure is kept in ok.
        ok &= WriteHeaderChunks(true);
        result = FinishClose(ok);
    }
    format_.Reset();
    writeBuffer_.clear();
    blockFill_ = 0;
    groupsFilled_ = 0;
    padBits_ = 0;
    dataStart_ = dataEnd_ = 0;
    return result;
}
