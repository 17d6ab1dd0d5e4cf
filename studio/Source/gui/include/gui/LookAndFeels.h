#pragma once
// The process-wide holder of the look shared by the main window and every
// dialog. The program's own dark look (colours, fonts, window buttons) is
// drawn by DefaultLookAndFeel_V2; for now it keeps JUCE's V2 drawing with the
// program's background colours.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Nerix {

class DefaultLookAndFeel_V2 : public juce::LookAndFeel_V2 {
public:
    DefaultLookAndFeel_V2();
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
