/*
 * Carries a quit through two commands and resets the progress window when it is hidden. A
 * QuitRequest trigger posts the first command; replyQuit then closes the device, publishes the
 * reply, shuts the connections and starts a thread that posts the final command. All of this goes
 * through shared hooks, so setHooks has to come first: an empty hook is silently skipped.
 */
#include <player/parameters/processcontrol/ProcessControlParameter.h>

#include <player/parameters/names/ParameterNames.h>
#include <player/app/server/WebSocketRequestHandler.h>

#include <chrono>

namespace Lumivex {

namespace {

// Guards g_hooks. Hooks are copied out under it and called after it is released, so a hook may
// itself use functions that take this lock.
std::mutex g_mutex;
ProcessControlParameter::Hooks g_hooks;

// Ticks every 500 ms until nobody holds the quit reply, then posts the quit.
class QuitTimer {
public:
    void start() {
        // Ends an earlier run first, because assigning to a std::thread that is still joinable
        // terminates the program.
        stop();
        std::lock_guard lock(mutex_);
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Joined without holding mutex_, which run needs in order to wake and return. A stop
        // called from the timer's own thread skips the join, as a thread cannot join itself.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }
    ~QuitTimer() { stop(); }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (int waitedMs = 0;; waitedMs += ProcessControlParameter::kQuitTimerIntervalMs) {
            if (wake_.wait_for(lock, std::chrono::milliseconds(ProcessControlParameter::kQuitTimerIntervalMs),
                               [this] { return stopping_; }))
                return;
            ProcessControlParameter::Hooks hooks;
            {
                std::lock_guard hooksLock(g_mutex);
                hooks = g_hooks;
            }
            // waitedMs counts the intervals before the current one: ticks that see 0 to 900 go on
            // waiting while a client holds the reply, and the one that sees 1000 no longer asks.
            if (!hooks.startedByShell && waitedMs < ProcessControlParameter::kMostQuitReplyWaitMs &&
                WebSocketRequestHandler::isParameterRegisteredByAnyClient(ParameterName::ProcessControl::QuitReply))
                continue;
            stopping_ = true;
            // Released before the hook runs, since the hook may lead back into stop, which takes
            // this mutex.
            lock.unlock();
            if (hooks.postCommand) hooks.postCommand(ProcessControlParameter::kQuitCommand);
            return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = true;
    std::thread thread_;
};

// Defined after g_mutex and g_hooks, so at exit it is destroyed, and its thread joined, while both
// still exist.
QuitTimer g_quitTimer;

struct QuitRequestListener final : ParameterBase::Listener {
    void triggered(ParameterBase&) override {
        std::function<void(int)> post;
        {
            std::lock_guard lock(g_mutex);
            post = g_hooks.postCommand;
        }
        // The quit command runs on the message thread with the menu's checks.
        if (post) post(ProcessControlParameter::kQuitSafelyCommand);
    }
};

struct QuitReplyListener final : ParameterBase::Listener {};

}  // namespace

void ProcessControlParameter::setHooks(Hooks hooks) {
    std::lock_guard lock(g_mutex);
    g_hooks = std::move(hooks);
}

void ProcessControlParameter::attachListeners(LXParameterManager& registry) {
    if (auto* request = registry.getParameter(ParameterName::ProcessControl::QuitRequest))
        request->addOwnedListener(new QuitRequestListener());
    if (auto* reply = registry.getParameter(ParameterName::ProcessControl::QuitReply))
        reply->addOwnedListener(new QuitReplyListener());
}

// The device is closed before the reply is published, so whoever sees the 1 can rely on that step
// being over. Without a registry the reply is left out, but the timer still starts.
void ProcessControlParameter::replyQuit() {
    std::function<void()> closeDevice;
    {
        std::lock_guard lock(g_mutex);
        closeDevice = g_hooks.closeAudioDevice;
    }
    if (closeDevice) closeDevice();
    if (auto* registry = LXParameterManager::getInstanceIfExists())
        if (auto* reply = registry->getParameter(ParameterName::ProcessControl::QuitReply))
            reply->setValue(ParameterValue::fromInt(1));
    WebSocketRequestHandler::setWebSocketServing(false);
    // Each page has the reply queued: it gets it, then the close, and lets go
    // of the reply, so the quit timer need not wait for pages that stay.
    WebSocketRequestHandler::closeAllConnectionsAfterQuit();
    g_quitTimer.start();
}

void ProcessControlParameter::stopQuitTimer() { g_quitTimer.stop(); }

namespace {
// Reacts to the value 0 alone; showing the window leaves its texts as they are. The registry must
// outlive this listener.
struct HideProgressWindow final : ParameterBase::Listener {
    explicit HideProgressWindow(LXParameterManager& r) : registry(r) {}
    void valueChanged(ParameterBase& p) override {
        if (p.getValue().asInt() != 0) return;
        namespace P = ParameterName::ProgressWindow;
        if (auto* title = registry.getParameter(P::Title)) title->setValue(ParameterValue::fromString(""));
        if (auto* message = registry.getParameter(P::Message)) message->setValue(ParameterValue::fromString(""));
        if (auto* progress = registry.getParameter(P::Progress)) progress->setValue(ParameterValue::fromFloat(0.0f));
    }
    LXParameterManager& registry;
};
}  // namespace

void ProgressWindowParameter::attachListeners(LXParameterManager& registry,
                                              const std::function<std::string(std::string_view)>& lookup) {
    namespace P = ParameterName::ProgressWindow;
    if (auto* p = registry.getParameter(P::ButtonText))
        p->setListItems({lookup ? lookup("Button_Cancel") : std::string("Button_Cancel")});
    if (auto* p = registry.getParameter(P::ShowProgressWindow)) p->addOwnedListener(new HideProgressWindow(registry));
}

}  // namespace Lumivex
