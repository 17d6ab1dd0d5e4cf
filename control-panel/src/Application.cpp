#include <controlpanel/Application.h>
#include <controlpanel/LookAndFeel.h>

#include <shared/support/CZRTResource.h>

namespace QoI {

QoIControlPanelApplication::MainWindow::MainWindow(const juce::String& name, juce::ApplicationCommandManager& commands,
                                                   std::function<void()> quitRequested)
    : juce::DocumentWindow(name, juce::Colour(0xFFD3D3D3), minimiseButton | closeButton, true),
      quitRequested_(std::move(quitRequested)) {
    setUsingNativeTitleBar(true);
    auto* view = new MainViewComponent(commands, quitRequested_);
    setContentOwned(view, true);
    commands.setFirstCommandTarget(view);  // the menus' and keys' target
    addKeyListener(commands.getKeyMappings());
    setResizable(false, false);
    centreWithSize(getWidth(), getHeight());
    setVisible(true);
}

void QoIControlPanelApplication::MainWindow::closeButtonPressed() {
    if (quitRequested_) quitRequested_();
}

QoIControlPanelApplication::MainMenuModel::MainMenuModel(QoIControlPanelApplication& app) : app_(app) {
    setApplicationCommandManagerToWatch(app.commandManager());
}

void QoIControlPanelApplication::initialise(const juce::String&) {
    // One panel per user: a second start finds the first one listening and
    // ends without a window. The channel lives in the user's own runtime
    // folder; a lock in a folder that every user of the machine shares would
    // let one user's panel (or a file left by it) keep every other user's
    // panel from starting.
    instanceChannel_ = std::make_unique<support::InstanceChannel>("QoIControlPanel.socket");
    if (!instanceChannel_->listen(nullptr)) {
        if (instanceChannel_->sendToRunningInstance({})) {
            instanceChannel_.reset();
            secondStart_ = true;
            quit();
            return;
        }
        // Nobody answered and the name is taken: run without the channel.
    }
    CZRTSingleton<CZRTResource>::getInstance();
    commandManager_ = std::make_unique<juce::ApplicationCommandManager>();
    menuModel_ = std::make_unique<MainMenuModel>(*this);
    queuedInput_ = std::make_unique<platform::xsession::QueuedEventPump>();
    mainWindow_ = std::make_unique<MainWindow>(getApplicationName(), *commandManager_, [this] { systemRequestedQuit(); });
    mainWindow_->setMenuBar(menuModel_.get());
}

void QoIControlPanelApplication::shutdown() {
    if (commandManager_) commandManager_->setFirstCommandTarget(nullptr);
    mainWindow_.reset();
    queuedInput_.reset();
    menuModel_.reset();
    commandManager_.reset();
    instanceChannel_.reset();
    if (!secondStart_) CZRTSingleton<CZRTResource>::release();  // a second start took no strings
}

void QoIControlPanelApplication::systemRequestedQuit() {
    if (mainWindow_ == nullptr || mainWindow_->mainView().canQuit()) quitAllowed();
}

void QoIControlPanelApplication::endSession() {
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    quitAllowed();
}

juce::StringArray QoIControlPanelApplication::getMenuBarNames() {
    return {localised("Menu_File"), localised("Menu_Edit"), localised("Menu_Help")};
}

juce::PopupMenu QoIControlPanelApplication::getMenuForName(const juce::String& name) {
    juce::PopupMenu menu;
    auto* commands = commandManager_.get();
    if (name == localised("Menu_File")) {
        menu.addCommandItem(commands, kCreateNewSetlist);
        menu.addCommandItem(commands, kDeleteSetlist);
        menu.addCommandItem(commands, kDeleteAllSetlist);
        menu.addSeparator();
        menu.addCommandItem(commands, juce::StandardApplicationCommandIDs::quit);
    } else if (name == localised("Menu_Edit")) {
        menu.addSeparator();  // never shown: a menu does not start with a separator
        menu.addCommandItem(commands, kSettings);
    } else if (name == localised("Menu_Help")) {
        menu.addCommandItem(commands, kAbout);
    }
    return menu;
}

}  // namespace QoI
