/*
 * Presents a memory buffer as a file, with a disk file behind it. Reads and writes touch only the
 * memory; in write mode the disk receives its contents at Close, while in read mode
 * loadIntoMemory() must fill the memory after Open. Other threads use readAt and contentSize,
 * which go through the content's lock instead of the shared position.
 */
#include <studio/engine/waveform/WaveformFile.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Nerix {

WaveformFile::WaveformFile(bool writeMode)
    : CAbstractFile(writeMode),
      writeMode_(writeMode),
      copyOnClose_(writeMode),
      memory_(std::make_unique<CMemoryFile>(kInitialBytes)),
      disk_(std::make_unique<CBinaryFile64>(writeMode)) {}

WaveformFile::~WaveformFile() { (void)Close(); }  // a destructor has no one to report a failed write to

// The memory is opened even if the disk file cannot be, so the result and IsOpen() reflect the
// disk as well.
int WaveformFile::Open(const char* path) {
    if (!memory_ || !disk_) return -1;
    content_ = memory_->Open(kReservedBytes);
    const int result = disk_->Open(path);
    path_ = disk_->GetPath();
    return result;
}

bool WaveformFile::IsOpen() { return memory_->IsOpen() && disk_->IsOpen(); }
int64_t WaveformFile::GetSize() { return memory_->GetSize(); }

int WaveformFile::Close() {
    int result = 0;
    if (memory_->IsOpen()) {
        // A failed save does not return early: the disk file still gets closed, and either failure
        // makes the result -1.
        memory_->Close();
        if (copyOnClose_ && disk_->IsOpen() && !memory_->SaveTo(disk_.get())) result = -1;
    }
    if (disk_->IsOpen() && disk_->Close() != 0) result = -1;
    return result;
}

uint32_t WaveformFile::Read(void* buffer, uint32_t bytes) { return memory_->Read(buffer, bytes); }
// Success here says nothing about the disk; a full disk first shows in the result of Close.
uint32_t WaveformFile::Write(const void* buffer, uint32_t bytes) { return memory_->Write(buffer, bytes); }

// In read mode both positions move and the disk's is returned; in write mode the disk is left
// untouched until Close.
int64_t WaveformFile::Seek(int64_t offset, int origin) {
    const int64_t r = memory_->Seek(offset, origin);
    return writeMode_ ? r : disk_->Seek(offset, origin);
}
int64_t WaveformFile::Tell() {
    const int64_t r = memory_->Tell();
    return writeMode_ ? r : disk_->Tell();
}
int64_t WaveformFile::SeekToEnd() {
    const int64_t r = memory_->SeekToEnd();
    return writeMode_ ? r : disk_->SeekToEnd();
}
int64_t WaveformFile::Skip(int64_t delta) {
    const int64_t r = memory_->Skip(delta);
    return writeMode_ ? r : disk_->Skip(delta);
}

// No time is available: both buffers are filled with placeholders, and false tells the caller so.
bool WaveformFile::GetLastWriteTime(char date[11], char time[9]) {
    std::copy(kDatePlaceholder, kDatePlaceholder + 11, date);
    std::copy(kTimePlaceholder, kTimePlaceholder + 9, time);
    return false;
}

int64_t WaveformFile::GetRangeEnd(int64_t start, int64_t length) {
    const int64_t size = GetSize();
    // A negative length means up to the end. Otherwise the end is capped: start 900 and length 200
    // in 1000 bytes give 1000.
    if (length < 0) return size;
    return std::min(size, start + length);
}

uint32_t WaveformFile::readAt(int64_t offset, void* destination, uint32_t bytes) const {
    if (content_ == nullptr || offset < 0) return 0;
    // Keeps data and size matched while copying, as the writer may be appending. Near the end the
    // copy is short: 52 bytes asked at offset 90 of 100 return 10.
    std::lock_guard guard(content_->lock);
    if (offset >= content_->size) return 0;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(bytes, content_->size - offset));
    std::memcpy(destination, content_->data + offset, n);
    return n;
}

int64_t WaveformFile::contentSize() const {
    if (content_ == nullptr) return 0;
    std::lock_guard guard(content_->lock);
    return content_->size;
}

// Appends at the memory's current position, so call it right after Open, and seek before reading
// since the position ends up behind the data.
bool WaveformFile::loadIntoMemory() {
    if (!disk_->IsOpen() || !memory_->IsOpen()) return false;
    disk_->Seek(0, 0);
    const int64_t size = disk_->GetSize();
    uint8_t chunk[kLoadChunkBytes];
    while (disk_->Tell() < size) {
        const uint32_t got = disk_->Read(chunk, kLoadChunkBytes);
        // Without this, a read that delivers nothing before the expected end would loop forever.
        if (got == 0) return false;
        if (memory_->Write(chunk, got) != got) return false;
    }
    return true;
}

}  // namespace Nerix
