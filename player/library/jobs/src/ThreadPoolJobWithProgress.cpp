/*
 * Runs a thread-pool job and tells its listeners when it starts, changes its text and finishes; a
 * helper looks up localised texts. One lock guards the listener list together with the title and
 * message, and it is never held while a listener is called, so a callback may call back into the
 * job.
 */
#include <player/library/jobs/ThreadPoolJobWithProgress.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>
#include <player/library/PlayerWait.h>

#include <algorithm>

namespace Lumivex {

ThreadPoolJobWithProgress::ThreadPoolJobWithProgress(const juce::String& name) : juce::ThreadPoolJob(name) {}

ThreadPoolJobWithProgress::~ThreadPoolJobWithProgress() = default;

// The size is read again under the lock in each round, so a callback may add or remove listeners
// without invalidating the loop.
template <class Call>
void ThreadPoolJobWithProgress::forEachListener(Call&& call) {
    for (size_t i = 0;; ++i) {
        Listener* listener = nullptr;
        {
            std::lock_guard lock(lock_);
            if (i >= listeners_.size()) return;
            listener = listeners_[i];
        }
        call(*listener);
    }
}

juce::ThreadPoolJob::JobStatus ThreadPoolJobWithProgress::runJob() {
    forEachListener([&](Listener& l) { l.jobStarted(*this); });
    JobStatus status = jobHasFinished;
    try {
        status = run();
    } catch (...) {
        status = jobHasFinished;
    }
    // A job that wants another pass is not over, so jobFinished waits for the pass that returns
    // another status.
    if (status == jobNeedsRunningAgain) return status;
    forEachListener([&](Listener& l) { l.jobFinished(*this); });
    return status;
}

std::string ThreadPoolJobWithProgress::getTitle() const {
    std::lock_guard lock(lock_);
    return title_;
}

std::string ThreadPoolJobWithProgress::getMessage() const {
    std::lock_guard lock(lock_);
    return message_;
}

void ThreadPoolJobWithProgress::addListener(Listener* listener) {
    std::lock_guard lock(lock_);
    // Null and repeated pointers are ignored, so a listener hears each event once.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void ThreadPoolJobWithProgress::removeListener(Listener* listener) {
    std::lock_guard lock(lock_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void ThreadPoolJobWithProgress::setProgressText(const std::string& title, const std::string& message) {
    {
        std::lock_guard lock(lock_);
        title_ = title;
        message_ = message;
    }
    forEachListener([&](Listener& l) { l.messageChanged(*this, title, message); });
}

void ThreadPoolJobWithProgress::waitWhilePlayerBusy() {
    PlayerWait::waitWhilePlayerBusy([this] { return shouldExit(); });
}

// Falls back to the key itself when there is no such parameter or its text is empty.
std::string localisedText(std::string_view key) {
    if (auto* parameter = LXParameterManager::getInstance().getParameter(key)) {
        std::string text = parameter->getValue().asString();
        if (!text.empty()) return text;
    }
    return std::string(key);
}

}  // namespace Lumivex
