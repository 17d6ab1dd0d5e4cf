#pragma once
// The one writer through which the main application records and exports a
// song. Converters and recorders write to it as to one audio file; it spreads
// the stream's channels over files of equal width (a channel group: one file
// per channel or per pair, named ".trk1", ".trk2", ...), splits a long stream
// into numbered parts (".001", ".002", ...) once a file grows past the split
// size, hands every part the song's markers relative to that part and gives
// the song's tag to every file.
//
// A part is written under the song's plain name and moved to its numbered
// name when the next part starts. A numbered name that is already taken is
// skipped for the next free number: no file is ever overwritten.
//
// One thread uses a writer (a recorder's writer thread or an export thread).
#include <shared/audiofile/AudioFileBase.h>
#include <shared/audiofile/MetadataTag.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

// The files of one part: writer 0 takes the first channels, writer 1 the next.
class CChannelGroupWrite : public CAudioRecorderOutput {
public:
    CChannelGroupWrite(std::string formatName, uint32_t sampleRate, uint16_t bitsPerSample, int32_t quality);
    ~CChannelGroupWrite() override;

    // base + (".trk" index+1 when the group has several files) + extension.
    static std::string MakeFileName(const std::string& base, const std::string& extension, int index, int files);
    // Creates one file writer per `channelsPerFile` channels; false (and every
    // file created so far deleted) when a writer cannot be created.
    bool Open(const std::string& extension, const std::string& base, uint16_t channels, uint16_t channelsPerFile);
    // Creates the writer of one more file of `channels` channels at `path`;
    // false when the factory gives none.
    bool AddWriter(const std::string& path, uint16_t channels);
    // Closes every file, handing it the markers and (unless finished) the tag.
    // False when a file did not reach the disk whole (its last flush failed).
    bool Close();
    // Closes file i under names[i] (the rest as Close does). A file whose new
    // name is taken keeps its own. The paths the files ended under; `complete`
    // false when a file did not reach the disk whole.
    std::vector<std::string> CloseAs(const std::vector<std::string>& names, bool& complete);
    // CloseAs with the names made from `numberedBase`.
    std::vector<std::string> CloseNumbered(const std::string& extension, const std::string& numberedBase,
                                           bool& complete);
    // Deletes the files a group of `channels` channels in files of
    // `channelsPerFile` channels has under `base`.
    static void DeleteFiles(uint16_t channelsPerFile, const std::string& base, const std::string& extension,
                            uint16_t channels);
    // The paths of the files as created.
    const std::vector<std::string>& GetPaths() const { return paths_; }

    int64_t GetFileSize();
    int64_t GetWrittenLength();
    size_t GetWriterCount() const { return writers_.size(); }

    void Discard() override;
    uint32_t GetSampleRate() override;
    uint16_t GetChannels() override;
    uint16_t GetBitsPerSample() override;
    bool IsFloat() override;
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    // A group of one file hands the copy on to that file's writer.
    [[nodiscard]] uint32_t CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) override;
    bool HasWriteError() const override;
    // Copies the tag into every file and lets each hand it to its format.
    void Finish() override;

private:
    template <typename T, typename Write>
    uint32_t Spread(T** channels, std::vector<T*>& share, Write write);
    void HandOver(CAudioFileWriteBase& writer);

    std::vector<std::unique_ptr<CAudioFileWriteBase>> writers_;
    std::vector<std::string> paths_;
    // Scratch lists handing each writer its share of the caller's buffers.
    std::vector<uint8_t*> dsdShare_;
    std::vector<int32_t*> intShare_;
    std::vector<float*> floatShare_;
    std::string formatName_;
    uint32_t sampleRate_;
    uint16_t bits_;
    int32_t quality_;
    bool finished_ = false;
};

class CSongWrite : public CAudioRecorderOutput {
public:
    // The split size that is never reached.
    static constexpr int64_t kNoSplit = -1;

    CSongWrite(std::string formatName, uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels,
               uint16_t channelsPerFile, int32_t quality);
    ~CSongWrite() override;
    CSongWrite(const CSongWrite&) = delete;
    CSongWrite& operator=(const CSongWrite&) = delete;

    // A part is closed once its first file is larger than bytes - 1 MiB (at least 1 MiB).
    void SetSplitSize(int64_t bytes);
    int64_t GetSplitSize() const { return splitSize_; }

    // Resets, then creates the first part's files: basePath + extension
    // (extension with its dot, ".wav").
    virtual bool Open(const std::string& basePath, const std::string& extension);
    // Closes without numbering and forgets everything.
    virtual void Reset();
    // Starts the next part.
    virtual bool CreateGroupWriter();
    // Closes the current part; numbered (or once several parts exist) its
    // files move to their numbered names. False without a part, or when a
    // file of it did not reach the disk whole.
    virtual bool Close(bool numbered);

    // Closes, then deletes every file this writer created since the reset.
    void Discard() override;
    uint32_t GetSampleRate() override;
    uint16_t GetChannels() override;
    uint16_t GetBitsPerSample() override;
    bool IsFloat() override;
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    [[nodiscard]] uint32_t WriteInt(int32_t** channels, uint32_t frames) override;
    [[nodiscard]] uint32_t WriteFloat(float** channels, uint32_t frames) override;
    // Only a song that is never split takes a copy from file to file: the
    // parts' sizes are checked at every write, and a copy's large pieces
    // would end them elsewhere.
    [[nodiscard]] uint32_t CopyDsdFrom(CAudioPlayerInput& reader, uint32_t bytesPerChannel) override;
    bool HasWriteError() const override;
    // Hands the tag to the files now (and to every later part when it starts).
    void Finish() override;

    int32_t GetPartCount() const { return partCount_; }
    const std::string& GetFormatName() const { return formatName_; }
    // Every file closed so far, under the name it ended with.
    const std::vector<std::string>& GetClosedFiles() const { return closedFiles_; }

protected:
    // The split check before a write: false when the next part cannot start.
    bool CheckSplit();
    CChannelGroupWrite* GetGroup() const { return group_.get(); }
    const std::string& GetBasePath() const { return basePath_; }
    const std::string& GetExtension() const { return extension_; }

private:
    std::string formatName_;
    std::unique_ptr<CChannelGroupWrite> group_;
    int32_t partCount_ = 0;
    int32_t lastNumber_ = 0;  // the last number a part was given
    std::string extension_;
    uint32_t sampleRate_;
    uint16_t bits_;
    uint16_t channels_;
    int32_t quality_;
    int64_t splitSize_ = kNoSplit;
    uint16_t channelsPerFile_;
    int64_t samplesBefore_ = 0;
    bool finished_ = false;
    std::string basePath_;
    std::vector<std::string> closedFiles_;
    // What Discard deletes: the base each closed part's files ended under,
    // and single files of a part whose files did not all get their new names.
    std::vector<std::string> closedBases_;
    std::vector<std::string> strayFiles_;
};

}  // namespace Lumivex
