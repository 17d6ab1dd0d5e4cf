/*
 * Passes progress, messages and the end of a job to registered listeners. Each send walks a copy
 * of the list, so callbacks run without the lock held and may add listeners themselves. waitForJob
 * registers a listener of its own, starts the job and blocks until it ends.
 */
#include <studio/app/export/ProgressBroadcaster.h>

namespace Nerix {

void ProgressBroadcaster::addProgressListener(ProgressModule::Listener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> hold(lock_);
    listeners_.push_back(listener);
}

std::vector<ProgressModule::Listener*> ProgressBroadcaster::snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    return listeners_;
}

void ProgressBroadcaster::sendProgress(double percent) {
    for (auto* l : snapshot()) l->progressChanged(percent);
}

void ProgressBroadcaster::sendMessage(const juce::String& text) {
    for (auto* l : snapshot()) l->messageChanged(text);
}

void ProgressBroadcaster::sendFinished() {
    for (auto* l : snapshot()) l->finished();
}

namespace {
class Waiter : public ProgressModule::Listener {
public:
    void progressChanged(double) override {}
    void messageChanged(const juce::String&) override {}
    void finished() override { done.signal(); }
    juce::WaitableEvent done{true};
};
}  // namespace

bool waitForJob(ProgressModule::Owner& job, const std::function<void()>& start, int timeoutMs) {
    Waiter waiter;
    // Registered before start(), so a job that finishes at once is still noticed.
    job.addProgressListener(&waiter);
    start();
    if (waiter.done.wait(timeoutMs)) return true;
    // Every job reports finished after a cancel, so this wait ends.
    job.cancel();
    // -1 waits without a limit; a job that finishes after the timeout still yields false.
    waiter.done.wait(-1);
    return false;
}

}  // namespace Nerix
