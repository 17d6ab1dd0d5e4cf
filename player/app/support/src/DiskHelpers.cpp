#include <player/app/support/DiskHelpers.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Lumivex {

uint64_t getDiskFreeBytes(const std::string& path) noexcept {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return 0;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool removeDirectory(const std::string& path) noexcept { return ::rmdir(path.c_str()) == 0; }

// Files only: a folder is never removed through this call.
int deleteFile(const std::string& path) noexcept { return ::unlink(path.c_str()); }

bool createDirectory(const std::string& path) noexcept { return ::mkdir(path.c_str(), 0777) == 0; }

}  // namespace Lumivex
