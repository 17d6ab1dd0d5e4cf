#pragma once
// The Windows Media writers: WMA 9.2 ("wma"), WMA 9.2 Lossless ("wma-l")
// and WMA 10 Professional ("wma-p"). Each describes its stream as a profile
// text in the Windows Media profile form; the base takes the profile (the
// codec, channels, rate and bit rate it names) and encodes PCM to it. The
// tag becomes the file's attributes ("WM/AlbumTitle", "Title",
// "WM/AlbumArtist", "Author", "WM/Genre", "WM/TrackNumber", "WM/Year",
// "WM/EncodingSettings") and the picture a "WM/Picture" attribute.
//
// Only the WMA 9.2 codec has an encoder here: the lossless and Professional
// profiles are built but not taken, so those writers cannot create a file.
#include <shared/audiofile/AudioFileBase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

class CWindowsMediaFileWriteBase : public CPcmFileWriteBase {
public:
    ~CWindowsMediaFileWriteBase() override;

    // 0 writing; 2 when the profile is not taken or the file cannot be made.
    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t bitRate) override;
    // Finishes the audio, then adds the attributes. 0, or -1 when the audio
    // did not all reach the file (attributes that cannot be added are not).
    [[nodiscard]] int Close() override;
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetChannels() override { return channels_; }
    uint16_t GetBitsPerSample() override { return bitsPerSample_; }
    int64_t GetFileSize() override { return 0; }
    int64_t GetWrittenLength() override { return framesWritten_; }
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;

    // Builds the writer's profile text for these values and takes it: true
    // when its codec can be encoded and its stream is one the encoder takes.
    bool SetProfile(uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels, uint32_t bitRate);
    // The profile text of the last SetProfile (empty when none could be built).
    const std::string& GetProfileText() const { return profileText_; }

    class Encoder;

protected:
    CWindowsMediaFileWriteBase();
    // The writer's profile; empty when the values give none.
    virtual std::string MakeProfile(uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                    uint32_t bitRate) const = 0;

    // One profile text: the stream's bit rate, the lossless stream's extra
    // attributes, the codec subtype and the wave format's values.
    struct ProfileValues {
        uint32_t bitRate = 0;
        bool lossless = false;
        const char* subtype = "";
        uint32_t formatTag = 0, channels = 0, samplesPerSec = 0, avgBytesPerSec = 0, blockAlign = 0, bits = 0;
        const char* codecData = "";
    };
    static std::string MakeProfileText(const ProfileValues& values);

private:
    // The tag and picture as attributes in the finished file's header.
    void WriteAttributes();
    bool InsertContentObject(const std::vector<uint8_t>& descriptors, uint16_t count);

    std::unique_ptr<Encoder> encoder_;
    std::string profileText_;
    uint32_t profileChannels_ = 0, profileRate_ = 0, profileBitRate_ = 0;
    std::string path_;
    uint32_t sampleRate_ = 44100;
    uint16_t bitsPerSample_ = 16;
    uint16_t channels_ = 2;
    int64_t framesWritten_ = 0;
};

// WMA 9.2: 1 or 2 channels at 44100 or 48000 Hz from 16- or 24-bit PCM, at
// the bit rate asked for.
class CWma9_2FileWrite final : public CWindowsMediaFileWriteBase {
public:
    CWma9_2FileWrite() = default;
    ~CWma9_2FileWrite() override;
    const char* GetFormatName() override { return "WMA"; }
    bool IsLossless() override { return false; }

protected:
    std::string MakeProfile(uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                            uint32_t bitRate) const override;
};

// WMA 9.2 Lossless: stereo, 16 or 24 bits. No encoder: Create refuses.
class CWma9_2LosslessFileWrite final : public CWindowsMediaFileWriteBase {
public:
    CWma9_2LosslessFileWrite() = default;
    ~CWma9_2LosslessFileWrite() override;
    const char* GetFormatName() override { return "WMA-L"; }
    bool IsLossless() override { return true; }

protected:
    std::string MakeProfile(uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                            uint32_t bitRate) const override;
};

// WMA 10 Professional: stereo, 16 or 24 bits. No encoder: Create refuses.
class CWma10ProFileWrite final : public CWindowsMediaFileWriteBase {
public:
    CWma10ProFileWrite() = default;
    ~CWma10ProFileWrite() override;
    const char* GetFormatName() override { return "WMA"; }
    bool IsLossless() override { return false; }

protected:
    std::string MakeProfile(uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                            uint32_t bitRate) const override;
};

}  // namespace Lumivex
