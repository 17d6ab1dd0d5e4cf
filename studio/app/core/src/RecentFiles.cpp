#include <studio/app/core/RecentFiles.h>

#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cstdlib>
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
    if (!folder_.isDirectory() && !folder_.createDirectory().wasOk()) return false;
    juce::String text;
    for (const auto& e : entries_) text << e << "\n";

    // Written under the temporary name first, then moved over the history, so
    // an interrupted write leaves the previous history whole.
    const juce::File tmpName = folder_.getChildFile(fileName_ + "__tmp__");
    juce::TemporaryFile temp(tmpName, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temp.getFile(), 16384);
        if (!out.openedOk()) return false;
        out.writeText(text, false, false, "\r\n");
        out.flush();
        if (out.getStatus().failed()) return false;
    }
    if (!temp.overwriteTargetFileWithTemporary()) return false;  // retries 5 times, 100 ms apart
    // A rename over the old history: there is no moment without one.
    return tmpName.replaceFileIn(getHistoryFile());
}

}  // namespace Nerix
