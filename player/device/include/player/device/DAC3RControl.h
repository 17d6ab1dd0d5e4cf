#pragma once
// The 2-channel 1-bit DAC's MIDI control: System Exclusive messages for the
// device volume, the recording input type and the recording indicator, and a
// once-a-second poll of the device's state whose changes reach the
// parameters.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class COgpPreferences;

namespace Lumivex {

// The MIDI facilities of the audio device manager: JUCE's ALSA MIDI in the
// application, a fake port in tests.
class Dac3rMidiPorts {
public:
    virtual ~Dac3rMidiPorts() = default;
    virtual std::vector<std::string> outputNames() const = 0;
    virtual std::vector<std::string> inputNames() const = 0;
    // Makes the named port the default output; false when it cannot be opened.
    virtual bool setDefaultOutput(const std::string& name) = 0;
    virtual std::string defaultOutputName() const = 0;
    // Enables the input and routes its messages to the callback; the answer is whether it is enabled now.
    virtual bool enableInput(const std::string& name, std::function<void(const std::vector<uint8_t>&)> callback) = 0;
    virtual void disableInput(const std::string& name) = 0;
    // Sends a complete message (F0 ... F7) at once on the default output.
    virtual void send(const std::vector<uint8_t>& message) = 0;
};

class DAC3RControl {
public:
    struct Environment {
        COgpPreferences* preferences = nullptr;
        std::function<void(int step)> applyDeviceVolume;
        std::function<void(int type)> syncInputType;
        std::function<void(int ms)> startTimer;  // the timer then calls timerCallback
    };

    explicit DAC3RControl(Environment environment) : env(std::move(environment)) {}
    ~DAC3RControl();

    // Null keeps the ports given before.
    bool attachToDevice(Dac3rMidiPorts* ports);
    void sendVolume(int step);
    void sendInputType(int type);
    void sendRecordStatus(int status);
    void sendStateRequest();
    // The MIDI input thread.
    void handleReply(const std::vector<uint8_t>& message);
    bool checkPorts();
    void timerCallback();

    bool isConnected() const { return connected; }
    bool isAnswered() const { return answered.load(); }

private:
    // Sends F0, the data, F7 at once when an output is open; nothing otherwise.
    void sendMidiMessage(std::initializer_list<uint8_t> data);

    Environment env;
    Dac3rMidiPorts* ports = nullptr;
    bool haveOutput = false;
    bool haveCallback = false;
    std::string inputName;
    bool connected = false;
    bool timerRunning = false;

    std::mutex midiLock;
    std::atomic<bool> answered{false};
    bool requestPending = false;
    bool volumeChanged = false, inputChanged = false;
    uint8_t inputType = 0, volumeStep = 0;
};

}  // namespace Lumivex
