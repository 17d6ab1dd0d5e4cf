/*
 * Drives the main window and its menu bar from outside and checks menu contents, the way a command
 * finds its target, key handling, the end of held winding keys and the kept window height. The
 * fixture builds an application object, a command manager, a recording target and a window on top
 * of them, in that order, and takes the window down first. Menus are compared as short strings,
 * commands through the list that the target records. The GUI framework must be running for this,
 * so a global test environment starts it before the tests and stops it after them.
 */
#include <player/ui/CLXMainWindow.h>
#include <player/ui/MenuBarManager.h>
#include <player/ui/TextHelpers.h>

#include <shared/support/CLXPreferences.h>

#include <gtest/gtest.h>

namespace Lumivex {
namespace {

// The command table's stand-in: every id it is asked about is "cmd<id>".
struct Commands final : juce::ApplicationCommandTarget {
    // Ends the target chain here. JUCE then offers a command that this target does not list to the
    // application object, which is how the exit command gets there.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& ids) override {
        for (int id : {1, 2, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 35, 37, 38, 39, 40,
                       41, 42, 43, 54, 55, 56, 57, 58, 59, 61})
            ids.add(id);
        // Adds 512 to 519 and 768 to 775, the ids that the two hold submenus are expected to show.
        for (int i = 0; i < 8; ++i) ids.addArray({512 + i, 768 + i});
    }
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
        info.setInfo("cmd" + juce::String(id), {}, "test", 0);
    }
    // Returning true marks the command as handled, so it goes no further. The order of the
    // recorded ids is the order of the calls.
    bool perform(const InvocationInfo& info) override {
        performed.add(info.commandID);
        return true;
    }
    juce::Array<int> performed;
};

// The application object: it answers the framework's quit command.
struct App final : juce::JUCEApplication {
    const juce::String getApplicationName() override { return "Lumivex"; }
    const juce::String getApplicationVersion() override { return "4.5.2"; }
    void initialise(const juce::String&) override {}
    void shutdown() override {}
    // JUCE's quit command ends up here. Counting instead of quitting keeps the test run alive and
    // shows how often a quit was asked for.
    void systemRequestedQuit() override { ++quitRequests; }
    int quitRequests = 0;
};

// Flattens a menu into one comparable line: ids joined by commas, "|" for a separator and
// text[...] for a submenu, which is described by recursion. Two ids, a separator and a third give
// "54,55,|,56".
std::string describe(const juce::PopupMenu& menu) {
    std::string out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        if (!out.empty()) out += ",";
        if (item.isSeparator) out += "|";
        else if (item.subMenu) out += item.text.toStdString() + "[" + describe(*item.subMenu) + "]";
        else {
            out += std::to_string(item.itemID);
            // An item that kept the command's own name prints as its bare id. A replaced name is
            // added, so the play item reads "35=<Menu_Item_Play>".
            if (item.text != "cmd" + juce::String(item.itemID)) out += "=" + item.text.toStdString();
        }
    }
    return out;
}

// JUCE's GUI state for the whole run: windowing state is set up once.
struct GuiEnvironment : ::testing::Environment {
    // Created when the run begins, not during static initialisation, when the environment object
    // itself is made.
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};
// The initialiser exists for its side effect: it registers the environment before main starts the
// tests. GoogleTest owns the object afterwards, so it must not be deleted here.
[[maybe_unused]] auto* const guiEnvironment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // The brackets show in an expected string which texts came through the lookup and under
        // which key.
        setUiTextLookup([](const juce::String& key) { return "<" + key + ">"; });
        // The hooks capture the fixture, so a test can change the status or read the release count
        // while the window is open.
        window = std::make_unique<CLXMainWindow>(commands, target,
                                                 CLXMainWindow::Hooks{[this] { return status; }, [this] { ++releases; }, {}});
    }
    void TearDown() override {
        // The window goes while the commands, the target and the text lookup it was built with are
        // still in place.
        window.reset();
        setUiTextLookup({});
    }
    App app;
    juce::ApplicationCommandManager commands;
    Commands target;
    int status = 2;
    int releases = 0;
    std::unique_ptr<CLXMainWindow> window;
};

TEST_F(MainWindow, SixMenusFromTheCommandIds) {
    auto& menus = window->getMenuBarModel();
    EXPECT_EQ(menus.getMenuBarNames().joinIntoString(","),
              "<Menu_Name_File>,<Menu_Name_Edit>,<Menu_Name_View>,<Menu_Name_Controls>,<Menu_Name_Information>,"
              "<Menu_Name_Help>");
    // One entry per menu index. The seventh, empty one is for index 6, one past the last menu,
    // which must give an empty menu.
    const char* expected[] = {
        "1,2,|,4,5,|,6,7,|,4097=<Menu_Item_Exit>",
        "9,10,|,14,16,15,17,|,18,19,20,|,21,22,|,23,|,24",
        "<Menu_Item_PeakHold>[512,513,514,515,516,517,518,519],"
        "<Menu_Item_ClipHold>[768,769,770,771,772,773,774,775],|,25",
        "35=<Menu_Item_Play>,37,|,38,39,|,40,41,|,42,43",
        "59",
        "54,55,|,56,|,57,58,|,61",
        "",
    };
    for (int index = 0; index <= 6; ++index)
        EXPECT_EQ(describe(menus.getMenuForIndex(index, {})), expected[index]) << index;
    // The first loop ran with status 2 and saw Play. Status 1 must also give Play and 0 must give
    // Pause, without rebuilding the window, so the label has to follow the status when the menu is
    // asked for.
    for (int playerStatus : {1, 0}) {
        status = playerStatus;
        const auto controls = describe(menus.getMenuForIndex(3, {}));
        EXPECT_EQ(controls.substr(0, controls.find(',')), playerStatus == 0 ? "35=<Menu_Item_Pause>" : "35=<Menu_Item_Play>");
    }
}

TEST_F(MainWindow, ExitAndACloseRequestBothAskTheApplicationToQuit) {
    // Exit is the framework's quit command, which the first target does not
    // answer: it reaches the application object, not the quit command 8.
    ASSERT_TRUE(commands.invokeDirectly(MenuBarManager::kExitCommand, false));
    EXPECT_EQ(app.quitRequests, 1);
    EXPECT_FALSE(target.performed.contains(8));
    ASSERT_TRUE(commands.invokeDirectly(14, false));
    // Command 14 is listed by the target and is the sole entry, which shows that the exit command
    // did not pass through it.
    EXPECT_EQ(target.performed, juce::Array<int>{14});

    window->closeButtonPressed();
    EXPECT_EQ(app.quitRequests, 2);
}

TEST_F(MainWindow, KeyCommandsGoThroughTheKeyMappings) {
    // Five and space get mappings below; six stays unmapped to show what happens to a key that has
    // none.
    const juce::KeyPress five('5', {}, '5'), six('6', {}, '6'), space(juce::KeyPress::spaceKey);
    commands.getKeyMappings()->addKeyPress(14, five);
    commands.getKeyMappings()->addKeyPress(35, space);
    EXPECT_TRUE(window->handleKeyPress(five));
    EXPECT_TRUE(window->handleKeyPress(space));
    EXPECT_EQ(target.performed, (juce::Array<int>{14, 35}));
    EXPECT_FALSE(window->handleKeyPress(six)) << "an unmapped digit is used by nobody";

    // What the mappings leave goes to the main component: the typed song number.
    auto& number = window->getMainComponent().songIndexLabel;
    // Backspace cuts "42" to "4" and escape then clears it. The target's list must stay at two
    // entries, since neither key is a command.
    number.setText("42", juce::sendNotification);
    EXPECT_TRUE(window->handleKeyPress(juce::KeyPress(juce::KeyPress::backspaceKey)));
    EXPECT_EQ(number.getText(), "4");
    EXPECT_TRUE(window->handlePageKey(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(number.getText(), "");
    EXPECT_EQ(target.performed.size(), 2);
}

// A held cursor key winds through the hold-down commands (key-down, then its
// key-up when the key is let go). Opening a menu or moving the focus hands
// the missing key-up over and returns the player to normal speed; a focus
// change while exporting leaves the speed alone.
TEST_F(MainWindow, MenuOpeningAndFocusLossEndHeldWinding) {
    // Needs its own target, because the winding commands ask for a call on key-up as well as on
    // key-down.
    struct Winding final : juce::ApplicationCommandTarget {
        juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
        void getAllCommands(juce::Array<juce::CommandID>& ids) override { ids.addArray({44, 45}); }
        void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
            // With this flag JUCE reports both ends of a key press to perform; without it there
            // would be no "up" call to record.
            info.setInfo("wind" + juce::String(id), {}, "test", juce::ApplicationCommandInfo::wantsKeyUpDownCallbacks);
            info.addDefaultKeypress(id == 44 ? juce::KeyPress::rightKey : juce::KeyPress::leftKey, {});
        }
        bool perform(const InvocationInfo& info) override {
            calls.add(juce::String(info.commandID) + (info.isKeyDown ? " down" : " up"));
            return true;
        }
        juce::StringArray calls;
    } winding;
    // The fixture's window must be closed before another one is built on the same command manager.
    window.reset();
    // Starts the count afresh, whatever closing the first window added to it.
    releases = 0;
    bool exporting = false;
    CLXMainWindow::Hooks hooks{[this] { return status; }, [this] { ++releases; }, {}};
    hooks.isExporting = [&] { return exporting; };
    window = std::make_unique<CLXMainWindow>(commands, winding, hooks);

    // A key from the page is a whole press: one step, nothing left held.
    EXPECT_TRUE(window->handlePageKey(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_FALSE(window->isWindKeyHeld());
    EXPECT_EQ(winding.calls.joinIntoString(","), "44 down");
    winding.calls.clear();

    auto& menus = window->getMenuBarModel();
    // Unlike the page key above, this press counts as held until something ends it. Building the
    // menu is what delivers the "44 up".
    EXPECT_TRUE(window->handleKeyPress(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_TRUE(window->isWindKeyHeld());
    (void)menus.getMenuForIndex(3, {});
    EXPECT_EQ(winding.calls.joinIntoString(","), "44 down,44 up");
    EXPECT_FALSE(window->isWindKeyHeld());
    EXPECT_EQ(releases, 1) << "opening a menu releases the winding";

    EXPECT_TRUE(window->handleKeyPress(juce::KeyPress(juce::KeyPress::leftKey)));
    juce::Component elsewhere;
    elsewhere.setWantsKeyboardFocus(true);
    // Called directly with a component outside the window, so the test does not depend on real
    // keyboard focus.
    window->globalFocusChanged(&elsewhere);
    EXPECT_EQ(winding.calls.joinIntoString(","), "44 down,44 up,45 down,45 up");
    EXPECT_EQ(releases, 2) << "losing the focus releases the winding";

    exporting = true;
    EXPECT_TRUE(window->handleKeyPress(juce::KeyPress(juce::KeyPress::rightKey)));
    window->globalFocusChanged(nullptr);
    EXPECT_EQ(winding.calls[winding.calls.size() - 1], "44 up") << "the key is released all the same";
    EXPECT_EQ(releases, 2) << "not while exporting";
    // No key is held any more and the export is still on, yet the count must go from 2 to 3.
    window->menuAboutToOpen();
    EXPECT_EQ(releases, 3) << "a menu releases even while exporting";
    // The window refers to the local target and to the local export flag, so it must be gone
    // before they leave scope. TearDown would be too late.
    window.reset();
}

TEST_F(MainWindow, ClosingClearsTheCommands) {
    EXPECT_NE(commands.getCommandForID(14), nullptr);
    EXPECT_EQ(commands.getFirstCommandTarget(14), &target);
    window.reset();
    // The fixture destroys the command manager after the target, so a registration left behind
    // would outlive what it points to.
    EXPECT_EQ(commands.getCommandForID(14), nullptr);
    EXPECT_NE(commands.getFirstCommandTarget(14), &target);
}

// The window keeps its size in the settings, and the next one takes the kept
// height: never below its content's, never above the tallest screen's work area.
TEST_F(MainWindow, TheKeptHeightComesBackWithinItsLimits) {
    window.reset();
    auto* settings = CLXPreferences::getInstance();
    // Gives the settings back at the end of the test, when the windows opened below are already
    // closed.
    struct Release {
        ~Release() { CLXPreferences::release(); }
    } release;
    // Stores a height, opens a temporary window that reads it, and returns the height of its
    // content. The window is closed again before the next call.
    const auto opened = [&](int kept) {
        settings->setDword(CLXMainWindow::kHeightSetting, kept);
        return CLXMainWindow(commands, target, {}).getMainComponent().getHeight();
    };
    EXPECT_EQ(opened(640), 640);
    EXPECT_EQ(opened(100), MainComponent::kHeight);
    // Without a display there is no work area to measure, so the bound becomes the requested 10000
    // itself.
    const int tallest = juce::Desktop::getInstance().getDisplays().displays.isEmpty()
                            ? 10000
                            : juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.getHeight();
    // The content's height wins over a screen that is smaller than it, hence the larger of the two
    // as the limit.
    EXPECT_LE(opened(10000), std::max(tallest, MainComponent::kHeight));
    {
        // The inner block closes this window before the settings are read, so the check holds
        // whether the size is stored on resizing or on closing.
        CLXMainWindow resized(commands, target, {});
        resized.getMainComponent().setSize(MainComponent::kWidth, 700);
    }
    EXPECT_EQ(settings->getDword(CLXMainWindow::kHeightSetting, 0), 700);
    EXPECT_EQ(settings->getDword(CLXMainWindow::kWidthSetting, 0), MainComponent::kWidth);
}

}  // namespace
}  // namespace Lumivex
