#pragma once
// Buffered interleaved PCM shared by the WAV and AIFF readers and writers:
// whole frames move between the file and per-channel int32 or float buffers.
#include <shared/audiofile/AudioFileBase.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace audiofile {

class PcmReadStream {
public:
    void Configure(uint16_t channels, int bits, bool bigEndian, bool floatData, size_t bufferBytes);
    // A file class that unpacks its frames itself; otherwise the configured
    // byte order's unpacking serves.
    using Unpacker = std::function<void(const uint8_t* data, int32_t* const* channels, uint32_t frames,
                                        uint32_t frameOffset)>;
    void SetUnpacker(Unpacker unpack) { unpack_ = std::move(unpack); }
    void Reset();
    void ClearBuffer();
    int64_t Length() const { return blockAlign ? (rangeEnd - rangeStart) / blockAlign : 0; }
    int64_t RangeStartFrames() const { return blockAlign ? (rangeStart - dataStart) / blockAlign : 0; }
    int64_t DataFrames() const { return blockAlign ? (dataEnd - dataStart) / blockAlign : 0; }
    int64_t Position(IAbstractFilePeer& f) const;
    int64_t SetPosition(IAbstractFilePeer& f, int64_t frame);
    // The data starts at `start` and its header claims `claimedBytes` (or an
    // unknown size, which a writer to a pipe leaves behind). It is cut to the
    // whole frames the file holds; reading to the end of a data chunk that
    // claimed more than that sets endOfData.
    void SetData(int64_t start, uint64_t claimedBytes, bool sizeUnknown, int64_t fileSize);
    // start >= end plays to the end of the data.
    void SetRange(IAbstractFilePeer& f, int64_t start, int64_t end);
    uint32_t ReadInt(IAbstractFilePeer& f, int32_t** channels, uint32_t frames, uint32_t offset);
    // Float files deliver their samples unchanged; integer files are scaled.
    uint32_t ReadFloat(IAbstractFilePeer& f, float** channels, uint32_t frames, uint32_t offset);

    int64_t dataStart = 0, dataEnd = 0, rangeStart = 0, rangeEnd = 0;
    uint32_t blockAlign = 0;
    bool endOfData = false;

private:
    // Fills the buffer; false when nothing more can come.
    bool Refill(IAbstractFilePeer& f);
    void Unpack(const uint8_t* src, int32_t* const* channels, uint32_t frames, uint32_t frameOffset) const;
    template <typename Sample, typename Deliver>
    uint32_t Read(IAbstractFilePeer& f, Sample** channels, uint32_t frames, uint32_t offset, Deliver deliver);

    uint16_t channels_ = 0;
    int bits_ = 16;
    bool bigEndian_ = false;
    bool floatData_ = false;
    bool cutShort_ = false;  // the file holds less than its header claims
    std::vector<uint8_t> buffer_;
    uint32_t fill_ = 0, index_ = 0;
    std::vector<int32_t*> shifted_;
    Unpacker unpack_;
};

// Packs frames into a buffer and writes whole buffers; counts only bytes that
// reached the file and refuses data past a size limit.
class PcmWriteStream {
public:
    void Configure(uint16_t channels, int bits, bool bigEndian, bool floatData, size_t bufferBytes, int64_t dataStart,
                   uint64_t maxDataBytes);
    void Reset();
    // Frames accepted; 0 after a write error or at the size limit.
    [[nodiscard]] uint32_t WriteInt(CAbstractFile& f, int32_t* const* channels, uint32_t frames);
    [[nodiscard]] uint32_t WriteFloat(CAbstractFile& f, float* const* channels, uint32_t frames);
    bool Flush(CAbstractFile& f);
    int64_t WrittenFrames() const;
    uint64_t DataBytes() const { return written_; }
    bool Failed() const { return failed_; }
    bool AtLimit() const { return atLimit_; }

private:
    template <typename Sample, typename Pack>
    uint32_t Write(CAbstractFile& f, Sample* const* channels, uint32_t frames, Pack pack);

    uint16_t channels_ = 0;
    int bits_ = 16;
    bool bigEndian_ = false;
    bool floatData_ = false;
    uint32_t blockAlign_ = 0;
    std::vector<uint8_t> buffer_;
    uint32_t fill_ = 0;
    uint64_t written_ = 0;
    uint64_t maxDataBytes_ = 0;
    bool failed_ = false;
    bool atLimit_ = false;
    std::vector<int32_t> scratch_;
    std::vector<const int32_t*> scratchPtrs_;
};

}  // namespace audiofile
