#pragma once
// Builds a chunk in memory before it is written: writes go to a cursor, and a
// builder patches size fields by moving the cursor back and forth.
#include <cstdint>
#include <vector>

class CBinaryFileWriteBuffer {
public:
    CBinaryFileWriteBuffer() = default;
    virtual ~CBinaryFileWriteBuffer() = default;

    // Little-endian here; big-endian in the IFF and ID3 builders.
    virtual void AppendUInt(uint64_t value, int n);
    virtual void Begin() {
        bytes.clear();
        cursor = 0;
    }
    uint32_t AppendBytes(const void* data, uint32_t n);

    uint32_t GetCursor() const { return cursor; }
    void SetCursor(uint32_t position) { cursor = position; }
    void SetCursorToEnd() { cursor = static_cast<uint32_t>(bytes.size()); }
    const std::vector<uint8_t>& GetBytes() const { return bytes; }
    uint32_t GetLength() const { return static_cast<uint32_t>(bytes.size()); }

protected:
    void AppendUIntBE(uint64_t value, int n);
    // Grows the buffer (new bytes zero) so that n bytes fit at the cursor.
    uint8_t* Reserve(uint32_t n);

    std::vector<uint8_t> bytes;
    uint32_t cursor = 0;
};

// Base of the builders whose formats are big-endian.
class CBinaryFileWriteBufferBE : public CBinaryFileWriteBuffer {
public:
    void AppendUInt(uint64_t value, int n) override { AppendUIntBE(value, n); }
};
