#pragma once
// The menus of the browser user interface as named parameters: the File,
// Edit, Help, Controls and View menus, the song and playlist context menus,
// the side bar's playlist edits and the shortcut keys. Each menu is a list
// parameter of entries ("1"/"0", label, parameter, kind, separated by 0x1E)
// rebuilt by its refresh event; each entry's parameter runs a command of the
// command table or acts directly.
//
// Listeners run on the parameter job threads. All they do is post their work
// to the message thread, where the command table, the song library and the
// undo history live; nothing is read or changed on the job threads.

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/actions/CommandManager.h>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Lumivex {

// What the menus reach beyond the command table and the library. Every hook
// is called on the message thread and may be empty.
struct MenuHooks {
    // Runs a job later on the message thread (from any thread).
    std::function<void(std::function<void()>)> post;
    // The same, in place of the job of this key that still waits to run
    // (asked for again before it ran); empty: post.
    std::function<void(const void* key, std::function<void()>)> postMerged;
    // The song list's selection (row Ids of the shown playlist) and its edits.
    std::function<std::set<uint64_t>()> selection;
    std::function<void()> selectAllSongs, invertSongSelection, removeSelectedSongs, cropSelectedSongs;
    // The mark list of the current song.
    std::function<void()> selectAllMarks, invertMarkSelection;
    // The host: marks and songs (next/previous only while a song is current).
    std::function<void()> nextMark, previousMark;
    std::function<bool()> hasCurrentSong;
    std::function<void(bool forward)> changeSong;
    // A recorder is armed or records.
    std::function<bool()> transportBusy;
    std::function<void()> importItunesLibrary;
    // (Re)starts the host's 200 ms playlist-rename timer.
    std::function<void()> restartRenameTimer;
    // Starts the software updater at a user's request.
    std::function<void()> checkForUpdates;
    // Opens a web address in the user's browser.
    std::function<void(const std::string& address)> openLink;
    // A key the page sent, delivered as the main window delivers its keys:
    // the command key mappings first, then the main component. Without it,
    // the key runs the first enabled command that has it.
    std::function<bool(const juce::KeyPress& key)> keyPressed;
    // Rebuilds the level meter's menu, the last of the menus refreshAllMenus
    // rebuilds (the level meter's group keeps its own list).
    std::function<void()> refreshLevelMeterMenu;
};

class MenuParameters {
public:
    // The parameters must be registered; the command manager must know the
    // command table. lookup gives the localised text of a key.
    MenuParameters(LXParameterManager& registry, CommandManager& commands, CommandManager::TextLookup lookup,
                   MenuHooks hooks);
    ~MenuParameters();
    MenuParameters(const MenuParameters&) = delete;
    MenuParameters& operator=(const MenuParameters&) = delete;

    // Menu lists, rebuilt on the message thread.
    void refreshFileMenu();
    void refreshEditMenu();
    void refreshHelpMenu();
    void refreshControlMenu();
    void refreshViewMenu();
    void refreshSongContextMenu();
    void refreshPlaylistContextMenu();
    // All eight menus: File, Edit, View, Controls, Help, the two context
    // menus and the level meter's.
    void refreshAllMenus();

    // The hold-time lists of the View menu, selecting the host's times (in
    // milliseconds; a time outside the table selects none).
    void initialiseViewValues(int peakHoldMs, int clipHoldMs);

    // The list of commands with keys, grouped by menu.
    void initialiseShortcutKeys();
    // Appends a menu heading ("#", heading, "#") to the shortcut list; a
    // heading at the end of the list (a menu that got no command) goes first.
    static void addMenuHeading(std::vector<std::string>& items, const std::string& heading);
    // The first enabled command whose default key press is key; 0 when none.
    int findCommandForKey(const juce::KeyPress& key);

private:
    class Listener;
    // merge: triggers that come while the work waits join it.
    void attach(std::string_view name, std::function<void(MenuParameters&, const ParameterValue&)> work,
                bool onTrigger, bool merge = false);
    void setMenu(std::string_view name, std::vector<std::string> entries);
    std::string text(const char* key) const;
    int value(std::string_view name) const;
    // The base name of a new playlist, in the user's language.
    std::string newPlaylistName() const;
    // The command table's enable rule for the command now.
    bool isCommandEnabled(int command) const;
    bool perform(juce::UndoableAction* action, const char* transactionKey);
    void createPlaylistFromSelection();
    void addSelectionToPlaylist(int item);

    LXParameterManager& registry_;
    CommandManager& commands_;
    CommandManager::TextLookup lookup_;
    MenuHooks hooks_;
    // Cleared at destruction: posted work of a gone instance does nothing.
    std::shared_ptr<std::atomic<MenuParameters*>> self_;
};

}  // namespace Lumivex
