/*
 * Shows four device rows and keeps them in step with the QoHost. A timer drives everything: it
 * reopens lost ports, sends due status requests and copies freshly received values into the rows.
 * A slider move travels the other way, through a command message posted to the tab, which sends
 * the level to the device. From that move until a countdown fires, the row ignores device levels;
 * then it asks for the device's status and follows it again. The tab creates the host on first use
 * and deletes it in its destructor.
 */
#include <controlpanel/ImageResourceManager.h>
#include <controlpanel/QoHost.h>
#include <controlpanel/QoIView.h>
#include <controlpanel/SysEx.h>
#include <controlpanel/Tables.h>

#include <studio/gui/LookAndFeels.h>

namespace QoI {

namespace {
// The rows name "Arial"; the installed family fontconfig offers for it stands in.
juce::Font arial(float height, int style) {
    // Looked up once, on the first call, and reused by every later one.
    static const juce::String face = Nerix::LookAndFeels::substituteFontName("Arial");
    return juce::Font(face, height, style);
}
}  // namespace

// ---- a device row ----

DeviceViewComponent::DeviceViewComponent(int rowIndex, QoIViewComponent& tab) : index(rowIndex), tab_(tab) {
    setName("DeviceView");
    slider.setRange(-95.0, 30.0, 0.5);
    // A skew above 1 gives the upper levels more travel. The track position is the linear
    // proportion squared: 0 dB lies at 95/125 = 0.76 of the range and is drawn at about 0.58 of
    // the track.
    slider.setSkewFactor(2.0);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 100, 35);
    slider.setColour(juce::Slider::thumbColourId, juce::Colour(0xFF515751));
    slider.setColour(juce::Slider::trackColourId, juce::Colour(0xFF01E9E9));
    slider.setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xFFFFFFFF));
    slider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00000000));
    slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    slider.setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0xFF51D0EA));
    slider.addListener(this);
    addAndMakeVisible(slider);

    deviceId.setFont(arial(18.0f, juce::Font::bold));
    deviceId.setJustificationType(juce::Justification::centred);
    deviceId.setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
    firmware.setFont(arial(14.0f, juce::Font::plain));
    firmware.setJustificationType(juce::Justification::centredLeft);
    inputSource.setFont(arial(19.0f, juce::Font::plain));
    inputSource.setJustificationType(juce::Justification::centred);
    for (auto* label : {&deviceId, &firmware, &inputSource}) {
        label->setEditable(false, false, false);
        label->setColour(juce::Label::textColourId, juce::Colour(0xFFFFFFFF));
        addAndMakeVisible(*label);
    }
    setSize(510, 56);
}

DeviceViewComponent::~DeviceViewComponent() { slider.removeListener(this); }

void DeviceViewComponent::resetDisplay() {
    // Has to come before setInputLevel(), which would otherwise leave the slider where the user
    // last put it.
    acceptsDeviceLevel = true;
    deviceId.setText("-", juce::dontSendNotification);
    setInputLevel(0.0);
    setInputSourceText("disconnected");
    setFirmwareVersionText("-. - .--");
}

void DeviceViewComponent::showDeviceNumber() { deviceId.setText(juce::String(index + 1), juce::dontSendNotification); }

void DeviceViewComponent::setFirmwareVersionText(const juce::String& text) {
    firmwareText = text;
    firmware.setText(text, juce::dontSendNotification);
}

void DeviceViewComponent::setInputSourceText(const juce::String& text) {
    inputSourceText = text;
    inputSource.setText(text, juce::dontSendNotification);
}

void DeviceViewComponent::setInputLevel(double decibels) {
    level = decibels;
    // While the user's own change is settling, a status reply must not pull the slider back.
    // dontSendNotification keeps a level reported by the device from being sent to it again
    // through sliderValueChanged().
    if (acceptsDeviceLevel) slider.setValue(decibels, juce::dontSendNotification);
}

void DeviceViewComponent::resumeDeviceUpdates() {
    acceptsDeviceLevel = true;
    // Only sets a flag; sendPendingStatusRequests() sends the request. The reply then puts the
    // slider on the level the device really has.
    tab_.statusRequested[size_t(index)] = true;
}

void DeviceViewComponent::sliderValueChanged(juce::Slider* changed) {
    if (changed != &slider) return;
    acceptsDeviceLevel = false;
    level = slider.getValue();
    // Posted rather than called, so the sending happens later from the message loop. The row index
    // serves as the command number.
    tab_.postCommandMessage(index);
}

void DeviceViewComponent::paint(juce::Graphics& g) {
    const auto frame = ImageResourceManager::getInstance()->getImage("DBBOX");
    // Painted beneath the child components. The slider is 456 wide with a 100 wide text box on its
    // right, so the frame at x = 357 lies behind the decibel value.
    if (frame.isValid()) g.drawImageAt(frame, 357, 12);
}

void DeviceViewComponent::resized() {
    slider.setBounds(0, 8, 456, 56);
    deviceId.setBounds(0, 0, 24, 24);
    firmware.setBounds(270, 7, 68, 13);
    inputSource.setBounds(84, 0, 144, 24);
}

// ---- countdowns ----

void OneShotCountdown::tick(int elapsedMs) {
    if (!enabled) return;
    bool fire = remainingMs < 1;
    if (!fire) {
        remainingMs -= elapsedMs;
        fire = remainingMs <= 0;
    }
    if (!fire) return;
    remainingMs = periodMs;
    if (callback) callback();
    if (oneShot) enabled = false;
}

// ---- the tab ----

QoIViewComponent::QoIViewComponent() {
    for (int k = 0; k < 4; ++k) {
        rows_[size_t(k)] = std::make_unique<DeviceViewComponent>(k, *this);
        addAndMakeVisible(*rows_[size_t(k)]);
        rows_[size_t(k)]->setName("deviceView");
    }
    // Rows show no device until one answers (not the layout's sample texts).
    for (auto& r : rows_) r->resetDisplay();
    // Calls resized(), which dereferences all four rows, so they have to exist by now.
    setSize(600, 360);
    for (int k = 0; k < 4; ++k) countdowns_[size_t(k)].callback = [this, k] { row(k).resumeDeviceUpdates(); };
    startTimer(kTickMs);
    portState = ensureQoHost().openPorts();
}

QoIViewComponent::~QoIViewComponent() {
    // The timer stops first: timerCallback() uses the rows and would create a new host through
    // ensureQoHost().
    stopTimer();
    for (auto& r : rows_) r.reset();
    deleteQoHost();
}

void QoIViewComponent::paint(juce::Graphics& g) {
    const auto background = ImageResourceManager::getInstance()->getImage("OTHER_SILK");
    if (background.isValid())  // its frame fits the view
        g.drawImage(background, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

void QoIViewComponent::resized() {
    static constexpr int rowY[4] = {56, 129, 202, 273};
    for (size_t k = 0; k < 4; ++k) rows_[k]->setBounds(53, rowY[k], 510, 56);
}

void QoIViewComponent::handleCommandMessage(int k) {
    if (k < 0 || k > 3 || qoHost() == nullptr || !qoHost()->isAnswered(k)) return;
    // Reads the level now, not when the message was posted, so after a quick drag the queued
    // commands send the newest value. Restarting the countdown each time puts off the return to
    // device updates until the moves have ended.
    qoHost()->sendInputLevel(sysex::levelCodeFromDb(row(k).level), k);
    countdowns_[size_t(k)].restart();
}

void QoIViewComponent::timerCallback() {
    // Ticked first, so that a status request raised by an expiring countdown goes out in this same
    // callback while the ports are open.
    for (auto& c : countdowns_) c.tick(kTickMs);
    auto& host = ensureQoHost();
    // With the ports closed, each tick clears the rows and tries once more to open them. When
    // checkPorts() below returns -1, the rest of that tick still runs, but requests go nowhere
    // without a manager; the retry comes on the next tick.
    if (portState == -1) {
        for (auto& r : rows_) r->resetDisplay();
        portState = host.openPorts();
        return;
    }
    if (portState == 0) portState = host.checkPorts();
    updateDeviceNumbers();
    sendPendingStatusRequests();
    updateInputLevels();
    updateInputSources();
    updateFirmwareVersions();
}

void QoIViewComponent::updateDeviceNumbers() {
    for (int k = 0; k < 4; ++k)
        if (qoHost()->isAnswered(k)) row(k).showDeviceNumber();
}

void QoIViewComponent::sendPendingStatusRequests() {
    for (int k = 0; k < 4; ++k) {
        if (!statusRequested[size_t(k)]) continue;
        statusRequested[size_t(k)] = false;
        qoHost()->sendStatusRequest(k);
    }
}

void QoIViewComponent::updateInputLevels() {
    for (int k = 0; k < 4; ++k)
        if (const auto code = qoHost()->takeInputLevelCode(k)) row(k).setInputLevel(sysex::levelDbFromCode(*code));
}

void QoIViewComponent::updateInputSources() {
    for (int k = 0; k < 4; ++k)
        if (const auto code = qoHost()->takeInputSource(k)) row(k).setInputSourceText(inputSourceText(*code));
}

void QoIViewComponent::updateFirmwareVersions() {
    for (int k = 0; k < 4; ++k) {
        uint8_t version[3], suffix[2];
        if (!qoHost()->takeVersion(k, version, suffix)) continue;
        // Gives the shape of the placeholder "-. - .--": version 1, 2, 3 with suffix bytes 65 and
        // 66 becomes "1.2.3-AB".
        juce::String text = juce::String::formatted("%u.%u.%u-", unsigned(version[0]), unsigned(version[1]),
                                                    unsigned(version[2]));
        text << juce::String::charToString(juce::juce_wchar(suffix[0]))
             << juce::String::charToString(juce::juce_wchar(suffix[1]));
        row(k).setFirmwareVersionText(text);
    }
}

}  // namespace QoI
