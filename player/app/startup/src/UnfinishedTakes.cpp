#include <player/app/startup/UnfinishedTakes.h>
#include <player/app/support/DiskHelpers.h>

#include <platform/files/SafeFiles.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <utility>

namespace Lumivex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTakePrefix = "take-";
constexpr std::string_view kImportPrefix = "import-";
// A take's marker holds one path; anything longer is none of ours. An
// import's holds every path a user gave it (a drop of thousands of files).
constexpr uint64_t kMostTakeMarkerBytes = 16 * 1024;
constexpr uint64_t kMostImportMarkerBytes = 64 * 1024 * 1024;

// The process id of a marker name "<prefix><pid>-<n>"; 0 when the name is no marker's.
pid_t markerOwner(const std::string& name, std::string_view prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    const char* first = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    pid_t pid = 0;
    const auto [afterPid, pidError] = std::from_chars(first, end, pid);
    if (pidError != std::errc() || afterPid == first || afterPid == end || *afterPid != '-' || pid <= 0) return 0;
    uint64_t number = 0;
    const auto [afterNumber, numberError] = std::from_chars(afterPid + 1, end, number);
    return numberError == std::errc() && afterNumber == end && afterNumber != afterPid + 1 ? pid : 0;
}

// A new marker of this process (600, in a folder made 700) holding these
// lines; its path, empty when it could not be written.
std::string writeMarker(const std::string& markerFolder, std::string_view prefix, const std::string& text) {
    static std::atomic<uint64_t> next{1};
    if (!platform::files::makePrivateFolder(markerFolder)) return {};
    // A process that ended before a restart of the machine may have had this
    // process's id: a marker of its name is its, and the next number is taken.
    std::string marker;
    int fd = -1;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        marker = (fs::path(markerFolder) / (std::string(prefix) + std::to_string(::getpid()) + "-" +
                                            std::to_string(next++)))
                     .string();
        fd = platform::files::openPrivateFile(marker, O_EXCL);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return {};
    // The marker must outlast a crash of the whole machine, as the work's
    // data does: its bytes and its name in the folder both reach the disk.
    const bool ok = platform::files::writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        (void)deleteFile(marker);
        return {};
    }
    platform::files::syncFolder(markerFolder);
    return marker;
}

// The markers of this prefix that processes which no longer run left, each
// with its text, in one order from one start to the next.
std::vector<std::pair<std::string, std::string>> leftMarkers(const std::string& markerFolder, std::string_view prefix,
                                                             uint64_t mostBytes) {
    std::vector<std::pair<std::string, std::string>> markers;
    std::error_code error;
    for (auto it = fs::directory_iterator(markerFolder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const pid_t owner = markerOwner(it->path().filename().string(), prefix);
        struct stat st {};
        if (owner == 0 || owner == ::getpid() || ::lstat(it->path().c_str(), &st) != 0) continue;
        // A process that took the owner's id over after the marker was written is another one.
        if (platform::files::processIsRunning(owner, st.st_mtime)) continue;
        std::string text;
        if (platform::files::readRegularFile(it->path().string(), mostBytes, text) != platform::files::FileRefusal::none)
            continue;
        markers.emplace_back(it->path().string(), std::move(text));
    }
    std::sort(markers.begin(), markers.end());
    return markers;
}

bool isAbsolutePathLine(const std::string& line) {
    return !line.empty() && line.front() == '/' && line.find('\0') == std::string::npos;
}

}  // namespace

std::string takeMarkerFolder(const std::string& dataFolder) { return (fs::path(dataFolder) / "UnfinishedTakes").string(); }

std::string markTakeStarted(const std::string& markerFolder, const std::string& takePath) {
    if (takePath.empty()) return {};
    return writeMarker(markerFolder, kTakePrefix, takePath + "\n");
}

void removeTakeMarker(const std::string& markerPath) {
    if (markerPath.empty() || deleteFile(markerPath) != 0) return;
    // The removal reaches the disk too, so that a power cut cannot bring the marker back.
    platform::files::syncFolder(fs::path(markerPath).parent_path().string());
}

std::vector<UnfinishedTake> findUnfinishedTakes(const std::string& markerFolder) {
    std::vector<UnfinishedTake> takes;
    for (auto& [marker, text] : leftMarkers(markerFolder, kTakePrefix, kMostTakeMarkerBytes)) {
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!isAbsolutePathLine(text) || text.find('\n') != std::string::npos) {
            removeTakeMarker(marker);
            continue;
        }
        takes.push_back({marker, text});
    }
    return takes;
}

std::string importMarkerFolder(const std::string& dataFolder) {
    return (fs::path(dataFolder) / "UnfinishedImports").string();
}

std::string markImportStarted(const std::string& markerFolder, const std::string& target,
                              const std::vector<std::string>& paths) {
    // The target on the first line (empty: the library), then a path a line;
    // a path that holds a line break cannot be told apart and stays out.
    std::string text = target + "\n";
    for (const std::string& path : paths)
        if (isAbsolutePathLine(path) && path.find('\n') == std::string::npos) text += path + "\n";
    return writeMarker(markerFolder, kImportPrefix, text);
}

std::vector<UnfinishedImport> findUnfinishedImports(const std::string& markerFolder) {
    std::vector<UnfinishedImport> imports;
    for (const auto& [marker, text] : leftMarkers(markerFolder, kImportPrefix, kMostImportMarkerBytes)) {
        UnfinishedImport left{marker, {}, {}};
        size_t at = text.find('\n');
        bool whole = at != std::string::npos && text.back() == '\n';
        if (whole) {
            left.target = text.substr(0, at);
            for (size_t next; (next = text.find('\n', at + 1)) != std::string::npos; at = next) {
                std::string line = text.substr(at + 1, next - at - 1);
                whole = whole && isAbsolutePathLine(line);
                left.paths.push_back(std::move(line));
            }
        }
        // A marker cut short (the machine stopped while it was written) or
        // naming nothing is no import to go on with.
        if (!whole || left.paths.empty()) {
            removeTakeMarker(marker);
            continue;
        }
        imports.push_back(std::move(left));
    }
    return imports;
}

}  // namespace Lumivex
