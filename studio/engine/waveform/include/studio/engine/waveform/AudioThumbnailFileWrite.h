#pragma once
// Writes one waveform overview file: points are buffered, appended in batches,
// and every batch rewrites the header, so a file cut off at any moment is
// consistent up to its last flush.
#include <shared/audiofile/CAbstractFile.h>
#include <cstdint>
#include <memory>

namespace Nerix {

class AudioThumbnailFileWrite {
public:
    explicit AudioThumbnailFileWrite(uint32_t capacityPoints);
    virtual ~AudioThumbnailFileWrite();
    AudioThumbnailFileWrite(const AudioThumbnailFileWrite&) = delete;
    AudioThumbnailFileWrite& operator=(const AudioThumbnailFileWrite&) = delete;

    // Writes into a file the caller owns; 2 when the file is null, else 0.
    int attach(CAbstractFile* file, uint32_t sampleRate);
    // Creates (or truncates) a disk file of its own; 2 when that fails, else 0.
    int open(const char* path, uint32_t sampleRate);
    // Levels on the overview scale (1.0 = full scale); ignored without an open file.
    void addPoint(float maximum, float minimum);
    // Appends the buffered points and rewrites the header. The header counts
    // only whole points that reached the file; after a failed write nothing
    // more is appended. False once any write failed.
    [[nodiscard]] bool flush();
    [[nodiscard]] bool writeHeader();
    // Flushes and closes (an own file); false when a write or the close failed.
    [[nodiscard]] bool close();
    bool hasWriteError() const { return failed_; }

    bool hasOpenFile() const { return file_ != nullptr && file_->IsOpen(); }
    uint32_t bufferedPoints() const { return buffered_; }
    uint64_t pointCount() const { return pointCount_; }
    uint32_t samplesPerPoint() const { return samplesPerPoint_; }
    uint32_t sampleRate() const { return sampleRate_; }

    // The stored 16-bit pair for a pair of levels; never equal values.
    static void Quantise(float maximum, float minimum, int16_t& max16, int16_t& min16);

private:
    void begin(uint32_t sampleRate);

    CAbstractFile* file_ = nullptr;
    bool ownsFile_ = false;
    std::unique_ptr<uint8_t[]> points_;  // 4 bytes per point, as stored
    uint32_t capacity_;
    uint32_t buffered_ = 0;
    uint64_t pointCount_ = 0;   // points added
    uint64_t storedPoints_ = 0; // points that reached the file
    bool failed_ = false;
    uint32_t samplesPerPoint_ = 14112;
    uint32_t sampleRate_ = 2822400;
};

}  // namespace Nerix
