/*
 * Implements the common part of the audio readers and writers: time and percent arithmetic, chunk
 * searches, buffered DSD reading within a play range, and the appending of DSD data to a new file.
 * For DSD data, BeginData sets the byte limits on which the length, position and range calls work.
 * Sound bytes go from the file through readBuffer_ into one buffer per channel. CopyDsdFrom takes
 * a shorter way: it peeks at a span of the reader's file, appends it, and has the reader skip what
 * was appended. File position and buffer counts together make up the playing position, so a seek
 * must be followed by ClearBuffer.
 */
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CID3v2_3Create.h>
#include <shared/audiofile/DsdFileBuild.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

// A position beyond the length gives 0, so callers need not expect a negative count.
int64_t CAudioPlayerInput::GetRemaining() {
    const int64_t remaining = GetLength() - GetPosition();
    return remaining > 0 ? remaining : 0;
}

// A rate of 0 gives 0.0 instead of a division by zero; the position and written-time calls keep
// the same rule.
double CAudioPlayerInput::GetLengthInSeconds() {
    const uint32_t rate = GetSampleRate();
    return rate == 0 ? 0.0 : static_cast<double>(GetLength()) / rate;
}

double CAudioPlayerInput::GetPositionInSeconds() {
    const uint32_t rate = GetSampleRate();
    return rate == 0 ? 0.0 : static_cast<double>(GetPosition()) / rate;
}

void CAudioPlayerInput::GetLengthHms(int* h, int* m, float* s) { audiofile::SplitSeconds(GetLengthInSeconds(), h, m, s); }
void CAudioPlayerInput::GetPositionHms(int* h, int* m, float* s) {
    audiofile::SplitSeconds(GetPositionInSeconds(), h, m, s);
}

double CAudioPlayerInput::GetProgressPercent() {
    const double length = GetLengthInSeconds();
    return length > 0.0 ? GetPositionInSeconds() / length * 100.0 : 0.0;
}

// The percentage becomes a sample index, and the result tells where the input really landed. With
// 1000 DSD samples, 12.5 percent asks for sample 125, the DSD reader goes to the byte boundary at
// 120, and 12.0 comes back.
double CAudioPlayerInput::SetPositionPercent(double percent) {
    SetPosition(static_cast<int64_t>(static_cast<double>(GetLength()) * percent * 0.01));
    return GetProgressPercent();
}

double CAudioPlayerInput::SetPositionInSeconds(double seconds) {
    SetPosition(static_cast<int64_t>(static_cast<double>(GetSampleRate()) * seconds));
    return GetPositionInSeconds();
}

// Fallback for an input that delivers no DSD: the caller's buffers get the idle pattern, so they
// hold defined data, and the 0 returned says that none of it came from a file. ReadInt and
// ReadFloat do the same with zeros.
uint32_t CAudioPlayerInput::ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) {
    audiofile::FillDsdIdle(GetChannels(), channels, bits / 8, bitOffset / 8);
    return 0;
}

uint32_t CAudioPlayerInput::ReadInt(int32_t** channels, uint32_t frames, uint32_t frameOffset) {
    audiofile::ZeroInt32Channels(GetChannels(), channels, frames, frameOffset);
    return 0;
}

uint32_t CAudioPlayerInput::ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset) {
    audiofile::ZeroFloatChannels(GetChannels(), channels, frames, frameOffset);
    return 0;
}

// The empty list is static because a reference is returned and has to outlive the call.
const std::vector<int64_t>& CAudioPlayerInput::GetMarkers() {
    static const std::vector<int64_t> kNone;
    return kNone;
}

// ---------------------------------------------------------------------------
audiofile::FileResult CAudioFileReadBase::OpenFile(const CBinaryFile64Base::Factory& factory) {
    return OpenFile(factory.Create());
}

// Takes ownership of newFile, whatever the result: the previous file is closed and deleted, unless
// it is the same object, which is then just parsed again. An exception from ParseHeader becomes
// kFileCannotOpen. After a failed parse the new file stays attached until the next open or the
// destructor.
audiofile::FileResult CAudioFileReadBase::OpenFile(CAbstractFile* newFile) {
    if (file != newFile) {
        if (file) file->Close();
        delete file;
    }
    file = newFile;
    if (file == nullptr) return audiofile::kFileCannotOpen;
    try {
        return ParseHeader();
    } catch (...) {
        return audiofile::kFileCannotOpen;
    }
}

// When the path cannot be opened, null is still passed on, so a failed Open also lets go of the
// file that was open before.
audiofile::FileResult CAudioFileReadBase::Open(const char* path) {
    auto* f = new CBinaryFile64Base(false);
    if (f->Open(path) == -1) {
        delete f;
        f = nullptr;
    }
    return OpenFile(f);
}

uint32_t CAudioFileReadBase::ReadAttachedPicture(void* buffer, uint32_t size) {
    if (buffer && size) std::memset(buffer, 0, size);
    return 0;
}

uint32_t CAudioFileReadBase::ReadLyrics(void* buffer, uint32_t size) {
    if (buffer && size) std::memset(buffer, 0, size);
    return 0;
}

int CAudioFileReadBase::CloseFile() { return file ? file->Close() : 1; }

const std::string& CAudioFileReadBase::GetPath() const {
    static const std::string kNone;
    return file ? file->GetPath() : kNone;
}

bool CAudioFileReadBase::IsOnCdRom() { return audiofile::IsCdRomDrive(GetPath()); }

// Path and range are taken before Close, since both come from the open file; the path is copied
// because Open deletes the file object it was read from. The range is put back only when the new
// open succeeds.
void CAudioFileReadBase::Reopen() {
    const std::string path = GetPath();
    if (path.empty()) return;
    const int64_t start = GetRangeStart();
    const int64_t length = GetLength();
    Close();
    if (Open(path.c_str()) == audiofile::kFileOk) SetRange(start, start + length);
}

void CAudioFileReadBase::ReadFileDateIntoTags() {
    char date[11], time[9];
    if (!file) return;
    file->GetLastWriteTime(date, time);
    tags.SetFieldMultiByte(MetadataTag::kDate, date, true);
    tags.SetFieldMultiByte(MetadataTag::kTime, time, true);
}

int64_t CAudioFileReadBase::RangeEnd(int64_t start, int64_t length) {
    return file ? file->GetRangeEnd(start, length) : 0;
}

// Walks chunks of a 4-byte id and a 4-byte size from the current position. On a match the position
// is back at the chunk's id and the result counts the 8 header bytes too: a chunk of size 16 gives
// 24. Without a match the position returns to where the search began and the result is 0. A size
// of 0 ends the search.
uint32_t CAudioFileReadBase::FindChunk(const char id[4], int64_t length) {
    const int64_t start = Tell();
    const int64_t end = RangeEnd(start, length);
    while (Tell() + 8 <= end) {
        char chunkId[4];
        if (Read(chunkId, 4) != 4) break;
        const uint64_t size = ReadUInt(4);
        if (size == 0) break;
        if (std::memcmp(chunkId, id, 4) == 0) {
            Skip(-8);
            return static_cast<uint32_t>(size + 8);
        }
        // Chunks start at even offsets, so a size of 5 skips 6 bytes. A skip that does not move
        // the position means the end was reached, and going on would loop without end.
        const int64_t before = Tell();
        if (Skip(static_cast<int64_t>((size + 1) & ~uint64_t{1})) == before) break;
    }
    Seek(start, 0);
    return 0;
}

namespace {
// Chunk sizes are padded to even lengths; sizes near the top of the range are
// only ever skipped to the end of the file, so they are cut before padding.
int64_t PaddedSize(int64_t size) { return size >= INT64_MAX / 2 ? INT64_MAX / 2 : (size + 1) & ~int64_t{1}; }
}  // namespace

// The same search for chunks with an 8-byte size, hence 12 header bytes. Sizes that are negative
// as int64_t end it as 0 does, and a sum that would overflow is held at INT64_MAX.
int64_t CAudioFileReadBase::FindChunk64(const char id[4], int64_t length) {
    const int64_t start = Tell();
    const int64_t end = RangeEnd(start, length);
    while (Tell() + 12 <= end) {
        char chunkId[4];
        if (Read(chunkId, 4) != 4) break;
        const auto size = static_cast<int64_t>(ReadUInt(8));
        if (size <= 0) break;
        if (std::memcmp(chunkId, id, 4) == 0) {
            Skip(-12);
            return size > INT64_MAX - 12 ? INT64_MAX : size + 12;  // the caller checks it against the file
        }
        const int64_t before = Tell();
        if (Skip(PaddedSize(size)) == before) break;
    }
    Seek(start, 0);
    return 0;
}

// Looks for a LIST chunk of type INFO, passing over LIST chunks of other types. On success the
// position is at the LIST id and the result includes the 8 header bytes; otherwise the starting
// position is restored.
uint32_t CAudioFileReadBase::FindListInfoChunk(int64_t length) {
    const int64_t start = Tell();
    const int64_t end = RangeEnd(start, length);
    while (Tell() < end) {
        if (FindChunk("LIST", end - Tell()) == 0) break;
        const int64_t listStart = Tell();
        Skip(4);
        const uint64_t size = ReadUInt(4);
        char type[4] = {};
        if (size == 0 || Read(type, 4) != 4) break;
        if (std::memcmp(type, "INFO", 4) == 0) {
            // Id, size and type have been read, 4 bytes each, so 12 steps back lead to the chunk's
            // start. For a list that is passed over, the 4 type bytes count as part of its size
            // and are taken off the skip.
            Skip(-12);
            return static_cast<uint32_t>(size + 8);
        }
        // Past this list's header at least: a tiny size cannot loop forever.
        if (Skip(static_cast<int64_t>((size + 1) & ~uint64_t{1}) - 4) <= listStart + 8) break;
    }
    Seek(start, 0);
    return 0;
}

// Works as FindListInfoChunk does, for a PROP chunk of type SND with an 8-byte size: 12 header
// bytes and 4 type bytes make the 16 steps back.
int64_t CAudioFileReadBase::FindPropSndChunk(int64_t length) {
    const int64_t start = Tell();
    const int64_t end = RangeEnd(start, length);
    while (Tell() < end) {
        if (FindChunk64("PROP", end - Tell()) == 0) break;
        const int64_t propStart = Tell();
        Skip(4);
        const auto size = static_cast<int64_t>(ReadUInt(8));
        char type[4] = {};
        if (size <= 0 || Read(type, 4) != 4) break;
        if (std::memcmp(type, "SND ", 4) == 0) {
            Skip(-16);
            return size > INT64_MAX - 12 ? INT64_MAX : size + 12;
        }
        if (Skip(PaddedSize(size) - 4) <= propStart + 12) break;
    }
    Seek(start, 0);
    return 0;
}

// ---------------------------------------------------------------------------
void CAudioFileWriteBase::Discard() {
    if (!IsOpen()) return;
    // The path is taken while the file is still open, so that the removal does not depend on what
    // Close leaves of it.
    const std::string path = CBinaryFile64Base::GetPath();
    (void)Close();  // the file is deleted: how its last write went does not matter
    if (!path.empty()) std::remove(path.c_str());
}

// Two outcomes are reported apart: the result is that of Close, and `moved` tells whether the
// rename worked. The rename is tried even after a failed Close, so a take with a bad ending still
// gets its name.
int CAudioFileWriteBase::CloseAndMoveTo(const std::string& newPath, bool& moved) {
    moved = false;
    if (!IsOpen()) return 0;
    const std::string path = CBinaryFile64Base::GetPath();
    const int closed = Close();
    // Without replacing: a file already under the new name is never lost.
    moved = !path.empty() && ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0;
    return closed;
}

double CAudioFileWriteBase::GetWrittenSeconds() {
    const uint32_t rate = GetSampleRate();
    return rate == 0 ? 0.0 : static_cast<double>(GetWrittenLength()) / rate;
}

void CAudioFileWriteBase::GetWrittenHms(int* h, int* m, float* s) {
    audiofile::SplitSeconds(GetWrittenSeconds(), h, m, s);
}

// ---------------------------------------------------------------------------
uint32_t CDsdFileReadBase::ReadFloat(float** channels, uint32_t samples, uint32_t sampleOffset) {
    const uint16_t n = GetChannels();
    // Every DSD reader refuses files of more channels than this, so the
    // pointer tables stay on the stack instead of being allocated per read.
    constexpr uint16_t kStackChannels = audiofile::kMaxDsdChannelsStudio;
    std::array<uint8_t*, kStackChannels> stackBytes{};
    std::array<float*, kStackChannels> stackFloats{};
    std::vector<uint8_t*> heapBytes;
    std::vector<float*> heapFloats;
    uint8_t** bytes = stackBytes.data();
    float** floats = stackFloats.data();
    if (n > kStackChannels) {
        heapBytes.assign(n, nullptr);
        heapFloats.assign(n, nullptr);
        bytes = heapBytes.data();
        floats = heapFloats.data();
    }
    for (uint16_t c = 0; c < n; ++c) {
        if (!channels[c]) continue;
        // Both tables point at the same memory: the DSD bytes are read into the front of the float
        // buffer and then expanded in place. 4096 samples arrive as 512 bytes and grow to 16384. A
        // null channel stays null in both tables and is passed over.
        floats[c] = channels[c] + sampleOffset;
        bytes[c] = reinterpret_cast<uint8_t*>(floats[c]);
    }
    const uint32_t got = ReadDsd(bytes, samples, 0);
    // Expands all samples / 8 bytes, not just those delivered, because ReadDsd has filled the rest
    // with the idle pattern.
    audiofile::ExpandDsdToFloat(n, floats, bytes, samples / 8, 0);
    return got;
}

// Bits are counted per channel and handled as whole bytes. What the file cannot supply is filled
// with idle bytes: of 800 bits wanted with 60 bytes left, 480 is returned and the last 40 bytes
// are idle. This also covers a reader without an open file.
uint32_t CDsdFileReadBase::ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) {
    const uint16_t n = GetChannels();
    const uint32_t count = bits / 8, offset = bitOffset / 8;
    const uint32_t delivered = n != 0 && IsOpen() ? ReadBytes(channels, count, offset) : 0;
    if (n != 0 && delivered < count) audiofile::FillDsdIdle(n, channels, count - delivered, offset + delivered);
    return delivered * 8;
}

// Copies up to `count` bytes per channel, refilling the buffer when no whole frame is left in it.
// The caller has made sure that there are channels and an open file, as the code divides by n.
uint32_t CDsdFileReadBase::ReadBytes(uint8_t** channels, uint32_t count, uint32_t offset) {
    const uint16_t n = GetChannels();
    uint32_t delivered = 0;
    if (bufferBytes_ == 0) {
        // Mono without a buffer: straight into the caller's buffer.
        const int64_t left = std::max<int64_t>(rangeEnd_ - Tell(), 0);
        const auto want = static_cast<uint32_t>(std::min<int64_t>(count, left));
        if (channels[0] && want) {
            delivered = Read(channels[0] + offset, want);
            if (delivered < want) endOfData_ = true;
        }
        return delivered;
    }
    // Cut to whole frames, so that a full refill ends on a frame boundary: 1000 bytes for 3
    // channels become 999.
    const uint32_t bufferBytes = bufferBytes_ / n * n;
    while (delivered < count) {
        if (bufferCursor_ + n <= bufferValid_) {
            const uint32_t frames = std::min((bufferValid_ - bufferCursor_) / n, count - delivered);
            audiofile::DeinterleaveChannels(n, channels, readBuffer_.data() + bufferCursor_, frames, offset + delivered);
            bufferCursor_ += frames * n;
            delivered += frames;
            continue;
        }
        // A partial frame at a truncated end is never delivered.
        if (endOfData_) break;
        const int64_t pos = Tell();
        if (pos >= rangeEnd_) break;
        const auto want = static_cast<uint32_t>(std::min<int64_t>(rangeEnd_ - pos, bufferBytes));
        bufferValid_ = Read(Buffer(want), want);
        bufferCursor_ = 0;
        if (bufferValid_ < want) endOfData_ = true;
        if (bufferValid_ < n) break;
    }
    return delivered;
}

// Samples per channel in the current range: 8192 bytes of stereo are 8192 * 8 / 2 = 32768.
int64_t CDsdFileReadBase::GetLength() {
    const int64_t n = GetChannels();
    return n != 0 && IsOpen() ? (rangeEnd_ - rangeStart_) * 8 / n : 0;
}

int64_t CDsdFileReadBase::GetRangeStart() {
    const int64_t n = GetChannels();
    return n != 0 && IsOpen() ? (rangeStart_ - dataStart_) * 8 / n : 0;
}

// The file position runs ahead of what was delivered, so whole frames still in the buffer are
// taken off. In stereo, 1000 bytes read and 200 handed out give (500 - 400) * 8 = 800 samples.
int64_t CDsdFileReadBase::GetPosition() {
    const int64_t n = GetChannels();
    if (n == 0 || !IsOpen()) return 0;
    return ((Tell() - rangeStart_) / n - static_cast<int64_t>(bufferValid_ - bufferCursor_) / n) * 8;
}

// Positions count from the range's start and go down to a whole byte per channel: stereo sample
// 1001 becomes byte 250, which is sample 1000. The result is the position reached.
int64_t CDsdFileReadBase::SetPosition(int64_t samples) {
    const int64_t n = GetChannels();
    if (n == 0 || !IsOpen()) return 0;
    samples = std::clamp<int64_t>(samples, 0, GetLength());
    const int64_t target = rangeStart_ + (samples / 8) * n;
    const int64_t got = Seek(target, 0);
    // A seek that stopped elsewhere may be inside a frame, which would shift the channels against
    // each other; it is moved back to the frame's start.
    if (got != target && got >= rangeStart_) Seek(rangeStart_ + (got - rangeStart_) / n * n, 0);
    ClearBuffer();
    return GetPosition();
}

// Start and end count samples from the start of the data, not from the current range. An end
// beyond the data, or one not after the start, means the end of the data, so an end of 0 selects
// everything from start on.
void CDsdFileReadBase::SetRange(int64_t start, int64_t end) {
    const int64_t n = GetChannels();
    if (n == 0 || !IsOpen()) return;
    const int64_t total = (dataEnd_ - dataStart_) * 8 / n;
    start = std::clamp<int64_t>(start, 0, total);
    if (end >= total) end = total;
    if (start >= end) end = total;
    rangeStart_ = dataStart_ + (start / 8) * n;
    rangeEnd_ = dataStart_ + (end / 8) * n;
    // The limits are set before RangeChanged is called, so an override sees the new range; the
    // seek and the emptied buffer follow it.
    RangeChanged();
    Seek(rangeStart_, 0);
    ClearBuffer();
}

// Makes the whole data the range and goes to its start. A bufferBytes of 0 selects the direct mono
// path in ReadBytes.
void CDsdFileReadBase::BeginData(int64_t start, int64_t end, uint32_t bufferBytes) {
    dataStart_ = rangeStart_ = start;
    dataEnd_ = rangeEnd_ = end;
    readBuffer_.clear();
    bufferBytes_ = bufferBytes;
    Seek(dataStart_, 0);
    ClearBuffer();
}

void CDsdFileReadBase::ResetData() {
    readBuffer_.clear();
    bufferBytes_ = 0;
    ClearBuffer();
    recovered_ = false;
    dataStart_ = dataEnd_ = rangeStart_ = rangeEnd_ = 0;
}

// Only a file on disk has a handle; for other file objects the -1 makes PeekFileSpan refuse.
int CDsdFileReadBase::FileHandle() const {
    const auto* disk = dynamic_cast<const CBinaryFile64Base*>(file);
    return disk ? disk->GetHandle() : -1;
}

// Describes the next whole frames as handle, offset and length without moving the reader, so that
// a writer can take them from the file itself. False sends the caller back to ordinary reads.
bool CDsdFileReadBase::PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) {
    const int64_t n = GetChannels();
    const int handle = FileHandle();
    // Frames still in the buffer come first, and a truncated end is never read this way.
    if (n == 0 || handle < 0 || endOfData_ || bufferCursor_ != bufferValid_) return false;
    const int64_t pos = Tell();
    const int64_t end = std::min(rangeEnd_, GetSize());
    if (pos < rangeStart_ || pos >= end || (pos - rangeStart_) % n != 0) return false;
    // Both limits are turned into frames first: with n = 2, 1001 bytes left and a maximum of 600,
    // the span is min(500, 300) * 2 = 600 bytes.
    const uint64_t bytes = std::min(static_cast<uint64_t>((end - pos) / n), maxBytes / n) * n;
    if (bytes == 0) return false;
    span = DsdFileSpan{handle, pos, bytes, GetDataLayout(), static_cast<uint16_t>(n)};
    return true;
}

// Moves the reader past what was used of a peeked span, in whole frames and at most the span's
// length. With 0 bytes it stands at the span's start again.
void CDsdFileReadBase::SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) {
    const int64_t n = std::max<int64_t>(GetChannels(), 1);
    Seek(span.offset + static_cast<int64_t>(std::min(bytes, span.bytes)) / n * n, 0);
    ClearBuffer();
}

void CDsdFileReadBase::ClearBuffer() {
    // The buffer's bytes stay: nothing is delivered from it before a refill.
    // An empty buffer is left as it is: a reader without one (reading straight
    // into its caller's buffers) has its position polled by a progress thread
    // while it copies, and that poll reads these counts.
    if (bufferValid_ != 0 || bufferCursor_ != 0) bufferValid_ = bufferCursor_ = 0;
    endOfData_ = false;
}

// ---------------------------------------------------------------------------
audiofile::FileResult CDsdFileWriteBase::AbandonCreate(const char* path) {
    CBinaryFile64Base::Close();
    std::remove(path);
    return audiofile::kFileCannotOpen;
}

// The refresh period is kept in bytes of sound: for stereo at 2822400 Hz each second counts
// 2822400 / 8 * 2 = 705600. The minimum of 1 keeps RefreshDue from being true when nothing was
// added.
void CDsdFileWriteBase::BeginData(uint32_t sampleRate, uint32_t channels) {
    dataStart_ = dataEnd_ = lastRefresh_ = Tell();
    padBits_ = 0;
    refreshBytes_ = std::max<int64_t>(static_cast<int64_t>(kHeaderRefreshSeconds * sampleRate / 8) * channels, 1);
}

// A short write counts the bytes that did get out, so dataEnd_ still matches the file, and sets
// writeFailed_, after which CopyDsdFrom declines to work.
bool CDsdFileWriteBase::WriteAll(const uint8_t* data, uint32_t bytes) {
    if (bytes == 0) return true;
    const uint32_t written = Write(data, bytes);
    dataEnd_ += written;
    if (written != bytes) writeFailed_ = true;
    return written == bytes;
}

// Returns the bits per channel that were copied. On 0 the caller can go on with ReadDsd and
// WriteDsd. Nothing is copied after a failed write, while padBits_ is set, or when reader and
// writer differ in channel count.
uint32_t CDsdFileWriteBase::CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) {
    const uint16_t n = GetChannels();
    if (!IsOpen() || writeFailed_ || n == 0 || padBits_ != 0) return 0;
    // What earlier WriteDsd calls left in the buffer goes first.
    if (!FlushPending() || !CanAppendFileSpan()) return 0;
    // The count returned is in bits per channel and must fit.
    bytesPerChannel = std::min(bytesPerChannel, UINT32_MAX / 8);
    DsdFileSpan span;
    if (!reader.PeekFileSpan(uint64_t{bytesPerChannel} * n, span)) return 0;
    if (span.channels != n) return 0;
    if (span.layout != GetDataLayout()) return CopyAcrossLayouts(reader, span);
    const int64_t before = dataEnd_;
    const bool ok = AppendFileSpan(span);
    // Measured from dataEnd_ rather than taken from the span, so after a partial append the reader
    // skips just the whole frames that were written.
    const auto appended = static_cast<uint64_t>(dataEnd_ - before);
    reader.SkipFileSpan(span, appended);
    return ok ? static_cast<uint32_t>(appended / n * 8) : 0;
}

namespace {

// DSF lays out one block of this many bytes per channel in turn.
constexpr uint32_t kDsfBlockBytes = 4096;

// Whole block groups of `n` channels to frames (or back, `toGroups`): the
// same bytes in other places, each with its bits in the other order. A group
// at a time goes through `scratch` (one group), small enough to stay in the
// cache, so the span is read and written once, with the vector kernels of
// the readers and writers.
void RearrangeGroups(const uint8_t* from, uint8_t* to, uint64_t bytes, uint16_t n, bool toGroups,
                     audiofile::ByteBuffer& scratch) {
    // For stereo a group is 8192 bytes, 4096 of each channel in turn. `bytes` has to be a multiple
    // of it, since the loop handles full groups only.
    const uint32_t group = uint32_t{n} * kDsfBlockBytes;
    scratch.resize(group);
    std::vector<uint8_t*> blocks(n);
    // The pointers are taken after the resize, which may move the scratch memory.
    for (uint16_t c = 0; c < n; ++c) blocks[c] = scratch.data() + size_t{c} * kDsfBlockBytes;
    for (uint64_t g = 0; g < bytes; g += group) {
        if (toGroups) {
            audiofile::DeinterleaveChannels(n, blocks.data(), from + g, kDsfBlockBytes, 0);
            audiofile::ReverseBitsCopy(to + g, scratch.data(), group, 0, 0);
        } else {
            audiofile::ReverseBitsCopy(scratch.data(), from + g, group, 0, 0);
            audiofile::InterleaveChannels(n, to + g, blocks.data(), kDsfBlockBytes, 0);
        }
    }
}

}  // namespace

// Copies a span between interleaved frames and block groups through memory. In stereo a span of
// 20000 bytes is cut to 16384, two groups, if the write buffer holds that much; one of 5000 gives
// 0. The write buffer is overwritten, so CopyDsdFrom has flushed it before.
uint32_t CDsdFileWriteBase::CopyAcrossLayouts(CAudioPlayerInput& reader, const DsdFileSpan& span) {
    const uint16_t n = GetChannels();
    const uint64_t group = uint64_t{n} * kDsfBlockBytes;
    // Whole groups, as many as the write buffer holds: a frames reader's
    // last part of a group goes through the channel buffers, as it would
    // into a DSF writer's partial last group.
    const uint64_t bytes = std::min<uint64_t>(span.bytes, writeBufferBytes_) / group * group;
    if (bytes == 0) return 0;
    if (spanBuffer_.size() < bytes) spanBuffer_.resize(bytes);
    for (uint64_t got = 0; got < bytes;) {
        // Reads at an explicit offset, so the reader's own position stays put and a return of 0
        // leaves it as if nothing had been tried.
        const ssize_t r = ::pread(span.handle, spanBuffer_.data() + got, bytes - got, span.offset + static_cast<int64_t>(got));
        // A failed read is left to the reader, whose ReadDsd reports it as usual.
        if (r <= 0) return 0;
        got += static_cast<uint64_t>(r);
    }
    RearrangeGroups(spanBuffer_.data(), WriteBuffer(), bytes, n, span.layout != DsdDataLayout::DsfBlockGroups,
                    spanScratch_);
    const int64_t before = dataEnd_;
    const bool ok = FlushWriteBuffer(static_cast<uint32_t>(bytes));
    const auto appended = static_cast<uint64_t>(dataEnd_ - before);
    reader.SkipFileSpan(span, appended);
    return ok ? static_cast<uint32_t>(appended / n * 8) : 0;
}

bool CDsdFileWriteBase::AppendFileSpan(const DsdFileSpan& span) {
    const uint64_t copied = CopyFromFile(span.handle, span.offset, span.bytes);
    dataEnd_ += static_cast<int64_t>(copied);
    if (copied != span.bytes) writeFailed_ = true;
    return copied == span.bytes;
}

// Saying yes also starts the next period, so a caller has to act on the answer.
bool CDsdFileWriteBase::RefreshDue() {
    if (dataEnd_ - lastRefresh_ < refreshBytes_) return false;
    lastRefresh_ = dataEnd_;
    return true;
}

// In place, the header is written at offset 0 without moving the file position, and sound data can
// go on at the end. The other way leaves the position just after the header.
bool CDsdFileWriteBase::WriteHeaderBytes(const uint8_t* bytes, uint32_t size, bool inPlace) {
    if (inPlace) return ::pwrite(GetHandle(), bytes, size, 0) == static_cast<ssize_t>(size);
    if (Seek(0, 0) != 0) return false;
    return Write(bytes, size) == size;
}

// Drops a torn last frame: with frames of 8 bytes, 8195 bytes of data become 8192. The file is cut
// to match, and dataEnd_ keeps the new value even if that fails.
bool CDsdFileWriteBase::CutToWholeFrames(int64_t frameBytes) {
    dataEnd_ = dataStart_ + (dataEnd_ - dataStart_) / frameBytes * frameBytes;
    return ::ftruncate(GetHandle(), dataEnd_) == 0;
}

// Bytes still waiting in the write buffer count as written, so the length does not lag behind by a
// buffer.
int64_t CDsdFileWriteBase::GetWrittenLength() {
    const int64_t n = GetChannels();
    if (n == 0 || !IsOpen()) return 0;
    return (dataEnd_ + bufferedBytes_ - dataStart_) / n * 8;
}

// The file is closed even when an earlier step failed; either failure gives -1.
int CDsdFileWriteBase::FinishClose(bool ok) {
    if (CBinaryFile64Base::Close() != 0) ok = false;
    return ok ? 0 : -1;
}

// An empty tag writes no chunk and counts as success. The size field holds the tag's bytes without
// the pad: a tag of 301 bytes is announced as 301 (00 00 01 2D big-endian, 2D 01 00 00
// little-endian) and takes 8 + 301 + 1 = 310 bytes in the file.
bool CPcmFileWriteBase::WriteTagChunk(const char id[4], const CID3v2_3Create& tag, bool bigEndianSize) {
    const uint32_t bytes = tag.GetTagBytes();
    if (bytes == 0) return true;
    uint8_t header[8];
    std::memcpy(header, id, 4);
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<uint8_t>(bytes >> (bigEndianSize ? 24 - 8 * i : 8 * i));
    bool ok = Write(header, 8) == 8 && Write(tag.GetBytes().data(), bytes) == bytes;
    if (ok && bytes % 2) {
        const uint8_t pad = 0;
        ok = Write(&pad, 1) == 1;
    }
    return ok;
}
