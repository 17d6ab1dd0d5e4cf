#include "LibburnDrive.h"

namespace Lumivex {

std::vector<std::string> libburnDrivePaths() { return {}; }
std::unique_ptr<DiscDriveKit> openLibburnDrive(const std::string&) { return nullptr; }

}  // namespace Lumivex
