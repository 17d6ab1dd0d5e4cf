#include <shared/audiofile/CBinaryFile64.h>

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
    return handle_;
}

int CBinaryFile64Base::Close() {
    int result = 0;
    if (handle_ != -1) result = ::close(handle_);
    handle_ = -1;
    path_.clear();
    return result;
}

uint32_t CBinaryFile64Base::Read(void* buffer, uint32_t bytes) {
    std::lock_guard guard(lock_);
    if (handle_ == -1 || buffer == nullptr) return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < bytes) {
        const ssize_t r = ::read(handle_, p + done, bytes - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint32_t>(r);
    }
    return done;
}

uint32_t CBinaryFile64Base::Write(const void* buffer, uint32_t bytes) {
    if (handle_ == -1 || buffer == nullptr) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    // A short write (full disk, file-size limit) reports what really reached the file.
    while (done < bytes) {
        const ssize_t r = ::write(handle_, p + done, bytes - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<uint32_t>(r);
    }
    return done;
}

int64_t CBinaryFile64Base::Seek(int64_t offset, int origin) {
    if (handle_ == -1) return -1;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    const off_t r = ::lseek(handle_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t CBinaryFile64Base::Tell() {
    std::lock_guard guard(lock_);
    return Seek(0, 1);
}

int64_t CBinaryFile64Base::GetSize() {
    if (handle_ == -1) return 0;
    struct stat st{};
    if (::fstat(handle_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

int64_t CBinaryFile64Base::Skip(int64_t delta) {
    const int64_t size = GetSize();
    int64_t target = Tell() + delta;
    if (target < 0) target = 0;
    if (target > size) target = size;
    return Seek(target, 0);
}

int64_t CBinaryFile64Base::GetRangeEnd(int64_t start, int64_t length) {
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
