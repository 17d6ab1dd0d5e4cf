#include "SystemEvents.h"

#include <fstream>
#include <sstream>

namespace Lumivex {

namespace {
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "\040" and the like stand for the space, tab, newline and backslash of a path.
std::string decodeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}
}  // namespace

SystemEvents::SystemEvents(CLXHost& host, std::string mountsFile) : host_(host), mountsFile_(std::move(mountsFile)) {
    drives_.addListener(&host_, CLXHost::kDriveChangeValue);
    power_.addListener(&host_);
    mounts_ = mountPointsOf(readAll(mountsFile_));
    startTimer(kDrivePollMs);
}

SystemEvents::~SystemEvents() {
    stopTimer();
    power_.removeListener(&host_);
    drives_.removeListener(&host_);
}

std::set<std::string> SystemEvents::mountPointsOf(const std::string& table) {
    std::set<std::string> points;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, point;
        if (fields >> device >> point) points.insert(decodeMountField(point));
    }
    return points;
}

void SystemEvents::pollDrives() {
    const std::set<std::string> now = mountPointsOf(readAll(mountsFile_));
    if (now.empty()) return;  // an unreadable table says nothing about the drives
    const std::set<std::string> before = std::exchange(mounts_, now);
    for (const auto& point : before)
        if (now.count(point) == 0) drives_.broadcast(1, point);
    for (const auto& point : now)
        if (before.count(point) == 0) drives_.broadcast(0, point);
}

}  // namespace Lumivex
