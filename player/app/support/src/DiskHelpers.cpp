/*
 * Small wrappers hand a path to the system and report the outcome in their return value, while a
 * sweep deletes the disc image folders lying directly inside a given folder.
 */
#include <player/app/support/DiskHelpers.h>

#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {

uint64_t getDiskFreeBytes(const std::string& path) noexcept { return platform::files::freeBytes(path); }

bool removeDirectory(const std::string& path) noexcept { return ::rmdir(path.c_str()) == 0; }

// Files only: a folder is never removed through this call.
int deleteFile(const std::string& path) noexcept { return ::unlink(path.c_str()); }

bool createDirectory(const std::string& path) noexcept { return ::mkdir(path.c_str(), 0777) == 0; }

void removeDiscImageFolders(const std::string& folder) {
    namespace fs = std::filesystem;
    const std::string_view kPrefix = kDiscImageFolderPrefix;
    std::error_code ec;
    // An error on opening or advancing ends the walk quietly, so a missing folder means nothing to
    // do.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length is tested first, which keeps the digit scan below within the name: the
        // prefix, then exactly 14 digits.
        if (name.size() != kPrefix.size() + 14 || name.rfind(kPrefix, 0) != 0) continue;
        if (!std::all_of(name.begin() + kPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::error_code typeError;
        // A link is not followed: only the program's own folders go.
        if (!it->is_directory(typeError) || it->is_symlink(typeError)) continue;
        // A failed removal is ignored, so the walk goes on to the next folder.
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
}

}  // namespace Lumivex
