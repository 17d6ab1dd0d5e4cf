#pragma once
// The names of export outputs. A song title becomes one safe file-name
// component, and each song's output name is chosen once, in song order,
// before any file is written, so names never depend on which worker finishes
// first and never overwrite an existing file.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace Lumivex {

// The title without separators ("/", "\") and control characters, trimmed;
// `fallback` when that leaves nothing, "." or "..".
std::string makeSafeFileComponent(std::string_view title, std::string_view fallback);
// The longest start of UTF-8 `text` that fits in `maxBytes` without cutting
// a character in two (trailing spaces dropped).
std::string cutUtf8ToBytes(std::string_view text, size_t maxBytes);
// True when `path` lies inside `folder` once both are made absolute and ".."
// is resolved (symbolic links of the folder itself are followed).
bool liesInsideFolder(const std::filesystem::path& folder, const std::filesystem::path& path);

// The hidden name an output is written under until it is complete:
// ".<name>.partial-<pid>" (a writer may add a suffix).
std::string partialOutputName(const std::string& name);
// Removes the hidden partial outputs ".<name>.partial-<pid>..." (files, and
// the folders a project is made in, with the project's own folder inside)
// that a process which no longer runs left in `folder`: an export killed on
// its way never renames them. Only entries of this user are touched, and a
// folder only loses the regular files in it before it goes. Returns how many
// entries were removed.
int removeStalePartialOutputs(const std::filesystem::path& folder);

class OutputNamePlanner {
public:
    explicit OutputNamePlanner(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The most numbers tried after the base name itself.
    static constexpr int kMostNumbers = 9999;

    // The base name (without extension) for a song's files: `base`, cut so
    // that every name made from it fits the file system's name limit (with
    // the hidden partial name's mark and process id, a number and the
    // extension added), else that name with .1, .2, ... until none of its
    // files (or, for a recorder project, its folder) exists or was handed out
    // before. Empty when the name would leave the folder, when every number is
    // taken, or when the folder cannot be searched (any error but "does not
    // exist"); error() then tells which (ENAMETOOLONG, EEXIST, EACCES, ...).
    std::string reserve(const std::string& base, const std::string& extension, int files, bool project);
    int error() const { return error_; }
    // The bytes a base name may have in this folder for this extension and
    // file count.
    size_t baseNameBytes(const std::string& extension, int files) const;

private:
    // 1 taken, 0 free, -1 the search cannot go on (error_ is set).
    int taken(const std::string& name);

    std::filesystem::path folder_;
    std::set<std::string> handedOut_;
    int error_ = 0;
};

}  // namespace Lumivex
