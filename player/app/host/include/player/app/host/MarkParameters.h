#pragma once
// The marks of the current song as the browser shows them: the "Mark/*"
// parameters, the selection of marks, adding a mark at the playing position,
// moving, removing and locating one. Marks of a song are sample positions in
// its record; every change of them is one undo step. While a recording runs
// its marks are collected here instead, and while the input is monitored
// there are none.
//
// Listeners post their work to the message thread, where the host, the song
// library and the undo history live.

#include <player/app/host/CLXHost.h>
#include <player/app/host/LibraryCatalogue.h>

#include <player/parameters/actions/CommandManager.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Lumivex {

class MarkParameters {
public:
    struct Hooks {
        // Runs a job later on the message thread (from any thread).
        CLXHost::Post post;
        // The open device's sample rate (0 without one).
        std::function<double()> deviceSampleRate;
        // The recording's time limit in seconds (0: none).
        std::function<double()> recordingLimitSeconds;
    };

    // The "Mark/*" parameters must be registered.
    MarkParameters(CLXHost& host, LibraryCatalogue& catalogue, CommandManager& commands, LXParameterManager& registry,
                   CommandManager::TextLookup lookup, Hooks hooks);
    ~MarkParameters();
    MarkParameters(const MarkParameters&) = delete;
    MarkParameters& operator=(const MarkParameters&) = delete;

    // ---- message thread ----
    void selectMark(int64_t index) { selection_.insert(index); }
    void deselectMark(int64_t index) { selection_.erase(index); }
    void selectSingle(int64_t index);
    void selectAll();
    void invertSelection();
    void addMark();
    void removeSelectedMarks();
    void removeAllMarks();
    void changeSelectedMarkTime(const std::string& timeText);
    void chooseListItem(int index);
    // The player has gone to a mark: that mark alone is selected.
    void selectReachedMark();
    // The selection back to the first mark and no recording marks (a new current song).
    void resetMarkSelection();
    void updateMarkList();
    // From the host's timer: a new current song resets the selection, and
    // changed marks (an edit, its undo or redo) rebuild the list.
    void follow();

    const std::set<int64_t>& getSelection() const noexcept { return selection_; }
    const std::vector<int64_t>& getRecordingMarks() const noexcept { return recordingMarks_; }

    // A time text ("hh:mm:ss.mmm") as a sample position at the rate that
    // applies now: the device's while recording, else the current song's.
    int64_t markTimeToSamples(const std::string& timeText) const;
    int64_t parseMarkTime(const std::string& timeText) const { return markTimeToSamples(timeText); }
    // One list item: place in the song, selected flag, name, time; split by 0x1E.
    static std::string makeListItem(int64_t position, double sampleRate, double totalSeconds, bool selected, int index);
    // The marks of a Markers text, ascending.
    static std::vector<int64_t> parseMarks(const std::string& markersText);

private:
    class Listener;
    void attach(std::string_view name, std::function<void(MarkParameters&, ParameterBase&)> work);
    std::vector<int64_t> currentMarks() const;
    LumivexPlaylist* hostPlaylist() const;
    uint64_t hostRowId() const;
    double deviceRate() const;
    bool perform(juce::UndoableAction* action, const juce::String& name);
    juce::String text(const char* key) const;

    CLXHost& host_;
    LibraryCatalogue& catalogue_;
    CommandManager& commands_;
    LXParameterManager& registry_;
    CommandManager::TextLookup lookup_;
    Hooks hooks_;
    std::shared_ptr<MarkParameters*> self_;

    std::set<int64_t> selection_;
    std::vector<int64_t> recordingMarks_;
    // What the list shows, so that follow() rebuilds it only on a change.
    std::pair<int, int64_t> shownSong_{-2, -1};
    std::string shownMarks_;
    int shownMode_ = -1;
};

}  // namespace Lumivex
