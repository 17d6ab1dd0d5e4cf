/*
 * Describes the player's numbered menu and keyboard commands and carries them out. A fixed table
 * holds the name key, category, default key and disable rule of its commands; getCommandInfo
 * gathers the current state into one Conditions object and runs the rule on it. perform closes two
 * helper windows, then routes the id: first to a registry parameter, then to the hold-time
 * setters, then to a few local methods, and last to the environment's handler. Next and previous
 * song are only counted there, and applySongSteps later turns the count into one song change.
 */
#include <player/parameters/actions/ActionManager.h>
#include <player/ui/DialogManager.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace Lumivex {

namespace {

// Every condition an enable rule reads, computed once per query.
struct Conditions : ActionManager::Environment::State {
    // getCommandInfo derives the combined flags: E is R or M, and B is E or W. With a modal window
    // open and nothing recording or monitoring, W and B are true but E is false, so a rule that
    // tests only E leaves its command usable under that window.
    bool W = false, R = false, M = false, E = false, B = false, V = false, DISC = false, IMP = false, PS = false;
    bool UN = false, RE = false;
    // Rules pair these with W so that a command is not blocked by its own modal window. Export,
    // for instance, must stay enabled while its window shows, because the command then acts as the
    // window's OK.
    bool exportShown = false, discBurnShown = false, infoEditorShown = false, preferencesShown = false;
};

using Rule = std::function<bool(const Conditions&)>;  // true: disabled

constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int alt = juce::ModifierKeys::altModifier;

// One command of the table. The id links the row to getCommandInfo, perform and the parameter map,
// so changing it means changing those places too.
struct Row {
    int id;
    // Empty for ids 8, 9, 10, 30, 35 and 36, whose names are built in the switch of
    // getCommandInfo. A new row with an empty name needs a case there as well.
    const char* name;  // string-table key; see the special names below
    const char* category;
    int key;  // 0: none
    int modifiers;
    // Must be set in every row: getCommandInfo calls it without a test, and calling an empty
    // std::function throws.
    Rule disabled;
};

// Both answer the question "is it disabled?", so a row with never is enabled at all times and a
// row with always is greyed out at all times.
const Rule never = [](const Conditions&) { return false; };
const Rule always = [](const Conditions&) { return true; };

// The rows are built on the first call and stay unchanged afterwards, so a pointer to a row
// remains valid until the program ends. The rows copy never and always, so the first call must
// come after those two have been initialised.
const std::vector<Row>& table() {
    using C = Conditions;
    static const std::vector<Row> rows{
        {1, "Menu_Item_Add", "Menu_Name_File", 'o', ctrl, [](const C& c) { return c.B; }},
        {2, "Menu_Item_OpenFolder", "Menu_Name_File", 'o', ctrl | shift, [](const C& c) { return c.B; }},
        {3, "Menu_Item_ImportItunesSongs", "Menu_Name_File", 0, 0, [](const C& c) { return c.DISC || c.B; }},
        {4, "Menu_Item_RemoveSongs", "Menu_Name_File", juce::KeyPress::deleteKey, 0,
         [](const C& c) { return !c.songsSelected || c.DISC || c.B; }},
        {5, "Menu_Item_CropSongs", "Menu_Name_File", 0, 0, [](const C& c) { return !c.songsSelected || c.DISC || c.B; }},
        {6, "Menu_Item_Export", "Menu_Name_File", 'e', ctrl | shift,
         [](const C& c) {
             // Three independent reasons to disable. A modal window counts only if it is not the
             // export window: W and exportShown both true make the first part false. An empty
             // playlist or the library list counts only when there is no current song to export
             // instead. Recording or monitoring disables the command in either case.
             return (c.W && !c.exportShown) || ((c.playlistEmpty || c.libraryList) && c.noCurrentSong) || c.E;
         }},
        {7, "Menu_Item_BurnDisc", "Menu_Name_File", 'b', ctrl | shift,
         [](const C& c) {
             return (c.W && !c.discBurnShown) || ((c.playlistEmpty || c.libraryList) && c.noCurrentSong) || c.E;
         }},
        {8, "", "Menu_Name_File", 0, 0, never},
        {9, "", "Menu_Name_Edit", 'z', ctrl, [](const C& c) { return !c.UN || c.B; }},
        {10, "", "Menu_Name_Edit", 'z', ctrl | shift, [](const C& c) { return !c.RE || c.B; }},
        {11, "Menu_Item_Cut", "Menu_Name_Edit", 'x', ctrl, always},
        {12, "Menu_Item_Copy", "Menu_Name_Edit", 'c', ctrl, always},
        {13, "Menu_Item_Paste", "Menu_Name_Edit", 'v', ctrl, always},
        {14, "Menu_Item_SelectAll", "Menu_Name_Edit", 'a', ctrl, [](const C& c) { return c.nothingListed || c.B; }},
        {15, "Menu_Item_InvertSongSelection", "Menu_Name_Edit", 0, 0,
         [](const C& c) { return c.nothingListed || c.B; }},
        {16, "Menu_Item_SelectAllMarks", "Menu_Name_Edit", 'a', ctrl | shift,
         [](const C& c) { return c.noCurrentSong || c.noMarks || !c.V || c.B; }},
        {17, "Menu_Item_InvertMarkSelection", "Menu_Name_Edit", 0, 0,
         [](const C& c) { return c.noCurrentSong || c.noMarks || !c.V || c.B; }},
        {18, "Menu_Item_Divide", "Menu_Name_Edit", 'd', ctrl,
         [](const C& c) { return !(c.canDivide && c.V && c.currentSongInLibrary && !c.B); }},
        {19, "Menu_Item_DivideAtMarks", "Menu_Name_Edit", 'd', ctrl | shift,
         [](const C& c) { return !(c.hasInnerMarks && c.V && c.currentSongInLibrary && !c.B); }},
        {20, "Menu_Item_RemoveAllMarks", "Menu_Name_Edit", juce::KeyPress::deleteKey, ctrl | shift,
         [](const C& c) { return c.noMarks || !c.V || c.B; }},
        {21, "Menu_Item_Combine", "Menu_Name_Edit", 'j', ctrl, [](const C& c) { return !c.canCombine || !c.V || c.B; }},
        {22, "Menu_Item_ChannelLink", "Menu_Name_Edit", 'l', ctrl,
         [](const C& c) { return !c.canChannelLink || !c.V || c.B; }},
        {23, "Menu_Item_BatchEditMetaData", "Menu_Name_Edit", 'i', ctrl | shift,
         [](const C& c) { return (c.W && !c.infoEditorShown) || !c.songsSelected || c.E; }},
        {24, "Menu_Item_Preferences", "Menu_Name_Edit", ',', ctrl,
         [](const C& c) { return (c.W && !c.preferencesShown) || c.E; }},
        {25, "Menu_Item_Property", "Menu_Name_View", 0, 0, [](const C& c) { return !c.songsSelected || c.E; }},
        {26, "Menu_Item_AddMark", "Menu_Name_Edit", 'm', 0,
         [](const C& c) { return (c.noCurrentSong && !c.R) || !c.V || c.W || c.M; }},
        {27, "Menu_Item_EditSongName", "Menu_Name_Edit", 't', ctrl, [](const C& c) { return c.B; }},
        {28, "Menu_Item_SelectPicture", "Menu_Name_Edit", 0, 0, [](const C& c) { return c.noCurrentSong || c.B; }},
        {29, "Menu_Item_RemovePicture", "Menu_Name_Edit", 0, 0, [](const C& c) { return c.noCurrentSong || c.B; }},
        {30, "", "Menu_Name_Edit", 0, 0, [](const C& c) { return c.noCurrentSong || c.E; }},
        {31, "Menu_Item_TogglePage", "Menu_Name_View", 'i', ctrl, [](const C& c) { return c.E; }},
        {32, "Menu_Item_SelectSongAbove", "Menu_Name_Controls", juce::KeyPress::upKey, 0, never},
        {33, "Menu_Item_SelectSongBelow", "Menu_Name_Controls", juce::KeyPress::downKey, 0, never},
        {34, "Menu_Item_PlaySelectedSong", "Menu_Name_Controls", juce::KeyPress::returnKey, 0, never},
        {35, "", "Menu_Name_Controls", juce::KeyPress::spaceKey, 0,
         [](const C& c) { return (c.playlistEmpty && c.noCurrentSong) || c.B; }},
        {36, "", "Menu_Name_Controls", 'r', ctrl, [](const C& c) { return !c.V || c.W; }},
        {37, "Menu_Item_Stop", "Menu_Name_Controls", 0, 0, [](const C& c) { return !c.stoppable || c.W; }},
        {38, "Menu_Item_PlayFrom", "Menu_Name_Controls", 'f', 0, [](const C& c) { return !c.PS || !c.V || c.B; }},
        {39, "Menu_Item_PlayTo", "Menu_Name_Controls", 't', 0, [](const C& c) { return !c.PS || !c.V || c.B; }},
        {40, "Menu_Item_NextMark", "Menu_Name_Controls", juce::KeyPress::rightKey, ctrl | shift,
         [](const C& c) { return c.atLastMark || !c.V || c.B; }},
        {41, "Menu_Item_PreviousMark", "Menu_Name_Controls", juce::KeyPress::leftKey, ctrl | shift,
         [](const C& c) { return c.atStart || !c.V || c.B; }},
        {42, "Menu_Item_NextSong", "Menu_Name_Controls", juce::KeyPress::rightKey, ctrl,
         [](const C& c) { return c.atLastSong || c.playOrderEmpty || c.B; }},
        {43, "Menu_Item_PreviousSong", "Menu_Name_Controls", juce::KeyPress::leftKey, ctrl,
         [](const C& c) { return c.atFirstSong || c.playOrderEmpty || c.B; }},
        {44, "Menu_Item_Skip", "Menu_Name_Controls", juce::KeyPress::rightKey, 0,
         [](const C& c) { return c.noCurrentSong || c.B; }},
        {45, "Menu_Item_Rewind", "Menu_Name_Controls", juce::KeyPress::leftKey, 0,
         [](const C& c) { return c.noCurrentSong || c.B; }},
        {46, "Menu_Item_Skip1ms", "Menu_Name_Controls", juce::KeyPress::rightKey, shift,
         [](const C& c) { return c.noCurrentSong || !c.V || c.B; }},
        {47, "Menu_Item_Rewind1ms", "Menu_Name_Controls", juce::KeyPress::leftKey, shift,
         [](const C& c) { return c.noCurrentSong || !c.V || c.B; }},
        {48, "Menu_Item_Skip50ms", "Menu_Name_Controls", 0, 0, [](const C& c) { return c.noCurrentSong || !c.V || c.B; }},
        {49, "Menu_Item_Rewind50ms", "Menu_Name_Controls", 0, 0,
         [](const C& c) { return c.noCurrentSong || !c.V || c.B; }},
        {50, "Menu_Item_Skip1s", "Menu_Name_Controls", juce::KeyPress::rightKey, alt,
         [](const C& c) { return c.noCurrentSong || c.B; }},
        {51, "Menu_Item_Rewind1s", "Menu_Name_Controls", juce::KeyPress::leftKey, alt,
         [](const C& c) { return c.noCurrentSong || c.B; }},
        {52, "Menu_Item_DirectLocate", "Menu_Name_Controls", 'g', 0, [](const C& c) { return c.B; }},
        {53, "Menu_Item_EjectDisc", "Menu_Name_Controls", 0, 0, [](const C& c) { return !c.discLoaded || c.E; }},
        {54, "Menu_Item_UsersGuide", "Menu_Name_Help", 0, 0, never},
        {55, "Menu_Item_EditShortcutKeys", "Menu_Name_Help", 0, 0, never},
        {56, "Menu_Item_CheckForUpdates", "Menu_Name_Help", 0, 0, never},
        {57, "Menu_Item_OfficialWeb", "Menu_Name_Help", 0, 0, never},
        {58, "Menu_Item_OfficialTwitter", "Menu_Name_Help", 0, 0, never},
        {59, "Menu_Item_LatestInformation", "Menu_Name_Information", 0, 0, never},
        {61, "Menu_Item_About", "Menu_Name_Help", 0, 0, never},
        {62, "Menu_Item_RemovePlaylist", "Menu_Name_Other", 0, 0,
         [](const C& c) { return c.libraryList || c.DISC || c.IMP || c.E; }},
    };
    return rows;
}

// Gives null for an id that has no row, such as 60, which the numbering skips. Callers have to
// test for that before using the row.
const Row* findRow(int id) {
    for (const auto& row : table())
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace

// The environment, command manager and registry are used throughout the object's life, and
// parameter pointers from the registry are kept as well, so all of them have to outlive this
// object.
ActionManager::ActionManager(CommandManager& commands, Environment& environment, LXParameterManager& registry,
                             CommandManager::TextLookup lookup)
    : commands_(commands), environment_(environment), registry_(registry), lookup_(std::move(lookup)) {
    // Commands that do no more than fire or flip one registry parameter. An id listed here is
    // handled in perform before its switch, so a case for the same id there would be reached only
    // if the parameter was not found.
    const std::pair<int, std::pair<const char*, Kind>> entries[] = {
        {1, {"FileMenu/AddAudioFiles", Kind::trigger}},
        {2, {"FileMenu/OpenFolder", Kind::trigger}},
        {3, {"FileMenu/ImportItunesSong", Kind::trigger}},
        {14, {"EditMenu/SelectAllSongs", Kind::trigger}},
        {15, {"EditMenu/InvertSongSelection", Kind::trigger}},
        {16, {"Mark/SelectAll", Kind::trigger}},
        {17, {"Mark/LotateAll", Kind::trigger}},
        {24, {"Preferences/ShowPreferencesWindow", Kind::toggle}},
        {25, {"ViewMenu/ShowFileInfoWindow", Kind::trigger}},
        {26, {"Mark/Add", Kind::trigger}},
        {28, {"SongInformation/SelectArtwork", Kind::trigger}},
        {55, {"ShortcutKey/ShowListOfShortcutKeysWindow", Kind::toggle}},
    };
    // A parameter that the registry does not know gets no entry. Its command then falls through
    // perform to the environment's handler instead of meeting a null pointer.
    for (const auto& [id, entry] : entries)
        if (auto* parameter = registry_.getParameter(entry.first)) parameterCommands_[id] = {parameter, entry.second};
    // Either pointer may be null when the registry lacks the parameter; perform tests each one
    // before use.
    windowsClosedByCommands_ = {registry_.getParameter("AboutWindow/ShowAboutWindow"),
                                registry_.getParameter("ShortcutKey/ShowListOfShortcutKeysWindow")};
    startTimer(kSongStepIntervalMs);
}

// The timer has to stop before the members go, since a late callback would otherwise run on a
// half-destroyed object.
ActionManager::~ActionManager() { stopTimer(); }

juce::String ActionManager::text(const juce::String& key) const { return lookup_ ? lookup_(key) : juce::String(); }

// An unknown parameter reads as 0. The flags in getCommandInfo test for exactly 1, so a missing
// "ViewMenu/SwitchView" makes V false and disables the commands that need it.
int ActionManager::value(std::string_view name) const {
    auto* parameter = registry_.getParameter(name);
    return parameter != nullptr ? parameter->getValue().asInt() : 0;
}

// An unknown name is ignored without a report, so a misspelt one makes the command do nothing.
void ActionManager::setValue(std::string_view name, int newValue) {
    if (auto* parameter = registry_.getParameter(name)) parameter->setValue(ParameterValue::fromInt(newValue));
}

void ActionManager::trigger(std::string_view name) {
    if (auto* parameter = registry_.getParameter(name)) parameter->trigger();
}

// Lists the ids that getCommandInfo can describe. The two hold-time groups have no rows and are
// added by number, eight each, and the position within a group is the index into kHoldTimesMs.
void ActionManager::getAllCommands(juce::Array<juce::CommandID>& commands) {
    for (const auto& row : table()) commands.add(row.id);
    for (int i = 0; i < 8; ++i) commands.add(kFirstPeakHoldCommand + i);
    for (int i = 0; i < 8; ++i) commands.add(kFirstClipHoldCommand + i);
}

void ActionManager::getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& info) {
    // Hold-time commands are handled first because they have no row and would end up in the
    // unknown-id branch below. peak also records which of the two groups matched: for
    // kFirstClipHoldCommand + 3 it is false, and the index below becomes 3.
    if (const bool peak = commandId >= kFirstPeakHoldCommand && commandId < kFirstPeakHoldCommand + 8;
        peak || (commandId >= kFirstClipHoldCommand && commandId < kFirstClipHoldCommand + 8)) {
        const int duration =
            kHoldTimesMs[static_cast<size_t>(commandId - (peak ? kFirstPeakHoldCommand : kFirstClipHoldCommand))];
        juce::String name;
        // A negative duration stands for holding without end and is shown by the infinity symbol
        // rather than as a number.
        if (duration < 0) {
            name = text("Symbol_Infinity");
        } else {
            char seconds[32];
            // Converts milliseconds to seconds with one decimal, padded to four characters. A
            // duration of 1500 gives " 1.5 ", and the trailing space separates the number from the
            // unit.
            std::snprintf(seconds, sizeof seconds, "%4.1f ", duration / 1000.0);
            name = juce::String(seconds) + text("Unit_Second");
        }
        info.setInfo(name, name, text("Menu_Name_View"), juce::ApplicationCommandInfo::hiddenFromKeyEditor);
        // The tick compares the stored time with this entry's duration, so a stored time that
        // matches no entry leaves the whole group unticked.
        info.setTicked(duration == (peak ? environment_.getPeakHoldTime() : environment_.getClipHoldTime()));
        return;
    }
    const Row* row = findRow(commandId);
    // An id without a row gets no name, category, flags or key from here.
    if (row == nullptr) {
        info.description = info.shortName;
        return;
    }
    Conditions c;
    // Assigns only the base part, so the environment's snapshot fills the inherited fields and
    // leaves the flags declared in Conditions alone. It must come before the lines below, which
    // read recording, monitoring and paused from it.
    static_cast<Environment::State&>(c) = environment_.readState();
    c.W = DialogManager::isAnyModalWindowShowing();
    c.R = c.recording;
    c.M = c.monitoring;
    // Needs R and M to be set already; B below also needs W.
    c.E = c.R || c.M;
    c.B = c.W || c.R || c.M;
    c.V = value("ViewMenu/SwitchView") == 1;
    c.DISC = value("SongListControl/IsDiskPlayList") == 1;
    c.IMP = value("Import/IsProcessing") == 1;
    c.PS = c.paused;
    c.UN = commands_.canUndo();
    c.RE = commands_.canRedo();
    c.exportShown = DialogManager::isExportWindowShowing();
    c.discBurnShown = DialogManager::isDiscBurnWindowShowing();
    c.infoEditorShown = DialogManager::isInfoEditorWindowShowing();
    c.preferencesShown = DialogManager::isPreferencesWindowShowing();

    juce::String name;
    // These cases match the rows with an empty name. Undo and redo take their text from the
    // command manager because it includes the step's description, and Play and Rec join two
    // strings since one command serves both actions.
    switch (commandId) {
        case 8: name = "Quit Safely"; break;
        case 9: name = commands_.getUndoMenuItemText(); break;
        case 10: name = commands_.getRedoMenuItemText(); break;
        case 30: name = "Normalize Current Song"; break;
        case 35: name = text("Menu_Item_Play") + "/" + text("Menu_Item_Pause"); break;
        case 36: name = text("Menu_Item_Rec") + "/" + text("Menu_Item_RecStandby"); break;
        default: name = text(row->name); break;
    }
    const bool disabled = row->disabled(c);
    if (commandId == 44 || commandId == 45) {
        // Skip and Rewind ask for key-up as well as key-down callbacks so that holding the key can
        // be told from a tap. While paused the flag is left out, and a key press is then reported
        // as a plain command.
        info.setInfo(name, name, text(row->category), c.PS ? 0 : juce::ApplicationCommandInfo::wantsKeyUpDownCallbacks);
        // Set separately because setInfo replaces all the flags; setActive changes only the
        // disabled bit and keeps the key callback flag.
        info.setActive(!disabled);
    } else {
        info.setInfo(name, name, text(row->category), disabled ? juce::ApplicationCommandInfo::isDisabled : 0);
    }
    if (row->key != 0) info.addDefaultKeypress(row->key, juce::ModifierKeys(row->modifiers));
}

// Returns true when the command was dealt with here. The enable rules are not checked again, so a
// direct caller has to respect the disabled state itself.
bool ActionManager::perform(const InvocationInfo& info) {
    for (auto* window : windowsClosedByCommands_)
        if (window != nullptr && window->getValue().asInt() != 0) window->setValue(ParameterValue::fromInt(0));

    const int id = info.commandID;
    // Runs ahead of the switch, so a mapped parameter wins over any other way of handling the same
    // id.
    if (auto found = parameterCommands_.find(id); found != parameterCommands_.end()) {
        auto* parameter = found->second.first;
        if (found->second.second == Kind::toggle)
            parameter->setValue(ParameterValue::fromInt(parameter->getValue().asInt() != 1 ? 1 : 0));
        else
            parameter->trigger();
        return true;
    }
    for (int i = 0; i < 8; ++i) {
        // The comma expression calls the setter first and then returns true, whatever the setter
        // does.
        if (id == kFirstPeakHoldCommand + i) return environment_.setPeakHoldTime(kHoldTimesMs[static_cast<size_t>(i)]), true;
        if (id == kFirstClipHoldCommand + i) return environment_.setClipHoldTime(kHoldTimesMs[static_cast<size_t>(i)]), true;
    }
    // Undo and redo pass on the command manager's own result, so they give false when there was
    // nothing to undo or redo.
    switch (id) {
        case 6: exportSongs(); return true;
        case 7: burnDisc(); return true;
        case 9: return commands_.undo();
        case 10: return commands_.redo();
        case 23: batchEditMetaData(); return true;
        case 31: togglePage(); return true;
        // Only counted, so that rapid presses become one jump. Three of Next and one of Previous
        // leave 2.
        case 42: ++songStepCount_; return true;
        case 43: --songStepCount_; return true;
        // These ids have rows, and so names and keys, but are declined here. Without this case
        // they would reach runHandler below.
        case 11: case 12: case 13: case 27: case 32: case 33: case 34: case 48: case 49: case 52: case 61:
            return false;
        default: break;
    }
    // Keeps ids that have no row away from the environment's handler.
    if (findRow(id) == nullptr) return false;
    return environment_.runHandler(id);
}

// The first call opens the window and the next one, with the window showing, confirms it. The rule
// in row 6 has to keep the command enabled in that state, or the second step could not be reached.
void ActionManager::exportSongs() {
    // Once the window is shown the command is its OK.
    if (DialogManager::isExportWindowShowing())
        trigger("Export/Ok");
    else
        setValue("Export/ShowExportWindow", 1);
}

void ActionManager::burnDisc() {
    // Showing the window also schedules the gap warning when it is due
    // (the disc-burn window's own rule, shared by every way of opening it).
    if (DialogManager::isDiscBurnWindowShowing())
        trigger("DiscBurn/Burn");
    else
        setValue("DiscBurn/ShowDiscBurnWindow", 1);
}

void ActionManager::batchEditMetaData() {
    if (DialogManager::isInfoEditorWindowShowing())
        trigger("InfoEditor/Ok");
    else
        setValue("InfoEditor/ShowInfoEditorWindow", 1);
}

// Any value other than 1 switches to 1, and 1 switches to 0. This is the value from which V is
// derived, so it also changes which commands are enabled.
void ActionManager::togglePage() { setValue("ViewMenu/SwitchView", value("ViewMenu/SwitchView") == 1 ? 0 : 1); }

// Turns the presses counted by perform into at most one changeSong call. Equal numbers of Next and
// Previous cancel out and change nothing.
void ActionManager::applySongSteps() {
    if (songStepCount_ == 0) return;
    if (environment_.songStepsAllowed()) {
        const bool forward = songStepCount_ > 0;
        int steps = std::abs(songStepCount_);
        // A single press is passed as 0 steps, larger counts as they are: a count of 1 gives
        // forward with 0, and -3 gives backward with 3. changeSong therefore never receives 1.
        if (steps == 1) steps = 0;
        environment_.changeSong(forward, steps);
    }
    // Cleared even when steps are not allowed, so presses made in that time are dropped and do not
    // cause a jump later.
    songStepCount_ = 0;
}

}  // namespace Lumivex
