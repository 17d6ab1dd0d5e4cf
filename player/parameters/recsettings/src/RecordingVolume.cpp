#include <player/parameters/recsettings/RecordingVolume.h>

#include <player/app/support/DiskHelpers.h>

#include <studio/app/core/FileSystemInfo.h>

#include <filesystem>

namespace Lumivex {

std::optional<uint64_t> FileSystemVolume::freeBytes(const std::string& folder) const {
    std::error_code error;
    if (folder.empty() || !std::filesystem::exists(folder, error)) return std::nullopt;
    return getDiskFreeBytes(folder);
}

bool FileSystemVolume::isFatFamily(const std::string& folder) const {
    // FAT12, FAT16 and FAT32 hold files below 4 GiB; exFAT does not limit them.
    return Nerix::FileSystemInfo(folder).isFat();
}

}  // namespace Lumivex
