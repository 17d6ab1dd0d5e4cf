#pragma once
// The song list of the browser user interface: which playlist is shown, the
// names of all playlists, a window of row parameters paged over the shown
// playlist, the selection (by row Id, so it survives sorting and searching),
// sorting, searching, and the list's edits (add the selection to a playlist,
// move it, remove it, crop to it).
//
// Listeners run on the parameter job threads and only post their work: the
// selection, the sort state and the counters live on the message thread
// with the song library and the undo history. The browser's read of the
// selected rows is answered from a copy kept for it.

#include <player/app/params/LXParameterManager.h>
#include <player/library/PlaylistManager.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/parameters/actions/CommandManager.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Lumivex {

class SongListParameters {
public:
    // Row parameters of each kind that are made at most: a page's window
    // ("SongListControl/WindowSize", whose maximum this is) and the playlist
    // rows. A count from a page beyond them makes no more rows, where it
    // would otherwise make a parameter for every number up to 2^31 and
    // exhaust the memory.
    static constexpr int64_t kMostSongRows = 1000;
    static constexpr int64_t kMostPlaylistRows = 10000;
    // The table of the playlist the program makes for its recordings; the
    // page shows it under the recordings' name in the user's language.
    static constexpr const char* kRecordingPlaylistName = "Recording";

    struct Hooks {
        // Runs a job later on the message thread (from any thread).
        std::function<void(std::function<void()>)> post;
        // The host's current song: its playlist and row Id (null / 0: none).
        std::function<std::pair<LumivexPlaylist*, uint64_t>()> currentSong;
        // The shown order changed: the host rebuilds its play order from the
        // shown playlist; reshuffle is set when the songs in it changed
        // (another playlist, a search, a new count), not for a sort or a move.
        std::function<void(LumivexPlaylist* shown, bool reshuffle)> playOrderChanged;
    };

    // The parameters must be registered.
    SongListParameters(LXParameterManager& registry, CommandManager& commands, CommandManager::TextLookup lookup,
                       Hooks hooks);
    ~SongListParameters();
    SongListParameters(const SongListParameters&) = delete;
    SongListParameters& operator=(const SongListParameters&) = delete;

    // ---- message thread ----
    LumivexPlaylist* getCurrentPlaylist() const;
    bool isDiskPlayListSelected() const;
    bool isLibrarySelected() const;
    std::optional<uint64_t> getRowIdAt(int64_t position) const;

    const std::set<uint64_t>& selectedSongIds() const noexcept { return selected_; }
    bool canCombine() const noexcept { return canCombine_; }
    bool canChannelLink() const noexcept { return canChannelLink_; }
    // 0 sorted by PlayOrder ascending, 1 descending, 2 by another column.
    int sortState() const noexcept { return sortState_; }

    // The row at a position of the shown order joins the selection (the
    // flags follow); a position without a row selects nothing.
    void selectRow(int64_t position);
    void deselectRow(int64_t position);
    void clearSelection();
    void selectAll();
    void invertSelection();
    // canCombine and canChannelLink from the selection.
    void updateSelectionFlags();
    // The positions (decimal texts) of the selected rows under the filter.
    void collectSelectedRows(std::vector<std::string>& out) const;
    bool removeSelectedSongs();
    bool cropSelectedSongs();

    // The shown playlist's filter: kind 1 Title, 2 Artist, 3 Album, any other
    // the general search; an empty keyword removes it.
    void applySearch(int kind, const std::string& keyword);
    void clearSearchFilter();
    // applySearch with the values of "SearchType" and "SearchKeyword".
    void reapplySearch();

    void setNumOfSong(int64_t count, int64_t lineOffset);
    // Re-sets the song count when the shown playlist's count under its filter
    // differs from it (which refills the window); true when it did.
    bool refreshSongCount();
    // After the songs of the shown playlist changed: the count when it
    // changed, else the window's rows, so the page never keeps stale rows.
    void refreshAfterContentChange();
    void refreshSongLines();
    void fillSongLines(int64_t offset, int64_t count);
    // The one row of that position, when the window shows it.
    void refreshSongLine(int64_t position);
    void updateNumOfSongList();
    void updateNumOfDiskPlayList();
    // The playlist names again ("SongListLine" n, "DiskPlayListLine" n) for
    // the counts the page was told.
    void refreshPlaylists();
    void refreshDiskPlaylists();
    void refreshSongListLines(int64_t count);
    void refreshDiskPlaylistLines(int64_t count);

    static std::string getSongLineName(uint32_t n);
    static std::string getSongListLineName(uint32_t n);
    static std::string getDiskPlayListLineName(uint32_t n);

    // The row text: selected, current, link error, play order (" " in the
    // library), title, time, artist, album, genre, format, split by 0x1E.
    std::string makeSongLineText(const LumivexPlaylistRecord& record, bool hidePlayOrder) const;

private:
    class Listener;
    // The row parameter of a list, named by the three name builders above,
    // made when it does not exist yet.
    LXParameter* rowParameter(SongListRows rows, uint32_t n);
    void attach(std::string_view name, std::function<void(SongListParameters&, const ParameterValue&)> work);
    int value(std::string_view name) const;
    void setInt(std::string_view name, int64_t v);
    // A write its own listener does not act on (see ownWriter_).
    void setOwnInt(std::string_view name, int64_t v);
    void setMaximum(std::string_view name, int64_t v);
    bool perform(juce::UndoableAction* action, const char* transactionKey);

    void selectPlaylist(int group, int index);
    void setFilter(int kind, const std::string& keyword, bool reshuffle);
    void refreshPlaylistLines(int group, int64_t count);
    void notifyPlayOrder(bool reshuffle);
    // "CurrentSong" := the row the shown order gives the host's current song
    // (-1 when it is not shown).
    void publishCurrentRow();
    void sortBy(int field, bool descending);
    void moveSelection(int64_t target);
    void addSelectionToPlaylist(int index);
    void setWindowSize(int64_t size);
    void createRows(int kind, int64_t count);
    // The positions of the selected rows under the filter, kept for the browser's read.
    void updateSelectedRowsCopy();

    LXParameterManager& registry_;
    CommandManager& commands_;
    CommandManager::TextLookup lookup_;
    Hooks hooks_;
    std::shared_ptr<std::atomic<SongListParameters*>> self_;

    std::set<uint64_t> selected_;
    bool canCombine_ = false, canChannelLink_ = false;
    int sortState_ = 2;
    bool settingLineOffset_ = false;
    // The thread while it writes a value this class has already acted on
    // itself: its own listener then posts nothing for that write (a write
    // from the page on another thread meanwhile is still handled).
    std::atomic<std::thread::id> ownWriter_{};
    int lastSelectedPlaylistIndex_ = -1;
    int64_t createdSongLines_ = 0, createdSongListLines_ = 0, createdDiskLines_ = 0;

    mutable std::mutex selectedRowsMutex_;
    std::vector<std::string> selectedRows_;
};

}  // namespace Lumivex
