#pragma once
// Setlists: named snapshots of the V.E.L.U.M. tab's controls (preset, input
// level, three EQ gains). Kept as JSON in "Qo I Control Panel Setlist.json"
// under the user's configuration folder; older panels kept the same JSON in
// the registry value "VelumSetlistJSON", which is read once while the stored
// version is below 3.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace QoI {

struct SetlistEntry {
    juce::String name;
    float inputLevel = 0.0f;  // as on the slider (-60 .. 0)
    int32_t presetType = 0;   // index into the built-in preset table
    float eqLow = 0.0f;       // the values sent: knob + 2.35, knob - 4.93, knob + 2.27
    float eqTone1 = 0.0f;
    float eqHigh = 0.0f;
};

class SetlistStore {
public:
    static constexpr int kVersion = 3;

    // Loads at once.
    SetlistStore();
    // Saves.
    ~SetlistStore();
    SetlistStore(const SetlistStore&) = delete;
    SetlistStore& operator=(const SetlistStore&) = delete;

    // A setlist file that is not a regular file, nested too deeply, too
    // large or not a setlist document loads no setlists; a damaged one is
    // renamed aside first ("... (damaged).json"). While the settings name no
    // file version the setlists come from the settings, and a file already
    // there is renamed aside the same way, unread. problem() then says what
    // happened.
    void load();
    const juce::String& problem() const { return problem_; }
    // Writes the file (600 in folders of 700; temporary file, then rename,
    // so a crash leaves the old one whole) and the two registry values. A
    // file that cannot be written keeps the setlists in memory, is logged
    // once and is tried again at the next save. A file this store did not
    // read whole and could not rename aside is never replaced. False when the
    // file was not written.
    bool save();

    void addEntry(const SetlistEntry& entry) { entries_.push_back(entry); }
    bool nameExists(const juce::String& name) const;
    void removeAt(int index);
    void clearAll();
    void setCurrentIndex(int index) { currentIndex_ = index; }
    int currentIndex() const { return currentIndex_; }
    int count() const { return int(entries_.size()); }
    const SetlistEntry& operator[](int i) const { return entries_[size_t(i)]; }
    // The entry at the current index, or null when none is current.
    const SetlistEntry* current() const;

    // The setlist file: $LUMIVEX_CONFIG_DIR (tests), else $XDG_CONFIG_HOME,
    // else ~/.config, then "Varn/Qo I Control Panel".
    static juce::File file();
    // The document of a list (a fresh key per entry).
    static juce::var toJson(const std::vector<SetlistEntry>& entries);
    // The entries of a parsed document; none when it is not the expected object.
    static std::vector<SetlistEntry> readEntries(const juce::var& document);

private:
    void loadFile();
    void keepUnreadFileAside();
    // The file renamed to a free "... (damaged)" name beside it; none when it could not be.
    static juce::File moveAside(const juce::File& path);
    static bool writeFile(const juce::File& target, const juce::String& text);
    std::vector<SetlistEntry> entries_;
    juce::String problem_;
    int currentIndex_ = -1;
    bool writeFailureLogged_ = false;
    // A regular file is at the file's place that this store has not read whole.
    bool unreadFile_ = false;
};

}  // namespace QoI
