#pragma once
// The panel every dialog that makes or changes a project embeds: project
// name, location, audio device, buffer size, sample rate and number of
// tracks, and the device's control-panel button. It does no device work of
// its own: every choice goes to the AudioSetting it is bound to, which fills
// its lists. The location is kept in the preference "WorkingDirectory".
#include <studio/gui/AudioSetting.h>
#include <studio/gui/controls/FileSelectorText.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace Nerix {

class AudioSettingSlaveComponent;

// Removes the characters a project name may not carry: " \ / *.
class FilenameTextFilter : public juce::TextEditor::InputFilter {
public:
    juce::String filterNewText(juce::TextEditor&, const juce::String& newInput) override;
};

// The dialog or launcher page that shows a panel.
class IAudioSettingSlaveHolder {
public:
    virtual ~IAudioSettingSlaveHolder() = default;
    virtual bool setAudioSetting(AudioSetting* setting, int32_t fixedSampleRate) = 0;
    // The panel was bound or refreshed.
    virtual void audioSettingSlaveChanged(AudioSettingSlaveComponent& panel) = 0;
    // The location changed.
    virtual void workingDirectoryChanged(AudioSettingSlaveComponent& panel) = 0;
};

class AudioSettingSlaveComponent : public juce::Component,
                                   public juce::TextEditor::Listener,
                                   public AudioSetting::Listener,
                                   public juce::ComboBox::Listener,
                                   public juce::Button::Listener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void numberOfTracksChanged(int tracks) = 0;
        virtual void audioDeviceClosed() = 0;
    };
    class AudioDeviceComboBox : public juce::ComboBox {};

    // preferences may be null: the location is then neither read nor written.
    AudioSettingSlaveComponent(IAudioSettingSlaveHolder* holder, VPreferenceBase* preferences);
    ~AudioSettingSlaveComponent() override;

    // Binds the panel to the setting (listed once) with a fixed rate (0:
    // none); an open device at another rate is reopened at the fixed one.
    bool setAudioSetting(AudioSetting* setting, int32_t fixedSampleRate);
    AudioSetting* getAudioSetting() const { return setting_; }
    bool setSampleRate(int32_t rate);

    juce::String getWorkingDirectory() const;
    void loadWorkingDirectory();
    void saveWorkingDirectory();
    void addListener(Listener* listener) { listeners_.push_back(listener); }
    void removeListener(Listener* listener);

    juce::String getDeviceTypeName() const;
    juce::String getDeviceName() const;
    int32_t getSampleRate() const;
    juce::Array<int32_t> getAvailableSampleRates() const;

    juce::ComboBox& getDeviceTypeBox() { return typeBox_; }
    juce::TextEditor& getProjectNameEditor() { return nameEditor_; }
    FileSelectorText& getLocationField() { return location_; }
    juce::ComboBox& getDeviceBox() { return deviceBox_; }
    juce::ComboBox& getBufferSizeBox() { return bufferBox_; }
    juce::ComboBox& getSampleRateBox() { return rateBox_; }
    juce::ComboBox& getTrackCountBox() { return tracksBox_; }
    juce::TextButton& getControlPanelButton() { return controlPanelButton_; }
    juce::Label& getSampleRateLabel() { return rateLabel_; }
    juce::Label& getTrackCountLabel() { return tracksLabel_; }
    // Why the chosen device is not open, under the device list (empty: hidden).
    void showDeviceProblem(const juce::String& text);
    juce::Label& getDeviceProblemLabel() { return problemLabel_; }
    // Why no project can be made in the location, under it (empty: hidden).
    void showLocationProblem(const juce::String& text);
    juce::Label& getLocationProblemLabel() { return locationProblemLabel_; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void textEditorTextChanged(juce::TextEditor& editor) override;
    void audioSettingChanged(AudioSetting& setting) override;
    void audioDeviceClosed() override;
    void deviceListChanged(AudioSetting& setting) override;

    static bool isExistingDirectory(const juce::String& path);
    static juce::String documentsFolder();

private:
    void refresh();

    AudioSetting* setting_ = nullptr;
    IAudioSettingSlaveHolder* holder_;
    VPreferenceBase* preferences_;
    std::vector<Listener*> listeners_;
    juce::ComboBox typeBox_;
    juce::Label nameLabel_;
    juce::TextEditor nameEditor_;
    juce::Label locationLabel_;
    FileSelectorText location_{true};
    juce::Label deviceLabel_;
    AudioDeviceComboBox deviceBox_;
    juce::Label bufferLabel_;
    juce::ComboBox bufferBox_;
    juce::Label rateLabel_;
    juce::ComboBox rateBox_;
    juce::Label tracksLabel_;
    juce::ComboBox tracksBox_;
    juce::TextButton controlPanelButton_;
    juce::Label problemLabel_;
    juce::Label locationProblemLabel_;
};

}  // namespace Nerix
