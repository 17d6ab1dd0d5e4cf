#pragma once
// The history of opened projects: a set of ".lxprj" paths ordered by path,
// kept in ".DocHistory" in the program's folder of the user's application
// data, read at start-up and written when the program ends.
#include <juce_core/juce_core.h>

#include <set>

namespace Nerix {

class RecentFiles {
public:
    static constexpr int kLimit = 100;

    // Folder: "LumivexStudio" in the user's configuration folder (see defaultFolder).
    explicit RecentFiles(const juce::String& fileName);
    RecentFiles(const juce::String& fileName, const juce::File& folder);
    virtual ~RecentFiles();  // prune, then save

    RecentFiles(const RecentFiles&) = delete;
    RecentFiles& operator=(const RecentFiles&) = delete;

    void add(const juce::String& path);
    const std::set<juce::String>& getEntries() const { return entries_; }

    void load();
    void prune();
    bool save() const;

    static juce::File defaultFolder();
    juce::File getHistoryFile() const { return folder_.getChildFile(fileName_); }

private:
    static bool isProjectEntry(const juce::String& path);

    juce::String fileName_;
    juce::File folder_;
    std::set<juce::String> entries_;
};

}  // namespace Nerix
