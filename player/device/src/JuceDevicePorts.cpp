/*
 * Sends and receives system exclusive MIDI messages through JUCE, with at most one output and one
 * input open, both picked by name. Messages pass in and out as whole byte strings, including the
 * leading F0 and the closing F7. Input arrives in handleIncomingMidiMessage, which hands it to the
 * callback given to enableInput.
 */
#include <player/device/JuceDevicePorts.h>

namespace Lumivex {

namespace {
std::vector<std::string> namesOf(const juce::Array<juce::MidiDeviceInfo>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name.toStdString());
    return names;
}
// The first device of that name wins; an empty result means there is none.
juce::String identifierOf(const juce::Array<juce::MidiDeviceInfo>& devices, const std::string& name) {
    for (const auto& d : devices)
        if (d.name.toStdString() == name) return d.identifier;
    return {};
}
}  // namespace

JuceMidiPorts::~JuceMidiPorts() {
    if (input_) input_->stop();
}

std::vector<std::string> JuceMidiPorts::outputNames() const { return namesOf(juce::MidiOutput::getAvailableDevices()); }

std::vector<std::string> JuceMidiPorts::inputNames() const { return namesOf(juce::MidiInput::getAvailableDevices()); }

bool JuceMidiPorts::setDefaultOutput(const std::string& name) {
    const auto id = identifierOf(juce::MidiOutput::getAvailableDevices(), name);
    if (id.isEmpty()) return false;
    output_ = juce::MidiOutput::openDevice(id);
    outputName_ = output_ ? name : std::string();
    return output_ != nullptr;
}

bool JuceMidiPorts::enableInput(const std::string& name, std::function<void(const std::vector<uint8_t>&)> callback) {
    const auto id = identifierOf(juce::MidiInput::getAvailableDevices(), name);
    if (id.isEmpty()) return false;
    // An unknown name has left the running input untouched above. From here the old input is
    // stopped first, because its messages use callback_, which is replaced next.
    if (input_) input_->stop();
    callback_ = std::move(callback);
    input_ = juce::MidiInput::openDevice(id, this);
    if (input_) input_->start();
    return input_ != nullptr;
}

void JuceMidiPorts::disableInput(const std::string&) {
    if (input_) input_->stop();
    input_.reset();
}

void JuceMidiPorts::send(const std::vector<uint8_t>& message) {
    if (!output_ || message.size() < 2) return;
    // createSysExMessage adds F0 and F7 itself, so both are cut off: of a 6-byte message, the 4
    // bytes from index 1 are passed on.
    output_->sendMessageNow(juce::MidiMessage::createSysExMessage(message.data() + 1, int(message.size()) - 2));
}

void JuceMidiPorts::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) {
    if (!message.isSysEx() || !callback_) return;
    const auto* raw = message.getRawData();
    callback_(std::vector<uint8_t>(raw, raw + message.getRawDataSize()));
}

}  // namespace Lumivex
