#pragma once
// Files held in memory: a growable buffer saved to disk in one write, and a
// fixed view of a block owned by the caller.
#include <shared/audiofile/CAbstractFile.h>
#include <shared/signal/lock/CCriticalSection.h>

#include <memory>

class CMemoryFile : public CAbstractFile {
public:
    class CharVector {
    public:
        CharVector(int64_t capacity, int32_t quantum);
        ~CharVector();
        CharVector(const CharVector&) = delete;
        CharVector& operator=(const CharVector&) = delete;
        // Grows to hold n bytes in steps of the quantum; false (unchanged) on failure.
        bool Reserve(int64_t n);
        uint8_t* data = nullptr;
        int64_t size = 0;
        int64_t capacity = 0;
        int32_t quantum;
        CCriticalSection lock;
    };

    explicit CMemoryFile(int capacity);
    ~CMemoryFile() override = default;

    // Reserves capacity (the construction capacity when negative), empties the file and opens it.
    CharVector* Open(int64_t capacity);
    bool IsOpen() override { return isOpen_; }
    int64_t GetSize() override { return buffer_->size; }
    int Close() override {
        isOpen_ = false;
        return 0;
    }
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    int64_t SeekToEnd() override { return Seek(0, 2); }
    int64_t Skip(int64_t delta) override;
    bool GetLastWriteTime(char date[11], char time[9]) override;
    int64_t GetRangeEnd(int64_t start, int64_t length) override;
    // One Write of the whole content; true when every byte was written.
    bool SaveTo(CAbstractFile* file);
    const uint8_t* Data() const { return buffer_->data; }
    // For readers on other threads while a writer appends: copies up to
    // `bytes` from `offset` under the buffer's lock, without touching the
    // file's position, and returns how many it copied.
    uint32_t ReadAt(int64_t offset, void* destination, uint32_t bytes) const;
    int64_t ContentSize() const;

private:
    std::unique_ptr<CharVector> buffer_;
    bool isOpen_ = false;
    int64_t position_ = 0;
    CCriticalSection lock_;
    int64_t initialCapacity_;
};

class CMemoryBlockFile : public CAbstractFile {
public:
    CMemoryBlockFile() : CAbstractFile(true) {}
    // Attaches the caller's block; it is neither copied nor freed.
    void Open(void* block, int32_t size);
    bool IsOpen() override { return block_ != nullptr; }
    int64_t GetSize() override { return size_; }
    int Close() override { return 0; }
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    int64_t SeekToEnd() override { return Seek(0, 2); }
    int64_t Skip(int64_t delta) override;
    bool GetLastWriteTime(char date[11], char time[9]) override;
    int64_t GetRangeEnd(int64_t start, int64_t length) override;

private:
    uint8_t* block_ = nullptr;
    int32_t size_ = 0;
    int32_t position_ = 0;
    CCriticalSection lock_;
};
