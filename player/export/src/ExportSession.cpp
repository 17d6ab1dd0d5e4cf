/*
 * Carries a session's events to its listeners and combines their answers to its questions.
 * Listeners are called in turn on the thread that raises the event, and runOnMessageThread gives
 * them a blocking way over to the message thread.
 */
#include <player/export/ExportSession.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Lumivex {

void ExportSession::addListener(ExportSessionListener* listener) {
    std::lock_guard lock(listenerLock_);
    listeners_.addListener(listener);
}

void ExportSession::removeListener(ExportSessionListener* listener) {
    std::lock_guard lock(listenerLock_);
    listeners_.removeListener(listener);
}

template <class Fn>
void ExportSession::callListeners(Fn&& fn) {
    // Held for the whole round of calls, so another thread that adds or removes a listener waits
    // until they have all returned, including any time spent on an answer.
    std::lock_guard lock(listenerLock_);
    listeners_.callListeners(fn);
}

void ExportSession::notifyStarting() {
    callListeners([this](ExportSessionListener& l) { l.sessionStarting(*this); });
}

void ExportSession::notifyStarted() {
    callListeners([this](ExportSessionListener& l) { l.sessionStarted(*this); });
}

void ExportSession::notifyFinished(bool aborted) {
    callListeners([this, aborted](ExportSessionListener& l) { l.sessionFinished(*this, aborted); });
    // Cleared only after the listeners have returned, so the session still counts as running while
    // they are told, unless one of them clears the flag itself.
    running_.store(false);
}

void ExportSession::notifyError(const char* key, const ExportSongIds& songs, const ExportArguments& arguments) {
    callListeners([&](ExportSessionListener& l) { l.errorReported(*this, key, songs, arguments); });
}

void ExportSession::notifyProgress(double percent, const char* key, const ExportArguments& arguments) {
    callListeners([&](ExportSessionListener& l) { l.progressReported(*this, percent, key, arguments); });
}

// Yes only if no listener refuses; yes also when there are none.
bool ExportSession::askConfirmation(const char* key, const ExportSongIds& songs, const ExportArguments& arguments) {
    bool answer = true;
    callListeners([&](ExportSessionListener& l) { answer = l.confirmationRequested(*this, key, songs, arguments) && answer; });
    return answer;
}

// Yes as soon as one listener agrees; no when there are none.
bool ExportSession::askAnotherDisc() {
    bool answer = false;
    callListeners([&](ExportSessionListener& l) { answer = l.anotherDiscRequested(*this) || answer; });
    return answer;
}

// Returns only after fn has run, so fn may capture the caller's locals by reference. On the
// message thread it is called directly.
void runOnMessageThread(const std::function<void()>& fn) {
    auto* mm = juce::MessageManager::getInstance();
    if (mm->isThisTheMessageThread()) {
        fn();
        return;
    }
    // JUCE takes a plain function and a void pointer here, hence the lambda without captures and
    // the cast; fn itself is not modified.
    mm->callFunctionOnMessageThread(
        [](void* data) -> void* {
            (*static_cast<const std::function<void()>*>(data))();
            return nullptr;
        },
        const_cast<std::function<void()>*>(&fn));
}

}  // namespace Lumivex
