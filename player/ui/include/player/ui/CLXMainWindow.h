#pragma once
// The main application's native main window. Nobody ever sees it (the user
// works in the browser), so it is a message-only owner that needs no display:
// it hosts the first command target and the command manager's key mappings,
// owns the menu bar model, ends held winding when a menu opens, and turns a
// close request into the application's quit request. Having no place on the
// desktop it never gains or loses the focus, so it does not watch focus changes.

#include <player/ui/MenuBarManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Lumivex {

class CLXMainWindow final {
public:
    struct Hooks {
        // The host's player status (0 playing, 1 paused, 2 stopped).
        std::function<int()> playerStatus;
        // Ends a hold-down fast forward or rewind; empty when nothing winds.
        std::function<void()> releaseFastWind;
        // The application's quit request; JUCE's systemRequestedQuit when empty.
        std::function<void()> quitRequest;
    };

    // Registers the commands of firstTarget, then the application's, makes
    // firstTarget the command manager's first target and listens to its key mappings.
    CLXMainWindow(juce::ApplicationCommandManager& commands, juce::ApplicationCommandTarget& firstTarget, Hooks hooks);
    // Clears the commands and their key mappings.
    ~CLXMainWindow();
    CLXMainWindow(const CLXMainWindow&) = delete;
    CLXMainWindow& operator=(const CLXMainWindow&) = delete;

    static constexpr const char* kTitle = "untitled.lxsl - Lumivex";

    MenuBarManager& getMenuBarModel() noexcept { return *menuBar_; }
    // The component the key mappings listen on (never on the desktop).
    juce::Component& getMainComponent() noexcept { return *main_; }

    // A close request (from the system or another program): asks the
    // application to quit unless a modal component keeps events from the window.
    void closeButtonPressed();
    // Before a menu opens: any hold-down winding ends.
    void menuAboutToOpen();

private:
    class KeySink;

    juce::ApplicationCommandManager& commands_;
    Hooks hooks_;
    std::unique_ptr<juce::Component> main_;
    std::unique_ptr<MenuBarManager> menuBar_;
};

}  // namespace Lumivex
