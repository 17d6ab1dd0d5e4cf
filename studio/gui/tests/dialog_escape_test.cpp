// Escape in every dialog of the studio, each opened the way the program
// opens it: the key goes to whatever holds the focus in the dialog (a text
// field where it has one, as after a click into it) and cancels the dialog
// as its close button does; the launcher and the list of lost data stay
// open (they close only by their own buttons), and the progress of a job
// cancels the job and stays until the job has stopped.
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

class DialogEscapeTest : public AudioSettingTest {};

}  // namespace

TEST_F(DialogEscapeTest, EscapeCancelsEveryDialogThatHasACancel) {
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
