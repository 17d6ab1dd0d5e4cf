#pragma once
// WMA (the "wma" export format, WMA 9.2): 1 or 2 channels at 44100 or 48000
// Hz from 16- or 24-bit PCM, at the bit rate asked for. The tag becomes the
// file's attributes ("WM/AlbumTitle", "Title", "WM/AlbumArtist", "Author",
// "WM/Genre", "WM/TrackNumber", "WM/Year", "WM/EncodingSettings") and the
// picture a "WM/Picture" attribute. The lossless and Professional variants
// ("wma-l", "wma-p") have no encoder here and cannot be written.
#include <shared/audiofile/AudioFileBase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

class CWma9_2FileWrite : public CPcmFileWriteBase {
public:
    CWma9_2FileWrite();
    ~CWma9_2FileWrite() override;

    // 0 writing; 2 when the format or bit rate (0 included) is not taken or
    // the file cannot be made.
    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t bitRate) override;
    // Finishes the audio, then adds the attributes. 0, or -1 when the audio
    // did not all reach the file (attributes that cannot be added are not).
    [[nodiscard]] int Close() override;
    const char* GetFormatName() override { return "WMA"; }
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetChannels() override { return channels_; }
    uint16_t GetBitsPerSample() override { return bitsPerSample_; }
    bool IsLossless() override { return false; }
    int64_t GetFileSize() override { return 0; }
    int64_t GetWrittenLength() override { return framesWritten_; }
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;

    class Encoder;

private:
    // The tag and picture as attributes in the finished file's header.
    void WriteAttributes();
    bool InsertContentObject(const std::vector<uint8_t>& descriptors, uint16_t count);

    std::unique_ptr<Encoder> encoder_;
    std::string path_;
    uint32_t sampleRate_ = 44100;
    uint16_t bitsPerSample_ = 16;
    uint16_t channels_ = 2;
    int64_t framesWritten_ = 0;
};

}  // namespace Lumivex
