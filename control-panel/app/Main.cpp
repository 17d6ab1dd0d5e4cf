// The "Qo I Control Panel" program. The MIDI host and the static tables exist
// before the application object; the devices are reached through the device
// daemon, and MIDI through ALSA where a sequencer is present, else through
// simulated ports.
#include <controlpanel/Application.h>
#include <controlpanel/QoHost.h>

#include <platform/devsim/Daemon.h>
#include <platform/threads/StopSignals.h>
#include <platform/xsession/DisplayCheck.h>
#include <shared/support/SessionEndRelay.h>

#include <chrono>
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
};

using Application = QoI::QoIControlPanelApplication;

juce::JUCEApplicationBase* createApplication() { return new support::SessionEndApplication<Application>(); }

}  // namespace

// The stop signals wait from the first code of the program (from the first
// instruction of its launcher, "Qo I Control Panel" beside it) for the watch
// in main.
PLATFORM_HOLD_STOP_SIGNALS_BEFORE_LIBRARIES();

int main(int argc, char* argv[]) {
    // Before anything of JUCE, the MIDI host or a thread starts.
    if (!platform::xsession::requireDisplay("Qo I Control Panel")) return platform::xsession::kNoDisplayExitCode;
    // SIGTERM (the end of the user's session) and SIGINT end the panel in
    // whatever state it is, without its quit check; should anything hold the
    // ending up, the watch ends the process. Made before any thread starts,
    // so that every thread leaves the two signals to it.
    const platform::StopSignalWatch stop(std::chrono::milliseconds(4500), 0, {},
                                         [] { support::sessionEndRelay<Application>().request(); });
    const StartUp startUp;
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
