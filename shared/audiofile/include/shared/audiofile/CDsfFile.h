#pragma once
// DSF: three fixed little-endian chunks, sound data in groups of one
// 4096-byte block per channel with the earliest sample of each byte in the
// least significant bit, and an ID3v2 tag at the end. Callers always see the
// system's byte order (earliest sample in the most significant bit).
//
// While recording, the writer keeps the header's sizes current every couple
// of seconds; a file whose writer never reached Close (no tag, a total size
// short of the file) is read up to its last whole block group.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>
#include <shared/audiofile/DsdFileBuild.h>

#include <vector>

class CDsfFormat {
public:
    CDsfFormat() { Reset(); }
    virtual ~CDsfFormat() = default;
    void Reset();
    void SetChannels(uint32_t n);
    static uint32_t ChannelTypeFor(uint32_t n);

    char dsdId[4];
    uint64_t dsdSize;
    int64_t totalFileSize;
    int64_t metadataPointer;
    char fmtId[4];
    uint64_t fmtSize;
    uint32_t formatVersion;
    uint32_t formatId;
    uint32_t channelType;
    uint32_t channelNumber;
    uint32_t samplingFrequency;
    uint32_t bitsPerSample;
    uint64_t sampleCount;
    uint32_t blockSizePerChannel;
    uint32_t reserved;
    char dataId[4];
    uint64_t dataSize;
};

class CDsfFileRead : public CDsdFileReadBase {
public:
    static constexpr uint32_t kBlock = 4096;

    explicit CDsfFileRead(DsdFileBuild build = DsdFileBuild::Studio) : build_(build) {}
    ~CDsfFileRead() override;

    uint64_t ReadUInt(int n) override { return file ? file->ReadUIntLE(n) : 0; }
    uint32_t GetSampleRate() override { return format_.samplingFrequency; }
    uint16_t GetBitsPerSample() override { return static_cast<uint16_t>(format_.bitsPerSample); }
    uint16_t GetChannels() override { return static_cast<uint16_t>(format_.channelNumber); }
    // Block groups: positions and ranges are kept as a group and bytes into it.
    int64_t GetLength() override;
    int64_t GetPosition() override;
    int64_t SetPosition(int64_t samples) override;

    audiofile::FileResult ParseHeader() override;
    void Close() override;
    const char* GetFormatName() override { return "DSF"; }
    void SetRange(int64_t start, int64_t end) override;
    int64_t GetRangeStart() override;
    // The tag's picture (none while tags are skipped) and lyrics, read again
    // from the ID3 tag the header points at; a null buffer asks for the size
    // (bytes; the lyrics arrive as UTF-16 units).
    uint32_t GetPictureSize() { return skipTags ? 0 : static_cast<uint32_t>(pictureSize_); }
    uint32_t GetPicture(void* buffer, uint32_t size);
    uint32_t GetLyrics(void* buffer, uint32_t size);
    // What every reader answers to, through the operations above.
    uint32_t GetAttachedPictureSize() override { return GetPictureSize(); }
    uint32_t ReadAttachedPicture(void* buffer, uint32_t size) override { return GetPicture(buffer, size); }
    uint32_t GetLyricsSize() override { return static_cast<uint32_t>(lyricsSize_); }
    uint32_t ReadLyrics(void* buffer, uint32_t size) override { return GetLyrics(buffer, size); }

    DsdDataLayout GetDataLayout() const override { return DsdDataLayout::DsfBlockGroups; }
    bool PeekFileSpan(uint64_t maxBytes, DsdFileSpan& span) override;
    void SkipFileSpan(const DsdFileSpan& span, uint64_t bytes) override;

    const CDsfFormat& GetFormat() const { return format_; }
    int64_t GetEndBytes() const { return endBytes_; }
    int64_t GetDataEnd() const { return dataEnd_; }

protected:
    // The buffer holds whole groups (a block per channel, in the file's bit
    // order), read together; one group at a time is delivered.
    uint32_t ReadBytes(uint8_t** channels, uint32_t count, uint32_t offset) override;
    void ClearBuffer() override { ClearBlocks(); }

private:
    // The three header chunks, each at its fixed offset.
    bool ReadDsdChunk();
    audiofile::FileResult ReadFmtChunk();
    bool ReadDataChunk();
    // Drops the loaded block group and any pending skip.
    void ClearBlocks();
    void ReadID3Tag();
    int64_t GroupBytes() const { return int64_t{format_.channelNumber} * kBlock; }

    DsdFileBuild build_;
    CDsfFormat format_;
    int64_t blockGroup_ = -1;  // file offset of the group being delivered, -1 when none
    const uint8_t* groupData_ = nullptr;  // that group's bytes
    // The file offsets of the whole groups in the buffer.
    int64_t loadedStart_ = 0, loadedEnd_ = 0;
    // The file offset of the group after it when that group was read whole,
    // else -1 (the next group starts where the file stands).
    int64_t nextGroup_ = -1;
    int64_t startSkip_ = 0, endBytes_ = 0, pendingSkip_ = 0;
    int64_t pictureSize_ = 0;
    int32_t lyricsSize_ = 0;
};

class CDsfFileWrite : public CDsdFileWriteBase {
public:
    static constexpr uint32_t kBlock = 4096;

    explicit CDsfFileWrite(DsdFileBuild build = DsdFileBuild::Studio) : build_(build) {}
    ~CDsfFileWrite() override;

    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t option) override;
    // Bits accepted; 0 once a write has failed. A count that is not whole
    // bytes ends the sound inside its last byte: the header's sample count
    // stops there, and no more is taken.
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    // 0 when every byte reached the file, -1 after a write error.
    [[nodiscard]] int Close() override;
    const char* GetFormatName() override { return "DSF"; }
    uint32_t GetSampleRate() override { return format_.samplingFrequency; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(format_.channelNumber); }
    int64_t GetWrittenLength() override;

protected:
    DsdDataLayout GetDataLayout() const override { return DsdDataLayout::DsfBlockGroups; }
    // Whole groups only, and none while a group is being filled.
    bool CanAppendFileSpan() const override { return blockFill_ == 0 && groupsFilled_ == 0; }
    bool AppendFileSpan(const DsdFileSpan& span) override;
    bool FlushWriteBuffer(uint32_t bytes) override;
    bool FlushPending() override { return FlushGroups(); }

private:
    void WriteDsdChunk(CBinaryFileWriteBuffer& header);
    void WriteFmtChunk(CBinaryFileWriteBuffer& header);
    void WriteDataHeader(CBinaryFileWriteBuffer& header);
    bool WriteHeaderChunks(bool atStart);
    // Appends the tag at the end of the file and points the header at it; false on a failed write.
    bool WriteID3Tag();
    // Writes the whole groups in the buffer and brings the header up to date.
    bool FlushGroups();
    void RefreshHeader();
    // The samples per channel in the groups written (the header's count but
    // for the padding of a last group still to be written at Close).
    uint64_t SamplesInWholeGroups() const;

    DsdFileBuild build_;
    CDsfFormat format_;
    // The write buffer holds whole groups waiting to be written, then the
    // group being filled.
    uint32_t groupsFilled_ = 0;
    uint32_t blockFill_ = 0;  // bytes per channel in the group being filled
};
