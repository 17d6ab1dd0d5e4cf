/*
 * Shows the preferences panel and keeps two sets of values, one committed and one edited. Loading
 * fills both from the preference store; after that the boxes write only to the edited set as the
 * user changes them. OK copies the edited set over the committed one and stores it, while Cancel
 * just hides the window. Showing the panel again starts from the committed set, so unconfirmed
 * edits are dropped there. Without a preference store the panel still works, on default values,
 * and saves nothing.
 */
#include <studio/gui/PreferenceComponent.h>

#include <studio/app/core/Preference.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/Strings.h>

namespace Nerix {

namespace {

// An empty answer from getString counts as no text, so the English fallback passed by the caller
// appears instead of a blank label or item.
juce::String preferenceTextOf(const juce::String& key, const juce::String& fallback) {
    const juce::String t = getString(key);
    return t.isNotEmpty() ? t : fallback;
}

void setUpPreferenceLabel(juce::Component& parent, juce::Label& label, const juce::String& text, bool grey) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(grey ? 13.0f : 15.0f, juce::Font::plain));
    label.setEditable(false, false, false);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::Label::textColourId, juce::Colour(grey ? 0xff999999 : 0xffffffff));
    label.setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
    label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    parent.addAndMakeVisible(label);
}

// The shared look is attached by pointer, so the destructor has to detach it again. A box added
// here must also go into the list there.
void setUpBox(juce::Component& parent, juce::ComboBox& box, juce::ComboBox::Listener* listener) {
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centredLeft);
    box.setTextWhenNothingSelected({});
    box.setTextWhenNoChoicesAvailable("(no choices)");
    box.addListener(listener);
    box.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    parent.addAndMakeVisible(box);
}

void setUpPreferenceButton(juce::Component& parent, juce::TextButton& button, const juce::String& text,
                 juce::Button::Listener* listener) {
    button.setButtonText(text);
    button.addListener(listener);
    button.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    parent.addAndMakeVisible(button);
}

// Milliseconds for the peak hold items, in item order: the entry at index id - 1 belongs to that
// item id. The -1 at the end goes with "oo". Keep this in step with the item texts in the
// constructor and the limits in holdDurationChoiceId.
const int kHoldValues[] = {0, 1000, 2000, 3000, 4000, 10000, -1};

}  // namespace

PreferenceComponent::PreferenceComponent(Preference* preferences) : preferences_(preferences) {
    setUpPreferenceLabel(*this, peakIndicatorLabel, preferenceTextOf("PeakIndicatorDisplay", "Peak Indicator Mode"), false);
    setUpBox(*this, peakIndicatorBox, this);
    peakIndicatorBox.addItem(preferenceTextOf("Normal", "Normal"), 1);
    peakIndicatorBox.addItem(preferenceTextOf("Expert", "Expert"), 2);
    setUpPreferenceLabel(*this, recordingHeading, preferenceTextOf("RecTime", "During Recording:"), true);
    setUpPreferenceLabel(*this, recordingDescription,
               preferenceTextOf("RecTimeDesc", "Red...indicates input signal exceeded 0dB-SACD"), true);
    setUpPreferenceLabel(*this, playbackHeading, preferenceTextOf("PlayTime", "During Playback:"), true);
    setUpPreferenceLabel(*this, playbackDescription1, preferenceTextOf("PlayTimeDesc0", "Red...indicates clipping occurred internally"),
               true);
    setUpPreferenceLabel(*this, playbackDescription2,
               preferenceTextOf("PlayTimeDesc1", "Blue...indicates the direct output of 1-bit audio"), true);
    setUpPreferenceLabel(*this, playbackDescription3,
               preferenceTextOf("PlayTimeDesc2", "Blink...indicates delta-sigma modulation is being processed"), true);
    setUpPreferenceLabel(*this, peakHoldLabel, preferenceTextOf("PeakHoldDurationOfLevelMeter", "Peak Hold Duration of Level Meter"),
               false);
    setUpBox(*this, peakHoldBox, this);
    const char* holdTexts[] = {"0.0", "1.0", "2.0", "3.0", "4.0", "10.0", "oo"};
    // Item ids start at 1 because a ComboBox uses 0 for nothing selected. So "0.0" is id 1 and
    // "oo" is id 7.
    for (int i = 0; i < 7; ++i) peakHoldBox.addItem(holdTexts[i], i + 1);
    setUpPreferenceLabel(*this, levelMeterLabel, preferenceTextOf("LevelMeterDisplay", "Level Meter/Waveform Display"), false);
    setUpBox(*this, levelMeterBox, this);
    levelMeterBox.addItem(preferenceTextOf("DontDispDC", "Do not display DC offset"), 1);
    levelMeterBox.addItem(preferenceTextOf("Normal", "Normal"), 2);
    setUpPreferenceLabel(*this, popupHelpLabel, preferenceTextOf("PopupHelp", "Popup Help"), false);
    setUpBox(*this, popupHelpBox, this);
    popupHelpBox.addItem(preferenceTextOf("Hide", "Hide"), 1);
    popupHelpBox.addItem(preferenceTextOf("Show", "Show"), 2);
    setUpPreferenceLabel(*this, keyboardLabel, preferenceTextOf("KeyboardShortcut", "Keyboard Shortcuts"), false);
    setUpBox(*this, keyboardBox, this);
    keyboardBox.addItem(preferenceTextOf("USLayout", "US Layout"), 1);
    keyboardBox.addItem(preferenceTextOf("JISLayout", "JIS Layout"), 2);
    setUpPreferenceLabel(*this, resetWarningsLabel, preferenceTextOf("ResetWarning", "Reset Warnings On All Dialogs"), false);
    setUpPreferenceButton(*this, resetButton, preferenceTextOf("Reset", "Reset"), this);
    setUpPreferenceButton(*this, cancelButton, preferenceTextOf("Cancel", "Cancel"), this);
    setUpPreferenceButton(*this, okButton, preferenceTextOf("OK", "OK"), this);
    setSize(410, 420);
    // Loading selects items by id, so it has to come after the boxes have been filled; an id
    // without an item would select nothing.
    loadFromPreferences();
    // Taken once and not changed by a later OK, as it stands for the layout this run began with.
    startupKeyboardType_ = committed.keyboardType;
}

// Stores the committed values, not the edited ones, so choices the user never confirmed with OK
// are not written when the panel goes away.
PreferenceComponent::~PreferenceComponent() {
    saveToPreferences();
    for (auto* b : {&peakIndicatorBox, &peakHoldBox, &levelMeterBox, &popupHelpBox, &keyboardBox})
        b->setLookAndFeel(nullptr);
    for (auto* b : {&resetButton, &cancelButton, &okButton}) b->setLookAndFeel(nullptr);
}

// Picks the item at or below the stored time, since a stored value need not match an item. For
// example 2500 gives id 3 ("2.0"), 999 gives id 1, 10000 and above give id 6, and a negative value
// gives id 7.
int PreferenceComponent::holdDurationChoiceId(int ms) {
    if (ms < 0) return 7;
    if (ms < 1000) return 1;
    if (ms < 2000) return 2;
    if (ms < 3000) return 3;
    if (ms < 4000) return 4;
    if (ms < 10000) return 5;
    return 6;
}

// An id outside 1 to 7, such as 0 for no selection, gives 2000, the same default that loading
// uses. Id 6 gives 10000.
int PreferenceComponent::holdDurationOfChoice(int id) { return id >= 1 && id <= 7 ? kHoldValues[id - 1] : 2000; }

// Layout 0 is US and 1 is JIS. With nothing stored yet the language decides, so a Japanese user
// starts with JIS. The -1 is the answer when there is no store to ask.
int PreferenceComponent::storedKeyboardType() {
    return preferences_ ? preferences_->getInt(Preference::kKeyboardType, isJapanese() ? 1 : 0) : -1;
}

void PreferenceComponent::loadFromPreferences() {
    if (preferences_) {
        auto& p = *preferences_;
        // Only 1 means Expert. Reading any other number as 0 keeps the item id made from it at 1
        // or 2.
        committed.peakIndicatorType = p.getInt(Preference::kPeakIndicatorDispType, 0) == 1 ? 1 : 0;
        // Kept exactly as stored, even between two items. The box then shows the lower item while
        // the value itself survives until the user picks another.
        committed.peakHoldDurationMs = p.getInt(Preference::kMeterHoldDurationMS, 2000);
        // The stored number runs against the flag: 0 means the DC offset is hidden and anything
        // else shows it.
        committed.hideDcOffset = p.getInt(Preference::kLevelMeterDispType, 0) == 0;
        committed.showPopupHelp = p.getInt(Preference::kShowPopupHelp, 1) != 0;
        committed.keyboardType = storedKeyboardType();
    } else {
        // The defaults come from the initial values of PreferenceValues; only the keyboard layout
        // has to be worked out here, because it depends on the language.
        committed = {};
        committed.keyboardType = isJapanese() ? 1 : 0;
    }
    edited = committed;
    selectBoxes(committed, juce::sendNotificationAsync);
}

// Cancel leaves its edits in place, so they are thrown away here, before the panel is seen again.
bool PreferenceComponent::prepareToShow() {
    edited = committed;
    selectBoxes(edited, juce::sendNotificationAsync);
    return true;
}

// Writes the committed set in the same encoding that loadFromPreferences reads, and flushes once
// after the last value.
void PreferenceComponent::saveToPreferences() {
    if (!preferences_) return;
    auto& p = *preferences_;
    p.setInt(Preference::kPeakIndicatorDispType, committed.peakIndicatorType == 1 ? 1 : 0);
    p.setInt(Preference::kMeterHoldDurationMS, committed.peakHoldDurationMs);
    p.setInt(Preference::kLevelMeterDispType, committed.hideDcOffset ? 0 : 1);
    p.setInt(Preference::kShowPopupHelp, committed.showPopupHelp ? 1 : 0);
    p.setInt(Preference::kKeyboardType, committed.keyboardType);
    p.flush();
}

// Turns values into item ids, mostly by adding 1. The expert lines are set directly because a box
// whose selection does not change sends no notification. The last three boxes are set silently, so
// comboBoxChanged hears of them only when the user chooses.
void PreferenceComponent::selectBoxes(const PreferenceValues& v, juce::NotificationType layoutNotification) {
    showExpertLines(v.peakIndicatorType == 1);
    peakIndicatorBox.setSelectedId(v.peakIndicatorType + 1, layoutNotification);
    keyboardBox.setSelectedId(v.keyboardType + 1, layoutNotification);
    peakHoldBox.setSelectedId(holdDurationChoiceId(v.peakHoldDurationMs), juce::dontSendNotification);
    levelMeterBox.setSelectedId(v.hideDcOffset ? 1 : 2, juce::dontSendNotification);
    popupHelpBox.setSelectedId(v.showPopupHelp ? 2 : 1, juce::dontSendNotification);
}

void PreferenceComponent::showExpertLines(bool on) {
    playbackDescription2.setVisible(on);
    playbackDescription3.setVisible(on);
}

// Changes the edited set only. With 2500 ms stored, the hold box shows id 3: a report of id 3
// leaves 2500 alone, while id 4 replaces it with 3000.
void PreferenceComponent::comboBoxChanged(juce::ComboBox* box) {
    const int id = box->getSelectedId();
    if (box == &peakIndicatorBox) {
        edited.peakIndicatorType = id - 1;
        showExpertLines(id == 2);
    } else if (box == &peakHoldBox) {
        // Only a choice the user makes replaces a stored value between the items.
        if (id != holdDurationChoiceId(edited.peakHoldDurationMs)) edited.peakHoldDurationMs = holdDurationOfChoice(id);
    } else if (box == &levelMeterBox) {
        edited.hideDcOffset = id == 1;
    } else if (box == &popupHelpBox) {
        edited.showPopupHelp = id == 2;
    } else if (box == &keyboardBox) {
        edited.keyboardType = id - 1;
    }
}

void PreferenceComponent::buttonClicked(juce::Button* button) {
    // Works only while the panel is the direct child of a DocumentWindow; under any other parent
    // nothing is hidden.
    auto hide = [this] {
        if (auto* window = dynamic_cast<juce::DocumentWindow*>(getParentComponent())) window->setVisible(false);
    };
    if (button == &cancelButton) {
        hide();
    } else if (button == &okButton) {
        // The key bindings follow the layout the program started with.
        const bool restartDue = preferences_ == nullptr || startupKeyboardType_ != edited.keyboardType;
        // The comparison is with the layout at startup, not the last one confirmed. Switching to
        // JIS, pressing OK, then switching back to US and pressing OK brings no second notice if
        // the run began with US.
        if (restartDue)
            showMessageBox({}, preferenceTextOf("Message_NeedToRestart",
                                      "The keyboard type setting becomes effective after restarting Lumivex Studio."));
        // Has to come before the save, which writes the committed set.
        committed = edited;
        saveToPreferences();
        hide();
    }
}

void PreferenceComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void PreferenceComponent::resized() {
    peakIndicatorLabel.setBounds(16, 20, 212, 24);
    peakIndicatorBox.setBounds(235, 20, 155, 24);
    const bool ja = isJapanese();
    // Japanese headings are narrower and start further right. In both cases the description begins
    // where the heading ends (64 + 56 = 120, 30 + 84 = 114) and finishes at x = 370.
    const int l = ja ? 64 : 30, lw = ja ? 56 : 84, r = ja ? 120 : 114, rw = ja ? 250 : 256;
    recordingHeading.setBounds(l, 52, lw, 24);
    recordingDescription.setBounds(r, 52, rw, 24);
    playbackHeading.setBounds(l, 74, lw, 24);
    playbackDescription1.setBounds(r, 74, rw, 24);
    playbackDescription2.setBounds(r, 96, rw, 24);
    playbackDescription3.setBounds(r, 118, rw, 24);
    juce::Label* labels[] = {&peakHoldLabel, &levelMeterLabel, &popupHelpLabel, &keyboardLabel, &resetWarningsLabel};
    juce::Component* controls[] = {&peakHoldBox, &levelMeterBox, &popupHelpBox, &keyboardBox, &resetButton};
    // Labels and controls are paired by position in the two arrays. Rows are 40 apart, from y =
    // 160 to y = 320, so the last ends at 344, above the buttons at 380.
    for (int i = 0; i < 5; ++i) {
        labels[i]->setBounds(16, 160 + 40 * i, 212, 24);
        controls[i]->setBounds(235, 160 + 40 * i, 155, 24);
    }
    cancelButton.setBounds(30, 380, 140, 24);
    okButton.setBounds(240, 380, 140, 24);
}

}  // namespace Nerix
