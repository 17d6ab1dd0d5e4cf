#include "NerixApplication.h"

#include <platform/threads/StopSignals.h>
#include <shared/support/SessionEndRelay.h>
#include <platform/xsession/DisplayCheck.h>
#include <platform/xsession/WindowManagerAtoms.h>

#include <chrono>

namespace {

using Application = Nerix::NerixApplication;

juce::JUCEApplicationBase* createApplication() { return new support::SessionEndApplication<Application>(); }

}  // namespace

int main(int argc, char* argv[]) {
    // JUCE's window layer does not survive a missing display: it is checked
    // before anything of JUCE starts.
    if (!platform::xsession::requireDisplay("Lumivex Studio")) return platform::xsession::kNoDisplayExitCode;
    // A window manager that starts with the session may not have made its
    // atoms yet; JUCE looks them up once and would leave them off our windows.
    platform::xsession::createWindowManagerAtoms();
    // SIGTERM (the end of the user's session) and SIGINT end the program as a
    // quit does, without a question, in whatever state it is; should anything
    // hold the ending up, the watch ends the process. Made before JUCE starts
    // a thread, so that every thread leaves the two signals to it.
    const platform::StopSignalWatch stop(std::chrono::milliseconds(4500), 0, {},
                                         [] { support::sessionEndRelay<Application>().request(); });
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
