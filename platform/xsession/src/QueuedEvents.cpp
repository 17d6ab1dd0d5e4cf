// The window layer's own display and its event handler are reached through
// JUCE's X headers, which its module header shows only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <platform/xsession/QueuedEvents.h>

namespace platform::xsession {

bool dispatchQueuedEvents() {
    jassert(juce::MessageManager::existsAndIsCurrentThread());
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windows != nullptr ? windows->getDisplay() : nullptr;
    if (display == nullptr) return false;
    int queued = 0;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = XEventsQueued(display, QueuedAlready);  // reads nothing from the connection
    }
    if (queued == 0) return false;
    // The handler the run loop calls when the connection is readable: it
    // takes every pending event, the queued ones first.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(ConnectionNumber(display));
    return true;
}

struct QueuedEventPump::Timer final : juce::Timer {
    void timerCallback() override { dispatchQueuedEvents(); }
};

QueuedEventPump::QueuedEventPump(int intervalMs) : timer_(std::make_unique<Timer>()) {
    timer_->startTimer(intervalMs);
}

QueuedEventPump::~QueuedEventPump() { timer_->stopTimer(); }

}  // namespace platform::xsession
