/*
 * Holds project paths in a set that is filled from disk at construction and written back only at
 * destruction. No age is stored: when the set must be cut, each project's modification time is
 * read afresh. The limit is applied only at those two ends, so additions may exceed it meanwhile.
 */
#include <studio/RecentFiles.h>

#include <algorithm>
#include <thread>
#include <vector>

juce::File RecentFiles::defaultFolder() {
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("LumivexStudio");
}

RecentFiles::RecentFiles(const juce::String& fileName, const juce::File& folder) : file_(folder.getChildFile(fileName)) {
    folder.createDirectory();
    load();
    prune();
}

RecentFiles::~RecentFiles() {
    prune();
    save();
}

void RecentFiles::add(const juce::String& path) { entries_.insert(path); }

bool RecentFiles::isUsable(const juce::String& path) {
    // The extension may stand anywhere in the path, and a directory passes too. The absolute test
    // precedes building a juce::File, which expects an absolute path.
    return path.isNotEmpty() && path.contains(".lxprj") && juce::File::isAbsolutePath(path) && juce::File(path).exists();
}

void RecentFiles::load() {
    juce::StringArray lines;
    file_.readLines(lines);
    for (const juce::String& line : lines)
        if (isUsable(line)) entries_.insert(line);
}

void RecentFiles::prune() {
    // At 100 entries or fewer nothing is checked, so an added path whose project is missing is
    // still saved and drops out at the next load.
    if (entries_.size() <= static_cast<size_t>(kLimit)) return;
    std::vector<std::pair<juce::Time, juce::String>> kept;
    for (const juce::String& p : entries_)
        if (isUsable(p)) kept.emplace_back(juce::File(p).getLastModificationTime(), p);
    // Newest first; equal times keep the path order of the set.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    entries_.clear();
    for (size_t i = 0; i < kept.size() && i < static_cast<size_t>(kLimit); ++i) entries_.insert(kept[i].second);
}

void RecentFiles::save() {
    juce::String text;
    for (const juce::String& p : entries_) text << p << "\r\n";
    const juce::File temporaryName = file_.getSiblingFile(file_.getFileName() + kTemporarySuffix);
    // Written beside the target first, then moved into place: the old history
    // stays whole until the new one is complete.
    juce::TemporaryFile temp(temporaryName, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temp.getFile(), 16384);
        if (!out.openedOk() || !out.writeText(text, false, false, nullptr)) return;
        out.flush();
        if (out.getStatus().failed()) return;
    }
    bool moved = false;
    // Five tries with four waits between them, so at most 400 ms of sleeping; if all fail, the old
    // history remains.
    for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        moved = temp.getFile().moveFileTo(temporaryName);
    }
    if (moved) temporaryName.moveFileTo(file_);
}
