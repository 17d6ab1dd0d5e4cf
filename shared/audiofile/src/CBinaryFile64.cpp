#include <shared/audiofile/CBinaryFile64.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

CBinaryFile64Base::CBinaryFile64Base(bool writable)
    : CAbstractFile(writable),
      openFlags_(writable ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC)),
      permissionMode_(writable ? 0644 : 0) {}

CBinaryFile64Base::~CBinaryFile64Base() {
    if (handle_ != -1) ::close(handle_);
}

int CBinaryFile64Base::Open(const char* path) {
    if (handle_ != -1) Close();
    path_ = path ? path : "";
    // Opened without blocking: a named pipe (or a device) would otherwise wait
    // for ever for a peer. Only regular files are taken (a directory opens
    // read-only on Linux but is no file either); they get blocking mode back.
    int fd;
    do {
        fd = ::open(path_.c_str(), openFlags_ | O_NONBLOCK, permissionMode_);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        path_.clear();
        return -1;
    }
    struct stat st{};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags == -1 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        path_.clear();
        return -1;
    }
    handle_ = fd;
    kernelCopyRefused_ = false;
    blockStart_ = 0;
    blockBytes_ = blockCursor_ = 0;
    return handle_;
}

int CBinaryFile64Base::Close() {
    std::lock_guard guard(lock_);
    int result = 0;
    if (handle_ != -1) result = ::close(handle_);
    handle_ = -1;
    path_.clear();
    blockStart_ = 0;
    blockBytes_ = blockCursor_ = 0;
    return result;
}

bool CBinaryFile64Base::DropReadBlock() {
    if (blockCursor_ != blockBytes_) {
        const int64_t logical = blockStart_ + blockCursor_;
        if (::lseek(handle_, static_cast<off_t>(logical), SEEK_SET) < 0) return false;
        blockStart_ = logical;
    } else {
        blockStart_ += blockBytes_;
    }
    blockBytes_ = blockCursor_ = 0;
    return true;
}

uint32_t CBinaryFile64Base::Read(void* buffer, uint32_t bytes) {
    std::lock_guard guard(lock_);
    if (handle_ == -1 || buffer == nullptr) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = std::min(bytes, blockBytes_ - blockCursor_);
    if (done > 0) std::memcpy(p, readBlock_.get() + blockCursor_, done);
    blockCursor_ += done;
    while (done < bytes) {
        // The block is used up here, so the descriptor stands at the logical position.
        blockStart_ += blockBytes_;
        blockBytes_ = blockCursor_ = 0;
        const uint32_t wanted = bytes - done;
        const bool direct = wanted >= kReadBlockBytes;
        if (!direct && !readBlock_) readBlock_ = std::make_unique<uint8_t[]>(kReadBlockBytes);
        const ssize_t r = direct ? ::read(handle_, p + done, wanted) : ::read(handle_, readBlock_.get(), kReadBlockBytes);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (direct) {
            blockStart_ += r;
            done += static_cast<uint32_t>(r);
        } else {
            blockBytes_ = static_cast<uint32_t>(r);
            blockCursor_ = std::min(wanted, blockBytes_);
            std::memcpy(p + done, readBlock_.get(), blockCursor_);
            done += blockCursor_;
        }
    }
    return done;
}

uint32_t CBinaryFile64Base::Write(const void* buffer, uint32_t bytes) {
    std::lock_guard guard(lock_);
    if (handle_ == -1 || buffer == nullptr) return 0;
    if (!DropReadBlock()) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    // A short write (full disk, file-size limit) reports what really reached the file.
    while (done < bytes) {
        const ssize_t r = ::write(handle_, p + done, bytes - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint32_t>(r);
    }
    blockStart_ += done;
    return done;
}

uint64_t CBinaryFile64Base::CopyFromFile(int source, int64_t sourceOffset, uint64_t bytes) {
    std::lock_guard guard(lock_);
    if (handle_ == -1 || source < 0 || sourceOffset < 0) return 0;
    if (!DropReadBlock()) return 0;
    uint64_t done = 0;
    loff_t from = sourceOffset;
    // The kernel moves the pages from one file to the other: one copy, none
    // of it in user space, against two for a read and a write.
    while (done < bytes && !kernelCopyRefused_) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(bytes - done, size_t{1} << 30));
        const ssize_t r = ::copy_file_range(source, &from, handle_, nullptr, step, 0);
        if (r > 0) {
            done += static_cast<uint64_t>(r);
            continue;
        }
        if (r == 0) break;  // the source ends here
        if (errno == EINTR) continue;
        // Files on different file systems (on older kernels), special files
        // or a kernel without the call: the same bytes go through a buffer.
        // Anything else (a full disk, a size limit) is a write error.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) break;
        kernelCopyRefused_ = true;
    }
    if (done < bytes && kernelCopyRefused_) {
        constexpr size_t kCopyBufferBytes = size_t{1} << 20;
        if (!copyBuffer_) copyBuffer_ = std::make_unique<uint8_t[]>(kCopyBufferBytes);
        while (done < bytes) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes - done, kCopyBufferBytes));
            const ssize_t got = ::pread(source, copyBuffer_.get(), want, from);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            size_t put = 0;
            while (put < static_cast<size_t>(got)) {
                const ssize_t w = ::write(handle_, copyBuffer_.get() + put, static_cast<size_t>(got) - put);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                put += static_cast<size_t>(w);
            }
            done += put;
            from += static_cast<loff_t>(put);
            if (put != static_cast<size_t>(got)) break;
        }
    }
    blockStart_ += static_cast<int64_t>(done);
    return done;
}

int64_t CBinaryFile64Base::Seek(int64_t offset, int origin) {
    std::lock_guard guard(lock_);
    return SeekLocked(offset, origin);
}

int64_t CBinaryFile64Base::SeekLocked(int64_t offset, int origin) {
    if (handle_ == -1) return -1;
    if (origin == 0 || origin == 1) {
        int64_t target = 0;
        if (__builtin_add_overflow(origin == 0 ? 0 : blockStart_ + blockCursor_, offset, &target) || target < 0)
            return -1;
        if (target >= blockStart_ && target - blockStart_ <= blockBytes_) {
            blockCursor_ = static_cast<uint32_t>(target - blockStart_);
            return target;
        }
        const off_t r = ::lseek(handle_, static_cast<off_t>(target), SEEK_SET);
        if (r < 0) return -1;
        blockStart_ = static_cast<int64_t>(r);
        blockBytes_ = blockCursor_ = 0;
        return blockStart_;
    }
    if (origin != 2) return -1;
    // The end may have moved since the block was read: the descriptor decides.
    const off_t r = ::lseek(handle_, static_cast<off_t>(offset), SEEK_END);
    if (r < 0) return -1;
    blockStart_ = static_cast<int64_t>(r);
    blockBytes_ = blockCursor_ = 0;
    return blockStart_;
}

int64_t CBinaryFile64Base::Tell() {
    std::lock_guard guard(lock_);
    return handle_ == -1 ? -1 : blockStart_ + blockCursor_;
}

int64_t CBinaryFile64Base::GetSize() {
    if (handle_ == -1) return 0;
    struct stat st{};
    if (::fstat(handle_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

int64_t CBinaryFile64Base::Skip(int64_t delta) {
    std::lock_guard guard(lock_);
    const int64_t here = Tell();
    if (here < 0) return -1;
    // A target inside the block lies inside the file: no size query needed
    // (parsers skip from chunk to chunk, and each query was a system call).
    if (blockBytes_ > 0 && delta >= blockStart_ - here && delta <= blockStart_ + blockBytes_ - here) {
        blockCursor_ = static_cast<uint32_t>(here + delta - blockStart_);
        return here + delta;
    }
    const int64_t size = GetSize();
    int64_t target = delta > size - here ? size : here + delta;
    if (target < 0) target = 0;
    if (target > size) target = size;
    return SeekLocked(target, 0);
}

int64_t CBinaryFile64Base::GetRangeEnd(int64_t start, int64_t length) {
    {
        // A range that ends inside the bytes already read lies inside the
        // file: no size query (parsers ask once for every chunk they search).
        std::lock_guard guard(lock_);
        if (handle_ != -1 && start >= 0 && length >= 0 && length <= blockStart_ + blockBytes_ - start)
            return start + length;
    }
    const int64_t size = GetSize();
    if (length < 0) return size;
    return length < size - start ? start + length : size;  // no overflow for huge lengths
}

bool CBinaryFile64Base::LastWriteTimeOf(const std::string& path, char date[11], char time[9]) {
    std::memcpy(date, kDatePlaceholder, 11);
    std::memcpy(time, kTimePlaceholder, 9);
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    struct tm local{};
    const time_t t = st.st_mtime;
    if (localtime_r(&t, &local) == nullptr) return false;
    char d[32], h[32];
    std::snprintf(d, sizeof d, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::snprintf(h, sizeof h, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    std::memcpy(date, d, 10);
    date[10] = '\0';
    std::memcpy(time, h, 8);
    time[8] = '\0';
    return true;
}

bool CBinaryFile64Base::GetLastWriteTime(char date[11], char time[9]) { return LastWriteTimeOf(path_, date, time); }

CAbstractFile* CBinaryFile64Base::Factory::Create() const {
    auto* f = new CBinaryFile64Base(writable);
    if (f->Open(path.c_str()) == -1) {
        delete f;
        return nullptr;
    }
    return f;
}
