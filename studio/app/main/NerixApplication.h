#pragma once
// The program's application object: builds the long-lived services in order,
// opens the main window, keeps the program to one running instance per user
// and tears everything down when the user quits.
#include <studio/gui/NerixComponent.h>
#include <studio/gui/NerixWindow.h>
#include <shared/support/InstanceChannel.h>
#include <platform/xsession/QueuedEvents.h>
#include <studio/app/core/RecentFiles.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Nerix {

class NerixApplication : public juce::JUCEApplication, public NerixComponent::MenuFiller {
public:
    class MainMenuModel : public juce::MenuBarModel {
    public:
        explicit MainMenuModel(NerixApplication& app);
        juce::StringArray getMenuBarNames() override { return {}; }
        juce::PopupMenu getMenuForIndex(int index, const juce::String& name) override;
        void menuItemSelected(int, int) override {}

    private:
        NerixApplication& app_;
    };

    NerixApplication();
    ~NerixApplication() override;

    const juce::String getApplicationName() override { return "Lumivex Studio"; }
    const juce::String getApplicationVersion() override { return "1.0.1"; }
    // One instance per user, kept by our own channel: JUCE's lock would end a
    // second start without handing its command line over on this platform.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    // A single command-line string, split by the quote rule.
    void anotherInstanceStarted(const juce::String& commandLine) override;
    // Program arguments as the system gave them: the first names a project.
    void openFromArguments(const juce::StringArray& arguments);

    // What a later start hands over: its arguments, each after a NUL (no
    // path holds one), so quotes and blanks in them survive. A message not
    // starting with NUL is a single command-line string.
    static std::string encodeArguments(const juce::StringArray& arguments);
    static juce::StringArray decodeArguments(const std::string& message);
    void systemRequestedQuit() override;
    // The session ends (a stop signal): every open dialog is dismissed as its
    // Cancel would, and the program quits without asking; shutdown closes
    // the project as a quit does.
    void endSession();

    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    // The menu of the title-bar button and of the menu model.
    juce::PopupMenu getMenuForIndex(int index, const juce::String& name);
    void fillApplicationMenu(juce::PopupMenu& menu) override { menu = getMenuForIndex(0, {}); }

    static juce::ApplicationCommandManager* getCommandManager();
    static NerixApplication* getApp();

private:
    void registerFileType();

    std::unique_ptr<juce::ApplicationCommandManager> commandManager_;
    std::unique_ptr<RecentFiles> recentFiles_;
    std::unique_ptr<MainMenuModel> menuModel_;
    std::unique_ptr<juce::AudioDeviceManager> audioDevices_;
    // Input that waits unseen in Xlib's queue (typed while the window opens
    // a project) reaches the window without waiting for the next key.
    std::unique_ptr<platform::xsession::QueuedEventPump> queuedInput_;
    std::unique_ptr<NerixWindow> mainWindow_;
    std::unique_ptr<support::InstanceChannel> instanceChannel_;
    bool holdsStringTable_ = false;
};

}  // namespace Nerix
