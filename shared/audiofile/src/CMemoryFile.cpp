/*
 * Gives memory the interface of a file. CMemoryFile works on a buffer of its own that grows as
 * Write needs it, CMemoryBlockFile on a block of fixed size that the caller hands in. Both keep a
 * position that Read and Write advance and Seek clamps to the content. In CMemoryFile the methods
 * that need both locks take lock_ first and the buffer's lock second; keep that order, or two
 * threads can block each other.
 */
#include <shared/audiofile/CMemoryFile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
void FillPlaceholders(char date[11], char time[9]) {
    std::memcpy(date, CAbstractFile::kDatePlaceholder, 11);
    std::memcpy(time, CAbstractFile::kTimePlaceholder, 9);
}

int64_t ClampedRangeEnd(int64_t start, int64_t length, int64_t size) {
    if (length < 0) return size;
    // Comparing with the space left avoids the sum start + length, which could overflow. With
    // start 100 and size 120, a length of 10 ends at 110 and a length of 50 at 120.
    return length < size - start ? start + length : size;
}
}  // namespace

CMemoryFile::CharVector::CharVector(int64_t initial, int32_t step) : quantum(step > 0 ? step : 4096) {
    Reserve(initial);
}

CMemoryFile::CharVector::~CharVector() { std::free(data); }

bool CMemoryFile::CharVector::Reserve(int64_t n) {
    std::lock_guard guard(lock);
    if (n <= capacity) return true;
    // Rounds up to whole blocks: with a quantum of 4096, a request for 5000 bytes gives 2 blocks,
    // or 8192 bytes.
    const int64_t blocks = (n + quantum - 1) / quantum;
    const int64_t want = blocks * quantum;
    if (want <= 0 || static_cast<uint64_t>(want) > SIZE_MAX / 2) return false;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid,
    // and data must still point to it. A successful one may move the block, so addresses taken
    // from data earlier no longer hold.
    void* grown = std::realloc(data, static_cast<size_t>(want));
    if (grown == nullptr) return false;
    data = static_cast<uint8_t*>(grown);
    capacity = want;
    return true;
}

CMemoryFile::CMemoryFile(int capacity)
    : CAbstractFile(true), buffer_(std::make_unique<CharVector>(capacity, capacity)), initialCapacity_(capacity) {}

CMemoryFile::CharVector* CMemoryFile::Open(int64_t capacity) {
    std::lock_guard guard(lock_);
    buffer_->Reserve(capacity < 0 ? initialCapacity_ : capacity);
    // Only the content is dropped; memory already reserved stays for reuse.
    buffer_->size = 0;
    position_ = 0;
    isOpen_ = true;
    return buffer_.get();
}

uint32_t CMemoryFile::Read(void* buffer, uint32_t bytes) {
    std::lock_guard guard(lock_);
    std::lock_guard bufferGuard(buffer_->lock);
    const int64_t left = buffer_->size - position_;
    const uint32_t n = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(bytes, left));
    if (n > 0) std::memcpy(buffer, buffer_->data + position_, n);
    position_ += n;
    return n;
}

uint32_t CMemoryFile::ReadAt(int64_t offset, void* destination, uint32_t bytes) const {
    std::lock_guard guard(buffer_->lock);
    if (offset < 0 || offset >= buffer_->size) return 0;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(bytes, buffer_->size - offset));
    std::memcpy(destination, buffer_->data + offset, n);
    return n;
}

int64_t CMemoryFile::ContentSize() const {
    std::lock_guard guard(buffer_->lock);
    return buffer_->size;
}

uint32_t CMemoryFile::Write(const void* buffer, uint32_t bytes) {
    std::lock_guard guard(lock_);
    const int64_t end = position_ + bytes;
    // Reserve takes the buffer's lock itself, so it has to finish before the guard below.
    buffer_->Reserve(end);  // on failure only what fits is copied
    std::lock_guard bufferGuard(buffer_->lock);
    // If growth failed with capacity 4096 and position 4000, a write of 200 bytes stores 96 and
    // returns 96.
    const int64_t room = buffer_->capacity - position_;
    const uint32_t n = room <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(bytes, room));
    if (n > 0) std::memcpy(buffer_->data + position_, buffer, n);
    position_ += n;
    if (position_ > buffer_->size) buffer_->size = position_;
    return n;
}

int64_t CMemoryFile::Seek(int64_t offset, int origin) {
    std::lock_guard guard(lock_);
    // An origin other than 0 or 1 counts backwards from the end: with size 100, an offset of 10
    // leads to 90.
    int64_t p = origin == 0 ? offset : origin == 1 ? position_ + offset : buffer_->size - offset;
    position_ = std::clamp<int64_t>(p, 0, buffer_->size);
    return position_;
}

int64_t CMemoryFile::Tell() {
    std::lock_guard guard(lock_);
    return position_;
}

int64_t CMemoryFile::Skip(int64_t delta) { return Seek(Tell() + delta, 0); }

bool CMemoryFile::GetLastWriteTime(char date[11], char time[9]) {
    FillPlaceholders(date, time);
    return false;
}

int64_t CMemoryFile::GetRangeEnd(int64_t start, int64_t length) { return ClampedRangeEnd(start, length, GetSize()); }

bool CMemoryFile::SaveTo(CAbstractFile* file) {
    if (file == nullptr) return false;
    std::lock_guard guard(buffer_->lock);
    int64_t done = 0;
    while (done < buffer_->size) {
        // Write takes a 32-bit count, so large content goes out in pieces of at most 1 GiB.
        const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(buffer_->size - done, 0x40000000));
        const uint32_t written = file->Write(buffer_->data + done, chunk);
        done += written;
        if (written != chunk) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
void CMemoryBlockFile::Open(void* block, int32_t size) {
    std::lock_guard guard(lock_);
    block_ = static_cast<uint8_t*>(block);
    // A null block gets size 0, and a negative size becomes 0, so the clamp in Seek has a valid
    // range.
    size_ = block_ ? std::max<int32_t>(size, 0) : 0;
    position_ = 0;
}

uint32_t CMemoryBlockFile::Read(void* buffer, uint32_t bytes) {
    std::lock_guard guard(lock_);
    if (!block_) return 0;
    // The position stays between 0 and size_, so the difference is not negative. At the end of the
    // block n is 0.
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(bytes, size_ - position_));
    if (n > 0) std::memcpy(buffer, block_ + position_, n);
    position_ += static_cast<int32_t>(n);
    return n;
}

uint32_t CMemoryBlockFile::Write(const void* buffer, uint32_t bytes) {
    std::lock_guard guard(lock_);
    if (!block_) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(bytes, size_ - position_));
    if (n > 0) std::memcpy(block_ + position_, buffer, n);
    position_ += static_cast<int32_t>(n);
    return n;
}

int64_t CMemoryBlockFile::Seek(int64_t offset, int origin) {
    std::lock_guard guard(lock_);
    const int64_t p = origin == 0 ? offset : origin == 1 ? position_ + offset : size_ - offset;
    position_ = static_cast<int32_t>(std::clamp<int64_t>(p, 0, size_));
    return position_;
}

int64_t CMemoryBlockFile::Tell() {
    std::lock_guard guard(lock_);
    return position_;
}

int64_t CMemoryBlockFile::Skip(int64_t delta) { return Seek(Tell() + delta, 0); }

bool CMemoryBlockFile::GetLastWriteTime(char date[11], char time[9]) {
    FillPlaceholders(date, time);
    return false;
}

int64_t CMemoryBlockFile::GetRangeEnd(int64_t start, int64_t length) {
    return ClampedRangeEnd(start, length, size_);
}
