#pragma once
// Plays a project's tracks, one mono DSDIFF file each, as one multichannel
// reader: channel i is file i. Every file must match the first in rate and
// length; a file that does not is left out and the set stays as it was.
#include <studio/engine/filesets/NerixPlayerInput.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <memory>
#include <vector>

namespace Nerix {

class MultipleMonoDsdiffFileRead : public CAudioPlayerInput, public NerixPlayerInput {
public:
    static constexpr uint32_t kEmptySetRate = 2822400;

    MultipleMonoDsdiffFileRead() = default;
    ~MultipleMonoDsdiffFileRead() override;

    // dcOffset: the track's measured offset on the meter scale (full scale 2.0).
    bool addFile(const char* path, float dcOffset);
    void closeAll();

    uint32_t GetSampleRate() override;
    uint16_t GetBitsPerSample() override { return 1; }
    uint16_t GetChannels() override { return static_cast<uint16_t>(readers_.size()); }
    int64_t GetLength() override;
    int64_t GetPosition() override;
    // The first track seeks (clamped to its range); the others follow it.
    int64_t SetPosition(int64_t position) override;
    // The smallest count any track delivered; tracks past their end pad with 0x96.
    uint32_t ReadDsd(uint8_t** channels, uint32_t bits, uint32_t bitOffset) override;
    uint32_t ReadFloat(float** channels, uint32_t samples, uint32_t sampleOffset) override;
    virtual void setReadRange(int64_t start, int64_t end);

    uint16_t getNumChannels() const override { return static_cast<uint16_t>(readers_.size()); }
    uint32_t read(uint8_t* const* destinations, uint32_t bits) override {
        return ReadDsd(const_cast<uint8_t**>(destinations), bits, 0);
    }
    uint32_t getSampleRate() override { return GetSampleRate(); }
    int64_t getLength() override { return GetLength(); }
    int64_t getPosition() override { return GetPosition(); }
    int64_t setPosition(int64_t position) override { return SetPosition(position); }
    uint32_t readAt(uint8_t* const* destinations, uint32_t bits, uint32_t offset) override {
        return ReadDsd(const_cast<uint8_t**>(destinations), bits, offset);
    }
    // 0 for a channel the set does not have.
    float getDcOffset(uint16_t channel) override;
    // The reader of track `channel`'s file (channel < GetChannels()).
    CDsdiffFileRead& track(uint16_t channel) { return *readers_[channel]; }

private:
    static int64_t PlayLength(CDsdiffFileRead& reader);

    std::vector<std::unique_ptr<CDsdiffFileRead>> readers_;
    std::vector<float> dcOffsets_;
};

}  // namespace Nerix
