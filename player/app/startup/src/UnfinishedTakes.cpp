#include <player/app/startup/UnfinishedTakes.h>

#include <platform/files/SafeFiles.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <filesystem>

namespace Lumivex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "take-";
// A marker holds one path; anything longer is none of ours.
constexpr uint64_t kMostMarkerBytes = 16 * 1024;

// The process id of a marker name "take-<pid>-<n>"; 0 when the name is no marker's.
pid_t markerOwner(const std::string& name) {
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) return 0;
    const char* first = name.data() + kPrefix.size();
    const char* end = name.data() + name.size();
    pid_t pid = 0;
    const auto [afterPid, pidError] = std::from_chars(first, end, pid);
    if (pidError != std::errc() || afterPid == first || afterPid == end || *afterPid != '-' || pid <= 0) return 0;
    uint64_t number = 0;
    const auto [afterNumber, numberError] = std::from_chars(afterPid + 1, end, number);
    return numberError == std::errc() && afterNumber == end && afterNumber != afterPid + 1 ? pid : 0;
}

}  // namespace

std::string takeMarkerFolder(const std::string& dataFolder) { return (fs::path(dataFolder) / "UnfinishedTakes").string(); }

std::string markTakeStarted(const std::string& markerFolder, const std::string& takePath) {
    static std::atomic<uint64_t> next{1};
    if (takePath.empty() || !platform::files::makePrivateFolder(markerFolder)) return {};
    // A process that ended before a restart of the machine may have had this
    // process's id: a marker of its name is its, and the next number is taken.
    std::string marker;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        marker = (fs::path(markerFolder) / (std::string(kPrefix) + std::to_string(::getpid()) + "-" +
                                            std::to_string(next++)))
                     .string();
        fd = platform::files::openPrivateFile(marker, O_EXCL);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return {};
    // The marker must outlast a crash of the whole machine, as the take's
    // data does: its bytes and its name in the folder both reach the disk.
    const std::string line = takePath + "\n";
    const bool ok = platform::files::writeAll(fd, line.data(), line.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(marker.c_str());
        return {};
    }
    platform::files::syncFolder(markerFolder);
    return marker;
}

void removeTakeMarker(const std::string& markerPath) {
    if (markerPath.empty() || ::unlink(markerPath.c_str()) != 0) return;
    // The removal reaches the disk too, so that a power cut cannot bring the marker back.
    platform::files::syncFolder(fs::path(markerPath).parent_path().string());
}

std::vector<UnfinishedTake> findUnfinishedTakes(const std::string& markerFolder) {
    std::vector<UnfinishedTake> takes;
    std::error_code error;
    for (auto it = fs::directory_iterator(markerFolder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const pid_t owner = markerOwner(it->path().filename().string());
        if (owner == 0 || owner == ::getpid() || platform::files::processIsRunning(owner)) continue;
        const std::string marker = it->path().string();
        std::string text;
        if (platform::files::readRegularFile(marker, kMostMarkerBytes, text) != platform::files::FileRefusal::none)
            continue;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const bool path = !text.empty() && text.front() == '/' && text.find('\0') == std::string::npos &&
                          text.find('\n') == std::string::npos;
        if (!path) {
            removeTakeMarker(marker);
            continue;
        }
        takes.push_back({marker, text});
    }
    // One order from one start to the next.
    std::sort(takes.begin(), takes.end(), [](const auto& a, const auto& b) { return a.marker < b.marker; });
    return takes;
}

}  // namespace Lumivex
