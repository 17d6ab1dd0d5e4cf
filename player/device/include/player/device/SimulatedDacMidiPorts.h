#pragma once
// The 2-channel DAC's MIDI ports played in-process, for machines without the
// DAC or without a MIDI sequencer: the program talks to it as to the real
// ports, and a test (or a person) watches and moves the simulated DAC through
// two files in one folder:
//   "sent"   every message the program sends, one line of hex bytes each
//            ("F0 6A 30 00 01 3A 50 00 55 F7"), appended as it goes out;
//   "panel"  the DAC's own controls as "<input type> <volume step>" (read on
//            every state request; missing or unreadable reads as "0 0"), and
//            rewritten when the program sets the input type or the volume.
// The DAC answers the inquiry and the state requests on its own thread, as a
// MIDI input thread delivers the real device's replies.
#include <player/device/DAC3RControl.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace Lumivex {

class SimulatedDacMidiPorts final : public Dac3rMidiPorts {
public:
    static constexpr const char* kPortName = "TD-DAC-3R MIDI (simulated)";

    explicit SimulatedDacMidiPorts(std::filesystem::path folder);
    ~SimulatedDacMidiPorts() override;

    std::vector<std::string> outputNames() const override { return {kPortName}; }
    std::vector<std::string> inputNames() const override { return {kPortName}; }
    bool setDefaultOutput(const std::string& name) override;
    std::string defaultOutputName() const override;
    bool enableInput(const std::string& name, std::function<void(const std::vector<uint8_t>&)> callback) override;
    void disableInput(const std::string& name) override;
    void send(const std::vector<uint8_t>& message) override;

private:
    void run();

    const std::filesystem::path folder_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::vector<uint8_t>> replies_;
    std::function<void(const std::vector<uint8_t>&)> callback_;
    std::string outputName_;
    bool stopping_ = false;
    bool delivering_ = false;
    std::thread thread_;
};

}  // namespace Lumivex
