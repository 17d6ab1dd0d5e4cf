/*
 * Builds the application's popup menu from a fixed table, whose order is the order on screen. Text
 * is looked up by key at each filling, and the command manager decides which entries can be used.
 */
#include <studio/gui/ApplicationMenu.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/Strings.h>

namespace Nerix {

namespace {

struct MenuRow {
    // Zero can serve as the mark because a popup menu reserves it for "nothing chosen".
    int commandId;  // 0: separator
    const char* key;
};

constexpr MenuRow kMenu[] = {
    {CommandIds::newProject, "Menu_NewProject"},
    {CommandIds::createProjectFromFile, "Menu_CreateProjectFromFile"},
    {CommandIds::openProject, "Menu_OpenProject"},
    {0, nullptr},
    {CommandIds::projectSettings, "Menu_ProjectSettings"},
    {CommandIds::saveProject, "Menu_SaveProject"},
    {CommandIds::saveProjectAs, "Menu_SaveProjectAs"},
    {0, nullptr},
    {CommandIds::normalizeWaveform, "Menu_NormalizeWaveform"},
    {CommandIds::exportSongs, "Menu_Export"},
    {0, nullptr},
    {CommandIds::preferences, "Menu_Preferences"},
    {0, nullptr},
    {CommandIds::about, "Menu_About"},
};

}  // namespace

// A command that is not registered, or a null manager, still gets its entry, but greyed out, so
// the menu keeps its layout.
void fillApplicationMenu(juce::PopupMenu& menu, juce::ApplicationCommandManager* commands) {
    for (const auto& row : kMenu) {
        if (row.commandId == 0)
            menu.addSeparator();
        else if (commands != nullptr && commands->getCommandForID(row.commandId) != nullptr)
            menu.addCommandItem(commands, row.commandId, getString(row.key));
        else
            menu.addItem(row.commandId, getString(row.key), false);
    }
}

}  // namespace Nerix
