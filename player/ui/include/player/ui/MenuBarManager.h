#pragma once
// The menu bar model of the main window: the six top-level menus, each built
// afresh from the command manager's command items whenever it is asked for, so
// names, shortcuts, enabled states and ticks are those of the moment of opening.
// Choosing an entry performs its command through the command manager.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Lumivex {

class MenuBarManager : public juce::MenuBarModel {
public:
    // The framework's quit command: the application object answers it.
    static constexpr int kExitCommand = 0x1001;
    static constexpr int kPlayPauseCommand = 35;

    // playerStatus gives the host's player status (0 playing, 1 paused, 2 stopped).
    MenuBarManager(juce::ApplicationCommandManager& commands, std::function<int()> playerStatus);

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int menuIndex, const juce::String& menuName) override;
    void menuItemSelected(int, int) override {}

    // Called before a menu is handed out (the window ends held winding there).
    std::function<void()> aboutToOpen;

private:
    void addItem(juce::PopupMenu& menu, int commandId, const juce::String& caption = {});

    juce::ApplicationCommandManager& commands_;
    std::function<int()> playerStatus_;
};

}  // namespace Lumivex
