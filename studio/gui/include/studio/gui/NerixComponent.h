#pragma once
// The main component: holds the open project, its transport engine and runs
// the commands of the main window. The views (track view, meters, transport
// buttons) are not part of it yet.
#include <studio/gui/GuiDocumentPrompts.h>
#include <studio/gui/MenuButton.h>
#include <studio/app/document/NerixDocument.h>
#include <studio/app/core/RecentFiles.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace Nerix {

class PowerManager;
class TransportManager;

class NerixComponent : public juce::Component,
                       public juce::ApplicationCommandTarget,
                       public MenuButton::Model,
                       private juce::AsyncUpdater {
public:
    // The application fills the title-bar menu.
    class MenuFiller {
    public:
        virtual ~MenuFiller() = default;
        virtual void fillApplicationMenu(juce::PopupMenu& menu) = 0;
    };

    NerixComponent(juce::ApplicationCommandManager* commands, MenuFiller* menuFiller, RecentFiles* recentFiles);
    ~NerixComponent() override;

    // ---- opening and closing projects ----
    // Opens the project file at path; a failure is told to the user, naming
    // the file and the reason.
    bool openProject(const juce::String& path);
    bool openProjectWithChooser();
    // createdByThisProgram: the project was made by this run of the program,
    // so closing it before it is recorded may remove its files. A project
    // opened from disk is never removed.
    void setDocument(std::unique_ptr<NerixDocument> document, bool createdByThisProgram);
    bool confirmCloseDocument(bool close);
    void closeDocument();
    bool stopAndCloseDocument();
    NerixDocument* getDocument() const { return document_.get(); }

    // ---- transport ----
    // The engine of the open project; the application attaches it to the
    // audio device as its callback.
    TransportManager& getTransportManager() const { return *transport_; }
    // The device the transport runs on: opened with the project's device,
    // rate and buffer size when a project opens, closed when it closes.
    void setAudioDeviceManager(juce::AudioDeviceManager* devices) { devices_ = devices; }
    // Kept awake while the transport records or plays (none: nothing is kept).
    void setPowerManager(PowerManager* power);
    // True while a stop moves the end of a take to the disk.
    bool isFinishingRecording() const { return finishingShown_; }
    // The engine's way in (any thread): sets request bits acted on by the
    // message thread.
    void postTransportRequest(int bits);
    // Acts on the transport's requests now rather than on the next message
    // loop turn.
    void handlePendingRequests() { handleUpdateNowIfNeeded(); }

    // ---- commands ----
    bool isBusy() const;
    bool performCommand(int commandId);
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override { return performCommand(info.commandID); }

    void fillMenu(juce::PopupMenu& menu) override;

    void paint(juce::Graphics& g) override;

private:
    class TransportDocument;
    class TransportOwner;

    void handleAsyncUpdate() override;
    void transportStateChanged();
    void showOpenFailure(const juce::String& path, const juce::String& reason);
    bool openAudioDevice();
    void closeAudioDevice();
    juce::String describeLoadError(NerixDocument::LoadError error) const;

    juce::ApplicationCommandManager* commands_;
    MenuFiller* menuFiller_;
    RecentFiles* recentFiles_;
    GuiDocumentPrompts prompts_;
    std::unique_ptr<NerixDocument> document_;
    bool ownsProjectFiles_ = false;
    PowerManager* power_ = nullptr;
    juce::AudioDeviceManager* devices_ = nullptr;
    bool deviceAttached_ = false;
    std::atomic<int> requests_{0};
    bool finishingShown_ = false;
    std::unique_ptr<TransportOwner> transportOwner_;
    std::unique_ptr<TransportDocument> transportDocument_;
    std::unique_ptr<TransportManager> transport_;
};

}  // namespace Nerix
