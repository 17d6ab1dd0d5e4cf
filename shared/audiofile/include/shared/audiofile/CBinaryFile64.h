#pragma once
// A file on disk through POSIX descriptors with 64-bit positions. Reads and
// position queries are serialised by the object's lock; the layer does no
// buffering of its own.
#include <shared/audiofile/CAbstractFile.h>
#include <shared/signal/lock/CCriticalSection.h>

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

    class Factory : public CAbstractFile::Factory {
    public:
        explicit Factory(std::string path) : path(std::move(path)) {}
        CAbstractFile* Create() const override;
        bool writable = false;
        std::string path;
    };

    // Fills the placeholders, then the file's modification time in local time.
    static bool LastWriteTimeOf(const std::string& path, char date[11], char time[9]);

private:
    int handle_ = -1;
    int openFlags_;
    int permissionMode_;
    CCriticalSection lock_;
};

class CBinaryFile64 : public CBinaryFile64Base {
public:
    explicit CBinaryFile64(bool writable) : CBinaryFile64Base(writable) {}
    ~CBinaryFile64() override = default;
};
