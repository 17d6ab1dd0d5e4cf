#pragma once
// MP3 through the LAME encoder: 1 or 2 channels at 44100 or 48000 Hz,
// constant bit rate. The encoder takes 16-bit PCM whatever depth was asked
// for, and GetBitsPerSample says so. An ID3v2.3 tag with the writer's tag and
// picture leads the file when Finish comes before the first encoded block.
#include <shared/audiofile/AudioFileBase.h>

#include <cstdint>
#include <string>
#include <vector>

struct lame_global_struct;

namespace Lumivex {

class CMp3FileWriteAcm : public CPcmFileWriteBase {
public:
    CMp3FileWriteAcm() = default;
    ~CMp3FileWriteAcm() override;

    // This build always carries the encoder.
    static bool IsAvailable() { return true; }

    // 0 writing; 2 when the encoder refuses the format or bit rate, or the
    // file cannot be made. A bit rate of 0 means 128000 bit/s.
    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t bitRate) override;
    // Encodes what is left, drains the encoder and closes; -1 when the encoder
    // or the disk failed at any point.
    [[nodiscard]] int Close() override;
    const char* GetFormatName() override { return "MP3"; }
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetChannels() override { return channels_; }
    uint16_t GetBitsPerSample() override { return 16; }
    bool IsLossless() override { return false; }
    // Frames taken; fewer than asked once the encoder or the disk fails, and
    // from then on none.
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    int64_t GetWrittenLength() override { return framesWritten_; }
    // Writes the ID3v2.3 tag when no audio has been encoded yet; later, nothing.
    void Finish() override;

private:
    // Encodes the filled source buffer; false when the encoder or the file fails.
    bool EncodeBuffer();
    bool WriteOut(int bytes);

    lame_global_struct* lame_ = nullptr;
    uint32_t sampleRate_ = 44100;
    uint16_t channels_ = 2;
    std::vector<int16_t> source_;   // interleaved, one Layer-3 frame's worth
    uint32_t fill_ = 0;             // frames in source_
    std::vector<uint8_t> encoded_;
    int64_t framesWritten_ = 0;
    bool audioWritten_ = false;
    bool failed_ = false;
};

}  // namespace Lumivex
