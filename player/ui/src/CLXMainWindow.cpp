#include <player/ui/CLXMainWindow.h>

namespace Lumivex {

// Keys reach the command manager's key mappings; the component itself uses none.
class CLXMainWindow::KeySink final : public juce::Component {
public:
    KeySink() {
        setName("MainComponent");
        setSize(699, 533);
        setWantsKeyboardFocus(true);
    }
    bool keyPressed(const juce::KeyPress&) override { return false; }
};

CLXMainWindow::CLXMainWindow(juce::ApplicationCommandManager& commands, juce::ApplicationCommandTarget& firstTarget,
                             Hooks hooks)
    : commands_(commands), hooks_(std::move(hooks)), main_(std::make_unique<KeySink>()) {
    commands_.registerAllCommandsForTarget(&firstTarget);
    if (auto* app = juce::JUCEApplication::getInstance()) commands_.registerAllCommandsForTarget(app);
    commands_.setFirstCommandTarget(&firstTarget);
    main_->addKeyListener(commands_.getKeyMappings());
    menuBar_ = std::make_unique<MenuBarManager>(commands_, hooks_.playerStatus);
    commands_.commandStatusChanged();
}

CLXMainWindow::~CLXMainWindow() {
    commands_.setFirstCommandTarget(nullptr);
    commands_.clearCommands();
    main_->removeKeyListener(commands_.getKeyMappings());
    main_.reset();
    menuBar_.reset();
}

void CLXMainWindow::closeButtonPressed() {
    if (auto* modal = juce::Component::getCurrentlyModalComponent())
        if (!modal->canModalEventBeSentToComponent(main_.get())) return;
    if (hooks_.quitRequest) hooks_.quitRequest();
    else if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

void CLXMainWindow::menuAboutToOpen() {
    if (hooks_.releaseFastWind) hooks_.releaseFastWind();
}

}  // namespace Lumivex
