/*
 * Runs two dialogs that act on the open project: its audio settings and Save As. The settings
 * dialog lends the shared AudioSetting to an embedded panel with the sample rate fixed to the
 * project's, and each change the panel reports decides whether OK is available. OK copies the
 * device choice into the document, while Cancel brings back the device the document names; both
 * then release the fixed rate and hide the window. Save As checks the target file, asks before
 * overwriting and then renames the document. Both dialogs need setDocument before they can do
 * anything, and both keep a plain pointer to a document they do not own.
 */
#include <studio/gui/ProjectDialogs.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/Strings.h>
#include <studio/gui/TextFormat.h>

#include <studio/app/core/Preference.h>
#include <studio/app/document/NerixDocument.h>

namespace Nerix {

namespace {

// Does nothing unless the direct parent is a DocumentWindow, so the dialogs here must be the
// window's own content and not nested deeper.
void hideDialogWindowOf(juce::Component& c) {
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(c.getParentComponent())) window->setVisible(false);
}

void setUpDialogButton(juce::Component& parent, juce::TextButton& button, const juce::String& text,
                 juce::Button::Listener* listener) {
    button.setButtonText(text);
    button.addListener(listener);
    button.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    parent.addAndMakeVisible(button);
}

// Attaches the shared look to the caption, so the owner's destructor has to detach it, as it does
// for buttons and fields.
void setUpDialogCaption(juce::Component& parent, juce::Label& label, const juce::String& text) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(15.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setLookAndFeel(&LookAndFeels::getInstance().getLookAndFeel());
    parent.addAndMakeVisible(label);
}

}  // namespace

// ---------------------------------------------------------------- ParamLabelOnComboBox

ParamLabelOnComboBox::ParamLabelOnComboBox(const juce::String& text) {
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(15.0f));
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    addAndMakeVisible(label);
}

void ParamLabelOnComboBox::paint(juce::Graphics& g) {
    // Uses the combo box background colour of the current look, so the label matches a box it is
    // laid on.
    g.fillAll(getLookAndFeel().findColour(juce::ComboBox::backgroundColourId));
}

void ParamLabelOnComboBox::resized() { label.setBounds(9, 1, getWidth() - 9, getHeight() - 1); }

// ---------------------------------------------------------------- project settings

ProjectSettingComponent::ProjectSettingComponent() : panel(this, &Preference::getInstance()) {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    addAndMakeVisible(panel);
    for (auto* value : {&nameValue, &locationValue, &rateValue, &tracksValue}) {
        value->setLookAndFeel(&look);
        // Disabled because these fields only display. They are added after the panel and so lie in
        // front of it, covering its rows.
        value->setEnabled(false);
        addAndMakeVisible(*value);
    }
    // Only the device and its buffer size may change: the other rows show values.
    panel.getLocationField().setVisible(false);
    // rateValue shows the rate in its place; the box still exists, as it belongs to the panel.
    panel.getSampleRateBox().setVisible(false);
    panel.getTrackCountBox().setEnabled(false);
    panel.addListener(this);
    setUpDialogButton(*this, cancelButton, getString("Cancel"), this);
    setUpDialogButton(*this, okButton, getString("OK"), this);
    setSize(700, 300);
}

ProjectSettingComponent::~ProjectSettingComponent() {
    // Undone before the members are destroyed, so the panel cannot report to a half-destroyed
    // dialog.
    panel.removeListener(this);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&nameValue, &locationValue, &rateValue,
                                                                       &tracksValue, &cancelButton, &okButton})
        c->setLookAndFeel(nullptr);
}

// Returns false and changes nothing when either pointer is null. The document must stay alive for
// as long as the dialog can be used, since the buttons and the panel's reports work on it.
bool ProjectSettingComponent::setDocument(AudioSetting* setting, NerixDocument* document) {
    if (setting == nullptr || document == nullptr) return false;
    document_ = document;
    // Item ids are half the track count, as tracks come in pairs: 8 tracks select id 4.
    panel.getTrackCountBox().setSelectedId(document->getNumberOfTracks() / 2, juce::sendNotificationAsync);
    nameValue.setText(document->getProjectName());
    locationValue.setText(document->getDocumentDirectory());
    rateValue.setText(formatSampleRate(document->getAudioDeviceFS(), true));
    tracksValue.setText(juce::String(document->getNumberOfTracks()));
    // Off before the panel receives the setting, so that a report from the panel can switch it on.
    // Done afterwards, this line could undo that.
    okButton.setEnabled(false);
    return setAudioSetting(setting, document->getAudioDeviceFS());
}

bool ProjectSettingComponent::setAudioSetting(AudioSetting* setting, int32_t fixedSampleRate) {
    return panel.setAudioSetting(setting, fixedSampleRate);
}

// Called for changes in the panel. It does nothing until both a setting and a document are known,
// then lets OK through only for an open device that offers the project's rate.
void ProjectSettingComponent::audioSettingSlaveChanged(AudioSettingSlaveComponent& p) {
    auto* setting = p.getAudioSetting();
    if (setting == nullptr || document_ == nullptr) return;
    // OK stays off without a device, so the project's device is never
    // replaced by none (the device list's "---" closes the device).
    if (!setting->hasOpenDevice()) {
        okButton.setEnabled(false);
        return;
    }
    const bool offered = p.getAvailableSampleRates().contains(document_->getAudioDeviceFS());
    // A device that cannot run at the project's rate is not left selected: the box goes to item id
    // 1. A project at 2822400 Hz with a device offering only 44100 and 48000 ends here, with OK
    // off.
    if (!offered) p.getDeviceBox().setSelectedId(1, juce::sendNotificationAsync);
    okButton.setEnabled(offered);
}

void ProjectSettingComponent::audioDeviceClosed() {
    if (onDeviceClosed) onDeviceClosed();
}

void ProjectSettingComponent::applyAudioSettingsToDocument() {
    if (document_ == nullptr) return;
    document_->setAudioDeviceType(panel.getDeviceTypeName());
    document_->setAudioDeviceName(panel.getDeviceName());
    auto* setting = panel.getAudioSetting();
    auto* device = setting != nullptr ? setting->getCurrentDevice() : nullptr;
    // Without a current device the size is recorded as 0, and restoreDocumentAudioSettings uses
    // the same convention when it compares.
    document_->setAudioDeviceBufferSize(device != nullptr ? device->getCurrentBufferSizeSamples() : 0);
    if (setting != nullptr) setting->saveSettings();
}

// Choices in the panel act on the real device at once, so Cancel has to put the project's device
// back. It is reopened only if name, buffer size or rate differs, which spares an interruption
// when nothing changed. With no device open the size counts as 0, which differs from any real size
// and leads to reopening.
void ProjectSettingComponent::restoreDocumentAudioSettings() {
    auto* setting = panel.getAudioSetting();
    if (document_ == nullptr || setting == nullptr) return;
    auto* device = setting->getCurrentDevice();
    const int bufferSize = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
    if (panel.getDeviceName() != document_->getAudioDeviceName() ||
        bufferSize != document_->getAudioDeviceBufferSize() || panel.getSampleRate() != document_->getAudioDeviceFS())
        setting->openDeviceWithRate(document_->getAudioDeviceName(), document_->getAudioDeviceBufferSize(),
                                    document_->getAudioDeviceFS());
}

void ProjectSettingComponent::finish() {
    // The fixed rate sits in the AudioSetting, which other dialogs use too, and would outlast this
    // one. 0 means no fixed rate; the launcher passes the same value for its tabs.
    if (auto* setting = panel.getAudioSetting()) setting->fixedSampleRate = 0;
    hideDialogWindowOf(*this);
}

// The document is updated, or its device restored, before finish, so the device is reopened while
// the project's rate is still fixed.
void ProjectSettingComponent::buttonClicked(juce::Button* button) {
    if (button == &okButton) {
        applyAudioSettingsToDocument();
        finish();
    } else if (button == &cancelButton) {
        restoreDocumentAudioSettings();
        finish();
    }
}

void ProjectSettingComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void ProjectSettingComponent::resized() {
    panel.setBounds(16, 8, 632, 240);
    // The value fields follow the panel's rows, 40 apart. The gap at y = 96 and y = 136 leaves the
    // rows that can still be changed uncovered.
    nameValue.setBounds(160, 16, 480, 24);
    locationValue.setBounds(160, 56, 480, 24);
    rateValue.setBounds(160, 176, 480, 24);
    tracksValue.setBounds(160, 216, 480, 24);
    cancelButton.setBounds(324, 262, 140, 24);
    okButton.setBounds(500, 262, 140, 24);
}

// ---------------------------------------------------------------- Save As

SaveAsComponent::SaveAsComponent() {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    setUpDialogCaption(*this, nameCaption, "Project Name");
    nameCaption.setText(getString("ProjectName"), juce::dontSendNotification);
    nameField.setMultiLine(false);
    nameField.setReturnKeyStartsNewLine(false);
    // The editor takes ownership of the filter because of the true, so nothing here deletes it.
    nameField.setInputFilter(new FilenameTextFilter, true);
    nameField.setLookAndFeel(&look);
    nameField.addListener(this);
    addAndMakeVisible(nameField);
    setUpDialogCaption(*this, locationCaption, "Working Directory");
    locationCaption.setText(getString("WorkingDirectory"), juce::dontSendNotification);
    locationValue.setLookAndFeel(&look);
    locationValue.setEnabled(false);
    addAndMakeVisible(locationValue);
    setUpDialogButton(*this, cancelButton, getString("Cancel"), this);
    setUpDialogButton(*this, okButton, getString("OK"), this);
    setSize(700, 140);
}

SaveAsComponent::~SaveAsComponent() {
    nameField.removeListener(this);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&nameCaption, &locationCaption, &nameField,
                                                                       &locationValue, &cancelButton, &okButton})
        c->setLookAndFeel(nullptr);
}

// Starts from the current project name, fully selected so that typing replaces it. The document is
// stored first because the text change is announced to listeners.
bool SaveAsComponent::setDocument(NerixDocument* document) {
    if (document == nullptr) return false;
    document_ = document;
    nameField.setText(document->getProjectName(), true);
    nameField.selectAll();
    locationValue.setText(document->getDocumentDirectory());
    updateOkButton();
    return true;
}

// Answers whether the rename may go ahead. The target is a file beside the present one: folder
// /a/b and name Take give /a/b/Take.lxprj. The folder test comes first because exists() is also
// true for a folder, and a folder must not lead to the overwrite question.
bool SaveAsComponent::confirmTarget() {
    if (document_ == nullptr) return false;
    const juce::File target(document_->getDocumentDirectory() + "/" + nameField.getText() + ".lxprj");
    if (target.isDirectory()) {
        showMessageBox(getString("ErrMsg_SameNameDirectoryExists"), {});
        return false;
    }
    if (!target.exists()) return true;
    OKCancelComponent question;
    question.setOkCancelMessage(getString("Message_SameNamedFileExists"), getString("Message_WouldYouLikeToOverwrite"));
    showModalDialog({}, &question, nullptr, juce::Colour(kDialogBackground), true);
    // Only a result of 1 allows overwriting; closing the question in any other way leaves the
    // existing file alone.
    return question.result == 1;
}

void SaveAsComponent::buttonClicked(juce::Button* button) {
    if (button == &okButton) {
        // A refused target leaves the dialog open with the name still in the field, so the user
        // can try another.
        if (document_ == nullptr || !confirmTarget()) return;
        document_->rename(nameField.getText());
        hideDialogWindowOf(*this);
    } else if (button == &cancelButton) {
        hideDialogWindowOf(*this);
    }
}

void SaveAsComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void SaveAsComponent::resized() {
    nameCaption.setBounds(24, 16, 128, 24);
    nameField.setBounds(160, 16, 480, 24);
    locationCaption.setBounds(24, 56, 128, 24);
    locationValue.setBounds(160, 56, 480, 24);
    cancelButton.setBounds(324, 102, 140, 24);
    okButton.setBounds(500, 102, 140, 24);
}

}  // namespace Nerix
