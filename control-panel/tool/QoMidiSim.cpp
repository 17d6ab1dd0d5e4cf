// lumivex-qosim: simulated multi-channel devices on the ALSA sequencer. Each
// device opens a pair of virtual MIDI ports named "Qo I MIDI <k>" and answers
// the panel's inquiry, status request and input-level change as the device
// does. Runs until SIGINT or SIGTERM.
//
//   lumivex-qosim [device-number ...]     (device numbers 0..3; default 0)
#include <controlpanel/MidiPorts.h>

#include <platform/threads/StopSignals.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

class VirtualDevice final : private juce::MidiInputCallback {
public:
    VirtualDevice(int number, const juce::String& name) : device_(number) {
        output_ = juce::MidiOutput::createNewDevice(name);
        input_ = juce::MidiInput::createNewDevice(name, this);
        if (input_) input_->start();
    }
    ~VirtualDevice() override {
        if (input_) input_->stop();
    }
    bool isOpen() const { return output_ != nullptr && input_ != nullptr; }

private:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override {
        std::lock_guard lock(mutex_);
        for (const auto& reply : device_.answer(message)) output_->sendMessageNow(reply);
    }
    std::mutex mutex_;
    Qo::SimulatedQoDevice device_;
    std::unique_ptr<juce::MidiOutput> output_;
    std::unique_ptr<juce::MidiInput> input_;
};

}  // namespace

// The stop signals wait from the first code of the program (from the first
// instruction of its launcher, lumivex-qosim beside it) for the watch below.
PLATFORM_HOLD_STOP_SIGNALS_BEFORE_LIBRARIES();

int main(int argc, char** argv) {
    if (!Qo::haveAlsaSequencer()) {
        std::fprintf(stderr, "lumivex-qosim: no ALSA sequencer (/dev/snd/seq)\n");
        return 1;
    }
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long n = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || n < 0 || n > 3) {
            std::fprintf(stderr, "usage: lumivex-qosim [device-number 0..3 ...]\n");
            return 2;
        }
        numbers.push_back(int(n));
    }
    if (numbers.empty()) numbers.push_back(0);

    // Made before any thread starts, so that every thread blocks the two
    // signals and the watch alone takes them: a stop is never lost between a
    // check and a wait. Should the ports' teardown hang, the watch ends the
    // process after the grace time.
    platform::StopSignalWatch stop(std::chrono::seconds(5), 1);
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<std::unique_ptr<VirtualDevice>> devices;
    for (size_t k = 0; k < numbers.size(); ++k) {
        const juce::String name = "Qo I MIDI " + juce::String(int(k) + 1);
        devices.push_back(std::make_unique<VirtualDevice>(numbers[k], name));
        if (!devices.back()->isOpen()) {
            std::fprintf(stderr, "lumivex-qosim: cannot open the ports of %s\n", name.toRawUTF8());
            return 1;
        }
        std::printf("%s: device number %d\n", name.toRawUTF8(), numbers[k]);
    }
    std::fflush(stdout);
    while (!stop.waitFor(std::chrono::minutes(1))) {
    }
    return 0;
}
