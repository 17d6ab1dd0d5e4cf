#pragma once
// The MIDI ports the panel reaches the devices through: a small seam with
// JUCE's ALSA MIDI behind it, and an in-process simulation of the devices'
// ports for tests and for machines without an ALSA sequencer.
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

namespace Qo {

class MidiOutputPort {
public:
    virtual ~MidiOutputPort() = default;
    virtual void sendMessageNow(const juce::MidiMessage& message) = 0;
};

class MidiInputPort;

// Receives every message of an input, on the input's own thread.
class MidiInputSink {
public:
    virtual ~MidiInputSink() = default;
    virtual void handleIncomingMidiMessage(MidiInputPort* source, const juce::MidiMessage& message) = 0;
};

class MidiInputPort {
public:
    virtual ~MidiInputPort() = default;  // stops the input first
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual juce::String getName() const = 0;
    virtual void setName(const juce::String& name) = 0;
};

class MidiSystem {
public:
    virtual ~MidiSystem() = default;
    // The system's lists of device names, in system order.
    virtual juce::StringArray outputNames() = 0;
    virtual juce::StringArray inputNames() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> openOutput(int index) = 0;
    virtual std::unique_ptr<MidiInputPort> openInput(int index, MidiInputSink* sink) = 0;
};

// The system every panel object uses; JUCE's unless one was installed.
MidiSystem& midiSystem();
void setMidiSystem(std::shared_ptr<MidiSystem> system);
std::shared_ptr<MidiSystem> makeJuceMidiSystem();
// Whether this machine has an ALSA sequencer (JUCE's MIDI needs one).
bool haveAlsaSequencer();

// The device's side of the protocol: answers an inquiry with its version,
// a status request with its input source and level, and takes level changes.
class SimulatedQoDevice {
public:
    explicit SimulatedQoDevice(int deviceNumber) : deviceNumber_(deviceNumber) {}

    int number() const { return deviceNumber_; }
    std::array<uint8_t, 3> version{1, 1, 0};
    std::array<uint8_t, 2> suffix{'0', 'D'};
    int inputSource = 0;
    int inputLevelCode = 0x5F;

    // The replies (complete messages) to one message from the panel.
    std::vector<juce::MidiMessage> answer(const juce::MidiMessage& message);
    juce::MidiMessage statusReply() const;

private:
    int deviceNumber_;
};

// In-process ports: each port is tied to one simulated device; what the
// panel sends on an output reaches that device at once, and its replies come
// back through every started input of the same device (on the sender's
// thread, or on the caller's thread for injectFromDevice).
class SimulatedMidiSystem final : public MidiSystem {
public:
    // Adds a device with one output and one input port, both named name.
    SimulatedQoDevice& addDevice(int deviceNumber, const juce::String& name);
    // Further ports of a device (index as given by addDevice order).
    void addOutputPort(size_t device, const juce::String& name);
    void addInputPort(size_t device, const juce::String& name);
    // A port that belongs to no device.
    void addForeignPorts(const juce::String& name);
    // Unplugging hides the device's ports (open ones go silent); replugging shows them again.
    void setPlugged(size_t device, bool plugged);
    SimulatedQoDevice& device(size_t index) { return *devices_.at(index).device; }

    // Every message the panel sent, with the output port's name.
    struct Sent {
        juce::String port;
        std::vector<uint8_t> bytes;
    };
    std::vector<Sent> sent() const;
    void clearSent();
    // How many outputs and inputs are open right now.
    int openOutputCount() const;
    int openInputCount() const;
    // The device sends a message on its own (as from a MIDI input thread).
    void injectFromDevice(size_t device, const juce::MidiMessage& message);
    // Replies are held back until releaseReplies (to keep messages pending).
    void holdReplies(bool hold);
    // Opening an input fails while set (as when another program holds it).
    void setInputsFail(bool fail);
    void releaseReplies();

    juce::StringArray outputNames() override;
    juce::StringArray inputNames() override;
    std::unique_ptr<MidiOutputPort> openOutput(int index) override;
    std::unique_ptr<MidiInputPort> openInput(int index, MidiInputSink* sink) override;

    struct Port {
        juce::String name;
        int device;  // -1: no device
    };
    struct Input;
    struct Output;

private:
    struct DeviceSlot {
        std::unique_ptr<SimulatedQoDevice> device;
        bool plugged = true;
    };
    void fromPanel(const juce::String& port, int device, const juce::MidiMessage& message);
    void toPanel(int device, const juce::MidiMessage& message);
    bool visible(const Port& p) const;

    mutable std::recursive_mutex mutex_;
    std::vector<DeviceSlot> devices_;
    std::vector<Port> outputs_, inputs_;
    std::vector<Input*> openInputs_;
    int openOutputs_ = 0;
    std::vector<Sent> sent_;
    bool hold_ = false;
    bool inputsFail_ = false;
    std::vector<std::pair<int, juce::MidiMessage>> held_;
};

}  // namespace Qo
