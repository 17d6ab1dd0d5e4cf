/*
 * Puts messages and questions to the user through modal boxes and a file chooser, and turns the
 * outcome into a plain bool or path.
 */
#include <studio/gui/WindowOwnership.h>
#include <studio/gui/GuiDocumentPrompts.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/TextFormat.h>

namespace Nerix {

namespace {

// An OK (or OK/Cancel) box with the text above and the path, shortened in the
// middle to the message line, below.
int showPathBox(const juce::String& text, const juce::String& path, bool withCancel) {
    OKCancelComponent box;
    // The shortening needs the box's own font and width, so the box is made before its text is
    // set.
    const juce::String shortPath = abbreviateMiddle(box.getTextFont(), path, box.getMessageWidth());
    if (withCancel)
        box.setOkCancelMessage(text, shortPath);
    else
        box.setOkMessage(text, shortPath);
    showModalDialog({}, &box, nullptr, juce::Colour(kDialogBackground), false);
    return box.result;
}

}  // namespace

void GuiDocumentPrompts::showMessage(const juce::String& text) { showMessageBox({}, text); }

void GuiDocumentPrompts::showPathMessage(const juce::String& text, const juce::String& path) {
    showPathBox(text, path, false);
}

bool GuiDocumentPrompts::askOkCancel(const juce::String& text, const juce::String& path) {
    // A result other than 1 counts as a refusal.
    return showPathBox(text, path, true) == 1;
}

juce::String GuiDocumentPrompts::chooseFileToSave(const juce::String& title, const juce::String& pattern) {
    repaintWindowsNow();
    juce::FileChooser chooser(title, juce::File(), pattern);
    keepNextModalAboveOwner();
    // Cancelling gives an empty string, which the caller has to test for. The true makes the
    // chooser ask before an existing file is overwritten.
    return chooser.browseForFileToSave(true) ? chooser.getResult().getFullPathName() : juce::String();
}

}  // namespace Nerix
