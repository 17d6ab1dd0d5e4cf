#pragma once
// The quick launcher: the modal chooser every project comes in through. Its
// three tabs make a new project for recording, make a project from an audio
// file, or open a recent (or any other) project. OK builds the current tab's
// document and hands it to the main component behind a small "Loading"
// dialog; Cancel puts the audio device back as it was when the launcher opened.
#include <studio/gui/AudioSettingSlaveComponent.h>
#include <studio/gui/GuiDocumentPrompts.h>
#include <studio/gui/ModalDialogs.h>
#include <studio/gui/ProjectDialogs.h>
#include <studio/gui/RecentProjectTable.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CAudioFileReadBase;

namespace Nerix {

class NerixComponent;
class QuickLauncherComponent;

// A tab of the launcher.
class IQLContents {
public:
    explicit IQLContents(QuickLauncherComponent* launcher) : launcher_(launcher) {}
    virtual ~IQLContents() = default;
    virtual void activate() = 0;
    // A new document (the caller owns it), or none when the tab cannot make one.
    virtual std::unique_ptr<NerixDocument> createDocument() = 0;
    // The document's files were made by this run (closing it unrecorded may remove them).
    virtual bool makesNewProject() const { return true; }

protected:
    QuickLauncherComponent* launcher_;
};

class QLNewComponent : public juce::Component,
                       public juce::TextEditor::Listener,
                       public IQLContents,
                       public IAudioSettingSlaveHolder {
public:
    explicit QLNewComponent(QuickLauncherComponent* launcher);
    ~QLNewComponent() override;
    void activate() override;
    std::unique_ptr<NerixDocument> createDocument() override;
    void updateOkButton();

    // Also offers the number of tracks of the last new project again.
    bool setAudioSetting(AudioSetting* setting, int32_t fixedSampleRate) override;
    void audioSettingSlaveChanged(AudioSettingSlaveComponent&) override;
    void workingDirectoryChanged(AudioSettingSlaveComponent&) override;
    void textEditorTextChanged(juce::TextEditor&) override { updateOkButton(); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff3c3c3c)); }
    void resized() override;

    // "New Project", else "New Project 2", 3, ...: the first name no file or
    // folder in the location carries yet.
    static juce::String freeProjectName(const juce::String& location);
    // The project's AudioFormat for a device rate: "PCM" below the lowest
    // DSD rate (2822400 Hz), else "DSD".
    static juce::String getAudioFormatName(int deviceRate);

    AudioSettingSlaveComponent panel;
    juce::Label title;

private:
    // Offers a free name again for the location shown, unless the user typed one.
    void offerFreeName();

    GuiDocumentPrompts prompts_;
    juce::String offeredName_;
};

class QLAudioFileComponent : public juce::Component,
                             public juce::TextEditor::Listener,
                             public IQLContents,
                             public IAudioSettingSlaveHolder {
public:
    explicit QLAudioFileComponent(QuickLauncherComponent* launcher);
    ~QLAudioFileComponent() override;
    void activate() override;
    std::unique_ptr<NerixDocument> createDocument() override;
    void updateOkButton();
    void showSourceFormat();
    void clearSourceFormat();
    bool hasSource() const { return source_ != nullptr; }

    bool setAudioSetting(AudioSetting* setting, int32_t fixedSampleRate) override {
        return panel.setAudioSetting(setting, fixedSampleRate);
    }
    void audioSettingSlaveChanged(AudioSettingSlaveComponent&) override;
    void workingDirectoryChanged(AudioSettingSlaveComponent&) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff3c3c3c)); }
    void resized() override;

    AudioSettingSlaveComponent panel;
    juce::Label title, fileCaption;
    FileSelectorText fileField{false};
    ParamLabelOnComboBox rateValue{"[FS]"}, tracksValue{"[NoT]"};

private:
    std::unique_ptr<CAudioFileReadBase> source_;
    GuiDocumentPrompts prompts_;
    juce::String nameFromFile_;
};

class QLRecentComponent : public juce::Component,
                          public IQLContents,
                          public juce::Button::Listener,
                          public RecentProjectTable::Owner {
public:
    QLRecentComponent(QuickLauncherComponent* launcher, const juce::StringArray& recent, const juce::String& openPath);
    void activate() override { updateOkButton(); }
    std::unique_ptr<NerixDocument> createDocument() override;
    bool makesNewProject() const override { return false; }
    void updateOkButton();

    void recentSelectionChanged() override { updateOkButton(); }
    void recentRowDoubleClicked() override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff3c3c3c)); }
    void resized() override;

    juce::Label title, caption;
    RecentProjectTable table;
    juce::TextButton otherButton;
};

// "Loading": its first paint hands the document over, once.
class SetDocumentComponent : public juce::Component, private juce::AsyncUpdater {
public:
    SetDocumentComponent(NerixComponent* main, std::unique_ptr<NerixDocument> document, bool createdByThisProgram);
    ~SetDocumentComponent() override;
    void paint(juce::Graphics& g) override;
    void resized() override { label.setBounds(24, 38, 352, 24); }

    juce::Label label;

private:
    void handleAsyncUpdate() override;

    NerixComponent* main_;
    std::unique_ptr<NerixDocument> pending_;
    bool created_;
};

class QuickLauncherComponent : public juce::Component,
                               public CCloseConfirmer,
                               public AudioSettingSlaveComponent::Listener,
                               public juce::Button::Listener {
public:
    class QLTabbedComponent : public juce::TabbedComponent {
    public:
        QLTabbedComponent() : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop) {}
        void currentTabChanged(int index, const juce::String& name) override;
        QuickLauncherComponent* launcher = nullptr;
    };

    QuickLauncherComponent(NerixComponent* main, bool noProjectChosen);
    ~QuickLauncherComponent() override;

    bool setAudioSetting(AudioSetting* setting);
    AudioSetting* getAudioSetting() const { return setting_; }
    NerixComponent* getMainComponent() const { return main_; }
    int getCurrentTabIndex() { return tabs.getCurrentTabIndex(); }
    void performOk();
    void performCancel();
    void performOtherProjects();

    bool canClose() override { return false; }
    // The meter panel shows as many input meters as the new project will have tracks.
    void numberOfTracksChanged(int tracks) override;
    void audioDeviceClosed() override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff3c3c3c)); }
    void resized() override;

    bool noProjectChosen;
    QLTabbedComponent tabs;
    juce::TextButton okButton, cancelButton;
    QLNewComponent* newTab = nullptr;
    QLAudioFileComponent* audioFileTab = nullptr;
    QLRecentComponent* recentTab = nullptr;

private:
    void hideWindow();
    // After an opening: the keys typed meanwhile are kept for the project
    // (until this launcher goes) or, when nothing opened, dropped.
    void keepHeldKeys(bool opened);

    NerixComponent* main_;
    AudioSetting* setting_ = nullptr;
    bool holdsKeys_ = false;
};

}  // namespace Nerix
