#pragma once
// A file on disk through POSIX descriptors with 64-bit positions. Reads,
// writes and position changes are serialised by the object's lock.
//
// Reads are buffered: parsers ask for a few bytes at a time (chunk headers,
// tag frames), and one system call for each made opening a file cost more
// than parsing it. Small reads are served from a block read ahead; a read at
// least as large as the block goes straight to the caller's memory, and a
// seek inside the block moves only the cursor. Bytes appended to the file
// after the block was read are always seen; bytes another writer changes
// inside a block already read are seen after a seek outside it. Writes are
// not buffered: before one, the descriptor is moved back to the logical
// position and the block is dropped. The descriptor's own position is ahead
// of Tell() while a block is held, so position-free calls on GetHandle()
// (pwrite, ftruncate) are the only direct uses that stay correct.
#include <shared/audiofile/CAbstractFile.h>
#include <shared/signal/lock/CCriticalSection.h>

#include <memory>

class CBinaryFile64Base : public CAbstractFile {
public:
    explicit CBinaryFile64Base(bool writable);
    ~CBinaryFile64Base() override;

    bool IsOpen() override { return handle_ != -1; }
    int64_t GetSize() override;
    int Close() override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() override;
    int64_t SeekToEnd() override { return Seek(0, 2); }
    int64_t Skip(int64_t delta) override;
    bool GetLastWriteTime(char date[11], char time[9]) override;
    int64_t GetRangeEnd(int64_t start, int64_t length) override;

    // Writable objects create or truncate the file (mode 0644); read-only
    // objects open an existing file. Only regular files are opened, and a
    // named pipe or device never blocks the call. Returns the descriptor, -1
    // on failure (the path is then emptied).
    virtual int Open(const char* path);
    int GetHandle() const { return handle_; }
    // Appends `bytes` of another file, from `sourceOffset` of the open
    // descriptor `source`, at the position, without moving them through this
    // process where the kernel can copy between the files itself (falling
    // back to reads and writes of up to 1 MiB). Returns the bytes that
    // reached this file: fewer after a write error or at the source's end.
    uint64_t CopyFromFile(int source, int64_t sourceOffset, uint64_t bytes);

    class Factory : public CAbstractFile::Factory {
    public:
        explicit Factory(std::string path) : path(std::move(path)) {}
        CAbstractFile* Create() const override;
        bool writable = false;
        std::string path;
    };

    // Fills the placeholders, then the file's modification time in local time.
    static bool LastWriteTimeOf(const std::string& path, char date[11], char time[9]);

    static constexpr uint32_t kReadBlockBytes = 16 * 1024;

private:
    // Puts the descriptor at the logical position and forgets the block;
    // false when the descriptor could not be moved (nothing changes then).
    bool DropReadBlock();
    int64_t SeekLocked(int64_t offset, int origin);

    int handle_ = -1;
    bool kernelCopyRefused_ = false;  // the file systems cannot copy between these files
    std::unique_ptr<uint8_t[]> copyBuffer_;  // the fallback's, allocated at its first use
    // The block: readBlock_[0, blockBytes_) holds the file's bytes from
    // blockStart_ on; the logical position is blockStart_ + blockCursor_ and
    // the descriptor stands at blockStart_ + blockBytes_.
    std::unique_ptr<uint8_t[]> readBlock_;
    int64_t blockStart_ = 0;
    uint32_t blockBytes_ = 0;
    uint32_t blockCursor_ = 0;
    int openFlags_;
    int permissionMode_;
    CCriticalSection lock_;
};

class CBinaryFile64 : public CBinaryFile64Base {
public:
    explicit CBinaryFile64(bool writable) : CBinaryFile64Base(writable) {}
    ~CBinaryFile64() override = default;
};
