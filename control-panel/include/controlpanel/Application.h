#pragma once
// The "Qo I Control Panel" program: one instance, one window with the main
// view and its menu bar (File, Edit, Help), six commands, and a quit that is
// refused while V.E.L.U.M. processing is on.
#include <controlpanel/MainView.h>
#include <shared/support/InstanceChannel.h>

#include <platform/xsession/QueuedEvents.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QoI {

class QoIControlPanelApplication : public juce::JUCEApplication {
public:
    class MainWindow : public juce::DocumentWindow {
    public:
        MainWindow(const juce::String& name, juce::ApplicationCommandManager& commands,
                   std::function<void()> quitRequested);
        void closeButtonPressed() override;
        MainViewComponent& mainView() { return *static_cast<MainViewComponent*>(getContentComponent()); }

    private:
        std::function<void()> quitRequested_;
    };

    class MainMenuModel : public juce::MenuBarModel {
    public:
        explicit MainMenuModel(QoIControlPanelApplication& app);
        juce::StringArray getMenuBarNames() override { return app_.getMenuBarNames(); }
        juce::PopupMenu getMenuForIndex(int, const juce::String& name) override { return app_.getMenuForName(name); }
        void menuItemSelected(int, int) override {}

    private:
        QoIControlPanelApplication& app_;
    };

    const juce::String getApplicationName() override { return "Qo I Control Panel"; }
    const juce::String getApplicationVersion() override { return "1.0.1"; }
    // One panel per user: the instance channel keeps it (see initialise).
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    // The session ends (a stop signal): every open dialog and message box is
    // dismissed as its Cancel would, and the panel quits without the quit
    // check; the device keeps its processing state.
    void endSession();

    juce::StringArray getMenuBarNames();
    juce::PopupMenu getMenuForName(const juce::String& name);

    MainWindow* mainWindow() const { return mainWindow_.get(); }
    juce::ApplicationCommandManager* commandManager() const { return commandManager_.get(); }
    MainMenuModel* menuModel() const { return menuModel_.get(); }

protected:
    // Ends the message loop (a test replaces it to count).
    virtual void quitAllowed() { quit(); }

private:
    std::unique_ptr<support::InstanceChannel> instanceChannel_;
    bool secondStart_ = false;
    // Input that Xlib read into its queue while the panel waited for the
    // server (or a device) goes to the window within 50 ms, not with the next key.
    std::unique_ptr<platform::xsession::QueuedEventPump> queuedInput_;
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<MainMenuModel> menuModel_;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager_;
};

}  // namespace QoI
