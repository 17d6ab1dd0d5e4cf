#pragma once
// AIFF: big-endian integer PCM (1 or 2 channels of 16 or 24 bits) with an
// optional "ID3 " chunk carrying the tag, a picture and lyrics. The sample
// rate is a true 80-bit IEEE extended value, written and read for any rate.
#include <shared/audiofile/AudioFileBase.h>

#include <memory>

namespace audiofile {
class PcmReadStream;
class PcmWriteStream;
// 80-bit IEEE 754 extended precision, as AIFF stores its sample rate.
void RateToExtended(uint32_t rate, uint8_t out[10]);
// The rate rounded to whole Hz; 0 for values that are not a positive rate.
uint32_t ExtendedToRate(const uint8_t in[10]);
}  // namespace audiofile

class CAiffFormat {
public:
    CAiffFormat() { Reset(); }
    virtual ~CAiffFormat() = default;
    void Reset();
    uint32_t BlockAlign() const { return uint32_t{channels} * (bitsPerSample / 8); }

    uint16_t channels;
    uint32_t sampleFrames;
    uint16_t bitsPerSample;
    uint8_t rate[10];
    uint32_t sampleRate;
    uint32_t ssndOffset;
    uint32_t ssndBlockSize;
};

class CAiffFileRead : public CPcmFileReadBase {
public:
    CAiffFileRead();
    ~CAiffFileRead() override;

    uint64_t ReadUInt(int n) override { return file ? file->ReadUIntBE(n) : 0; }
    uint32_t GetSampleRate() override { return format_.sampleRate; }
    uint16_t GetBitsPerSample() override { return format_.bitsPerSample; }
    uint16_t GetChannels() override { return format_.channels; }
    int64_t GetLength() override;
    int64_t GetPosition() override;
    int64_t SetPosition(int64_t frame) override;
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override;
    bool IsEndOfData() override;

    audiofile::FileResult ParseHeader() override;
    void Close() override;
    const char* GetFormatName() override { return "AIFF"; }
    void SetRange(int64_t start, int64_t end) override;
    int64_t GetRangeStart() override;
    uint32_t GetAttachedPictureSize() override { return pictureSize_; }
    uint32_t ReadAttachedPicture(void* buffer, uint32_t size) override;
    uint32_t GetLyricsSize() override { return lyricsSize_; }
    uint32_t ReadLyrics(void* buffer, uint32_t size) override;

    const CAiffFormat& GetFormat() const { return format_; }

    // The steps of ParseHeader: the FORM header (the form type must be this
    // class's; else the file is closed and the result is kFileNotThisFormat),
    // and the COMM chunk (1 or 2 channels of 16 or 24 bits at a supported
    // rate; else closed, kFileBadFormat).
    audiofile::FileResult ReadFormHeader();
    audiofile::FileResult ReadComm();
    void ReadId3Chunk();
    // Packed frames of this file (its channels, bits and byte order) into
    // int32 channels from frameOffset on.
    void UnpackSamples(const uint8_t* data, int32_t* const* channels, uint32_t frames, uint32_t frameOffset);

protected:
    // What a variant of the format changes: the form type it accepts, what
    // follows the common fields of the COMM chunk (the file is positioned
    // there; `commBytes` is the whole chunk's size; false refuses the file),
    // and the byte order of the samples.
    virtual const char* FormType() const { return "AIFF"; }
    virtual bool CheckCompression(uint32_t commBytes) { return true; }
    virtual bool BigEndianSamples() const { return true; }

private:
    int64_t FindId3();

    CAiffFormat format_;
    int64_t chunkStart_ = 12;  // where the chunks after the form type begin
    std::unique_ptr<audiofile::PcmReadStream> stream_;
    uint32_t pictureSize_ = 0, lyricsSize_ = 0;
};

class CAiffFileWrite : public CPcmFileWriteBase {
public:
    CAiffFileWrite();
    ~CAiffFileWrite() override;

    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t option) override;
    [[nodiscard]] int Close() override;
    const char* GetFormatName() override { return "AIFF"; }
    uint32_t GetSampleRate() override { return format_.sampleRate; }
    uint16_t GetChannels() override { return format_.channels; }
    uint16_t GetBitsPerSample() override { return format_.bitsPerSample; }
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    int64_t GetWrittenLength() override;
    void SetMaxFileBytes(uint64_t bytes);
    bool AtSizeLimit() const;

private:
    bool WriteHeader(uint64_t dataBytes);
    bool WriteId3Chunk();

    CAiffFormat format_;
    std::unique_ptr<audiofile::PcmWriteStream> stream_;
    uint64_t maxFileBytes_ = 0xFFFFFFFFull;
};
