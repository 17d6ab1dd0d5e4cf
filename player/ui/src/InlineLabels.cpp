/*
 * Gives labels an inline editor that follows the label's font, colours and input limits, and lets
 * Tab move from one editable label to the next. Tab focus opens the editor, and the traverser
 * translates between a label and its open editor around the wrapped traversal order.
 */
#include <player/ui/InlineLabels.h>

namespace Lumivex {

LabelWithInlineEditorBase::LabelWithInlineEditorBase(const juce::String& name, const juce::String& text)
    : CUixCtrlLabel(name, text) {}

// While editing, returns what has been typed so far, which getText may not have yet.
juce::String LabelWithInlineEditorBase::getTextIncludingEditor() const {
    return editor != nullptr ? editor->getText() : getText();
}

// The limits are stored for editors created later and applied at once to an open one.
void LabelWithInlineEditorBase::setInputRestrictions(int maxLength, const juce::String& allowed) {
    maxTextLength = maxLength;
    allowedCharacters = allowed;
    imeMode = 0;
    if (editor != nullptr) {
        editor->setInputRestrictions(maxTextLength, allowedCharacters);
        setImeMode(0);
    }
}

juce::TextEditor* LabelWithInlineEditorBase::createEditorComponent() {
    auto* created = new juce::TextEditor(getName());
    editor = created;
    created->setFont(getFont());
    // Copies eight colour ids, so colours set on the label also reach its editor.
    for (int id = 0x1000200; id <= 0x1000207; ++id) created->setColour(id, findColour(id));
    created->setInputRestrictions(maxTextLength, allowedCharacters);
    setImeMode(imeMode);
    return created;
}

void LabelWithInlineEditorBase::focusGained(FocusChangeType cause) {
    if ((isEditableOnSingleClick() || isEditableOnDoubleClick()) && cause == focusChangedByTabKey) showEditor();
    else juce::Label::focusGained(cause);
}

void LabelWithInlineEditorBase::textEditorTextChanged(juce::TextEditor& changed) {
    // Nudging the caret keeps a composition window in step; harmless without one.
    if ((hasKeyboardFocus(true) || isCurrentlyBlockedByAnotherModalComponent()) && changed.getCaretPosition() > 0 &&
        changed.getHighlightedRegion().isEmpty()) {
        // A caret at 5 goes to 4 and back to 5. At 0 the left move would do nothing and the right
        // move would shift it, and a selection would be lost, hence the conditions above.
        changed.moveCaretLeft(false, false);
        changed.moveCaretRight(false, false);
    }
    CUixCtrlLabel::textEditorTextChanged(changed);
}

std::unique_ptr<juce::ComponentTraverser> LabelWithInlineEditorBase::createKeyboardFocusTraverser() {
    auto* parent = getParentComponent();
    // Without a parent the traverser gets null and falls back to JUCE's default order.
    return std::make_unique<LabelKeyboardFocusTraverser>(parent != nullptr ? parent->createKeyboardFocusTraverser()
                                                                           : nullptr);
}

namespace {
// Focus must land in the open editor, the label's first child, not on the label behind it.
juce::Component* editorOr(juce::Component* c) {
    if (auto* label = dynamic_cast<juce::Label*>(c); label && label->isBeingEdited() && label->getNumChildComponents() > 0)
        return label->getChildComponent(0);
    return c;
}
// The wrapped order is asked from the label, since the editor is only its temporary child.
juce::Component* labelOf(juce::Component* c) {
    if (dynamic_cast<juce::TextEditor*>(c) != nullptr && c->getParentComponent() != nullptr) return c->getParentComponent();
    return c;
}
}  // namespace

LabelKeyboardFocusTraverser::LabelKeyboardFocusTraverser(std::unique_ptr<juce::ComponentTraverser> wrapped)
    : wrapped_(wrapped != nullptr ? std::move(wrapped) : std::make_unique<juce::KeyboardFocusTraverser>()) {}

juce::Component* LabelKeyboardFocusTraverser::getNextComponent(juce::Component* current) {
    return editorOr(wrapped_->getNextComponent(labelOf(current)));
}

juce::Component* LabelKeyboardFocusTraverser::getPreviousComponent(juce::Component* current) {
    return editorOr(wrapped_->getPreviousComponent(labelOf(current)));
}

}  // namespace Lumivex
