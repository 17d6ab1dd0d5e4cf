#pragma once
// The document's questions and messages as the program's modal dialogs.
#include <studio/NerixDocument.h>

namespace Nerix {

class GuiDocumentPrompts : public DocumentPrompts {
public:
    void showNoWriteAccessMessage(const juce::String& folder) override;
    void showCannotCreateMessage(bool folder, const juce::String& path) override;
    bool confirmOverwrite(const juce::String& path) override;
    juce::File chooseSaveAsFile() override;
    void showSaveFailedMessage(const juce::String& path) override;
};

}  // namespace Nerix
