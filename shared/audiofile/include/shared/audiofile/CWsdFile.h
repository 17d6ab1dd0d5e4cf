#pragma once
// WSD: a fixed 2048-byte header (general information, data format,
// fixed-width space-padded texts) followed by interleaved DSD frames.
// Files carry the public magic "1bit"; "1zar" is read too.
//
// While recording, the writer marks the header (reserved byte 9 = 1) and keeps
// its file size and play time current every couple of seconds; a marked file
// is read up to its last whole frame, so an unfinished recording survives.
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>
#include <shared/audiofile/DsdFileBuild.h>

#include <array>
#include <string>
#include <vector>

class CWsdFormat {
public:
    CWsdFormat() { Reset(); }
    virtual ~CWsdFormat() = default;
    void Reset();
    void SetSampleRate(uint32_t hz);
    void SetFileSize(uint32_t low, uint32_t high);
    void SetChannels(uint8_t n);
    int SetChannelId(int index, int layout);
    void SetPlayTime(int64_t samples);
    void UpdateVersion();
    uint64_t GetFileSize() const { return (uint64_t{fileSizeHigh} << 32) | fileSizeLow; }
    static uint32_t AssignmentFor(uint8_t n);

    static constexpr size_t kHeaderBytes = 2048;
    static constexpr uint8_t kRecordingMark = 1;

    char id[4];
    uint8_t version;
    uint8_t recording;  // reserved byte 9: set while a recording is in progress
    uint32_t fileSizeLow, fileSizeHigh;
    uint32_t textOffset, dataOffset;
    uint8_t playTime[4];
    uint32_t samplingFrequency;
    uint8_t channels;
    uint32_t channelAssignment;
    std::array<char, 1920> text;
};

class CWsdFileRead : public CDsdFileReadBase {
public:
    explicit CWsdFileRead(DsdFileBuild build = DsdFileBuild::Studio) : build_(build) {}
    ~CWsdFileRead() override;

    uint64_t ReadUInt(int n) override { return file ? file->ReadUIntBE(n) : 0; }
    uint32_t GetSampleRate() override { return format_.samplingFrequency; }
    uint16_t GetChannels() override { return format_.channels; }

    audiofile::FileResult ParseHeader() override;
    void Close() override;
    const char* GetFormatName() override { return "WSD"; }

    const CWsdFormat& GetFormat() const { return format_; }

private:
    // The header's three parts: false when the id or the audio format block is refused.
    bool ReadGeneralInfo(const uint8_t* header);
    bool ReadDataSpec(const uint8_t* header);
    void ReadText(const uint8_t* header, uint32_t headerBytes);
    // A text field up to its first NUL.
    std::string ReadTextField(size_t offset, size_t width) const;
    void ReadTextFields();

    DsdFileBuild build_;
    CWsdFormat format_;
};

class CWsdFileWrite : public CDsdFileWriteBase {
public:
    explicit CWsdFileWrite(DsdFileBuild build = DsdFileBuild::Studio) : build_(build) {}
    ~CWsdFileWrite() override;

    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t option) override;
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    // 0 when every byte reached the file, -1 after a write error.
    [[nodiscard]] int Close() override;
    const char* GetFormatName() override { return "WSD"; }
    uint32_t GetSampleRate() override { return format_.samplingFrequency; }
    uint16_t GetChannels() override { return format_.channels; }
    int SetChannelId(int index, int layout) override;
    const CWsdFormat& GetFormat() const { return format_; }

protected:
    bool AppendFileSpan(const DsdFileSpan& span) override;
    bool FlushWriteBuffer(uint32_t bytes) override;
    bool FlushPending() override { return Flush(); }

private:
    // The whole 2048-byte header; in place while recording, with the data written so far as the file size.
    bool WriteWsdHeader(bool inPlace);
    void WriteGeneralInfo(CBinaryFileWriteBufferBE& header, uint64_t fileSize);
    void WriteDataSpec(CBinaryFileWriteBufferBE& header);
    void WriteText(CBinaryFileWriteBufferBE& header);
    // A tag value that is printable ASCII replaces the field, space padded.
    void SetTextField(size_t offset, size_t width, int tagField);
    bool Flush();

    DsdFileBuild build_;
    CWsdFormat format_;
};
