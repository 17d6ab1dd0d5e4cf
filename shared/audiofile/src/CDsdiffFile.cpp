/*
 * Reads and writes DSDIFF files, whose chunks carry 64-bit big-endian sizes. Opening a file checks
 * the form header, version and sound properties, locates the sound data and then gathers comments,
 * edited-master texts, tags and markers, with each search starting again from one stored offset.
 * Writing lays down a header marked as unfinished, keeps the stored data size ahead of the
 * samples, and on close appends the metadata chunks and rewrites the header. A form size left at
 * the provisional value sends the reader down a recovery path that takes the sound data as running
 * to the end of the file.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <shared/audiofile/CID3v2Read.h>
#include <shared/audiofile/CID3v2_3Create.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "TagPicture.h"

using audiofile::FourCCEquals;

namespace {
// Empty text fails too, so AddComment and AddText add nothing for an unset tag.
bool PrintableAscii(const std::string& text) {
    return !text.empty() && !audiofile::HasNonPrintable(std::string_view(text));
}
}  // namespace

// ---------------------------------------------------------------------------
void CDsdiffFormat::Reset() {
    audiofile::CopyFourCC(formId, "FRM8");
    formSize = 0;
    audiofile::CopyFourCC(formType, "DSD ");
    audiofile::CopyFourCC(versionId, "FVER");
    versionSize = 4;
    version = 0x01040000;
    audiofile::CopyFourCC(propId, "PROP");
    propSize = 0;
    audiofile::CopyFourCC(propType, "SND ");
    audiofile::CopyFourCC(fsId, "FS  ");
    fsSize = 4;
    sampleRate = 2822400;
    audiofile::CopyFourCC(chnlId, "CHNL");
    audiofile::CopyFourCC(cmprId, "CMPR");
    cmprSize = 20;
    audiofile::CopyFourCC(compressionType, "DSD ");
    compressionNameLength = 14;
    std::memcpy(compressionName, "not compressed", 14);
    compressionPad = 0;
    audiofile::CopyFourCC(dataId, "DSD ");
    dataSize = 0;
    // Comes last, because it derives the "PROP" and form sizes from the version, rate and
    // compression sizes set above.
    SetChannels(2);
}

// Gives four characters for each channel, padded with spaces, in the order the channels are
// stored. Counts without a named layout, mono among them, get numbered ids: one channel gives
// "C000", and zero gives an empty string.
std::string CDsdiffFormat::ChannelIdsFor(uint16_t n) {
    switch (n) {
        case 2: return "SLFTSRGT";
        case 3: return "MLFTMRGTC   ";
        case 4: return "MLFTMRGTLS  RS  ";
        case 5: return "MLFTMRGTC   LS  RS  ";
        case 6: return "MLFTMRGTC   LFE LS  RS  ";
        default: break;
    }
    std::string ids;
    for (uint16_t i = 0; i < n; ++i) {
        char id[8];
        // The remainder keeps the number to three digits, so that each id fills exactly four
        // characters.
        std::snprintf(id, sizeof id, "C%03d", i % 1000);
        ids.append(id, 4);
    }
    return ids;
}

void CDsdiffFormat::SetChannels(uint16_t n) {
    channels = n;
    // Two bytes for the channel count and four for each id, so stereo gives 10.
    chnlSize = 4ull * n + 2;
    channelIds = ChannelIdsFor(n);
    UpdateSizes();
}

// The 40 in "PROP" is its 4-byte type and three 12-byte chunk headers: stereo gives 4 + 10 + 20 +
// 40 = 74. The 40 in the form is its type and the headers of "FVER", "PROP" and "DSD ", giving 74
// + 4 + 40 = 118, with no sound data counted. A change to the chunks in WritePropertyChunk must be
// matched here.
void CDsdiffFormat::UpdateSizes() {
    propSize = fsSize + chnlSize + cmprSize + 40;
    formSize = propSize + versionSize + 40;
}

// Names the single channel of a mono file after its place in a larger layout: index 1 of 2 gives
// "SRGT", index 3 of 6 gives "LFE ". Outside the layouts of two to six channels the numbered id
// stays. The index is returned unchanged.
int CDsdiffFormat::SetChannelId(int index, int layout) {
    char id[8];
    std::snprintf(id, sizeof id, "C%03d", index % 1000);
    channelIds.assign(id, 4);
    if (layout >= 2 && layout <= 6 && index >= 0 && index < layout) {
        channelIds = ChannelIdsFor(static_cast<uint16_t>(layout)).substr(static_cast<size_t>(index) * 4, 4);
    }
    return index;
}

// ---------------------------------------------------------------------------
CDsdiffFileRead::CDsdiffFileRead(int bufferBytesPerChannel, DsdFileBuild build)
    : unbuffered_(bufferBytesPerChannel <= 0), build_(build) {}

CDsdiffFileRead::~CDsdiffFileRead() { Close(); }

void CDsdiffFileRead::Close() {
    if (file && file->IsOpen()) file->Close();
    format_.Reset();
    tags.Clear();
    ResetData();
    searchStart_ = 0;
    editedMasterStart_ = editedMasterEnd_ = 0;
    comments_.clear();
    pictureSize_ = 0;
    lyricsSize_ = 0;
    markers_.clear();
}

// Leaves the file just behind the form type, where ParseHeader picks up the start for its chunk
// searches. The form size is kept as read, because FindSoundData uses it to recognise an
// unfinished recording.
bool CDsdiffFileRead::CheckFormHeader() {
    Seek(0, 0);
    char id[4] = {}, type[4] = {};
    if (Read(id, 4) != 4) return false;
    format_.formSize = ReadUInt(8);
    return Read(type, 4) == 4 && FourCCEquals(id, "FRM8") && FourCCEquals(type, "DSD ");
}

bool CDsdiffFileRead::FindVersionChunk() {
    Seek(searchStart_, 0);
    // The length includes the 12-byte chunk header, so 16 is the least that holds the 4-byte
    // version. The version itself is not checked.
    return FindChunk64("FVER", -1) >= 16;
}

// FindSoundData needs the channel count from ReadProperties to cut the data to whole frames, so
// the order of these steps is fixed. Every failure closes the file and clears what was read so
// far.
audiofile::FileResult CDsdiffFileRead::ParseHeader() {
    if (!CheckFormHeader()) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    searchStart_ = Tell();
    if (!FindVersionChunk()) {
        Close();
        return audiofile::kFileBadFormat;
    }
    Seek(searchStart_, 0);
    if (const audiofile::FileResult r = ReadProperties(); r != audiofile::kFileOk) {
        Close();
        return r;
    }
    Seek(searchStart_, 0);
    if (!FindSoundData()) {
        Close();
        return audiofile::kFileNotThisFormat;
    }
    if (!skipTags) {
        // The edited master and the comments are located first, since ReadMetadata draws on both
        // and ReadMarkers on the former.
        FindEditedMaster();
        FindComments();
        ReadMetadata();
        if (!tags.HasDate()) ReadFileDateIntoTags();
        ReadMarkers();
    }
    // The buffer holds whole frames.
    const uint16_t n = format_.channels;
    // Only mono can do without a buffer: its bytes are already one channel in order, with nothing
    // to separate.
    const bool direct = build_ == DsdFileBuild::Studio && unbuffered_ && n == 1;
    BeginData(dataStart_, dataEnd_, direct ? 0 : audiofile::DsdIoBufferBytes(n));
    return audiofile::kFileOk;
}

// Looks up the rate, channel and compression chunks inside "PROP", restarting at its first inner
// chunk each time, so their order is free. FindPropSndChunk leaves the file at the chunk header,
// whose id is skipped before the size is read.
audiofile::FileResult CDsdiffFileRead::ReadProperties() {
    if (FindPropSndChunk(-1) < 16) return audiofile::kFileBadFormat;
    Skip(4);
    format_.propSize = ReadUInt(8);
    Read(format_.propType, 4);
    const int64_t p = Tell();
    // The 4-byte property type is taken off to get the span of the inner chunks. The cap keeps a
    // huge unsigned size from turning negative in the cast.
    const int64_t l = static_cast<int64_t>(std::min<uint64_t>(format_.propSize, INT64_MAX / 2)) - 4;
    if (l <= 0) return audiofile::kFileBadFormat;
    Seek(p, 0);
    if (FindChunk64("FS  ", l) < 16) return audiofile::kFileBadFormat;
    Skip(4);
    format_.fsSize = ReadUInt(8);
    format_.sampleRate = static_cast<uint32_t>(ReadUInt(4));
    if (!audiofile::IsSupportedSampleRate(format_.sampleRate)) return audiofile::kFileBadFormat;
    Seek(p, 0);
    if (FindChunk64("CHNL", l) < 14) return audiofile::kFileBadFormat;
    Skip(4);
    format_.chnlSize = ReadUInt(8);
    const auto n = static_cast<uint16_t>(ReadUInt(2));
    // A count of zero must stop here, because FindSoundData and ReadMarkers divide by it.
    if (n == 0 || n > audiofile::MaxDsdChannels(build_)) return audiofile::kFileBadFormat;
    format_.channels = n;
    // The ids are kept when the chunk holds them all; they are informative only.
    if (format_.chnlSize >= 2 + 4ull * n) {
        std::string ids(4u * n, ' ');
        if (Read(ids.data(), 4u * n) == 4u * n) format_.channelIds = ids;
    } else {
        format_.channelIds = CDsdiffFormat::ChannelIdsFor(n);
    }
    Seek(p, 0);
    if (FindChunk64("CMPR", l) < 16) return audiofile::kFileBadFormat;
    Skip(4);
    format_.cmprSize = ReadUInt(8);
    Read(format_.compressionType, 4);
    // Only plain DSD is taken; a file with compressed sound data is refused.
    if (!FourCCEquals(format_.compressionType, "DSD ")) return audiofile::kFileBadFormat;
    return audiofile::kFileOk;
}

// Expects the file at searchStart_, as the recovery walk goes on from wherever it stands. Sets the
// data bounds and a play range that covers all of them.
bool CDsdiffFileRead::FindSoundData() {
    const int64_t fileSize = GetSize();
    const uint16_t n = format_.channels;
    int64_t size = 0;
    recovered_ = format_.formSize == CDsdiffFormat::kProvisionalFormSize;
    if (!recovered_) {
        if (FindChunk64("DSD ", -1) < 12) return false;
        Skip(4);
        size = static_cast<int64_t>(ReadUInt(8));
        dataStart_ = Tell();
    } else {
        // An unfinished recording: the provisional "DSD " chunk (size 0 or a
        // size refreshed while recording) runs to the end of the file, as
        // nothing else is written after the sound data until the file is closed.
        bool found = false;
        // Goes from chunk to chunk by the stored sizes, as long as a full 12-byte header still
        // fits in the file.
        while (Tell() + 12 <= fileSize) {
            char id[4];
            Read(id, 4);
            const auto chunk = static_cast<int64_t>(ReadUInt(8));
            if (FourCCEquals(id, "DSD ")) {
                found = true;
                break;
            }
            // A size of zero, one with the top bit set (negative here) or one larger than the file
            // would stall the walk or send it astray, so the file is refused.
            if (chunk <= 0 || chunk > fileSize) return false;
            // Chunk bodies are padded to an even length, so a size of 5 moves on by 6.
            Skip((chunk + 1) & ~int64_t{1});
        }
        if (!found) return false;
        dataStart_ = Tell();
        // The stored chunk size is passed over here; all that follows the header counts as sound.
        size = fileSize - dataStart_;
    }
    // Never beyond the bytes the file holds, and whole frames only.
    size = std::min<int64_t>(size, fileSize - dataStart_);
    // A frame is one byte per channel: with 2 channels, 101 bytes become 100.
    size -= size % n;
    if (size <= 0) return false;
    format_.dataSize = static_cast<uint64_t>(size);
    rangeStart_ = dataStart_;
    dataEnd_ = rangeEnd_ = dataStart_ + size;
    return true;
}

// Remembers the bounds of the chunk's contents, limited to the bytes the file holds. A start of 0
// means that there is no edited master, which the other methods test for.
void CDsdiffFileRead::FindEditedMaster() {
    Seek(searchStart_, 0);
    const int64_t length = FindChunk64("DIIN", -1);
    if (length >= 12) {
        const int64_t start = Tell();
        editedMasterStart_ = start + 12;
        editedMasterEnd_ = start + std::min<int64_t>(length, GetSize() - start);
    }
}

void CDsdiffFileRead::FindComments() {
    // One pass over the chunk: a file of many comments opens in time linear in its size.
    comments_.clear();
    Seek(searchStart_, 0);
    const int64_t length = FindChunk64("COMT", -1);
    // 12 bytes of chunk header and the 2-byte comment count.
    if (length < 14) return;
    const int64_t start = Tell();
    const int64_t end = start + std::min<int64_t>(length, GetSize() - start);
    Seek(start + 12, 0);
    const auto count = static_cast<uint16_t>(ReadUInt(2));
    // A comment takes at least 14 bytes, so a false count cannot reserve more entries than the
    // chunk has room for.
    comments_.reserve(std::min<int64_t>(count, (end - start) / 14));
    int64_t at = start + 14;
    for (uint16_t i = 0; i < count && at + 14 <= end; ++i) {
        uint8_t head[14];
        if (Read(head, 14) != 14) break;
        Comment c;
        c.year = static_cast<uint16_t>(audiofile::BytesToUIntBE(head, 2));
        c.month = head[2];
        c.day = head[3];
        c.hour = head[4];
        c.minutes = head[5];
        c.type = static_cast<uint16_t>(audiofile::BytesToUIntBE(head + 6, 2));
        c.ref = static_cast<uint16_t>(audiofile::BytesToUIntBE(head + 8, 2));
        const uint64_t textBytes = audiofile::BytesToUIntBE(head + 10, 4);
        at += 14;
        const int64_t left = end - at;
        char text[128] = {};
        // At most 127 bytes are kept, which leaves a closing zero in the array, and never more
        // than remain in the chunk.
        const auto take = static_cast<uint32_t>(std::min<uint64_t>(std::min<uint64_t>(textBytes, 127), static_cast<uint64_t>(left)));
        Read(text, take);
        c.text = std::string(text, strnlen(text, sizeof text));
        comments_.push_back(std::move(c));
        // Texts are padded to an even length; one running past the chunk ends the walk.
        const uint64_t padded = (std::min<uint64_t>(textBytes, INT64_MAX / 2) + 1) & ~uint64_t{1};
        if (padded > static_cast<uint64_t>(left)) break;
        at += static_cast<int64_t>(padded);
        // The read has already reached the next comment when the text is even and was taken whole.
        // A text of 5 bytes needs a seek over its pad byte, and one of 200 a seek over the part
        // not kept.
        if (padded != take) Seek(at, 0);
    }
}

bool CDsdiffFileRead::ReadComment(uint16_t index, Comment& out) {
    if (index >= comments_.size()) return false;
    out = comments_[index];
    return true;
}

// Returns the text of one chunk inside the edited master, or an empty string if the master or the
// chunk is missing. The read position is put back afterwards. Text beyond 1023 bytes is dropped,
// and the result ends at the first zero byte.
std::string CDsdiffFileRead::ReadEditedMasterText(const char id[4]) {
    if (editedMasterStart_ == 0) return {};
    const int64_t saved = Tell();
    Seek(editedMasterStart_, 0);
    std::string result;
    if (FindChunk64(id, editedMasterEnd_ - editedMasterStart_) > 0) {
        const int64_t chunkEnd = editedMasterEnd_;
        // Past the chunk header, to the character count that stands before the text.
        Skip(12);
        const uint64_t count = ReadUInt(4);
        char text[1024] = {};
        // Bounded by the end of the edited master, so a false count cannot pull in bytes of the
        // chunks behind it.
        const int64_t take = std::min<int64_t>(static_cast<int64_t>(std::min<uint64_t>(count, 1023)), chunkEnd - Tell());
        if (take > 0) Read(text, static_cast<uint32_t>(take));
        result.assign(text, strnlen(text, sizeof text));
    }
    Seek(saved, 0);
    return result;
}

// One search and one tag reader serve three uses: `into` imports the fields and stores the picture
// and lyrics sizes, `picture` copies the image and `lyrics` the text, with the outcome in
// `result`. Returns false when there is no tag to open, and `result` is then left as the caller
// set it.
bool CDsdiffFileRead::ReadID3Chunk(MetadataTag* into, void* picture, uint32_t pictureBytes, char16_t* lyrics,
                                   uint32_t lyricsUnits, uint32_t* result) {
    const int64_t saved = Tell();
    Seek(searchStart_, 0);
    const int64_t length = FindChunk64("ID3 ", -1);
    const int64_t tagStart = Tell() + 12;
    // Put back before anything else, so the audio position is the same on every way out; the tag
    // is read through its own file, opened by path.
    Seek(saved, 0);
    if (length <= 12 || GetPath().empty()) return false;
    std::unique_ptr<CID3v2Read> reader(CimaroFileUtil::CreateID3v2ReadObject(GetPath().c_str(), tagStart));
    if (!reader) return false;
    if (into) {
        into->ReadFromID3(*reader);
        const uint32_t size = reader->GetPicture(nullptr, 0, -1);
        if (size != 0) {
            into->SetFieldMultiByte(MetadataTag::kPictureSource, GetPath(), false);
            pictureSize_ = size;
        }
        const uint32_t lyricBytes = reader->GetLyrics(nullptr, 0);
        if (lyricBytes != 0) lyricsSize_ = static_cast<int32_t>(lyricBytes);
    }
    if (result && picture) *result = reader->GetPicture(picture, pictureBytes, -1);
    if (result && lyrics) *result = reader->GetLyrics(lyrics, lyricsUnits);
    return true;
}

// Relies on FindEditedMaster and FindComments having run. Title and artist come from the edited
// master only if no ID3 tag could be imported, while date, time and software are set from the
// comments in both cases.
void CDsdiffFileRead::ReadMetadata() {
    tags.Clear();
    const bool imported = ReadID3Chunk(&tags, nullptr, 0, nullptr, 0, nullptr);
    if (!imported && editedMasterStart_ != 0) {
        tags.SetFieldMultiByte(MetadataTag::kTitle, ReadEditedMasterText("DITI"), true);
        tags.SetFieldMultiByte(MetadataTag::kArtist, ReadEditedMasterText("DIAR"), true);
    }
    if (comments_.empty()) return;
    Comment first;
    if (ReadComment(0, first)) {
        char date[32], time[32];
        std::snprintf(time, sizeof time, "  :  :  ");
        // Unknown parts are blanks at fixed places: a comment with a year but no month gives
        // "2024-  -  ". WriteCommentsChunk reads such blanks back as zero.
        if (first.year == 0) std::snprintf(date, sizeof date, "    -  -  ");
        else if (first.month == 0) std::snprintf(date, sizeof date, "%04d-  -  ", first.year);
        else if (first.day == 0) std::snprintf(date, sizeof date, "%04d-%02d-  ", first.year, first.month);
        else {
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", first.year, first.month, first.day);
            std::snprintf(time, sizeof time, "%02d:%02d:00", first.hour, first.minutes);
        }
        tags.SetFieldMultiByte(MetadataTag::kDate, date, true);
        tags.SetFieldMultiByte(MetadataTag::kTime, time, true);
    }
    // Type 3 with reference 2 is the pair that AddComment writes for the creating machine.
    for (const Comment& c : comments_)
        if (c.type == 3 && c.ref == 2) tags.SetFieldMultiByte(MetadataTag::kSoftware, c.text, true);
}

// Collects the markers that fall inside the current play range, as sample positions counted from
// its start. The read position is saved and put back, since a range change can call this during
// playback.
void CDsdiffFileRead::ReadMarkers() {
    markers_.clear();
    if (editedMasterStart_ == 0 || format_.channels == 0) return;
    // Each byte holds 8 samples of one channel: a stereo range that starts 1000 bytes into the
    // data starts at sample 4000.
    const int64_t s = (rangeStart_ - dataStart_) * 8 / format_.channels;
    const int64_t e = s + GetLength();
    const int64_t saved = Tell();
    Seek(editedMasterStart_, 0);
    while (Tell() < editedMasterEnd_) {
        const int64_t length = FindChunk64("MARK", editedMasterEnd_ - Tell());
        if (length == 0) break;
        const int64_t chunkStart = Tell();
        Skip(12);
        const auto hours = static_cast<int64_t>(ReadUInt(2));
        const auto minutes = static_cast<int64_t>(ReadUInt(1));
        const auto seconds = static_cast<int64_t>(ReadUInt(1));
        const auto samples = static_cast<int64_t>(ReadUInt(4));
        // The offset is signed, so the 32 bits go through int32_t first to keep a negative one
        // negative.
        const auto offset = static_cast<int64_t>(static_cast<int32_t>(ReadUInt(4)));
        const auto type = static_cast<uint16_t>(ReadUInt(2));
        Skip(4);  // channel and track flags
        // Moves behind this marker for the next search. The minimum of 30 is the header and the
        // fields just read, so even a chunk with a false, tiny size moves the loop forward. The
        // upper bound keeps a long one within the edited master.
        Seek(chunkStart + std::max<int64_t>(std::min<int64_t>(length, editedMasterEnd_ - chunkStart), 30), 0);
        if (type != 0 && type != 4) continue;
        // Hours, minutes and seconds are turned into samples: 0:01:02 plus 100 samples at 2822400
        // Hz is 62 * 2822400 + 100 = 174988900.
        const int64_t position = ((hours * 60 + minutes) * 60 + seconds) * format_.sampleRate + offset + samples;
        if (position >= s && position < e) markers_.push_back(position - s);
    }
    Seek(saved, 0);
}

// The stored markers count from the start of the range, so a new range makes them stale.
void CDsdiffFileRead::RangeChanged() {
    if (!skipTags) ReadMarkers();
}

uint32_t CDsdiffFileRead::GetPicture(void* buffer, uint32_t size) {
    uint32_t result = 0;
    if (buffer && size) std::memset(buffer, 0, size);
    ReadID3Chunk(nullptr, buffer, size, nullptr, 0, &result);
    return result;
}

uint32_t CDsdiffFileRead::GetLyrics(void* buffer, uint32_t size) {
    uint32_t result = 0;
    if (buffer && size) std::memset(buffer, 0, size);
    // `size` counts bytes; the lyrics arrive as UTF-16 units.
    if (buffer == nullptr) return lyricsSize_ > 0 ? static_cast<uint32_t>(lyricsSize_) : 0;
    // The size is halved because ReadID3Chunk expects UTF-16 units.
    ReadID3Chunk(nullptr, nullptr, 0, static_cast<char16_t*>(buffer), size / 2, &result);
    return result;
}

// ---------------------------------------------------------------------------
void CDsdiffFileWrite::CCommentsChunkCreate::Begin() {
    CBinaryFileWriteBuffer::Begin();
    count_ = 0;
    AppendBytes("COMT", 4);
    AppendUInt(4, 8);
    AppendUInt(0, 2);
}

// Appends one entry, then goes back to bring the chunk size and the comment count up to date, so
// the chunk is complete after each call. Returns the bytes added, or 0 when the text is empty or
// not printable and nothing was written.
uint32_t CDsdiffFileWrite::CCommentsChunkCreate::AddComment(const std::string& text, int year, int month, int day,
                                                             int hour, int minutes) {
    if (!PrintableAscii(text)) return 0;
    const uint32_t start = GetLength();
    SetCursorToEnd();
    if (year == 0) {
        AppendUInt(count_, 2);
        // Four zero bytes stand for month, day, hour and minutes when the year is unknown.
        AppendUInt(0, 4);
    } else {
        AppendUInt(static_cast<uint16_t>(year), 2);
        AppendUInt(static_cast<uint8_t>(month), 1);
        AppendUInt(static_cast<uint8_t>(day), 1);
        AppendUInt(static_cast<uint8_t>(hour), 1);
        AppendUInt(static_cast<uint8_t>(minutes), 1);
    }
    AppendUInt(3, 2);  // file history
    AppendUInt(2, 2);  // names the creating machine
    AppendUInt(text.size(), 4);
    AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
    if (text.size() % 2) AppendUInt(0, 1);
    const uint32_t end = GetCursor();
    SetCursor(4);
    // Everything behind the 12-byte header counts. A first comment of 5 characters ends at 14 + 14
    // + 5 + 1 = 34, which gives a size of 22.
    AppendUInt(end - 12, 8);
    ++count_;
    SetCursor(12);
    AppendUInt(count_, 2);
    // The patches moved the cursor into the header, so it goes back to the end.
    SetCursor(end);
    return end - start;
}

void CDsdiffFileWrite::CEditedMasterInformationChunkCreate::Begin() {
    CBinaryFileWriteBuffer::Begin();
    AppendBytes("DIIN", 4);
    AppendUInt(0, 8);
}

// Adds one text chunk inside "DIIN" and refreshes the outer size. A text of 5 characters is padded
// to 6: the inner chunk size is 10 with the count field, the count stays 5, and 22 bytes are
// returned.
uint32_t CDsdiffFileWrite::CEditedMasterInformationChunkCreate::AddText(const std::string& text, const char id[4]) {
    if (!PrintableAscii(text)) return 0;
    SetCursorToEnd();
    const uint32_t start = GetCursor();
    const uint64_t padded = (text.size() + 1) & ~size_t{1};
    AppendBytes(id, 4);
    AppendUInt(padded + 4, 8);
    AppendUInt(text.size(), 4);
    AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
    if (text.size() % 2) AppendUInt(0, 1);
    const uint32_t end = GetCursor();
    SetCursor(4);
    AppendUInt(end - 12, 8);
    SetCursor(end);
    return end - start;
}

uint32_t CDsdiffFileWrite::CEditedMasterInformationChunkCreate::AddMarker(int hours, int minutes, int seconds,
                                                                          uint32_t samples) {
    SetCursorToEnd();
    const uint32_t start = GetCursor();
    AppendBytes("MARK", 4);
    // The sum of the fields below, from the hours to the text count: 2 + 1 + 1 + 4 + 4 + 2 + 2 + 2
    // + 4.
    AppendUInt(22, 8);
    AppendUInt(static_cast<uint16_t>(hours), 2);
    AppendUInt(static_cast<uint8_t>(minutes), 1);
    AppendUInt(static_cast<uint8_t>(seconds), 1);
    AppendUInt(samples, 4);
    AppendUInt(0, 4);  // offset
    AppendUInt(4, 2);  // index marker
    AppendUInt(0, 2);  // all channels
    AppendUInt(0, 2);  // track flags
    AppendUInt(0, 4);  // no marker text
    const uint32_t end = GetCursor();
    SetCursor(4);
    AppendUInt(end - 12, 8);
    SetCursor(end);
    return end - start;
}

CDsdiffFileWrite::CDsdiffFileWrite(int bufferBytesPerChannel, DsdFileBuild build)
    : unbuffered_(bufferBytesPerChannel <= 0), build_(build) {}

CDsdiffFileWrite::~CDsdiffFileWrite() { (void)Close(); }  // a destructor has no one to report a failed close to

void CDsdiffFileWrite::WriteFormHeader(CBinaryFileWriteBufferBE& h) {
    h.AppendBytes("FRM8", 4);
    // While recording the form size stays -12: the mark of an unfinished file.
    h.AppendUInt(static_cast<uint64_t>(CBinaryFile64Base::GetSize() - 12), 8);
    h.AppendBytes("DSD ", 4);
}

void CDsdiffFileWrite::WriteVersionChunk(CBinaryFileWriteBufferBE& h) {
    h.AppendBytes("FVER", 4);
    h.AppendUInt(4, 8);
    h.AppendUInt(format_.version, 4);
}

// Must put down exactly the bytes that UpdateSizes counted, because the sizes in the header come
// from there.
void CDsdiffFileWrite::WritePropertyChunk(CBinaryFileWriteBufferBE& h) {
    h.AppendBytes("PROP", 4);
    h.AppendUInt(format_.propSize, 8);
    h.AppendBytes("SND ", 4);
    h.AppendBytes("FS  ", 4);
    h.AppendUInt(4, 8);
    h.AppendUInt(format_.sampleRate, 4);
    h.AppendBytes("CHNL", 4);
    h.AppendUInt(format_.chnlSize, 8);
    h.AppendUInt(format_.channels, 2);
    std::string ids = format_.channelIds;
    // Forces the ids to four bytes per channel, whatever was stored, so that the chunk body agrees
    // with chnlSize.
    ids.resize(4u * format_.channels, ' ');
    h.AppendBytes(ids.data(), static_cast<uint32_t>(ids.size()));
    h.AppendBytes("CMPR", 4);
    h.AppendUInt(20, 8);
    h.AppendBytes("DSD ", 4);
    // A length byte, 14 characters and a pad byte make 16, and with the 4-byte type the chunk
    // reaches its stated 20.
    h.AppendUInt(14, 1);
    h.AppendBytes("not compressed", 14);
    h.AppendUInt(0, 1);
}

void CDsdiffFileWrite::WriteSoundDataHeader(CBinaryFileWriteBufferBE& h) {
    h.AppendBytes("DSD ", 4);
    h.AppendUInt(static_cast<uint64_t>(dataEnd_ - dataStart_), 8);
}

// Builds the whole header in memory and hands it over in one call. Its length depends only on the
// channel count, so the run in Close produces the same layout as the one in Create, with new
// sizes.
bool CDsdiffFileWrite::WriteHeader() {
    CBinaryFileWriteBufferBE h;
    WriteFormHeader(h);
    WriteVersionChunk(h);
    WritePropertyChunk(h);
    WriteSoundDataHeader(h);
    return WriteHeaderBytes(h.GetBytes().data(), h.GetLength(), false);
}

audiofile::FileResult CDsdiffFileWrite::Create(const char* path, uint32_t sampleRate, uint32_t, uint32_t channels, uint32_t) {
    (void)Close();  // a file still open is finished first; asking how that went was the caller's part
    if (channels == 0 || channels > audiofile::MaxDsdChannels(build_) || !audiofile::IsSupportedSampleRate(sampleRate)) return audiofile::kFileCannotOpen;
    if (Open(path) == -1) return audiofile::kFileCannotOpen;
    format_.sampleRate = sampleRate;
    // Also recomputes the chunk sizes and ids, so it has to come before the header is written.
    format_.SetChannels(static_cast<uint16_t>(channels));
    // Both are cleared so that the first header states an empty sound chunk.
    dataStart_ = dataEnd_ = 0;
    writeFailed_ = false;
    if (!WriteHeader()) return AbandonCreate(path);
    BeginData(sampleRate, channels);
    const bool direct = build_ == DsdFileBuild::Studio && unbuffered_ && channels == 1;
    SetWriteBufferBytes(direct ? 0 : audiofile::DsdIoBufferBytes(channels));
    bufferedBytes_ = 0;
    return audiofile::kFileOk;
}

bool CDsdiffFileWrite::ExtendDataSize(uint64_t bytes) {
    // The "DSD " size covers a write before it starts: a recording killed
    // at any moment then has a sound-data chunk reaching the end of the file
    // (or beyond, after a torn write), which other tools need to read it.
    uint8_t size[8];
    audiofile::UIntToBytesBE(static_cast<uint64_t>(dataEnd_ - dataStart_) + bytes, size, 8);
    // A positioned write leaves the file offset alone, so samples go on being appended at the end.
    // The size field is the last 8 bytes before the sound data.
    if (::pwrite(GetHandle(), size, 8, dataStart_ - 8) != 8) {
        writeFailed_ = true;
        return false;
    }
    return true;
}

// The size goes out before the samples, and a failure there stops the samples from being written.
// Nothing to write counts as success.
bool CDsdiffFileWrite::WriteData(const uint8_t* data, uint32_t bytes) {
    if (bytes == 0) return true;
    return ExtendDataSize(bytes) && WriteAll(data, bytes);
}

bool CDsdiffFileWrite::AppendFileSpan(const DsdFileSpan& span) {
    return ExtendDataSize(span.bytes) && CDsdFileWriteBase::AppendFileSpan(span);
}

// Writes out a buffer that the caller has filled with `bytes` bytes. Without a buffer there is
// nothing to flush, and the call fails.
bool CDsdiffFileWrite::FlushWriteBuffer(uint32_t bytes) {
    if (Direct()) return false;
    bufferedBytes_ = bytes;
    return Flush();
}

bool CDsdiffFileWrite::Flush() {
    const bool ok = WriteData(writeBuffer_.data(), bufferedBytes_);
    // Emptied on failure too, so a later flush does not write the same bytes a second time.
    bufferedBytes_ = 0;
    return ok;
}

// Returns `bits` when the data was taken and 0 when it was refused. A bit count that is no
// multiple of 8 ends the recording: padBits_ is then set, and further calls return 0, as nothing
// can follow a partly used byte.
uint32_t CDsdiffFileWrite::WriteDsd(uint8_t** channels, uint32_t bits) {
    if (!IsOpen() || writeFailed_ || padBits_ != 0) return 0;
    const uint16_t n = format_.channels;
    // Whole bytes: a last byte that the count fills only in part is kept as given.
    const uint32_t count = bits / 8 + (bits % 8 != 0);
    // The unused bits of the last byte: 20 bits take 3 bytes and leave 4.
    const uint32_t pad = count * 8 - bits;
    if (Direct()) {
        if (!WriteData(channels[0], count)) return 0;
        padBits_ = pad;
        return bits;
    }
    for (uint16_t c = 0; c < n; ++c)
        if (channels[c] == nullptr) return 0;
    if (!BufferFrames(channels, count, n, [this] { return Flush(); })) return 0;
    padBits_ = pad;
    // In write-through mode each call reaches the file before it returns.
    if (writeThrough_ && !Flush()) return 0;
    return bits;
}

// Allowed only for mono files whose index lies within the layout; -1 otherwise. The new id reaches
// the file when Close writes the header again.
int CDsdiffFileWrite::SetChannelId(int index, int layout) {
    if (format_.channels != 1 || index < 0 || index >= layout) return -1;
    return format_.SetChannelId(index, layout);
}

// The pad byte after an odd chunk is not part of the size the chunk states.
bool CDsdiffFileWrite::WriteChunk(const uint8_t* bytes, uint32_t size) {
    static constexpr uint8_t kPad = 0;
    if (Write(bytes, size) != size) return false;
    return size % 2 == 0 || Write(&kPad, 1) == 1;
}

bool CDsdiffFileWrite::WriteCommentsChunk(CCommentsChunkCreate& comments) {
    comments.Begin();
    const std::string date = tags.GetFieldMultiByte(MetadataTag::kDate);
    const std::string time = tags.GetFieldMultiByte(MetadataTag::kTime);
    // Cuts a number from a fixed place, such as 5 and 2 for the month in "2024-05-17". A string
    // that is too short or blank there gives 0, which AddComment stores as unknown.
    auto number = [](const std::string& s, size_t at, size_t len) {
        return at < s.size() ? std::atoi(s.substr(at, len).c_str()) : 0;
    };
    comments.AddComment(tags.GetFieldMultiByte(MetadataTag::kSoftware), number(date, 0, 4), number(date, 5, 2),
                        number(date, 8, 2), number(time, 0, 2), number(time, 3, 2));
    // 14 bytes are the bare header and count, so a chunk without a comment is not written.
    return comments.GetLength() > 14;
}

// Splits each marker into a time and a rest, the reverse of ReadMarkers: at 2822400 Hz, position
// 174988900 gives 62 seconds, hence 0:01:02 and 100 samples.
bool CDsdiffFileWrite::WriteEditedMasterChunk(CEditedMasterInformationChunkCreate& master) {
    master.Begin();
    master.AddText(tags.GetFieldMultiByte(MetadataTag::kArtist), "DIAR");
    master.AddText(tags.GetFieldMultiByte(MetadataTag::kTitle), "DITI");
    const int64_t rate = format_.sampleRate;
    for (int64_t p : markers) {
        if (p < 0 || rate == 0) continue;
        const int64_t s = p / rate;
        const int64_t m = s / 60;
        const int64_t h = m / 60;
        master.AddMarker(static_cast<int>(h), static_cast<int>(m - h * 60), static_cast<int>(s - m * 60),
                         static_cast<uint32_t>(p - s * rate));
    }
    // More than the 12-byte header means that at least one text or marker was added.
    return master.GetLength() > 12;
}

// Fills the chunk only for the Studio build and only when there is a tag to store; false means
// that there is nothing to write, not that something failed.
bool CDsdiffFileWrite::WriteID3Chunk(CBinaryFileWriteBufferBE& chunk) {
    if (build_ != DsdFileBuild::Studio) return false;
    CID3v2_3Create id3;
    tags.WriteToID3(id3);
    tags.WritePublisherUrl(id3);
    pictureResult = audiofile::EmbedTagPicture(tags, id3);
    if (id3.GetTagBytes() == 0) return false;
    chunk.AppendBytes("ID3 ", 4);
    chunk.AppendUInt(id3.GetTagBytes(), 8);
    chunk.AppendBytes(id3.GetBytes().data(), id3.GetTagBytes());
    return true;
}

bool CDsdiffFileWrite::WriteTrailingChunks() {
    if (SeekToEnd() < 0) return false;
    // A chunk cut short (a full disk) would make the whole file unreadable to
    // other tools: the file is cut back to the end of the last whole chunk.
    int64_t whole = Tell();
    // The mark moves only after a chunk and its pad byte are fully written, so it always stands at
    // the end of the last complete one.
    auto add = [&](const CBinaryFileWriteBuffer& chunk) {
        if (!WriteChunk(chunk.GetBytes().data(), chunk.GetLength())) return false;
        whole = Tell();
        return true;
    };
    bool ok = true;
    if (CCommentsChunkCreate comments; WriteCommentsChunk(comments)) ok = add(comments);
    if (CEditedMasterInformationChunkCreate master; ok && WriteEditedMasterChunk(master)) ok = add(master);
    if (CBinaryFileWriteBufferBE id3; ok && WriteID3Chunk(id3)) ok = add(id3);
    if (!ok && ::ftruncate(GetHandle(), whole) != 0) return false;
    // Still false after a successful cut, so Close reports the missing metadata.
    return ok;
}

// Flushes, evens out the sound data, appends the metadata and rewrites the header, in that order,
// because the header takes the final data size and file size. A failed step skips the metadata,
// but the header is written all the same. Without an open file only the state is reset and 0 is
// returned.
int CDsdiffFileWrite::Close() {
    int result = 0;
    if (IsOpen()) {
        if (!writeFailed_) Flush();
        // Whole frames only: a partial frame left by a failed write is cut off.
        const int64_t n = format_.channels;
        // Read after the flush, which can itself set writeFailed_.
        bool ok = !writeFailed_;
        if (!ok) {
            if (!CutToWholeFrames(n)) ok = false;
        } else if ((dataEnd_ - dataStart_) % 2) {
            // The sound data is padded to an even size: mono with one more
            // (counted) frame of idle pattern, other channel counts, whose
            // frames would be split by a counted byte, with the uncounted pad
            // byte after the chunk.
            static constexpr uint8_t kIdle = platform::kDsdIdleByte, kPad = 0;
            if (n == 1) ok = WriteData(&kIdle, 1);
            else ok = Write(&kPad, 1) == 1;
            if (!ok && !CutToWholeFrames(n)) ok = false;
        }
        if (ok) ok = WriteTrailingChunks();
        // WriteHeader runs even when `ok` is already false, and this replaces the provisional form
        // size that marks an unfinished file.
        ok &= WriteHeader();
        result = FinishClose(ok);
    }
    format_.Reset();
    writeBuffer_.clear();
    bufferedBytes_ = 0;
    dataStart_ = dataEnd_ = 0;
    return result;
}
