#pragma once
// Compressed songs (MP3, WMA, AAC and ALAC in MP4) decoded to PCM. Two
// readers share the decoding: the Windows Media reader takes MP3 and ASF
// files and delivers 16- or 24-bit samples; the QuickTime reader takes MP4,
// raw AAC and MP3 and delivers 32-bit samples. Samples cross as int32 with
// the value in the most significant bits. The decoder stays out of sight.
#include <shared/audiofile/AudioFileBase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

class MetadataTag;

class CDecodedFileRead : public CPcmFileReadBase {
public:
    ~CDecodedFileRead() override;

    uint64_t ReadUInt(int n) override { return file ? file->ReadUIntBE(n) : 0; }

    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetBitsPerSample() override { return bitsPerSample_; }
    uint16_t GetChannels() override { return channels_; }
    uint64_t GetBitRate() override { return bitRate_ != 0 ? bitRate_ : 128000; }
    bool IsLossless() override { return lossless_; }
    bool IsCompressed() override { return true; }
    // Lossless streams vary; a Windows Media file says whether it does (its
    // "IsVBR" attribute, an MP3's Xing, VBRI or Info header), or else varies
    // when its stream's declared rate and its decoder's differ; the QuickTime
    // reader's streams vary but for mono WMA.
    bool IsVariableBitRate() override { return variableBitRate_; }
    int64_t GetLength() override { return rangeEnd_ - rangeStart_; }
    int64_t GetPosition() override { return position_ - rangeStart_; }
    // Backwards, decoding starts again from the beginning of the file.
    int64_t SetPosition(int64_t frame) override;
    // What is not delivered is zero. The end of the decoded stream makes the
    // length the position reached; a decoding error ends the data there.
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override;
    bool IsEndOfData() override { return endOfData_; }

    void Close() override;
    const char* GetFormatName() override { return formatName_.c_str(); }
    void SetRange(int64_t start, int64_t end) override;
    int64_t GetRangeStart() override { return rangeStart_; }
    uint32_t GetAttachedPictureSize() override { return pictureBytes_; }
    // The ID3v2 tag's first picture when the tag has one, else the picture
    // the container carries; 0 when there is none or `size` is too small.
    uint32_t ReadAttachedPicture(void* buffer, uint32_t size) override;

    class Decoder;

protected:
    enum class Kind { WindowsMedia, QuickTime };
    explicit CDecodedFileRead(Kind kind);
    audiofile::FileResult ParseHeader() override;

private:
    void ReadWindowsMediaTags();
    void ReadQuickTimeTags();
    bool ReadID3v2Tags(MetadataTag& t);
    void TakeContainerPicture(MetadataTag& t);
    // Starts decoding at the first frame; false when the file will not decode.
    bool Restart();

    const Kind kind_;
    std::unique_ptr<Decoder> decoder_;
    std::string formatName_;
    uint32_t sampleRate_ = 44100;
    uint16_t bitsPerSample_ = 16;
    uint16_t channels_ = 2;
    uint64_t bitRate_ = 0;
    bool lossless_ = false;
    bool variableBitRate_ = false;
    int64_t length_ = 0, position_ = 0, rangeStart_ = 0, rangeEnd_ = 0;
    bool endOfData_ = false;
    uint32_t pictureBytes_ = 0;
    bool pictureFromId3_ = false;
    std::vector<uint8_t> containerPicture_;
};

// MP3 ("MP3") and ASF ("WMA") files. 0 opened; 2 cannot open; 4 no audio of
// 1 or 2 channels that decodes.
class CWindowsMediaFileRead : public CDecodedFileRead {
public:
    CWindowsMediaFileRead() : CDecodedFileRead(Kind::WindowsMedia) {}
};

// MP4 with AAC or ALAC, raw AAC and MP3 ("AAC", "ALAC", "MP3"). 0 opened;
// 2 cannot open, or not exactly one track (a cover picture aside) that is
// sound; 3 a codec or channel count it does not take.
class CQuickTimeFileRead : public CDecodedFileRead {
public:
    CQuickTimeFileRead() : CDecodedFileRead(Kind::QuickTime) {}
    // Whether the decoder of these files is there (the reader factory asks
    // before it makes one): the MP4, AAC and MP3 demuxers of FFmpeg.
    static bool IsAvailable();
};

}  // namespace Lumivex
