// The main component on a display: its layout, its command table with the
// rules that enable each command, the keys that reach them (number-pad Enter
// apart from Return, Tab held) and the export dialog it opens.
#include "display_session.h"
#include "dsd_source.h"

#include <gtest/gtest.h>
#include <studio/gui/ApplicationMenu.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/Strings.h>

#include <studio/app/testsupport/recorded_project.h>
#include <shared/audiofile/CDsdiffFile.h>
#include <studio/engine/testsupport/FakeJuceDevice.h>
#include <studio/engine/manager/TransportManager.h>
#include <studio/gui/NerixThumbnail.h>
#include <studio/gui/TrackViewPanel.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>
#include <suite_test_paths.h>
#include <suite_wait_juce.h>

using namespace Nerix;
using studio_test::TempFolder;

namespace {

class MainComponentTest : public studio_gui_test::DisplaySuite {};

void saveMainShot(const juce::Image& image, const juce::String& name) {
    studio_gui_test::saveShot(image, name, juce::File(SCREENSHOT_DIR));
}

// A saved project of n tracks with one song of ten seconds and silent track files as long.
juce::String makeMainProject(const juce::File& parent, const juce::String& name, int tracks, bool recorded) {
    NerixDocument doc;
    doc.create(parent.getFullPathName(), name, "DSD", tracks, "", 0, 2822400);
    if (recorded) doc.setRecorded();
    doc.resetSongs(int64_t(10) * 2822400);  // one song of ten seconds
    doc.save();
    for (int i = 0; i < tracks; ++i) {
        studio_test::writeSilentTrack(doc.getTrackAudioFilePath(i), int64_t(10) * 2822400);
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    return doc.getFilePath();
}

juce::Component* child(juce::Component& parent, const juce::String& name) {
    for (auto* c : parent.getChildren())
        if (c->getName() == name) return c;
    return nullptr;
}

void endStartup(NerixComponent& main) {
    suite_test::pumpUntil([&] { return !main.isStartingUp(); });
}

// Every message box is answered with OK; its title and text ("title|text")
// go to the list.
void noteAndCloseMessageBoxes(std::vector<juce::String>& messages) {
    setModalDialogScript([&messages](juce::DocumentWindow& window, juce::Component& content) {
        if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
            messages.push_back(box->titleLabel.getText() + "|" + box->messageLabel.getText());
            window.closeButtonPressed();
        }
    });
}

}  // namespace

TEST_F(MainComponentTest, LayoutAt1280WithTwoAndEightTracks) {
    NerixComponent main(nullptr, nullptr, nullptr);
    main.setSize(1280, 800);
    struct Case {
        int tracks;
        juce::Rectangle<int> meters, trackView;
    };
    for (const Case& c : {Case{2, {1148, 110, 132, 690}, {0, 96, 1146, 704}},
                          Case{8, {914, 110, 366, 690}, {0, 96, 912, 704}}}) {
        SCOPED_TRACE(c.tracks);
        main.setTrackCount(c.tracks);
        ASSERT_NE(child(main, "LevelMeter Panel"), nullptr);
        EXPECT_EQ(child(main, "LevelMeter Panel")->getBounds(), c.meters);
        EXPECT_EQ(child(main, "TrackViewPanel")->getBounds(), c.trackView);
    }
    const int cx = 640;
    const int buttonX[] = {-595, -555, -521, -481, -447, -407, -373, -333, -299, 316, 356, 396, 436, 476};
    for (int i = 0; i < 14; ++i) {
        auto* b = child(main, "ToolButton" + juce::String(i));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->getBounds(), juce::Rectangle<int>(cx + buttonX[i], 45, 28, 28)) << i;
        EXPECT_FALSE(b->isEnabled()) << "no project";
        EXPECT_FALSE(b->getWantsKeyboardFocus());
    }
    EXPECT_EQ(child(main, "FormatLabel")->getBounds(), juce::Rectangle<int>(cx - 248, 16, 240, 20));
    EXPECT_EQ(child(main, "TimeCaption")->getBounds(), juce::Rectangle<int>(cx + 54, 16, 88, 20));
    EXPECT_EQ(child(main, "TimeValue")->getBounds(), juce::Rectangle<int>(cx + 150, 16, 96, 20));
    EXPECT_EQ(child(main, "LocationLabel")->getBounds(), juce::Rectangle<int>(cx - 128, 44, 256, 36));
    EXPECT_EQ(dynamic_cast<juce::Label*>(child(main, "LocationLabel"))->getText(), "00:00:00.000");
    EXPECT_FALSE(child(main, "BufferLabel")->isVisible()) << "developer mode only";

    const std::pair<int, const char*> rates[] = {
        {2822400, "2.8MHz"}, {5644800, "5.6MHz"}, {11289600, "11.2MHz"}, {352800, "----"}, {0, "----"}};
    for (auto [rate, text] : rates) EXPECT_EQ(NerixComponent::getRateText(rate), text) << rate;
}

// The meter panel takes the track count from the component and the active
// channel count from the engine's device reports (which may come from the
// device's thread and reach the panel on the meter timer).
TEST_F(MainComponentTest, LevelMetersFollowTracksAndTheDevice) {
    NerixComponent main(nullptr, nullptr, nullptr);
    main.setSize(1280, 800);
    main.setTrackCount(4);
    auto& panel = main.getLevelMeterPanel();
    EXPECT_EQ(child(main, "LevelMeter Panel"), &panel);
    EXPECT_EQ(panel.numTracks, 4);
    EXPECT_TRUE(panel.strips[3].meterBar->isVisible());
    EXPECT_FALSE(panel.strips[4].meterBar->isVisible());
    EXPECT_EQ(panel.strips[0].meterBar->getWidth(), 18);

    auto waitFor = [&](auto&& condition) { return suite_test::pumpUntil(condition); };
    enginetest::FakeJuceDevice device(2822400, 2, 2);
    main.getTransportManager().audioDeviceAboutToStart(&device);
    EXPECT_TRUE(waitFor([&] { return !panel.strips[2].meterBar->isActive(); }));
    EXPECT_TRUE(panel.strips[1].meterBar->isActive());
    main.getTransportManager().audioDeviceStopped();
    EXPECT_TRUE(waitFor([&] { return !panel.strips[0].meterBar->isActive(); }));
    EXPECT_FALSE(panel.strips[0].clipIndicator->isActive());
}

TEST_F(MainComponentTest, AProjectSetsTheDisplaysAndTheWindowIsPhotographed) {
    TempFolder tmp;
    juce::ApplicationCommandManager commands;
    NerixWindow window("Main component test", &commands, nullptr, nullptr);
    auto& main = *window.getMainComponent();
    window.setSize(1280, 800 + NerixWindow::kTitleBarHeight);
    for (int tracks : {2, 8}) {
        ASSERT_TRUE(main.openProject(makeMainProject(tmp.dir, "p" + juce::String(tracks), tracks, true)));
        EXPECT_EQ(main.getMeterTrackCount(), tracks);
        EXPECT_EQ(dynamic_cast<juce::Label*>(child(main, "FormatLabel"))->getText(),
                  "DSD 2.8MHz " + juce::String(tracks) + "ch");
        main.showLength(false, int64_t(187.25 * 2822400));
        EXPECT_EQ(dynamic_cast<juce::Label*>(child(main, "TimeValue"))->getText(), "00:03:07.250");
        main.updateButtons();
        EXPECT_TRUE(child(main, "ToolButton0")->isEnabled()) << "whole waveform";
        EXPECT_TRUE(child(main, "ToolButton9")->isEnabled()) << "to start";
        juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
        saveMainShot(window.createComponentSnapshot(window.getLocalBounds()),
                 "main-window-" + juce::String(tracks) + "-tracks");
    }
    main.closeDocument();
    EXPECT_EQ(dynamic_cast<juce::Label*>(child(main, "FormatLabel"))->getText(), "");
}

TEST_F(MainComponentTest, CommandTableNamesKeysAndEnableRules) {
    juce::ApplicationCommandManager commands;
    NerixComponent main(&commands, nullptr, nullptr);
    commands.setFirstCommandTarget(&main);

    using K = juce::KeyPress;
    const int ctrl = juce::ModifierKeys::commandModifier, alt = juce::ModifierKeys::altModifier;
    const int shift = juce::ModifierKeys::shiftModifier;
    struct Row {
        int id;
        const char* name;
        const char* category;
        std::vector<K> us, jis;  // jis empty: as us
    };
    const std::vector<Row> table = {
        {0x200000, "[Menu_About]", "Help", {}, {}},
        {0x200001, "[Menu_NewProject]", "File", {K('n', ctrl, 0)}, {}},
        {0x200002, "[Menu_CreateProjectFromFile]", "File", {}, {}},
        {0x200003, "[Menu_OpenProject]", "File", {K('o', ctrl, 0)}, {}},
        {0x200004, "[Menu_ProjectSettings]", "Edit", {}, {}},
        {0x200005, "[Menu_SaveProject]", "File", {K('s', ctrl, 0)}, {}},
        {0x200006, "[Menu_SaveProjectAs]", "File", {}, {}},
        {0x200007, "[Menu_NormalizeWaveform]", "Edit", {}, {}},
        {0x200008, "[Menu_Export]", "Edit", {}, {}},
        {0x200100, "[Menu_Preferences]", "Edit", {}, {}},
        {0x201000, "[Menu_Undo]", "Edit", {K('z', ctrl, 0)}, {}},
        {0x201001, "[Menu_Redo]", "Edit", {K('z', ctrl | shift, 0)}, {}},
        {0x201002, "[Menu_SplitSong]", "Edit", {K('b', 0, 0), K(0x1000D, 0, 0)}, {}},
        {0x201003, "[Menu_JoinSong]", "Edit", {}, {}},
        {0x201004, "setStartOfFirstSong", "Edit", {K('a', 0, 0)}, {}},
        {0x201005, "setEndOfLastSong", "Edit", {K('s', 0, 0)}, {}},
        {0x201006, "setEndOfFadeIn", "Edit", {K('d', 0, 0)}, {}},
        {0x201007, "setStartOfFadeOut", "Edit", {K('g', 0, 0)}, {}},
        {0x202000, "[Menu_DisplayWholeWave]", "Edit", {}, {}},
        {0x202001, "[Menu_ExpandWave]", "Edit", {K('t', 0, 0), K('[', ctrl, 0)}, {K('t', 0, 0), K('@', ctrl, 0)}},
        {0x202002, "[Menu_ShrinkWave]", "Edit", {K('r', 0, 0), K(']', ctrl, 0)}, {K('r', 0, 0), K('[', ctrl, 0)}},
        {0x202003, "[Menu_ExpandTrackHeight]", "Edit", {K('[', ctrl | alt, 0)}, {K('@', ctrl | alt, 0)}},
        {0x202004, "[Menu_ShrinkTrackHeight]", "Edit", {K(']', ctrl | alt, 0)}, {K('[', ctrl | alt, 0)}},
        {0x204000, "startstop", "Edit", {K(K::spaceKey, 0, 0), K(K::numberPad0, 0, 0)}, {}},
        {0x204001, "stop", "Edit", {}, {}},
        {0x204002, "recstart", "Edit", {K(K::spaceKey, ctrl, 0), K(K::numberPad3, 0, 0)}, {}},
        {0x204003, "playTo", "Edit", {K('6', 0, 0)}, {}},
        {0x204004, "playFrom", "Edit", {K('7', 0, 0)}, {}},
        {0x204005, "jumpToTop", "Edit", {K(K::returnKey, 0, 0)}, {}},
        {0x204006, "jumpToEnd", "Edit", {K(K::returnKey, alt, 0)}, {}},
        {0x204007, "jumpToPrev", "Edit", {K('l', 0, 0)}, {}},
        {0x204008, "jumpToNext", "Edit", {K('\'', 0, 0)}, {K(':', 0, 0)}},
        {0x204009, "jumpPrev10ms", "Edit", {}, {}},
        {0x20400A, "jumpNext10ms", "Edit", {}, {}},
        {0x20400B, "jumpPrev100ms", "Edit", {}, {}},
        {0x20400C, "jumpNext100ms", "Edit", {}, {}},
        {0x205004, "vertScrollUp", "Edit", {K(K::pageUpKey, 0, 0)}, {}},
        {0x205005, "vertScrollDown", "Edit", {K(K::pageDownKey, 0, 0)}, {}},
    };
    juce::Array<juce::CommandID> ids;
    main.getAllCommands(ids);
    ASSERT_EQ(ids.size(), int(table.size()));
    for (size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(juce::String::toHexString(row.id).toStdString());
        EXPECT_EQ(ids[int(i)], row.id);
        juce::ApplicationCommandInfo info(row.id);
        main.getCommandInfo(row.id, info);
        EXPECT_EQ(info.shortName, row.name);
        EXPECT_EQ(info.categoryName, row.category);
        EXPECT_EQ(info.defaultKeypresses, juce::Array<K>(row.us.data(), int(row.us.size())));
        const auto& jis = row.jis.empty() ? row.us : row.jis;
        EXPECT_EQ(NerixComponent::defaultKeysFor(row.id, 1), juce::Array<K>(jis.data(), int(jis.size())));
    }
    juce::ApplicationCommandInfo outside(0x200009);
    main.getCommandInfo(0x200009, outside);
    EXPECT_TRUE(outside.shortName.isEmpty());
    EXPECT_FALSE(main.performCommand(0x200009));

    auto enabledIds = [&] {
        std::vector<int> on;
        for (const auto& row : table) {
            juce::ApplicationCommandInfo info(row.id);
            main.getCommandInfo(row.id, info);
            if ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0) on.push_back(row.id);
        }
        return on;
    };
    auto allBut = [&](std::initializer_list<int> off) {
        std::vector<int> on;
        for (const auto& row : table)
            if (std::find(off.begin(), off.end(), row.id) == off.end()) on.push_back(row.id);
        return on;
    };
    // Commands that wait for their dialogs (new project through the launcher,
    // project settings) stay off until those exist.
    const std::initializer_list<int> projectOnly = {0x200004, 0x200005, 0x200006, 0x200007, 0x200008,
                                                    0x201000, 0x201001, 0x201002, 0x201003};

    // The first 500 ms: everything but Normalize Waveform, which has no project to act on.
    EXPECT_TRUE(main.isStartingUp());
    EXPECT_EQ(enabledIds(), std::vector<int>{});
    endStartup(main);
    ASSERT_FALSE(main.isStartingUp());
    EXPECT_EQ(enabledIds(), allBut({0x200001, 0x200004, 0x200005, 0x200006, 0x200007, 0x200008, 0x201000, 0x201001,
                                    0x201002, 0x201003}));
    (void)projectOnly;

    // The menu greys the same commands.
    juce::PopupMenu menu;
    fillApplicationMenu(menu, &commands);
    std::map<int, bool> menuEnabled;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSeparator) menuEnabled[it.getItem().itemID] = it.getItem().isEnabled;
    EXPECT_EQ(menuEnabled, (std::map<int, bool>{{0x200000, true}, {0x200001, false}, {0x200002, true},
                                                 {0x200003, true}, {0x200004, false}, {0x200005, false},
                                                 {0x200006, false}, {0x200007, false}, {0x200008, false},
                                                 {0x200100, true}}));

    // A recorded two-track project: Save waits for a change, Undo for a step.
    TempFolder tmp;
    ASSERT_TRUE(main.openProject(makeMainProject(tmp.dir, "rec", 2, true)));
    EXPECT_EQ(enabledIds(), allBut({0x200001, 0x200004, 0x200005, 0x201000, 0x201001}));
    main.getDocument()->setGainValue(0.5);
    main.getDocument()->pushSnapshot();
    EXPECT_EQ(enabledIds(), allBut({0x200001, 0x200004, 0x201001}));

    // Normalize Waveform: not again over the same range; on at any track count.
    main.getDocument()->setGainRangeBegin(0);
    main.getDocument()->setGainRangeEnd(double(main.getDocument()->getSongs().back()->start));
    EXPECT_EQ(enabledIds(), allBut({0x200001, 0x200004, 0x201001, 0x200007}));
    ASSERT_TRUE(main.getDocument()->save());  // no save question when it is left
    ASSERT_TRUE(main.openProject(makeMainProject(tmp.dir, "three", 3, true)));
    EXPECT_EQ(enabledIds(), allBut({0x200001, 0x200004, 0x200005, 0x201000, 0x201001}));

    // While a dialog is open every command is off but Normalize Waveform.
    ASSERT_TRUE(main.openProject(makeMainProject(tmp.dir, "two", 2, true)));
    std::vector<int> whileModal;
    setModalDialogScript([&](juce::DocumentWindow& window, juce::Component&) {
        whileModal = enabledIds();
        window.closeButtonPressed();
    });
    main.performCommand(CommandIds::about);
    setModalDialogScript(nullptr);
    EXPECT_EQ(whileModal, std::vector<int>{0x200007});
}

// The keys as the X server delivers them: number-pad Enter divides the song,
// Return jumps to the top; Tab held jumps to the next song start, with Ctrl
// to the previous one.
TEST_F(MainComponentTest, NumberPadEnterIsNotReturnAndTabJumps) {
    if (!juce::File("/usr/bin/xdotool").existsAsFile()) GTEST_SKIP() << "no xdotool";
    juce::ApplicationCommandManager commands;
    NerixWindow window("Key test window", &commands, nullptr, nullptr);
    commands.setFirstCommandTarget(&window);
    auto& main = *window.getMainComponent();
    endStartup(main);
    TempFolder tmp;
    ASSERT_TRUE(main.openProject(makeMainProject(tmp.dir, "keys", 2, true)));  // Divide Song needs one

    struct Seen : juce::ApplicationCommandManagerListener {
        std::vector<int> ids;
        void applicationCommandInvoked(const juce::ApplicationCommandTarget::InvocationInfo& info) override {
            ids.push_back(info.commandID);
        }
        void applicationCommandListChanged() override {}
    } seen;
    commands.addListener(&seen);

    const juce::String id(juce::String(reinterpret_cast<juce::pointer_sized_int>(window.getWindowHandle())));
    auto press = [&](const juce::StringArray& keys, size_t expected) {
        juce::StringArray args{"sh", "-c",
                               "xdotool windowraise \"$0\"; xdotool windowfocus --sync \"$0\" && xdotool \"$@\"", id};
        args.addArray(keys);
        juce::ChildProcess p;
        if (!p.start(args, 0)) return false;
        // The key may be lost when the window is not focused yet: the
        // caller presses it again if nothing arrived.
        suite_test::pumpUntil([&] { return !p.isRunning(); });
        suite_test::pumpUntil([&] { return seen.ids.size() >= expected; }, std::chrono::seconds(20));
        return seen.ids.size() >= expected;
    };
    // Focus can be late on a display without a window manager: each key is
    // tried until it arrives.
    auto pressUntilSeen = [&](const juce::StringArray& keys) {
        const size_t before = seen.ids.size();
        for (int attempt = 0; attempt < 3; ++attempt)
            if (press(keys, before + 1)) return seen.ids.size() > before ? seen.ids.back() : 0;
        return 0;
    };
    EXPECT_EQ(pressUntilSeen({"key", "KP_Enter"}), CommandIds::splitSong);
    EXPECT_EQ(pressUntilSeen({"key", "Return"}), CommandIds::jumpToTop);
    EXPECT_EQ(pressUntilSeen({"key", "b"}), CommandIds::splitSong);
    EXPECT_EQ(pressUntilSeen({"key", "Tab"}), CommandIds::jumpToNext);
    EXPECT_EQ(pressUntilSeen({"key", "ctrl+Tab"}), CommandIds::jumpToPrev);
    commands.removeListener(&seen);
}

// Preferences confirmed in the dialog take effect in the window at once.
TEST_F(MainComponentTest, PreferencesApplyWhenTheDialogCloses) {
    NerixComponent main(nullptr, nullptr, nullptr);
    endStartup(main);
    const bool before = main.getPreferenceComponent().committed.showPopupHelp;
    EXPECT_EQ(main.hasTooltipWindow(), before);
    juce::String title;
    setModalDialogScript([&](juce::DocumentWindow& window, juce::Component& content) {
        title = window.getName();
        auto* dialog = dynamic_cast<PreferenceComponent*>(&content);
        ASSERT_NE(dialog, nullptr);
        dialog->popupHelpBox.setSelectedId(before ? 1 : 2, juce::sendNotificationSync);
        dialog->okButton.triggerClick();
    });
    main.performCommand(CommandIds::preferences);
    setModalDialogScript(nullptr);
    EXPECT_EQ(title, "[PreferenceDialogTitle]");
    EXPECT_EQ(main.getPreferenceComponent().committed.showPopupHelp, !before);
    EXPECT_EQ(main.hasTooltipWindow(), !before);
}

// Open Project asks the chooser for a project file; a cancel keeps what is open.
TEST_F(MainComponentTest, OpenProjectTakesTheChosenFile) {
    TempFolder tmp;
    const juce::String first = makeMainProject(tmp.dir, "first", 2, true);
    const juce::String second = makeMainProject(tmp.dir, "second", 2, true);
    NerixComponent main(nullptr, nullptr, nullptr);
    endStartup(main);
    juce::String answer = first, askedPattern;
    NerixComponent::setFileChooser([&](const juce::String&, const juce::String& pattern) {
        askedPattern = pattern;
        return answer;
    });
    main.performCommand(CommandIds::openProject);
    EXPECT_EQ(askedPattern, "*.lxprj");
    ASSERT_NE(main.getDocument(), nullptr);
    EXPECT_EQ(main.getDocument()->getFilePath(), first);
    answer = {};
    main.performCommand(CommandIds::openProject);
    ASSERT_NE(main.getDocument(), nullptr);
    EXPECT_EQ(main.getDocument()->getFilePath(), first);
    answer = second;
    main.performCommand(CommandIds::openProject);
    EXPECT_EQ(main.getDocument()->getFilePath(), second);
    NerixComponent::setFileChooser(nullptr);
}

namespace {

// Imports a one-second stereo DSD take made of `bytes` repeated, through the
// program's own import, and waits until both tracks' waveforms are measured.
bool importTake(NerixComponent& main, const juce::File& folder, const juce::String& name,
                std::vector<uint8_t> pattern) {
    std::vector<uint8_t> bytes(2822400 / 8);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern[i % pattern.size()];
    const juce::String source = folder.getChildFile(name + ".dsf").getFullPathName();
    if (!studio_gui_test::writeDsf(source.toStdString(), bytes)) return false;
    if (!main.importAudioFile(source) || main.getDocument() == nullptr) return false;
    auto loaded = [&] {
        for (int row = 0; row < 2; ++row) {
            auto* t = main.getTrackView().getThumbnail(row);
            if (t == nullptr || !t->isFullyLoaded()) return false;
        }
        return true;
    };
    return suite_test::pumpUntil(loaded);
}

}  // namespace

// Normalize Waveform puts the highest positive level of the songs at half
// scale in one undo step, and refuses a take too quiet to measure.
TEST_F(MainComponentTest, NormalizeWaveformSetsGainOrRefusesASilentTake) {
    TempFolder tmp;
    NerixComponent main(nullptr, nullptr, nullptr);
    main.setSize(1280, 800);
    endStartup(main);
    std::vector<juce::String> messages;
    noteAndCloseMessageBoxes(messages);

    // A full-scale square wave of about 1 kHz: 176 bytes of ones, 176 of zeros.
    std::vector<uint8_t> square(352, 0x00);
    std::fill(square.begin(), square.begin() + 176, uint8_t{0xFF});
    ASSERT_TRUE(importTake(main, tmp.dir, "loud", square));
    NerixDocument& loud = *main.getDocument();
    const int64_t end = loud.getSongs().back()->start;
    ASSERT_GT(end, 0);
    float peak = 0.0f;
    for (int row = 0; row < 2; ++row) {
        float low = 0, high = 0;
        main.getTrackView().getThumbnail(row)->getApproximateMinMax(0.0, double(end) / 2822400.0, 0, low, high);
        peak = std::max(peak, high);
    }
    ASSERT_GT(peak, 0.25f);
    const double gainBefore = loud.getGainValue(), rangeEndBefore = loud.getGainRangeEnd();
    EXPECT_FALSE(loud.canUndo());
    EXPECT_TRUE(main.performCommand(CommandIds::normalizeWaveform));
    EXPECT_EQ(messages, std::vector<juce::String>{});
    EXPECT_NEAR(loud.getGainValue(), 0.5 / peak, 1e-6);
    EXPECT_EQ(loud.getGainRangeBegin(), 0.0);
    EXPECT_EQ(loud.getGainRangeEnd(), double(end));
    // Done for this range: the command is off until the songs change.
    juce::ApplicationCommandInfo info(CommandIds::normalizeWaveform);
    main.getCommandInfo(CommandIds::normalizeWaveform, info);
    EXPECT_NE(info.flags & juce::ApplicationCommandInfo::isDisabled, 0);
    // One undo step takes all three values back.
    ASSERT_TRUE(loud.canUndo());
    main.performCommand(CommandIds::undo);
    EXPECT_EQ(main.getDocument()->getGainValue(), gainBefore);
    EXPECT_EQ(main.getDocument()->getGainRangeEnd(), rangeEndBefore);
    EXPECT_FALSE(main.getDocument()->canUndo());
    main.getDocument()->save();

    // The DSD idle pattern is silence: the refusal, and nothing changes.
    ASSERT_TRUE(importTake(main, tmp.dir, "silent", {0x69}));
    const double silentGain = main.getDocument()->getGainValue();
    EXPECT_TRUE(main.performCommand(CommandIds::normalizeWaveform));
    EXPECT_EQ(messages, std::vector<juce::String>{"[ErrMsgTitle_UnableExecNormalize]|[ErrMsg_UnableExecNormalize]"});
    EXPECT_EQ(main.getDocument()->getGainValue(), silentGain);
    EXPECT_FALSE(main.getDocument()->canUndo());
    setModalDialogScript(nullptr);
}

namespace {

// A recorded project of `tracks` one-second mono DSDIFF tracks at `rate`, each
// `pattern` repeated, opened in the component once every track's waveform is
// measured.
testing::AssertionResult openPatternProject(NerixComponent& main, const juce::File& folder, const juce::String& name,
                                            int tracks, int rate, const std::vector<uint8_t>& pattern) {
    NerixDocument doc;
    if (!doc.create(folder.getFullPathName(), name, "DSD", tracks, "", 0, rate))
        return testing::AssertionFailure() << "no project " << name;
    doc.setRecorded();
    doc.resetSongs(rate);
    if (!doc.save()) return testing::AssertionFailure() << "not saved";
    std::vector<uint8_t> bytes(size_t(rate / 8));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern[i % pattern.size()];
    for (int t = 0; t < tracks; ++t) {
        CDsdiffFileWrite track;
        uint8_t* channels[] = {bytes.data()};
        if (track.Create(doc.getTrackAudioFilePath(t).toRawUTF8(), uint32_t(rate), 1, 1, 0) != audiofile::kFileOk ||
            track.WriteDsd(channels, uint32_t(rate)) != uint32_t(rate) || track.Close() != 0)
            return testing::AssertionFailure() << "track " << t << " not written";
        juce::File(doc.getTrackWaveformFilePath(t)).create();
    }
    if (!main.openProject(doc.getFilePath())) return testing::AssertionFailure() << "not opened";
    const bool loaded = suite_test::pumpUntil([&] {
        for (int row = 0; row < tracks; ++row) {
            auto* t = main.getTrackView().getThumbnail(row);
            if (t == nullptr || !t->isFullyLoaded()) return false;
        }
        return true;
    });
    return loaded ? testing::AssertionSuccess() : testing::AssertionFailure() << "waveforms not measured";
}

}  // namespace

// Whether Normalize Waveform is on depends neither on the rate nor on the
// track count: a silent take of any shape is refused with the message, a loud
// one is normalized from the loudest of all its tracks.
TEST_F(MainComponentTest, NormalizeWaveformActsAlikeAtEveryRateAndTrackCount) {
    TempFolder tmp;
    NerixComponent main(nullptr, nullptr, nullptr);
    main.setSize(1280, 800);
    endStartup(main);
    std::vector<juce::String> messages;
    noteAndCloseMessageBoxes(messages);
    struct Case {
        int tracks, rate;
        bool loud;
    };
    const Case cases[] = {{2, 2822400, false}, {8, 11289600, false}, {3, 5644800, false},
                          {8, 11289600, true}, {5, 5644800, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(juce::String(c.tracks) + " tracks at " + juce::String(c.rate) + (c.loud ? ", loud" : ", silent"));
        // A square wave of about 1 kHz at full scale, or the DSD idle pattern.
        const size_t half = size_t(176) * size_t(c.rate / 2822400);
        std::vector<uint8_t> pattern = {0x69};
        if (c.loud) {
            pattern.assign(2 * half, 0x00);
            std::fill(pattern.begin(), pattern.begin() + long(half), uint8_t{0xFF});
        }
        ASSERT_TRUE(openPatternProject(main, tmp.dir, "p" + juce::String(n++), c.tracks, c.rate, pattern));
        juce::ApplicationCommandInfo info(CommandIds::normalizeWaveform);
        main.getCommandInfo(CommandIds::normalizeWaveform, info);
        EXPECT_EQ(info.flags & juce::ApplicationCommandInfo::isDisabled, 0);
        messages.clear();
        const double gainBefore = main.getDocument()->getGainValue();
        EXPECT_TRUE(main.performCommand(CommandIds::normalizeWaveform));
        if (c.loud) {
            EXPECT_EQ(messages, std::vector<juce::String>{});
            EXPECT_GT(main.getDocument()->getGainValue(), 0.5);
            EXPECT_LT(main.getDocument()->getGainValue(), 2.0);
            EXPECT_TRUE(main.getDocument()->canUndo());
        } else {
            EXPECT_EQ(messages,
                      std::vector<juce::String>{"[ErrMsgTitle_UnableExecNormalize]|[ErrMsg_UnableExecNormalize]"});
            EXPECT_EQ(main.getDocument()->getGainValue(), gainBefore);
        }
        main.getDocument()->save();
    }
    setModalDialogScript(nullptr);
}

// A project opens at the start of its first song, not at the start of the take.
TEST_F(MainComponentTest, OpeningAProjectMovesToTheStartOfItsFirstSong) {
    TempFolder tmp;
    NerixComponent main(nullptr, nullptr, nullptr);
    main.setSize(1280, 800);
    endStartup(main);
    ASSERT_TRUE(importTake(main, tmp.dir, "take", {0x69}));
    const int64_t length = main.getDocument()->getSongs().back()->start;
    const int64_t firstSong = 2822400 / 2;  // half a second in
    main.getDocument()->setSongs({NerixDocumentData::Song("First", "", firstSong),
                                  NerixDocumentData::Song("", "", length)});
    ASSERT_TRUE(main.getDocument()->save());
    const juce::String path = main.getDocument()->getFilePath();
    main.getTransportManager().getTransport()->locate(AudioTime(int64_t(0)));
    ASSERT_TRUE(main.openProject(path));
    EXPECT_EQ(main.getTransportManager().getPosition().samples(), firstSong);
}

// A project whose take never reached its end (Recorded still 0) opens with
// the take in its track files, or says why it cannot; track files of a take
// that never began are cleared for the take to come.
TEST_F(MainComponentTest, AProjectWhoseTakeNeverEndedOpensWithItsTrackFiles) {
    enum class Track { tenSeconds, headerOnly, missing };
    struct Case {
        const char* name;
        Track first, second;
        bool opens, recorded;
    };
    const Case cases[] = {
        {"take in the files", Track::tenSeconds, Track::tenSeconds, true, true},
        {"take never began", Track::headerOnly, Track::headerOnly, true, false},
        {"a track file lost", Track::tenSeconds, Track::missing, false, false},
    };
    const int64_t tenSeconds = int64_t(10) * 2822400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        NerixDocument made;
        made.create(tmp.dir.getFullPathName(), "take", "DSD", 2, "", 0, 2822400);
        made.save();
        const Track tracks[] = {c.first, c.second};
        for (int i = 0; i < 2; ++i) {
            if (tracks[i] == Track::missing) continue;
            studio_test::writeSilentTrack(made.getTrackAudioFilePath(i), tracks[i] == Track::tenSeconds ? tenSeconds : 0);
            juce::File(made.getTrackWaveformFilePath(i)).create();  // its overview was never written
        }
        std::vector<juce::String> messages;
        noteAndCloseMessageBoxes(messages);
        NerixComponent main(nullptr, nullptr, nullptr);
        endStartup(main);
        EXPECT_EQ(main.openProject(made.getFilePath()), c.opens);
        setModalDialogScript(nullptr);
        if (!c.opens) {
            EXPECT_EQ(main.getDocument(), nullptr);
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(messages[0].contains(juce::File(made.getTrackAudioFilePath(1)).getFileName())) << messages[0];
            continue;
        }
        EXPECT_TRUE(messages.empty());
        ASSERT_NE(main.getDocument(), nullptr);
        const NerixDocument& doc = *main.getDocument();
        EXPECT_EQ(doc.isRecorded(), c.recorded);
        if (!c.recorded) {
            for (int i = 0; i < 2; ++i) EXPECT_FALSE(juce::File(made.getTrackAudioFilePath(i)).existsAsFile());
            continue;
        }
        ASSERT_EQ(doc.getSongs().size(), 2u);
        EXPECT_EQ(doc.getSongs().back()->start, tenSeconds);
        EXPECT_EQ(int64_t(doc.getFadeOutPosition()), tenSeconds);
        EXPECT_EQ(int64_t(doc.getFadeInPosition()), 0);
        // The overviews are measured again: a point per 5 ms after the header.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(juce::File(made.getTrackWaveformFilePath(i)).getSize(), 52 + tenSeconds / (2822400 / 200) * 4);
        // And the project file says so now.
        NerixDocument reread(made.getFilePath());
        EXPECT_TRUE(reread.isRecorded());
        EXPECT_EQ(reread.getSongs().back()->start, tenSeconds);
    }
}
