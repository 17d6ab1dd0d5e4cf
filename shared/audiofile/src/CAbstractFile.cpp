/*
 * Moves integers of zero to eight bytes in either byte order, between uint64_t values and a file
 * or a growing memory buffer. The file helpers go through Read and Write, while the buffer helpers
 * reserve room, store at the cursor and then advance it. A caller can therefore build a chunk in
 * order and later move the cursor back to patch a size.
 */
#include <shared/audiofile/AudioHelpers.h>
#include <shared/audiofile/CAbstractFile.h>
#include <shared/audiofile/CBinaryFileWriteBuffer.h>

#include <algorithm>
#include <cstring>

namespace {
int ClampBytes(int n) { return std::clamp(n, 0, 8); }
}  // namespace

// Bytes that a short read does not deliver stay zero from the initialiser, and the caller gets no
// error.
uint64_t CAbstractFile::ReadUIntLE(int n) {
    uint8_t b[8] = {};
    n = ClampBytes(n);
    Read(b, static_cast<uint32_t>(n));
    return audiofile::BytesToUIntLE(b, n);
}

uint64_t CAbstractFile::ReadUIntBE(int n) {
    uint8_t b[8] = {};
    n = ClampBytes(n);
    Read(b, static_cast<uint32_t>(n));
    return audiofile::BytesToUIntBE(b, n);
}

uint32_t CAbstractFile::WriteUIntLE(uint64_t value, int n) {
    uint8_t b[8];
    n = ClampBytes(n);
    audiofile::UIntToBytesLE(value, b, n);
    return Write(b, static_cast<uint32_t>(n));
}

uint32_t CAbstractFile::WriteUIntBE(uint64_t value, int n) {
    uint8_t b[8];
    n = ClampBytes(n);
    audiofile::UIntToBytesBE(value, b, n);
    return Write(b, static_cast<uint32_t>(n));
}

// ---------------------------------------------------------------------------
uint8_t* CBinaryFileWriteBuffer::Reserve(uint32_t n) {
    const size_t end = size_t{cursor} + n;
    // Grows only past the end: with 12 bytes held, 8 bytes at cursor 4 overwrite in place.
    if (end > bytes.size()) bytes.resize(end, 0);
    return bytes.data() + cursor;
}

void CBinaryFileWriteBuffer::AppendUInt(uint64_t value, int n) {
    n = ClampBytes(n);
    audiofile::UIntToBytesLE(value, Reserve(static_cast<uint32_t>(n)), n);
    cursor += static_cast<uint32_t>(n);
}

void CBinaryFileWriteBuffer::AppendUIntBE(uint64_t value, int n) {
    n = ClampBytes(n);
    audiofile::UIntToBytesBE(value, Reserve(static_cast<uint32_t>(n)), n);
    cursor += static_cast<uint32_t>(n);
}

uint32_t CBinaryFileWriteBuffer::AppendBytes(const void* data, uint32_t n) {
    if (n == 0) return 0;
    std::memcpy(Reserve(n), data, n);
    cursor += n;
    return n;
}
