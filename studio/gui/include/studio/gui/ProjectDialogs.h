#pragma once
// The two dialogs that change an open project: its settings (only the audio
// device and its buffer size may change; the project's rate is fixed) and
// Save As (a new name for the project file inside its own folder).
#include <studio/gui/AudioSettingSlaveComponent.h>
#include <studio/gui/ModalDialogs.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class NerixDocument;

namespace Nerix {

// A fixed value drawn like a closed combo box.
class ParamLabelOnComboBox : public juce::Component {
public:
    explicit ParamLabelOnComboBox(const juce::String& text);
    void setText(const juce::String& text) { label.setText(text, juce::dontSendNotification); }
    juce::String getText() const { return label.getText(); }
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::Label label;
};

class ProjectSettingComponent : public juce::Component,
                                public CCloseConfirmer,
                                public IAudioSettingSlaveHolder,
                                public AudioSettingSlaveComponent::Listener,
                                public juce::Button::Listener {
public:
    ProjectSettingComponent();
    ~ProjectSettingComponent() override;

    // Shows the project's values and binds the panel with the project's rate
    // fixed (an open device at another rate is reopened at it). False when
    // either is missing or the binding fails.
    bool setDocument(AudioSetting* setting, NerixDocument* document);
    // Run when the panel's device closes (the main component stops its transport).
    std::function<void()> onDeviceClosed;

    bool canClose() override { return true; }
    bool setAudioSetting(AudioSetting* setting, int32_t fixedSampleRate) override;
    void audioSettingSlaveChanged(AudioSettingSlaveComponent& panel) override;
    void workingDirectoryChanged(AudioSettingSlaveComponent&) override {}
    void numberOfTracksChanged(int) override {}
    void audioDeviceClosed() override;
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    AudioSettingSlaveComponent panel;
    ParamLabelOnComboBox nameValue{"[ProjectName]"}, locationValue{"[Directory]"}, rateValue{"[FS]"},
        tracksValue{"[NoT]"};
    juce::TextButton cancelButton, okButton;

private:
    void applyAudioSettingsToDocument();
    void restoreDocumentAudioSettings();
    void finish();

    NerixDocument* document_ = nullptr;
};

class SaveAsComponent : public juce::Component,
                        public juce::TextEditor::Listener,
                        public CCloseConfirmer,
                        public juce::Button::Listener {
public:
    SaveAsComponent();
    ~SaveAsComponent() override;

    bool setDocument(NerixDocument* document);
    // The project file's new place: the project's folder, the name, ".lxprj".
    // A folder there is refused with a message; an existing file is
    // overwritten only when the user agrees.
    bool confirmTarget();

    bool canClose() override { return true; }
    void textEditorTextChanged(juce::TextEditor&) override { updateOkButton(); }
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::Label nameCaption, locationCaption;
    juce::TextEditor nameField;
    ParamLabelOnComboBox locationValue{{}};
    juce::TextButton cancelButton, okButton;

private:
    void updateOkButton() { okButton.setEnabled(nameField.getText().isNotEmpty()); }

    NerixDocument* document_ = nullptr;
};

}  // namespace Nerix
