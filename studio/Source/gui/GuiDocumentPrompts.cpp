/*
 * Turns the document's questions and messages into modal dialogs and hands back the user's answer.
 * The messages about one path share showPathBox, which picks the text by key and shortens the path
 * to fit; the write-access message and the file chooser go their own ways.
 */
#include <gui/GuiDocumentPrompts.h>
#include <gui/MessageDialogs.h>
#include <gui/ModalDialogs.h>
#include <gui/Strings.h>
#include <gui/TextFormat.h>

namespace Nerix {

namespace {

// An OK (or OK/Cancel) box with the key's text above and the path, shortened
// in the middle to the message line, below.
int showPathBox(const juce::String& key, const juce::String& path, bool withCancel) {
    OKCancelComponent box;
    // Measured with the box's own font and width, so the box has to exist before the path can be
    // shortened.
    const juce::String shortPath = abbreviateMiddle(box.getTextFont(), path, box.getMessageWidth());
    if (withCancel)
        box.setOkCancelMessage(getString(key), shortPath);
    else
        box.setOkMessage(getString(key), shortPath);
    // The box lives on the stack and its result is read right after this call, so the call must
    // not return before the dialog is closed.
    showModalDialog({}, &box, nullptr, juce::Colour(kDialogBackground), false);
    return box.result;
}

}  // namespace

void GuiDocumentPrompts::showNoWriteAccessMessage(const juce::String& folder) {
    const juce::String text = getString("Message_NotHaveWriteAccess");
    // The word order depends on the language: the folder comes first in Japanese, while otherwise
    // it follows the text and a full stop ends the sentence.
    showMessageBox({}, isJapanese() ? folder + " " + text : text + folder + ".");
}

void GuiDocumentPrompts::showCannotCreateMessage(bool folder, const juce::String& path) {
    showPathBox(folder ? "ErrMsg_CantCreateDirectory" : "ErrMsg_CantCreateFile", path, false);
}

bool GuiDocumentPrompts::confirmOverwrite(const juce::String& path) {
    // Only the result 1 counts as consent; with any other result the existing file is not to be
    // overwritten.
    return showPathBox("Warning_Overwrite", path, true) == 1;
}

juce::File GuiDocumentPrompts::chooseSaveAsFile() {
    juce::FileChooser chooser("Save As", juce::File(), "*.lxprj");
    // The argument true makes the chooser itself ask before an existing file is picked. Cancelling
    // yields an empty File, which the caller has to check for.
    return chooser.browseForFileToSave(true) ? chooser.getResult() : juce::File();
}

void GuiDocumentPrompts::showSaveFailedMessage(const juce::String& path) {
    showPathBox("ErrMsg_CantSaveProject", path, false);
}

}  // namespace Nerix
