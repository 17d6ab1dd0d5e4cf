// The "Qo I Control Panel" program. The MIDI host and the static tables exist
// before the application object; the devices are reached through the device
// daemon, and MIDI through ALSA where a sequencer is present, else through
// simulated ports.
#include <controlpanel/Application.h>
#include <controlpanel/QoHost.h>

#include <platform/devsim/Daemon.h>

#include <cstdlib>

namespace {

struct StartUp {
    StartUp() {
        if (!Qo::haveAlsaSequencer()) {
            // One simulated device (number 0) answers on its "Qo I" ports.
            auto midi = std::make_shared<Qo::SimulatedMidiSystem>();
            midi->addDevice(0, "Qo I MIDI 1");
            Qo::setMidiSystem(midi);
        }
        QoI::ensureQoHost();
        std::string message;
        if (!platform::devsim::connectToDaemon(message)) juce::Logger::writeToLog("no device daemon: " + juce::String(message));
    }
    ~StartUp() { QoI::deleteQoHost(); }
} startUp;

}  // namespace

START_JUCE_APPLICATION(QoI::QoIControlPanelApplication)
