#pragma once
// The thin control framework of the native window: every control carries an
// id, a free tag and one listener that receives all of its events, so a layer
// that owns many controls tells them apart by pointer or by id and tag.
//
// Nothing supplies picture strips in this program, so the controls paint
// nothing; their state (hit rectangles, frames, presses) is what matters.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Lumivex {

class CUixComponentListener;

class CUixComponent {
public:
    virtual ~CUixComponent() = default;
    int32_t id = 0;
    int32_t tag = 0;
    // Not owned; every notification is skipped while it is null.
    CUixComponentListener* listener = nullptr;
};

// Every operation has an empty default; a hook returning true consumed the
// mouse event and the control does nothing further with it. The unnamed slots
// are raised by no control.
class CUixComponentListener {
public:
    virtual ~CUixComponentListener() = default;
    virtual void valueChanged(CUixComponent*, double) {}
    virtual void valueDragged(CUixComponent*, double) {}
    virtual void buttonClicked(CUixComponent*) {}
    virtual void unused1(CUixComponent*) {}
    virtual void unused2(CUixComponent*) {}
    virtual void buttonPressed(CUixComponent*) {}
    virtual void buttonReleased(CUixComponent*) {}
    virtual void labelTextChanged(CUixComponent*) {}
    virtual void labelReturnKeyPressed(CUixComponent*) {}
    virtual void labelEscapeKeyPressed(CUixComponent*) {}
    virtual void unused3(CUixComponent*) {}
    virtual void labelTextEdited(CUixComponent*) {}
    virtual void unused4(CUixComponent*, int) {}
    virtual void unused5(CUixComponent*, int) {}
    virtual void selectedRowChanged(CUixComponent*, int) {}
    virtual void unused6(CUixComponent*, int) {}
    virtual bool mouseMoveHook(CUixComponent*, const juce::MouseEvent&) { return false; }
    virtual bool mouseEnterHook(CUixComponent*, const juce::MouseEvent&) { return false; }
    virtual bool mouseExitHook(CUixComponent*, const juce::MouseEvent&) { return false; }
    virtual bool mouseDownHook(CUixComponent*, const juce::MouseEvent&) { return false; }
    virtual bool mouseDragHook(CUixComponent*, const juce::MouseEvent&) { return false; }
    virtual bool mouseUpHook(CUixComponent*, const juce::MouseEvent&) { return false; }
    virtual bool mouseDoubleClickHook(CUixComponent*, const juce::MouseEvent&) { return false; }
    virtual bool mouseWheelHook(CUixComponent*, const juce::MouseEvent&, float) { return false; }
};

// Clamps an index into 0..count - 1 (0 when count is 0 or less).
inline int clampIndex(int index, int count) noexcept { return index < 0 ? 0 : (index >= count ? std::max(count - 1, 0) : index); }

// A button drawn from a strip of frames stacked vertically.
class CUixCtrlButton : public juce::Component, public CUixComponent {
public:
    explicit CUixCtrlButton(const juce::String& name);

    juce::Image picture;
    int32_t frameWidth = 0, frameHeight = 0, frameCount = 0;
    int32_t state = 0, stateCount = 1;
    int32_t clickOnPress = 0;  // 1: clicked on press; 0: on a release whose last seen place was inside
    int32_t hitLeft = 0, hitTop = 0, hitRight = 0, hitBottom = 0;  // right and bottom exclusive
    bool customHitRectangle = false;
    bool pressed = false;
    bool pressFrames = false;  // a pressed frame follows each state frame
    bool mouseInside = false;

    virtual void setState(int index);
    bool containsPoint(int x, int y) const noexcept { return x >= hitLeft && x < hitRight && y >= hitTop && y < hitBottom; }
    // The strip frame painting would draw now.
    int frameIndex() const noexcept;
    // How many times the button asked to be repainted (painting is minimal).
    int repaintRequests = 0;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void enablementChanged() override;
    void paint(juce::Graphics&) override;
    void resized() override;

protected:
    void requestRepaint();
};

// A label that reports its mouse and editor events.
class CUixCtrlLabel : public juce::Label, public CUixComponent {
public:
    CUixCtrlLabel(const juce::String& name, const juce::String& text);

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void textWasEdited() override;
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
};

// A list box that is its own model (no rows until a subclass says otherwise).
class CUixCtrlListBox : public juce::ListBox, public juce::ListBoxModel, public CUixComponent {
public:
    explicit CUixCtrlListBox(const juce::String& name);
    int getNumRows() override { return 0; }
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    void selectedRowsChanged(int lastRowSelected) override;
};

}  // namespace Lumivex
