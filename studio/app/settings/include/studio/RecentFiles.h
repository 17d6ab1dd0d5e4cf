#pragma once
// The history of opened projects: ".DocHistory" in the folder "LumivexStudio"
// of the user's application-data folder, one path per line (CR LF). Loaded
// and cut to the 100 newest at start, written back at shutdown.
#include <set>

#include <juce_core/juce_core.h>

class RecentFiles {
public:
    static constexpr int kLimit = 100;
    static constexpr const char* kFileName = ".DocHistory";
    static constexpr const char* kTemporarySuffix = "__tmp__";

    // folder: where the history lives; by default <application data>/LumivexStudio.
    explicit RecentFiles(const juce::String& fileName = kFileName, const juce::File& folder = defaultFolder());
    virtual ~RecentFiles();
    RecentFiles(const RecentFiles&) = delete;
    RecentFiles& operator=(const RecentFiles&) = delete;

    void add(const juce::String& path);
    // In path order.
    const std::set<juce::String>& getEntries() const { return entries_; }

    static juce::File defaultFolder();

private:
    static bool isUsable(const juce::String& path);
    void load();
    void prune();
    void save();

    juce::File file_;
    std::set<juce::String> entries_;
};
