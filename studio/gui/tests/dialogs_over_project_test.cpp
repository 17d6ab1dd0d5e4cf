// Dialogs over an open project, each opened the way the program opens it.
// Escape goes to whatever holds the focus in the dialog (a text field where
// it has one, as after a click into it) and cancels the dialog as its close
// button does; the launcher and the list of lost data stay open (they close
// only by their own buttons), and the progress of a job cancels the job and
// stays until the job has stopped. The launcher leaves the project's view
// as it was.
#include "audio_setting_fixture.h"

#include <studio/gui/CommandIds.h>
#include <studio/gui/ExportComponent.h>
#include <studio/gui/ImportExportDialogs.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/NerixWindow.h>
#include <studio/gui/PreferenceComponent.h>
#include <studio/gui/ProjectDialogs.h>
#include <studio/gui/QuickLauncher.h>
#include <studio/app/testsupport/recorded_project.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace audio_setting_test;
using studio_test::TempFolder;

namespace {

// The first text field a user can click into, or null.
juce::TextEditor* firstField(juce::Component& c) {
    if (auto* field = dynamic_cast<juce::TextEditor*>(&c);
        field != nullptr && field->isShowing() && field->isEnabled() && field->getWantsKeyboardFocus())
        return field;
    for (auto* child : c.getChildren())
        if (auto* found = firstField(*child)) return found;
    return nullptr;
}

// A job that stops only when asked, and then reports finished from its own
// thread, as the import and the export do.
struct StoppableJob : ProgressModule::Owner {
    ProgressModule::Listener* listener = nullptr;
    std::atomic<int> cancels{0};
    std::thread worker;
    void addProgressListener(ProgressModule::Listener* l) override { listener = l; }
    void cancel() override {
        if (cancels++ == 0) worker = std::thread([this] { listener->finished(); });
    }
    ~StoppableJob() override {
        if (worker.joinable()) worker.join();
    }
};

class DialogsOverProjectTest : public AudioSettingTest {};

}  // namespace

TEST_F(DialogsOverProjectTest, EscapeCancelsEveryDialogThatHasACancel) {
    TempFolder tmp;
    start();
    juce::ApplicationCommandManager commands;
    NerixWindow window("Dialog escape test", &commands, nullptr, nullptr);
    auto& main = *window.getMainComponent();
    main.setAudioDeviceManager(devices_.get());

    // What Escape did in the dialog the row opened: whether it closed, and
    // whether a text field held the focus when it came.
    struct Seen {
        juce::String type;
        bool inField = false, closed = false, seen = false;
    };
    Seen seen;
    bool rowsBegun = false;
    int startDialogs = 0;
    setModalDialogScript([&](juce::DocumentWindow& dialogWindow, juce::Component& content) {
        if (!rowsBegun) {  // the launcher the start opens, before any project
            ++startDialogs;
            if (auto* launcher = dynamic_cast<QuickLauncherComponent*>(&content)) launcher->cancelButton.triggerClick();
            else dialogWindow.setVisible(false);
            return;
        }
        if (seen.seen) {  // a message a row did not expect: noted and closed by its OK
            seen.type += "+" + juce::String(typeid(content).name());
            if (auto* box = dynamic_cast<OKCancelComponent*>(&content)) box->okButton.triggerClick();
            return;
        }
        seen.seen = true;
        seen.type = typeid(content).name();
        juce::Component* target = firstField(content);
        if (target == nullptr) target = &content;
        target->grabKeyboardFocus();
        seen.inField = target != &content && juce::Component::getCurrentlyFocusedComponent() == target;
        ASSERT_NE(dialogWindow.getPeer(), nullptr);
        dialogWindow.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey, 0, 0));
        seen.closed = !dialogWindow.isVisible();
        // One that stayed is ended by its own way out, so that the row goes on.
        if (seen.closed) return;
        if (auto* launcher = dynamic_cast<QuickLauncherComponent*>(&content)) return launcher->cancelButton.triggerClick();
        if (dynamic_cast<ProgressComponent*>(&content) != nullptr) return;  // ends when its job has
        dialogWindow.setVisible(false);
    });

    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return !main.isStartingUp() && startDialogs > 0 && getModalDialogCount() == 0; }));
    const juce::String project = studio_test::makeRecordedProject(tmp.dir, "Escape");
    ASSERT_TRUE(main.openProject(project));
    rowsBegun = true;

    enum class After { closes, staysOpen, cancelsTheJob };
    struct Row {
        const char* name;
        bool hasField;
        After after;
        std::function<void()> open;
        std::function<void()> check;  // what the cancel left, when it matters
    };
    const juce::String nameBefore = main.getDocument()->getProjectName();
    int yesNo = 99;
    bool overwrite = true;
    StoppableJob job;
    const Row rows[] = {
        {"About", false, After::closes, [&] { main.performCommand(CommandIds::about); }, {}},
        {"Preferences", false, After::closes, [&] { main.performCommand(CommandIds::preferences); }, {}},
        {"Project Settings", true, After::closes, [&] { main.performCommand(CommandIds::projectSettings); },
         [&] { EXPECT_EQ(main.getDocument()->getProjectName(), nameBefore); }},
        {"Save As", true, After::closes, [&] { main.performCommand(CommandIds::saveProjectAs); },
         [&] { EXPECT_EQ(main.getDocument()->getFilePath(), project); }},
        {"Export", true, After::closes, [&] { main.performCommand(CommandIds::exportSongs); },
         [&] { EXPECT_EQ(main.getExportComponent().result, 0); }},
        {"Message", false, After::closes, [&] { showMessageBox("Title", "Text"); }, {}},
        {"Yes, No or Cancel", false, After::closes, [&] { yesNo = askYesNoCancel("Title", "Question"); },
         [&] { EXPECT_EQ(yesNo, -1) << "Escape answers Cancel"; }},
        {"Overwrite", true, After::closes,
         [&] {
             WarningOverwriteComponent question(tmp.dir.getFullPathName(), {"One.dsf", "Two.dsf"});
             showModalDialog({}, &question, nullptr, juce::Colour(kDialogBackground), false);
             overwrite = question.result;
         },
         [&] { EXPECT_FALSE(overwrite); }},
        {"Progress", false, After::cancelsTheJob,
         [&] { makeProgressDialogRunner()(job, [] {}, "Export", "Converting"); },
         [&] { EXPECT_GE(job.cancels.load(), 1); }},
        {"Quick Launcher", true, After::staysOpen, [&] { main.performCommand(CommandIds::newProject); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen = {};
        row.open();
        ASSERT_TRUE(seen.seen) << "no dialog came";
        EXPECT_EQ(seen.inField, row.hasField) << seen.type;
        EXPECT_EQ(seen.closed, row.after == After::closes) << seen.type;
        EXPECT_FALSE(seen.type.contains("+")) << "an unexpected message came: " << seen.type;
        if (row.check) row.check();
        EXPECT_EQ(getModalDialogCount(), 0);
        ASSERT_NE(main.getDocument(), nullptr);
    }
    setModalDialogScript(nullptr);
    main.closeDocument();
}

// Ctrl+N over an eight-track project: the launcher meters the two inputs
// of the new project it offers, in the project's meter strip; the track
// view behind stays as the project has it (a view made wider would leave
// the rows' right part empty, their zoom made for the narrower one).
TEST_F(DialogsOverProjectTest, TheLauncherOverAProjectLeavesItsViewAsItWas) {
    TempFolder tmp;
    Preference::getInstance().setString(Preference::kAudioDevice, "VARN Ex ASIO Driver 7");
    Preference::getInstance().setString(Preference::kAudioSampleRate, "2822400");
    start();
    juce::ApplicationCommandManager commands;
    NerixWindow window("Launcher layout test", &commands, nullptr, nullptr);
    auto& main = *window.getMainComponent();
    main.setAudioDeviceManager(devices_.get());
    window.setSize(1280, 800);
    bool projectOpen = false;
    int metersShown = -1;
    juce::Rectangle<int> trackViewShown, metersBounds;
    setModalDialogScript([&](juce::DocumentWindow& dialogWindow, juce::Component& content) {
        auto* launcher = dynamic_cast<QuickLauncherComponent*>(&content);
        if (launcher == nullptr) return dialogWindow.setVisible(false);
        if (projectOpen) {
            auto* page = dynamic_cast<QLNewComponent*>(launcher->tabs.getTabContentComponent(0));
            EXPECT_NE(page, nullptr);
            if (page != nullptr) page->panel.getTrackCountBox().setSelectedId(1, juce::sendNotificationSync);  // 2 tracks
            pumpUntil([&] { return main.getLevelMeterPanel().numTracks == 2; });
            metersShown = main.getLevelMeterPanel().numTracks;
            trackViewShown = main.getTrackView().getBounds();
            metersBounds = main.getLevelMeterPanel().getBounds();
            studio_gui_test::saveShot(window.createComponentSnapshot(window.getLocalBounds()),
                                      "launcher-over-eight-tracks", juce::File(SCREENSHOT_DIR));
        }
        launcher->cancelButton.triggerClick();
    });
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return !main.isStartingUp() && getModalDialogCount() == 0; }));
    NerixDocument doc;
    ASSERT_TRUE(doc.create(tmp.dir.getFullPathName(), "Eight", "DSD", 8, "", 0, 2822400));
    doc.setRecorded();
    doc.resetSongs(int64_t(10) * 2822400);
    ASSERT_TRUE(doc.save());
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(studio_test::writeSilentTrack(doc.getTrackAudioFilePath(i), int64_t(10) * 2822400));
        juce::File(doc.getTrackWaveformFilePath(i)).create();
    }
    ASSERT_TRUE(main.openProject(doc.getFilePath()));
    projectOpen = true;
    const auto trackView = main.getTrackView().getBounds(), meters = main.getLevelMeterPanel().getBounds();
    ASSERT_NE(devices_->getCurrentAudioDevice(), nullptr) << "the launcher meters the device's inputs";
    main.performCommand(CommandIds::newProject);
    setModalDialogScript(nullptr);
    EXPECT_EQ(metersShown, 2) << "the inputs of the project the launcher offers";
    EXPECT_EQ(trackViewShown, trackView);
    EXPECT_EQ(metersBounds, meters);
    EXPECT_EQ(main.getLevelMeterPanel().numTracks, 8) << "the project's meters once the launcher is gone";
    main.closeDocument();
}
