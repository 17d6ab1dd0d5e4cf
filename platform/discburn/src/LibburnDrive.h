#pragma once
// Real optical drives through libburn, named by device path (/dev/sr0).
#include <platform/discburn/DiscDriveKit.h>

namespace Lumivex {

std::vector<std::string> libburnDrivePaths();
std::unique_ptr<DiscDriveKit> openLibburnDrive(const std::string& devicePath);

}  // namespace Lumivex
