/*
 * Connects the device code's abstract ports and timers to JUCE, so that code itself needs no MIDI
 * port or timer classes. Outgoing MIDI goes through the one output held here, and incoming
 * messages are handed to a stored callback. Timer ticks are passed on to a detector or a function
 * on the message thread.
 */
#pragma once
// The production sides of the device interfaces: JUCE's (ALSA) MIDI ports
// for the 2-channel DAC, and message-thread timers for the connection
// detector and the DAC's poll.
#include <player/device/DAC3RControl.h>
#include <player/device/UsbDevices.h>

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace Lumivex {

class JuceMidiPorts final : public Dac3rMidiPorts, private juce::MidiInputCallback {
public:
    ~JuceMidiPorts() override;
    std::vector<std::string> outputNames() const override;
    std::vector<std::string> inputNames() const override;
    bool setDefaultOutput(const std::string& name) override;
    std::string defaultOutputName() const override { return outputName_; }
    bool enableInput(const std::string& name, std::function<void(const std::vector<uint8_t>&)> callback) override;
    void disableInput(const std::string& name) override;
    void send(const std::vector<uint8_t>& message) override;

private:
    // JUCE calls this on its MIDI input thread, not the message thread the timers use.
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override;

    std::unique_ptr<juce::MidiOutput> output_;
    std::string outputName_;
    std::unique_ptr<juce::MidiInput> input_;
    std::function<void(const std::vector<uint8_t>&)> callback_;
};

class JuceDetectorTimers final : public DetectorTimers, private juce::MultiTimer {
public:
    // Stops ids 0 to 2 while timerCallback and detector_ still exist; a further id belongs here
    // too.
    ~JuceDetectorTimers() override { stopTimer(0), stopTimer(1), stopTimer(2); }
    void setDetector(CLXAudioDeviceConnectionDetector* detector) { detector_ = detector; }
    // The qualified name reaches JUCE's timer; unqualified, the call would recurse into this
    // override.
    void startTimer(int id, int intervalMs) override { juce::MultiTimer::startTimer(id, intervalMs); }
    void stopTimer(int id) override { juce::MultiTimer::stopTimer(id); }

private:
    void timerCallback(int id) override {
        if (detector_) detector_->timerCallback(id);
    }
    // Not owned; while null, ticks do nothing.
    CLXAudioDeviceConnectionDetector* detector_ = nullptr;
};

// Calls a function every interval on the message thread.
class RepeatingTimer final : private juce::Timer {
public:
    // The function must not be empty, since each tick calls it unchecked.
    explicit RepeatingTimer(std::function<void()> tick) : tick_(std::move(tick)) {}
    ~RepeatingTimer() override { stopTimer(); }
    void start(int ms) { startTimer(ms); }

private:
    void timerCallback() override { tick_(); }
    std::function<void()> tick_;
};

}  // namespace Lumivex
