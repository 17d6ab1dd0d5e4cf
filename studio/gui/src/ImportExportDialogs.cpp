/*
 * Connects export and progress jobs to the dialogs that show their progress, ask about overwriting
 * and report messages.
 */
#include <studio/gui/ImportExportDialogs.h>

#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/Strings.h>

namespace Nerix {

ProgressRunner makeProgressDialogRunner() {
    return [](ProgressModule::Owner& job, const std::function<void()>& start, const juce::String& title,
              const juce::String& text) {
        // The dialog listens before the job starts, so it cannot miss finished.
        auto progress = std::make_unique<ProgressComponent>(&job);
        progress->setTexts(title, text);
        start();
        showModalDialog({}, progress.get(), progress.get(), juce::Colour(0xffeeeeee), false);
    };
}

void attachExportDialogs(ExportManager& manager) {
    manager.setOverwriteQuestion([](const juce::String& folder, const juce::StringArray& names) {
        WarningOverwriteComponent question(folder, names);
        showModalDialog({}, &question, nullptr, juce::Colour(0xffeeeeee), false);
        return question.result;
    });
    manager.setMessageSink([](const juce::String& title, const juce::String& message) {
        // Message boxes belong on the message thread. From another thread the box is posted there
        // and the caller goes on; the strings are captured by value because the originals may be
        // gone by then.
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            showMessageBox(title, message);
        else
            juce::MessageManager::callAsync([title, message] { showMessageBox(title, message); });
    });
}

void runExportWithProgress(ExportManager& manager) {
    // Capturing the manager by reference holds because the runner calls start before it returns.
    makeProgressDialogRunner()(manager, [&] { manager.startThread(); }, getString("Export"), getString("Converting"));
}

}  // namespace Nerix
