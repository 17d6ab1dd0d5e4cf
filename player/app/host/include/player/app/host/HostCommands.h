#pragma once
// The command table's work on the player host and the song library: the
// state its enable rules read, the transport handlers (play and pause,
// record, stop, play from and to, the seek steps), the web links and the
// updater, and the undoable song edits (divide, combine, channel link, marks,
// picture, playlist removal) handed to the command manager.
//
// Message thread only. None of the transport handlers makes an undo step.

#include <player/app/host/CLXHost.h>
#include <player/app/host/LibraryCatalogue.h>

#include <player/parameters/actions/ActionManager.h>
#include <player/parameters/actions/CommandManager.h>

#include <functional>
#include <set>

namespace Lumivex {

class HostCommands final : public ActionManager::Environment {
public:
    // The song list: its selection (row Ids of the shown playlist) and
    // whether the selected songs can be combined or channel-linked.
    struct SongList {
        std::function<std::set<uint64_t>()> selection;
        std::function<bool()> canCombine, canChannelLink;
    };

    HostCommands(CLXHost& host, LibraryCatalogue& catalogue, CommandManager& commands, LXParameterManager& registry,
                 CommandManager::TextLookup lookup, SongList songList);

    // What Quit Safely does once no export or disc session runs (none exist here).
    std::function<void()> onQuitSafely;
    // Normalise Current Song: starts the measurement of the host's current
    // song (its playlist and row); false when it could not start.
    std::function<bool(LumivexPlaylist*, uint64_t)> onNormalizeSong;
    // Remove Songs and Remove Non-selected Songs: the song list's edits of its selection.
    std::function<bool()> onRemoveSelectedSongs, onCropSelectedSongs;
    // Eject Disc: shows the library when a disc playlist is shown and takes
    // the disc of the playlist out of its drive; without a disc playlist
    // (null) a disc that gives no songs (one that cannot be played, a blank or
    // a data disc); false when nothing was ejected.
    std::function<bool(LumivexPlaylist* discPlaylist)> onEjectDisc;
    // A drive holds a disc that gives no songs (Eject Disc can take it out).
    std::function<bool()> hasDiscWithoutSongs;
    // The player went to the next or previous mark: the mark list selects it.
    std::function<void()> onMarkReached;
    // The measured gain becomes the song's Gain as one undoable step named
    // by "Action_Normalize"; false when nothing was changed.
    bool setNormalizedGain(LumivexPlaylist* playlist, uint64_t rowId, float gainDb);
    // The gains a normalised export measured become the songs' Gain, all of
    // them one undoable step named by "Action_ApplyNormalizedGain".
    bool applyNormalizedGains(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds,
                              const std::vector<float>& gainsDb);

    State readState() override;
    bool runHandler(int commandId) override;
    void changeSong(bool forward, int steps) override { host_.changeSong(forward, false, steps); }
    // Steps pressed while an export runs or during a from/to play are dropped.
    bool songStepsAllowed() override { return host_.getExportMode() == 0 && host_.getFromToPlayStatus() == 0; }
    int getPeakHoldTime() override { return host_.getPeakHoldMs(); }
    int getClipHoldTime() override { return host_.getClipHoldMs(); }
    void setPeakHoldTime(int milliseconds) override { host_.setPeakHoldMs(milliseconds); }
    void setClipHoldTime(int milliseconds) override { host_.setClipHoldMs(milliseconds); }

    // ---- the handlers of the command table (runHandler dispatches to them) ----
    // Undoable song edits on the host's current song or the song list's
    // selection; each is one undo step, the result perform passes on.
    bool removeAllMarks();
    bool combineSongs();
    bool channelLink();
    bool removePicture();
    bool removePlaylist();
    bool normalizeCurrentSong();
    bool ejectDisc();
    void quitSafely();

    // ---- the transport handlers ----
    bool playPause();
    void togglePlay();
    void recordOrStandby();
    void stop();
    void playFrom() { fromToPlay(1); }
    void playTo() { fromToPlay(2); }
    // The seek steps of 0.1 s: 0.5 (the arrow keys, edit view only), 0.01 and 10.
    void skip() { seek(0.5, true); }
    void rewind() { seek(-0.5, true); }
    void skip1ms() { seek(0.01, false); }
    void rewind1ms() { seek(-0.01, false); }
    void skip1s() { seek(10.0, false); }
    void rewind1s() { seek(-10.0, false); }
    // steps of 0.1 s; wanting the edit view for the 50 ms steps of the arrow keys.
    void seek(double steps, bool needsEditView);
    // A held wind goes back to normal speed (the main window calls it when
    // the arrow keys are let go or it loses the focus), unless a from/to play runs.
    void releaseFastWind();

    // ---- the commands that leave the application ----
    bool openUsersGuide();
    bool openOfficialWeb();
    bool openOfficialTwitter();
    bool openLatestInformation();

private:
    void fromToPlay(int mode);
    bool performEdit(juce::UndoableAction* action, const char* transactionKey);
    int value(std::string_view name) const;
    LumivexPlaylist* currentPlaylist() const;
    // The host's current row Id (0 without a current song).
    uint64_t currentRowId() const;

    CLXHost& host_;
    LibraryCatalogue& catalogue_;
    CommandManager& commands_;
    LXParameterManager& registry_;
    CommandManager::TextLookup lookup_;
    SongList songList_;
};

}  // namespace Lumivex
