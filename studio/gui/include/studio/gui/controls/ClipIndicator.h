#pragma once
// A clip lamp: off, blue, blinking grey, yellow or red (clip). A clip holds
// the lamp red for the hold time; the blinking state is driven by one shared
// timer that flips every lamp of its set every 125 ms.
#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace Nerix {

class ClipIndicator : public juce::Component {
public:
    enum State { off = 0, blue = 1, blinking = 2, yellow = 3, clip = 4 };

    class BlinkTimer : public juce::Timer, public juce::DeletedAtShutdown {
    public:
        static BlinkTimer& getInstance();
        static BlinkTimer* getInstanceWithoutCreating() { return instance_; }
        ~BlinkTimer() override;

        void addIndicator(ClipIndicator* lamp);
        void removeIndicator(ClipIndicator* lamp);
        bool contains(ClipIndicator* lamp) const { return lamps_.count(lamp) != 0; }
        bool getPhase() const { return phase_; }
        void timerCallback() override;

    private:
        BlinkTimer() = default;
        std::set<ClipIndicator*> lamps_;
        bool phase_ = false;
        static BlinkTimer* instance_;
    };

    ClipIndicator();
    // Leaves the blink timer's set, so the timer never reaches a destroyed lamp.
    ~ClipIndicator() override;

    void updateState(bool clipped, int state);
    void setState(int state);
    // Off at once, whatever the hold time.
    void clearNow();
    int getState() const { return state_; }
    void setHoldTime(int milliseconds) { holdTime_ = milliseconds; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    bool getBlinkPhase() const { return blinkPhase_; }

    // The colour the lamp shows now.
    juce::Colour getDisplayColour() const;
    void paint(juce::Graphics& g) override;

    static juce::Colour stateColour(int state);
    // The dimmed look of an inactive meter or lamp: saturation 0.2, brightness 0.65.
    static juce::Colour dimmed(juce::Colour c) { return c.withSaturation(0.2f).withBrightness(0.65f); }

private:
    friend class BlinkTimer;
    bool holding() const;

    int state_ = off;
    juce::int64 clipTime_;
    int holdTime_ = 0;
    bool active_ = true;
    bool blinkPhase_ = false;
};

}  // namespace Nerix
