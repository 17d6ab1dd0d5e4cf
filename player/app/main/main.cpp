#include "CLXApp.h"

#include <player/app/startup/StartupSteps.h>

#include <platform/threads/StopSignals.h>

#include <pthread.h>
#include <signal.h>

#include <clocale>
#include <thread>

namespace {

juce::JUCEApplicationBase* createLXApplication() { return new Lumivex::CLXApp(); }

// Ctrl-C in the terminal and a termination request end the program in order:
// every thread blocks the two signals and one waits for them. Ctrl-C is a
// quit as the page's (a running session asks first); SIGTERM ends the program
// now, and should a thread hold up its ending, the process ends regardless
// within five seconds.
void quitOnSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) continue;
            if (received == SIGTERM) {
                platform::endProcessAfter(std::chrono::milliseconds(4500), 0);
                juce::MessageManager::callAsync([] {
                    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->quit();
                });
                continue;
            }
            juce::MessageManager::callAsync([] {
                if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
            });
        }
    }).detach();
}

}  // namespace

int main(int argc, char* argv[]) {
    std::setlocale(LC_CTYPE, "");
    // No window is ever shown: the program opens no X display, so losing one
    // cannot end it.
    Lumivex::withholdDisplayFromThisProcess();
    quitOnSignals();
    juce::JUCEApplicationBase::createInstance = &createLXApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
