/*
 * Opens, reads, creates and probes files and folders through POSIX calls, so that an unexpected
 * thing at a path gives an answer instead of a hang. Files are opened without blocking and judged
 * by fstat on the descriptor itself; blocking mode returns only once the file proves regular.
 * readRegularFile builds on openRegularFile, and processIsRunning reads /proc through it; both
 * public folder makers end in makeFolder. The functions share no state of their own, and several
 * leave the cause of a failure in errno for the caller.
 */
#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform::files {

const char* describe(FileRefusal refusal) {
    switch (refusal) {
        case FileRefusal::none: return "is readable";
        case FileRefusal::notFound: return "does not exist";
        case FileRefusal::notRegularFile: return "is not a regular file (a folder, a pipe or a device)";
        case FileRefusal::tooLarge: return "is larger than such a file can be";
        case FileRefusal::unreadable: return "cannot be read";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new enumerator has no text.
    return "cannot be read";
}

int openRegularFile(const std::string& path, uint64_t maxBytes, FileRefusal* why, uint64_t* sizeBytes) {
    auto refuse = [why](FileRefusal r) {
        if (why) *why = r;
        return -1;
    };
    if (why) *why = FileRefusal::none;
    if (path.empty()) return refuse(FileRefusal::notFound);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    // ENOTDIR means that a level of the path is a file, as in "ok/x" below a file "ok", so nothing
    // exists there either.
    if (fd < 0) return refuse(errno == ENOENT || errno == ENOTDIR ? FileRefusal::notFound : FileRefusal::unreadable);
    struct stat st {};
    FileRefusal refusal = FileRefusal::none;
    // The type is tested before the size, because st_size says nothing useful about a folder or a
    // device.
    if (::fstat(fd, &st) != 0)
        refusal = FileRefusal::unreadable;
    else if (!S_ISREG(st.st_mode))
        refusal = FileRefusal::notRegularFile;
    else if (static_cast<uint64_t>(st.st_size) > maxBytes)
        refusal = FileRefusal::tooLarge;
    else if (const int flags = ::fcntl(fd, F_GETFL); flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        refusal = FileRefusal::unreadable;
    if (refusal != FileRefusal::none) {
        ::close(fd);
        return refuse(refusal);
    }
    if (sizeBytes) *sizeBytes = static_cast<uint64_t>(st.st_size);
    return fd;
}

FileRefusal readRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes) {
    bytes.clear();
    FileRefusal why = FileRefusal::none;
    uint64_t size = 0;
    const int fd = openRegularFile(path, maxBytes, &why, &size);
    if (fd < 0) return why;
    // Read to the end whatever the size said, but never past the limit.
    bytes.resize(static_cast<size_t>(size) + 1);
    // The buffer starts one byte larger than the reported size, so the read that finds the end
    // needs no growth: a 5-byte file gets 6 bytes, one read returns 5 and the next 0.
    size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // A full buffer beyond the limit proves the file too large. With a limit of 8 the
            // buffer never exceeds 9 bytes, and the ninth byte read is the refusal.
            if (got > maxBytes) {
                why = FileRefusal::tooLarge;
                break;
            }
            // Files in /proc report size 0, so growth matters there: with a limit of 4096, the
            // first byte fills the buffer and it grows to min(4097, 2 + 4096) = 4097.
            bytes.resize(std::min<uint64_t>(maxBytes + 1, uint64_t{got} * 2 + 4096));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = FileRefusal::unreadable;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (why == FileRefusal::none && got > maxBytes) why = FileRefusal::tooLarge;
    if (why != FileRefusal::none) {
        bytes.clear();
        return why;
    }
    bytes.resize(got);
    return FileRefusal::none;
}

bool makePrivateFolder(const std::string& path) { return makeFolder(path, 0700); }

bool makeFolder(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Each missing level from the top down, so none is ever wider than the mode.
    std::vector<std::string> missing;
    std::string level = path;
    // Walks up to the nearest level that exists. For /x/a/b with only /x present, it collects
    // /x/a/b and then /x/a, which the loop below makes in reverse. A relative path ends at its
    // first component.
    while (!level.empty() && level != "/" && ::stat(level.c_str(), &st) != 0) {
        missing.push_back(level);
        const size_t slash = level.find_last_of('/');
        if (slash == std::string::npos) break;
        level = slash == 0 ? std::string("/") : level.substr(0, slash);
        while (level.size() > 1 && level.back() == '/') level.pop_back();
    }
    // EEXIST is accepted, since another process may make a level meanwhile, and a path ending in a
    // slash lists its last level twice. The final stat decides whether the result really is a
    // folder.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), mode) == 0) {
            ::chmod(it->c_str(), mode);  // the umask may have taken bits away: the mode is set as asked
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string privateStateFolder(const std::string& name) {
    std::string base;
    // Only absolute paths count. A relative or unset XDG_STATE_HOME falls through to HOME, and
    // then to the home in the user database.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = std::string(state) + "/lumivex";
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        base = std::string(home) + "/.local/state/lumivex";
    } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/') {
        base = std::string(pw->pw_dir) + "/.local/state/lumivex";
    } else {
        return {};
    }
    const std::string folder = base + "/" + name;
    makePrivateFolder(folder);
    return folder;
}

int openPrivateFile(const std::string& path, int flags) {
    int fd;
    do {
        // Without blocking: a pipe in the file's place would hold the caller
        // until something reads it.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    // A pipe without a reader already fails in open; one that has a reader opens, and is caught
    // here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which could itself change errno.
        errno = EINVAL;
        return -1;
    }
    // Blocking mode returns unless the caller asked for O_NONBLOCK itself.
    if ((flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool writeAll(int fd, const void* bytes, size_t size) {
    const auto* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, next, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // write sets errno only when it returns -1, so a write of nothing gets a cause here.
            // Retrying it could loop for ever.
            if (n == 0) errno = EIO;
            return false;
        }
        next += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool syncFolder(const std::string& path) {
    if (path.empty()) return false;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    // Keeps the cause fsync gave, which close could overwrite.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

bool isOutOfSpaceError(int error) { return error == ENOSPC || error == EDQUOT; }

uint64_t freeBytes(const std::string& path) {
    struct statvfs st {};
    if (path.empty() || ::statvfs(path.c_str(), &st) != 0) return 0;
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 bytes are 4,096,000 bytes. The cast widens before multiplying.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

bool fileSystemFull(const std::string& path) {
    constexpr uint64_t kFullBelowBytes = 1024 * 1024;
    // freeBytes also gives 0 for a path it cannot look at, which would pass for a full disk
    // without the stat first.
    struct stat st {};
    // A folder that is not there is no full disk.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && freeBytes(path) < kFullBelowBytes;
}

std::string whyNoFileCanBeMadeIn(const std::string& folder) {
    std::string probe = (folder.empty() ? std::string(".") : folder) + "/.lumivex-probe-XXXXXX";
    // mkostemp writes the name it chose over the X's in probe, so the unlink below removes exactly
    // that file.
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

namespace {

// The state letter and the start (seconds since the epoch) of a process, from
// /proc; false when it cannot be read there.
bool readProcessStat(pid_t pid, char& state, int64_t& startSeconds) {
    std::string stat, boot;
    if (readRegularFile("/proc/" + std::to_string(pid) + "/stat", 4096, stat) != FileRefusal::none) return false;
    // The command name in parentheses may hold anything, spaces and ')' too.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return false;
    // Splitting starts after the name, which is field 2, so field n lands in fields[n - 3]: the
    // state in fields[0] and the start in fields[19]. Hence at least 20 are needed.
    std::vector<std::string> fields;
    size_t at = name + 1;
    while (at < stat.size()) {
        const size_t from = stat.find_first_not_of(' ', at);
        if (from == std::string::npos) break;
        const size_t to = stat.find(' ', from);
        fields.push_back(stat.substr(from, to == std::string::npos ? std::string::npos : to - from));
        at = to == std::string::npos ? stat.size() : to;
    }
    // Fields 3 (state) and 22 (start in clock ticks after boot).
    if (fields.size() < 20 || fields[0].empty()) return false;
    state = fields[0][0];
    if (readRegularFile("/proc/stat", 1 << 20, boot) != FileRefusal::none) return false;
    // The leading newline ties the match to the start of a line; the 7 added below skips the
    // newline, the word and the space.
    const size_t btime = boot.find("\nbtime ");
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (btime == std::string::npos || ticks <= 0) return false;
    // With a boot time of 1700000000 and 250 ticks at 100 a second, the start is 1700000002; the
    // division drops the half second.
    startSeconds = std::strtoll(boot.c_str() + btime + 7, nullptr, 10) +
                   static_cast<int64_t>(std::strtoull(fields[19].c_str(), nullptr, 10) / static_cast<uint64_t>(ticks));
    return true;
}

}  // namespace

bool processIsRunning(pid_t pid, int64_t notStartedAfter) {
    // kill gives zero and negative ids another meaning, namely process groups or every process.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only tests the id. EPERM still proves that the process exists,
    // under another user.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    char state = 0;
    int64_t started = 0;
    // When /proc gives no answer, the process counts as running on the word of kill alone, and its
    // start time is not compared.
    if (!readProcessStat(pid, state, started)) return true;
    if (state == 'Z' || state == 'X') return false;  // ended, not yet waited for
    // A second of slack for the rounding of both times.
    return notStartedAfter < 0 || started <= notStartedAfter + 1;
}

}  // namespace platform::files
