#pragma once
// JUCE's window layer takes X events from the display connection only when
// the connection has bytes to read. Any call that waits for the server's
// answer (a window property read, a pointer query) first reads everything the
// server sent before that answer, input included, into Xlib's own queue, and
// the connection is then empty: such input waits there, unseen, until the
// next byte arrives. A key typed while the program is busy (opening a
// project) then waits for the next key, and both are handled at once: a
// Space that should start playback starts it and the next one stops it in
// the same moment.
#include <memory>

namespace platform::xsession {

// Message thread. Hands the events waiting in Xlib's queue of the window
// layer's display to the window layer; false when none waited (or there is
// no display).
bool dispatchQueuedEvents();

// Runs dispatchQueuedEvents on the message thread every intervalMs while it
// lives, so queued input waits at most that long. Made and destroyed on the
// message thread.
class QueuedEventPump {
public:
    explicit QueuedEventPump(int intervalMs = 50);
    ~QueuedEventPump();
    QueuedEventPump(const QueuedEventPump&) = delete;
    QueuedEventPump& operator=(const QueuedEventPump&) = delete;

private:
    struct Timer;
    std::unique_ptr<Timer> timer_;
};

}  // namespace platform::xsession
