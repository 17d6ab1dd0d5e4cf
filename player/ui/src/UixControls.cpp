/*
 * Connects basic JUCE widgets to one listener interface. Mouse events go to a listener hook first;
 * in the button's handlers, and in the label's release and double click, a hook that returns true
 * ends the handling there. Otherwise the button updates its pressed and inside flags, picks its
 * frame from them and reports presses, releases and clicks. The label and the list box pass their
 * editing and selection events on to the listener.
 */
#include <player/ui/UixControls.h>

namespace Lumivex {

CUixCtrlButton::CUixCtrlButton(const juce::String& name) : juce::Component(name) {}

void CUixCtrlButton::requestRepaint() {
    // Counts the requests, since JUCE may merge several repaints into one paint.
    ++repaintRequests;
    repaint();
}

void CUixCtrlButton::setState(int index) {
    // An index out of range is pulled to the nearest state: with three states, -5 becomes 0 and 3
    // becomes 2.
    const int clamped = clampIndex(index, stateCount);
    if (clamped == state) return;
    state = clamped;
    requestRepaint();
}

// With press frames each state owns two neighbouring frames, released and then pressed: state 2
// uses 4 and 5. An index past the strip falls back to its last frame.
int CUixCtrlButton::frameIndex() const noexcept {
    const int index = pressFrames ? state * 2 + ((mouseInside && pressed) ? 1 : 0) : state;
    return clampIndex(index, frameCount);
}

void CUixCtrlButton::paint(juce::Graphics& g) {
    if (picture.isNull() || frameCount <= 0 || frameWidth <= 0 || frameHeight <= 0) return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    g.drawImage(picture, 0, 0, getWidth(), getHeight(), 0, frameIndex() * frameHeight, frameWidth, frameHeight);
}

void CUixCtrlButton::mouseMove(const juce::MouseEvent& e) {
    if (listener && listener->mouseMoveHook(this, e)) return;
    mouseInside = containsPoint(e.x, e.y);
}

void CUixCtrlButton::mouseEnter(const juce::MouseEvent& e) {
    if (listener && listener->mouseEnterHook(this, e)) return;
    mouseInside = containsPoint(e.x, e.y);
}

void CUixCtrlButton::mouseExit(const juce::MouseEvent& e) {
    if (listener && listener->mouseExitHook(this, e)) return;
    mouseInside = containsPoint(e.x, e.y);
}

void CUixCtrlButton::mouseDown(const juce::MouseEvent& e) {
    if (listener && listener->mouseDownHook(this, e)) return;
    if (e.mods.isRightButtonDown()) return;
    // Worked out again here, because a press can arrive without a move or enter event before it.
    mouseInside = containsPoint(e.x, e.y);
    if (!mouseInside || !isEnabled()) return;
    pressed = true;
    if (pressFrames) requestRepaint();
    if (listener) listener->buttonPressed(this);
    // Here the click belongs to the press, and mouseUp() sends none.
    if (clickOnPress == 1 && listener) listener->buttonClicked(this);
}

void CUixCtrlButton::mouseDrag(const juce::MouseEvent& e) {
    if (listener && listener->mouseDragHook(this, e)) return;
    if (e.mods.isRightButtonDown() || !pressed) return;
    const bool inside = containsPoint(e.x, e.y);
    // Repaints only when the pointer crosses the edge of the hit rectangle, not on each drag
    // event.
    if (inside == mouseInside) return;
    mouseInside = inside;
    requestRepaint();
}

void CUixCtrlButton::mouseUp(const juce::MouseEvent& e) {
    if (listener && listener->mouseUpHook(this, e)) return;
    // The press is not checked, so a release is reported even after a hook consumed the press.
    if (e.mods.isRightButtonDown() || !isEnabled()) return;
    pressed = false;
    if (pressFrames) requestRepaint();
    if (listener) listener->buttonReleased(this);
    // The place of the release itself is not looked at: the last move or drag decides.
    if (clickOnPress == 0 && mouseInside && listener) listener->buttonClicked(this);
}

void CUixCtrlButton::enablementChanged() { requestRepaint(); }

void CUixCtrlButton::resized() {
    // Once the owner has set its own hit rectangle, a new size must not overwrite it.
    if (customHitRectangle) return;
    hitLeft = 0;
    hitTop = 0;
    hitRight = getWidth();
    hitBottom = getHeight();
}

CUixCtrlLabel::CUixCtrlLabel(const juce::String& name, const juce::String& text) : juce::Label(name, text) {}

void CUixCtrlLabel::mouseMove(const juce::MouseEvent& e) {
    if (listener) listener->mouseMoveHook(this, e);
}
void CUixCtrlLabel::mouseExit(const juce::MouseEvent& e) {
    if (listener) listener->mouseExitHook(this, e);
}
void CUixCtrlLabel::mouseDown(const juce::MouseEvent& e) {
    if (listener) listener->mouseDownHook(this, e);
}
void CUixCtrlLabel::mouseDrag(const juce::MouseEvent& e) {
    if (listener) listener->mouseDragHook(this, e);
}

void CUixCtrlLabel::mouseUp(const juce::MouseEvent& e) {
    if (listener && listener->mouseUpHook(this, e)) return;
    // juce::Label opens its editor from mouseUp() and mouseDoubleClick(), so leaving out the base
    // call keeps a disabled label from being edited.
    if (isEnabled()) juce::Label::mouseUp(e);
}

void CUixCtrlLabel::mouseDoubleClick(const juce::MouseEvent& e) {
    if (listener && listener->mouseDoubleClickHook(this, e)) return;
    if (isEnabled()) juce::Label::mouseDoubleClick(e);
}

void CUixCtrlLabel::textWasEdited() {
    if (listener) listener->labelTextEdited(this);
}

void CUixCtrlLabel::textEditorTextChanged(juce::TextEditor& editor) {
    juce::Label::textEditorTextChanged(editor);
    if (listener) listener->labelTextChanged(this);
}

void CUixCtrlLabel::textEditorReturnKeyPressed(juce::TextEditor& editor) {
    // The base class goes first: it takes over the text and closes the editor, so labelTextEdited,
    // if the text changed, arrives before labelReturnKeyPressed.
    juce::Label::textEditorReturnKeyPressed(editor);
    if (listener) listener->labelReturnKeyPressed(this);
}

void CUixCtrlLabel::textEditorEscapeKeyPressed(juce::TextEditor& editor) {
    // The base class drops the edited text before the listener is told.
    juce::Label::textEditorEscapeKeyPressed(editor);
    if (listener) listener->labelEscapeKeyPressed(this);
}

CUixCtrlListBox::CUixCtrlListBox(const juce::String& name) : juce::ListBox(name, nullptr) {
    id = 3;
    // The box is its own model. It is set here and not passed to the base constructor, which runs
    // before the rest of this object is built.
    setModel(this);
}

void CUixCtrlListBox::selectedRowsChanged(int lastRowSelected) {
    if (listener) listener->selectedRowChanged(this, lastRowSelected);
}

}  // namespace Lumivex
