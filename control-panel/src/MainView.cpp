/*
 * Builds the control panel's main window content, a tabbed component with three sub-tabs, and
 * serves as the command target behind its menu. Each sub-tab hands its view to the shared base,
 * which owns and places it. Commands arrive through perform, which opens a modal dialog or passes
 * setlist work to the V.E.L.U.M. tab wherever the user currently is. Two tabs and the settings
 * dialog are given the same VelumControl, which the menu state and the quit check also consult.
 * The preference store is opened before the tabs exist and released after they are gone.
 */
#include <controlpanel/AboutBox.h>
#include <controlpanel/LineBreaking.h>
#include <controlpanel/LookAndFeel.h>
#include <controlpanel/MainView.h>
#include <controlpanel/QoIView.h>
#include <controlpanel/SettingsDialog.h>

#include <shared/support/QCPreference.h>

namespace QoI {

// Called from the sub-tab constructors, when the tab is still empty and the view takes its full
// 604 by 453. With a size the view gets 30 pixels less each way: a tab 604 wide gives 574, and one
// of 30 or less gives 0 instead of a negative width.
void QCSubTabBase::layoutView() {
    // 15 pixels in from the top left, and as far from the right and the
    // bottom once the tab has its size, so the view's frame is whole.
    int width = 604, height = 453;
    if (!getLocalBounds().isEmpty()) {
        width = juce::jlimit(0, 604, getWidth() - 30);
        height = juce::jlimit(0, 453, getHeight() - 30);
    }
    view_->setBounds(15, 15, width, height);
    // Repeated calls only move the view, because it is added as a child the first time.
    if (view_->getParentComponent() != this) addAndMakeVisible(*view_);
}

QCVelumViewSubTab::QCVelumViewSubTab(std::weak_ptr<VelumControl> control)
    : QCSubTabBase(std::make_unique<VelumViewComponent>(std::move(control))) {
    layoutView();
}

void QCVelumViewSubTab::createNewSetlist() { velumView().createSetlistDialog("Setlist"); }

QCAsioWdmViewSubTab::QCAsioWdmViewSubTab(std::weak_ptr<VelumControl> control)
    : QCSubTabBase(std::make_unique<AsioWdmViewComponent>(std::move(control))) {
    layoutView();
}

void QCAsioWdmViewSubTab::broughtToFront() { asioWdmView().broughtToFront(); }

QCQoIViewSubTab::QCQoIViewSubTab() : QCSubTabBase(std::make_unique<QoIViewComponent>()) { layoutView(); }

MainViewComponent::MainViewComponent(juce::ApplicationCommandManager& commands, std::function<void()> quitRequested)
    : commands_(commands), quitRequested_(std::move(quitRequested)) {
    CUixSingleton<QCPreference>::getInstance();
    // The sub-tabs take this as a weak_ptr, so they do not keep the control alive; the strong
    // reference here does.
    control_ = std::make_shared<VelumControl>();
    tabs_ = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    addAndMakeVisible(*tabs_);
    tabs_->setTabBarDepth(40);
    // Raw pointers, because addTab is passed true below and the tabbed component then deletes each
    // tab itself.
    auto* velum = new QCVelumViewSubTab(control_);
    auto* asioWdm = new QCAsioWdmViewSubTab(control_);
    auto* qoi = new QCQoIViewSubTab();
    const juce::Colour tabColour(0xFFD3D3D3);
    // The V.E.L.U.M. tab greys the setlist commands while no device is listed.
    velum->velumView().commandStatesChanged = [this] { commands_.commandStatusChanged(); };
    tabs_->addTab("V.E.L.U.M.", tabColour, velum, true);
    tabs_->addTab("ASIO/WDM", tabColour, asioWdm, true);
    tabs_->addTab("Qo I", tabColour, qoi, true);
    tabs_->setCurrentTabIndex(0);
    // Runs resized() at once, which uses tabs_, so the tabs must exist by now.
    setSize(604, 470);
    tabs_->setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    // Kept last: registering calls getAllCommands and getCommandInfo straight away, and the
    // setlist entries read both tabs_ and control_.
    commands_.registerAllCommandsForTarget(this);
}

MainViewComponent::~MainViewComponent() {
    // The look belongs to the LookAndFeels singleton, so it is detached before the component using
    // it is destroyed. The tabs then go while the control and the preferences still exist, since
    // their destructors may use either.
    tabs_->setLookAndFeel(nullptr);
    tabs_.reset();
    control_.reset();
    CUixSingleton<QCPreference>::release();
}

void MainViewComponent::resized() { tabs_->setBounds(0, 0, 604, 447); }

void MainViewComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
    commands.add(juce::StandardApplicationCommandIDs::quit);  // JUCE's own application command
    for (juce::CommandID id : {juce::CommandID(kCreateNewSetlist), juce::CommandID(kDeleteSetlist),
                               juce::CommandID(kDeleteAllSetlist), juce::CommandID(kSettings), juce::CommandID(kAbout),
                               juce::CommandID(juce::StandardApplicationCommandIDs::quit)})
        commands.add(id);
}

void MainViewComponent::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
    // One key gives both the short name and the description. The text comes from localised(),
    // which yields an empty string when no resource table has been created.
    const auto set = [&](const char* key, const char* category) {
        info.setInfo(localised(key), localised(key), localised(category), 0);
    };
    switch (id) {
    case kCreateNewSetlist:
    case kDeleteSetlist:
    case kDeleteAllSetlist:
        set(id == kCreateNewSetlist ? "CreateNewSetlist" : id == kDeleteSetlist ? "DeleteSetlist" : "DeleteAllSetlist",
            "Menu_File");
        // Evaluated whenever the manager asks for the command's state, so a change shows only
        // after commandStatusChanged() makes it ask again.
        info.setActive(setlistCommandsEnabled());
        break;
    case kSettings:
        set("Settings", "Menu_Edit");
        break;
    case kAbout:
        set("MenuItem_About", "Menu_Help");
        break;
    case juce::StandardApplicationCommandIDs::quit:
        set("MenuItem_Quit", "Menu_File");
        info.addDefaultKeypress('q', juce::ModifierKeys::commandModifier);
        break;
    default:
        break;
    }
}

// Needs both the V.E.L.U.M. tab in front and a device. With no current tab the cast receives null
// and the answer is false.
bool MainViewComponent::setlistCommandsEnabled() {
    if (dynamic_cast<QCVelumViewSubTab*>(tabs_->getCurrentContentComponent()) == nullptr) return false;
    return control_->hasDevice();
}

bool MainViewComponent::perform(const InvocationInfo& info) {
    switch (info.commandID) {
    case kCreateNewSetlist: createNewSetlist(); return true;
    case kDeleteSetlist: deleteSetlist(); return true;
    case kDeleteAllSetlist: deleteAllSetlists(); return true;
    case kSettings: showSettingsDialog(); return true;
    case kAbout: showAboutBox(); return true;
    case juce::StandardApplicationCommandIDs::quit:
        if (quitRequested_) quitRequested_();
        return true;
    default: return false;
    }
}

// Refreshes the device list first, so the answer does not rest on a device that has gone. If
// processing is on, the message box is only queued and false is returned at once: the user has to
// turn processing off and quit again.
bool MainViewComponent::canQuit() {
    if (!control_->refreshDevices()) {
        control_->setProcessingEnabled(0);  // nothing without a device
        return true;
    }
    if (!control_->getProcessingState()) return true;
    showPanelMessageBoxAsync(juce::MessageBoxIconType::NoIcon, localised("TurnOffVelum"),
                             localised("Message_TurnOffVelumAndQuitApps"), this);
    return false;
}

// The holder is a reference to the caller's member. It stays non-null while runModal() runs its
// nested message loop, and that is how a second request for the same dialog is recognised and
// ignored.
void MainViewComponent::showModal(juce::Component* content, const juce::String& titleKey, juce::Component*& holder) {
    holder = content;
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = localised(titleKey);
    options.dialogBackgroundColour = juce::Colour(0xFFEEEEEE);
    options.content.setOwned(content);
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.runModal();
    holder = nullptr;  // the dialog deleted it
}

void MainViewComponent::showSettingsDialog() {
    if (settingsComponent_ != nullptr) return;
    showModal(new QCSettingComponent(control_), "Settings", settingsComponent_);
}

void MainViewComponent::showAboutBox() {
    if (aboutBox_ != nullptr) return;
    showModal(new AboutBoxComponent(), "MenuItem_About", aboutBox_);
}

// Searches by type and not by index, so the order of the tabs can change without touching the
// setlist commands. With no such tab they do nothing.
QCVelumViewSubTab* MainViewComponent::findVelumSubTab() const {
    for (int i = 0; i < tabs_->getNumTabs(); ++i)
        if (auto* tab = dynamic_cast<QCVelumViewSubTab*>(tabs_->getTabContentComponent(i))) return tab;
    return nullptr;
}

void MainViewComponent::createNewSetlist() {
    if (auto* tab = findVelumSubTab()) tab->createNewSetlist();
}

void MainViewComponent::deleteSetlist() {
    if (auto* tab = findVelumSubTab()) tab->velumView().deleteCurrentSetlistDialog();
}

void MainViewComponent::deleteAllSetlists() {
    if (auto* tab = findVelumSubTab()) tab->velumView().deleteAllSetlistsDialog();
}

}  // namespace QoI
