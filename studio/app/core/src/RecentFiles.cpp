#include <studio/app/core/RecentFiles.h>

#include <platform/files/SafeFiles.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace Nerix {

juce::File RecentFiles::defaultFolder() {
    // The suite's settings folder when one is named (tests, portable set-ups),
    // else the user's configuration folder.
    for (const char* variable : {"LUMIVEX_CONFIG_DIR", "XDG_CONFIG_HOME"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && juce::File::isAbsolutePath(value))
            return juce::File(juce::String::fromUTF8(value)).getChildFile("LumivexStudio");
    }
    return juce::File("~/.config").getChildFile("LumivexStudio");
}

RecentFiles::RecentFiles(const juce::String& fileName) : RecentFiles(fileName, defaultFolder()) {}

RecentFiles::RecentFiles(const juce::String& fileName, const juce::File& folder) : fileName_(fileName), folder_(folder) {
    load();
    prune();
}

RecentFiles::~RecentFiles() {
    prune();
    save();
}

void RecentFiles::add(const juce::String& path) { entries_.insert(path); }

bool RecentFiles::isProjectEntry(const juce::String& path) {
    return path.isNotEmpty() && path.contains(".lxprj") && juce::File::isAbsolutePath(path) && juce::File(path).exists();
}

void RecentFiles::load() {
    // Read at start on the message thread: a pipe or a device in the
    // history's place would hold the program there for ever, so only a
    // regular file of a sensible size is read; anything else is no history.
    constexpr uint64_t kMostHistoryBytes = 1 << 20;
    std::string bytes;
    if (platform::files::readRegularFile(getHistoryFile().getFullPathName().toStdString(), kMostHistoryBytes, bytes) !=
        platform::files::FileRefusal::none)
        return;
    juce::MemoryInputStream text(bytes.data(), bytes.size(), false);  // text as a file read takes it
    juce::StringArray lines;
    lines.addLines(text.readEntireStreamAsString());
    for (const auto& line : lines)
        if (isProjectEntry(line)) entries_.insert(line);
}

void RecentFiles::prune() {
    if (static_cast<int>(entries_.size()) <= kLimit) return;
    struct Dated { juce::String path; juce::Time modified; };
    std::vector<Dated> dated;
    for (const auto& e : entries_)
        if (isProjectEntry(e)) dated.push_back({e, juce::File(e).getLastModificationTime()});
    // Newest first; equal times keep path order.
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.modified > b.modified; });
    entries_.clear();
    for (size_t i = 0; i < dated.size() && i < static_cast<size_t>(kLimit); ++i) entries_.insert(dated[i].path);
}

bool RecentFiles::save() const {
    // The history names the user's projects: the folder is the user's alone
    // (700; one an earlier version made wider is narrowed, as it is ours) and
    // the file 600.
    const std::string folder = folder_.getFullPathName().toStdString();
    if (!platform::files::makePrivateFolder(folder)) return false;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::chmod(folder.c_str(), info.st_mode & 0700);
    std::string text;
    for (const auto& e : entries_) text += e.toStdString() + "\r\n";

    // Written under a temporary name first, then moved over the history, so
    // an interrupted write leaves the previous history whole.
    std::string temp = folder + "/." + fileName_.toStdString() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // made 600
    if (fd < 0) return false;
    const bool written = platform::files::writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written ||
        ::rename(temp.c_str(), getHistoryFile().getFullPathName().toRawUTF8()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // A rename over the old history: there is no moment without one.
    platform::files::syncFolder(folder);
    return true;
}

}  // namespace Nerix
