#pragma once
// The edits the browser starts outside the menus: the divide button of the
// transport ("Transport/Divide", the Divide command), and the playlist name
// typed in the side bar, renamed as one undo step 200 ms after the last
// keystroke.
//
// The listeners post their work to the message thread.

#include <player/app/params/LXParameterManager.h>
#include <player/parameters/actions/CommandManager.h>

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Lumivex {

class EditParameters final : private juce::Timer {
public:
    static constexpr int kDivideCommand = 18;
    static constexpr int kRenameDelayMs = 200;

    struct Hooks {
        // Runs a job later on the message thread (from any thread).
        std::function<void(std::function<void()>)> post;
        // The side bar shows the stored names again (disc: the disc playlists').
        std::function<void(bool disc)> refreshPlaylistNames;
        // A disc playlist got a new name.
        std::function<void(const std::string& oldName, const std::string& newName)> discPlaylistRenamed;
    };

    EditParameters(LXParameterManager& registry, CommandManager& commands, CommandManager::TextLookup lookup,
                   Hooks hooks);
    ~EditParameters() override;
    EditParameters(const EditParameters&) = delete;
    EditParameters& operator=(const EditParameters&) = delete;

    // (Re)starts the rename delay (message thread).
    void restartRenameTimer() { startTimer(kRenameDelayMs); }
    // The rename itself, at the end of the delay.
    void renameCurrentPlaylist();

private:
    void timerCallback() override { renameCurrentPlaylist(); }
    juce::String text(const char* key) const;

    LXParameterManager& registry_;
    CommandManager& commands_;
    CommandManager::TextLookup lookup_;
    Hooks hooks_;
    struct DivideListener;
    std::unique_ptr<DivideListener> divide_;
};

}  // namespace Lumivex
