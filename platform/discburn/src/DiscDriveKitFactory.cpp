/*
 * Lists and opens disc drives of two kinds, folders that act as virtual drives and real ones
 * reached through libburn. The folders are fixed when the factory is made, while real drives are
 * asked for again on each listing.
 */
#include <platform/discburn/DiscDriveKit.h>
#include <platform/discburn/VirtualDiscDrive.h>

#include "LibburnDrive.h"

#include <algorithm>

namespace Lumivex {

namespace {

class Factory final : public DiscDriveKitFactory {
public:
    Factory(std::vector<std::string> folders, bool real) : folders_(std::move(folders)), real_(real) {}

    std::vector<std::string> drivePaths() override {
        std::vector<std::string> paths = folders_;
        if (real_)
            for (auto& p : libburnDrivePaths()) paths.push_back(std::move(p));
        return paths;
    }

    std::unique_ptr<DiscDriveKit> open(const std::string& path) override {
        // The path must equal a configured folder exactly, and folders are tried before real
        // drives. Without real drives, other paths give null.
        if (std::find(folders_.begin(), folders_.end(), path) != folders_.end())
            return std::make_unique<VirtualDiscDrive>(path);
        return real_ ? openLibburnDrive(path) : nullptr;
    }

private:
    std::vector<std::string> folders_;
    bool real_;
};

}  // namespace

std::shared_ptr<DiscDriveKitFactory> makeDiscDriveKitFactory(std::vector<std::string> virtualDriveFolders,
                                                             bool withRealDrives) {
    // Empty folder names are removed first; otherwise an empty path would match one and open as a
    // virtual drive.
    virtualDriveFolders.erase(std::remove(virtualDriveFolders.begin(), virtualDriveFolders.end(), std::string()),
                              virtualDriveFolders.end());
    return std::make_shared<Factory>(std::move(virtualDriveFolders), withRealDrives);
}

}  // namespace Lumivex
