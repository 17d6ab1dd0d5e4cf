#pragma once
// The stream interfaces between files and the rest of the system, and the
// format-independent bases of every file reader and writer.
//
// Audio crosses per channel: an array of channel pointers in channel order.
// PCM is int32 (full scale at the top of the word) or float (full scale +-1);
// DSD is bytes of eight 1-bit samples, first sample in the most significant
// bit, with counts and offsets in bits (multiples of 8).
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/ByteBuffer.h>
#include <shared/audiofile/CBinaryFile64.h>
#include <shared/audiofile/FileResult.h>
#include <shared/audiofile/IAbstractFilePeer.h>
#include <shared/audiofile/MetadataTag.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// How a DSD file lays out its sound data: frames of one byte per channel,
// first sample in the most significant bit (DSDIFF, WSD), or groups of one
// 4096-byte block per channel, first sample in the least significant bit (DSF).
enum class DsdDataLayout { InterleavedFrames, DsfBlockGroups };

// Sound data as it lies in a file: `bytes` from `offset` of descriptor
// `handle`, laid out as `layout` for `channels` channels.
struct DsdFileSpan {
    int handle = -1;
    int64_t offset = 0;
    uint64_t bytes = 0;
    DsdDataLayout layout = DsdDataLayout::InterleavedFrames;
    uint16_t channels = 0;
};

class CAudioPlayerInput {
public:
    CAudioPlayerInput() = default;
    virtual ~CAudioPlayerInput() = default;
    CAudioPlayerInput(const CAudioPlayerInput&) = delete;
    CAudioPlayerInput& operator=(const CAudioPlayerInput&) = delete;

    virtual uint32_t GetSampleRate() = 0;
    virtual uint16_t GetBitsPerSample() = 0;
    virtual uint16_t GetChannels() = 0;
    virtual uint64_t GetBitRate() { return uint64_t{GetSampleRate()} * GetBitsPerSample() * GetChannels(); }
    virtual bool IsLossless() { return true; }
    virtual bool IsCompressed() { return false; }
    // A compressed stream whose bit rate varies (lossless ones among them):
    // seeking in it is not sample-exact.
    virtual bool IsVariableBitRate() { return false; }
    // The library's name for the same query, asked by its normalise to pick
    // the one-pass detector. This library's file readers answer false; the
    // player's readers answer under the name above, which this passes on to,
    // so a stream whose seeking is not sample-exact gets one full conversion
    // whichever name its reader answers under.
    virtual bool IsConstantBitRate() { return IsVariableBitRate(); }
    virtual bool IsFloat() { return false; }
    virtual int64_t GetLength() = 0;
    virtual int64_t GetRemaining();
    virtual int64_t GetPosition() = 0;
    virtual int64_t SetPosition(int64_t position) = 0;
    virtual double GetLengthInSeconds();
    virtual void GetLengthHms(int* hours, int* minutes, float* seconds);
    virtual double GetProgressPercent();
    virtual double GetPositionInSeconds();
    virtual void GetPositionHms(int* hours, int* minutes, float* seconds);
    virtual double SetPositionPercent(double percent);
    virtual double SetPositionInSeconds(double seconds);
    virtual int SelectStream(int) { return 0; }
    virtual int GetCurrentStream() { return 0; }
    virtual int GetStreamCount() { return 1; }
    virtual double GetStreamLengthInSeconds(int) { return GetLengthInSeconds(); }
    virtual double SetStreamPositionInSeconds(int, double seconds) { return SetPositionInSeconds(seconds); }
    // Reads fill the rest of the requested span (0x96 for DSD, 0 for PCM) and
    // return only the samples taken from the file.
    virtual uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset);
    virtual uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t frameOffset);
    virtual uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t frameOffset);
    virtual const std::vector<int64_t>& GetMarkers();
    virtual MetadataTag* GetMetadata() { return &metadata; }
    virtual bool IsEndOfData() { return false; }
    // A reader still preparing its data on another thread. Whoever is about to
    // read first asks it to cancel that work, then waits while it answers
    // true (stopping the wait on its own stop or abort). Progress is 0..100.
    // Every file reader of this library answers with these defaults. The
    // player's readers answer under the other three names, which these pass
    // on to, so either name reaches the same answer.
    virtual bool IsPreparing() { return IsBackgroundDecoding(); }
    virtual void CancelPreparing() { CancelBackgroundDecoding(); }
    virtual float GetPreparingProgress() { return GetBackgroundDecodingProgress(); }
    // The player's names for the same work: its song readers answer for
    // their children here, and its players wait on these.
    virtual bool IsBackgroundDecoding() { return false; }
    virtual void CancelBackgroundDecoding() {}
    virtual float GetBackgroundDecodingProgress() { return 0.0f; }
    // True once the reader has found its file damaged: its header disagrees
    // with its audio, or audio that could not be decoded reads as silence.
    // Any thread may ask while another reads.
    virtual bool HasDamage() { return false; }
    virtual bool IsOnCdRom() { return false; }
    virtual void Reopen() {}
    // A flag no reader of files sets; song readers pass on their first child's.
    virtual bool GetAuxiliaryFlag() { return false; }
    // DSD from the position on as it lies in a file, for a copy from file to
    // file (CAudioRecorderOutput::CopyDsdFrom): whole frames or block groups,
    // at most `maxBytes`, never past the play range or the file's end. False
    // when what ReadDsd would deliver next cannot be taken this way; ReadDsd
    // then delivers it. An input that hands on a file reader's DSD unchanged
    // (the same channels, no edit) answers with that reader's span.
    virtual bool PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) { return false; }
    // Moves the position past the first `bytes` of the span just peeked.
    virtual void SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) {}

    // When set before opening, a reader reads only what playback needs.
    void SetSkipTags(bool skip) { skipTags = skip; }
    bool GetSkipTags() const { return skipTags; }

protected:
    MetadataTag metadata;
    bool skipTags = false;
};

class CAudioRecorderOutput {
public:
    CAudioRecorderOutput() = default;
    virtual ~CAudioRecorderOutput() = default;
    CAudioRecorderOutput(const CAudioRecorderOutput&) = delete;
    CAudioRecorderOutput& operator=(const CAudioRecorderOutput&) = delete;

    virtual void Discard() = 0;
    virtual uint32_t GetSampleRate() = 0;
    virtual uint16_t GetChannels() = 0;
    virtual uint16_t GetBitsPerSample() = 0;
    virtual bool IsFloat() { return false; }
    virtual bool IsLossless() { return true; }
    // Writers consume the buffers from their start and never modify them.
    // The count written: fewer than asked means a write error or a full file.
    // DSD file writers take a count that is not whole bytes as the end of the
    // sound: its last byte is stored whole (DSF pads the bits past the count
    // with zeros and counts its samples exactly; DSDIFF and WSD, which hold
    // whole bytes, keep the byte as given) and no sound data may follow.
    [[nodiscard]] virtual uint32_t WriteDsd(uint8_t** channels, uint32_t bits) { return 0; }
    [[nodiscard]] virtual uint32_t WriteInt(int32_t** channels, uint32_t frames) { return 0; }
    [[nodiscard]] virtual uint32_t WriteFloat(float** channels, uint32_t frames) { return 0; }
    virtual std::vector<int64_t>& SetMarkers(const std::vector<int64_t>& list) {
        markers = list;
        return markers;
    }
    // The tag the output's files get; the caller fills it before Finish or Close.
    virtual MetadataTag* GetMetadata() { return &tags; }
    // Called once per song after its tag is filled and before its first
    // sample: a format whose tag leads the file (MP3) writes it now, and
    // outputs that hold writers hand the tag on to them. Others do nothing.
    virtual void Finish() {}
    // Appends up to `bytesPerChannel` bytes of each channel of `reader`'s DSD
    // from its position on, moved from the reader's file to this output's
    // file as they lie there, when both lay them out alike (the reader's
    // PeekFileSpan): the file made is the one ReadDsd and WriteDsd would
    // make. Returns the samples per channel appended; 0 when none could be
    // taken this way (the caller goes on with ReadDsd and WriteDsd) or a
    // write failed (HasWriteError()). Outputs that write the stream to one
    // DSD file unchanged hand the call on to that file's writer.
    [[nodiscard]] virtual uint32_t CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) { return 0; }
    // True once a write or a copy from file to file failed.
    virtual bool HasWriteError() const { return false; }

protected:
    std::vector<int64_t> markers;
    MetadataTag tags;
};

class CAudioFileReadBase : public IAbstractFilePeer, public CAudioPlayerInput {
public:
    CAudioFileReadBase() = default;
    ~CAudioFileReadBase() override = default;

    audiofile::FileResult OpenFile(const CBinaryFile64Base::Factory& factory) override;
    // Takes ownership; null gives kFileCannotOpen; otherwise the result of ParseHeader.
    audiofile::FileResult OpenFile(CAbstractFile* newFile) override;
    void WriteUInt(uint64_t, int) override {}
    virtual audiofile::FileResult Open(const char* path);
    virtual void Close() = 0;
    virtual const char* GetFormatName() = 0;
    virtual void SetRange(int64_t start, int64_t end) = 0;
    virtual int64_t GetRangeStart() = 0;
    virtual int64_t GetAbsolutePosition() { return GetPosition() + GetRangeStart(); }
    // The medium the file lives on (a disc's identity); 0 for ordinary files.
    virtual int32_t GetMediaUniqueId() { return 0; }
    virtual uint32_t GetAttachedPictureSize() { return 0; }
    virtual uint32_t ReadAttachedPicture(void* buffer, uint32_t size);
    virtual uint32_t GetLyricsSize() { return 0; }
    // size in bytes of `buffer`.
    virtual uint32_t ReadLyrics(void* buffer, uint32_t size);
    virtual audiofile::FileResult ParseHeader() = 0;
    // 1 when no file is attached.
    virtual int CloseFile();

    MetadataTag* GetMetadata() override { return &tags; }
    bool IsOnCdRom() override;
    void Reopen() override;
    // The file's path; a reader of another medium (an audio CD) names its own.
    virtual const std::string& GetPath() const;

    // Chunk searches from the current position over `length` bytes (negative:
    // to the end). They leave the file at the header of the chunk found and
    // return its whole size, or return to the start position and give 0.
    uint32_t FindChunk(const char id[4], int64_t length);
    int64_t FindChunk64(const char id[4], int64_t length);
    uint32_t FindListInfoChunk(int64_t length = -1);
    int64_t FindPropSndChunk(int64_t length = -1);

protected:
    // Stores the file's modification date and time into tags fields 5 and 6.
    void ReadFileDateIntoTags();
    int64_t RangeEnd(int64_t start, int64_t length);

    MetadataTag tags;
};

class CPcmFileReadBase : public CAudioFileReadBase {};

// What the DSD readers share: the sound data's extent in the file, the play
// range within it, the read buffer and the end of data. The position and
// range operations here serve interleaved frames (DSDIFF, WSD); a format of
// another layout (DSF's blocks) overrides them and ReadBytes.
class CDsdFileReadBase : public CAudioFileReadBase {
public:
    uint16_t GetBitsPerSample() override { return 1; }
    virtual DsdDataLayout GetDataLayout() const { return DsdDataLayout::InterleavedFrames; }
    // None to give when the reader is not on a file, part of a frame or
    // group was delivered already, or the range's next bytes are not a whole unit.
    bool PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) override;
    void SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) override;
    // Reads DSD through ReadDsd into the callers' float buffers and expands
    // each bit in place to +1.0/-1.0.
    uint32_t ReadFloat(float** channels, uint32_t samples, uint32_t sampleOffset) override;
    // A closed reader delivers nothing; whatever is not delivered is idle pattern.
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) final;
    int64_t GetLength() override;
    int64_t GetRangeStart() override;
    int64_t GetPosition() override;
    int64_t SetPosition(int64_t samples) override;
    void SetRange(int64_t start, int64_t end) override;
    bool IsEndOfData() override { return endOfData_; }
    // True when the file's header was still the provisional one of an unfinished recording.
    bool WasRecovered() const { return recovered_; }

protected:
    // Bytes per channel delivered into `channels` from `offset` on, at most `count`.
    virtual uint32_t ReadBytes(uint8_t** channels, uint32_t count, uint32_t offset);
    // Called after the play range changed.
    virtual void RangeChanged() {}
    // Sound data in [start, end); a buffer of `bufferBytes` (0: read straight
    // into a mono caller's buffer), allocated at the first read, so that
    // opening a file for its tags costs no buffer. Seeks to the start.
    void BeginData(int64_t start, int64_t end, uint32_t bufferBytes);
    // The read buffer at its full size.
    uint8_t* Buffer() {
        if (readBuffer_.size() != bufferBytes_) readBuffer_.resize(bufferBytes_);
        return readBuffer_.data();
    }
    // The read buffer with room for at least `bytes` (at most its full size):
    // a short last read, after a copy from file to file, takes no more memory.
    uint8_t* Buffer(uint32_t bytes) {
        if (readBuffer_.size() < bytes) readBuffer_.resize(std::min(bytes, bufferBytes_));
        return readBuffer_.data();
    }
    // Forgets the data extent, the range and the buffer (on Close).
    void ResetData();
    // Empties the buffer after a seek.
    virtual void ClearBuffer();
    // The descriptor of the file read, -1 when it is not a file on disk.
    int FileHandle() const;

    int64_t dataStart_ = 0, dataEnd_ = 0, rangeStart_ = 0, rangeEnd_ = 0;
    bool endOfData_ = false;
    bool recovered_ = false;
    // Not zeroed: only the bytes a read put there are delivered.
    audiofile::ByteBuffer readBuffer_;
    uint32_t bufferBytes_ = 0;
    uint32_t bufferValid_ = 0, bufferCursor_ = 0;
};

class CAudioFileWriteBase : public CBinaryFile64, public CAudioRecorderOutput {
public:
    CAudioFileWriteBase() : CBinaryFile64(true) {}
    ~CAudioFileWriteBase() override = default;

    // Finishes the file and deletes it from the disk.
    void Discard() override;
    // kFileOk when the file was created and its header written, else kFileCannotOpen.
    virtual audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample,
                                         uint32_t channels, uint32_t option) = 0;
    // Flushes, writes trailing chunks, patches the header and closes; 0 on
    // success, -1 when anything failed to reach the disk.
    [[nodiscard]] int Close() override = 0;
    virtual const char* GetFormatName() = 0;
    virtual int64_t GetFileSize() { return CBinaryFile64Base::GetSize(); }
    virtual int64_t GetWrittenLength() = 0;
    virtual int SetChannelId(int, int) { return -1; }
    virtual void GetWrittenHms(int* hours, int* minutes, float* seconds);
    virtual double GetWrittenSeconds();
    // Closes the open file and moves it to `newPath`, which must not exist
    // (a file is never replaced). The result is Close's (0, or -1 when the
    // file did not reach the disk whole); `moved` says whether the move was
    // made (the file keeps its old name when it was not).
    [[nodiscard]] int CloseAndMoveTo(const std::string& newPath, bool& moved);
    // On for a recording: what each write call hands over is in the file when
    // the call returns, so a process killed while recording loses only what
    // it had not yet handed over. Off (the default) a writer may keep sound
    // data in its buffer until the buffer is full or the file is closed.
    virtual void SetWriteThrough(bool on) {}

    // What became of the picture that tag field 7 names, as of the last Close.
    enum class PictureResult { None, Embedded, Refused };
    PictureResult GetPictureResult() const { return pictureResult; }

protected:
    PictureResult pictureResult = PictureResult::None;
};

class CID3v2_3Create;

class CPcmFileWriteBase : public CAudioFileWriteBase {
protected:
    // Writes an ID3 tag as a chunk of its own: the id, the tag's size
    // (big-endian in an IFF file, little-endian in a RIFF one), the tag and
    // the pad byte an odd size wants. True when all of it (or, for an empty
    // tag, nothing) was written.
    bool WriteTagChunk(const char id[4], const CID3v2_3Create& tag, bool bigEndianSize);
};

// What the DSD writers share: the sound data's extent in the file, the
// header refresh while recording, and keeping only what reached the disk.
//
// Sound data goes out in writes of about 1 MiB (audiofile::kDsdIoBytes)
// whatever the size of the WriteDsd calls: one system call per 8 KiB cost a
// copy three and a half to six times the CPU time of `dd bs=1M`. A recording
// sets write-through instead: what a WriteDsd call hands over is then in the
// file when the call returns (but for a DSF block group still being filled),
// so a recording that dies loses at most that, and the header's sizes are
// brought up to date every couple of seconds of sound.
class CDsdFileWriteBase : public CAudioFileWriteBase {
public:
    void SetWriteThrough(bool on) override { writeThrough_ = on; }
    // Sound data between two header refreshes while recording.
    static constexpr double kHeaderRefreshSeconds = 2.0;

    uint16_t GetBitsPerSample() override { return 1; }
    bool HasWriteError() const override { return writeFailed_; }
    // Takes the reader's span when it has this file's channel count: in this
    // file's layout the bytes never pass through channel buffers; in the
    // other layout whole DSF block groups are read at once and rearranged
    // straight into the write buffer, one pass instead of two.
    [[nodiscard]] uint32_t CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) override;
    // Samples written, counting those still waiting in the interleave buffer.
    int64_t GetWrittenLength() override;

protected:
    // This writer's layout, and whether whole units can be appended as they
    // are now (no partial group or frames waiting in a buffer).
    virtual DsdDataLayout GetDataLayout() const { return DsdDataLayout::InterleavedFrames; }
    virtual bool CanAppendFileSpan() const { return bufferedBytes_ == 0; }
    // A span of the other layout, through spanBuffer_ and the write buffer.
    uint32_t CopyAcrossLayouts(CAudioPlayerInput& reader, const DsdFileSpan& span);
    // Appends the span's bytes as sound data; the bytes that reached the file
    // are counted, and a short copy is a write error.
    virtual bool AppendFileSpan(const DsdFileSpan& span);
    // Writes the write buffer's first `bytes`, whole units of this file's
    // layout put there by a copy, as a buffered write writes them. False (and
    // nothing written) for a writer without a write buffer.
    virtual bool FlushWriteBuffer(uint32_t bytes) { return false; }
    // Writes the whole units waiting in the write buffer (a DSF group still
    // being filled stays); false after a write error.
    virtual bool FlushPending() { return true; }
    // For a Create whose header could not be written: closes and deletes the file.
    audiofile::FileResult AbandonCreate(const char* path);
    // Sound data starts at the current position; sets the refresh period.
    void BeginData(uint32_t sampleRate, uint32_t channels);
    // Appends at the file position; only bytes that reached the file are counted.
    bool WriteAll(const uint8_t* data, uint32_t bytes);
    // True once a refresh period of sound data was written since the last refresh.
    bool RefreshDue();
    // Writes a header at offset 0: in place (the file position stays at the
    // end of the data) or by seeking there (the position follows the header).
    bool WriteHeaderBytes(const uint8_t* bytes, uint32_t size, bool inPlace);
    // After a failed write: drops a partial frame and cuts the file after the data.
    bool CutToWholeFrames(int64_t frameBytes);
    // Closes the file: 0 when `ok` and the close succeeded, -1 otherwise.
    int FinishClose(bool ok);
    // Interleaves `count` bytes of each of `n` channels into writeBuffer_,
    // calling `flush` (which must empty the buffer) whenever less than a frame
    // of room is left. False as soon as a flush fails.
    template <class Flush>
    bool BufferFrames(const uint8_t* const* channels, uint32_t count, uint16_t n, Flush flush) {
        const uint32_t bufferBytes = writeBufferBytes_ / n * n;
        uint8_t* buffer = WriteBuffer();
        uint32_t taken = 0;
        while (taken < count) {
            const uint32_t frames = std::min((bufferBytes - bufferedBytes_) / n, count - taken);
            audiofile::InterleaveChannels(n, buffer + bufferedBytes_, channels, frames, taken);
            bufferedBytes_ += frames * n;
            taken += frames;
            if (bufferedBytes_ + n > bufferBytes && !flush()) return false;
        }
        return true;
    }

    int64_t dataStart_ = 0, dataEnd_ = 0, lastRefresh_ = 0, refreshBytes_ = 1;
    // The bits past the sound in the last byte taken, once a write's count
    // was not whole bytes: the sound data has ended and takes no more.
    uint32_t padBits_ = 0;
    bool writeFailed_ = false;
    bool writeThrough_ = false;
    // The buffer's size is set at Create; its memory is taken at the first
    // buffered write, as a copy from file to file needs none.
    void SetWriteBufferBytes(uint32_t bytes) {
        writeBuffer_.clear();
        writeBufferBytes_ = bytes;
    }
    uint8_t* WriteBuffer() {
        if (writeBuffer_.size() != writeBufferBytes_) writeBuffer_.resize(writeBufferBytes_);
        return writeBuffer_.data();
    }
    // Not zeroed: only bytes put there are written (DSF's partial last block
    // gets its zero padding at Close).
    audiofile::ByteBuffer writeBuffer_;  // sound data not yet written (interleaved frames or DSF's block groups)
    audiofile::ByteBuffer spanBuffer_;   // a span of the other layout, read at once; made at its first use
    audiofile::ByteBuffer spanScratch_;  // one block group while a span is rearranged
    uint32_t writeBufferBytes_ = 0;
    uint32_t bufferedBytes_ = 0;
};
