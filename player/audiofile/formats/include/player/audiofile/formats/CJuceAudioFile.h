#pragma once
// Readers and writers of the formats JUCE codes: JUCE's AudioFormatReader
// and AudioFormatWriter behind the file library's reader and writer
// interfaces. A format names itself, creates its juce::AudioFormat and adds
// what JUCE leaves out (tags, the picture).
//
// JUCE reads and writes through streams over the reader's or writer's own
// file, so memory files decode as disk files do, every descriptor is
// close-on-exec, and a write that fails (a full disk) is reported by Close
// instead of being lost in a stream's destructor.
#include <shared/audiofile/AudioFileBase.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace juce {
class AudioFormat;
class AudioFormatReader;
class AudioFormatWriter;
class File;
class InputStream;
class OutputStream;
}  // namespace juce

namespace Lumivex {

class CJuceAudioFileReadBase : public CPcmFileReadBase {
public:
    CJuceAudioFileReadBase();
    ~CJuceAudioFileReadBase() override;

    // 0 opened; 1 there is no such file; 2 it cannot be opened; 3 JUCE
    // cannot read it, or it is not 1 or 2 channels of 16 or 24 bits at a
    // rate the library plays. The tag is read unless SetSkipTags(true).
    audiofile::FileResult Open(const char* path) override;
    audiofile::FileResult Open(const char* path, bool readMetadata);
    audiofile::FileResult ParseHeader() override;
    void Close() override;

    // From JUCE's reader; 44100 Hz, 16 bits and 2 channels without one.
    uint32_t GetSampleRate() override;
    uint16_t GetBitsPerSample() override;
    uint16_t GetChannels() override;
    int64_t GetLength() override { return rangeEnd_ - rangeStart_; }
    int64_t GetPosition() override { return position_ - rangeStart_; }
    int64_t SetPosition(int64_t frame) override;
    int64_t GetRangeStart() override { return rangeStart_; }
    void SetRange(int64_t start, int64_t end) override;
    // What is not delivered is zero. JUCE delivers silence for what it
    // cannot decode; a read it refuses delivers nothing and leaves the
    // position where it was.
    uint32_t ReadInt(int32_t** channels, uint32_t frames, uint32_t offset) override;
    uint32_t ReadFloat(float** channels, uint32_t frames, uint32_t offset) override;
    uint32_t GetAttachedPictureSize() override { return pictureSize; }

protected:
    // A new juce::AudioFormat of the subclass's format.
    virtual juce::AudioFormat* CreateFormat() = 0;
    // Reads the file's tag into `tags` (and sets `pictureSize`); runs while
    // the file is open, before the file's date fills an empty recording date.
    virtual void ReadMetadata() {}
    // The format's reader while the file is open, else null.
    juce::AudioFormatReader* GetJuceReader() const { return reader_.get(); }

    uint32_t pictureSize = 0;

private:
    std::unique_ptr<juce::File> juceFile_;
    juce::InputStream* stream_ = nullptr;  // owned by reader_ once it exists
    std::unique_ptr<juce::AudioFormat> format_;
    std::unique_ptr<juce::AudioFormatReader> reader_;
    int64_t position_ = 0, rangeStart_ = 0, rangeEnd_ = 0;
};

class CJuceAudioFileWriteBase : public CPcmFileWriteBase {
public:
    CJuceAudioFileWriteBase();
    ~CJuceAudioFileWriteBase() override;

    // 0 created; 2 when the file cannot be made (missing folders are made)
    // or JUCE refuses the format: not 1 or 2 channels, a rate the library
    // does not play, or bits JUCE's format does not write. `option` is the
    // index of JUCE's quality option.
    audiofile::FileResult Create(const char* path, uint32_t sampleRate, uint32_t bitsPerSample, uint32_t channels,
                                 uint32_t option) override;
    // Lets JUCE finish the file, then FinishFile adds what JUCE does not
    // write. 0 on success, -1 when the audio did not all reach the file (what
    // FinishFile cannot add is not an error).
    [[nodiscard]] int Close() override;
    // Samples are rounded to the file's bits and clipped, as every PCM
    // writer of the library does; a refused write counts nothing.
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteDsd(uint8_t**, uint32_t) override { return 0; }
    // From JUCE's writer; 44100 Hz, 2 channels and 16 bits without one.
    uint32_t GetSampleRate() override;
    uint16_t GetChannels() override;
    uint16_t GetBitsPerSample() override;
    int64_t GetFileSize() override;
    int64_t GetWrittenLength() override { return static_cast<int64_t>(framesWritten_); }

protected:
    // A new juce::AudioFormat of the subclass's format.
    virtual juce::AudioFormat* CreateFormat() = 0;
    // Runs once per file JUCE completed and closed, with its path.
    virtual void FinishFile(const std::string& path) {}

private:
    std::unique_ptr<juce::File> juceFile_;
    juce::OutputStream* stream_ = nullptr;  // owned by writer_ once it exists
    std::unique_ptr<juce::AudioFormat> format_;
    std::unique_ptr<juce::AudioFormatWriter> writer_;
    uint64_t framesWritten_ = 0;
    std::string path_;
    bool failed_ = false;
    std::vector<int32_t> scratch_;
};

}  // namespace Lumivex
