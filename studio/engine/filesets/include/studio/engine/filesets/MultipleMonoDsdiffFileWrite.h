#pragma once
// Records one multichannel stream into one mono DSDIFF file per channel.
// A track file is never overwritten: adding a path that already exists fails.
#include <shared/audiofile/CDsdiffFile.h>
#include <studio/engine/transport/ClosableRecorderOutput.h>
#include <memory>
#include <vector>

namespace Nerix {

class MultipleMonoDsdiffFileWrite : public ClosableRecorderOutput {
public:
    explicit MultipleMonoDsdiffFileWrite(uint32_t sampleRate) : sampleRate_(sampleRate) {}
    ~MultipleMonoDsdiffFileWrite() override;

    // False when the file exists already or cannot be created.
    bool addFile(const char* path);
    // Finishes every file's header; false when any file had a write error.
    bool closeAll() override;
    // Throws the take away: every open file is closed and deleted.
    void Discard() override;
    uint32_t GetSampleRate() override { return sampleRate_; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(writers_.size()); }
    uint16_t GetBitsPerSample() override { return 1; }
    bool IsFloat() override { return false; }
    // The smallest count any track accepted: 0 once a track could not be
    // written (full disk, size limit), so the recorder sees the failure.
    [[nodiscard]] uint32_t WriteDsd(uint8_t** channels, uint32_t bits) override;
    [[nodiscard]] uint32_t WriteInt(int32_t**, uint32_t) override { return 0; }
    [[nodiscard]] uint32_t WriteFloat(float**, uint32_t) override { return 0; }

    CDsdiffFileWrite* writer(uint16_t channel) { return writers_[channel].get(); }

private:
    uint32_t sampleRate_;
    std::vector<std::unique_ptr<CDsdiffFileWrite>> writers_;
};

}  // namespace Nerix
