/*
 * Reads and writes RIFF/WAVE files, with a variant that keeps its texts in a "bext" chunk. On
 * reading, ParseHeader finds the chunks, checks the format and gives the data range to stream_,
 * which then serves samples, positions and ranges. On writing, Create puts down a provisional
 * header, stream_ takes the samples, and Close flushes them, appends the trailer and writes the
 * header again with the final sizes. The format_ record links these steps, so it must be complete
 * before stream_ is configured.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>
#include <shared/audiofile/CimaroFileUtil.h>
#include <shared/audiofile/CWavFile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "PcmStream.h"

using audiofile::FourCCEquals;

namespace {
// 3072 divides by 2, 3 and 4, so the buffer holds whole samples at 16, 24 and 32 bits: 1536, 1024
// or 768 for each channel.
constexpr size_t kBufferBytesPerChannel = 3072;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint8_t kGuidTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Room kept below the 4 GiB limit for the chunks written after the data
// ("cue " of at most 1024 points, then "LIST" of eight bounded items or an
// "id3 " chunk of bounded texts).
constexpr uint64_t kWavTrailerReserve = 65536;
constexpr size_t kMaxInfoText = 1023;
constexpr size_t kMaxCuePoints = 1024;

// A number ("3/12") or a ReplayGain value ("-6.52 dB") is short: items and
// frames that hold one are cut to this many characters, which keeps the
// trailer within its reserve.
constexpr size_t kMaxNumberText = 24;

struct InfoItem { const char* id; int field; size_t maxChars; };
// One table serves both directions: ParseHeader reads the items by it and WriteTrailer writes them
// in this order. The limit in maxChars applies to writing only.
constexpr InfoItem kInfoItems[] = {
    {"INAM", MetadataTag::kTitle, kMaxInfoText},    {"IART", MetadataTag::kArtist, kMaxInfoText},
    {"IPRD", MetadataTag::kAlbum, kMaxInfoText},    {"IGNR", MetadataTag::kGenre, kMaxInfoText},
    {"IARL", MetadataTag::kArchivalLocation, kMaxInfoText}, {"ICRD", MetadataTag::kDate, kMaxInfoText},
    {"ISFT", MetadataTag::kSoftware, kMaxInfoText}, {"ITRK", MetadataTag::kTrackNumber, kMaxNumberText},
};

bool Printable(const std::string& s) { return !audiofile::HasNonPrintable(std::string_view(s)); }

// "fmt " and the "data" header. Float files carry the extension size field
// and the "fact" chunk that the format requires of every non-PCM encoding.
void AppendFormatChunks(CBinaryFileWriteBuffer& h, const CWavFormat& f) {
    const bool isFloat = f.formatTag == 3;
    h.AppendBytes("fmt ", 4);
    // The float form is two bytes longer because of the extension size field written below.
    h.AppendUInt(isFloat ? 18 : 16, 4);
    h.AppendUInt(f.formatTag, 2);
    h.AppendUInt(f.channels, 2);
    h.AppendUInt(f.sampleRate, 4);
    h.AppendUInt(f.byteRate, 4);
    h.AppendUInt(f.blockAlign, 2);
    h.AppendUInt(f.bitsPerSample, 2);
    if (isFloat) {
        h.AppendUInt(0, 2);
        h.AppendBytes("fact", 4);
        h.AppendUInt(4, 4);
        // The count is in frames, not bytes: 8000 data bytes of stereo float, 8 bytes a frame,
        // give 1000. A zero blockAlign gives 0 instead of a division by zero.
        h.AppendUInt(f.blockAlign ? f.dataSize / f.blockAlign : 0, 4);
    }
    h.AppendBytes("data", 4);
    h.AppendUInt(f.dataSize, 4);
}
}  // namespace

void CWavFormat::Reset() {
    formatTag = 1;
    channels = 2;
    sampleRate = 44100;
    bitsPerSample = 16;
    dataSize = 0;
    Recompute();
}

void CWavFormat::Recompute() {
    // blockAlign has to come first, since byteRate is built on it. Stereo at 24 bits and 96000 Hz
    // gives 2 * 3 = 6 bytes a frame and 576000 bytes a second. Each setter calls this so that the
    // derived fields never lag behind.
    blockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
    byteRate = sampleRate * blockAlign;
}

void CWavFormat::SetChannels(uint16_t n) {
    channels = n;
    Recompute();
}

void CWavFormat::SetBits(uint16_t bits, bool floatData) {
    bitsPerSample = bits;
    // Float is recorded only together with 32 bits; a float request at another width falls back to
    // tag 1, integer PCM.
    formatTag = floatData && bits == 32 ? 3 : 1;
    Recompute();
}

void CWavFormat::SetSampleRate(uint32_t hz) {
    sampleRate = hz;
    Recompute();
}

bool CBextChunk::SetText(size_t offset, size_t size, const std::string& text) {
    // Text that is not printable leaves the field as it was, and the caller learns of it from the
    // result.
    if (!Printable(text)) return false;
    audiofile::CopyNarrowPadded(reinterpret_cast<char*>(body.data() + offset), size, text.data(), text.size(), true,
                                false, '\0');
    return true;
}

std::string CBextChunk::GetText(size_t offset, size_t size) const {
    const char* p = reinterpret_cast<const char*>(body.data() + offset);
    // A text may fill its field to the last byte without a terminator, so the search for the end
    // stops at the field's width.
    return std::string(p, strnlen(p, size));
}

// ---------------------------------------------------------------------------
CWavFileRead::CWavFileRead() : stream_(std::make_unique<audiofile::PcmReadStream>()) {}
// The qualified name states which Close runs: inside a destructor a virtual call would not reach a
// derived class anyway.
CWavFileRead::~CWavFileRead() { CWavFileRead::Close(); }

void CWavFileRead::Close() {
    if (file && file->IsOpen()) file->Close();
    format_.Reset();
    tags.Clear();
    stream_->Reset();
    // A start of 0 means that the chunk is absent. No real chunk can begin there, because the RIFF
    // header takes the first 12 bytes.
    listStart_ = listEnd_ = cueStart_ = cueEnd_ = 0;
    markers_.clear();
}

// Each failing path closes the file before it returns, so a refused file leaves no half-filled
// format or tags. A missing RIFF, WAVE or "data" mark means another kind of file; a "fmt " chunk
// that is too short or describes unsupported audio means a bad one.
audiofile::FileResult CWavFileRead::ParseHeader() {
    Seek(0, 0);
    char riff[4] = {}, wave[4] = {};
    Read(riff, 4);
    ReadUInt(4);
    Read(wave, 4);
    if (!FourCCEquals(riff, "RIFF") || !FourCCEquals(wave, "WAVE")) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    // Chunks may come in different orders, so each search below starts again from this point, just
    // behind the RIFF header.
    const int64_t body = Tell();
    const uint32_t fmtTotal = FindChunk("fmt ", -1);
    // FindChunk leaves the position at the chunk's id and counts the 8 bytes of id and size in its
    // result: 24 is 8 plus the 16 bytes of the basic format.
    if (fmtTotal < 24) {
        Close();
        return audiofile::kFileBadFormat;
    }
    Skip(8);
    format_.formatTag = static_cast<uint16_t>(ReadUInt(2));
    format_.channels = static_cast<uint16_t>(ReadUInt(2));
    format_.sampleRate = static_cast<uint32_t>(ReadUInt(4));
    format_.byteRate = static_cast<uint32_t>(ReadUInt(4));
    format_.blockAlign = static_cast<uint16_t>(ReadUInt(2));
    format_.bitsPerSample = static_cast<uint16_t>(ReadUInt(2));
    // The derived fields must agree with the others. Stereo at 24 bits and 48000 Hz needs 6 and
    // 288000. The 64-bit product keeps a huge sample rate from wrapping round to a matching value.
    bool ok = format_.blockAlign == format_.channels * (format_.bitsPerSample / 8) &&
              format_.byteRate == uint64_t{format_.blockAlign} * format_.sampleRate;
    if (ok && format_.formatTag == kTagExtensible) {
        // The extensible form has a body of 40 bytes, 48 with the chunk header. The real encoding
        // is the first field of its sub-format GUID.
        ok = fmtTotal >= 48;
        if (ok) {
            Skip(8);
            const auto first = static_cast<uint32_t>(ReadUInt(4));
            const auto a = static_cast<uint16_t>(ReadUInt(2));
            const auto b = static_cast<uint16_t>(ReadUInt(2));
            uint8_t tail[8] = {};
            Read(tail, 8);
            ok = (first == 1 || first == 3) && a == 0 && b == 0x10 && std::memcmp(tail, kGuidTail, 8) == 0;
            // From here on the plain tag stands in for the extensible one, so the checks below and
            // the stream setup need only know 1 and 3.
            format_.formatTag = static_cast<uint16_t>(first);
        }
    }
    const uint16_t bits = format_.bitsPerSample;
    ok = ok && format_.channels >= 1 && format_.channels <= kMaxChannels && audiofile::IsSupportedSampleRate(format_.sampleRate) &&
         (((bits == 16 || bits == 24) && format_.formatTag == 1) ||
          (bits == 32 && (format_.formatTag == 1 || format_.formatTag == 3)));
    if (!ok) {
        Close();
        return audiofile::kFileBadFormat;
    }
    Seek(body, 0);
    if (FindChunk("data", -1) == 0) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    // Passing the id and reading the size leaves the position on the first sample byte, which
    // SetData takes as the start of the data.
    Skip(4);
    format_.dataSize = static_cast<uint32_t>(ReadUInt(4));
    auto& s = *stream_;
    s.Configure(format_.channels, bits, false, format_.formatTag == 3, kBufferBytesPerChannel * format_.channels);
    // 0xFFFFFFFF is what a writer to a pipe leaves: the data runs to the end of the file.
    s.SetData(Tell(), format_.dataSize, format_.dataSize == 0xFFFFFFFFu, GetSize());
    if (!skipTags) {
        Seek(body, 0);
        if (const uint32_t list = FindListInfoChunk(-1); list != 0) {
            // The 12 bytes passed are "LIST", the size and "INFO", so the start points to the
            // first item.
            listStart_ = Tell() + 12;
            listEnd_ = Tell() + list;
        }
        Seek(body, 0);
        if (const uint32_t cue = FindChunk("cue ", -1); cue != 0) {
            cueStart_ = Tell() + 8;
            // The declared size may run past the end of the file; BuildMarkers relies on this
            // bound to stop.
            cueEnd_ = std::min<int64_t>(Tell() + cue, GetSize());
        }
        tags.Clear();
        for (const InfoItem& item : kInfoItems) {
            const std::string text = ReadInfoItem(item.id);
            if (!text.empty()) tags.SetFieldMultiByte(item.field, text, true);
        }
        if (listStart_ == 0) ReadId3Chunk(body);
        if (!tags.HasDate()) ReadFileDateIntoTags();
        // Markers are counted from the start of the range, so this has to follow SetData.
        BuildMarkers();
    }
    // The searches for tags and cues have moved the file position, so it returns to the first
    // sample and whatever the stream had buffered is dropped.
    Seek(s.dataStart, 0);
    s.ClearBuffer();
    return audiofile::kFileOk;
}

void CWavFileRead::ReadId3Chunk(int64_t body) {
    // The tag of a file without an INFO list, as other readers take it.
    int64_t at = 0;
    for (const char* id : {"id3 ", "ID3 "}) {
        Seek(body, 0);
        if (const uint32_t length = FindChunk(id, -1); length > 8) {
            at = Tell() + 8;
            break;
        }
    }
    // The ID3 reader is created from the path and the tag's offset rather than from this open
    // file, so without a path there is nothing to give it.
    if (at == 0 || GetPath().empty()) return;
    std::unique_ptr<CID3v2Read> r(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), at));
    if (r) tags.ReadFromID3(*r);
}

std::string CWavFileRead::ReadInfoItem(const char id[4]) {
    if (listStart_ == 0) return {};
    // The position is saved and put back, so looking up one item does not disturb the caller's
    // place in the file.
    const int64_t saved = Tell();
    Seek(listStart_, 0);
    std::string text;
    if (FindChunk(id, listEnd_ - listStart_) != 0) {
        Skip(4);
        const auto size = static_cast<uint32_t>(ReadUInt(4));
        char buf[kMaxInfoText + 1] = {};
        // Three bounds apply: the item's own size, the buffer less one byte for a terminator, and
        // what is left of the list. An item that claims 5000 bytes with 40 left in the list yields
        // 40.
        Read(buf, static_cast<uint32_t>(std::min<int64_t>({size, kMaxInfoText, std::max<int64_t>(listEnd_ - Tell(), 0)})));
        text.assign(buf, strnlen(buf, kMaxInfoText));
        if (!Printable(text)) text.clear();
    }
    Seek(saved, 0);
    return text;
}

// Turns cue points into markers relative to the current range. With a range that starts at frame
// 1000 and is 500 long, a point at 1200 becomes 200 and a point at 1500 is dropped.
void CWavFileRead::BuildMarkers() {
    markers_.clear();
    if (cueStart_ == 0 || format_.blockAlign == 0) return;
    const auto& s = *stream_;
    const int64_t start = s.RangeStartFrames();
    const int64_t end = start + s.Length();
    const int64_t saved = Tell();
    Seek(cueStart_, 0);
    const auto count = static_cast<uint32_t>(ReadUInt(4));
    // Bounded by the chunk: a point count cannot make us read past it.
    for (uint32_t i = 0; i < count && Tell() + 24 <= cueEnd_; ++i) {
        // A point takes 24 bytes, of which only the last four, the sample offset, are used.
        Skip(20);
        const auto offset = static_cast<int64_t>(ReadUInt(4));
        if (offset >= start && offset < end) markers_.push_back(offset - start);
    }
    Seek(saved, 0);
}

int64_t CWavFileRead::GetLength() { return stream_->Length(); }
int64_t CWavFileRead::GetRangeStart() { return stream_->RangeStartFrames(); }
int64_t CWavFileRead::GetPosition() { return IsOpen() ? stream_->Position(*this) : 0; }
int64_t CWavFileRead::SetPosition(int64_t frame) { return IsOpen() ? stream_->SetPosition(*this, frame) : 0; }
bool CWavFileRead::IsEndOfData() { return stream_->endOfData; }

void CWavFileRead::SetRange(int64_t start, int64_t end) {
    if (!IsOpen()) return;
    stream_->SetRange(*this, start, end);
    // The markers depend on the range, so those of the previous one are replaced, including points
    // that it had left out.
    if (!skipTags) BuildMarkers();
    Seek(stream_->rangeStart, 0);
}

uint32_t CWavFileRead::ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) {
    if (!IsOpen()) return CPcmFileReadBase::ReadInt(channels, frames, offset);
    return stream_->ReadInt(*this, channels, frames, offset);
}

uint32_t CWavFileRead::ReadFloat(float** channels, uint32_t frames, uint32_t offset) {
    if (!IsOpen()) return CPcmFileReadBase::ReadFloat(channels, frames, offset);
    return stream_->ReadFloat(*this, channels, frames, offset);
}

// ---------------------------------------------------------------------------
audiofile::FileResult CBwfFileRead::ParseHeader() {
    // The general parse comes first: it checks the format and sets up the stream, and this method
    // adds only the "bext" part.
    if (const audiofile::FileResult r = CWavFileRead::ParseHeader(); r != audiofile::kFileOk) return r;
    Seek(12, 0);
    // A wave file without this chunk is refused as a different format, even though it parsed well
    // so far.
    if (FindChunk("bext", -1) == 0) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    Skip(8);
    bext_.Reset();
    Read(bext_.body.data(), CBextChunk::kBodySize);
    if (!skipTags) {
        // Tags gathered from INFO or ID3 by the first pass are discarded; the "bext" texts take
        // their place. The markers stay.
        tags.Clear();
        tags.SetFieldMultiByte(MetadataTag::kTitle, bext_.GetText(CBextChunk::kDescription, 256), true);
        tags.SetFieldMultiByte(MetadataTag::kArtist, bext_.GetText(CBextChunk::kOriginator, 32), true);
        const std::string date = bext_.GetText(CBextChunk::kOriginationDate, 10);
        const std::string time = bext_.GetText(CBextChunk::kOriginationTime, 8);
        if (!date.empty()) tags.SetFieldMultiByte(MetadataTag::kDate, date, true);
        if (!time.empty()) tags.SetFieldMultiByte(MetadataTag::kTime, time, true);
        tags.SetFieldMultiByte(MetadataTag::kSoftware, bext_.GetText(CBextChunk::kCodingHistory, 256), true);
        if (!tags.HasDate()) ReadFileDateIntoTags();
    }
    Seek(stream_->dataStart, 0);
    stream_->ClearBuffer();
    return audiofile::kFileOk;
}

void CBwfFileRead::Close() {
    CWavFileRead::Close();
    bext_.Reset();
}

// ---------------------------------------------------------------------------
void CWavFileWrite::CListInfoChunkCreate::Begin() {
    CBinaryFileWriteBuffer::Begin();
    AppendBytes("LIST", 4);
    // This size is a placeholder that AddItem overwrites. With no item added the list stays 12
    // bytes long, and WriteTrailer takes that length as empty.
    AppendUInt(0, 4);
    AppendBytes("INFO", 4);
}

uint32_t CWavFileWrite::CListInfoChunkCreate::AddItem(const std::string& text, const char id[4]) {
    if (text.empty() || !Printable(text)) return 0;
    const std::string t = text.substr(0, kMaxInfoText);
    SetCursorToEnd();
    const uint32_t start = GetCursor();
    // The size counts at least one terminating zero and is made even: "abc" takes 4 bytes and
    // "abcd" takes 6.
    const uint32_t size = static_cast<uint32_t>(t.size()) + (t.size() % 2 ? 1 : 2);
    AppendBytes(id, 4);
    AppendUInt(size, 4);
    AppendBytes(t.data(), static_cast<uint32_t>(t.size()));
    const uint8_t zeros[2] = {0, 0};
    AppendBytes(zeros, size - static_cast<uint32_t>(t.size()));
    const uint32_t end = GetCursor();
    // The list's size is patched after each item, so the buffer is ready to write at any moment.
    // After a single "abc" item the end is 12 + 8 + 4 = 24, and 16 goes to offset 4. The cursor
    // then returns to the end.
    SetCursor(4);
    AppendUInt(end - 8, 4);
    SetCursor(end);
    return end - start;
}

CWavFileWrite::CWavFileWrite() : stream_(std::make_unique<audiofile::PcmWriteStream>()) {}
CWavFileWrite::~CWavFileWrite() { (void)CWavFileWrite::Close(); }  // a destructor has no one to report a failed close to

// RIFF sizes are 32-bit fields, so a larger limit is cut to what they can express.
void CWavFileWrite::SetMaxFileBytes(uint64_t bytes) { maxFileBytes_ = std::min<uint64_t>(bytes, 0xFFFFFFFFull); }
bool CWavFileWrite::AtSizeLimit() const { return stream_->AtLimit(); }

audiofile::FileResult CWavFileWrite::Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                          uint32_t option) {
    (void)Close();  // a file still open is finished first; asking how that went was the caller's part
    // 8-bit wave data would be unsigned; only the encodings we read back are written.
    if ((bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32) || channels == 0 ||
        channels > CWavFileRead::kMaxChannels || !audiofile::IsSupportedSampleRate(sampleRate))
        return audiofile::kFileCannotOpen;
    if (Open(path) == -1) return audiofile::kFileCannotOpen;
    format_.SetSampleRate(sampleRate);
    format_.SetChannels(static_cast<uint16_t>(channels));
    format_.SetBits(static_cast<uint16_t>(bitsPerSample), option == kFloatOption);
    format_.dataSize = 0;
    if (!WriteHeader()) {
        // The base class's Close is called on purpose: this class's own would try to write a
        // trailer and a header to a file that is about to be removed.
        CBinaryFile64Base::Close();
        std::remove(path);
        return audiofile::kFileCannotOpen;
    }
    dataStart_ = static_cast<uint32_t>(Tell());
    // The comparison comes before the subtraction because the values are unsigned and would wrap.
    // With the limit at 4294967295 and data starting at 44, 4294901715 bytes remain for samples.
    const uint64_t limit = maxFileBytes_ > dataStart_ + kWavTrailerReserve ? maxFileBytes_ - dataStart_ - kWavTrailerReserve : 0;
    stream_->Configure(format_.channels, format_.bitsPerSample, false, format_.formatTag == 3,
                       kBufferBytesPerChannel * format_.channels, dataStart_, limit);
    return audiofile::kFileOk;
}

bool CWavFileWrite::WriteHeader() {
    CBinaryFileWriteBuffer h;
    h.AppendBytes("RIFF", 4);
    // While the file is still empty, 0 - 8 is negative and 36 is used: the 44 bytes of a PCM
    // header less the first 8. The call from Close finds the real size.
    h.AppendUInt(static_cast<uint64_t>(std::max<int64_t>(CBinaryFile64Base::GetSize() - 8, 36)), 4);
    h.AppendBytes("WAVE", 4);
    AppendFormatChunks(h, format_);
    // The header is written over the old one, so its length must not change between Create and
    // Close; otherwise it would run into the samples or leave a gap. The length depends on whether
    // the format is float, which Create settles.
    if (Seek(0, 0) != 0) return false;
    return Write(h.GetBytes().data(), h.GetLength()) == h.GetLength();
}

bool CWavFileWrite::WriteCueChunk() {
    if (markers.empty()) return true;
    const size_t n = std::min(markers.size(), kMaxCuePoints);
    CBinaryFileWriteBuffer c;
    c.AppendBytes("cue ", 4);
    // The size covers the count and 24 bytes for each point: two markers give 52.
    c.AppendUInt(n * 24 + 4, 4);
    c.AppendUInt(n, 4);
    for (size_t i = 0; i < n; ++i) {
        c.AppendUInt(i + 1, 4);
        c.AppendUInt(0, 4);
        c.AppendUInt(0, 4);
        c.AppendUInt(0, 4);
        c.AppendUInt(0, 4);
        c.AppendUInt(static_cast<uint64_t>(markers[i]) & 0xFFFFFFFFu, 4);
    }
    return Write(c.GetBytes().data(), c.GetLength()) == c.GetLength();
}

// INFO has no item for ReplayGain or the disc number, and readers (FFmpeg
// among them) take a WAV file's ID3 chunk only when it has no INFO list: a
// song with either is tagged in an ID3 chunk alone, every other in INFO.
bool CWavFileWrite::NeedsId3Tag() const {
    for (int field : {MetadataTag::kTrackGain, MetadataTag::kTrackPeak, MetadataTag::kAlbumGain,
                      MetadataTag::kAlbumPeak, MetadataTag::kDiscNumber})
        if (!tags.GetField(field).empty()) return true;
    return false;
}

bool CWavFileWrite::WriteTrailer() {
    bool ok = WriteCueChunk();
    // When the cue chunk failed, the ID3 chunk is not attempted.
    if (NeedsId3Tag()) return ok && WriteId3Chunk();
    CListInfoChunkCreate list;
    list.Begin();
    for (const InfoItem& item : kInfoItems) {
        // The unknown-date placeholder is no date to store.
        if (item.field == MetadataTag::kDate && !tags.HasKnownDate()) continue;
        list.AddItem(tags.GetFieldMultiByte(item.field).substr(0, item.maxChars), item.id);
    }
    if (list.GetLength() > 12) ok &= Write(list.GetBytes().data(), list.GetLength()) == list.GetLength();
    return ok;
}

bool CWavFileWrite::WriteId3Chunk() {
    // Every text cut as INFO cuts it, which keeps the tag within the
    // trailer's reserve; no picture (a WAV file's readers seldom show one).
    MetadataTag cut;
    // The texts are cut in a copy, so the caller's tags keep their full length.
    for (int field = 0; field < MetadataTag::kFieldCount; ++field)
        if (field != MetadataTag::kPictureSource) cut.SetField(field, tags.GetField(field).substr(0, kMaxInfoText), false);
    if (!tags.HasKnownDate()) cut.SetField(MetadataTag::kDate, u"", false);
    CID3v2_3Create id3;
    cut.WriteToID3(id3);
    cut.WritePublisherUrl(id3);
    return WriteTagChunk("id3 ", id3, false);
}

uint32_t CWavFileWrite::WriteInt(int32_t** channels, uint32_t frames) {
    return IsOpen() ? stream_->WriteInt(*this, channels, frames) : 0;
}

uint32_t CWavFileWrite::WriteFloat(float** channels, uint32_t frames) {
    return IsOpen() ? stream_->WriteFloat(*this, channels, frames) : 0;
}

int64_t CWavFileWrite::GetWrittenLength() { return IsOpen() ? stream_->WrittenFrames() : 0; }

int CWavFileWrite::Close() {
    int result = 0;
    if (IsOpen()) {
        // Samples still in the buffer have to reach the file before its size is taken and the
        // trailer is placed behind them.
        bool ok = stream_->Flush(*this);
        // A write cut short by a full disk may have left part of a frame: only whole frames count.
        const uint64_t data = stream_->DataBytes() / format_.blockAlign * format_.blockAlign;
        format_.dataSize = static_cast<uint32_t>(data);
        if (SeekToEnd() < 0) ok = false;
        // RIFF chunks start at even offsets. Three data bytes, one mono frame at 24 bits, get a
        // pad byte that dataSize does not count.
        if (ok && data % 2) {
            const uint8_t pad = 0;
            ok = Write(&pad, 1) == 1;
        }
        if (ok) ok = WriteTrailer();
        // After a failure the file is cut back to its whole frames, so no partial trailer stays
        // behind the data.
        if (!ok && ::ftruncate(GetHandle(), dataStart_ + static_cast<int64_t>(data)) != 0) ok = false;
        // This comes after the trailer or the cut because the RIFF size is taken from the file. It
        // runs after a failure too, so that the samples already stored can still be read.
        ok &= WriteHeader();
        if (CBinaryFile64Base::Close() != 0) ok = false;
        result = ok && !stream_->Failed() ? 0 : -1;
    }
    format_.Reset();
    stream_->Reset();
    return result;
}

// ---------------------------------------------------------------------------
std::string CBwfFileWrite::CodingHistory() const {
    char mode[16];
    if (format_.channels == 1) std::snprintf(mode, sizeof mode, "monoral");
    else if (format_.channels == 2) std::snprintf(mode, sizeof mode, "stereo");
    else std::snprintf(mode, sizeof mode, "%dch", format_.channels);
    // The software name is cut to 200 characters below. With the longest values in the other
    // fields the line then stays under 256 bytes, so WriteHeader's cut leaves the closing CR LF in
    // place.
    const std::string software = tags.GetFieldMultiByte(MetadataTag::kSoftware);
    char text[512];
    if (Printable(software))
        std::snprintf(text, sizeof text, "A=PCM,F=%u,W=%u,M=%s,T=%s,\r\n", format_.sampleRate,
                      unsigned{format_.bitsPerSample}, mode, software.substr(0, 200).c_str());
    else
        std::snprintf(text, sizeof text, "A=PCM,F=%u,W=%u,M=%s,\r\n", format_.sampleRate,
                      unsigned{format_.bitsPerSample}, mode);
    return text;
}

// Runs at Create and again at Close and reads the tags each time, so tags changed during the
// recording are stored by the second run.
bool CBwfFileWrite::WriteHeader() {
    CBextChunk bext;
    bext.SetText(CBextChunk::kDescription, 256, tags.GetFieldMultiByte(MetadataTag::kTitle));
    bext.SetText(CBextChunk::kOriginator, 32, tags.GetFieldMultiByte(MetadataTag::kArtist));
    if (tags.HasKnownDate()) {
        bext.SetText(CBextChunk::kOriginationDate, 10, tags.GetFieldMultiByte(MetadataTag::kDate));
        bext.SetText(CBextChunk::kOriginationTime, 8, tags.GetFieldMultiByte(MetadataTag::kTime));
    }
    // The coding history ends in CR LF, which the printable-text setter refuses.
    const std::string history = CodingHistory().substr(0, 256);
    std::memset(bext.body.data() + CBextChunk::kCodingHistory, 0, 256);
    std::memcpy(bext.body.data() + CBextChunk::kCodingHistory, history.data(), history.size());

    CBinaryFileWriteBuffer h;
    h.AppendBytes("RIFF", 4);
    // The fallback of 902 applies while the file is still empty, as 36 does in the plain wave
    // header.
    h.AppendUInt(static_cast<uint64_t>(std::max<int64_t>(CBinaryFile64Base::GetSize() - 8, 902)), 4);
    h.AppendBytes("WAVE", 4);
    h.AppendBytes("bext", 4);
    h.AppendUInt(CBextChunk::kBodySize, 4);
    h.AppendBytes(bext.body.data(), CBextChunk::kBodySize);
    AppendFormatChunks(h, format_);
    if (Seek(0, 0) != 0) return false;
    return Write(h.GetBytes().data(), h.GetLength()) == h.GetLength();
}

// Only the cue points go behind the data; the texts are already in the "bext" chunk of the header.
bool CBwfFileWrite::WriteTrailer() { return WriteCueChunk(); }
