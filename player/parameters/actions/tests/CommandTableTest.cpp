// The command table: ids and their order, names, keys, every enable rule,
// what perform does, the hold-time entries and the 100 ms song-step summing.

#include <player/parameters/actions/ActionManager.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>
#include <player/parameters/names/ParameterTable.h>

#include <gmock/gmock.h>

#include <functional>

using namespace Lumivex;

namespace {

// Stands in for the player around the ActionManager. A test fills in state and the flags before a
// call, and reads songChanges, handlers and the hold times after it to see what the manager asked
// for. Nothing is played or opened.
struct FakeEnvironment : ActionManager::Environment {
    State state;
    std::vector<std::pair<bool, int>> songChanges;
    // Ids passed to runHandler, in call order. An empty list shows that the manager dealt with the
    // commands itself.
    std::vector<int> handlers;
    bool stepsAllowed = true;
    int peakHold = 0, clipHold = 0;
    State readState() override { return state; }
    bool runHandler(int id) override {
        // The true returned below means that a command passed on to a handler counts as done.
        handlers.push_back(id);
        return true;
    }
    void changeSong(bool forward, int steps) override { songChanges.emplace_back(forward, steps); }
    bool songStepsAllowed() override { return stepsAllowed; }
    int getPeakHoldTime() override { return peakHold; }
    int getClipHoldTime() override { return clipHold; }
    void setPeakHoldTime(int ms) override { peakHold = ms; }
    void setClipHoldTime(int ms) override { clipHold = ms; }
};

// Localised texts: the key itself, so a test sees which key was used.
juce::String keyText(const juce::String& key) { return key; }

// Calls go straight to the ActionManager, with FakeEnvironment behind it and the process-wide
// LXParameterManager beside it. The two managers are new for each test, but the parameters are
// shared, so SetUp must put back every value that an earlier test may have left changed.
class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // getInstance creates JUCE's message manager if there is none yet. JUCE's asynchronous
        // updates and timers depend on it, so it comes before the managers are built.
        juce::MessageManager::getInstance();
        auto& registry = LXParameterManager::getInstance();
        // The registry outlives the fixture, so registration must happen just once per process.
        // One known name serves as the probe for whether it has been done.
        if (!registry.getParameter("ViewMenu/SwitchView")) registerFixedParameters(registry);
        // A window flag left at 1 would disable commands in the next test: the enable rules below
        // expect 1, for example, to be disabled while the about window shows.
        for (const char* name :
             {"AboutWindow/ShowAboutWindow", "Alert/ShowAlertWindow", "DiscBurn/ShowDiscBurnWindow",
              "Export/ShowExportWindow", "InfoEditor/ShowInfoEditorWindow", "Preferences/ShowPreferencesWindow",
              "ProgressWindow/ShowProgressWindow", "ShortcutKey/ShowListOfShortcutKeysWindow",
              "SongListControl/IsDiskPlayList", "Import/IsProcessing"})
            set(name, 0);
        set("ViewMenu/SwitchView", 1);
        // The ActionManager is handed a reference to the CommandManager, so this one has to exist
        // first.
        commands_ = std::make_unique<CommandManager>(keyText);
        actions_ = std::make_unique<ActionManager>(*commands_, environment_, registry, keyText);
    }
    void TearDown() override {
        // Reverse order of SetUp: the ActionManager goes while the CommandManager it was given
        // still exists.
        actions_.reset();
        commands_.reset();
    }
    static void set(std::string_view name, int value) {
        auto* parameter = LXParameterManager::getInstance().getParameter(name);
        // ASSERT_NE leaves this helper alone, not the calling test. An unknown name is reported
        // and the null pointer is not used, but the test carries on with the value unset.
        ASSERT_NE(parameter, nullptr) << name;
        parameter->setValue(ParameterValue::fromInt(value));
    }
    // The name must be registered. Unlike set, this does not check the pointer for null.
    static int get(std::string_view name) {
        return LXParameterManager::getInstance().getParameter(name)->getValue().asInt();
    }
    // Asks the manager afresh on each call, so a change to environment_.state or to a parameter
    // shows in the next result without any refresh. The new object starts with flags at 0, so the
    // bits found are those set by getCommandInfo.
    juce::ApplicationCommandInfo info(int id) {
        juce::ApplicationCommandInfo result(id);
        actions_->getCommandInfo(id, result);
        return result;
    }
    // Looks at the one bit and ignores others, such as a tick or the key-up request.
    bool disabled(int id) { return (info(id).flags & juce::ApplicationCommandInfo::isDisabled) != 0; }
    // Calls perform directly, which skips JUCE's invoke and its test of the disabled flag. The
    // result is therefore what perform itself decides, whatever the enable rules say.
    bool perform(int id) { return actions_->perform(juce::ApplicationCommandTarget::InvocationInfo(id)); }

    FakeEnvironment environment_;
    std::unique_ptr<CommandManager> commands_;
    std::unique_ptr<ActionManager> actions_;
};

// The comparison covers order as well as content. The list has a gap at 60 and 77 entries in all:
// 59 + 2 + 8 + 8.
TEST_F(CommandTableTest, CommandIdsInOrder) {
    juce::Array<juce::CommandID> ids;
    actions_->getAllCommands(ids);
    std::vector<int> expected;
    for (int id = 1; id <= 59; ++id) expected.push_back(id);
    for (int id : {61, 62}) expected.push_back(id);
    for (int id = 512; id <= 519; ++id) expected.push_back(id);
    for (int id = 768; id <= 775; ++id) expected.push_back(id);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), expected);
}

// Checks a sample of the table. Since keyText returns its argument, the expected names and
// categories are the text keys themselves, not translated words.
TEST_F(CommandTableTest, NamesCategoriesAndDefaultKeys) {
    using K = juce::KeyPress;
    const int ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier,
              alt = juce::ModifierKeys::altModifier;
    const struct {
        int id;
        const char* name;
        const char* category;
        // With key 0 the test demands an empty list of default keys, so modifiers is then unused.
        int key, modifiers;  // key 0: none
    } rows[] = {
        {1, "Menu_Item_Add", "Menu_Name_File", 'o', ctrl},
        {2, "Menu_Item_OpenFolder", "Menu_Name_File", 'o', ctrl | shift},
        {4, "Menu_Item_RemoveSongs", "Menu_Name_File", K::deleteKey, 0},
        {8, "Quit Safely", "Menu_Name_File", 0, 0},
        {9, "Menu_Item_Undo", "Menu_Name_Edit", 'z', ctrl},
        {10, "Menu_Item_Redo", "Menu_Name_Edit", 'z', ctrl | shift},
        {20, "Menu_Item_RemoveAllMarks", "Menu_Name_Edit", K::deleteKey, ctrl | shift},
        {24, "Menu_Item_Preferences", "Menu_Name_Edit", ',', ctrl},
        {26, "Menu_Item_AddMark", "Menu_Name_Edit", 'm', 0},
        {30, "Normalize Current Song", "Menu_Name_Edit", 0, 0},
        {31, "Menu_Item_TogglePage", "Menu_Name_View", 'i', ctrl},
        {34, "Menu_Item_PlaySelectedSong", "Menu_Name_Controls", K::returnKey, 0},
        {35, "Menu_Item_Play/Menu_Item_Pause", "Menu_Name_Controls", K::spaceKey, 0},
        {36, "Menu_Item_Rec/Menu_Item_RecStandby", "Menu_Name_Controls", 'r', ctrl},
        {40, "Menu_Item_NextMark", "Menu_Name_Controls", K::rightKey, ctrl | shift},
        {43, "Menu_Item_PreviousSong", "Menu_Name_Controls", K::leftKey, ctrl},
        {47, "Menu_Item_Rewind1ms", "Menu_Name_Controls", K::leftKey, shift},
        {50, "Menu_Item_Skip1s", "Menu_Name_Controls", K::rightKey, alt},
        {52, "Menu_Item_DirectLocate", "Menu_Name_Controls", 'g', 0},
        {59, "Menu_Item_LatestInformation", "Menu_Name_Information", 0, 0},
        {62, "Menu_Item_RemovePlaylist", "Menu_Name_Other", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const auto entry = info(row.id);
        EXPECT_EQ(entry.shortName, row.name);
        EXPECT_EQ(entry.description, row.name);
        EXPECT_EQ(entry.categoryName, row.category);
        if (row.key == 0) {
            EXPECT_TRUE(entry.defaultKeypresses.isEmpty());
        } else {
            // ASSERT ends the whole test on a wrong size, because the next check reads element 0.
            // Rows after that one are then not checked.
            ASSERT_EQ(entry.defaultKeypresses.size(), 1);
            // The 0 is the text character. JUCE's comparison lets 0 match any character, so key
            // code and modifiers decide.
            EXPECT_EQ(entry.defaultKeypresses[0], K(row.key, juce::ModifierKeys(row.modifiers), 0));
        }
    }
}

// Each case names just what differs from a default State with no window shown and SwitchView at 1.
// Neighbouring cases mark the limits of a rule: the export window disables 7 but not 6, which
// opened it, and with SwitchView at 0 the 1 ms skip (46) is disabled while the 1 s skip (50) is
// not.
TEST_F(CommandTableTest, EnableRules) {
    using S = ActionManager::Environment::State;
    // An empty lambda, not an empty std::function, since the loop calls state for every case and
    // calling an empty one throws.
    const std::function<void(S&)> none = [](S&) {};
    const struct {
        const char* what;
        int id;
        std::function<void(S&)> state;
        // Registry values for this case alone. The loop undoes them by name, so a parameter whose
        // normal value is neither 0 nor that of SwitchView would need its own handling there.
        std::vector<std::pair<const char*, int>> parameters;
        bool disabled;
    } cases[] = {
        {"play with empty library, no song", 35, none, {}, true},
        {"play with a listed playlist", 35, [](S& s) { s.playlistEmpty = false; }, {}, false},
        {"export from library, no song", 6, [](S& s) { s.playlistEmpty = false; }, {}, true},
        {"export from a playlist without current song", 6,
         [](S& s) { s.playlistEmpty = false; s.libraryList = false; }, {}, false},
        {"burn from a playlist", 7, [](S& s) { s.playlistEmpty = false; s.libraryList = false; }, {}, false},
        {"export while its window shows", 6, [](S& s) { s.noCurrentSong = false; },
         {{"Export/ShowExportWindow", 1}}, false},
        {"burn while the export window shows", 7, [](S& s) { s.noCurrentSong = false; },
         {{"Export/ShowExportWindow", 1}}, true},
        {"add files while a window shows", 1, none, {{"AboutWindow/ShowAboutWindow", 1}}, true},
        {"add files", 1, none, {}, false},
        {"add files while recording", 1, [](S& s) { s.recording = true; }, {}, true},
        {"itunes import on a disc", 3, none, {{"SongListControl/IsDiskPlayList", 1}}, true},
        {"remove songs without selection", 4, none, {}, true},
        {"remove songs", 4, [](S& s) { s.songsSelected = true; }, {}, false},
        {"undo with empty history", 9, none, {}, true},
        {"cut", 11, none, {}, true},
        {"select all with nothing listed", 14, none, {}, true},
        {"select all marks", 16, [](S& s) { s.noCurrentSong = false; s.noMarks = false; }, {}, false},
        {"select all marks outside the edit view", 16, [](S& s) { s.noCurrentSong = false; s.noMarks = false; },
         {{"ViewMenu/SwitchView", 0}}, true},
        {"divide", 18, [](S& s) { s.canDivide = true; s.currentSongInLibrary = true; }, {}, false},
        {"divide while monitoring", 18,
         [](S& s) { s.canDivide = true; s.currentSongInLibrary = true; s.monitoring = true; }, {}, true},
        {"divide at marks without inner marks", 19, [](S& s) { s.currentSongInLibrary = true; }, {}, true},
        {"combine", 21, [](S& s) { s.canCombine = true; }, {}, false},
        {"channel link", 22, [](S& s) { s.canChannelLink = true; }, {}, false},
        {"batch edit while its window shows", 23, [](S& s) { s.songsSelected = true; },
         {{"InfoEditor/ShowInfoEditorWindow", 1}}, false},
        {"preferences while the about window shows", 24, none, {{"AboutWindow/ShowAboutWindow", 1}}, true},
        {"preferences while recording", 24, [](S& s) { s.recording = true; }, {}, true},
        {"add mark while recording without song", 26, [](S& s) { s.recording = true; }, {}, false},
        {"add mark without song", 26, none, {}, true},
        {"add mark while monitoring", 26, [](S& s) { s.noCurrentSong = false; s.monitoring = true; }, {}, true},
        {"remove picture", 29, [](S& s) { s.noCurrentSong = false; }, {}, false},
        {"normalise while monitoring", 30, [](S& s) { s.noCurrentSong = false; s.monitoring = true; }, {}, true},
        {"toggle page while recording", 31, [](S& s) { s.recording = true; }, {}, true},
        {"record outside the edit view", 36, none, {{"ViewMenu/SwitchView", 0}}, true},
        {"record while recording", 36, [](S& s) { s.recording = true; }, {}, false},
        {"stop", 37, [](S& s) { s.stoppable = true; }, {}, false},
        {"stop with a window", 37, [](S& s) { s.stoppable = true; }, {{"Alert/ShowAlertWindow", 1}}, true},
        {"play from when playing", 38, none, {}, true},
        {"play from when paused", 38, [](S& s) { s.paused = true; }, {}, false},
        {"next mark at the last", 40, none, {}, true},
        {"next mark", 40, [](S& s) { s.atLastMark = false; }, {}, false},
        {"previous mark at start", 41, none, {}, true},
        {"next song", 42, [](S& s) { s.atLastSong = false; s.playOrderEmpty = false; }, {}, false},
        {"previous song at first", 43, [](S& s) { s.playOrderEmpty = false; }, {}, true},
        {"1 s skip outside edit view", 50, [](S& s) { s.noCurrentSong = false; }, {{"ViewMenu/SwitchView", 0}}, false},
        {"1 ms skip outside edit view", 46, [](S& s) { s.noCurrentSong = false; }, {{"ViewMenu/SwitchView", 0}}, true},
        {"eject without disc", 53, none, {}, true},
        {"eject", 53, [](S& s) { s.discLoaded = true; }, {}, false},
        {"help while recording", 57, [](S& s) { s.recording = true; }, {}, false},
        {"remove playlist on the library", 62, none, {}, true},
        {"remove playlist", 62, [](S& s) { s.libraryList = false; }, {}, false},
        {"remove playlist while importing", 62, [](S& s) { s.libraryList = false; }, {{"Import/IsProcessing", 1}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the defaults first, so that no field set by the previous case carries over.
        environment_.state = {};
        c.state(environment_.state);
        for (const auto& [name, value] : c.parameters) set(name, value);
        // EXPECT, not ASSERT: a failed case must still reach the next line, or its parameters
        // would spoil the cases after it.
        EXPECT_EQ(disabled(c.id), c.disabled);
        // Restores the values from SetUp: 1 for SwitchView, 0 for the flags. The string_view makes
        // this a comparison of text; two const char* would compare addresses.
        for (const auto& [name, value] : c.parameters) set(name, std::string_view(name) == "ViewMenu/SwitchView" ? 1 : 0);
    }
}

TEST_F(CommandTableTest, SkipAndRewindAskForKeyUpAndDownUnlessPaused) {
    environment_.state.noCurrentSong = false;
    // Compares the whole flags value, so any further bit, such as disabled or ticked, would fail
    // too.
    EXPECT_EQ(info(44).flags, juce::ApplicationCommandInfo::wantsKeyUpDownCallbacks);
    environment_.state.paused = true;
    EXPECT_EQ(info(45).flags, 0);
    // paused is still true from above. Without a song the command is disabled, and the key request
    // is absent as well.
    environment_.state.noCurrentSong = true;
    EXPECT_EQ(info(45).flags, juce::ApplicationCommandInfo::isDisabled);
}

// Two blocks of eight entries share the same order: peak hold from 512, clip hold from 768. The
// offset in the block picks the time, so 513 is offset 1 (500 ms) and 775 is offset 7 (infinity,
// stored as -1).
TEST_F(CommandTableTest, HoldTimeEntries) {
    environment_.peakHold = 10000;
    environment_.clipHold = 1234;  // not in the table
    // The leading space pads the number to the width of "10.0".
    EXPECT_EQ(info(512).shortName, " 0.0 Unit_Second");
    EXPECT_EQ(info(518).shortName, "10.0 Unit_Second");
    EXPECT_EQ(info(519).shortName, "Symbol_Infinity");
    for (int i = 0; i < 8; ++i) {
        // 10000 ms is the entry at offset 6, id 518, so that one alone is ticked in the peak
        // block.
        EXPECT_EQ((info(512 + i).flags & juce::ApplicationCommandInfo::isTicked) != 0, i == 6) << i;
        // 1234 ms matches no entry, so the clip block has no tick at all; the nearest time is not
        // ticked instead.
        EXPECT_EQ(info(768 + i).flags & juce::ApplicationCommandInfo::isTicked, 0) << i;
        EXPECT_NE(info(768 + i).flags & juce::ApplicationCommandInfo::hiddenFromKeyEditor, 0);
    }
    EXPECT_TRUE(perform(775));
    EXPECT_EQ(environment_.clipHold, -1);
    EXPECT_TRUE(perform(513));
    EXPECT_EQ(environment_.peakHold, 500);
}

// Each 42 counts +1 and each 43 counts -1 until applySongSteps hands over the total as a direction
// and a count. Three presses of 42 give {true, 3} and two of 43 give {false, 2}, but a lone 42
// gives {true, 0}, not 1. A sum of zero, as from 42 then 43, changes no song.
TEST_F(CommandTableTest, SongStepsAreSummedPerTick) {
    const struct {
        std::vector<int> presses;
        bool allowed;
        std::vector<std::pair<bool, int>> changes;
    } cases[] = {
        {{42, 42, 42}, true, {{true, 3}}},
        {{42}, true, {{true, 0}}},
        {{43, 43}, true, {{false, 2}}},
        {{42, 43}, true, {}},
        {{42, 42}, false, {}},
    };
    for (const auto& c : cases) {
        environment_.songChanges.clear();
        environment_.stepsAllowed = c.allowed;
        // perform returns true even where steps are not allowed; that is decided later, in
        // applySongSteps.
        for (int id : c.presses) EXPECT_TRUE(perform(id));
        actions_->applySongSteps();
        EXPECT_EQ(environment_.songChanges, c.changes);
        // Steps that were refused are dropped too, not kept for the next tick. Otherwise they
        // would add to the presses of the next case.
        EXPECT_EQ(actions_->getPendingSongSteps(), 0);
    }
}

TEST_F(CommandTableTest, WhatPerformDoes) {
    // A toggle closes what it opened; Export opens its window, then acts as its OK.
    EXPECT_TRUE(perform(24));
    EXPECT_EQ(get("Preferences/ShowPreferencesWindow"), 1);
    EXPECT_TRUE(perform(24));
    EXPECT_EQ(get("Preferences/ShowPreferencesWindow"), 0);
    EXPECT_TRUE(perform(6));
    EXPECT_EQ(get("Export/ShowExportWindow"), 1);
    // The second call leaves the flag at 1, unlike the toggle of 24 above.
    EXPECT_TRUE(perform(6));
    EXPECT_EQ(get("Export/ShowExportWindow"), 1);
    set("Export/ShowExportWindow", 0);
    // Any command closes the about window.
    set("AboutWindow/ShowAboutWindow", 1);
    EXPECT_TRUE(perform(31));
    EXPECT_EQ(get("AboutWindow/ShowAboutWindow"), 0);
    // Closing the about window does not use up the command: 31 also switches the view, from 1 to
    // 0.
    EXPECT_EQ(get("ViewMenu/SwitchView"), 0);
    // 60 and 100 are not in the command list. The others are listed, yet perform returns false for
    // them in this state.
    for (int id : {11, 12, 13, 27, 32, 33, 34, 48, 49, 52, 61, 60, 100}) EXPECT_FALSE(perform(id)) << id;
    // Covers everything performed so far: 24, 6 and 31 did their work through parameters, and the
    // refused ids were not passed on either.
    EXPECT_TRUE(environment_.handlers.empty());
    EXPECT_TRUE(perform(37));
    EXPECT_THAT(environment_.handlers, ::testing::ElementsAre(37));
    EXPECT_FALSE(perform(9));  // nothing to undo
}

}  // namespace

// ---- leaving the application ----

#include <player/parameters/actions/LinkCommands.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <suite_wait.h>

namespace {

// A stand-in program that writes its arguments, one a line, to a file.
std::filesystem::path writeRecorder(const std::filesystem::path& folder, const std::string& name,
                                    const std::filesystem::path& output) {
    const auto program = folder / name;
    // The script writes to a ".part" file and renames it at the end, so whoever sees the output
    // file sees all of it. The path stands in single quotes in the script and so must not contain
    // one. The temporary stream closes at the end of this statement, before the program can be
    // started.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << output.string()
                           << ".part'\nmv '" << output.string() << ".part' '" << output.string() << "'\n";
    // A file made by ofstream has no execute permission, and without it the script could not be
    // launched.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

std::string waitForFile(const std::filesystem::path& file) {
    // The program runs on its own; its output file appears whole (renamed).
    suite_test::waitUntil([&] { return std::filesystem::exists(file); }, suite_test::kEventBound, std::chrono::milliseconds(10));
    // The outcome of the wait is not checked. If the file is still absent, the stream yields
    // nothing and the caller gets an empty string, which fails its comparison.
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LinkCommands, TheUpdaterGetsItsParameterTextAsOneArgument) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("lumivex-updater-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Must come before writeRecorder: the folder is still empty, so the launch has to report
    // false.
    EXPECT_FALSE(launchSoftwareUpdater(true, folder.string()));  // no updater there
    writeRecorder(folder, "VARN Software Update.exe", folder / "args");
    ASSERT_TRUE(launchSoftwareUpdater(false, folder.string()));
    // The recorder prints one line per argument. Had the text been split at its space, the file
    // would hold "Lumivex" and "4/silent" on two lines.
    EXPECT_EQ(waitForFile(folder / "args"), "Lumivex 4/silent\n");
    EXPECT_EQ(softwareUpdaterArguments(true), "Lumivex 4/verbose");
    std::filesystem::remove_all(folder);
}

TEST(LinkCommands, AnEmptyLinkTextStartsNothing) {
    EXPECT_FALSE(openLocalisedLink([](const juce::String&) { return juce::String(); }, "Link_OfficialWeb"));
    // Here there is no lookup to call at all, and the answer must again be a plain false.
    EXPECT_FALSE(openLocalisedLink({}, "Link_OfficialWeb"));
}

TEST(LinkCommands, LinksOpenOnlyADocumentInsideTheProgramFolder) {
    const auto folder = std::filesystem::temp_directory_path() / ("lumivex-links-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "docs");
    std::ofstream(folder / "README.md") << "# Lumivex\n";
    std::ofstream(folder / "docs" / "Guide 1.md") << "guide\n";
    // This file really exists, so the cases that lead to it are refused for leaving the folder and
    // not because nothing is found.
    const std::string outside = folder.filename().string() + "-outside.md";  // a sibling of the folder
    std::ofstream(folder.parent_path() / outside) << "outside\n";
    // upTwice starts inside the folder: the first ".." returns from docs to the folder and the
    // second one leaves it. Looking for ".." at the start of the text would miss it.
    const std::string up = "../" + outside, upTwice = "docs/../../" + outside;
    // The folder path goes in unescaped, which holds while the temporary path has no character
    // that a URL must encode. The space in "Guide 1.md" shows the encoding, as %20.
    const std::string url = "file://" + folder.string();
    struct Case {
        // An empty expected value means that the text is refused and gives no URL.
        std::string text, expected;
    };
    const Case cases[] = {
        {"README.md", url + "/README.md"},
        {"  README.md ", url + "/README.md"},
        {"docs/Guide 1.md", url + "/docs/Guide%201.md"},
        {"", ""},
        {"missing.md", ""},
        {"docs", ""},                              // a folder is no document
        {up, ""},                                  // leaves the program folder
        {upTwice, ""},
        {(folder / "README.md").string(), ""},     // absolute
        {"https://example.com/lumivex", ""},       // never an outside address
        {"file:///etc/passwd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localisedLinkUrl(juce::String::fromUTF8(c.text.c_str()), folder.string()), c.expected) << c.text;
    std::filesystem::remove_all(folder);
    // The sibling file lies outside the folder, so remove_all does not reach it.
    std::filesystem::remove(folder.parent_path() / outside);
}

}  // namespace
