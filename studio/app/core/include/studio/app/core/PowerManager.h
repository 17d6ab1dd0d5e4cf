#pragma once
// Keeps the computer (and its display) awake for as long as the studio runs,
// so that a long take or playback is not cut by sleep or a screen saver. The system
// side sits behind IPowerInhibitor: a logind inhibit lock over D-Bus and the X
// screen saver reset, whichever the session offers without root; neither
// leaves a no-op, said once in the log.
#include <juce_events/juce_events.h>

#include <memory>
#include <string>

namespace Nerix {

class IPowerInhibitor {
public:
    virtual ~IPowerInhibitor() = default;
    // Takes the lock that keeps the system awake; false when it cannot.
    virtual bool acquire(const std::string& reason) = 0;
    virtual void release() = 0;
    // Every 30 s while the lock is held: resets the display's idle time.
    virtual void poke() = 0;
    // What keeps the system awake, for the log ("logind", "X screen saver", ...).
    virtual std::string describe() const = 0;
};

// The inhibitors this session offers, tried in order; a no-op when none
// works, which is written once to the log.
std::unique_ptr<IPowerInhibitor> createSystemPowerInhibitor();

class PowerManager {
public:
    class WakeupTimer : public juce::Timer {
    public:
        explicit WakeupTimer(IPowerInhibitor& inhibitor) : inhibitor_(inhibitor) {}
        void timerCallback() override { inhibitor_.poke(); }

    private:
        IPowerInhibitor& inhibitor_;
    };

    static constexpr int kWakeupIntervalMs = 30000;

    // The process-wide instance with the system's inhibitor; the application
    // deletes it when it quits.
    static PowerManager* getInstance();
    static void deleteInstance();

    // Holds the system awake from here to the destructor.
    explicit PowerManager(std::unique_ptr<IPowerInhibitor> inhibitor);
    virtual ~PowerManager();

    WakeupTimer& getWakeupTimer() { return timer_; }

private:
    std::unique_ptr<IPowerInhibitor> inhibitor_;
    WakeupTimer timer_;
};

}  // namespace Nerix
