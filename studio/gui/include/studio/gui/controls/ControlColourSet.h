#pragma once
// Six colours for a control's off and on states under the three mouse states
// (normal, over, down); the look-and-feel classes take their outline, text and
// arrow colours from it.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

class ControlColourSet : public juce::ChangeBroadcaster {
public:
    ControlColourSet(juce::Colour offNormal, juce::Colour offDown);

    // 0 normal, 1 mouse over, 2 mouse button down; 0 when the component or a parent is disabled.
    static int mouseState(const juce::Component& c);
    // The component and all its parents are enabled.
    static bool isEnabledWithParents(const juce::Component& c);

    // colours[(on ? 3 : 0) + mouse state], its alpha set to alpha x (1.0 enabled, 0.66 disabled).
    juce::Colour colour(bool on, int mouseState, bool enabled, float alpha = 1.0f) const;
    // The same for the component's own state.
    juce::Colour colourFor(const juce::Component& c, bool on, float alpha = 1.0f) const;
    // Sets that colour on the context.
    void applyColour(juce::Graphics& g, bool on, const juce::Component& c, float alpha = 1.0f) const {
        g.setColour(colourFor(c, on, alpha));
    }
    juce::Colour getColour(int index) const { return colours_[index]; }

private:
    juce::Colour colours_[6];
};

}  // namespace Nerix
