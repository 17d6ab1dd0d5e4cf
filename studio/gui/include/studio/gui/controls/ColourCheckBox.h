#pragma once
// A toggle drawn as a coloured box with its text: one colour pair when on,
// another when off.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

class ColourCheckBox : public juce::Button {
public:
    explicit ColourCheckBox(const juce::String& name);
    // The off background stays 0xff232323.
    void setColours(juce::Colour onBackground, juce::Colour onText, juce::Colour offText);

    void paint(juce::Graphics& g) override;
    void paintButton(juce::Graphics&, bool, bool) override {}

private:
    juce::Colour onBackground_{0xff487d99};
    juce::Colour offBackground_{0xff232323};
    juce::Colour onText_{0xffe6e6e6};
    juce::Colour offText_{0xff000000};
};

}  // namespace Nerix
