// Windows and modal dialogs on a real display (Xvfb in the test run).
#include "display_session.h"

#include <gtest/gtest.h>
#include <studio/gui/ApplicationMenu.h>
#include <studio/gui/CommandIds.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/Strings.h>
#include <studio/gui/WindowOwnership.h>

#include <studio/app/testsupport/recorded_project.h>

#include <studio/engine/manager/TransportRequests.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <optional>
#include <memory>
#include <functional>
#include <suite_wait_juce.h>

using namespace Nerix;
using studio_test::makeRecordedProject;
using studio_test::TempFolder;

namespace {

std::unique_ptr<studio_gui_test::GuiSession> windowGui;

// What the scripted user does in each dialog, in order.
enum class Act { yes, no, cancelButton, ok, closeButton };

struct ScriptedUser {
    std::deque<Act> acts;
    std::vector<juce::String> seenTitles;  // title line of each dialog
    std::vector<juce::String> seenMessages;  // message text of each OK message
    int dialogsSeenWhileCounting = 0;

    ScriptedUser() {
        setModalDialogScript([this](juce::DocumentWindow& window, juce::Component& content) {
            if (getModalDialogCount() > 0) ++dialogsSeenWhileCounting;
            if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
                seenTitles.push_back(box->titleLabel.getText());
                seenMessages.push_back(box->messageLabel.getText());
            }
            if (auto* box = dynamic_cast<YesNoCancelComponent*>(&content)) seenTitles.push_back(box->titleLabel.getText());
            const Act act = acts.empty() ? Act::closeButton : acts.front();
            if (!acts.empty()) acts.pop_front();
            auto click = [](juce::Button& b) { b.triggerClick(); };
            if (auto* box = dynamic_cast<YesNoCancelComponent*>(&content)) {
                if (act == Act::yes) return click(box->yesButton);
                if (act == Act::no) return click(box->noButton);
                if (act == Act::cancelButton) return click(box->cancelButton);
            }
            if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) {
                if (act == Act::ok) return click(box->okButton);
                if (act == Act::cancelButton) return click(box->cancelButton);
            }
            window.closeButtonPressed();  // the close button, or Escape
        });
    }
    ~ScriptedUser() { setModalDialogScript(nullptr); }
};

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        windowGui = studio_gui_test::openDisplay();
        setStringSource([](const juce::String& key) { return "[" + key + "]"; });
    }
    static void TearDownTestSuite() {
        setStringSource(nullptr);
        windowGui.reset();
    }
    void SetUp() override {
        if (windowGui == nullptr) GTEST_SKIP() << "no display";
    }
};

struct NoMenu : NerixComponent::MenuFiller {
    int filled = 0;
    void fillApplicationMenu(juce::PopupMenu& menu) override {
        ++filled;
        menu.addItem(1, "item");
    }
};

}  // namespace

TEST_F(WindowTest, MainWindowKeepsItsMinimumSizeAndMenuButton) {
    juce::ApplicationCommandManager commands;
    NoMenu menu;
    // Not the program's title: the program's own test looks for that one on the shared display.
    NerixWindow window("Studio window test", &commands, &menu, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(window.getName(), "Studio window test");
    EXPECT_FALSE(window.isUsingNativeTitleBar());
    EXPECT_GE(window.getWidth(), NerixWindow::kMinWidth);
    EXPECT_GE(window.getHeight(), NerixWindow::kMinHeight);

    // A user's resize below the limits is held at the minimum.
    ASSERT_NE(window.getConstrainer(), nullptr);
    window.getConstrainer()->setBoundsForComponent(&window, {0, 0, 300, 200}, false, false, true, true);
    EXPECT_EQ(window.getWidth(), NerixWindow::kMinWidth);
    EXPECT_EQ(window.getHeight(), NerixWindow::kMinHeight);

    auto* button = window.getMenuButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getName(), "MenuButton");
    EXPECT_EQ(button->getWidth(), 46);
    EXPECT_EQ(button->getHeight(), NerixWindow::kTitleBarHeight - 1);
    EXPECT_FALSE(button->getWantsKeyboardFocus());
    EXPECT_EQ(button->createMenu().getNumItems(), 1);
    EXPECT_EQ(menu.filled, 1);
    button->showPopup();  // what a click does: the model's menu pops up
    // The menu window appears asynchronously; wait for it, not for a fixed time.
    auto* modal = juce::ModalComponentManager::getInstance();
    suite_test::pumpUntil([&] { return modal->getNumModalComponents() != 0; });
    EXPECT_EQ(menu.filled, 2);
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());

    // Commands travel from the window to the main component.
    EXPECT_EQ(window.getNextCommandTarget(), window.getMainComponent());
    EXPECT_NE(commands.getCommandForID(CommandIds::saveProject), nullptr);
}

TEST_F(WindowTest, TheMenuListsTheProjectCommandsInOrder) {
    juce::ApplicationCommandManager commands;
    NerixComponent main(&commands, nullptr, nullptr);  // registers the commands it can run
    commands.setFirstCommandTarget(&main);              // in the program: application, window, component
    // Past the start-up phase, when commands become available.
    suite_test::pumpUntil([&] { return !main.isStartingUp(); });
    juce::PopupMenu menu;
    fillApplicationMenu(menu, &commands);

    struct Seen { int id; juce::String text; bool enabled; bool separator; };
    std::vector<Seen> seen;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        seen.push_back({item.itemID, item.text, item.isEnabled, item.isSeparator});
    }
    const std::vector<int> order = {0x200001, 0x200002, 0x200003, 0,        0x200004, 0x200005, 0x200006,
                                    0,        0x200007, 0x200008, 0,        0x200100, 0,        0x200000};
    ASSERT_EQ(seen.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].separator, order[i] == 0);
        if (order[i] != 0) {
            EXPECT_EQ(seen[i].id, order[i]);
        }
    }
    EXPECT_EQ(seen[2].text, "[Menu_OpenProject]");
    EXPECT_TRUE(seen[2].enabled);   // open runs here
    EXPECT_FALSE(seen[5].enabled);  // save: no project
    EXPECT_FALSE(seen[0].enabled);  // new project: its launcher is not built yet
    EXPECT_EQ(seen[13].text, "[Menu_About]");
}

TEST_F(WindowTest, DialogsRunModallyAndCountWhileOpen) {
    ScriptedUser user;
    user.acts = {Act::yes, Act::no, Act::cancelButton, Act::closeButton};
    EXPECT_EQ(askYesNoCancel("t", "m"), 1);
    EXPECT_EQ(askYesNoCancel("t", "m"), 0);
    EXPECT_EQ(askYesNoCancel("t", "m"), -1);
    EXPECT_EQ(askYesNoCancel("t", "m"), -1);  // closing without an answer is Cancel, never No
    EXPECT_EQ(user.dialogsSeenWhileCounting, 4);
    EXPECT_EQ(getModalDialogCount(), 0);

    // Escape is the close button's shortcut in every dialog window.
    CTempConfirmingDialogWindow window("", juce::Colour(0xffeeeeee), nullptr);
    window.setSize(200, 100);
    ASSERT_NE(window.getCloseButton(), nullptr);
    EXPECT_TRUE(window.getCloseButton()->isRegisteredForShortcut(juce::KeyPress(juce::KeyPress::escapeKey)));
}

// A dialog that something moves to the screen's corner while it is being
// placed (as a window manager's frame stands there before it is placed) goes
// back to where it was centred over its owner.
TEST_F(WindowTest, ADialogMovedAwayWhileItIsPlacedGoesBackOverItsOwner) {
    juce::DocumentWindow owner("owner", juce::Colours::black, 0);
    owner.setBounds(300, 200, 700, 500);
    owner.setVisible(true);
    owner.toFront(true);
    juce::Component content;
    content.setSize(300, 200);
    std::optional<juce::Point<int>> asked, moved, settled;
    juce::Rectangle<int> bounds;
    // Once the X server shows the dialog where it was asked, it is moved to
    // the corner; then the dialog is watched until it is back, or for 5 s.
    struct Watcher : juce::Timer {
        juce::Component::SafePointer<juce::DocumentWindow> window;
        std::optional<juce::Point<int>>* asked = nullptr;
        std::optional<juce::Point<int>>* moved = nullptr;
        std::optional<juce::Point<int>>* settled = nullptr;
        int ticks = 0;
        void timerCallback() override {
            if (window == nullptr) return stopTimer();
            const auto shown = shownWindowPosition(*window);
            if (!*moved) {
                if (shown && *shown == **asked) {
                    requestWindowPosition(*window, {0, 0});
                    *moved = juce::Point<int>(0, 0);
                }
            } else if (shown && *shown == **asked && window->getScreenPosition() == **asked) {
                *settled = shown;
            }
            if (*settled || ++ticks > 250) {
                stopTimer();
                window->closeButtonPressed();
            }
        }
    } watcher;
    watcher.asked = &asked;
    watcher.moved = &moved;
    watcher.settled = &settled;
    setModalDialogScript([&](juce::DocumentWindow& window, juce::Component&) {
        asked = window.getScreenPosition();
        bounds = window.getScreenBounds();
        watcher.window = &window;
        watcher.startTimer(20);
    });
    showModalDialog("Placed", &content, nullptr, juce::Colour(0xffeeeeee), false);
    setModalDialogScript(nullptr);
    ASSERT_TRUE(asked.has_value());
    EXPECT_NEAR(bounds.getCentreX(), owner.getScreenBounds().getCentreX(), 2) << "centred over the owner";
    EXPECT_NEAR(bounds.getCentreY(), owner.getScreenBounds().getCentreY(), 2) << "centred over the owner";
    ASSERT_TRUE(moved.has_value()) << "the dialog was never shown where it was asked";
    ASSERT_TRUE(settled.has_value()) << "left at the corner";
    EXPECT_EQ(*settled, *asked);
}

TEST_F(WindowTest, AConfirmerThatRefusesKeepsTheDialogOpen) {
    struct Confirmer : CCloseConfirmer {
        int asked = 0;
        bool canClose() override { return ++asked >= 2; }
    } confirmer;
    setModalDialogScript([](juce::DocumentWindow& window, juce::Component&) {
        window.closeButtonPressed();  // refused
        EXPECT_TRUE(window.isVisible());
        window.closeButtonPressed();  // allowed
    });
    juce::Component content;
    content.setSize(100, 50);
    showModalDialog("Title", &content, &confirmer, juce::Colour(0xffeeeeee), false);
    setModalDialogScript(nullptr);
    EXPECT_EQ(confirmer.asked, 2);
    EXPECT_EQ(content.getParentComponent(), nullptr);  // handed back, not deleted
}

TEST_F(WindowTest, TheSaveQuestionGuardsUnsavedRecordedProjects) {
    TempFolder tmp;
    const juce::String path = makeRecordedProject(tmp.dir, "rec");
    juce::ApplicationCommandManager commands;
    NerixComponent main(&commands, nullptr, nullptr);
    ASSERT_TRUE(main.openProject(path));
    EXPECT_FALSE(main.getDocument()->hasChanged());  // the engine's reading changes nothing
    main.getDocument()->setGainValue(0.5);
    main.getDocument()->pushSnapshot();

    ScriptedUser user;
    user.acts = {Act::closeButton, Act::cancelButton};
    EXPECT_FALSE(main.stopAndCloseDocument());  // Escape: Cancel, project stays open
    EXPECT_FALSE(main.stopAndCloseDocument());
    ASSERT_NE(main.getDocument(), nullptr);
    EXPECT_TRUE(main.getDocument()->hasChanged());

    // Yes with a save that fails (the folder is gone): told, and the project stays open.
    const juce::File folder = juce::File(path).getParentDirectory();
    const juce::File away = tmp.dir.getChildFile("away");
    ASSERT_TRUE(folder.moveFileTo(away));
    user.acts = {Act::yes, Act::ok};
    EXPECT_FALSE(main.stopAndCloseDocument());
    ASSERT_NE(main.getDocument(), nullptr);
    EXPECT_TRUE(main.getDocument()->hasChanged());
    EXPECT_EQ(user.seenTitles.size(), 4u);  // Cancel, Cancel, Yes, then the failure message
    ASSERT_TRUE(away.moveFileTo(folder));

    user.acts = {Act::no};
    EXPECT_TRUE(main.stopAndCloseDocument());
    EXPECT_EQ(main.getDocument(), nullptr);
    EXPECT_TRUE(juce::File(path).existsAsFile());  // recorded projects stay on disk
    EXPECT_FALSE(juce::File(path).loadFileAsString().contains("0.5"));
}

TEST_F(WindowTest, FailedOpensNameTheFileAndTheReason) {
    TempFolder tmp;
    auto file = [&](const char* name, const char* text) {
        const juce::File f = tmp.dir.getChildFile(name);
        f.replaceWithText(text);
        return f.getFullPathName();
    };
    const juce::String fifo = tmp.dir.getChildFile("pipe.lxprj").getFullPathName();
    ASSERT_EQ(::mkfifo(fifo.toRawUTF8(), 0600), 0);
    const juce::String recorded = makeRecordedProject(tmp.dir, "rec");
    juce::File(recorded).getSiblingFile("rec_1.dff").deleteFile();
    // Only overviews gone, and a recording with an overview gone too.
    const juce::String overview = makeRecordedProject(tmp.dir, "ov");
    juce::File(overview).getSiblingFile("ov_0.wvform").deleteFile();
    const juce::String both = makeRecordedProject(tmp.dir, "both");
    juce::File(both).getSiblingFile("both_0.dff").deleteFile();
    juce::File(both).getSiblingFile("both_1.wvform").deleteFile();
    // Track files cut short, to nothing and inside the header (they opened
    // as an empty project with its songs piled at the start).
    auto truncated = [&](const char* name, int64_t bytes) {
        const juce::String path = makeRecordedProject(tmp.dir, name);
        const juce::File track = juce::File(path).getSiblingFile(juce::String(name) + "_0.dff");
        EXPECT_EQ(::truncate(track.getFullPathName().toRawUTF8(), bytes), 0);
        return path;
    };
    const juce::String empty = truncated("empty", 0), header = truncated("header", 40);
    // Audio that ends before the songs do: a take of ten seconds of which one
    // survived (its later marks would sit past the end); the other track is whole.
    const juce::String shorter = [&] {
        NerixDocument doc;
        doc.create(tmp.dir.getFullPathName(), "short", "DSD", 2, "", 0, 2822400);
        doc.setRecorded();
        doc.setSongs({{"One", "", 0}, {"Two", "", 5 * 2822400}, {"", "", 10 * 2822400}});
        doc.save();
        studio_test::writeSilentTrack(doc.getTrackAudioFilePath(0), 10 * 2822400);
        studio_test::writeSilentTrack(doc.getTrackAudioFilePath(1), 1 * 2822400);
        for (int i = 0; i < 2; ++i) juce::File(doc.getTrackWaveformFilePath(i)).create();
        return doc.getFilePath();
    }();
    struct Case {
        juce::String path;
        const char* reason;
    };
    const Case cases[] = {
        {file("zero.lxprj", "<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"0\"/></NERIX_DOCUMENT>"),
         "[ErrMsg_ProjectBadRate]"},
        {file("word.lxprj", "<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"fast\"/></NERIX_DOCUMENT>"),
         "[ErrMsg_ProjectBadRate]"},
        {file("empty.lxprj", "<NERIX_DOCUMENT><AUDIOSETTINGS AudioDeviceFS=\"\"/></NERIX_DOCUMENT>"),
         "[ErrMsg_ProjectBadRate]"},  // stated, but not a number (an absent rate gets the default)
        {file("text.lxprj", "not a project"), "[ErrMsg_ProjectNotParsed]"},
        {tmp.dir.getChildFile("gone.lxprj").getFullPathName(), "[ErrMsg_ProjectNotFound]"},
        {tmp.dir.getFullPathName(), "[ErrMsg_ProjectNotAFile]"},
        {fifo, "[ErrMsg_ProjectNotAFile]"},  // would block a reader
        {recorded, "[ErrMsg_ProjectTrackFilesMissing]\nrec_1.dff"},
        {overview, "[ErrMsg_ProjectOverviewFilesMissing]\nov_0.wvform"},
        {both, "[ErrMsg_ProjectTrackFilesMissing]\nboth_0.dff\nboth_1.wvform"},
        {empty, "[ErrMsg_ProjectTrackFileDamaged]\nempty_0.dff"},
        {header, "[ErrMsg_ProjectTrackFileDamaged]\nheader_0.dff"},
        {shorter, "[ErrMsg_ProjectTrackFileDamaged]\nshort_1.dff"},
    };
    NerixComponent main(nullptr, nullptr, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ScriptedUser user;
        user.acts = {Act::ok};
        EXPECT_FALSE(main.openProject(c.path));
        EXPECT_EQ(main.getDocument(), nullptr);
        ASSERT_EQ(user.seenTitles.size(), 1u);
        EXPECT_EQ(user.seenTitles[0], "[ErrMsg_OpenProject]");
        EXPECT_EQ(user.seenMessages[0], juce::String(c.reason) + "\n" + c.path);
    }
}

TEST_F(WindowTest, AProjectOpenedFromDiskIsNeverDeletedOnClose) {
    TempFolder tmp;
    juce::String path;
    {
        NerixDocument doc;
        ASSERT_TRUE(doc.create(tmp.dir.getFullPathName(), "kept", "DSD", 2, "", 0, 2822400));
        ASSERT_TRUE(doc.save());
        path = doc.getFilePath();
        for (int i = 0; i < 2; ++i) {
            juce::File(doc.getTrackAudioFilePath(i)).create();
            juce::File(doc.getTrackWaveformFilePath(i)).create();
        }
    }
    const juce::File folder = juce::File(path).getParentDirectory();
    folder.getChildFile("notes.txt").replaceWithText("mine");
    juce::Array<juce::File> before;
    for (const auto& f : folder.findChildFiles(juce::File::findFiles, false)) before.add(f);
    ASSERT_EQ(before.size(), 6);

    NerixComponent main(nullptr, nullptr, nullptr);
    ASSERT_TRUE(main.openProject(path));
    EXPECT_FALSE(main.getDocument()->isRecorded());
    EXPECT_TRUE(main.stopAndCloseDocument());  // the quit path
    EXPECT_EQ(main.getDocument(), nullptr);
    for (const auto& f : before) EXPECT_TRUE(f.existsAsFile()) << f.getFullPathName();

    // Opening another project over it (the launcher and recent-list path) keeps it too.
    ASSERT_TRUE(main.openProject(path));
    ASSERT_TRUE(main.openProject(path));
    main.closeDocument();
    for (const auto& f : before) EXPECT_TRUE(f.existsAsFile()) << f.getFullPathName();
}

TEST_F(WindowTest, ARecordingWriteErrorIsToldAndEndsTheFinishingState) {
    NerixComponent main(nullptr, nullptr, nullptr);
    ScriptedUser user;
    user.acts = {Act::ok};
    main.postTransportRequest(ComponentRequest::kRecordingFinishing | ComponentRequest::kRecordWriteError);
    main.handlePendingRequests();
    EXPECT_FALSE(main.isFinishingRecording());  // the stop has returned: nothing is pending
    ASSERT_EQ(user.seenTitles.size(), 1u);
    EXPECT_EQ(user.seenTitles[0], "[ErrMsgTitle_RecTerminated]");
    EXPECT_EQ(user.seenMessages[0], "[ErrMsg_CannotWriteRecording]");
}

TEST_F(WindowTest, ClosingANeverRecordedProjectRemovesOnlyItsOwnFiles) {
    TempFolder tmp;
    auto doc = std::make_unique<NerixDocument>();
    doc->create(tmp.dir.getFullPathName(), "fresh", "DSD", 2, "", 0, 2822400);
    doc->save();
    const juce::File folder(doc->getDocumentDirectory());
    for (int i = 0; i < 2; ++i) juce::File(doc->getTrackAudioFilePath(i)).create();
    folder.getChildFile("mine.txt").create();
    NerixComponent main(nullptr, nullptr, nullptr);
    main.setDocument(std::move(doc), true);
    EXPECT_TRUE(main.stopAndCloseDocument());  // no question for a project never recorded
    EXPECT_TRUE(folder.getChildFile("mine.txt").existsAsFile());
    EXPECT_FALSE(folder.getChildFile("fresh_0.dff").exists());
    EXPECT_FALSE(folder.getChildFile("fresh.lxprj").exists());
}
