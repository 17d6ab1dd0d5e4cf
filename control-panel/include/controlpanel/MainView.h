/*
 * Joins the window's views to the menu commands and to the shared processing control. The main
 * view holds that control by shared pointer, while the V.E.L.U.M. and ASIO/WDM sub-tabs take weak
 * ones, so a user of those has to lock them and cope with a control that has ended. Commands
 * arrive from the command manager through perform; quitting goes out through the callback given at
 * construction.
 */
#pragma once
// The content of the panel's window: three tabs ("V.E.L.U.M.", "ASIO/WDM",
// "Qo I") each holding its view in a sub-tab, the one processing control the
// tabs share, the command target of the menus and keys, and the quit check.
#include <controlpanel/AsioWdmView.h>
#include <controlpanel/VelumControl.h>
#include <controlpanel/VelumView.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace QoI {

enum CommandId : juce::CommandID {
    kCreateNewSetlist = 0x200070,
    kDeleteSetlist = 0x200071,
    kDeleteAllSetlist = 0x200072,
    kSettings = 0x201000,
    kAbout = 0x201010,
};

class QCSubTabBase : public juce::Component {
public:
    explicit QCSubTabBase(std::unique_ptr<juce::Component> view) : view_(std::move(view)) {}
    void layoutView();
    void resized() override { layoutView(); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF000000)); }
    juce::Component* view() const { return view_.get(); }

private:
    // Destroyed before the juce::Component base, so the view can still detach itself from a parent
    // whose child list is intact.
    std::unique_ptr<juce::Component> view_;
};

class QCVelumViewSubTab : public QCSubTabBase {
public:
    explicit QCVelumViewSubTab(std::weak_ptr<VelumControl> control);
    void createNewSetlist();
    VelumViewComponent& velumView() { return *static_cast<VelumViewComponent*>(view()); }
};

class QCAsioWdmViewSubTab : public QCSubTabBase {
public:
    explicit QCAsioWdmViewSubTab(std::weak_ptr<VelumControl> control);
    // JUCE notifies the raised component, not its children, so raising this tab does not by itself
    // run the view's own broughtToFront, which refreshes the device presence.
    void broughtToFront() override;
    AsioWdmViewComponent& asioWdmView() { return *static_cast<AsioWdmViewComponent*>(view()); }
};

class QCQoIViewSubTab : public QCSubTabBase {
public:
    QCQoIViewSubTab();
};

class MainViewComponent : public juce::Component, public juce::ApplicationCommandTarget {
public:
    // Registers its commands with the manager; quit asks quitRequested.
    MainViewComponent(juce::ApplicationCommandManager& commands, std::function<void()> quitRequested);
    ~MainViewComponent() override;

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF000000)); }
    void resized() override;

    // Null ends the chain of targets here: a command this view does not handle is not offered to a
    // parent component, and JUCE then tries the application object.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;

    bool canQuit();
    void showSettingsDialog();
    void showAboutBox();
    void createNewSetlist();
    void deleteSetlist();
    void deleteAllSetlists();

    juce::TabbedComponent& tabs() { return *tabs_; }
    std::shared_ptr<VelumControl> processingControl() const { return control_; }
    juce::Component* aboutBox() const { return aboutBox_; }
    juce::Component* settingsComponent() const { return settingsComponent_; }

private:
    QCVelumViewSubTab* findVelumSubTab() const;
    bool setlistCommandsEnabled();
    // The holder is a reference to the pointer itself, so the routine can set the caller's field,
    // and one routine can serve more than one dialog.
    void showModal(juce::Component* content, const juce::String& titleKey, juce::Component*& holder);

    juce::ApplicationCommandManager& commands_;
    std::function<void()> quitRequested_;
    juce::Component* aboutBox_ = nullptr;         // while its dialog is open
    juce::Component* settingsComponent_ = nullptr;  // while its dialog is open
    std::shared_ptr<VelumControl> control_;
    // Declared after control_, so it is destroyed first and this view's share of the control
    // outlasts it; swapping the two would reverse that.
    std::unique_ptr<juce::TabbedComponent> tabs_;
};

}  // namespace QoI
