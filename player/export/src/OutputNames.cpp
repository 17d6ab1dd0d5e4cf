#include <player/export/OutputNames.h>

#include <player/audiofile/songedit/CSongWrite.h>

#include <vector>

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

}  // namespace Lumivex
