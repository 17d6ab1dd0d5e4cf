#pragma once
// Whether a path lies on a FAT volume, for the 4 GiB file-size limits that
// import, export and recording apply there.
#include <functional>
#include <optional>
#include <string>

namespace Nerix {

class FileSystemInfo {
public:
    // The name of the file system holding an existing path ("FAT", "exFAT",
    // "ext4", ...), or nothing when it cannot be read.
    using VolumeQuery = std::function<std::optional<std::string>(const std::string& existingPath)>;

    // The volume of the nearest existing folder on the way up from the path.
    explicit FileSystemInfo(const std::string& path, VolumeQuery query = statfsQuery);
    virtual ~FileSystemInfo() = default;

    bool isFat() const { return isFat_; }

    // statfs: FAT12/16/32 volumes (vfat, msdos) read "FAT"; exFAT "exFAT".
    static std::optional<std::string> statfsQuery(const std::string& existingPath);

private:
    bool isFat_ = false;
};

}  // namespace Nerix
