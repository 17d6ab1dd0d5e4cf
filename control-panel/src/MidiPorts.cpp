/*
 * Gives the panel its MIDI ports through one interface, backed either by JUCE's real devices or by
 * a simulation held in memory. midiSystem() returns whichever system is installed and creates the
 * JUCE one on first use. In the simulation, a message sent to an output is recorded, answered by
 * the simulated device behind that port, and the replies go to the started inputs of the same
 * device. One mutex guards the simulated devices, ports and message lists, and it is let go
 * between taking a message in and delivering the replies.
 */
#include <controlpanel/MidiPorts.h>
#include <controlpanel/SysEx.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <unistd.h>

namespace Qo {

namespace {

class JuceOutput final : public MidiOutputPort {
public:
    explicit JuceOutput(std::unique_ptr<juce::MidiOutput> o) : output_(std::move(o)) {}
    void sendMessageNow(const juce::MidiMessage& message) override { output_->sendMessageNow(message); }

private:
    std::unique_ptr<juce::MidiOutput> output_;
};

class JuceInput final : public MidiInputPort, private juce::MidiInputCallback {
public:
    JuceInput(const juce::String& identifier, MidiInputSink* sink) : sink_(sink) {
        // Leaves input_ null if the device cannot be opened. The methods below use input_
        // unchecked, so a port may be handed out only after isOpen() has returned true.
        input_ = juce::MidiInput::openDevice(identifier, this);
    }
    ~JuceInput() override {
        // Callbacks are ended before the object they call is taken apart. The sink is not owned
        // and has to outlive this port.
        if (input_) input_->stop();
        input_.reset();
    }
    bool isOpen() const { return input_ != nullptr; }
    void start() override { input_->start(); }
    void stop() override { input_->stop(); }
    juce::String getName() const override { return input_->getName(); }
    void setName(const juce::String& name) override { input_->setName(name); }

private:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override {
        // Passes this port instead of JUCE's input, so that the sink can compare it with the
        // pointer it got from openInput.
        sink_->handleIncomingMidiMessage(this, message);
    }
    MidiInputSink* sink_;
    std::unique_ptr<juce::MidiInput> input_;
};

class JuceMidiSystem final : public MidiSystem {
public:
    juce::StringArray outputNames() override { return names(juce::MidiOutput::getAvailableDevices()); }
    juce::StringArray inputNames() override { return names(juce::MidiInput::getAvailableDevices()); }
    // The index is a position in the list outputNames() returns, but the devices are listed afresh
    // here. If one is plugged in or removed between the two calls, the same index can mean another
    // device.
    std::unique_ptr<MidiOutputPort> openOutput(int index) override {
        const auto devices = juce::MidiOutput::getAvailableDevices();
        if (index < 0 || index >= devices.size()) return nullptr;
        auto output = juce::MidiOutput::openDevice(devices[index].identifier);
        return output ? std::make_unique<JuceOutput>(std::move(output)) : nullptr;
    }
    std::unique_ptr<MidiInputPort> openInput(int index, MidiInputSink* sink) override {
        const auto devices = juce::MidiInput::getAvailableDevices();
        if (index < 0 || index >= devices.size()) return nullptr;
        auto input = std::make_unique<JuceInput>(devices[index].identifier, sink);
        // A port that failed to open is destroyed here and the caller sees only null.
        return input->isOpen() ? std::move(input) : nullptr;
    }

private:
    static juce::StringArray names(const juce::Array<juce::MidiDeviceInfo>& devices) {
        juce::StringArray result;
        for (const auto& d : devices) result.add(d.name);
        return result;
    }
};

// A static inside a function is built on the first call, so it can be used however early that call
// comes.
std::shared_ptr<MidiSystem>& installed() {
    static std::shared_ptr<MidiSystem> system;
    return system;
}

}  // namespace

// The reference is good only while that system stays installed. Installing null makes the next
// call create the JUCE system again.
MidiSystem& midiSystem() {
    auto& system = installed();
    if (!system) system = makeJuceMidiSystem();
    return *system;
}

void setMidiSystem(std::shared_ptr<MidiSystem> system) { installed() = std::move(system); }
std::shared_ptr<MidiSystem> makeJuceMidiSystem() { return std::make_shared<JuceMidiSystem>(); }
// True only if the process may both read and write the sequencer device; a missing file and a lack
// of permission both give false.
bool haveAlsaSequencer() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

// ---- the simulated device ----

namespace {
// createSysExMessage adds the leading 0xF0 and the closing 0xF7, so the data leaves them out. Byte
// 0 of the data is therefore byte 1 of the raw message that answer() indexes.
juce::MidiMessage sysExOf(const std::vector<uint8_t>& data) {
    return juce::MidiMessage::createSysExMessage(data.data(), int(data.size()));
}
}  // namespace

// The device number is merged into the low four bits: device 3 gives 0x33. Numbers 0 to 15 stay
// distinct, while 16 would give 0x30 again.
juce::MidiMessage SimulatedQoDevice::statusReply() const {
    const auto level = QoI::sysex::toSevenBitPair(inputLevelCode);
    return sysExOf({0x6A, uint8_t(0x30 | deviceNumber_), 0x00, 0x01, 0x6A, QoI::sysex::kCommandStatusReply, 0x00,
                    uint8_t(inputSource), level[0], level[1]});
}

std::vector<juce::MidiMessage> SimulatedQoDevice::answer(const juce::MidiMessage& message) {
    const auto* m = message.getRawData();
    const int size = message.getRawDataSize();
    const auto command = QoI::sysex::messageCommand({m, size_t(size)});
    // Messages without a recognised command stop here, before any byte is read by index.
    if (!command) return {};
    const int target = m[2];
    // An inquiry addressed to 0x7F is answered whatever this device's number is. The size check
    // covers m[8], which is copied into the reply.
    if (*command == QoI::sysex::kCommandInquiryReply && target == 0x7F && size >= 9) {
        std::vector<uint8_t> reply{0x6A, uint8_t(0x30 | deviceNumber_), 0x00, 0x01, 0x6A,
                                   QoI::sysex::kCommandInquiryReply, 0x00, 0x00, m[8]};
        // Data bytes inside a system exclusive message must stay below 0x80, so each version byte
        // travels as two.
        for (uint8_t v : version) {
            const auto pair = QoI::sysex::toSevenBitPair(v);
            reply.insert(reply.end(), pair.begin(), pair.end());
        }
        reply.push_back(suffix[0]);
        reply.push_back(suffix[1]);
        return {sysExOf(reply)};
    }
    // From here on only messages carrying this device's own number count.
    if (target != (0x30 | deviceNumber_)) return {};
    if (*command == QoI::sysex::kCommandStatusRequest) return {statusReply()};
    // Eleven bytes are the 0xF0, the data up to m[9] and the closing 0xF7. The new level is stored
    // without a reply and shows up in the next status reply.
    if (*command == QoI::sysex::kCommandParameterChange && size >= 11 && m[7] == QoI::sysex::kParameterInputLevel)
        inputLevelCode = QoI::sysex::fromSevenBitPair(m[8], m[9]);
    return {};
}

// ---- the simulated ports ----

struct SimulatedMidiSystem::Output final : MidiOutputPort {
    // Does not count itself: openOutput raises the counter while already holding the lock, and the
    // destructor takes the lock to lower it.
    Output(SimulatedMidiSystem& s, Port p) : system(s), port(std::move(p)) {}
    ~Output() override {
        std::lock_guard lock(system.mutex_);
        --system.openOutputs_;
    }
    void sendMessageNow(const juce::MidiMessage& message) override { system.fromPanel(port.name, port.device, message); }
    SimulatedMidiSystem& system;
    Port port;
};

struct SimulatedMidiSystem::Input final : MidiInputPort {
    // Reads port.name and not p.name, because p has been moved from by then. This relies on port
    // being declared before name.
    Input(SimulatedMidiSystem& s, Port p, MidiInputSink* k) : system(s), port(std::move(p)), name(port.name), sink(k) {}
    // toPanel holds the same mutex while it calls the sinks, so destroying an input from another
    // thread waits for a delivery in progress, and later ones no longer find it.
    ~Input() override {
        std::lock_guard lock(system.mutex_);
        std::erase(system.openInputs_, this);
    }
    void start() override {
        std::lock_guard lock(system.mutex_);
        started = true;
    }
    void stop() override {
        std::lock_guard lock(system.mutex_);
        started = false;
    }
    juce::String getName() const override { return name; }
    void setName(const juce::String& n) override { name = n; }
    SimulatedMidiSystem& system;
    Port port;
    juce::String name;
    MidiInputSink* sink;
    bool started = false;
};

// The first device gets index 0, and its two ports carry that index. The device sits behind a
// unique_ptr, so the returned reference survives the vector growing as more are added.
SimulatedQoDevice& SimulatedMidiSystem::addDevice(int deviceNumber, const juce::String& name) {
    std::lock_guard lock(mutex_);
    devices_.push_back({std::make_unique<SimulatedQoDevice>(deviceNumber), true});
    const int index = int(devices_.size()) - 1;
    outputs_.push_back({name, index});
    inputs_.push_back({name, index});
    return *devices_.back().device;
}

// The index is stored unchecked and later used to look up devices_, so the device must have been
// added already.
void SimulatedMidiSystem::addOutputPort(size_t device, const juce::String& name) {
    std::lock_guard lock(mutex_);
    outputs_.push_back({name, int(device)});
}

void SimulatedMidiSystem::addInputPort(size_t device, const juce::String& name) {
    std::lock_guard lock(mutex_);
    inputs_.push_back({name, int(device)});
}

// Index -1 marks ports with no device behind them: they are always listed, and what is sent to
// them is recorded but gets no answer.
void SimulatedMidiSystem::addForeignPorts(const juce::String& name) {
    std::lock_guard lock(mutex_);
    outputs_.push_back({name, -1});
    inputs_.push_back({name, -1});
}

// Unplugging hides the device's ports and so shifts the indexes of those after them. Ports already
// open stay open but carry no replies. An unknown device throws std::out_of_range.
void SimulatedMidiSystem::setPlugged(size_t device, bool plugged) {
    std::lock_guard lock(mutex_);
    devices_.at(device).plugged = plugged;
}

// The caller must hold the mutex.
bool SimulatedMidiSystem::visible(const Port& p) const { return p.device < 0 || devices_[size_t(p.device)].plugged; }

juce::StringArray SimulatedMidiSystem::outputNames() {
    std::lock_guard lock(mutex_);
    juce::StringArray names;
    for (const auto& p : outputs_)
        if (visible(p)) names.add(p.name);
    return names;
}

juce::StringArray SimulatedMidiSystem::inputNames() {
    std::lock_guard lock(mutex_);
    juce::StringArray names;
    for (const auto& p : inputs_)
        if (visible(p)) names.add(p.name);
    return names;
}

std::unique_ptr<MidiOutputPort> SimulatedMidiSystem::openOutput(int index) {
    std::lock_guard lock(mutex_);
    int seen = 0;
    for (const auto& p : outputs_) {
        if (!visible(p)) continue;
        // Counts visible ports only, to match outputNames(). With ports A, B and C and B
        // unplugged, index 1 passes A as 0, skips B and opens C. A negative index or one past the
        // end gives null.
        if (seen++ == index) {
            ++openOutputs_;
            return std::make_unique<Output>(*this, p);
        }
    }
    return nullptr;
}

std::unique_ptr<MidiInputPort> SimulatedMidiSystem::openInput(int index, MidiInputSink* sink) {
    std::lock_guard lock(mutex_);
    if (inputsFail_) return nullptr;
    int seen = 0;
    for (const auto& p : inputs_) {
        if (!visible(p)) continue;
        if (seen++ == index) {
            auto input = std::make_unique<Input>(*this, p, sink);
            // A plain pointer for delivery; the caller owns the port and its destructor removes
            // this entry. Nothing arrives until start() is called.
            openInputs_.push_back(input.get());
            return input;
        }
    }
    return nullptr;
}

void SimulatedMidiSystem::fromPanel(const juce::String& port, int device, const juce::MidiMessage& message) {
    std::vector<juce::MidiMessage> replies;
    {
        std::lock_guard lock(mutex_);
        const auto* raw = message.getRawData();
        // Recorded before the plugged check, so sent() also shows messages to unplugged devices
        // and foreign ports.
        sent_.push_back({port, std::vector<uint8_t>(raw, raw + message.getRawDataSize())});
        if (device < 0 || !devices_[size_t(device)].plugged) return;
        replies = devices_[size_t(device)].device->answer(message);
        if (hold_) {
            // The reply is worked out now and only its delivery waits, so it shows the device as
            // it was when the message was sent.
            for (auto& r : replies) held_.emplace_back(device, r);
            return;
        }
    }
    // The block above has released the lock, which toPanel takes for itself.
    for (const auto& r : replies) toPanel(device, r);
}

void SimulatedMidiSystem::toPanel(int device, const juce::MidiMessage& message) {
    // Held under the system's lock, as a MIDI service keeps an input alive
    // while it calls into it; the sink takes its own lock inside.
    std::lock_guard lock(mutex_);
    // Checked at delivery, so a held reply is dropped if its device was unplugged in the meantime.
    if (device >= 0 && !devices_[size_t(device)].plugged) return;
    for (Input* input : openInputs_)
        if (input->started && input->port.device == device) input->sink->handleIncomingMidiMessage(input, message);
}

void SimulatedMidiSystem::injectFromDevice(size_t device, const juce::MidiMessage& message) {
    toPanel(int(device), message);
}

// Turning this off does not deliver what is already held; releaseReplies() does that, and leaves
// the setting as it is.
void SimulatedMidiSystem::holdReplies(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

void SimulatedMidiSystem::setInputsFail(bool fail) {
    std::lock_guard lock(mutex_);
    inputsFail_ = fail;
}

// Takes the whole list out under the lock and delivers it in order without it, since toPanel locks
// for each message.
void SimulatedMidiSystem::releaseReplies() {
    std::vector<std::pair<int, juce::MidiMessage>> held;
    {
        std::lock_guard lock(mutex_);
        held.swap(held_);
    }
    for (const auto& [device, message] : held) toPanel(device, message);
}

std::vector<SimulatedMidiSystem::Sent> SimulatedMidiSystem::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void SimulatedMidiSystem::clearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

int SimulatedMidiSystem::openOutputCount() const {
    std::lock_guard lock(mutex_);
    return openOutputs_;
}

int SimulatedMidiSystem::openInputCount() const {
    std::lock_guard lock(mutex_);
    return int(openInputs_.size());
}

}  // namespace Qo
