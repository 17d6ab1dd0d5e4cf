#include "CLXApp.h"
#include "ProgramReach.h"

#include <player/app/startup/StartupSteps.h>

#include <platform/threads/StopSignals.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <thread>

namespace {

juce::JUCEApplicationBase* createLXApplication() { return new Lumivex::CLXApp(); }

// How long an ending program may take before it is ended regardless.
constexpr std::chrono::milliseconds kEndingGrace{4500};

// Ctrl-C in the terminal and a termination request end the program in order:
// every thread blocks the two signals and one waits for them. Ctrl-C is a
// quit as the page's (a running session asks first); SIGTERM ends the program
// now, and should a thread hold up its ending, the process ends regardless
// within the grace time, its runtime files removed. A stop that comes before
// the program can hear it (its message loop does not run yet) waits for it:
// the start ends as soon as it can.
sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// Started through its launcher (the "Lumivex" beside it), the program finds
// both signals blocked from the launcher's first instruction; run directly,
// it blocks them before any shared library's initializer runs.
PLATFORM_HOLD_STOP_SIGNALS_BEFORE_LIBRARIES();

void quitOnSignals() {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) continue;
            const bool terminate = received == SIGTERM;
            // The deadline runs from when the program can act on the stop:
            // one that comes earlier ends the start, whose quit sets its own.
            if (terminate && Lumivex::CLXApp::hasStarted())
                platform::endProcessAfter(kEndingGrace, 0, Lumivex::removeRuntimeFilesNow);
            Lumivex::CLXApp::stopRequested(terminate);
        }
    }).detach();
}

}  // namespace

// JUCE ends a thread that overran its stop time (its thread pools give idle
// threads half a second) with pthread_cancel. The cancelled thread unwinds
// through JUCE's catch-all handler, which cannot rethrow, and the whole
// process aborts, leaving its runtime files behind. No thread of this program
// is ever cancelled: one that overran is left running, and once the program
// is ending the caller waits for the deadline that ends the process in order.
extern "C" int pthread_cancel(pthread_t) {
    static constexpr char kNote[] = "Lumivex: a thread did not stop in time; it is left running\n";
    [[maybe_unused]] const auto written = ::write(2, kNote, sizeof kNote - 1);
    while (platform::processIsEnding()) ::pause();
    return ESRCH;
}

int main(int argc, char* argv[]) {
    std::setlocale(LC_CTYPE, "");
    // No window is ever shown: the program opens no X display, so losing one
    // cannot end it.
    Lumivex::withholdDisplayFromThisProcess();
    quitOnSignals();
    juce::JUCEApplicationBase::createInstance = &createLXApplication;
    const int status = juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    platform::endingReachedExit();
    return status;
}
