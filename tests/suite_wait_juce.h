#pragma once
// The wait of suite_wait.h for tests that run JUCE's message loop: the loop
// runs while the test waits, so that what the event needs (timers, async
// updates, window messages) is delivered.
#include "suite_wait.h"

#include <juce_events/juce_events.h>

namespace suite_test {

// Runs the message loop until done() holds or the bound has passed.
template <class Done>
bool pumpUntil(Done&& done, std::chrono::milliseconds bound = kEventBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    return true;
}

// Runs the message loop for a while, for tests that show that something does
// not happen (a message that must not come) or give a screenshot time to paint.
inline void pumpFor(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
}

}  // namespace suite_test
