#pragma once
// What the program's menus and pages reach beyond the command table: the mark
// list and its edits, the divide button and the deferred playlist rename,
// Remove Songs and Remove Non-selected Songs, the discs in the drives (one
// disc playlist per disc, Eject Disc), and the iTunes import of the File menu.
// Message thread only.

#include <player/app/host/CLXHost.h>
#include <player/app/host/EditParameters.h>
#include <player/app/host/HostCommands.h>
#include <player/app/host/HostDevice.h>
#include <player/app/host/LibraryCatalogue.h>
#include <player/app/host/MarkParameters.h>
#include <player/library/jobs/Disc.h>
#include <player/parameters/menus/MenuParameters.h>
#include <player/parameters/songlist/SongListParameters.h>
#include <player/ui/DialogManager.h>

#include <juce_events/juce_events.h>

#include <memory>
#include <string>

namespace Lumivex {

class EditWiring final : private juce::Timer {
public:
    // How often the virtual drive (a folder, which reports no medium changes) is looked at.
    static constexpr int kVirtualDrivePollMs = 1000;

    struct Context {
        LXParameterManager& registry;
        CLXHost& host;
        HostDevice& device;
        LibraryCatalogue& library;
        CommandManager& commands;
        HostCommands& hostCommands;
        SongListParameters& songList;
        DialogManager* dialogs = nullptr;
        CommandManager::TextLookup lookup;
        std::function<void(std::function<void()>)> post;
        // The virtual drive folder of the settings; empty: none.
        std::string virtualDrive;
    };

    explicit EditWiring(Context context);
    ~EditWiring() override;

    // The menu hooks that belong here (after the program's own: the mark
    // steps here also select the mark they reach).
    void fillMenuHooks(MenuHooks& hooks);
    // From the host's timer.
    void tick();
    // Once the start has finished: the first disc scan.
    void startDiscs();

    MarkParameters& marks() { return *marks_; }

private:
    void timerCallback() override;
    bool ejectDisc(LumivexPlaylist* discPlaylist);
    // True unless the drive is the virtual drive and its tray stays shut.
    bool openTray(const std::string& drive) const;
    void importItunesLibrary();
    juce::String text(const char* key) const;

    Context context_;
    // A new window size of the song list scrolls it to the current song.
    struct WindowSizeListener;
    std::unique_ptr<WindowSizeListener> windowSize_;
    std::unique_ptr<MarkParameters> marks_;
    std::unique_ptr<EditParameters> edits_;
    std::unique_ptr<DiscLoader> discs_;
};

}  // namespace Lumivex
