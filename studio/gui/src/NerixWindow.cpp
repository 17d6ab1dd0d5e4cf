#include <studio/gui/CommandIds.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/NerixWindow.h>

namespace Nerix {

NerixWindow::NerixWindow(const juce::String& title, juce::ApplicationCommandManager* commands,
                         NerixComponent::MenuFiller* menuFiller, RecentFiles* recentFiles)
    : juce::DocumentWindow(title, juce::Colour(0xffd3d3d3), juce::DocumentWindow::allButtons, false) {
    setLookAndFeel(&LookAndFeels::getInstance().getDefaultLookAndFeelV2());
    component_ = new NerixComponent(commands, menuFiller, recentFiles);
    // Drawn by us: with no window manager (or a plain one) the title bar and
    // its menu button still show.
    setUsingNativeTitleBar(false);
    setTitleBarTextCentred(false);
    setTitleBarHeight(kTitleBarHeight);
    setContentOwned(component_, true);
    setResizable(true, true);

    menuButtonLook_ = std::make_unique<TitleBarMenuButtonLookAndFeel>(14.0f);
    menuButton_ = std::make_unique<MenuButton>(component_, "MenuButton");
    menuButton_->setLookAndFeel(menuButtonLook_.get());
    menuButton_->setWantsKeyboardFocus(false);
    menuButton_->setMouseClickGrabsKeyboardFocus(false);
    menuButton_->setEditableText(false);
    menuButton_->setJustificationType(juce::Justification::centredLeft);
    menuButton_->setTextWhenNothingSelected({});
    menuButton_->setTextWhenNoChoicesAvailable("(no choices)");
    Component::addAndMakeVisible(menuButton_.get());

    // The window may grow to the largest display, never below its minimum.
    int maxWidth = kMinWidth, maxHeight = kMinHeight;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    for (const auto& d : displays.displays) {
        maxWidth = juce::jmax(maxWidth, d.totalArea.getWidth());
        maxHeight = juce::jmax(maxHeight, d.totalArea.getHeight());
    }
    setResizeLimits(kMinWidth, kMinHeight, maxWidth, maxHeight);
    if (auto* c = getConstrainer()) c->setBoundsForComponent(this, getBounds(), false, false, false, false);

    int width = getWidth(), height = getHeight();
    if (const auto* main = displays.getPrimaryDisplay()) {
        width = juce::jmax(kMinWidth, juce::jmin(width, main->totalArea.getWidth()));
        height = juce::jmax(kMinHeight, juce::jmin(height, main->totalArea.getHeight()));
    }
    centreWithSize(width, height);
    // On the desktop once its look and title bar are final, so the system
    // window is made once rather than remade by each change.
    addToDesktop();
    setVisible(true);

    if (commands != nullptr) {
        commands->registerAllCommandsForTarget(this);
        keys_ = std::make_unique<TranslatingKeyMappings>(commands->getKeyMappings());
        addKeyListener(keys_.get());
    }
    // Tab and the held keys.
    addKeyListener(component_);
}

juce::KeyPress translateKeyPress(const juce::KeyPress& key) {
    using K = juce::KeyPress;
    // The platform's own extended-key flag, as carried by JUCE's number-pad codes.
    const int extended = K::numberPad0 & ~0xff;
    if (extended == 0) return key;  // a platform whose number-pad keys come as such
    auto padDown = [&](int padKeySym) { return K::isKeyCurrentlyDown((padKeySym & 0xff) | extended); };
    const int code = key.getKeyCode();
    // 0xff8d is the X key symbol of number-pad Enter.
    if (code == K::returnKey && padDown(0xff8d) && !K::isKeyCurrentlyDown(K::returnKey))
        return K(KeyCodes::numberPadEnter, key.getModifiers(), 0);
    if (code >= '0' && code <= '9') {
        const int pad = K::numberPad0 + (code - '0');
        if (K::isKeyCurrentlyDown(pad) && !K::isKeyCurrentlyDown(code)) return K(pad, key.getModifiers(), 0);
    }
    return key;
}

bool TranslatingKeyMappings::keyPressed(const juce::KeyPress& key, juce::Component* originator) {
    return mappings_->keyPressed(translateKeyPress(key), originator);
}

bool TranslatingKeyMappings::keyStateChanged(bool isKeyDown, juce::Component* originator) {
    return mappings_->keyStateChanged(isKeyDown, originator);
}

NerixWindow::~NerixWindow() {
    if (menuButton_ != nullptr) menuButton_->setLookAndFeel(nullptr);
    menuButton_.reset();
    removeKeyListener(component_);
    if (keys_ != nullptr) removeKeyListener(keys_.get());
    clearContentComponent();
    setLookAndFeel(nullptr);
}

void NerixWindow::resized() {
    juce::DocumentWindow::resized();
    if (menuButton_ != nullptr) {
        const int titleHeight = isUsingNativeTitleBar() ? 0 : juce::jmin(kTitleBarHeight, getHeight() - 4);
        const auto area = getTitleBarArea();
        menuButton_->setBounds(area.getX(), area.getY(), 46, juce::jmax(0, titleHeight - 1));
    }
}

void NerixWindow::closeButtonPressed() {
    // The quit sequence decides; the window stays when the quit is refused.
    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

}  // namespace Nerix
