#pragma once
// What the recording time needs to know of the volume that holds a folder.

#include <cstdint>
#include <optional>
#include <string>

namespace Lumivex {

class RecordingVolume {
public:
    virtual ~RecordingVolume() = default;
    // Bytes free for the user on the volume of folder; null when the query fails.
    virtual std::optional<uint64_t> freeBytes(const std::string& folder) const = 0;
    // The volume's file system is FAT (FAT12, FAT16 or FAT32: files below
    // 4 GiB); exFAT is not.
    virtual bool isFatFamily(const std::string& folder) const = 0;
};

// The volumes of this machine (statvfs; the studio core's file-system information).
class FileSystemVolume final : public RecordingVolume {
public:
    std::optional<uint64_t> freeBytes(const std::string& folder) const override;
    bool isFatFamily(const std::string& folder) const override;
};

}  // namespace Lumivex
