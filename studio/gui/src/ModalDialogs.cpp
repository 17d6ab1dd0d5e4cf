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

bool CTempConfirmingDialogWindow::keyPressed(const juce::KeyPress& key) {
    if (catchingKeys() && keyCatcher->catchKey(key)) return true;
    return ConfirmingDialogWindow::keyPressed(key);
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
        juce::Component::SafePointer<juce::Component> owner(findDialogOwner(&window));
        // Over the window it belongs to, whichever window the system thinks
        // active at the moment (none, or one that is going away).
        window.centreAroundComponent(owner != nullptr ? owner.getComponent()
                                                      : juce::TopLevelWindow::getActiveTopLevelWindow(),
                                     window.getWidth(), window.getHeight());
        window.setResizable(false, false);
        keepAboveOwner(window, owner.getComponent());
        if (!window.isCurrentlyModal()) {
            window.enterModalState(true, nullptr, false);
            window.setVisible(true);
        }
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
