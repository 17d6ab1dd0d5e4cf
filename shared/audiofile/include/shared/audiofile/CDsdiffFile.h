#pragma once
// DSDIFF: the system's main DSD file format. Chunks are a 4-character id, a
// 64-bit big-endian size and the data; only uncompressed DSD is handled.
//
// A recording that never reached Close keeps the provisional form size (-12):
// the reader then takes the sound data up to the last whole frame in the file.
// The writer extends the "DSD " size over each write before making it, so
// that other tools, which read the chunk by its size, see all of such a file.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>
#include <shared/audiofile/DsdFileBuild.h>

#include <string>
#include <vector>

class CDsdiffFormat {
public:
    CDsdiffFormat() { Reset(); }
    virtual ~CDsdiffFormat() = default;

    void Reset();
    void SetChannels(uint16_t n);
    void UpdateSizes();
    // Replaces the ids by the single id that channel `index` has in a layout
    // of `layout` channels; returns index.
    int SetChannelId(int index, int layout);
    // The ids for a channel count, 4 characters per channel.
    static std::string ChannelIdsFor(uint16_t n);

    static constexpr uint64_t kProvisionalFormSize = 0xFFFFFFFFFFFFFFF4ull;  // -12

    char formId[4];
    uint64_t formSize;
    char formType[4];
    char versionId[4];
    uint64_t versionSize;
    uint32_t version;
    char propId[4];
    uint64_t propSize;
    char propType[4];
    char fsId[4];
    uint64_t fsSize;
    uint32_t sampleRate;
    char chnlId[4];
    uint64_t chnlSize;
    uint16_t channels;
    std::string channelIds;
    char cmprId[4];
    uint64_t cmprSize;
    char compressionType[4];
    uint8_t compressionNameLength;
    char compressionName[14];
    uint8_t compressionPad;
    char dataId[4];
    uint64_t dataSize;
};

class CDsdiffFileRead : public CDsdFileReadBase {
public:
    // bufferBytesPerChannel 0: direct mode for a mono file of the studio's
    // build (no copy); any other value reads through a buffer of about 1 MiB.
    explicit CDsdiffFileRead(int bufferBytesPerChannel = 4096, DsdFileBuild build = DsdFileBuild::Studio);
    ~CDsdiffFileRead() override;

    uint64_t ReadUInt(int n) override { return file ? file->ReadUIntBE(n) : 0; }
    uint32_t GetSampleRate() override { return format_.sampleRate; }
    uint16_t GetChannels() override { return format_.channels; }
    const std::vector<int64_t>& GetMarkers() override { return markers_; }

    audiofile::FileResult ParseHeader() override;
    void Close() override;
    const char* GetFormatName() override { return "DSDIFF"; }
    // The picture and lyrics of the "ID3 " chunk, read again from it; a null
    // buffer asks for the size (bytes; the lyrics arrive as UTF-16 units).
    uint32_t GetPictureSize() { return static_cast<uint32_t>(pictureSize_); }
    uint32_t GetPicture(void* buffer, uint32_t size);
    uint32_t GetLyrics(void* buffer, uint32_t size);
    // What every reader answers to, through the operations above.
    uint32_t GetAttachedPictureSize() override { return GetPictureSize(); }
    uint32_t ReadAttachedPicture(void* buffer, uint32_t size) override { return GetPicture(buffer, size); }
    uint32_t GetLyricsSize() override { return static_cast<uint32_t>(lyricsSize_); }
    uint32_t ReadLyrics(void* buffer, uint32_t size) override { return GetLyrics(buffer, size); }

    struct Comment {
        uint16_t year = 0;
        uint8_t month = 0, day = 0, hour = 0, minutes = 0;
        uint16_t type = 0, ref = 0;
        std::string text;  // at most 127 bytes
    };
    bool ReadComment(uint16_t index, Comment& out);
    // The text of a "DIIN" sub-chunk (at most 1023 bytes); "" when absent.
    std::string ReadEditedMasterText(const char id[4]);
    const CDsdiffFormat& GetFormat() const { return format_; }

protected:
    // Markers are kept relative to the play range.
    void RangeChanged() override;

private:
    // False unless the file opens with "FRM8" and the form type "DSD ".
    bool CheckFormHeader();
    bool FindVersionChunk();
    audiofile::FileResult ReadProperties();
    bool FindSoundData();
    void FindEditedMaster();
    void FindComments();
    void ReadMetadata();
    void ReadMarkers();
    bool ReadID3Chunk(MetadataTag* into, void* picture, uint32_t pictureBytes, char16_t* lyrics,
                      uint32_t lyricsUnits, uint32_t* result);

    bool unbuffered_;  // bufferBytesPerChannel was 0
    DsdFileBuild build_;
    CDsdiffFormat format_;
    int64_t searchStart_ = 0;
    int64_t editedMasterStart_ = 0, editedMasterEnd_ = 0;
    std::vector<Comment> comments_;
    int64_t pictureSize_ = 0;
    int32_t lyricsSize_ = 0;
    std::vector<int64_t> markers_;
};

class CDsdiffFileWrite : public CDsdFileWriteBase {
public:
    class CCommentsChunkCreate : public CBinaryFileWriteBufferBE {
    public:
        void Begin() override;
        uint32_t AddComment(const std::string& text, int year, int month, int day, int hour, int minutes);

    private:
        uint16_t count_ = 0;
    };
    class CEditedMasterInformationChunkCreate : public CBinaryFileWriteBufferBE {
    public:
        void Begin() override;
        uint32_t AddText(const std::string& text, const char id[4]);
        // Returns the bytes added: 34 (a 12-byte header and 22 bytes of data).
        uint32_t AddMarker(int hours, int minutes, int seconds, uint32_t samples);
    };

    // bufferBytesPerChannel as for the reader: 0 writes a mono file of the
    // studio's build directly, any other value through a buffer of about 1 MiB.
    explicit CDsdiffFileWrite(int bufferBytesPerChannel = 4096, DsdFileBuild build = DsdFileBuild::Studio);
    ~CDsdiffFileWrite() override;

    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t option) override;
    // Bits accepted; 0 once a write has failed (full disk, size limit).
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    // 0 when every byte reached the file, -1 after a write error.
    [[nodiscard]] int Close() override;
    const char* GetFormatName() override { return "DSDIFF"; }
    uint32_t GetSampleRate() override { return format_.sampleRate; }
    uint16_t GetChannels() override { return format_.channels; }
    int SetChannelId(int index, int layout) override;
    const CDsdiffFormat& GetFormat() const { return format_; }

protected:
    bool AppendFileSpan(const DsdFileSpan& span) override;
    bool FlushWriteBuffer(uint32_t bytes) override;
    bool FlushPending() override { return Direct() || Flush(); }

private:
    // The header in file order; the form size stays -12 until Close.
    bool WriteHeader();
    void WriteFormHeader(CBinaryFileWriteBufferBE& header);
    void WriteVersionChunk(CBinaryFileWriteBufferBE& header);
    void WritePropertyChunk(CBinaryFileWriteBufferBE& header);
    void WriteSoundDataHeader(CBinaryFileWriteBufferBE& header);
    // Each builds its trailing chunk; false when the chunk has nothing to hold.
    bool WriteCommentsChunk(CCommentsChunkCreate& comments);
    bool WriteEditedMasterChunk(CEditedMasterInformationChunkCreate& master);
    bool WriteID3Chunk(CBinaryFileWriteBufferBE& chunk);
    bool Flush();
    // Extends the provisional "DSD " size over `bytes` more of sound data.
    bool ExtendDataSize(uint64_t bytes);
    // Appends sound data after extending the provisional "DSD " size over it.
    bool WriteData(const uint8_t* data, uint32_t bytes);
    // Writes a whole chunk and its pad byte when its size is odd.
    bool WriteChunk(const uint8_t* bytes, uint32_t size);
    // On a failed write, cuts the file back to the end of the last whole chunk.
    bool WriteTrailingChunks();
    bool Direct() const { return writeBufferBytes_ == 0; }

    bool unbuffered_;  // bufferBytesPerChannel was 0
    DsdFileBuild build_;
    CDsdiffFormat format_;
};
