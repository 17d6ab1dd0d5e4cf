#pragma once
// The look and feel of the native windows: typefaces by interface language,
// the font table the layers use, menu fonts and colours, and the translation
// of JUCE's own built-in texts into the interface language. The windows are
// never shown, so drawing is left to JUCE's own look.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Lumivex {

class CLXLookAndFeel : public juce::LookAndFeel_V2 {
public:
    // systemFaceName: the face the system names for its default GUI font.
    explicit CLXLookAndFeel(const juce::String& systemFaceName = juce::Font::getDefaultSansSerifFontName());
    ~CLXLookAndFeel() override;

    // The process-wide instance, created on first use and counted; release
    // deletes it with the last holder.
    static CLXLookAndFeel* getInstance();
    static void release();

    // Type 0 Arial; 1 the system face; 2 the system face in Japanese, else
    // Arial; 3 and 4 Arial with kerning 0 and 0.15; others as type 1.
    juce::Font getFont(int type, float height, int style) const;

    bool isJapanese() const noexcept { return japanese; }
    const juce::String& getSystemFaceName() const noexcept { return systemFaceName; }
    const juce::String& getTranslationText() const noexcept { return translationText; }

    int getAlertWindowButtonHeight() override { return 24; }
    juce::Font getPopupMenuFont() override { return popupMenuFont; }
    juce::Font getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&) override { return menuBarFont; }
    int getDefaultMenuBarHeight() override { return kMenuHeight; }
    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&) override;

    // Height of a menu line, standing in for the system's menu metric.
    static constexpr int kMenuHeight = 19;

private:
    bool japanese = false;
    float systemFontScale = 1.0f, fallbackFontScale = 1.0f, arialFontScale = 1.0f;
    juce::Font menuBarFont, popupMenuFont;
    juce::String systemFaceName, translationText, arialFaceName{"Arial"};
    juce::Colour menuBarColour;
};

}  // namespace Lumivex
