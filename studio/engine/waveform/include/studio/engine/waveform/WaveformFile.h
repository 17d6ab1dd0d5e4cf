#pragma once
// The waveform file a recording writes into and the track views read from
// while it grows: the whole file lives in memory (room for 10.5 hours of
// points, so it never grows during a recording) and reaches the disk in one
// write when it is closed. In read mode the disk file is loaded into memory.
#include <shared/audiofile/CBinaryFile64.h>
#include <shared/audiofile/CMemoryFile.h>
#include <memory>

namespace Nerix {

class WaveformFile : public CAbstractFile {
public:
    static constexpr int kInitialBytes = 2880000;
    static constexpr int64_t kReservedBytes = 30240000;  // 7,560,000 points
    static constexpr uint32_t kLoadChunkBytes = 1024;

    explicit WaveformFile(bool writeMode);
    ~WaveformFile() override;

    // The disk file's result: its descriptor, or -1.
    int Open(const char* path);
    bool IsOpen() override;
    int64_t GetSize() override;
    // Writes the memory copy to disk in write mode; -1 when that failed.
    [[nodiscard]] int Close() override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    int64_t SeekToEnd() override;
    int64_t Skip(int64_t delta) override;
    bool GetLastWriteTime(char date[11], char time[9]) override;
    int64_t GetRangeEnd(int64_t start, int64_t length) override;

    // Copies the disk file into the memory copy; false on a read error.
    bool loadIntoMemory();
    const CMemoryFile& memory() const { return *memory_; }
    // For readers on other threads (the track views): copies from the memory
    // copy without touching the writer's position.
    uint32_t readAt(int64_t offset, void* destination, uint32_t bytes) const;
    int64_t contentSize() const;

private:
    bool writeMode_;
    bool copyOnClose_;
    std::unique_ptr<CMemoryFile> memory_;
    std::unique_ptr<CBinaryFile64> disk_;
    CMemoryFile::CharVector* content_ = nullptr;
};

}  // namespace Nerix
