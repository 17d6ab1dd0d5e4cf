/*
 * Lets the user choose the output sample rate, stores the state of the dialog's combo boxes as
 * JSON in the preferences and passes the rate to the device. The constructor fills the rate list
 * from the device, lays the stored settings over it and takes a snapshot. OK saves and applies the
 * choice, while Cancel goes back to the snapshot if the choice has changed. The control is held
 * weakly, so each use locks it and copes with its being gone.
 */
#include <controlpanel/LookAndFeel.h>
#include <controlpanel/LineBreaking.h>
#include <controlpanel/SettingsDialog.h>

#include <shared/support/QCPreference.h>

namespace QoI {

namespace {
constexpr const char* kSettingsValue = "SettingParameterJSON";
}

QCSettingComponent::QCSettingComponent(std::weak_ptr<VelumControl> control) : control_(std::move(control)) {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    label.setText(localised("VelumOutputSampleRate"), juce::dontSendNotification);
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colour(0xFFFFFFFF));
    label.setColour(juce::TextEditor::textColourId, juce::Colour(0xFF000000));
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(label);
    rateBox.setEditableText(false);
    rateBox.setJustificationType(juce::Justification::centredLeft);
    rateBox.setTextWhenNothingSelected({});
    rateBox.setTextWhenNoChoicesAvailable("(no choices)");
    rateBox.addListener(this);
    addAndMakeVisible(rateBox);
    okButton.setButtonText("OK");
    okButton.addListener(this);
    addAndMakeVisible(okButton);
    cancelButton.setButtonText("Cancel");
    cancelButton.addListener(this);
    addAndMakeVisible(cancelButton);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&label, &rateBox, &okButton, &cancelButton})
        c->setLookAndFeel(&look);
    setSize(400, 250);
    // The order matters: stored settings are applied after the device's rate and win for the boxes
    // in persisted_. The snapshot comes last, so it records what the user first sees.
    refreshOutputRates();
    loadSettings();
    snapshotText_ = rateBox.getText();
    snapshotIndex_ = rateBox.getSelectedItemIndex();
    snapshotJson_ = settingsJson();
}

QCSettingComponent::~QCSettingComponent() {
    // The look is shared and not owned by this dialog; JUCE expects no component to be using a
    // LookAndFeel when that object is destroyed.
    for (juce::Component* c : std::initializer_list<juce::Component*>{&label, &rateBox, &okButton, &cancelButton})
        c->setLookAndFeel(nullptr);
}

void QCSettingComponent::resized() {
    label.setBounds(24, 40, 184, 24);
    rateBox.setBounds(216, 40, 160, 24);
    okButton.setBounds(80, 192, 94, 32);
    cancelButton.setBounds(224, 192, 94, 32);
}

void QCSettingComponent::refreshOutputRates() {
    rateBox.clear(juce::dontSendNotification);
    rateBox.addItem("2.8224MHz/3.0720MHz", 1);
    rateBox.addItem("5.6448MHz/6.1440MHz", 2);
    rateBox.addItem("11.2896MHz/12.2880MHz", 3);
    const auto control = control_.lock();
    if (control == nullptr || !control->hasDevice()) {
        rateBox.setSelectedId(1, juce::dontSendNotification);
        return;
    }
    // A failed read gives 0, the first rate.
    const uint32_t shift = control->getDsdRateShift();
    // Item ids are the shift plus 1, because a ComboBox reserves id 0 for "nothing selected".
    // Shift 1 gives id 2, "5.6448MHz/6.1440MHz"; a shift of 3 or more gives id 0 and a selected
    // index of -1.
    rateBox.setSelectedId(shift <= 2 ? int(shift) + 1 : 0, juce::dontSendNotification);
}

// Writes two properties per box, its item texts and its selected index, keyed by the component's
// name. A box called X gives "X(Array)" and "X(Index)", so names have to differ and stay the same
// between runs. The index is -1 when nothing is selected. The objects made with new are reference
// counted and belong to the returned var.
juce::var QCSettingComponent::settingsJson() const {
    auto* boxes = new juce::DynamicObject();
    for (auto* box : persisted_) {
        juce::Array<juce::var> texts;
        for (int i = 0; i < box->getNumItems(); ++i) texts.add(box->getItemText(i));
        boxes->setProperty(box->getName() + "(Array)", texts);
        boxes->setProperty(box->getName() + "(Index)", box->getSelectedItemIndex());
    }
    auto* top = new juce::DynamicObject();
    top->setProperty("ComboBox", juce::var(boxes));
    return juce::var(top);
}

void QCSettingComponent::loadSettings() {
    auto* prefs = CUixSingleton<QCPreference>::getInstance();
    const auto text = prefs->getString(kSettingsValue, {});
    CUixSingleton<QCPreference>::release();
    juce::var json;
    // Text that does not parse leaves the boxes as refreshOutputRates() set them.
    if (juce::JSON::parse(text, json).wasOk()) applySettings(json, juce::dontSendNotification);
}

// Applies whatever parts are present. Without an array a box keeps its items, and without an index
// no selection is made. Replaced items are numbered again from 1, since getNumItems() is 0 after
// clear().
void QCSettingComponent::applySettings(const juce::var& json, juce::NotificationType notification) {
    const auto boxes = json.getProperty("ComboBox", {});
    for (auto* box : persisted_) {
        if (const auto* items = boxes.getProperty(box->getName() + "(Array)", {}).getArray()) {
            box->clear(juce::dontSendNotification);
            for (const auto& item : *items) box->addItem(item.toString(), box->getNumItems() + 1);
        }
        const auto index = boxes.getProperty(box->getName() + "(Index)", {});
        if (!index.isVoid()) box->setSelectedItemIndex(int(index), notification);
    }
}

void QCSettingComponent::saveSettings() {
    auto* prefs = CUixSingleton<QCPreference>::getInstance();
    prefs->setString(kSettingsValue, juce::JSON::toString(settingsJson(), true));
    CUixSingleton<QCPreference>::release();
}

void QCSettingComponent::closeDialog() {
    // Set before the window is told, and set even when no DialogWindow encloses this component.
    closeRequested = true;
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>()) window->closeButtonPressed();
}

void QCSettingComponent::buttonClicked(juce::Button* button) {
    if (button == &okButton) {
        saveSettings();
        const auto control = control_.lock();
        // Nothing chosen (the device answered a shift outside 0..2) writes nothing.
        if (control != nullptr && control->hasDevice() && rateBox.getSelectedItemIndex() >= 0) {
            const int chosen = rateBox.getSelectedItemIndex();
            if (control->getProcessingState()) {
                // The rate is changed with processing switched off, and processing is switched on
                // again afterwards. If the control is busy, the rate is left alone: a choice equal
                // to the current shift simply closes the dialog, and a different one brings up the
                // message.
                const int result = control->setProcessingEnabled(0);
                if (result == VelumControl::kBusy) {
                    if (uint32_t(chosen) != control->getDsdRateShift()) {
                        showPanelMessageBoxAsync(juce::MessageBoxIconType::NoIcon,
                                                 localised("CannotChangeVelumOutputSampleRate"),
                                                 localised("Message_CannotChangeVelumOutputSampleRate"), this);
                        return;  // the dialog stays open
                    }
                } else {
                    control->setDsdRateShift(uint32_t(chosen));
                    control->setProcessingEnabled(1);
                }
            } else {
                control->setDsdRateShift(uint32_t(chosen));
            }
        }
        closeDialog();
    } else if (button == &cancelButton) {
        // Both text and index are compared, and an unchanged dialog closes without touching the
        // boxes. The restore notifies, unlike the one at construction, so listeners learn that the
        // selection went back.
        if (rateBox.getText() != snapshotText_ || rateBox.getSelectedItemIndex() != snapshotIndex_)
            applySettings(snapshotJson_, juce::sendNotification);
        closeDialog();
    }
}

}  // namespace QoI
