/*
 * Runs a panel with a buffer size slider and a sample rate list, and keeps both in step with the
 * stored settings and the listed audio devices. A timer polls for devices appearing or vanishing
 * and for a stored rate that differs from the current one; when there is a device to show, the
 * rates are read first and the slider range is then rebuilt from them. User changes travel the
 * other way, from the control callbacks into the settings and, for a rate, on to the listed
 * devices. Device access runs under a lock taken from a weakly held control, and is skipped once
 * that control is gone.
 */
#include <controlpanel/AsioWdmView.h>
#include <controlpanel/ImageResourceManager.h>
#include <controlpanel/Tables.h>

#include <asio/ex/Devices.h>
#include <asio/ex/Rates.h>

namespace QoI {

using varn_asio::ex::DeviceAccessLock;
using varn_asio::ex::kIdBufferSizeIndex;
using varn_asio::ex::kIdSamplingRate;

// Only a successful write is announced; a failure code goes back to the caller unchanged and no
// notification is sent.
int CCplRegUtil::write(int32_t id, const void* data, uint32_t length) {
    const int result = CmnRegUtil::write(id, data, length);
    if (result != varn_asio::ex::kSettingsOk) return result;
    varn_asio::ex::notifySettingsChanged();  // nothing when no driver is watching
    return 0;
}

// A failed read yields 0, so callers cannot tell a missing value from a stored 0. For the buffer
// size this means index 0.
uint32_t CCplRegUtil::readDword(int32_t id) {
    uint32_t value = 0;
    return read(id, &value, sizeof value) == varn_asio::ex::kSettingsOk ? value : 0;
}

namespace {
uint32_t multipleOf(uint32_t rate) { return varn_asio::ex::rateMultiple(rate, isDsdRate(rate)); }
}  // namespace

AsioWdmViewComponent::AsioWdmViewComponent(std::weak_ptr<VelumControl> control) : control_(std::move(control)) {
    bufferSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    bufferSlider.setTextBoxStyle(juce::Slider::NoTextBox, false, 400, 30);
    // This range only serves until updateBufferSizeRange replaces it with one that fits the
    // current rate.
    bufferSlider.setRange(64.0, 2048.0, 64.0);
    bufferSlider.setColour(juce::Slider::thumbColourId, juce::Colour(0xFF515751));
    bufferSlider.setColour(juce::Slider::trackColourId, juce::Colour(0xFF01E9E9));
    bufferSlider.setColour(juce::Slider::textBoxTextColourId, juce::Colour(0xFFFFFFFF));
    bufferSlider.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x7F01A8C8));
    bufferSlider.addListener(this);
    addAndMakeVisible(bufferSlider);
    for (auto* label : {&bufferValueLabel, &samplesLabel}) {
        label->setEditable(false, false, false);
        label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
        label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible(*label);
    }
    bufferValueLabel.setFont(juce::Font(21.0f));
    bufferValueLabel.setJustificationType(juce::Justification::centredRight);
    samplesLabel.setFont(juce::Font("Arial", 21.0f, juce::Font::plain));
    samplesLabel.setJustificationType(juce::Justification::centredLeft);
    rateCombo.setEditableText(false);
    rateCombo.setJustificationType(juce::Justification::centred);
    rateCombo.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xFF44B0D3));
    rateCombo.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    rateCombo.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xFF5DEFF9));
    rateCombo.setColour(juce::ComboBox::buttonColourId, juce::Colour(0xFF44B0D3));
    rateCombo.setTextWhenNothingSelected("44100 Hz");
    rateCombo.setTextWhenNoChoicesAvailable("(no choices)");
    // Item ids are the position plus 1, because JUCE reserves id 0 for "nothing selected".
    // fillSampleRateList later rebuilds the list with the same numbering.
    for (size_t i = 0; i < PcmRateTable.size(); ++i) rateCombo.addItem(PcmRateTable[i].text, int(i) + 1);
    rateCombo.addListener(this);
    addAndMakeVisible(rateCombo);
    setSize(604, 360);
    resized();
    setEnabled(false);
    startTimer(50);
}

AsioWdmViewComponent::~AsioWdmViewComponent() { stopTimer(); }

void AsioWdmViewComponent::resized() {
    bufferSlider.setBounds(50, 120, 472, 100);
    bufferValueLabel.setBounds(160, 120, 100, 24);
    samplesLabel.setBounds(275, 120, 180, 24);
    rateCombo.setBounds(276, 244, 228, 38);
}

void AsioWdmViewComponent::paint(juce::Graphics& g) {
    auto* images = ImageResourceManager::getInstance();
    if (const auto silk = images->getImage("ASIO_SILK"); silk.isValid())
        g.drawImage(silk, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);  // its frame fits the view
    if (const auto buffer = images->getImage("BUFFER"); buffer.isValid()) g.drawImageAt(buffer, 60, 111);
}

bool AsioWdmViewComponent::devicesListed() {
    const auto control = control_.lock();
    if (control == nullptr) return false;
    // Declared after the shared pointer, the lock is released before it, so the mutex cannot
    // vanish with its owner while still held.
    DeviceAccessLock lock(control->mutex());
    return control->devices().count() > 0;
}

uint32_t AsioWdmViewComponent::sizeOfIndex(int index) const {
    // The result depends on currentRate_ as well as the index, so currentRate_ must be up to date
    // before sizes are computed.
    return index < 0 ? 0 : varn_asio::ex::deviceFramesOfIndex(uint32_t(index), currentRate_, isDsdRate(currentRate_));
}

void AsioWdmViewComponent::refreshDevicePresence() {
    if (!devicesListed()) {
        devicePresent_ = false;
        setEnabled(false);
        return;
    }
    devicePresent_ = true;
    deviceIndex_ = 0;
    setEnabled(true);
    // The rates come first, because updateBufferSizeRange computes its limits from the
    // currentRate_ set here.
    readDeviceRates();
    updateBufferSizeRange();
}

void AsioWdmViewComponent::readDeviceRates() {
    const auto control = control_.lock();
    if (control == nullptr) return;
    // This lock is still held when fillSampleRateList runs, which can reach applySampleRate and
    // take the lock again, so it must allow nesting on one thread.
    DeviceAccessLock lock(control->mutex());
    auto& devices = control->devices();
    uint32_t rate = 0;
    bool pcmMode = false, dsdSupported = false;
    Range range;
    if (size_t(deviceIndex_) < devices.count()) {
        const auto& device = devices[size_t(deviceIndex_)];
        const uint32_t stored = settings_.readDword(kIdSamplingRate);
        const uint32_t deviceRate = device.readSampleRate();
        // A nonzero device rate wins over a stored PCM rate and overwrites it. A device rate of 0
        // also takes the other branch: the stored rate is kept and, with pcmMode false, the list
        // cannot be operated.
        if (deviceRate != 0 && !isDsdRate(stored)) {
            settings_.writeDword(kIdSamplingRate, deviceRate);
            rate = deviceRate;
            pcmMode = true;
        } else {
            // A stored DSD rate stays: the device only knows its word rate.
            rate = stored;
        }
        range = {device.rateRange.lowest, device.rateRange.highest};
        dsdSupported = device.dsdSupport != 0;
    }
    // Set here as well as in selectSampleRate, which is not called when the list comes out empty.
    currentRate_ = rate;
    fillSampleRateList(rate, range, dsdSupported, pcmMode);
}

void AsioWdmViewComponent::fillSampleRateList(uint32_t rate, Range range, bool dsdSupported, bool pcmMode) {
    rateCombo.setEnabled(false);
    rateCombo.clear(juce::dontSendNotification);
    rates_.clear();
    const auto add = [&](const RateLabel& row) {
        rates_.push_back(row.rateHz);
        rateCombo.addItem(row.text, int(rates_.size()));
    };
    // The list starts at the row that equals the device's lowest rate exactly; without such a row
    // no PCM rate is added. It stops at the first row above the highest, which relies on the table
    // being in ascending order.
    size_t first = 0;
    while (first < PcmRateTable.size() && PcmRateTable[first].rateHz != range.lowest) ++first;
    for (size_t i = first; i < PcmRateTable.size() && PcmRateTable[i].rateHz <= range.highest; ++i)
        add(PcmRateTable[i]);
    if (dsdSupported && !pcmMode)
        for (const auto& row : DsdRateTable) add(row);
    if (!rates_.empty()) selectSampleRate(rate);
    // In DSD mode the list shows the DSD rates without letting the user pick one.
    rateCombo.setEnabled(pcmMode && rates_.size() > 1);
}

void AsioWdmViewComponent::selectSampleRate(uint32_t rate) {
    currentRate_ = rate;
    for (size_t i = 0; i < rates_.size(); ++i)
        if (rates_[i] == rate) {
            rateCombo.setSelectedId(int(i) + 1, juce::dontSendNotification);
            return;
        }
    // The selection follows on a later poll, once the device reports the rate.
    if (!rates_.empty()) applySampleRate(rates_.front(), true);
}

void AsioWdmViewComponent::applySampleRate(uint32_t rate, bool keepOnFailure) {
    if (settings_.readDword(kIdSamplingRate) != rate) settings_.writeDword(kIdSamplingRate, rate);
    const auto control = control_.lock();
    if (control == nullptr) return;
    DeviceAccessLock lock(control->mutex());
    auto& devices = control->devices();
    if (size_t(deviceIndex_) >= devices.count()) {
        juce::Logger::writeToLog("%!FILE!(%!LINE!): info: The target device disappeared");
        return;
    }
    uint32_t value = rate;
    for (size_t i = 0; i < devices.count(); ++i) {
        const auto& device = devices[i];
        // With keepOnFailure a refused rate stays in the settings. Otherwise the refusing device's
        // own rate takes over: if 96000 is refused by device 0, which reports 48000, device 1 is
        // sent 48000 and, with device 0 selected, 48000 is stored.
        if (device.writeSampleRate(value) || keepOnFailure) continue;
        const uint32_t actual = device.readSampleRate();
        value = actual != 0 ? actual : currentRate_;  // the following devices are sent the changed value
        if (i == size_t(deviceIndex_)) settings_.writeDword(kIdSamplingRate, value);
    }
}

void AsioWdmViewComponent::updateBufferSizeRange() {
    uint32_t index = settings_.readDword(kIdBufferSizeIndex);
    // Valid indexes are 0 to 31; a larger stored value is corrected in the settings too, not just
    // for display.
    if (index > 31) {
        settings_.writeDword(kIdBufferSizeIndex, 31);
        index = 31;
    }
    bufferIndex_ = int(index);
    bufferSlider.setEnabled(false);
    const uint32_t m = multipleOf(currentRate_);
    const double lowest = sizeOfIndex(0), highest = double(m) * 2048.0;
    // A rate without a multiple collapses the range to 0..0.
    bufferSlider.setRange(lowest, highest, highest > lowest ? (highest - lowest) / 31.0 : 1.0);
    const auto control = control_.lock();
    if (control == nullptr) return;
    DeviceAccessLock lock(control->mutex());
    showBufferSize(control->devices().count() > 0, bufferIndex_);
}

void AsioWdmViewComponent::showBufferSize(bool present, int index) {
    bufferSlider.setEnabled(false);
    if (present) {
        const uint32_t size = sizeOfIndex(index);
        // The notification comes back through sliderValueChanged, which finds the same index and
        // writes nothing. The exchange ends there, as JUCE does not notify again for an unchanged
        // value.
        bufferSlider.setValue(size, juce::sendNotificationAsync);
        // The slider stays in device frames while the label shows 32 times as many for DSD: 64
        // frames read as 2048. The 64-bit product cannot overflow.
        const uint64_t shown = isDsdRate(currentRate_) ? uint64_t(size) * 32 : size;
        bufferValueLabel.setText(juce::String(shown), juce::dontSendNotification);
        bufferSlider.setEnabled(true);
    } else {
        bufferValueLabel.setText("--------", juce::dontSendNotification);
        bufferSlider.setValue(bufferSlider.getMinimum(), juce::dontSendNotification);
    }
}

void AsioWdmViewComponent::sliderValueChanged(juce::Slider* slider) {
    if (slider != &bufferSlider) return;
    const auto control = control_.lock();
    if (control == nullptr) return;
    DeviceAccessLock lock(control->mutex());
    uint32_t index = varn_asio::ex::indexOfDeviceFrames(uint32_t(bufferSlider.getValue()), currentRate_,
                                                        isDsdRate(currentRate_));
    if (index > 31) index = varn_asio::ex::kDefaultBufferSizeIndex;
    // The setting is written only for a new index, so moves within one step and the echo from
    // showBufferSize cause no writes.
    if (int(index) != bufferIndex_) {
        settings_.writeDword(kIdBufferSizeIndex, index);
        bufferIndex_ = int(index);
    }
    showBufferSize(true, int(index));
}

void AsioWdmViewComponent::comboBoxChanged(juce::ComboBox* box) {
    if (box != &rateCombo) return;
    rateCombo.setEnabled(false);
    const int position = rateCombo.getSelectedId() - 1;
    if (position >= 0 && size_t(position) < rates_.size() && !isDsdRate(rates_[size_t(position)])) {
        const uint32_t rate = rates_[size_t(position)];
        // The order matters: applySampleRate falls back on currentRate_ when a refusing device
        // reports 0, and selectSampleRate replaces that old rate with the requested one. If
        // another rate ended up stored, the next poll notices the difference.
        applySampleRate(rate, false);
        selectSampleRate(rate);
        rateCombo.setEnabled(true);
    }
    updateBufferSizeRange();
}

void AsioWdmViewComponent::timerCallback() {
    if (devicesListed() != devicePresent_) refreshDevicePresence();
    if (devicePresent_ && settings_.readDword(kIdSamplingRate) != currentRate_) {
        readDeviceRates();
        updateBufferSizeRange();
    }
}

}  // namespace QoI
