#pragma once
// RIFF wave files: integer PCM of 16, 24 or 32 bits and 32-bit IEEE floats,
// "LIST"/"INFO" texts and "cue " markers; broadcast wave adds "bext".
// 32-bit integer data is written as integer PCM (format tag 1); float files
// are written only when asked for with the option kFloatOption.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace audiofile {
class PcmReadStream;
class PcmWriteStream;
}  // namespace audiofile

class CWavFormat {
public:
    CWavFormat() { Reset(); }
    virtual ~CWavFormat() = default;
    void Reset();
    void SetChannels(uint16_t n);
    void SetBits(uint16_t bits, bool floatData);
    void SetSampleRate(uint32_t hz);

    uint16_t formatTag;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint32_t dataSize;

private:
    void Recompute();
};

class CBextChunk {
public:
    CBextChunk() { Reset(); }
    void Reset() { body.fill(0); }
    // Printable ASCII only (others leave the field unchanged); cut to the
    // field, zero padded, trailing spaces turned into NUL.
    bool SetText(size_t offset, size_t size, const std::string& text);
    std::string GetText(size_t offset, size_t size) const;

    static constexpr size_t kBodySize = 858;
    static constexpr size_t kDescription = 0, kOriginator = 256, kOriginatorReference = 288, kOriginationDate = 320,
                            kOriginationTime = 330, kCodingHistory = 602;
    std::array<uint8_t, kBodySize> body;
};

class CWavFileRead : public CPcmFileReadBase {
public:
    CWavFileRead();
    ~CWavFileRead() override;

    uint64_t ReadUInt(int n) override { return file ? file->ReadUIntLE(n) : 0; }
    uint32_t GetSampleRate() override { return format_.sampleRate; }
    uint16_t GetBitsPerSample() override { return format_.bitsPerSample; }
    uint16_t GetChannels() override { return format_.channels; }
    bool IsFloat() override { return format_.formatTag == 3; }
    int64_t GetLength() override;
    int64_t GetPosition() override;
    int64_t SetPosition(int64_t frame) override;
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override;
    const std::vector<int64_t>& GetMarkers() override { return markers_; }
    bool IsEndOfData() override;

    audiofile::FileResult ParseHeader() override;
    void Close() override;
    const char* GetFormatName() override { return "WAV"; }
    void SetRange(int64_t start, int64_t end) override;
    int64_t GetRangeStart() override;

    const CWavFormat& GetFormat() const { return format_; }
    static constexpr uint16_t kMaxChannels = 256;

protected:
    std::string ReadInfoItem(const char id[4]);
    // Tags from an "id3 " (or "ID3 ") chunk; body: where the chunks begin.
    void ReadId3Chunk(int64_t body);
    void BuildMarkers();

    CWavFormat format_;
    std::unique_ptr<audiofile::PcmReadStream> stream_;
    int64_t listStart_ = 0, listEnd_ = 0, cueStart_ = 0, cueEnd_ = 0;
    std::vector<int64_t> markers_;
};

class CBwfFileRead : public CWavFileRead {
public:
    audiofile::FileResult ParseHeader() override;
    void Close() override;
    const char* GetFormatName() override { return "BWF"; }
    const CBextChunk& GetBext() const { return bext_; }

private:
    CBextChunk bext_;
};

class CWavFileWrite : public CPcmFileWriteBase {
public:
    class CListInfoChunkCreate : public CBinaryFileWriteBuffer {
    public:
        void Begin() override;
        uint32_t AddItem(const std::string& text, const char id[4]);
    };

    // Create's option asking for a 32-bit IEEE float file.
    static constexpr uint32_t kFloatOption = 3;

    CWavFileWrite();
    ~CWavFileWrite() override;

    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t option) override;
    [[nodiscard]] int Close() override;
    const char* GetFormatName() override { return "WAV"; }
    uint32_t GetSampleRate() override { return format_.sampleRate; }
    uint16_t GetChannels() override { return format_.channels; }
    uint16_t GetBitsPerSample() override { return format_.bitsPerSample; }
    bool IsFloat() override { return format_.formatTag == 3; }
    // Frames accepted; fewer (or 0) after a write error or at the size limit.
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    int64_t GetWrittenLength() override;
    // Lowers the file-size limit (never above the 4 GiB the format can hold).
    void SetMaxFileBytes(uint64_t bytes);
    bool AtSizeLimit() const;

protected:
    virtual bool WriteHeader();
    virtual bool WriteTrailer();
    bool WriteCueChunk();
    bool NeedsId3Tag() const;
    bool WriteId3Chunk();
    uint32_t HeaderBytes() const { return dataStart_; }

    CWavFormat format_;
    std::unique_ptr<audiofile::PcmWriteStream> stream_;
    uint32_t dataStart_ = 44;
    uint64_t maxFileBytes_ = 0xFFFFFFFFull;
};

class CBwfFileWrite : public CWavFileWrite {
public:
    const char* GetFormatName() override { return "BWF"; }
    std::string CodingHistory() const;

protected:
    bool WriteHeader() override;
    bool WriteTrailer() override;
};
