/*
 * Shows and drives the processing tab: the enable and bypass switches, preset and setlist choices,
 * level slider, three EQ knobs and peak meter. User changes go through the listener callbacks to
 * VelumControl, and values read back are put into the controls without notification, so that
 * showing a value does not send it again. Timers look for devices and a running service, feed the
 * meter and delay the first read of a new device. The control object is held weakly, so each
 * method that uses it locks it first and does without it when it is gone. Setlists store the
 * control values and are applied through the same sending path.
 */
#include <controlpanel/ImageResourceManager.h>
#include <controlpanel/LineBreaking.h>
#include <controlpanel/LookAndFeel.h>
#include <controlpanel/VelumView.h>

#include <mastrix/chain/PresetRows.h>
#include <platform/devsim/Daemon.h>
#include <platform/win32/DeviceIo.h>

namespace QoI {

QCPictureSwitch::QCPictureSwitch(const juce::String& name, juce::String onPicture, juce::String offPicture)
    : juce::TextButton(name), onPicture_(std::move(onPicture)), offPicture_(std::move(offPicture)) {
    setOpaque(false);
}

// The picture follows the public member on, not the toggle state of juce::Button, so code that
// changes it has to call repaint() itself.
void QCPictureSwitch::paintButton(juce::Graphics& g, bool, bool) {
    const auto image = ImageResourceManager::getInstance()->getImage(on ? onPicture_ : offPicture_);
    if (!image.isValid()) return;
    g.setOpacity(isEnabled() ? 1.0f : 0.4f);
    g.drawImageAt(image, 0, 0);
}

namespace {

void styleCombo(QCComboBox& box, const juce::String& nothingText, const juce::String& noChoicesText) {
    box.setJustificationType(juce::Justification::centred);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF44B0D3));
    box.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    box.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xFF5DEFF9));
    box.setColour(juce::ComboBox::buttonColourId, juce::Colour(0xFF44B0D3));
    box.setTextWhenNothingSelected(nothingText);
    box.setTextWhenNoChoicesAvailable(noChoicesText);
}

// Whether a device machine is there to list devices: the device daemon's (or
// one in this process).
bool machineReachable() {
    return platform::win32::deviceNamespace() != nullptr && !platform::devsim::daemonConnectionLost();
}

void styleKnob(QCKnob& knob) {
    knob.setRange(-10.0, 10.0, 0.01);
    knob.setSkewFactor(0.39);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 40, 20);
    knob.setDoubleClickReturnValue(true, 0.0);
}

}  // namespace

// The order matters. The combos are filled before refreshFromDevice(), which checks the preset
// against the number of items. The service check follows the refresh because it is the failed
// reads there that reveal a missing service. The current setlist comes last, so that its values
// replace those just read from the device.
VelumViewComponent::VelumViewComponent(std::weak_ptr<VelumControl> control) : control_(std::move(control)) {
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    stereoPeakMeter.setName("stereoPeakMeter");
    addAndMakeVisible(stereoPeakMeter);
    addAndMakeVisible(enableSwitch);
    enableSwitch.addListener(this);
    styleCombo(setlistCombo, localised("Setlist_Manual"), localised("Setlist_Manual"));
    addAndMakeVisible(setlistCombo);
    setlistCombo.addListener(this);
    inputLevelSlider.setRange(-60.0, 0.0, 0.01);
    inputLevelSlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 40, 20);
    inputLevelSlider.setColour(juce::Slider::thumbColourId, juce::Colour(0xFF515751));
    inputLevelSlider.setColour(juce::Slider::trackColourId, juce::Colour(0xFF01E9E9));
    addAndMakeVisible(inputLevelSlider);
    inputLevelSlider.addListener(this);
    addAndMakeVisible(bypassSwitch);
    bypassSwitch.addListener(this);
    styleCombo(presetCombo, {}, "(no choices)");
    addAndMakeVisible(presetCombo);
    presetCombo.addListener(this);
    for (auto* knob : {&eqLowKnob, &eqTone1Knob, &eqHighKnob}) {
        styleKnob(*knob);
        addAndMakeVisible(*knob);
        knob->addListener(this);
        knob->setLookAndFeel(&look);
    }
    // Added without being shown: resized() uses its bounds to place the meter.
    addChildComponent(levelMeterGroup);
    enableSwitch.setLookAndFeel(&look);
    bypassSwitch.setLookAndFeel(&look);
    setSize(560, 360);
    resized();

    resetControls();
    fillCombos();
    if (deviceListed()) {
        refreshFromDevice();
    } else {
        setEnabled(false);
        showMachineMissing(!machineReachable());
    }
    if (const auto control = control_.lock(); control != nullptr && control->hasDevice() && control->serviceMissing())
        showServiceMissing(true);
    applyCurrentSetlist();
    // Said once the tab is on screen: a box placed now, before the panel's
    // window exists, would be centred on nothing and open at the screen's corner.
    setlistProblemPending_ = setlists_.problem().isNotEmpty();
    startTimer(kDeviceTimer, 500);
    startTimer(kMeterTimer, 100);
}

// Whether a component is showing depends on its parents as well as on its own visibility, so both
// callbacks try.
void VelumViewComponent::parentHierarchyChanged() { showSetlistProblemOnceShown(); }
void VelumViewComponent::visibilityChanged() { showSetlistProblemOnceShown(); }

void VelumViewComponent::showSetlistProblemOnceShown() {
    if (!setlistProblemPending_ || !isShowing()) return;
    // Cleared before the message is posted, so that a second callback arriving in the meantime
    // does not queue a second box.
    setlistProblemPending_ = false;
    // After the window's own placing, which follows its showing.
    juce::MessageManager::callAsync([self = juce::Component::SafePointer<VelumViewComponent>(this)] {
        // The view may be deleted between the post and this call; the safe pointer is null then.
        if (self == nullptr) return;
        showPanelMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, localised("SetlistFileProblem"),
                                 self->setlists_.problem(), self->getTopLevelComponent());
    });
}

// The look-and-feel belongs to a shared object, not to this view, so the controls let go of it
// before they are destroyed.
VelumViewComponent::~VelumViewComponent() {
    stopTimer(kDeviceTimer);
    stopTimer(kMeterTimer);
    stopTimer(kAppearTimer);
    for (juce::Component* c : {static_cast<juce::Component*>(&eqLowKnob), static_cast<juce::Component*>(&eqTone1Knob),
                               static_cast<juce::Component*>(&eqHighKnob), static_cast<juce::Component*>(&enableSwitch),
                               static_cast<juce::Component*>(&bypassSwitch)})
        c->setLookAndFeel(nullptr);
}

bool VelumViewComponent::deviceListed() {
    const auto control = control_.lock();
    return control != nullptr && control->hasDevice();
}

// Answers from the stored flag and sends no request to the device.
bool VelumViewComponent::processingShownOn() {
    const juce::ScopedLock lock(stateLock_);
    return enabledFlag_;
}

// These positions are fixed for the 560 by 360 size set in the constructor. The meter's origin of
// 56, 315 is repeated in paint() for the picture behind it, so the two have to move together.
void VelumViewComponent::resized() {
    enableSwitch.setBounds(60, 44, 67, 26);
    setlistCombo.setBounds(232, 37, 282, 38);
    inputLevelSlider.setBounds(144, 88, 386, 32);
    bypassSwitch.setBounds(152, 143, 70, 17);
    presetCombo.setBounds(232, 131, 282, 38);
    eqLowKnob.setBounds(80, 180, 124, 124);
    eqTone1Knob.setBounds(248, 200, 80, 80);
    eqHighKnob.setBounds(373, 180, 124, 124);
    levelMeterGroup.setBounds(56, 315, 431, 38);
    stereoPeakMeter.setBounds(levelMeterGroup.getBounds());
}

void VelumViewComponent::paint(juce::Graphics& g) {
    auto* images = ImageResourceManager::getInstance();
    // The backgrounds and their frames fit the view.
    if (const auto silk = images->getImage("VELUM_SILK"); silk.isValid())
        g.drawImage(silk, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    if (const auto base = images->getImage("METERBASE"); base.isValid())
        g.drawImage(base, juce::Rectangle<float>(56, 315, 458, 38), juce::RectanglePlacement::stretchToFit);
    // The shadow starts 7 pixels in and keeps its picture's height; only its width follows the
    // view. The jmax keeps that width from going negative in a very narrow view.
    if (const auto shadow = images->getImage("VELUMVIEW_SHADOW"); shadow.isValid())
        g.drawImage(shadow, juce::Rectangle<float>(7.0f, 0.0f, float(juce::jmax(0, getWidth() - 7)), float(shadow.getHeight())),
                    juce::RectanglePlacement::stretchToFit);
}

void VelumViewComponent::paintOverChildren(juce::Graphics& g) {
    // Only one notice is drawn, and the one about the service wins when both flags are set.
    const juce::String notice = serviceNoticeShown_ ? serviceNotice() : machineNotice();
    if (notice.isEmpty()) return;
    // Over the disabled controls, at full strength: the reason they cannot be used.
    const juce::Rectangle<int> box(60, 150, 440, 110);
    g.setColour(juce::Colour(0xE8202428));
    g.fillRoundedRectangle(box.toFloat(), 6.0f);
    g.setColour(juce::Colour(0xFF5DEFF9));
    g.drawRoundedRectangle(box.toFloat().reduced(0.5f), 6.0f, 1.0f);
    g.setColour(juce::Colours::white);
    g.setFont(15.0f);
    // Broken here by the rules of the text's script; drawn as broken.
    const auto area = box.reduced(16, 10);
    // The area is 408 pixels wide (440 less 16 on each side) and the lines are broken for 404,
    // which leaves a little slack when the fitted text is laid out.
    g.drawFittedText(breakLines(notice, g.getCurrentFont(), float(area.getWidth() - 4)), area,
                     juce::Justification::centred, 5, 0.8f);
}


// The device check calls this twice a second, so an unchanged state returns before the repaint.
void VelumViewComponent::showMachineMissing(bool missing) {
    if (missing == machineNoticeShown_) return;
    machineNoticeShown_ = missing;
    repaint();
}

// Showing the notice also turns the switch off and disables the view. Hiding it enables nothing:
// the caller first reads the device again and then enables the view, as checkDevices() does.
void VelumViewComponent::showServiceMissing(bool missing) {
    if (missing == serviceNoticeShown_) return;
    serviceNoticeShown_ = missing;
    if (missing) {
        {
            const juce::ScopedLock lock(stateLock_);
            enabledFlag_ = false;
            enableSwitch.on = false;
        }
        enableSwitch.repaint();
        setEnabled(false);
    }
    repaint();
}

// Nothing is notified here, as sliderValueChanged() would otherwise send these zeros to the device
// and drop the setlist selection.
void VelumViewComponent::resetControls() {
    inputLevelSlider.setValue(0.0, juce::dontSendNotification);
    inputLevelSlider.setDoubleClickReturnValue(false, 0.0);
    for (auto* knob : {&eqLowKnob, &eqTone1Knob, &eqHighKnob}) {
        knob->setKnobValue(0.0, juce::dontSendNotification);
        knob->setDoubleClickReturnValue(true, 0.0);
    }
}

// Item ids are the row index plus one, because JUCE keeps id 0 for "nothing selected". Preset 4
// therefore has id 5, and code that selects by id has to add the one.
void VelumViewComponent::fillCombos() {
    presetCombo.clear(juce::dontSendNotification);
    int id = 1;
    for (const auto& row : mastrix::kPresetRows) presetCombo.addItem(juce::String::fromUTF8(row.name), id++);
    presetCombo.setSelectedItemIndex(0, juce::dontSendNotification);
    setlistCombo.clear(juce::dontSendNotification);
    for (int i = 0; i < setlists_.count(); ++i) setlistCombo.addItem(setlists_[i].name, i + 1);
    setlistCombo.setSelectedItemIndex(0, juce::dontSendNotification);
}

// The device's value is the knob's value plus a fixed offset for that knob, so a knob at 0 sends
// the offset itself. refreshFromDevice() and applyCurrentSetlist() subtract the same offsets;
// changing one side alone would make the knobs jump on the next read.
void VelumViewComponent::sendKnob(juce::Slider* knob) {
    const auto control = control_.lock();
    if (control == nullptr) return;
    const double v = knob->getValue();
    if (knob == &eqLowKnob) control->setUserEqLow(float(v + double(kEqLowOffset)));
    if (knob == &eqTone1Knob) control->setUserEqMid(float(v + double(kEqTone1Offset)));
    if (knob == &eqHighKnob) control->setUserEqHigh(float(v + double(kEqHighOffset)));
}

// The preset goes first because it brings its own volume, which would replace a level sent
// earlier. The level and the knobs then override what the preset set.
void VelumViewComponent::sendAllParameters() {
    const auto control = control_.lock();
    if (control == nullptr || !control->hasDevice()) return;
    // Nothing selected sends no preset: -1 names none.
    if (const int preset = presetCombo.getSelectedItemIndex(); preset >= 0) control->setPreset(preset);
    for (auto* knob : {&eqLowKnob, &eqTone1Knob, &eqHighKnob}) sendKnob(knob);
    const double level = inputLevelSlider.getValue();
    // The slider's lowest position stands for silence rather than -60 dB: -60.0 is sent as -100,
    // while -59.99 is sent as it is.
    control->setVolume(level <= inputLevelSlider.getMinimum() ? -100.0f : float(level));
    control->setBypass(bypassSwitch.on);
}

// Changes the display only. Callers pass the state they read from the device, so that the button
// does not claim a change the processor refused.
void VelumViewComponent::showBypass(bool on) {
    bypassSwitch.on = on;
    presetCombo.highlightText = on;
    bypassSwitch.repaint();
    presetCombo.repaint();
}

// Copies the device's state into the controls, silently throughout. The switch is set first and
// even without the service, as a failed state request reads as off. The preset read that follows
// also serves as the test for whether the service runs.
void VelumViewComponent::refreshFromDevice() {
    const auto control = control_.lock();
    if (control == nullptr || !control->hasDevice()) return;
    const bool state = control->getProcessingState();
    {
        const juce::ScopedLock lock(stateLock_);
        enabledFlag_ = state;
        enableSwitch.on = state;
    }
    enableSwitch.repaint();
    ParameterRecord record{};
    record.id = MASTRIX_PARAM_GET_PRESET;
    int32_t preset = -1;
    if (control->getParameter(record)) std::memcpy(&preset, record.value, 4);
    // Without the service every read fails: the controls keep what they show
    // rather than the fallbacks of failed reads, and the tab says why.
    if (control->serviceMissing()) return;
    // An answer outside the list, or the -1 left by a failed read, selects id 0 and so shows no
    // preset.
    presetCombo.setSelectedId(preset >= 0 && preset < presetCombo.getNumItems() ? preset + 1 : 0,
                              juce::dontSendNotification);
    inputLevelSlider.setValue(control->getVolume(), juce::dontSendNotification);
    const auto readFloat = [&](uint32_t id) {
        ParameterRecord r{};
        r.id = id;
        float v = 0.0f;
        if (control->getParameter(r)) std::memcpy(&v, r.value, 4);
        return double(v);
    };
    eqLowKnob.setKnobValue(readFloat(MASTRIX_PARAM_GET_USER_EQ_LOW) - double(kEqLowOffset), juce::dontSendNotification);
    eqTone1Knob.setKnobValue(readFloat(MASTRIX_PARAM_GET_USER_EQ_MID) - double(kEqTone1Offset),
                             juce::dontSendNotification);
    eqHighKnob.setKnobValue(readFloat(MASTRIX_PARAM_GET_USER_EQ_HIGH) - double(kEqHighOffset),
                            juce::dontSendNotification);
    record = {};
    record.id = MASTRIX_PARAM_GET_BYPASS;
    uint32_t bypass = 0;
    const bool read = control->getParameter(record);
    if (read) std::memcpy(&bypass, record.value, 4);
    showBypass(read && bypass == 1);
}

// Runs on every tick of the device timer and takes one branch per state: no device, device just
// appeared, waiting for its first read, service notice up, service found missing, or all well.
// Branches in which nothing changed return early, so commandStatesChanged is called on changes and
// not twice a second.
void VelumViewComponent::checkDevices() {
    const auto control = control_.lock();
    if (control == nullptr) return;
    // Has to be read before refreshDevices() renews the list, otherwise a newly appeared device
    // could not be told from one already there.
    const bool before = control->hasDevice();
    const bool now = control->refreshDevices();
    showMachineMissing(!now && !machineReachable());
    if (!now) {
        // The service notice would hide the one about the machine, and without a device there is
        // no service to report on.
        showServiceMissing(false);
        if (!isEnabled()) return;
        enableSwitch.on = false;
        enableSwitch.repaint();
        setEnabled(false);
    } else if (!before) {
        // The first read waits a second. The check that falls within that second finds this timer
        // running and returns below, so the device is not enabled early.
        startTimer(kAppearTimer, 1000);
    } else if (isTimerRunning(kAppearTimer)) {
        return;  // a device that has just appeared is enabled by its own one-second timer
    } else if (serviceNoticeShown_) {
        // Asked again on every check until the service answers.
        if (!control->probeService()) return;
        showServiceMissing(false);
        control->takeServiceRestart();  // read afresh here in any case
        refreshFromDevice();
        setEnabled(true);
    } else if (control->serviceMissing() || !control->probeService()) {
        // A request found the service gone, or the check's own did: while
        // processing is off nothing else asks the device, and a stopped
        // service would leave knobs that do nothing until one is moved.
        showServiceMissing(true);
    } else {
        // A service that started again has the values it stored, not the
        // panel's: the tab shows them.
        if (control->takeServiceRestart()) refreshFromDevice();
        // Reached after probeService(), whose read is what notices a restart; asking
        // takeServiceRestart() before the probe would show the new values one check later.
        if (isEnabled()) return;
        setEnabled(true);
    }
    if (commandStatesChanged) commandStatesChanged();
}

// The flag is copied and the lock released before the device is asked, so a slow answer does not
// hold up others waiting for stateLock_.
void VelumViewComponent::updateMeter() {
    bool on;
    {
        const juce::ScopedLock lock(stateLock_);
        on = enabledFlag_;
    }
    const auto control = control_.lock();
    if (control != nullptr && on && control->hasDevice()) {
        // A higher peak is taken at once; a lower one leaves the held level to its gradual fall.
        for (int channel = 0; channel < 2; ++channel) {
            const float level = control->getPeakLevel(channel);
            if (level > heldLevels_[channel]) heldLevels_[channel] = level;
        }
        // With no new peaks, a level of -5 goes on to -6.5, -9.5, -12.5, -18.5, -24.5 and -36.5,
        // one step per tick of 100 ms. The limits are strict, so exactly -6 still falls by 1.5.
        stereoPeakMeter.setLevels(heldLevels_);
        // The shown level falls faster the lower it is.
        for (auto& held : heldLevels_) held -= held < -24.0f ? 12.0f : held < -12.0f ? 6.0f : held < -6.0f ? 3.0f : 1.5f;
    } else {
        // Without processing the bars drop to the bottom at once instead of falling step by step.
        for (auto& held : heldLevels_) held = std::min(held, -200.0f);
        stereoPeakMeter.setLevels(heldLevels_);
    }
    for (auto& bar : stereoPeakMeter.bars) bar->repaint();
}

void VelumViewComponent::timerCallback(int timerId) {
    switch (timerId) {
    case kDeviceTimer: checkDevices(); break;
    case kMeterTimer: updateMeter(); break;
    case kAppearTimer:
        // JUCE timers repeat until stopped; this one is meant to fire once per appearance.
        stopTimer(kAppearTimer);
        refreshFromDevice();
        if (const auto control = control_.lock(); control != nullptr && control->serviceMissing())
            showServiceMissing(true);
        else if (!isEnabled())
            setEnabled(true);
        break;
    default: break;
    }
}

// A failed read counts as 0, so bypass is left alone unless the device reports it on. The state is
// read again after the write, and the button shows that answer.
void VelumViewComponent::cancelBypass() {
    const auto control = control_.lock();
    if (control == nullptr || control->getBypass() != 1) return;
    control->setBypass(false);
    showBypass(control->getBypass() == 1);
}

// The combo is cleared silently, since a notification would reach comboBoxChanged() and apply a
// setlist again.
void VelumViewComponent::clearSetlistSelection() {
    setlistCombo.setSelectedId(0, juce::dontSendNotification);
    setlists_.setCurrentIndex(-1);
}

void VelumViewComponent::buttonClicked(juce::Button* button) {
    const auto control = control_.lock();
    if (control == nullptr) return;
    if (button == &enableSwitch) {
        // The new state is the opposite of what the device reports now, not of what the switch
        // shows, which may be out of date.
        const int result = control->setProcessingEnabled(control->getProcessingState() ? 0 : 1);
        if (result == VelumControl::kBusy) {
            showPanelMessageBoxAsync(juce::MessageBoxIconType::NoIcon, localised("CannotChangeVelumState"),
                                     localised("Message_CannotChangeVelumState"), this);
            return;
        }
        // Sent after switching in either direction. Switching off makes setProcessingEnabled()
        // send MASTRIX_PARAM_RESET_CHAINS, so the panel's values have to follow it. A failure
        // other than busy also gets here, and the state read next corrects the switch.
        sendAllParameters();
        const bool state = control->getProcessingState();
        {
            const juce::ScopedLock lock(stateLock_);
            enabledFlag_ = state;
            enableSwitch.on = state;
        }
        enableSwitch.repaint();
    } else if (button == &bypassSwitch && control->hasDevice()) {
        control->setBypass(control->getBypass() != 1);
        showBypass(control->getBypass() == 1);
    }
}

// A setlist can be chosen without a device: the controls move and sendAllParameters() returns
// without sending. A preset choice without a device does nothing here.
void VelumViewComponent::comboBoxChanged(juce::ComboBox* box) {
    const auto control = control_.lock();
    const bool listed = control != nullptr && control->hasDevice();
    if (box == &setlistCombo) {
        setlists_.setCurrentIndex(setlistCombo.getSelectedItemIndex());
        applyCurrentSetlist();
    } else if (box == &presetCombo && listed) {
        control->setPreset(presetCombo.getSelectedItemIndex());
        inputLevelSlider.setValue(control->getVolume(), juce::dontSendNotification);  // the preset's own volume
        // The knobs go back to 0 and their values follow the preset at once,
        // also for a knob that already stood at 0 (whose move would send nothing).
        for (auto* knob : {&eqLowKnob, &eqTone1Knob, &eqHighKnob}) {
            knob->setKnobValue(0.0, juce::dontSendNotification);
            sendKnob(knob);
        }
        clearSetlistSelection();
    } else {
        return;
    }
    if (listed) cancelBypass();
}

// Runs for moves by the user, as the code here sets values silently. A moved control no longer
// matches the chosen setlist, so the selection is dropped even when no device is listed.
void VelumViewComponent::sliderValueChanged(juce::Slider* slider) {
    const auto control = control_.lock();
    const bool listed = control != nullptr && control->hasDevice();
    if (listed) {
        if (slider == &inputLevelSlider) {
            const double v = slider->getValue();
            control->setVolume(v <= inputLevelSlider.getMinimum() ? -100.0f : float(v));
        } else {
            sendKnob(slider);
        }
    }
    clearSetlistSelection();
    if (listed) cancelBypass();
}

// ---- setlists ----

void VelumViewComponent::applyCurrentSetlist() {
    // Filled anew on each call, because entries may have been added or removed since. Clearing
    // also loses the selection, which is then restored from the list's own index.
    setlistCombo.clear(juce::dontSendNotification);
    for (int i = 0; i < setlists_.count(); ++i) setlistCombo.addItem(setlists_[i].name, i + 1);
    const auto* e = setlists_.current();
    setlistCombo.setSelectedId(e != nullptr ? setlists_.currentIndex() + 1 : 0, juce::dontSendNotification);
    // With no current setlist the controls keep their values and nothing is sent.
    if (e == nullptr) return;
    inputLevelSlider.setValue(e->inputLevel, juce::dontSendNotification);
    presetCombo.setSelectedId(e->presetType >= 0 && e->presetType < presetCombo.getNumItems() ? e->presetType + 1 : 0,
                              juce::dontSendNotification);
    // Setlists hold the EQ values as the device takes them, offsets included, whereas inputLevel
    // is the plain slider value.
    eqLowKnob.setKnobValue(double(e->eqLow) - double(kEqLowOffset), juce::dontSendNotification);
    eqTone1Knob.setKnobValue(double(e->eqTone1) - double(kEqTone1Offset), juce::dontSendNotification);
    eqHighKnob.setKnobValue(double(e->eqHigh) - double(kEqHighOffset), juce::dontSendNotification);
    // One send at the end, once all controls hold their new values; the silent setters above have
    // sent nothing.
    sendAllParameters();
}

// Blocks in a modal loop until a new name is given or the dialog is cancelled. A name already in
// use brings the dialog back with the typed text still in it.
void VelumViewComponent::createSetlistDialog(const juce::String& initialName) {
    juce::String name = initialName;
    for (;;) {
        juce::AlertWindow dialog(localised("CreateNewSetlist"), {}, juce::MessageBoxIconType::NoIcon, this);
        dialog.addTextEditor("text", name, localised("SetlistName"));
        dialog.addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
        dialog.addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
        // The result is the number given to the pressed button, so anything but 1 leaves without
        // creating an entry.
        if (dialog.runModalLoop() != 1) return;
        name = dialog.getTextEditorContents("text");
        if (!setlists_.nameExists(name)) break;
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::NoIcon,
                                          fitMessageToPanel(localised("CannotCreateSetlist"), this, false, true),
                                          fitMessageToPanel(localised("Message_AlreadyExistsSetlistName"), this, false),
                                          {}, this);
    }
    SetlistEntry e;
    e.name = name;
    e.inputLevel = float(inputLevelSlider.getValue());
    // With no preset selected this is -1, which applyCurrentSetlist() later shows as an empty
    // selection and does not send.
    e.presetType = presetCombo.getSelectedItemIndex();
    e.eqLow = float(eqLowKnob.getValue() + double(kEqLowOffset));
    e.eqTone1 = float(eqTone1Knob.getValue() + double(kEqTone1Offset));
    e.eqHigh = float(eqHighKnob.getValue() + double(kEqHighOffset));
    setlists_.addEntry(e);
    // The new entry is taken to be the last one and becomes the current one. Applying it sends the
    // same values back to the device.
    setlists_.setCurrentIndex(setlists_.count() - 1);
    setlists_.save();
    applyCurrentSetlist();
}

void VelumViewComponent::deleteCurrentSetlistDialog() {
    // With a null callback the box blocks and returns the answer, so the entry is removed only
    // after OK.
    if (!juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon,
                                            fitMessageToPanel(localised("DeleteSetlist"), this, true, true),
                                            fitMessageToPanel(localised("Message_AreYouSure"), this, true), {}, {},
                                            this, nullptr))
        return;
    // Without a current entry nothing is removed, and the list is merely filled again.
    if (setlists_.currentIndex() >= 0) setlists_.removeAt(setlists_.currentIndex());
    applyCurrentSetlist();
}

void VelumViewComponent::deleteAllSetlistsDialog() {
    if (!juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon,
                                            fitMessageToPanel(localised("DeleteAllSetlist"), this, true, true),
                                            fitMessageToPanel(localised("Message_AreYouSure"), this, true), {}, {},
                                            this, nullptr))
        return;
    setlists_.clearAll();
    // Filling the combo again removes the deleted names from view; as long as no entry is current,
    // the controls and the device keep their values.
    applyCurrentSetlist();
}

}  // namespace QoI
