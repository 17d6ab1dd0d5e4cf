/*
 * Builds a settings panel for project name, working folder, audio device, buffer size, sample rate
 * and track count, and passes the user's choices on. The device side is left to an attached
 * AudioSetting: refresh() hands it the panel, changed boxes are forwarded to it, and its change
 * callbacks lead back to refresh(). The track box bypasses it and goes straight to the registered
 * listeners. The working folder is kept in the preferences and stored again at each text change.
 * Until setAudioSetting() has supplied a setting, the device paths do nothing or return defaults.
 */
#include <studio/gui/AudioSettingSlaveComponent.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/Strings.h>

#include <shared/support/VPreferenceBase.h>
#include <studio/app/core/Preference.h>
#include <studio/app/document/NerixDocument.h>

#include <sys/stat.h>

#include <algorithm>

namespace Nerix {

// Drops every character found in kFileNameMarks and keeps the rest, so a pasted name with one bad
// mark still arrives. JUCE runs the filter on typed and pasted text, not on text set through
// setText().
juce::String FilenameTextFilter::filterNewText(juce::TextEditor&, const juce::String& newInput) {
    return newInput.removeCharacters(NerixDocument::kFileNameMarks);
}

// Both pointers may be null, since each use of them is guarded by a test.
AudioSettingSlaveComponent::AudioSettingSlaveComponent(IAudioSettingSlaveHolder* holder, VPreferenceBase* preferences)
    : holder_(holder), preferences_(preferences) {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    auto setUpBox = [&](juce::ComboBox& box, bool shared) {
        box.setEditableText(false);
        box.setJustificationType(juce::Justification::centredLeft);
        box.setTextWhenNothingSelected({});
        box.setTextWhenNoChoicesAvailable("(no choices)");
        box.addListener(this);
        // typeBox_ is the one box set up with false; it keeps the inherited look, so the
        // destructor has nothing to clear on it.
        if (shared) box.setLookAndFeel(&look);
    };
    auto setUpLabel = [](juce::Label& label, const char* key) {
        label.setText(getString(key), juce::dontSendNotification);
        label.setFont(juce::Font(15.0f, juce::Font::plain));
        label.setJustificationType(juce::Justification::centredLeft);
        label.setEditable(false, false, false);
        label.setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
        label.setColour(juce::TextEditor::textColourId, juce::Colour(0xff000000));
        label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    };

    addAndMakeVisible(typeBox_);
    setUpBox(typeBox_, false);
    addAndMakeVisible(nameLabel_);
    setUpLabel(nameLabel_, "ProjectName");
    addAndMakeVisible(nameEditor_);
    nameEditor_.setMultiLine(false);
    nameEditor_.setReturnKeyStartsNewLine(false);
    nameEditor_.setReadOnly(false);
    nameEditor_.setScrollbarsShown(true);
    nameEditor_.setCaretVisible(true);
    nameEditor_.setPopupMenuEnabled(true);
    // The true passes ownership of the filter to the editor, which deletes it.
    nameEditor_.setInputFilter(new FilenameTextFilter, true);
    nameEditor_.setLookAndFeel(&look);
    addAndMakeVisible(locationLabel_);
    setUpLabel(locationLabel_, "WorkingDirectory");
    addAndMakeVisible(deviceLabel_);
    setUpLabel(deviceLabel_, "AudioDevice");
    addAndMakeVisible(deviceBox_);
    setUpBox(deviceBox_, true);
    addAndMakeVisible(bufferLabel_);
    setUpLabel(bufferLabel_, "BufferSize");
    addAndMakeVisible(bufferBox_);
    setUpBox(bufferBox_, true);
    addAndMakeVisible(rateLabel_);
    setUpLabel(rateLabel_, "SampleRate");
    addAndMakeVisible(rateBox_);
    setUpBox(rateBox_, true);
    addAndMakeVisible(tracksLabel_);
    setUpLabel(tracksLabel_, "NumberOfTracks");
    addAndMakeVisible(tracksBox_);
    setUpBox(tracksBox_, true);
    // Ids start at 1 because JUCE keeps 0 for "nothing selected". Id 3 shows "6 TRACKS", and
    // comboBoxChanged() doubles the id again to get the count.
    for (int i = 1; i <= 4; ++i) tracksBox_.addItem(juce::String(2 * i) + " TRACKS", i);
    addAndMakeVisible(location_);
    addAndMakeVisible(controlPanelButton_);
    controlPanelButton_.setButtonText(getString("Button_ShowControlPanel"));
    controlPanelButton_.addListener(this);
    controlPanelButton_.setLookAndFeel(&look);

    // Added hidden; the two show...Problem() methods reveal a label once it has text.
    for (auto* label : {&problemLabel_, &locationProblemLabel_}) {
        addChildComponent(*label);
        label->setFont(juce::Font(12.0f, juce::Font::plain));
        label->setJustificationType(juce::Justification::centredLeft);
        label->setColour(juce::Label::textColourId, juce::Colour(0xffff7060));
        label->setMinimumHorizontalScale(0.7f);
    }

    // Undoes the visibility given by addAndMakeVisible() above. The box stays a child with its
    // listener, so a change of its selection still reaches the setting.
    typeBox_.setVisible(false);
    location_.getEditor().addListener(this);
    setSize(632, 240);
    loadWorkingDirectory();
}

// Unregisters the panel from the setting, which would otherwise keep a pointer to a destroyed
// listener.
AudioSettingSlaveComponent::~AudioSettingSlaveComponent() {
    if (setting_ != nullptr) setting_->removeListener(this);
    location_.getEditor().removeListener(this);
    // The look is shared and not owned here, so each control that was given it lets go before it
    // is destroyed. A control newly given the look belongs in this list too.
    for (juce::Component* c : std::initializer_list<juce::Component*>{&nameEditor_, &deviceBox_, &bufferBox_, &rateBox_,
                                                                       &tracksBox_, &controlPanelButton_})
        c->setLookAndFeel(nullptr);
}

// A null setting is refused and the present one stays attached. A fixedSampleRate of 0 means that
// no rate is forced.
bool AudioSettingSlaveComponent::setAudioSetting(AudioSetting* setting, int32_t fixedSampleRate) {
    if (setting == nullptr) return false;
    if (setting_ != nullptr && setting_ != setting) setting_->removeListener(this);
    setting_ = setting;
    // Removing before adding keeps the panel registered just once when the same setting is passed
    // again.
    setting_->removeListener(this);
    setting_->addListener(this);
    setting_->fixedSampleRate = fixedSampleRate;
    // Reopens only an open device that runs at another rate, keeping its name and buffer size. A
    // device at 2822400 with a fixed rate of 5644800 is reopened; with a fixed rate of 0 it is
    // left alone.
    if (auto* device = setting_->getCurrentDevice();
        fixedSampleRate != 0 && device != nullptr && device->getCurrentSampleRate() != fixedSampleRate)
        setting_->openDeviceWithRate(device->getName(), device->getCurrentBufferSizeSamples(), fixedSampleRate);
    refresh();
    return true;
}

// Goes through a reopening of the current device by name. The buffer size is carried over, or
// passed as 0 when no device is open.
bool AudioSettingSlaveComponent::setSampleRate(int32_t rate) {
    if (setting_ == nullptr) return false;
    auto* device = setting_->getCurrentDevice();
    return setting_->openDeviceWithRate(setting_->getCurrentDeviceName(),
                                        device != nullptr ? device->getCurrentBufferSizeSamples() : 0, rate);
}

void AudioSettingSlaveComponent::refresh() {
    if (setting_ == nullptr) return;
    // The panel is brought up to date before the holder is told, so the holder can read the new
    // state from it.
    setting_->refreshPanel(*this);
    if (holder_ != nullptr) holder_->audioSettingSlaveChanged(*this);
}

// ---------------------------------------------------------------- location

bool AudioSettingSlaveComponent::isExistingDirectory(const juce::String& path) {
    // stat() follows symbolic links, so a link to a folder counts as a folder, while a plain file
    // is turned down by S_ISDIR.
    struct stat info {};
    return path.isNotEmpty() && ::stat(path.toRawUTF8(), &info) == 0 && S_ISDIR(info.st_mode);
}

juce::String AudioSettingSlaveComponent::documentsFolder() {
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getFullPathName();
}

// Falls back to the documents folder while the text names no existing folder, for instance halfway
// through typing. Neither the editor nor the preference is changed by that.
juce::String AudioSettingSlaveComponent::getWorkingDirectory() const {
    const juce::String text = location_.getPath();
    return isExistingDirectory(text) ? text : documentsFolder();
}

void AudioSettingSlaveComponent::loadWorkingDirectory() {
    if (preferences_ == nullptr) return;
    juce::String folder = preferences_->getString(Preference::kWorkingDirectory, {});
    if (!isExistingDirectory(folder)) folder = documentsFolder();
    // The false suppresses the change message. Otherwise textEditorTextChanged() would write the
    // fallback folder over the stored one.
    location_.getEditor().setText(folder, false);
}

// Stores the path untested; loadWorkingDirectory() tests it when reading it back.
void AudioSettingSlaveComponent::saveWorkingDirectory() {
    if (preferences_ != nullptr) preferences_->setString(Preference::kWorkingDirectory, location_.getPath());
}

// Removes all entries equal to the pointer; an unknown listener changes nothing.
void AudioSettingSlaveComponent::removeListener(Listener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

// ---------------------------------------------------------------- queries

juce::String AudioSettingSlaveComponent::getDeviceTypeName() const {
    return setting_ != nullptr ? setting_->getCurrentDeviceTypeName() : juce::String();
}

juce::String AudioSettingSlaveComponent::getDeviceName() const {
    return setting_ != nullptr ? setting_->getCurrentDeviceName() : juce::String();
}

// Callers have to tell two cases apart: 2822400 is the default without a setting, while 0 means
// that a setting exists but no device is open.
int32_t AudioSettingSlaveComponent::getSampleRate() const {
    if (setting_ == nullptr) return 2822400;
    auto* device = setting_->getCurrentDevice();
    return device != nullptr ? static_cast<int32_t>(device->getCurrentSampleRate()) : 0;
}

juce::Array<int32_t> AudioSettingSlaveComponent::getAvailableSampleRates() const {
    return setting_ != nullptr ? setting_->getAvailableSampleRates() : juce::Array<int32_t>();
}

// ---------------------------------------------------------------- callbacks

void AudioSettingSlaveComponent::comboBoxChanged(juce::ComboBox* box) {
    // Handled ahead of the null test below, so track changes get through without a setting.
    if (box == &tracksBox_) {
        const int tracks = tracksBox_.getSelectedId() * 2;
        // Loops over a copy, so a listener may remove itself during the call without upsetting the
        // iteration. One removed by another listener is still called in this round and must stay
        // alive until it ends.
        for (auto* l : std::vector<Listener*>(listeners_)) l->numberOfTracksChanged(tracks);
        return;
    }
    if (setting_ == nullptr) return;
    if (box == &typeBox_)
        setting_->deviceTypeSelectionChanged(*this);
    else if (box == &deviceBox_)
        setting_->deviceSelectionChanged(*this);
    else if (box == &bufferBox_ || box == &rateBox_)
        setting_->applyPanelSelection(*this);
}

void AudioSettingSlaveComponent::buttonClicked(juce::Button* button) {
    if (button != &controlPanelButton_ || setting_ == nullptr) return;
    // The returned text is empty when there is nothing to report.
    const juce::String problem = setting_->showControlPanel();
    if (problem.isNotEmpty()) showMessageBox({}, problem);
}

void AudioSettingSlaveComponent::textEditorTextChanged(juce::TextEditor& editor) {
    if (&editor != &location_.getEditor()) return;
    // Saved first, so that the holder finds the new folder in the preferences when it is called.
    saveWorkingDirectory();
    if (holder_ != nullptr) holder_->workingDirectoryChanged(*this);
}

void AudioSettingSlaveComponent::audioSettingChanged(AudioSetting&) { refresh(); }
void AudioSettingSlaveComponent::deviceListChanged(AudioSetting&) { refresh(); }

// Passes the event on to the panel's own listeners, again over a copy.
void AudioSettingSlaveComponent::audioDeviceClosed() {
    for (auto* l : std::vector<Listener*>(listeners_)) l->audioDeviceClosed();
}

void AudioSettingSlaveComponent::showDeviceProblem(const juce::String& text) {
    problemLabel_.setText(text, juce::dontSendNotification);
    // The label squeezes long text and may cut it, so the tooltip carries the whole message. Empty
    // text hides the label.
    problemLabel_.setTooltip(text);
    problemLabel_.setVisible(text.isNotEmpty());
}

void AudioSettingSlaveComponent::showLocationProblem(const juce::String& text) {
    locationProblemLabel_.setText(text, juce::dontSendNotification);
    locationProblemLabel_.setVisible(text.isNotEmpty());
}

// ---------------------------------------------------------------- look

void AudioSettingSlaveComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

// Rows start 40 pixels apart and are 24 high, which leaves gaps of 16 for the problem labels: the
// device row ends at 88 + 24 = 112, and its label fills 112 to 128, where the buffer row starts.
// Moving a row means moving its label as well.
void AudioSettingSlaveComponent::resized() {
    nameLabel_.setBounds(8, 8, 128, 24);
    nameEditor_.setBounds(144, 8, 480, 24);
    locationLabel_.setBounds(8, 48, 128, 24);
    location_.setBounds(144, 48, 480, 24);
    locationProblemLabel_.setBounds(140, 72, 488, 16);  // in the gap below the location
    deviceLabel_.setBounds(8, 88, 128, 24);
    deviceBox_.setBounds(144, 88, 480, 24);
    problemLabel_.setBounds(140, 112, 488, 16);  // in the gap below the device list
    bufferLabel_.setBounds(8, 128, 128, 24);
    bufferBox_.setBounds(144, 128, 264, 24);
    controlPanelButton_.setBounds(432, 128, 192, 24);
    rateLabel_.setBounds(8, 168, 128, 24);
    rateBox_.setBounds(144, 168, 480, 24);
    tracksLabel_.setBounds(8, 208, 128, 24);
    tracksBox_.setBounds(144, 208, 480, 24);
    typeBox_.setBounds(473, 236, 150, 24);
}

}  // namespace Nerix
