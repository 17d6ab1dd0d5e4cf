#include <player/export/OutputNames.h>

#include <player/audiofile/songedit/CSongWrite.h>

#include <platform/files/SafeFiles.h>

#include <limits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Lumivex {

std::string makeSafeFileComponent(std::string_view title, std::string_view fallback) {
    std::string out;
    for (char c : title) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) continue;
        out += c;
    }
    const size_t first = out.find_first_not_of(' ');
    const size_t last = out.find_last_not_of(' ');
    out = first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
    if (out.empty() || out == "." || out == "..") return std::string(fallback);
    return out;
}

bool liesInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code error;
    const auto base = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    if (error) return false;
    const auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) return false;
    const auto relative = full.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

bool OutputNamePlanner::taken(const std::string& name) const {
    std::error_code error;
    // symlink_status: a dangling link still holds the name.
    return handedOut_.count(name) != 0 || std::filesystem::symlink_status(folder_ / name, error).type() !=
                                               std::filesystem::file_type::not_found;
}

std::string OutputNamePlanner::reserve(const std::string& base, const std::string& extension, int files,
                                       bool project) {
    std::string candidate = base;
    for (int n = 1;; ++n) {
        std::vector<std::string> names;
        if (project) {
            names.push_back(candidate);
        } else {
            for (int i = 0; i < files; ++i)
                names.push_back(CChannelGroupWrite::MakeFileName(candidate, extension, i, files));
        }
        bool free = true;
        for (const auto& name : names) free = free && !taken(name);
        if (free) {
            for (const auto& name : names)
                if (!liesInsideFolder(folder_, folder_ / name)) return {};
            handedOut_.insert(names.begin(), names.end());
            return candidate;
        }
        candidate = base + "." + std::to_string(n);
    }
}

namespace {

constexpr std::string_view kPartialMark = ".partial-";

// The process id in ".<name>.partial-<pid>[suffix]"; 0 when the name is no
// partial output (the suffix, when there is one, starts with no digit).
pid_t partialOwner(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    const size_t mark = name.rfind(kPartialMark);
    if (mark == std::string::npos || mark == 0) return 0;
    size_t at = mark + kPartialMark.size();
    uint64_t pid = 0;
    const size_t first = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - first < 10) pid = pid * 10 + uint64_t(name[at++] - '0');
    if (at == first || (at < name.size() && name[at] >= '0' && name[at] <= '9')) return 0;
    return pid > 0 && pid <= uint64_t(std::numeric_limits<pid_t>::max()) ? static_cast<pid_t>(pid) : 0;
}

// Whether a path is an entry of this user of the kind asked for (the entry
// itself: a link is neither a file nor a folder).
bool isOwn(const std::filesystem::path& path, mode_t kind) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind && st.st_uid == ::getuid();
}

// Removes this user's regular files in a folder, and the folder when that
// empties it; `depth` more levels of this user's folders are emptied first.
bool removeOwnFolder(const std::filesystem::path& folder, int depth) {
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator(folder, error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        if (isOwn(entry->path(), S_IFREG)) ::unlink(entry->path().c_str());
        else if (depth > 0 && isOwn(entry->path(), S_IFDIR)) removeOwnFolder(entry->path(), depth - 1);
    }
    return ::rmdir(folder.c_str()) == 0;
}

}  // namespace

std::string partialOutputName(const std::string& name) {
    return "." + name + std::string(kPartialMark) + std::to_string(::getpid());
}

int removeStalePartialOutputs(const std::filesystem::path& folder) {
    int removed = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const pid_t owner = partialOwner(name);
        if (owner == 0 || owner == ::getpid() || platform::files::processIsRunning(owner)) continue;
        if (isOwn(it->path(), S_IFREG)) {
            if (::unlink(it->path().c_str()) == 0) ++removed;
        } else if (isOwn(it->path(), S_IFDIR)) {
            // A project is made in a folder of its own inside the hidden one.
            if (removeOwnFolder(it->path(), 1)) ++removed;
        }
    }
    return removed;
}

}  // namespace Lumivex
