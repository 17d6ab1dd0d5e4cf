#pragma once
// The Preferences dialog and the keeper of five preferences for the whole
// run: peak-indicator mode, peak-hold time, DC offset hidden, pop-up help and
// keyboard layout. The main component keeps one instance, calls
// prepareToShow before each showing and reads `committed` afterwards.
#include <studio/gui/ModalDialogs.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

class Preference;

class PreferenceComponent : public juce::Component,
                            public juce::Button::Listener,
                            public juce::ComboBox::Listener,
                            public CCloseConfirmer {
public:
    struct PreferenceValues {
        int peakIndicatorType = 0;  // 0 Normal, 1 Expert
        int peakHoldDurationMs = 2000;  // -1 holds for ever
        bool hideDcOffset = true;
        bool showPopupHelp = true;
        int keyboardType = 0;  // 0 US, 1 JIS
    };

    // preferences: the store to read and write; null keeps the values in memory only.
    explicit PreferenceComponent(Preference* preferences);
    ~PreferenceComponent() override;

    void loadFromPreferences();
    bool prepareToShow();
    // Writes the committed values; done at once when OK confirms them, so a
    // run that does not end normally keeps them too.
    void saveToPreferences();

    // The peak-hold box's item for a value in milliseconds.
    static int holdDurationChoiceId(int ms);
    static int holdDurationOfChoice(int id);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;
    bool canClose() override { return true; }

    PreferenceValues committed, edited;

    juce::Label peakIndicatorLabel, recordingHeading, recordingDescription, playbackHeading, playbackDescription1,
        playbackDescription2, playbackDescription3, peakHoldLabel, levelMeterLabel, popupHelpLabel, keyboardLabel,
        resetWarningsLabel;
    juce::ComboBox peakIndicatorBox, peakHoldBox, levelMeterBox, popupHelpBox, keyboardBox;
    juce::TextButton resetButton, cancelButton, okButton;

private:
    void selectBoxes(const PreferenceValues& v, juce::NotificationType layoutNotification);
    void showExpertLines(bool on);
    int storedKeyboardType();

    Preference* preferences_;
    // The layout in effect since start: key bindings change only with a restart.
    int startupKeyboardType_ = 0;
};

}  // namespace Nerix
