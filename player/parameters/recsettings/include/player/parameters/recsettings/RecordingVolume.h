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
    // The volume's file system is of the FAT family (4 GiB file limit).
    virtual bool isFatFamily(const std::string& folder) const = 0;
};

// The volumes of this machine (statvfs, statfs).
class FileSystemVolume final : public RecordingVolume {
public:
    std::optional<uint64_t> freeBytes(const std::string& folder) const override;
    bool isFatFamily(const std::string& folder) const override;
};

}  // namespace Lumivex
