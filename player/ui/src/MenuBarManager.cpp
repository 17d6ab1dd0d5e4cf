/*
 * Supplies the names of the menu bar and builds a menu when it is asked for by index. The index is
 * the position in the list of names, so the two must keep the same order. Items refer to commands
 * by id, and the command manager carries them out.
 */
#include <player/ui/MenuBarManager.h>

#include <player/ui/TextHelpers.h>

namespace Lumivex {

namespace {
// Stands for a separator in the id lists, so no command listed there can have id 0.
constexpr int kSeparator = 0;
}

MenuBarManager::MenuBarManager(juce::ApplicationCommandManager& commands, std::function<int()> playerStatus)
    : commands_(commands), playerStatus_(std::move(playerStatus)) {}

juce::StringArray MenuBarManager::getMenuBarNames() {
    juce::StringArray names;
    for (const char* key : {"Menu_Name_File", "Menu_Name_Edit", "Menu_Name_View", "Menu_Name_Controls",
                            "Menu_Name_Information", "Menu_Name_Help"})
        names.add(uiText(key));
    return names;
}

void MenuBarManager::addItem(juce::PopupMenu& menu, int commandId, const juce::String& caption) {
    if (commandId == kSeparator) menu.addSeparator();
    else menu.addCommandItem(&commands_, commandId, caption);
}

juce::PopupMenu MenuBarManager::getMenuForIndex(int menuIndex, const juce::String&) {
    // Runs before the items are added, so the menu is built from whatever state it brings up to
    // date.
    if (aboutToOpen) aboutToOpen();
    juce::PopupMenu menu;
    const auto addAll = [&](std::initializer_list<int> ids) {
        for (int id : ids) addItem(menu, id);
    };
    switch (menuIndex) {
        case 0:
            addAll({1, 2, kSeparator, 4, 5, kSeparator, 6, 7, kSeparator});
            addItem(menu, kExitCommand, uiText("Menu_Item_Exit"));
            break;
        case 1:
            addAll({9, 10, kSeparator, 14, 16, 15, 17, kSeparator, 18, 19, 20, kSeparator, 21, 22, kSeparator, 23,
                    kSeparator, 24});
            break;
        case 2: {
            juce::PopupMenu peakHold, clipHold;
            // The same ids, 512 to 519 and 768 to 775, make up the hold time menu of the
            // right-hand layer.
            for (int i = 0; i < 8; ++i) {
                peakHold.addCommandItem(&commands_, 512 + i);
                clipHold.addCommandItem(&commands_, 768 + i);
            }
            menu.addSubMenu(uiText("Menu_Item_PeakHold"), peakHold);
            menu.addSubMenu(uiText("Menu_Item_ClipHold"), clipHold);
            addAll({kSeparator, 25});
            break;
        }
        case 3: {
            // Without a status source the value 2 is assumed, which gives "Play"; status 0 alone
            // gives "Pause".
            const int status = playerStatus_ ? playerStatus_() : 2;
            addItem(menu, kPlayPauseCommand, uiText(status == 0 ? "Menu_Item_Pause" : "Menu_Item_Play"));
            addAll({37, kSeparator, 38, 39, kSeparator, 40, 41, kSeparator, 42, 43});
            break;
        }
        case 4: addAll({59}); break;
        case 5: addAll({54, 55, kSeparator, 56, kSeparator, 57, 58, kSeparator, 61}); break;
        default: break;
    }
    return menu;
}

}  // namespace Lumivex
