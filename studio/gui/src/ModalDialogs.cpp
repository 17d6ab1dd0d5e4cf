#include <studio/gui/LookAndFeels.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/WindowOwnership.h>
#include <studio/app/core/VLogger.h>
#include <platform/xsession/PendingKeys.h>

namespace Nerix {

namespace {
int modalDialogCount = 0;  // message thread only

ModalDialogScript& script() {
    static ModalDialogScript s;
    return s;
}

DialogKeyCatcher* keyCatcher = nullptr;  // message thread only

bool catchingKeys() { return keyCatcher != nullptr && keyCatcher->isCatchingKeys(); }

// A dialog is centred over its owner before it shows, and the window manager
// then takes it over: it puts the dialog into a frame of its own, which stands
// at the screen's corner until the manager has placed it, and the framework
// reads the window's position again as that happens. A dialog was once seen
// to open at (0, 0) over the main window's title bar. While the dialog is
// being placed, this puts it back where it was centred whenever it is found
// anywhere else, by the X server or by the framework, until it has been seen
// in place a few times in a row; never once the user has pressed a mouse
// button (a dialog being dragged goes where it is dragged).
class PlacementGuard : private juce::Timer {
public:
    PlacementGuard(juce::Component& window, juce::Point<int> centred) : window_(window), centred_(centred) {
        startTimer(kTickMs);
    }
    ~PlacementGuard() override { stopTimer(); }

private:
    static constexpr int kTickMs = 40, kMostTicks = 100, kSeenInPlace = 5;
    void timerCallback() override {
        if (++ticks_ > kMostTicks || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()) {
            stopTimer();
            return;
        }
        const auto shown = shownWindowPosition(window_);
        if (!shown) return;  // not shown yet
        if (*shown == centred_ && window_.getScreenPosition() == centred_) {
            if (++inPlace_ >= kSeenInPlace) stopTimer();
            return;
        }
        inPlace_ = 0;
        // The framework's own idea first, so that a later resize keeps the
        // place; when it already has it right, the window itself is moved.
        if (window_.getScreenPosition() != centred_) window_.setTopLeftPosition(centred_);
        else requestWindowPosition(window_, centred_);
    }

    juce::Component& window_;
    const juce::Point<int> centred_;
    int ticks_ = 0, inPlace_ = 0;
};

// The keys still waiting for a dialog's window go to its owner's window.
void handOverPendingKeys(juce::Component& dialog, juce::Component* owner) {
    auto* from = dialog.getPeer();
    auto* to = owner != nullptr && owner->isOnDesktop() ? owner->getPeer() : nullptr;
    if (from != nullptr && to != nullptr)
        platform::xsession::redirectPendingKeys(from->getNativeHandle(), to->getNativeHandle());
}
}  // namespace

int getModalDialogCount() { return modalDialogCount; }

void setDialogKeyCatcher(DialogKeyCatcher* catcher) { keyCatcher = catcher; }

void clearDialogKeyCatcher(DialogKeyCatcher* catcher) {
    if (keyCatcher == catcher) keyCatcher = nullptr;
}

void setModalDialogScript(ModalDialogScript s) { script() = std::move(s); }

ConfirmingDialogWindow::ConfirmingDialogWindow(const juce::String& title, juce::Colour background)
    : juce::DocumentWindow(title, background, juce::DocumentWindow::closeButton, true) {}

void ConfirmingDialogWindow::resized() {
    juce::DocumentWindow::resized();
    if (escapeCloses) {
        if (auto* close = getCloseButton()) {
            const juce::KeyPress escape(juce::KeyPress::escapeKey, 0, 0);
            if (!close->isRegisteredForShortcut(escape)) close->addShortcut(escape);
        }
    }
}

CTempConfirmingDialogWindow::CTempConfirmingDialogWindow(const juce::String& title, juce::Colour background,
                                                         CCloseConfirmer* confirmer)
    : ConfirmingDialogWindow(title, background), confirmer_(confirmer) {
    setLookAndFeel(&LookAndFeels::getInstance().getDefaultLookAndFeelV2());
    setUsingNativeTitleBar(false);
    setTitleBarTextCentred(true);
    setTitleBarHeight(31);
}

void CTempConfirmingDialogWindow::closeButtonPressed() {
    if (closing_) return;
    closing_ = true;
    if (confirmer_ == nullptr || confirmer_->canClose()) setVisible(false);  // ends the modal loop
    closing_ = false;
}

namespace {
bool isPlainEscape(const juce::KeyPress& key) { return key == juce::KeyPress(juce::KeyPress::escapeKey, 0, 0); }
}  // namespace

class CTempConfirmingDialogWindow::EscapeFromField final : public juce::KeyListener {
public:
    explicit EscapeFromField(CTempConfirmingDialogWindow& window) : window_(window) {}
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override {
        if (!isPlainEscape(key) || !window_.escapeCloses || window_.getCloseButton() == nullptr) return false;
        window_.closeButtonPressed();
        return true;
    }

private:
    CTempConfirmingDialogWindow& window_;
};

bool CTempConfirmingDialogWindow::keyPressed(const juce::KeyPress& key) {
    if (catchingKeys() && keyCatcher->catchKey(key)) return true;
    // The close button's shortcut follows the key's state, which a key the
    // window system delivers late (or a test's key) may no longer have.
    if (isPlainEscape(key) && escapeCloses && getCloseButton() != nullptr) {
        if (isVisible()) closeButtonPressed();
        return true;
    }
    return ConfirmingDialogWindow::keyPressed(key);
}

void CTempConfirmingDialogWindow::watchFieldsOf(juce::Component& content) {
    if (escapeFromField_ == nullptr) escapeFromField_ = std::make_unique<EscapeFromField>(*this);
    std::function<void(juce::Component&)> visit = [&](juce::Component& c) {
        // A label's editor is its own: there Escape drops the edit.
        if (auto* field = dynamic_cast<juce::TextEditor*>(&c);
            field != nullptr && dynamic_cast<juce::Label*>(c.getParentComponent()) == nullptr) {
            field->addKeyListener(escapeFromField_.get());
            watchedFields_.emplace_back(field);
        }
        for (auto* child : c.getChildren()) visit(*child);
    };
    visit(content);
}

void CTempConfirmingDialogWindow::stopWatchingFields() {
    for (auto& field : watchedFields_)
        if (field != nullptr) field->removeKeyListener(escapeFromField_.get());
    watchedFields_.clear();
}

CTempConfirmingDialogWindow::~CTempConfirmingDialogWindow() { stopWatchingFields(); }

void CTempConfirmingDialogWindow::focusGained(FocusChangeType cause) {
    ConfirmingDialogWindow::focusGained(cause);
    // A content with nothing to focus hands the focus back to this window,
    // which then holds it already: no second round.
    if (auto* content = getContentComponent(); content != nullptr && content->isShowing())
        content->grabKeyboardFocus();
}

void showModalDialog(const juce::String& title, juce::Component* content, CCloseConfirmer* confirmer,
                     juce::Colour background, bool useSystemTitleBar, const juce::String& windowName) {
    if (content == nullptr) return;
    NERIX_TRACE("showModalDialog bgn");
    // A menu that led here must not stay painted over the window meanwhile.
    repaintWindowsNow();
    ++modalDialogCount;
    {
        CTempConfirmingDialogWindow window(title, background, confirmer);
        if (title.isNotEmpty()) {
            window.setUsingNativeTitleBar(useSystemTitleBar);
        } else {
            window.setTitleBarHeight(0);  // no title bar at all
            if (windowName.isNotEmpty()) window.setName(windowName);
        }
        window.setContentNonOwned(content, true);
        window.watchFieldsOf(*content);
        juce::Component::SafePointer<juce::Component> owner(findDialogOwner(&window));
        // Over the window it belongs to, whichever window the system thinks
        // active at the moment (none, or one that is going away).
        window.centreAroundComponent(owner != nullptr ? owner.getComponent()
                                                      : juce::TopLevelWindow::getActiveTopLevelWindow(),
                                     window.getWidth(), window.getHeight());
        window.setResizable(false, false);
        keepAboveOwner(window, owner.getComponent());
        const PlacementGuard placing(window, window.getScreenPosition());
        if (!window.isCurrentlyModal()) {
            window.enterModalState(true, nullptr, false);
            window.setVisible(true);
        }
        // The framework's first paint of a new window writes the window's
        // bounds out again, from its own idea of where the window is. Once the
        // window manager takes the window over, that idea can be the corner
        // its frame stood at before it was placed (read as the window was put
        // into the frame), and the first paint then sends the dialog there.
        // Painted now, before any of the manager's events is read, it writes
        // the centred place.
        if (auto* peer = window.getPeer()) peer->performAnyPendingRepaintsNow();
        content->grabKeyboardFocus();
        if (script()) {
            juce::Component::SafePointer<juce::DocumentWindow> safeWindow(&window);
            juce::Component::SafePointer<juce::Component> safeContent(content);
            juce::MessageManager::callAsync([safeWindow, safeContent] {
                if (safeWindow != nullptr && safeContent != nullptr && script()) script()(*safeWindow, *safeContent);
            });
        }
        window.runModalLoop();
        if (catchingKeys()) handOverPendingKeys(window, owner.getComponent());
        window.stopWatchingFields();
        window.clearContentComponent();  // the content belongs to the caller
    }
    --modalDialogCount;
    NERIX_TRACE("showModalDialog end");
}

void repaintWindowsNow() {
    juce::PopupMenu::dismissAllActiveMenus();
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;) {
        auto* peer = juce::ComponentPeer::getPeer(i);
        peer->getComponent().repaint();
        peer->performAnyPendingRepaintsNow();
    }
}

}  // namespace Nerix
