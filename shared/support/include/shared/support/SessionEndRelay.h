#pragma once
// Hands the end of the user's session, heard on another thread (a stop
// signal's watch), to the message thread. JUCE's message manager comes and
// goes on the message thread, so a post from another thread is made only
// while the application object exists: one that comes earlier is kept and
// posted once the application is made, one that comes later is dropped (the
// program is ending anyway).
#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>

namespace support {

class SessionEndRelay {
public:
    explicit SessionEndRelay(std::function<void()> endSession) : endSession_(std::move(endSession)) {}

    // Any thread.
    void request();
    // Message thread: right after the application object is made, and as it goes.
    void applicationMade();
    void applicationGoing();

private:
    void post();
    std::function<void()> endSession_;
    std::mutex mutex_;
    bool running_ = false;
    bool pending_ = false;
};

// The one relay of a program whose application class App has endSession().
template <class App>
SessionEndRelay& sessionEndRelay() {
    static SessionEndRelay relay([] {
        if (auto* app = dynamic_cast<App*>(juce::JUCEApplicationBase::getInstance())) app->endSession();
    });
    return relay;
}

// App, telling its relay while it exists (JUCE's message manager outlives the
// application object on both sides). The program's createInstance makes this.
template <class App>
struct SessionEndApplication final : App {
    SessionEndApplication() { sessionEndRelay<App>().applicationMade(); }
    ~SessionEndApplication() override { sessionEndRelay<App>().applicationGoing(); }
};

}  // namespace support
