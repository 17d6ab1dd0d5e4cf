/*
 * Reads and writes AIFF audio, leaving the sample transfer to a PCM stream object and handling the
 * chunks around it here. Reading finds the format chunk, then the sound chunk, sets up the stream
 * from both, and last takes tags from an "ID3 " chunk through a second reader opened by path.
 * Writing puts down a provisional 54-byte header, streams samples behind it, and on close appends
 * the tag chunk and rewrites the header with the final sizes. The format record is shared by all
 * these steps and goes back to its defaults on close.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CAiffFile.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "PcmStream.h"
#include "TagPicture.h"

using audiofile::FourCCEquals;

namespace {
constexpr size_t kBufferBytes = 6144;
constexpr uint64_t kTrailerReserve = 1u << 20;  // room for the "ID3 " chunk kept below 4 GiB
// The sum of what WriteHeader puts down: 12 bytes of form header, 26 of "COMM" and 16 of "SSND"
// before the first sample.
constexpr uint32_t kDataStart = 54;
}  // namespace

namespace audiofile {
// Encodes the rate as an 80-bit extended float, big-endian, with the top set bit of the rate moved
// to bit 63 of the mantissa. For 44100 the top bit is 15, so the exponent field is 16383 + 15 =
// 16398 (0x400E) and the bytes start 40 0E AC 44.
void RateToExtended(uint32_t rate, uint8_t out[10]) {
    std::memset(out, 0, 10);
    // Zero has no set bit for the loop below to stop at; it is stored as ten zero bytes.
    if (rate == 0) return;
    int exponent = 31;
    while (!(rate & (1u << exponent))) --exponent;
    const uint64_t mantissa = uint64_t{rate} << (63 - exponent);
    const int biased = 16383 + exponent;
    out[0] = static_cast<uint8_t>(biased >> 8);
    out[1] = static_cast<uint8_t>(biased);
    UIntToBytesBE(mantissa, out + 2, 8);
}

// The inverse of RateToExtended, returning 0 for whatever cannot be a rate: negative, zero,
// infinite, not a number, below 1 or above 32 bits. Fractions are rounded to the nearest whole
// rate.
uint32_t ExtendedToRate(const uint8_t in[10]) {
    if (in[0] & 0x80) return 0;  // negative
    const int biased = (in[0] & 0x7F) << 8 | in[1];
    const uint64_t mantissa = BytesToUIntBE(in + 2, 8);
    if (mantissa == 0 || biased == 0x7FFF) return 0;
    const double value = std::ldexp(static_cast<double>(mantissa), biased - 16383 - 63);
    // The range is checked before rounding, so the cast to 32 bits cannot wrap a huge value into a
    // plausible rate.
    if (!(value >= 1.0) || value > 4294967295.0) return 0;
    return static_cast<uint32_t>(std::llround(value));
}
}  // namespace audiofile

void CAiffFormat::Reset() {
    channels = 2;
    sampleFrames = 0;
    bitsPerSample = 16;
    sampleRate = 44100;
    audiofile::RateToExtended(sampleRate, rate);
    ssndOffset = ssndBlockSize = 0;
}

// ---------------------------------------------------------------------------
CAiffFileRead::CAiffFileRead() : stream_(std::make_unique<audiofile::PcmReadStream>()) {}
CAiffFileRead::~CAiffFileRead() { CAiffFileRead::Close(); }

// The parse steps also call this when they reject a file, so no half-filled format, tags or sizes
// remain from it.
void CAiffFileRead::Close() {
    if (file && file->IsOpen()) file->Close();
    format_.Reset();
    tags.Clear();
    stream_->Reset();
    pictureSize_ = lyricsSize_ = 0;
}

audiofile::FileResult CAiffFileRead::ReadFormHeader() {
    Seek(0, 0);
    char form[4] = {}, type[4] = {};
    Read(form, 4);
    // Read only to step over the form size, which is not compared with the real file length.
    ReadUInt(4);
    Read(type, 4);
    if (!FourCCEquals(form, "FORM") || !FourCCEquals(type, FormType())) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    chunkStart_ = Tell();
    return audiofile::kFileOk;
}

audiofile::FileResult CAiffFileRead::ReadComm() {
    // Each search starts again behind the form header, so "COMM" and "SSND" may come in either
    // order.
    Seek(chunkStart_, 0);
    const uint32_t commBytes = FindChunk("COMM", -1);
    // The length counts the 8-byte chunk header, so 26 is the least that holds the 18 bytes of
    // fields read below.
    if (commBytes <= 25) {
        Close();
        return audiofile::kFileBadFormat;
    }
    Skip(8);
    format_.channels = static_cast<uint16_t>(ReadUInt(2));
    format_.sampleFrames = static_cast<uint32_t>(ReadUInt(4));
    format_.bitsPerSample = static_cast<uint16_t>(ReadUInt(2));
    Read(format_.rate, 10);
    format_.sampleRate = audiofile::ExtendedToRate(format_.rate);
    // CheckCompression comes last because it runs with the file standing just behind the rate
    // field, and only for a layout that has passed the other tests.
    if ((format_.channels != 1 && format_.channels != 2) || (format_.bitsPerSample != 16 && format_.bitsPerSample != 24) ||
        !audiofile::IsSupportedSampleRate(format_.sampleRate) || !CheckCompression(commBytes)) {
        Close();
        return audiofile::kFileBadFormat;
    }
    return audiofile::kFileOk;
}

void CAiffFileRead::UnpackSamples(const uint8_t* data, int32_t* const* channels, uint32_t frames, uint32_t frameOffset) {
    if (BigEndianSamples())
        audiofile::UnpackBEToInt32(format_.channels, channels, data, frames, format_.bitsPerSample, frameOffset);
    else
        audiofile::UnpackLEToInt32(format_.channels, channels, data, frames, format_.bitsPerSample, frameOffset);
}

audiofile::FileResult CAiffFileRead::ParseHeader() {
    if (const auto r = ReadFormHeader(); r != audiofile::kFileOk) return r;
    if (const auto r = ReadComm(); r != audiofile::kFileOk) return r;
    Seek(chunkStart_, 0);
    // 16 bytes cover the chunk header and the offset and block size fields read next.
    if (FindChunk("SSND", -1) < 16) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    Skip(8);
    format_.ssndOffset = static_cast<uint32_t>(ReadUInt(4));
    format_.ssndBlockSize = static_cast<uint32_t>(ReadUInt(4));
    auto& s = *stream_;
    s.Configure(format_.channels, format_.bitsPerSample, BigEndianSamples(), false, kBufferBytes);
    s.SetUnpacker([this](const uint8_t* data, int32_t* const* channels, uint32_t frames, uint32_t frameOffset) {
        UnpackSamples(data, channels, frames, frameOffset);
    });
    // The sound starts behind the stored offset, and its length comes from the frame count in
    // "COMM", not from the size of the sound chunk. The file size is handed over as well.
    s.SetData(Tell() + format_.ssndOffset, uint64_t{format_.sampleFrames} * format_.BlockAlign(), false, GetSize());
    if (!skipTags) {
        ReadId3Chunk();
        if (!tags.HasDate()) ReadFileDateIntoTags();
    }
    Seek(s.dataStart, 0);
    s.ClearBuffer();
    return audiofile::kFileOk;
}

// Returns the file offset of the tag itself, behind its chunk header, or 0 when there is none;
// offset 0 holds the form header, so it can't be a real result. The read position is put back,
// which lets callers use this in the middle of playback.
int64_t CAiffFileRead::FindId3() {
    const int64_t saved = Tell();
    Seek(12, 0);
    const uint32_t length = FindChunk("ID3 ", -1);
    const int64_t at = length > 8 ? Tell() + 8 : 0;
    Seek(saved, 0);
    return at;
}

// The tag is parsed through a separate reader opened by path, so the audio position is not
// disturbed. Without a path there is nothing to open and the tags stay empty.
void CAiffFileRead::ReadId3Chunk() {
    tags.Clear();
    const int64_t at = FindId3();
    if (at == 0 || GetPath().empty()) return;
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), at));
    if (!r) return;
    tags.ReadFromID3(*r);
    // A null buffer asks for the size alone; the picture is fetched later by ReadAttachedPicture,
    // which opens the tag again.
    pictureSize_ = r->GetPicture(nullptr, 0, -1);
    if (pictureSize_ != 0) tags.SetFieldMultiByte(MetadataTag::kPictureSource, GetPath(), false);
    lyricsSize_ = r->GetLyrics(nullptr, 0);
}

uint32_t CAiffFileRead::ReadAttachedPicture(void* buffer, uint32_t size) {
    // Cleared first, so that a missing tag leaves zeros and not old contents in the caller's
    // buffer.
    if (buffer && size) std::memset(buffer, 0, size);
    const int64_t at = FindId3();
    if (at == 0 || GetPath().empty()) return 0;
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), at));
    return r ? r->GetPicture(buffer, size, -1) : 0;
}

uint32_t CAiffFileRead::ReadLyrics(void* buffer, uint32_t size) {
    // A null buffer is a size query, answered from the value ReadId3Chunk stored when the file was
    // opened.
    if (buffer == nullptr) return lyricsSize_;
    if (size) std::memset(buffer, 0, size);
    const int64_t at = FindId3();
    if (at == 0 || GetPath().empty()) return 0;
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), at));
    // The caller's size is in bytes, but GetLyrics takes UTF-16 units.
    return r ? r->GetLyrics(static_cast<char16_t*>(buffer), size / 2) : 0;
}

int64_t CAiffFileRead::GetLength() { return stream_->Length(); }
int64_t CAiffFileRead::GetRangeStart() { return stream_->RangeStartFrames(); }
int64_t CAiffFileRead::GetPosition() { return IsOpen() ? stream_->Position(*this) : 0; }
int64_t CAiffFileRead::SetPosition(int64_t frame) { return IsOpen() ? stream_->SetPosition(*this, frame) : 0; }
bool CAiffFileRead::IsEndOfData() { return stream_->endOfData; }
void CAiffFileRead::SetRange(int64_t start, int64_t end) {
    if (IsOpen()) stream_->SetRange(*this, start, end);
}
uint32_t CAiffFileRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) {
    if (!IsOpen()) return CPcmFileReadBase::ReadInt(channels, frames, offset);
    return stream_->ReadInt(*this, channels, frames, offset);
}
uint32_t CAiffFileRead::ReadFloat(float** channels, uint32_t frames, uint32_t offset) {
    if (!IsOpen()) return CPcmFileReadBase::ReadFloat(channels, frames, offset);
    return stream_->ReadFloat(*this, channels, frames, offset);
}

// ---------------------------------------------------------------------------
CAiffFileWrite::CAiffFileWrite() : stream_(std::make_unique<audiofile::PcmWriteStream>()) {}
CAiffFileWrite::~CAiffFileWrite() { (void)CAiffFileWrite::Close(); }  // a destructor has no one to report a failed close to

// The chunk sizes are 32-bit fields, so a larger limit could not be written in the header.
void CAiffFileWrite::SetMaxFileBytes(uint64_t bytes) { maxFileBytes_ = std::min<uint64_t>(bytes, 0xFFFFFFFFull); }
bool CAiffFileWrite::AtSizeLimit() const { return stream_->AtLimit(); }

audiofile::FileResult CAiffFileWrite::Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                           uint32_t) {
    (void)Close();  // a file still open is finished first; asking how that went was the caller's part
    // The layouts the reader accepts; their frames divide the 6144-byte buffer.
    if ((channels != 1 && channels != 2) || (bitsPerSample != 16 && bitsPerSample != 24) || !audiofile::IsSupportedSampleRate(sampleRate)) return audiofile::kFileCannotOpen;
    if (Open(path) == -1) return audiofile::kFileCannotOpen;
    format_.channels = static_cast<uint16_t>(channels);
    format_.bitsPerSample = static_cast<uint16_t>(bitsPerSample);
    format_.sampleRate = sampleRate;
    audiofile::RateToExtended(sampleRate, format_.rate);
    if (!WriteHeader(0)) {
        // The base close is called by name because this class's own Close would add a tag chunk
        // and a header to a file that is about to be removed.
        CBinaryFile64Base::Close();
        std::remove(path);
        return audiofile::kFileCannotOpen;
    }
    // Leaves room for the header and the tag chunk: a maximum of 4294967295 allows 4293918665
    // bytes of samples. The comparison keeps the unsigned subtraction from wrapping when the
    // maximum is small.
    const uint64_t limit = maxFileBytes_ > kDataStart + kTrailerReserve ? maxFileBytes_ - kDataStart - kTrailerReserve : 0;
    stream_->Configure(format_.channels, format_.bitsPerSample, true, false, kBufferBytes, kDataStart, limit);
    return audiofile::kFileOk;
}

// Runs twice, from Create with no data and from Close with the final count. It always yields 54
// bytes, so the second run replaces the first without touching samples.
bool CAiffFileWrite::WriteHeader(uint64_t dataBytes) {
    CBinaryFileWriteBufferBE h;
    h.AppendBytes("FORM", 4);
    // In Create the file is still empty, and the floor of 46 gives the right form size for a bare
    // header (54 - 8). In Close the real size counts, so padding and tags must be in place by
    // then.
    h.AppendUInt(static_cast<uint64_t>(std::max<int64_t>(CBinaryFile64Base::GetSize() - 8, 46)), 4);
    h.AppendBytes("AIFF", 4);
    h.AppendBytes("COMM", 4);
    h.AppendUInt(18, 4);
    h.AppendUInt(format_.channels, 2);
    h.AppendUInt(dataBytes / format_.BlockAlign(), 4);
    h.AppendUInt(format_.bitsPerSample, 2);
    h.AppendBytes(format_.rate, 10);
    h.AppendBytes("SSND", 4);
    // The chunk size also covers the offset and block size fields, both written as zero.
    h.AppendUInt(dataBytes + 8, 4);
    h.AppendUInt(0, 4);
    h.AppendUInt(0, 4);
    if (Seek(0, 0) != 0) return false;
    return Write(h.GetBytes().data(), h.GetLength()) == h.GetLength();
}

bool CAiffFileWrite::WriteId3Chunk() {
    CID3v2_3Create id3;
    tags.WriteToID3(id3);
    tags.WritePublisherUrl(id3);
    pictureResult = audiofile::EmbedTagPicture(tags, id3);
    return WriteTagChunk("ID3 ", id3, true);
}

uint32_t CAiffFileWrite::WriteInt(int32_t** channels, uint32_t frames) {
    return IsOpen() ? stream_->WriteInt(*this, channels, frames) : 0;
}
uint32_t CAiffFileWrite::WriteFloat(float** channels, uint32_t frames) {
    return IsOpen() ? stream_->WriteFloat(*this, channels, frames) : 0;
}
int64_t CAiffFileWrite::GetWrittenLength() { return IsOpen() ? stream_->WrittenFrames() : 0; }

// The order matters: samples are flushed, the pad byte and tag chunk follow at the end, and the
// header comes last because its form size is taken from the file as it then stands. Returns 0 on
// success or when nothing was open, and -1 if a step failed.
int CAiffFileWrite::Close() {
    int result = 0;
    if (IsOpen()) {
        bool ok = stream_->Flush(*this);
        // Rounded down to whole frames: with a block of 6 bytes, 100 bytes written count as 96.
        const uint64_t data = stream_->DataBytes() / format_.BlockAlign() * format_.BlockAlign();
        if (SeekToEnd() < 0) ok = false;
        // Chunks start at even offsets. Only 24-bit mono with an odd number of frames gets here,
        // as its frames are 3 bytes.
        if (ok && data % 2) {
            const uint8_t pad = 0;
            ok = Write(&pad, 1) == 1;
        }
        if (ok) ok = WriteId3Chunk();
        // After a failure the file is cut back to the last whole frame, which drops a partial tag
        // chunk before the header takes its size from the file.
        if (!ok && ::ftruncate(GetHandle(), kDataStart + static_cast<int64_t>(data)) != 0) ok = false;
        // Written even after a failure, so that the samples already stored can be read; the result
        // still reports the error.
        ok &= WriteHeader(data);
        if (CBinaryFile64Base::Close() != 0) ok = false;
        result = ok && !stream_->Failed() ? 0 : -1;
    }
    format_.Reset();
    stream_->Reset();
    return result;
}
