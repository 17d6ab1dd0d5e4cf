#include <player/parameters/recsettings/RecordingVolume.h>

#include <player/app/support/DiskHelpers.h>

#include <filesystem>

#include <sys/statfs.h>

namespace Lumivex {

std::optional<uint64_t> FileSystemVolume::freeBytes(const std::string& folder) const {
    std::error_code error;
    if (folder.empty() || !std::filesystem::exists(folder, error)) return std::nullopt;
    return getDiskFreeBytes(folder);
}

bool FileSystemVolume::isFatFamily(const std::string& folder) const {
    constexpr long kMsdosMagic = 0x4d44;      // FAT12/16/32 (vfat, msdos)
    constexpr long kExfatMagic = 0x2011BAB0;  // exFAT
    struct statfs info {};
    if (folder.empty() || ::statfs(folder.c_str(), &info) != 0) return false;
    const long type = static_cast<long>(info.f_type);
    return type == kMsdosMagic || type == kExfatMagic;
}

}  // namespace Lumivex
