#pragma once
// The one file interface every reader parses through: a disk file, a growable
// memory file or a caller's memory block. Positions and sizes are 64-bit.
#include <cstdint>
#include <string>

class CAbstractFile {
public:
    explicit CAbstractFile(bool writable) : writable_(writable) {}
    virtual ~CAbstractFile() = default;
    CAbstractFile(const CAbstractFile&) = delete;
    CAbstractFile& operator=(const CAbstractFile&) = delete;

    virtual bool IsOpen() = 0;
    virtual int64_t GetSize() = 0;
    virtual int64_t GetDataSize() { return GetSize(); }
    virtual int Close() = 0;
    // Bytes transferred; 0 at the end of the file or on error.
    virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t bytes) = 0;
    // origin: 0 begin, 1 current, 2 end. New position, -1 on error.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t Tell() = 0;
    virtual int64_t SeekToEnd() = 0;
    // Moves by delta, clamped to [0, size]: skipping never extends a file.
    virtual int64_t Skip(int64_t delta) = 0;
    // date "yyyy-mm-dd" (11 chars with NUL), time "hh:mm:ss" (9); placeholders on failure.
    virtual bool GetLastWriteTime(char date[11], char time[9]) = 0;
    // n is 1..8; bytes missing at the end of the file read as 0.
    virtual uint64_t ReadUIntLE(int n);
    virtual uint64_t ReadUIntBE(int n);
    virtual uint32_t WriteUIntLE(uint64_t value, int n);
    virtual uint32_t WriteUIntBE(uint64_t value, int n);
    // start + length clamped to the size; a negative length means "to the end".
    virtual int64_t GetRangeEnd(int64_t start, int64_t length) = 0;

    class Factory {
    public:
        virtual ~Factory() = default;
        // A newly allocated, opened file, or null.
        virtual CAbstractFile* Create() const = 0;
    };

    const std::string& GetPath() const { return path_; }
    // Paths are UTF-8 already; kept for callers that ask for the multibyte form.
    std::string GetPathMultiByte() const { return path_; }
    bool IsWritable() const { return writable_; }

    static constexpr const char* kDatePlaceholder = "    -  -  ";
    static constexpr const char* kTimePlaceholder = "  :  :  ";

protected:
    std::string path_;
    const bool writable_;
};
