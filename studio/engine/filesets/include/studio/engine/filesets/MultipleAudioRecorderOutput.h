#pragma once
// Fans one multichannel stream out to several writers of one format, each
// taking a fixed number of consecutive channels (an export of several songs
// or stems at once).
#include <shared/audiofile/AudioFileBase.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Nerix {

class MultipleAudioRecorderOutput : public CAudioRecorderOutput {
public:
    // Makes a created writer for (path, format name, rate, bits, channels,
    // create flag), or null. The export job passes the audio-file library's
    // writer factory.
    using WriterFactory = std::function<CAudioFileWriteBase*(const char* path, const char* format, uint32_t rate,
                                                              uint16_t bits, uint16_t channels, uint32_t flag)>;

    MultipleAudioRecorderOutput(const char* formatName, uint32_t sampleRate, uint16_t bitsPerSample,
                                uint16_t channelsPerFile, WriterFactory factory);
    ~MultipleAudioRecorderOutput() override;

    bool addFile(const char* path);
    // Completes and closes every file; false when any of them could not be
    // completed (its sound data, trailing chunks or header did not all reach
    // the disk). Destroying the output closes the files without telling.
    [[nodiscard]] bool close();
    void Discard() override;
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetChannels() override;
    uint16_t GetBitsPerSample() override { return bitsPerSample_; }
    bool IsFloat() override { return !writers_.empty() && writers_[0]->IsFloat(); }
    // Writer k gets the channels after those of writers 0..k-1 and is asked
    // for what the writer before it accepted; the last writer's count returns.
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t count) override;
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t count) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t count) override;
    // Mono files, one per track of a project's takes: each take's sound data
    // goes to its own file as a copy from file to file, all by the same count.
    [[nodiscard]] uint32_t CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) override;
    bool HasWriteError() const override;
    virtual void setMetadataTextNarrow(int field, const char* text, bool trim);
    virtual void setMetadataText(int field, const std::u16string& text, bool trim);

    const char* formatName() const { return formatName_; }
    CAudioFileWriteBase* writer(size_t index) { return writers_[index].get(); }
    size_t writerCount() const { return writers_.size(); }

private:
    template <typename Sample, typename Call>
    uint32_t Fan(Sample** channels, uint32_t count, Call call);

    char formatName_[8] = {};
    uint32_t sampleRate_;
    uint16_t bitsPerSample_;
    uint16_t channelsPerFile_;
    uint32_t createFlag_ = 0;
    WriterFactory factory_;
    std::vector<std::unique_ptr<CAudioFileWriteBase>> writers_;
    bool copyFailed_ = false;  // the files of a copy moved different counts
};

}  // namespace Nerix
