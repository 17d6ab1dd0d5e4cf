/*
 * Decides once, at construction, whether a path lies on a FAT volume. The constructor climbs from
 * the path to the nearest thing that exists, passes that to the query and keeps only a yes or no;
 * with an empty path, no query or a failed lookup the answer stays no.
 */
#include <studio/app/core/FileSystemInfo.h>

#include <sys/statfs.h>

#include <cctype>
#include <filesystem>

namespace Nerix {

namespace {
constexpr unsigned long kMsdosMagic = 0x4d44;      // vfat and msdos
constexpr unsigned long kExfatMagic = 0x2011bab0;
constexpr unsigned long kNtfsMagic = 0x5346544e;
}  // namespace

std::optional<std::string> FileSystemInfo::statfsQuery(const std::string& existingPath) {
    struct statfs info {};
    if (::statfs(existingPath.c_str(), &info) != 0) return std::nullopt;
    switch (static_cast<unsigned long>(info.f_type)) {
        case kMsdosMagic: return "FAT";
        case kExfatMagic: return "exFAT";
        case kNtfsMagic: return "NTFS";
        default: return "other";
    }
}

FileSystemInfo::FileSystemInfo(const std::string& path, VolumeQuery query) {
    if (path.empty() || !query) return;
    // A file that is about to be written does not exist yet: ask about its folder.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return;
    while (!std::filesystem::exists(p, ec)) {
        if (!p.has_parent_path() || p.parent_path() == p) return;
        p = p.parent_path();
    }
    const auto name = query(p.string());
    // Three letters compared without case: "FAT" and "fat32" count, while "exFAT" begins with
    // "EXF" and does not.
    if (!name || name->size() < 3) return;
    std::string head = name->substr(0, 3);
    for (auto& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    isFat_ = head == "FAT";
}

}  // namespace Nerix
