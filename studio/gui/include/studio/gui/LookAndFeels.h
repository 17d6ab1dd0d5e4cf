#pragma once
// The process-wide holder of the look shared by the main window and every
// dialog. DefaultLookAndFeel_V2 draws the program's dark title bar; the rest
// of the program's own look (fonts, window buttons) is still JUCE's V2.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

class DefaultLookAndFeel_V2 : public juce::LookAndFeel_V2 {
public:
    DefaultLookAndFeel_V2();
    // Dark bar; a title on the left starts after the 46-pixel menu button.
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
};

class LookAndFeels : public juce::DeletedAtShutdown {
public:
    static LookAndFeels& getInstance();
    DefaultLookAndFeel_V2& getDefaultLookAndFeelV2() { return defaultV2_; }
    ~LookAndFeels() override;

private:
    LookAndFeels() = default;
    DefaultLookAndFeel_V2 defaultV2_;
    static LookAndFeels* instance_;
};

}  // namespace Nerix
