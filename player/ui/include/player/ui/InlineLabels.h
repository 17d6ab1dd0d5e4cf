#pragma once
// Labels edited in place (song name, value fields). Their editor takes the
// label's font, colours and input restrictions. There is no Windows input
// method here: the IME mode is kept (a restricted label asks for mode 0, no
// input method) but switching it does nothing.

#include <player/ui/UixControls.h>

#include <memory>

namespace Lumivex {

class LabelWithInlineEditorBase : public CUixCtrlLabel {
public:
    LabelWithInlineEditorBase(const juce::String& name, const juce::String& text);

    // The text, taken from the editor while one is open.
    virtual juce::String getTextIncludingEditor() const;
    virtual void setImeMode(int mode) { juce::ignoreUnused(mode); }
    // Stores both for the next editor and passes them to an open one; the IME is detached.
    void setInputRestrictions(int maxTextLength, const juce::String& allowedCharacters);

    int getMaxTextLength() const noexcept { return maxTextLength; }
    const juce::String& getAllowedCharacters() const noexcept { return allowedCharacters; }
    int getImeMode() const noexcept { return imeMode; }
    juce::TextEditor* getOpenEditor() const { return editor.getComponent(); }

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void focusGained(FocusChangeType cause) override;
    juce::TextEditor* createEditorComponent() override;
    void textEditorTextChanged(juce::TextEditor&) override;

protected:
    juce::Component::SafePointer<juce::TextEditor> editor;
    int32_t maxTextLength = 0;
    juce::String allowedCharacters;
    int32_t imeMode = 2;
};

class LabelWithInlineEditor : public LabelWithInlineEditorBase {
public:
    using LabelWithInlineEditorBase::LabelWithInlineEditorBase;
    // Keeps the mode; there is no input method to switch.
    void setImeMode(int mode) override { imeMode = mode; }
};

// Steps over a label's open editor as if it were the label itself, in the
// order of the traverser it wraps (the label's parent's, else the default).
class LabelKeyboardFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    explicit LabelKeyboardFocusTraverser(std::unique_ptr<juce::ComponentTraverser> wrapped);
    juce::Component* getNextComponent(juce::Component* current) override;
    juce::Component* getPreviousComponent(juce::Component* current) override;

private:
    std::unique_ptr<juce::ComponentTraverser> wrapped_;
};

}  // namespace Lumivex
