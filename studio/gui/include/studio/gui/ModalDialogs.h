#pragma once
// Every dialog of the program runs through showModalDialog: the dialog's
// component goes into a temporary window that runs modally, and comes out
// again (never deleted by the window). A process-wide count of open dialogs
// lets the program refuse commands, quits and second starts meanwhile.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Nerix {

// Decides whether a dialog's close button (or Escape) may close it.
class CCloseConfirmer {
public:
    virtual ~CCloseConfirmer() = default;
    virtual bool canClose() = 0;
};

class ConfirmingDialogWindow : public juce::DocumentWindow {
public:
    ConfirmingDialogWindow(const juce::String& title, juce::Colour background);
    void resized() override;

protected:
    bool escapeCloses = true;
};

class CTempConfirmingDialogWindow : public ConfirmingDialogWindow {
public:
    CTempConfirmingDialogWindow(const juce::String& title, juce::Colour background, CCloseConfirmer* confirmer);
    ~CTempConfirmingDialogWindow() override;
    void closeButtonPressed() override;
    // A key no part of the dialog took goes to the key catcher, if it wants it.
    bool keyPressed(const juce::KeyPress& key) override;
    // The window itself takes the focus when the window system gives it the
    // focus after it was shown (the content's request came too early to
    // count): the focus goes on to the content, so that its default button
    // takes Return as it would have.
    void focusGained(FocusChangeType cause) override;
    // Escape closes the dialog as its close button does, also from a text
    // field of the content (a text editor keeps Escape for itself, so the
    // close button's shortcut never sees it there). Fields the content holds
    // when it is shown are watched until stopWatchingFields.
    void watchFieldsOf(juce::Component& content);
    void stopWatchingFields();

private:
    class EscapeFromField;
    CCloseConfirmer* confirmer_;
    bool closing_ = false;
    std::unique_ptr<juce::KeyListener> escapeFromField_;
    std::vector<juce::Component::SafePointer<juce::TextEditor>> watchedFields_;
};

// Every dialog window is kept above the window it was opened from (see
// WindowOwnership.h). windowName names a dialog without a title bar for the
// window manager's lists and title.
void showModalDialog(const juce::String& title, juce::Component* content, CCloseConfirmer* confirmer,
                     juce::Colour background, bool useSystemTitleBar, const juce::String& windowName = {});

int getModalDialogCount();

// While a project opens, the keys typed into the dialogs of the opening (the
// launcher, "Loading", a progress box) belong to the project's window. While
// the catcher says so, a key that no part of a dialog takes is handed to it,
// and a dialog window that closes hands the keys still waiting for it to the
// window it belongs to (the window layer would drop them with it).
class DialogKeyCatcher {
public:
    virtual ~DialogKeyCatcher() = default;
    virtual bool isCatchingKeys() const = 0;
    // True when the key was taken.
    virtual bool catchKey(const juce::KeyPress& key) = 0;
};
// Message thread; one catcher at a time (none: nullptr). The clear call
// removes the catcher only when it is the one set.
void setDialogKeyCatcher(DialogKeyCatcher* catcher);
void clearDialogKeyCatcher(DialogKeyCatcher* catcher);

// Closes any open menu and draws every window again now. Called before a
// chooser opens: a system chooser runs its own loop, and a menu that started
// it would stay painted over the window until the mouse moves.
void repaintWindowsNow();

// The seam through which tests drive dialogs: when set, it is called once
// each dialog runs its modal loop, with the window and the dialog component.
// It answers the way a user would (click a button, press Escape), which ends
// the loop as usual.
using ModalDialogScript = std::function<void(juce::DocumentWindow& window, juce::Component& content)>;
void setModalDialogScript(ModalDialogScript script);

}  // namespace Nerix
