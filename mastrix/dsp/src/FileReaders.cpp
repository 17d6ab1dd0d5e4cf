/*
 * Supplies sample data and little-endian integers from two sources: a stdio file and a caller's
 * memory block read through a mutex-guarded cursor. The WAVE reader builds on the memory block:
 * opening it parses the header, leaves the cursor at the first sample byte, and later reads pull
 * raw bytes through a staging buffer into one array per channel. Header faults travel as
 * exceptions inside the parser and come out as a false return with a stored message.
 */
#include <mastrix/dsp/FileReaders.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace mastrix {

// ---- plain file ----

BinaryFileRead::~BinaryFileRead() { Close(); }

bool BinaryFileRead::Open(const char* path) { return Open(path, uint64_t{INT32_MAX}); }

// The cap never exceeds INT32_MAX because length_ is an int32_t. Any file already open is closed
// first, so a failed call leaves the reader closed.
bool BinaryFileRead::Open(const char* path, uint64_t maxBytes) {
    Close();
    const int fd = platform::files::openRegularFile(path != nullptr ? path : "",
                                                    std::min<uint64_t>(maxBytes, uint64_t{INT32_MAX}), &refusal_);
    if (fd < 0) return false;
    file_ = ::fdopen(fd, "rb");
    // Once fdopen succeeds, the stream owns the descriptor and fclose releases both; only on
    // failure must fd be closed by hand.
    if (file_ == nullptr) {
        ::close(fd);
        refusal_ = platform::files::FileRefusal::unreadable;
        return false;
    }
    path_ = path;
    std::fseek(file_, 0, SEEK_END);
    length_ = static_cast<int32_t>(std::ftell(file_));
    std::fseek(file_, 0, SEEK_SET);
    return true;
}

void BinaryFileRead::Close() {
    path_.clear();
    length_ = 0;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

size_t BinaryFileRead::Read(void* destination, size_t length) {
    return file_ == nullptr ? 0 : std::fread(destination, 1, length, file_);
}

uint16_t BinaryFileRead::ReadU16() {
    // Zeroed so that bytes missing at the end of the file read as 0: a lone last byte 0x34 gives
    // 0x0034.
    uint8_t b[2] = {};
    Read(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t BinaryFileRead::ReadU32() {
    uint8_t b[4] = {};
    Read(b, 4);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// ---- memory block ----

bool MemoryBlockFileRead::Open(const uint8_t* data, uint32_t size) {
    std::lock_guard guard(mutex_);
    // Only the pointer is kept, so the caller's block must outlive all reading.
    data_ = data;
    size_ = size;
    position_ = 0;
    return data != nullptr;
}

void MemoryBlockFileRead::Close() {
    std::lock_guard guard(mutex_);
    // data_ stays set; the zero size is what makes later reads return nothing.
    size_ = 0;
    position_ = 0;
}

uint32_t MemoryBlockFileRead::GetPosition() const {
    std::lock_guard guard(mutex_);
    return position_;
}

void MemoryBlockFileRead::SetPosition(uint32_t position) {
    std::lock_guard guard(mutex_);
    // Clamping keeps position_ <= size_, so the unsigned size_ - position_ in the reads cannot
    // wrap.
    position_ = std::min(position, size_);
}

uint32_t MemoryBlockFileRead::Read(void* destination, uint32_t length) {
    std::lock_guard guard(mutex_);
    length = std::min(length, size_ - position_);
    if (length > 0) std::memcpy(destination, data_ + position_, length);
    position_ += length;
    return length;
}

uint32_t MemoryBlockFileRead::readLittleEndian(uint32_t bytes) {
    std::lock_guard guard(mutex_);
    const uint32_t n = std::min(bytes, size_ - position_);
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= uint32_t{data_[position_ + i]} << (8 * i);
    position_ += n;
    return v;
}

uint16_t MemoryBlockFileRead::ReadU16() { return static_cast<uint16_t>(readLittleEndian(2)); }
uint32_t MemoryBlockFileRead::ReadU32() { return readLittleEndian(4); }

// Returns the chunk's size with the cursor on its first payload byte, or 0 if the chunk is absent
// or empty. Each turn advances at least the 8 header bytes, and the 64-bit sum stops a huge size
// from wrapping backwards: a 16-byte chunk at 12 leads to 36. The returned size is not checked
// against the block's end.
uint32_t MemoryBlockFileRead::FindChunk(const char fourCC[4]) {
    SetPosition(12);  // after the RIFF header
    for (;;) {
        const uint32_t position = GetPosition();
        if (uint64_t{position} + 8 >= size_) return 0;
        char id[4];
        Read(id, 4);
        const uint32_t size = ReadU32();
        if (std::memcmp(id, fourCC, 4) == 0) return size;
        // Chunk sizes are taken as they are, not rounded up to even.
        SetPosition(static_cast<uint32_t>(std::min<uint64_t>(uint64_t{position} + 8 + size, size_)));
    }
}

// ---- WAVE over a memory block ----

void MemoryBlockWavFileRead::ResetFormat() {
    formatTag_ = 1;
    sampleRate_ = 44100;
    bitsPerSample_ = 16;
    channels_ = 1;
    blockAlign_ = 2;
    dataStart_ = 0;
    // An end of 0 makes ReadInt deliver only silence until Parse succeeds.
    dataEnd_ = 0;
    frameCount_ = 0;
    std::memset(staging_, 0, sizeof staging_);
    stagingFill_ = 0;
    stagingPos_ = 0;
}

void MemoryBlockWavFileRead::Close() {
    MemoryBlockFileRead::Close();
    ResetFormat();
}

bool MemoryBlockWavFileRead::Open(const uint8_t* data, uint32_t size) {
    lastError_.clear();
    ResetFormat();
    if (!MemoryBlockFileRead::Open(data, size)) return false;
    try {
        Parse();
    } catch (const std::runtime_error& e) {
        lastError_ = e.what();
        Close();
        return false;
    }
    return true;
}

void MemoryBlockWavFileRead::Parse() {
    if (size_ <= 11) throw std::runtime_error("File too small");
    if (std::memcmp(data_, "RIFF", 4) != 0) throw std::runtime_error("Not RIFF file");
    if (std::memcmp(data_ + 8, "WAVE", 4) != 0) throw std::runtime_error("Not WAVE file");

    // A missing chunk returns 0, so this one test covers both absent and too short.
    if (FindChunk("fmt ") < 16) throw std::runtime_error("Can't find fmt chunk");
    formatTag_ = ReadU16();
    if (formatTag_ != 1 && formatTag_ != 3) throw std::runtime_error("Not linear PCM or Float");
    channels_ = ReadU16();
    if (channels_ != 1 && channels_ != 2) throw std::runtime_error("Unsupported numChannels");
    sampleRate_ = ReadU32();
    ReadU32();  // byte rate
    ReadU16();  // the file's block alignment: derived below from what is read
    bitsPerSample_ = ReadU16();
    if (bitsPerSample_ != 16 && bitsPerSample_ != 24 && bitsPerSample_ != 32)
        throw std::runtime_error("Unsupported bitsPerSample");
    // Frames are read at channels x sample bytes, whatever the header claims,
    // so a bad alignment field can neither stall nor overrun the staging.
    blockAlign_ = static_cast<uint16_t>(channels_ * (bitsPerSample_ / 8));

    // The search starts again after the RIFF header, so the data chunk may come before the format
    // chunk.
    const uint32_t dataSize = FindChunk("data");
    if (dataSize == 0) throw std::runtime_error("Can't find data chunk");
    dataStart_ = GetPosition();
    if (dataSize > size_ - dataStart_) throw std::runtime_error("Illegal file size");
    dataEnd_ = dataStart_ + dataSize;
    // A trailing partial frame is not counted: 1000 bytes of 24-bit stereo give 333 samples, hence
    // 166 frames.
    frameCount_ = dataSize / (bitsPerSample_ / 8) / channels_;
}

// Returns the frames delivered and fills the rest of each array with zeros once the data runs out.
// Unused staged frames stay for the next call.
uint32_t MemoryBlockWavFileRead::ReadInt(int32_t* const* channels, uint32_t count) {
    const uint32_t bytes = bitsPerSample_ / 8;
    uint32_t delivered = 0;
    for (;;) {
        while (stagingPos_ < stagingFill_ && delivered < count) {
            const uint32_t n = std::min((stagingFill_ - stagingPos_) / blockAlign_, count - delivered);
            if (n == 0) {  // a partial frame at the end of the data
                stagingPos_ = stagingFill_;
                break;
            }
            for (uint32_t c = 0; c < channels_; ++c) {
                const uint8_t* src = staging_ + stagingPos_ + c * bytes;
                int32_t* dst = channels[c] + delivered;
                for (uint32_t j = 0; j < n; ++j, src += blockAlign_) {
                    // The sample's bytes, in order, in the top bytes of the word.
                    uint32_t word = 0;
                    // Left-aligning gives every width the same full scale: the 16-bit sample
                    // 0x1234 becomes 0x12340000.
                    for (uint32_t b = 0; b < bytes; ++b) word |= uint32_t{src[b]} << (8 * (4 - bytes + b));
                    dst[j] = static_cast<int32_t>(word);
                }
            }
            stagingPos_ += n * blockAlign_;
            delivered += n;
        }
        if (delivered == count) return count;
        const uint32_t position = GetPosition();
        if (position >= dataEnd_) {
            for (uint32_t c = 0; c < channels_; ++c) std::fill(channels[c] + delivered, channels[c] + count, 0);
            return delivered;
        }
        // A remainder smaller than a frame is dropped, not carried over, so kStagingBytes must be
        // a multiple of every possible blockAlign_: 2, 3, 4, 6 and 8.
        stagingFill_ = Read(staging_, std::min(dataEnd_ - position, kStagingBytes));
        stagingPos_ = 0;
    }
}

uint32_t MemoryBlockWavFileRead::ReadFloat(float* const* channels, uint32_t count) {
    // The integers are placed in the float arrays and converted there.
    static_assert(sizeof(float) == sizeof(int32_t));
    int32_t* ints[2] = {reinterpret_cast<int32_t*>(channels[0]),
                        channels_ > 1 ? reinterpret_cast<int32_t*>(channels[1]) : nullptr};
    const uint32_t n = ReadInt(ints, count);
    // With format tag 3 the words are left as they stand. Otherwise they are scaled by 2^-31, so
    // 0x40000000 becomes 0.5. Only n frames need this, as the zero fill has the same bits as 0.0f.
    if (formatTag_ != 3) {
        for (uint32_t c = 0; c < channels_; ++c)
            for (uint32_t j = 0; j < n; ++j) {
                int32_t v;
                std::memcpy(&v, &channels[c][j], sizeof v);
                channels[c][j] = static_cast<float>(double(v) * (1.0 / 2147483648.0));
            }
    }
    return n;
}

}  // namespace mastrix
