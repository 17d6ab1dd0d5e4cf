#pragma once
// Readers of the preset data file and of the WAVE impulse responses it holds:
// a plain binary file, a memory block, and a RIFF/WAVE parser over a memory
// block that accepts 16-, 24- and 32-bit integer or 32-bit float PCM, mono or
// stereo, and delivers left-justified 32-bit integers or floats per channel.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <platform/files/SafeFiles.h>

namespace mastrix {

class BinaryFileRead {
public:
    BinaryFileRead() = default;
    virtual ~BinaryFileRead();
    BinaryFileRead(const BinaryFileRead&) = delete;
    BinaryFileRead& operator=(const BinaryFileRead&) = delete;

    // Opens a regular file whose length fits the 32-bit length.
    virtual bool Open(const char* path);
    virtual void Close();
    // Little-endian; bytes missing at the end of the file read as 0.
    virtual uint16_t ReadU16();
    virtual uint32_t ReadU32();

    // Opens only a regular file of at most maxBytes. The name may be
    // anything by the time it is opened: a folder (fopen takes it, and its
    // length reads as 2^63-1), a pipe without a writer (fopen waits for one
    // for ever) or a device that never ends. These are refused without
    // blocking, and GetRefusal() then says why.
    bool Open(const char* path, uint64_t maxBytes);
    platform::files::FileRefusal GetRefusal() const { return refusal_; }

    // Bytes copied, fewer at the end of the file.
    size_t Read(void* destination, size_t length);
    int32_t GetLength() const { return length_; }
    const std::string& GetPath() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int32_t length_ = 0;
    platform::files::FileRefusal refusal_ = platform::files::FileRefusal::none;
};

class MemoryBlockFileRead {
public:
    MemoryBlockFileRead() = default;
    virtual ~MemoryBlockFileRead() = default;

    // The block is not owned. True if data is not null.
    virtual bool Open(const uint8_t* data, uint32_t size);
    // Nothing more can be read; the data pointer is kept.
    virtual void Close();
    virtual bool IsOpen() const { return data_ != nullptr; }
    virtual uint16_t ReadU16();
    virtual uint32_t ReadU32();

    uint32_t Read(void* destination, uint32_t length);
    // Size of the chunk with this identifier, the position at its data; 0 when absent.
    uint32_t FindChunk(const char fourCC[4]);
    uint32_t GetPosition() const;
    void SetPosition(uint32_t position);
    uint32_t GetSize() const { return size_; }

protected:
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t position_ = 0;
    mutable std::mutex mutex_;

private:
    uint32_t readLittleEndian(uint32_t bytes);
};

class MemoryBlockWavFileRead : public MemoryBlockFileRead {
public:
    static constexpr uint32_t kStagingBytes = 6144;

    MemoryBlockWavFileRead() { ResetFormat(); }

    // Opens the block and parses the header; any header problem closes the
    // block and gives false, its text in LastError().
    bool Open(const uint8_t* data, uint32_t size) override;
    void Close() override;

    // Frames delivered per channel; past the data the rest is zeroed.
    uint32_t ReadInt(int32_t* const* channels, uint32_t count);
    // ReadInt, then integers to floats (v x 2^-31); float files as they are.
    uint32_t ReadFloat(float* const* channels, uint32_t count);

    uint16_t GetFormatTag() const { return formatTag_; }
    uint32_t GetSampleRate() const { return sampleRate_; }
    uint16_t GetBitsPerSample() const { return bitsPerSample_; }
    uint16_t GetChannels() const { return channels_; }
    uint16_t GetBlockAlign() const { return blockAlign_; }
    uint32_t GetFrameCount() const { return frameCount_; }
    uint32_t GetDataStart() const { return dataStart_; }
    uint32_t GetDataEnd() const { return dataEnd_; }
    const std::string& LastError() const { return lastError_; }

private:
    void Parse();
    void ResetFormat();

    uint16_t formatTag_ = 1;
    uint32_t sampleRate_ = 44100;
    uint16_t bitsPerSample_ = 16;
    uint16_t channels_ = 1;
    uint16_t blockAlign_ = 2;
    uint32_t dataStart_ = 0;
    uint32_t dataEnd_ = 0;
    uint32_t frameCount_ = 0;
    uint8_t staging_[kStagingBytes] = {};
    uint32_t stagingFill_ = 0;
    uint32_t stagingPos_ = 0;
    std::string lastError_;
};

}  // namespace mastrix
