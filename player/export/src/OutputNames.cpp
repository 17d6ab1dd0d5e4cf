#include <player/export/OutputNames.h>
#include <player/app/support/DiskHelpers.h>

#include <player/audiofile/formats/ExportFormats.h>

#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cerrno>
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

std::string cutUtf8ToBytes(std::string_view text, size_t maxBytes) {
    size_t end = std::min(text.size(), maxBytes);
    // Back to the first byte of the character the limit falls in.
    if (end < text.size())
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    while (end > 0 && text[end - 1] == ' ') --end;
    return std::string(text.substr(0, end));
}

int OutputNamePlanner::taken(const std::string& name) {
    if (handedOut_.count(name) != 0) return 1;
    // lstat: a dangling link still holds the name. Only "does not exist"
    // frees it; any other answer (a name too long, no access, a folder gone)
    // would give the same answer for every number tried.
    struct stat st {};
    if (::lstat((folder_ / name).c_str(), &st) == 0) return 1;
    if (errno == ENOENT) return 0;
    error_ = errno;
    return -1;
}

size_t OutputNamePlanner::baseNameBytes(const std::string& extension, int files) const {
    long limit = ::pathconf(folder_.c_str(), _PC_NAME_MAX);
    if (limit <= 0 || limit > 255) limit = 255;
    // What is added around a base name: the hidden partial name's "." and
    // ".partial-<pid>" (a pid has at most 10 digits), a number ".9999", a
    // channel file's ".trkN" and the extension (a recorder project's settings
    // file ".prj" inside its hidden folder is shorter than that).
    const size_t added = 1 + std::string_view(".partial-").size() + 10 + 1 + std::to_string(kMostNumbers).size() +
                         (files > 1 ? 4 + std::to_string(files).size() : 0) + std::max<size_t>(extension.size(), 4);
    return static_cast<size_t>(limit) > added ? static_cast<size_t>(limit) - added : 0;
}

std::string OutputNamePlanner::reserve(const std::string& whole, const std::string& extension, int files,
                                       bool project) {
    error_ = 0;
    const std::string base = cutUtf8ToBytes(whole, baseNameBytes(extension, files));
    if (base.empty()) {
        error_ = ENAMETOOLONG;
        return {};
    }
    std::string candidate = base;
    for (int n = 1; n <= kMostNumbers + 1; ++n) {
        std::vector<std::string> names;
        if (project) {
            names.push_back(candidate);
        } else {
            for (int i = 0; i < files; ++i)
                names.push_back(MakeTrackFileName(candidate, extension, files, i));
        }
        bool free = true;
        for (const auto& name : names) {
            const int state = taken(name);
            if (state < 0) return {};
            free = free && state == 0;
        }
        if (free) {
            for (const auto& name : names)
                if (!liesInsideFolder(folder_, folder_ / name)) {
                    error_ = EINVAL;
                    return {};
                }
            handedOut_.insert(names.begin(), names.end());
            return candidate;
        }
        candidate = base + "." + std::to_string(n);
    }
    error_ = EEXIST;
    return {};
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
        if (isOwn(entry->path(), S_IFREG)) (void)deleteFile(entry->path());
        else if (depth > 0 && isOwn(entry->path(), S_IFDIR)) removeOwnFolder(entry->path(), depth - 1);
    }
    return removeDirectory(folder);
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
        struct stat st {};
        if (owner == 0 || owner == ::getpid() || ::lstat(it->path().c_str(), &st) != 0) continue;
        // The process that wrote it last runs on (a process that took its id
        // over later, or one that ended and awaits its parent, does not).
        if (platform::files::processIsRunning(owner, st.st_mtime)) continue;
        if (isOwn(it->path(), S_IFREG)) {
            if (deleteFile(it->path()) == 0) ++removed;
        } else if (isOwn(it->path(), S_IFDIR)) {
            // A project is made in a folder of its own inside the hidden one.
            if (removeOwnFolder(it->path(), 1)) ++removed;
        }
    }
    return removed;
}

}  // namespace Lumivex
