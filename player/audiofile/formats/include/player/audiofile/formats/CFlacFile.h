#pragma once
// FLAC: 1 or 2 channels of 16- or 24-bit PCM, with Vorbis comments for the
// tag and a PICTURE block for the attached picture. Samples cross as int32
// with the value in the most significant bits, as every PCM file does.
#include <shared/audiofile/AudioFileBase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

class CFlacFileRead : public CPcmFileReadBase {
public:
    CFlacFileRead();
    ~CFlacFileRead() override;

    uint64_t ReadUInt(int n) override { return file ? file->ReadUIntBE(n) : 0; }
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetBitsPerSample() override { return bitsPerSample_; }
    uint16_t GetChannels() override { return channels_; }
    bool IsCompressed() override { return true; }
    bool IsVariableBitRate() override { return true; }
    int64_t GetLength() override { return rangeEnd_ - rangeStart_; }
    int64_t GetPosition() override { return position_ - rangeStart_; }
    int64_t SetPosition(int64_t frame) override;
    // What is not delivered is zero; a decoding error delivers nothing and
    // leaves the position where it was.
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override;
    bool IsEndOfData() override { return endOfData_; }

    // 0 opened; 2 cannot open; 3 not 1 or 2 channels of 16 or 24 bits, or a
    // damaged stream header; 4 not a FLAC file.
    audiofile::FileResult ParseHeader() override;
    void Close() override;
    const char* GetFormatName() override { return "FLAC"; }
    void SetRange(int64_t start, int64_t end) override;
    int64_t GetRangeStart() override { return rangeStart_; }
    uint32_t GetAttachedPictureSize() override { return pictureBytes_; }
    // The first PICTURE block's data; 0 when there is none or `size` is too small.
    uint32_t ReadAttachedPicture(void* buffer, uint32_t size) override;

    class Decoder;

private:
    bool ReadMetadataBlocks();
    void ReadVorbisComments(int64_t start, uint32_t length);
    void FindPicture(int64_t start, uint32_t length);
    // Makes the decoded block hold position_; false when decoding fails.
    bool DecodeAtPosition();

    std::unique_ptr<Decoder> decoder_;
    uint32_t sampleRate_ = 44100;
    uint16_t bitsPerSample_ = 16;
    uint16_t channels_ = 2;
    int64_t totalFrames_ = 0;
    int64_t position_ = 0, rangeStart_ = 0, rangeEnd_ = 0;
    bool endOfData_ = false;
    int64_t pictureDataAt_ = 0;
    uint32_t pictureBytes_ = 0;
};

class CFlacFileWrite : public CPcmFileWriteBase {
public:
    CFlacFileWrite();
    ~CFlacFileWrite() override;

    // 0 created; 2 when the file cannot be made or the format is not 1 or 2
    // channels of 16 or 24 bits.
    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t option) override;
    // Finishes the stream, then adds the tag's Vorbis comments and picture.
    // 0 on success, -1 when the audio did not all reach the file (a tag that
    // cannot be added leaves the file as it was and is not an error).
    [[nodiscard]] int Close() override;
    const char* GetFormatName() override { return "FLAC"; }
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetChannels() override { return channels_; }
    uint16_t GetBitsPerSample() override { return bitsPerSample_; }
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    int64_t GetWrittenLength() override { return framesWritten_; }
    int64_t GetFileSize() override;

    class Encoder;

private:
    // Vorbis comments and the picture from the tag; false when the file
    // could not be rewritten.
    bool WriteTags(const std::string& path);

    std::unique_ptr<Encoder> encoder_;
    std::string path_;
    uint32_t sampleRate_ = 44100;
    uint16_t bitsPerSample_ = 16;
    uint16_t channels_ = 2;
    int64_t framesWritten_ = 0;
    bool failed_ = false;
    std::vector<int32_t> scratch_;
};

}  // namespace Lumivex
