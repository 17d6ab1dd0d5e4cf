#pragma once
// The main application's command table: for every menu command its localised
// name, category, default key and enable rule, and what it does. A command is
// a trigger or toggle of a named parameter (the browser reacts to the same
// parameter), an undo step, a hold-time setting of the level meters, a song
// step, or a handler on the player host.
//
// Next-song and previous-song presses are summed and applied once every
// 100 ms, so three quick presses jump three songs in one move.

#include <player/parameters/actions/CommandManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Lumivex {

class ParameterBase;
class LXParameterManager;

class ActionManager : public juce::ApplicationCommandTarget, private juce::Timer {
public:
    // The state of the player and the song list that the enable rules read,
    // and the work the commands hand to the host. Implemented over the host.
    class Environment {
    public:
        struct State {
            bool recording = false;           // a recorder records or pauses recording
            bool monitoring = false;          // the input is monitored
            bool noCurrentSong = true;        // the host's current row Id is 0
            bool currentSongInLibrary = false;
            bool noMarks = true;              // no player, or it has no marks
            bool atLastMark = true;
            bool atStart = true;              // no player, or position <= 0
            bool playlistEmpty = true;        // current playlist missing or without rows
            bool nothingListed = true;        // ... or nothing under its filter
            bool libraryList = true;          // no playlist, or the library itself is shown
            bool songsSelected = false;
            bool discLoaded = false;
            bool paused = false;              // player status 1
            bool stoppable = false;
            bool playOrderEmpty = true;
            bool atLastSong = true;
            bool atFirstSong = true;
            bool canCombine = false;
            bool canChannelLink = false;
            bool canDivide = false;
            bool hasInnerMarks = false;
        };
        virtual ~Environment() = default;
        virtual State readState() = 0;
        // Handlers on the host and the song list; the result perform passes on.
        virtual bool runHandler(int commandId) = 0;
        // n 0 is one step, 2 or more jump n songs.
        virtual void changeSong(bool forward, int steps) = 0;
        // False while exporting or during a from/to play: song steps are dropped.
        virtual bool songStepsAllowed() = 0;
        virtual int getPeakHoldTime() = 0;
        virtual int getClipHoldTime() = 0;
        virtual void setPeakHoldTime(int milliseconds) = 0;
        virtual void setClipHoldTime(int milliseconds) = 0;
    };

    static constexpr int kFirstPeakHoldCommand = 512;
    static constexpr int kFirstClipHoldCommand = 768;
    static constexpr std::array<int, 8> kHoldTimesMs{0, 500, 1000, 2000, 3000, 4000, 10000, -1};
    static constexpr int kSongStepIntervalMs = 100;

    // The parameter groups must be registered before (the table looks its
    // parameters up once). lookup gives the localised text of a key.
    ActionManager(CommandManager& commands, Environment& environment, LXParameterManager& registry,
                  CommandManager::TextLookup lookup);
    ~ActionManager() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;

    // Applies the summed song steps (the timer does this every 100 ms).
    void applySongSteps();
    int getPendingSongSteps() const noexcept { return songStepCount_; }

private:
    enum class Kind { trigger, toggle };
    // The handlers of commands 6, 7, 23 and 31: a window's command opens it,
    // or, once it is shown, runs its OK; Switch View toggles the view.
    void exportSongs();
    void burnDisc();
    void batchEditMetaData();
    void togglePage();
    void timerCallback() override { applySongSteps(); }
    int value(std::string_view name) const;
    void setValue(std::string_view name, int value);
    void trigger(std::string_view name);
    juce::String text(const juce::String& key) const;

    CommandManager& commands_;
    Environment& environment_;
    LXParameterManager& registry_;
    CommandManager::TextLookup lookup_;
    std::map<int, std::pair<ParameterBase*, Kind>> parameterCommands_;
    std::array<ParameterBase*, 2> windowsClosedByCommands_{};
    int songStepCount_ = 0;
};

}  // namespace Lumivex
