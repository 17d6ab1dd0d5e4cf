/*
 * Runs a replaceable function later on JUCE's message thread, merging triggers that come before it
 * has run into one call; the outer class forwards to an Updater that holds the function.
 */
#include <player/library/PlaylistManager.h>

#include <juce_events/juce_events.h>

namespace Lumivex {

class AsyncFunctionCaller::Updater : public juce::AsyncUpdater {
public:
    // A pending update must be cancelled while this object is still whole, or it could call into a
    // destroyed one.
    ~Updater() override { cancelPendingUpdate(); }

    void setFunction(std::function<void()> function) {
        std::lock_guard lock(mutex_);
        function_ = std::move(function);
    }

    void handleAsyncUpdate() override {
        std::function<void()> function;
        {
            std::lock_guard lock(mutex_);
            // The copy lets the function run without the lock, so it may call setFunction itself
            // without a deadlock.
            function = function_;
        }
        if (!function) return;
        try {
            function();
        } catch (const std::exception& error) {
            logLibraryError("refreshing the song list", error);
        }
    }

private:
    std::mutex mutex_;
    std::function<void()> function_;
};

AsyncFunctionCaller::AsyncFunctionCaller(std::function<void()> function) : updater_(std::make_unique<Updater>()) {
    updater_->setFunction(std::move(function));
}

AsyncFunctionCaller::~AsyncFunctionCaller() = default;

void AsyncFunctionCaller::setFunction(std::function<void()> function) { updater_->setFunction(std::move(function)); }
void AsyncFunctionCaller::trigger() { updater_->triggerAsyncUpdate(); }
bool AsyncFunctionCaller::isPending() const { return updater_->isUpdatePending(); }
void AsyncFunctionCaller::handleUpdateNowIfNeeded() { updater_->handleUpdateNowIfNeeded(); }

}  // namespace Lumivex
