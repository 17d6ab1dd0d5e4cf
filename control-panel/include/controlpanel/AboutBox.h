#pragma once
// The content of the panel's About dialog: name, version with build, a
// copyright line and OK, which closes the dialog window it sits in.
#include <juce_gui_basics/juce_gui_basics.h>

namespace QoI {

class AboutBoxComponent : public juce::Component, public juce::Button::Listener {
public:
    AboutBoxComponent();
    ~AboutBoxComponent() override;
    // "Version 1.0.1 (build  305B)": the build constant keeps its leading space.
    static juce::String versionText();

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    juce::TextButton okButton;
    juce::Label appNameLabel, versionLabel, copyrightLabel;
};

}  // namespace QoI
