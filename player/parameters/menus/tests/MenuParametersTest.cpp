// The browser's menus over the command table and a small library: the menu
// list texts, key commands, and the edits the menus start, driven over the
// real WebSocket by the Python client and taken back with the Edit menu.

#include "../../../library/tests/LibraryTestSupport.h"
#include "../../tests/GuiEnvironment.h"

#include <player/app/server/MenuEntries.h>
#include <player/app/testsupport/ServerTestSupport.h>
#include <player/library/PlaylistManager.h>
#include <player/parameters/actions/ActionManager.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/menus/MenuParameters.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <future>
#include <suite_wait_juce.h>

using namespace Lumivex;
using ::testing::ElementsAre;
namespace N = ParameterName;

namespace {

// The player's side of the enable rules, set by each test.
struct Environment : ActionManager::Environment {
    // Handed out by readState() whenever the rules ask, so a test may change a flag between two
    // steps without building a new ActionManager; the key test sets canCombine this way.
    State state;
    std::vector<int> handled;
    State readState() override { return state; }
    // Returning true reports the command as handled. Nothing else happens, so a handler command
    // run in these tests leaves no effect beyond its id in the list.
    bool runHandler(int id) override {
        handled.push_back(id);
        return true;
    }
    void changeSong(bool, int) override {}
    bool songStepsAllowed() override { return true; }
    int getPeakHoldTime() override { return 0; }
    int getClipHoldTime() override { return 0; }
    void setPeakHoldTime(int) override {}
    void setClipHoldTime(int) override {}
};

// Labels are the string-table keys themselves; undo and redo read as in English.
juce::String keyText(const juce::String& key) {
    if (key == "Menu_Item_Undo") return "Undo";
    if (key == "Menu_Item_Redo") return "Redo";
    return key;
}

// Builds the expected text of one menu line: enabled flag, label, parameter name and the kind "e",
// parted by the byte 0x1E. The last literal is split because a hex escape takes every hex digit
// that follows it; "\x1Ee" would be read as one escape. Separators between groups are plain "#"
// items and don't go through here.
std::string entry(const char* enabled, const std::string& label, const std::string& name) {
    return std::string(enabled) + "\x1E" + label + "\x1E" + name + "\x1E" + "e";
}

// Builds the whole chain from registry to menus for each test on top of the server fixture. Tests
// either call a refresh method and read the list at once, or trigger a parameter and let the
// posted job run. The objects refer to each other, so SetUp builds them from the bottom up and
// TearDown takes them down from the top.
class MenuTest : public servertest::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        ::setenv("LUMIVEX_CONFIG_DIR", library.path().c_str(), 1);
        // The parameters must exist before MenuParameters is built on the registry and before a
        // test looks one up, since items() uses the result of getParameter() without a null check.
        registerFixedParameters(*registry);
        // Drops the singleton an earlier test may have left, so that the instance playlists()
        // makes on the next line starts after LUMIVEX_CONFIG_DIR points to this test's own
        // directory.
        PlaylistManager::deleteInstance();
        ASSERT_TRUE(playlists().openDatabases());
        commands = std::make_unique<CommandManager>(keyText);
        actions = std::make_unique<ActionManager>(*commands, environment, *registry, keyText);
        // Registration gives the manager the commands the target offers; the next call makes the
        // same object the one that is asked first when a command is looked up or run.
        commands->registerAllCommandsForTarget(actions.get());
        commands->setFirstCommandTarget(actions.get());
        MenuHooks hooks;
        // Jobs are queued for the message thread, so a triggered parameter has no effect until a
        // test runs the message loop. Direct calls such as refreshAllMenus() don't need the loop.
        hooks.post = [](std::function<void()> job) { juce::MessageManager::callAsync(std::move(job)); };
        // Both hooks read the fixture's fields when they are called, so a test sets the field
        // first and refreshes the menu afterwards.
        hooks.selection = [this] { return selection; };
        hooks.transportBusy = [this] { return busy; };
        menus = std::make_unique<MenuParameters>(*registry, *commands, keyText, hooks);
    }
    void TearDown() override {
        // The menus were built on the command manager and the registry, so they go first.
        menus.reset();
        // The manager holds a plain pointer to the ActionManager. It is cleared, and the undo
        // history emptied, while the ActionManager and the playlists still exist; resetting
        // actions first would leave the pointer dangling.
        commands->setFirstCommandTarget(nullptr);
        commands->clearUndoHistory();
        actions.reset();
        commands.reset();
        PlaylistManager::deleteInstance();
        ::unsetenv("LUMIVEX_CONFIG_DIR");
        ServerFixture::TearDown();
    }
    static PlaylistManager& playlists() { return PlaylistManager::getInstance(); }
    // Reads the list as the last refresh left it; it doesn't refresh anything itself.
    std::vector<std::string> items(std::string_view name) {
        std::vector<std::string> out;
        registry->getParameter(name)->getListItems(out);
        return out;
    }
    std::vector<std::string> playlistNames() {
        std::vector<std::string> names;
        for (int i = 0; i < playlists().getFirstGroupPlaylistCount(); ++i)
            names.push_back(playlists().getLibraryGroupPlaylist(i)->getTableName());
        return names;
    }
    // Runs the message loop until the condition holds (at most 10 s).
    template <class Done> bool pumpUntil(Done&& done) {
        suite_test::pumpUntil([&] { return done(); });
        return done();
    }
    // The Python client runs while the message thread serves the posted work,
    // until the client ends (its every wait is bounded; under ThreadSanitizer
    // its quiet times are stretched well past pumpUntil's 10 s).
    std::string pythonWithMessageLoop(const std::string& script) {
        // python() blocks until the script ends, so it gets a thread of its own. Run on this
        // thread it would wait for menu lists that only this thread's message loop can produce.
        auto client = std::async(std::launch::async, [&] { return python(script); });
        // The zero timeout only asks whether the client has ended; the pace comes from the 10 ms
        // slices of the message loop. get() then hands over the output, or rethrows what the
        // client thread threw.
        while (client.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        return client.get();
    }

    // Declared before the managers, so the directory outlives them even if SetUp stops early and
    // the members are destroyed in reverse order.
    servertest::TempDir library;
    Environment environment;
    std::set<uint64_t> selection;
    bool busy = false;
    std::unique_ptr<CommandManager> commands;
    std::unique_ptr<ActionManager> actions;
    std::unique_ptr<MenuParameters> menus;
};

}  // namespace

TEST_F(MenuTest, MenuListTexts) {
    environment.state.playlistEmpty = false;
    environment.state.nothingListed = false;
    environment.state.libraryList = false;
    // Goes through the command manager, not straight to the playlist group, so that the edit
    // enters the undo history. Its title "New Playlist" is what the Undo label shows after the
    // colon.
    ASSERT_TRUE(commands->performAction(new CreatePlaylistAction("Mix"), true, "New Playlist", false));
    // Set before the refresh, because the texts are worked out while the menus are refreshed; a
    // later change would not show in the lists read below.
    registry->getParameter(N::PlayerInformation::PlayerStatus)->setValue(ParameterValue::fromInt(0));
    menus->refreshAllMenus();

    EXPECT_THAT(items(N::EditMenu::MenuList),
                ElementsAre(entry("1", "Undo : New Playlist", "EditMenu/Undo"), entry("0", "Redo", "EditMenu/Redo"),
                            "#", entry("1", "Menu_Item_SelectAll", "EditMenu/SelectAllSongs"),
                            entry("1", "Menu_Item_InvertSongSelection", "EditMenu/InvertSongSelection"),
                            entry("0", "Menu_Item_SelectAllMarks", "EditMenu/SelectAllMarks"),
                            entry("0", "Menu_Item_InvertMarkSelection", "EditMenu/InvertMarkSelection"), "#",
                            entry("0", "Menu_Item_Divide", "EditMenu/Divide"),
                            entry("0", "Menu_Item_DivideAtMarks", "EditMenu/DivideAtMarks"),
                            entry("0", "Menu_Item_RemoveAllMarks", "EditMenu/RemoveAllMarks"), "#",
                            entry("0", "Menu_Item_Combine", "EditMenu/Combine"),
                            entry("0", "Menu_Item_ChannelLink", "EditMenu/ChannelLink"), "#",
                            entry("0", "Menu_Item_BatchEditMetaData", "InfoEditor/ShowInfoEditorWindow"),
                            entry("1", "Menu_Item_Preferences", "EditMenu/Preferences")));
    EXPECT_THAT(items(N::HelpMenu::MenuList),
                ElementsAre(entry("1", "Menu_Item_UsersGuide", "HelpMenu/UsersGuide"),
                            entry("1", "Menu_Item_EditShortcutKeys", "HelpMenu/ListOfShortcutKeys"), "#",
                            entry("1", "Menu_Item_CheckForUpdates", "HelpMenu/CheckForUpdate"),
                            entry("1", "Menu_Item_OfficialWeb", "HelpMenu/LumivexWebSite"),
                            entry("1", "Menu_Item_OfficialTwitter", "HelpMenu/LumivexTwitterAccount"), "#",
                            entry("1", "Menu_Item_About", "HelpMenu/AboutLumivex")));
    // Playing: the first Controls entry reads Pause; nothing to stop without a song.
    const auto controls = items(N::ControlMenu::MenuList);
    // Fatal on purpose: the lines below index into the list and would read past its end if it were
    // short.
    ASSERT_EQ(controls.size(), 14u);
    EXPECT_EQ(controls[0], entry("1", "Menu_Item_Pause", "ControlMenu/PlayPause"));
    EXPECT_EQ(controls[1], entry("1", "Menu_Item_Rec", "ControlMenu/RecPause"));
    EXPECT_EQ(controls[3], "#");
    EXPECT_EQ(controls.back(), entry("0", "Menu_Item_EjectDisc", "ControlMenu/EjectDisc"));
    // A user playlist with no rows is shown: Export and Burn Disc off in its menu.
    ASSERT_TRUE(playlists().selectPlaylist(playlists().findPlaylist("Mix")));
    // The context menu depends on the shown playlist, so it has to be refreshed again after the
    // selection.
    menus->refreshPlaylistContextMenu();
    EXPECT_THAT(items(N::PlaylistContextMenu::MenuList),
                ElementsAre(entry("1", "Menu_Item_RemovePlaylist", "PlaylistContextMenu/RemovePlaylist"),
                            entry("0", "Menu_Item_Export", "PlaylistContextMenu/Export"),
                            entry("0", "Menu_Item_BurnDisc", "PlaylistContextMenu/BurnDisc")));
}

TEST_F(MenuTest, ViewAndSongContextMenusFollowTheViewAndTheShownGroup) {
    // Entries here end in "l" where entry() writes "e", so they are spelt out. "Background" starts
    // with the hex digit B and needs the split literal; "Menu" and "View" don't. From the first
    // row to the second the page toggle and the clip hold entry drop out. Both inputs change
    // between the rows, so a failure points to a row, not to one input.
    const struct {
        int editView;
        bool busy;
        std::vector<std::string> entries;
    } views[] = {
        {1, false,
         {"1\x1EMenu_Item_TogglePage\x1EViewMenu/SwitchView\x1El", "1\x1EMenu_Item_Background\x1E" "BackgroundImage/Image\x1El",
          "#", "1\x1EMenu_Item_PeakHold\x1EViewMenu/PeakHoldDuration\x1El",
          "1\x1EMenu_Item_ClipHold\x1EViewMenu/ClipHoldDuration\x1El"}},
        {0, true,
         {"1\x1EMenu_Item_Background\x1E" "BackgroundImage/Image\x1El", "#",
          "1\x1EMenu_Item_PeakHold\x1EViewMenu/PeakHoldDuration\x1El"}},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.editView);
        busy = v.busy;
        registry->getParameter(N::ViewMenu::SwitchView)->setValue(ParameterValue::fromInt(v.editView));
        menus->refreshViewMenu();
        EXPECT_EQ(items(N::ViewMenu::MenuList), v.entries);
    }
    // The add-to submenu lists the user playlists but the shown one.
    for (const char* name : {"Rock", "Jazz", "Pop"}) playlists().getLibraryGroup()->createPlaylist(name);
    // With "Pop" shown, the three names leave "Jazz" and "Rock", in name order and not in the
    // order of creation.
    ASSERT_TRUE(playlists().selectPlaylist(playlists().findPlaylist("Pop")));
    menus->refreshSongContextMenu();
    EXPECT_THAT(items(N::SongContextMenu::AddToPlaylist), ElementsAre("Jazz", "Rock"));
    EXPECT_EQ(items(N::SongContextMenu::MenuList).size(), 10u);
    // The parameters hold positions in their lists, not the numbers passed in: 10000 gives
    // position 6 of the peak list, just before "Symbol_Infinity" at 7, and 7 gives position 8 of
    // the clip list.
    menus->initialiseViewValues(10000, 7);
    EXPECT_EQ(registry->getParameter(N::ViewMenu::PeakHoldDuration)->getValue().asInt(), 6);
    EXPECT_EQ(registry->getParameter(N::ViewMenu::ClipHoldDuration)->getValue().asInt(), 8);
    EXPECT_EQ(items(N::ViewMenu::PeakHoldDuration)[1], " 0.5 Unit_Second");
    EXPECT_EQ(items(N::ViewMenu::PeakHoldDuration)[7], "Symbol_Infinity");
}

// A menu's refresh asked for again while one waits takes its place (the
// list it gives is the same); entries that act queue each trigger.
TEST_F(MenuTest, RefreshesAreMergedWhileTheyWaitAndActionsAreNot) {
    // The fixture's instance goes before the new one is built; make_unique alone would construct
    // the second while the first still used the same registry.
    menus.reset();
    std::vector<std::function<void()>> posted;
    std::vector<const void*> keys;
    MenuHooks hooks;
    hooks.post = [&](std::function<void()> job) { posted.push_back(std::move(job)); };
    hooks.postMerged = [&](const void* key, std::function<void()> job) {
        // keys[i] belongs to posted[i] only as long as no plain post() has come in, since post()
        // adds a job without a key. The test therefore triggers the merged refreshes first. A
        // repeated key loses its old job and goes to the end of both lists.
        if (auto at = std::find(keys.begin(), keys.end(), key); at != keys.end()) {
            posted.erase(posted.begin() + (at - keys.begin()));
            keys.erase(at);
        }
        keys.push_back(key);
        posted.push_back(std::move(job));
    };
    menus = std::make_unique<MenuParameters>(*registry, *commands, keyText, hooks);
    // 100 triggers leave two jobs, one for each menu. In each round the song menu is queued before
    // the Edit menu, so the final order is song menu, then Edit menu.
    for (int i = 0; i < 50; ++i) {
        registry->getParameter(N::SongContextMenu::RefreshMenuList)->trigger();
        registry->getParameter(N::EditMenu::RefreshMenuList)->trigger();
    }
    EXPECT_EQ(posted.size(), 2u);
    EXPECT_EQ(keys.size(), 2u);
    // Three triggers of an acting entry add three jobs to the two waiting refreshes, which makes
    // five.
    for (int i = 0; i < 3; ++i) registry->getParameter(N::SongContextMenu::SelectAllSongs)->trigger();
    EXPECT_EQ(posted.size(), 5u);
    // The surviving song menu refresh still does its full work. The other four jobs are dropped
    // without being run.
    posted[0]();
    EXPECT_EQ(items(N::SongContextMenu::MenuList).size(), 10u);
    posted.clear();
}

TEST_F(MenuTest, AKeyRunsTheFirstEnabledCommandWithItAndNothingWhenDisabled) {
    // The text is a key code, the byte 0x1E and the modifier names parted by spaces, as the
    // browser client sends it. The result is a command id, or 0 when no enabled command has that
    // key.
    const auto press = [&](const char* text) {
        return menus->findCommandForKey(parseKeyCommandEntry(KeyCommandUtil::getInstance(), text));
    };
    EXPECT_EQ(press("90\x1E" "ctrlKey"), 0);  // Ctrl+Z: nothing to undo
    ASSERT_TRUE(commands->performAction(new CreatePlaylistAction("Mix"), true, "New", false));
    EXPECT_EQ(press("90\x1E" "ctrlKey"), 9);
    EXPECT_EQ(press("90\x1E" "shiftKey ctrlKey"), 0);  // Ctrl+Shift+Z: nothing to redo
    // The enabled state is asked for at each lookup, so setting the flag and the view is enough;
    // no menu refresh is needed. The same key without Ctrl finds nothing, as the modifiers must
    // match too.
    environment.state.canCombine = true;
    registry->getParameter(N::ViewMenu::SwitchView)->setValue(ParameterValue::fromInt(1));
    EXPECT_EQ(press("74\x1E" "ctrlKey"), 21);  // Ctrl+J
    EXPECT_EQ(press("74"), 0);
}

TEST_F(MenuTest, TheShortcutListGroupsKeyedCommandsUnderTheirMenus) {
    menus->initialiseShortcutKeys();
    const auto list = items(N::ShortcutKey::ShortcutKeys);
    ASSERT_GE(list.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(list.begin(), list.begin() + 3), ElementsAre("#", "Menu_Name_File", "#"));
    // A heading is the three items "#", name, "#". Two in a row would read "#", "File", "#", "#",
    // "Edit", "#", which puts "#" at i, i + 2 and i + 3 for i = 0. A heading followed by a command
    // has the command's text at i + 3.
    for (size_t i = 0; i + 3 < list.size(); ++i)  // never two headings in a row
        EXPECT_FALSE(list[i] == "#" && list[i + 2] == "#" && list[i + 3] == "#") << i;
    const auto count = [&](const std::string& name) {
        // The separator is part of the prefix, so only the whole label counts and a longer label
        // that starts the same way doesn't.
        return std::count_if(list.begin(), list.end(), [&](const std::string& item) { return item.rfind(name + "\x1E", 0) == 0; });
    };
    EXPECT_EQ(count("Menu_Item_Skip50ms"), 1);  // listed with the keys of the 50 ms steps' arrows
    EXPECT_EQ(count("Menu_Item_Cut"), 1);
}

// The rule rests on the end of the list: a heading still in last place has no command under it and
// is overwritten, while one followed by an item stays. Hence "File" vanishes, and "Edit" survives
// once "Undo" has been added.
TEST(MenuHeading, AHeadingReplacesAHeadingThatGotNoCommand) {
    std::vector<std::string> items;
    MenuParameters::addMenuHeading(items, "File");
    MenuParameters::addMenuHeading(items, "Edit");  // File got nothing
    EXPECT_THAT(items, ElementsAre("#", "Edit", "#"));
    items.push_back("Undo\x1E" "Ctrl+Z");
    MenuParameters::addMenuHeading(items, "View");
    EXPECT_THAT(items, ElementsAre("#", "Edit", "#", "Undo\x1E" "Ctrl+Z", "#", "View", "#"));
}

TEST_F(MenuTest, PlaylistEditsOverTheWebSocketAreUndoneAndRedoneFromTheEditMenu) {
    // Created directly in the group, so the undo history starts empty; that is why the label falls
    // back to a bare "Undo" once the removal is undone.
    for (const char* name : {"Rock", "Jazz"}) playlists().getLibraryGroup()->createPlaylist(name);
    const auto output = pythonWithMessageLoop(R"(
async def main(port):
    async with connect(port) as ws:
        await register(ws, "SideBar/RemovePlaylist", "EditMenu/Undo", "EditMenu/Redo", "EditMenu/RefreshMenuList",
                       "EditMenu/MenuList", "SideBar/CreatePlaylist", "ShortcutKey/KeyCommand")
        # The menu is rebuilt on the message thread after the work the
        # writes before the refresh posted there: the list of the second
        # refresh shows what the step did, whatever the first one caught.
        async def refreshed_menu():
            await send(ws, "setvalue", "EditMenu/RefreshMenuList", "e")
            while True:
                frame = show(await asyncio.wait_for(ws.recv(), 120))
                if frame.startswith("type|EditMenu/MenuList"):
                    return frame
        async def step(*message):
            await send(ws, *message)
            await refreshed_menu()
            print((await refreshed_menu()).split("|")[3].split("\x1e")[1])
        await step("setvalue", "SideBar/RemovePlaylist", "i", "1")
        await step("setvalue", "EditMenu/Undo", "e")
        await step("setvalue", "ShortcutKey/KeyCommand", "s", "90\x1eshiftKey ctrlKey")
        await step("setvalue", "SideBar/CreatePlaylist", "e")
run(main)
)");
    // The playlists go from Library, Jazz, Rock to Library, Rock by the removal, back by Undo, to
    // Library, Rock again by the redo key, and to Library, Playlist, Rock by the creation. Each
    // printed line is the label of the first Edit menu entry after one of these steps.
    EXPECT_EQ(output, "Undo : Action_RemovePlaylist\nUndo\nUndo : Action_RemovePlaylist\n"
                      "Undo : Action_CreatePlaylist\n")
        << output;
    // The group lists its playlists by name: index 1 was "Jazz".
    EXPECT_THAT(playlistNames(), ElementsAre("Library", "Playlist", "Rock"));
    // The first undo takes away the new "Playlist", the second brings "Jazz" back to its place by
    // name.
    ASSERT_TRUE(commands->undo());
    ASSERT_TRUE(commands->undo());
    EXPECT_THAT(playlistNames(), ElementsAre("Library", "Jazz", "Rock"));
}
