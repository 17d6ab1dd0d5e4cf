#pragma once
// The chain and its reverb are sized for the largest block and the longest
// response when they are made, so nothing is allocated while they process;
// but a device runs blocks far smaller than the largest (4096 frames against
// 262144) and responses far shorter than six seconds, and four chains filled
// with zeros at those sizes would keep some hundred megabytes resident that
// nothing ever reaches. This buffer maps its zeros from the system without
// writing them: a page becomes resident when it is first written, and
// Prepare() makes the part the block in use reaches resident ahead of
// processing, so the audio path meets no fresh page.
#include <cerrno>
#include <cstddef>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace mastrix {

template <typename T>
class ZeroedBuffer {
public:
    ZeroedBuffer() = default;
    // count zero elements; throws std::bad_alloc when they cannot be mapped.
    explicit ZeroedBuffer(size_t count) : size_(count) {
        if (count == 0) return;
        void* p = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
    }
    ~ZeroedBuffer() {
        if (data_ != nullptr) ::munmap(data_, bytes());
    }
    ZeroedBuffer(ZeroedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    ZeroedBuffer& operator=(ZeroedBuffer&& other) noexcept {
        if (this != &other) {
            if (data_ != nullptr) ::munmap(data_, bytes());
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ZeroedBuffer(const ZeroedBuffer&) = delete;
    ZeroedBuffer& operator=(const ZeroedBuffer&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }

    // Makes the pages of the first count elements resident and writable,
    // keeping what they hold (they may hold a delay line's history).
    void Prepare(size_t count) {
        if (data_ == nullptr || count == 0) return;
        if (count > size_) count = size_;
        const size_t length = count * sizeof(T);
        if (::madvise(data_, length, MADV_POPULATE_WRITE) == 0) return;
        // Kernels before 5.14: write each page's first byte back to itself.
        const long page = ::sysconf(_SC_PAGESIZE);
        volatile unsigned char* bytes = reinterpret_cast<unsigned char*>(data_);
        for (size_t at = 0; at < length; at += size_t(page > 0 ? page : 4096)) bytes[at] = bytes[at];
    }

private:
    size_t bytes() const { return size_ * sizeof(T); }
    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace mastrix
