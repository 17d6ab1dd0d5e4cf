#include <player/app/support/DiskHelpers.h>

#include <platform/files/SafeFiles.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {

uint64_t getDiskFreeBytes(const std::string& path) noexcept { return platform::files::freeBytes(path); }

bool removeDirectory(const std::string& path) noexcept { return ::rmdir(path.c_str()) == 0; }

// Files only: a folder is never removed through this call.
int deleteFile(const std::string& path) noexcept { return ::unlink(path.c_str()); }

bool createDirectory(const std::string& path) noexcept { return ::mkdir(path.c_str(), 0777) == 0; }

}  // namespace Lumivex
