/*
 * Keeps a session-end request made before the application runs and posts endSession_ to the JUCE
 * message thread once it does; mutex_ guards both flags.
 */
#include <shared/support/SessionEndRelay.h>

#include <juce_events/juce_events.h>

namespace support {

void SessionEndRelay::post() {
    juce::MessageManager::callAsync(endSession_);
}

void SessionEndRelay::request() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (running_) post();
    else pending_ = true;
}

void SessionEndRelay::applicationMade() {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    // However many early requests came, one post answers them.
    if (pending_) post();
    pending_ = false;
}

void SessionEndRelay::applicationGoing() {
    const std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

}  // namespace support
