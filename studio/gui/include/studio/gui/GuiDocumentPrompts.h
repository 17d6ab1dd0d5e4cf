#pragma once
// The document's questions and messages as the program's modal dialogs.
#include <studio/app/document/NerixDocument.h>

namespace Nerix {

class GuiDocumentPrompts : public NerixDocumentUi {
public:
    void showMessage(const juce::String& text) override;
    void showPathMessage(const juce::String& text, const juce::String& path) override;
    bool askOkCancel(const juce::String& text, const juce::String& path) override;
    juce::String chooseFileToSave(const juce::String& title, const juce::String& pattern) override;
};

}  // namespace Nerix
