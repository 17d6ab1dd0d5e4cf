/*
 * Builds the main view from four layers with a song index overlay, and runs the window logic
 * around it: commands, menu bar, saved height, closing and keys. A key press is tried first as one
 * of two hold commands, then against the command key mappings, and last by the main component.
 * Holds are remembered in two flags, and a focus change or an opening menu sends their key-up. The
 * height is restored at construction and saved at destruction.
 */
#include <player/ui/CLXMainWindow.h>

#include <shared/support/CLXPreferences.h>

#include <algorithm>

namespace Lumivex {

// Without a host no layer is made, and later code therefore tests list_ before using it. The
// labels are added after the layers and so lie on top of them.
MainComponent::MainComponent(LayerHost* host) : host_(host) {
    setName("MainComponent");
    if (host_) {
        transport_ = std::make_unique<CLXLayerTransport>(*host_);
        list_ = std::make_unique<CLXLayerList>(*host_);
        info_ = std::make_unique<CLXLayerInfo>(*host_);
        right_ = std::make_unique<CLXLayerRight>(*host_);
        addAndMakeVisible(*transport_);
        addAndMakeVisible(*list_);
        addAndMakeVisible(*info_);
        addAndMakeVisible(*right_);
        info_->setTopLeftPosition(301, 0);
        right_->setTopLeftPosition(586, 0);
        list_->setTopLeftPosition(43, 297);
    }
    const juce::Colour text(0xA0FFFFFF), background(0xD0000000);
    for (juce::Label* label : {&songIndexLabel, &songNameLabel}) {
        label->setJustificationType(juce::Justification::centred);
        label->setColour(juce::Label::textColourId, text);
        label->setColour(juce::Label::backgroundColourId, background);
        // Added hidden; updateSongIndexLabels fades the label in once there is an index text.
        addChildComponent(*label);
        label->addComponentListener(this);
    }
    // The width of 1 is provisional: resized stretches both labels to the full width and keeps
    // only their heights.
    songIndexLabel.setSize(1, 80);
    songIndexLabel.setFont(juce::Font(80.0f));
    songNameLabel.setSize(1, 40);
    songNameLabel.setFont(juce::Font(32.0f));
    // Clicks on the name pass through to the layer beneath.
    songNameLabel.setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(true);
    // Comes last because it triggers resized, which relies on the list's position and the label
    // heights set above.
    setSize(kWidth, kHeight);
}

MainComponent::~MainComponent() {
    // The labels are members and outlive this body, so the listener goes first and their
    // destruction cannot call back into a half-destroyed component.
    for (juce::Label* label : {&songIndexLabel, &songNameLabel}) label->removeComponentListener(this);
}

void MainComponent::resized() {
    // The list ends 12 pixels above the bottom: at y 297 in a height of 600 it becomes 291 high.
    // The index label then spans 260 to 340 and the name 340 to 380.
    if (list_) list_->setSize(list_->getWidth(), getHeight() - list_->getY() - 12);
    updateSongIndexLabels();
    songIndexLabel.setBounds(0, (getHeight() - songIndexLabel.getHeight()) / 2, getWidth(), songIndexLabel.getHeight());
    songNameLabel.setBounds(0, songIndexLabel.getBottom(), getWidth(), songNameLabel.getHeight());
}

// The index text alone decides for both labels. Hiding is immediate, while showing fades in over
// 200 ms and is skipped for a label already visible, so the fade does not restart.
void MainComponent::updateSongIndexLabels() {
    const bool show = songIndexLabel.getText().isNotEmpty();
    for (juce::Label* label : {&songIndexLabel, &songNameLabel}) {
        if (!show) label->setVisible(false);
        else if (!label->isVisible()) juce::Desktop::getInstance().getAnimator().fadeIn(label, 200);
    }
}

void MainComponent::componentVisibilityChanged(juce::Component& component) {
    // Undoes a showing that arrives when the index is already empty. Hiding calls this method
    // again, but the label is then invisible and the recursion stops.
    if (component.isVisible() && songIndexLabel.getText().isEmpty()) component.setVisible(false);
}

// A partly typed index does not survive the loss of focus.
void MainComponent::focusLost(FocusChangeType) { songIndexLabel.setText({}, juce::sendNotification); }

// Returning false leaves the key to others. The order of the tests sets priority: a modal
// component blocks everything, while the arrow keys are handled before the export test and so
// still reach the list during an export.
bool MainComponent::keyPressed(const juce::KeyPress& key) {
    if (isCurrentlyBlockedByAnotherModalComponent()) return false;
    if (key.isKeyCode(juce::KeyPress::downKey) || key.isKeyCode(juce::KeyPress::upKey))
        return list_ != nullptr && list_->keyPressed(key);
    if (host_ && host_->isExporting()) return false;
    const juce::juce_wchar c = key.getTextCharacter();
    if (c >= '0' && c <= '9') return false;  // the digit commands' key mappings take these
    const juce::String index = songIndexLabel.getText();
    if (index.isNotEmpty() && (c == '+' || c == '-')) return false;
    // Both keys remove the last character, so "123" becomes "12" and "7" becomes empty. With
    // nothing typed the key is not consumed.
    if (key.isKeyCode(juce::KeyPress::backspaceKey) || key.isKeyCode(juce::KeyPress::deleteKey)) {
        if (index.isEmpty()) return false;
        songIndexLabel.setText(index.dropLastCharacters(1), juce::sendNotification);
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::escapeKey)) {
        if (index.isEmpty()) return false;
        songIndexLabel.setText({}, juce::sendNotification);
        return true;
    }
    // Return goes to the list only when no index is being typed; otherwise it is declined here.
    if (key.isKeyCode(juce::KeyPress::returnKey)) return index.isEmpty() && list_ != nullptr && list_->keyPressed(key);
    return false;
}

// Holds references to the command manager and the first target, so both must outlive the window.
// The commands are registered before the menu bar is built on the same manager.
CLXMainWindow::CLXMainWindow(juce::ApplicationCommandManager& commands, juce::ApplicationCommandTarget& firstTarget,
                             Hooks hooks)
    : commands_(commands), firstTarget_(firstTarget), hooks_(std::move(hooks)),
      main_(std::make_unique<MainComponent>(hooks_.layerHost)) {
    commands_.registerAllCommandsForTarget(&firstTarget);
    if (auto* app = juce::JUCEApplication::getInstance()) commands_.registerAllCommandsForTarget(app);
    commands_.setFirstCommandTarget(&firstTarget);
    main_->addKeyListener(commands_.getKeyMappings());
    restoreSize();
    menuBar_ = std::make_unique<MenuBarManager>(commands_, hooks_.playerStatus);
    menuBar_->aboutToOpen = [this] { menuAboutToOpen(); };
    juce::Desktop::getInstance().addFocusChangeListener(this);
    commands_.commandStatusChanged();
}

// A stored height is used only when the preferences exist and are open. It is raised to the
// minimum first and then cut to the tallest display. If the minimum were 600 and the display 1040,
// a stored 2000 would give 1040 and a stored 100 would give 600. A display shorter than the
// minimum is ignored.
void CLXMainWindow::restoreSize() {
    int height = main_->getHeight();
    auto* settings = CZRTSingleton<CLXPreferences>::peekInstance();
    if (settings != nullptr && settings->isOpen()) height = settings->getDword(kHeightSetting, height);
    int tallest = 0;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        tallest = std::max(tallest, display.userArea.getHeight());
    height = std::max(height, MainComponent::kHeight);
    if (tallest >= MainComponent::kHeight) height = std::min(height, tallest);
    main_->setSize(MainComponent::kWidth, height);
}

// The size is saved while main_ still exists. The focus listener goes before main_ is destroyed,
// so focus moves during teardown do not reach this object, and the key listener is detached from
// main_ while there is still a component to detach it from.
CLXMainWindow::~CLXMainWindow() {
    if (auto* settings = CZRTSingleton<CLXPreferences>::peekInstance(); settings != nullptr && settings->isOpen()) {
        settings->setDword(kWidthSetting, main_->getWidth());
        settings->setDword(kHeightSetting, main_->getHeight());
    }
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    commands_.setFirstCommandTarget(nullptr);
    commands_.clearCommands();
    main_->removeKeyListener(commands_.getKeyMappings());
    main_.reset();
    menuBar_.reset();
}

void CLXMainWindow::closeButtonPressed() {
    // A modal component refuses the close unless it lets events through to the main component.
    if (auto* modal = juce::Component::getCurrentlyModalComponent())
        if (!modal->canModalEventBeSentToComponent(main_.get())) return;
    if (hooks_.quitRequest) hooks_.quitRequest();
    else if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

namespace {
constexpr int kHoldSkipCommand = 44, kHoldRewindCommand = 45;
}

// The arguments are ignored; the current command details are asked from the target instead.
void CLXMainWindow::playerStatusChanged(CLXHost&, int) {
    for (const int command : {kHoldSkipCommand, kHoldRewindCommand}) {
        // The info starts with an empty name, so a target that does not fill it in is recognised
        // below.
        juce::ApplicationCommandInfo info(command);
        firstTarget_.getCommandInfo(command, info);
        if (info.shortName.isEmpty()) continue;  // not a command of this window's target
        // Registered afresh: the manager keeps the flags of the first registration otherwise.
        commands_.removeCommand(command);
        commands_.registerCommand(info);
    }
}

bool CLXMainWindow::handleKeyPress(const juce::KeyPress& key) {
    // The hold-down skip and rewind take key-down and key-up calls, which the
    // key mappings make only on a window that sees key releases: the key-down
    // goes to the command here, and the key stays held until its release is
    // handed over (focus change, menu opening).
    const juce::CommandID command = commands_.getKeyMappings()->findCommandForKeyPress(key);
    if (command == kHoldSkipCommand || command == kHoldRewindCommand) {
        juce::ApplicationCommandInfo info(command);
        if (commands_.getTargetForCommand(command, info) != nullptr &&
            (info.flags & juce::ApplicationCommandInfo::wantsKeyUpDownCallbacks) != 0) {
            // A disabled command ends the key here: no hold is recorded, and neither the mappings
            // nor the main component see it.
            if ((info.flags & juce::ApplicationCommandInfo::isDisabled) != 0) return false;
            juce::ApplicationCommandTarget::InvocationInfo invocation(command);
            invocation.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::fromKeyPress;
            invocation.keyPress = key;
            invocation.isKeyDown = true;
            invocation.originatingComponent = main_.get();
            (command == kHoldSkipCommand ? heldRight_ : heldLeft_) = true;
            // The false makes the call synchronous, so the result tells whether the command ran.
            // The hold flag is already set by then and stays set whatever the result.
            return commands_.invoke(invocation, false);
        }
    }
    if (commands_.getKeyMappings()->keyPressed(key, main_.get())) return true;
    return main_->keyPressed(key);
}

// Runs the key normally but puts the hold flags back, so a hold started here gets no key-up from
// releaseHeldKeys. A hold from before the call stays recorded.
bool CLXMainWindow::handlePageKey(const juce::KeyPress& key) {
    const bool right = heldRight_, left = heldLeft_;
    const bool used = handleKeyPress(key);
    heldRight_ = right;
    heldLeft_ = left;
    return used;
}

// Each flag is cleared before its key-up is sent, so a focus change caused by the command cannot
// send it a second time.
void CLXMainWindow::releaseHeldKeys() {
    for (auto [held, command] : {std::pair{&heldRight_, kHoldSkipCommand}, std::pair{&heldLeft_, kHoldRewindCommand}}) {
        if (!*held) continue;
        *held = false;
        juce::ApplicationCommandTarget::InvocationInfo info(command);
        info.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::fromKeyPress;
        info.isKeyDown = false;
        info.originatingComponent = main_.get();
        commands_.invoke(info, false);
    }
}

void CLXMainWindow::globalFocusChanged(juce::Component*) {
    // The window is never the active one, so any move of the focus ends a hold.
    releaseHeldKeys();
    // During an export the held keys are still released above, but the fast wind hook is not
    // called.
    if (hooks_.isExporting && hooks_.isExporting()) return;
    if (hooks_.releaseFastWind) hooks_.releaseFastWind();
}

void CLXMainWindow::menuAboutToOpen() {
    releaseHeldKeys();
    if (hooks_.releaseFastWind) hooks_.releaseFastWind();
}

}  // namespace Lumivex
