#pragma once
// The About dialog's content: the program's name, its version and build, a
// line about its maker and OK. The main component keeps one for its lifetime.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

class AboutBoxComponent : public juce::Component, public juce::Button::Listener {
public:
    AboutBoxComponent();
    ~AboutBoxComponent() override;

    // "Version 1.0.1 (build 12531)".
    static juce::String versionText();
    // The build number from its stored hexadecimal text; characters that are
    // not hexadecimal digits are skipped.
    static int parseBuildNumber(const juce::String& hexText);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

    juce::TextButton okButton;
    juce::Label appNameLabel, versionLabel, noticeLabel;
};

}  // namespace Nerix
