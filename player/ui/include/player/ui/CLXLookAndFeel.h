#pragma once
// The look and feel of the native windows: typefaces by interface language,
// the font table the layers use, menu fonts and colours, and the translation
// of JUCE's own built-in texts into the interface language, and the drawing
// of buttons, toggle buttons, alert boxes, popup-menu items, tabs and table
// headers in the application's own way; scroll bars are drawn by JUCE's old
// look, which the look and feel keeps as a member.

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

    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& layout) override;
    int getAlertWindowButtonHeight() override { return 24; }
    void drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& bar, int width, int height, int direction, bool vertical,
                             bool highlighted, bool down) override;
    void drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                       int thumbStart, int thumbSize, bool over, bool down) override;
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool separator, bool active,
                           bool highlighted, bool ticked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutText, const juce::Drawable* image,
                           const juce::Colour* textColour) override;
    void drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool over, bool down) override;
    void drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& name,
                               int columnId, int width, int height, bool over, bool down, int flags) override;

    // The icon square of an alert of this height: size 130 from 110 pixels up,
    // else the height + 20; at most the text area's height + 50 when the alert
    // has extra components or more than two buttons. At (-size/10, -size/10).
    static juce::Rectangle<int> alertIconSquare(int alertHeight, int textAreaHeight, bool crowded);
    // Left border of a popup-menu item of this height: the image and tick column.
    static int popupLeftBorder(int itemHeight) { return (itemHeight * 5) / 4; }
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
    juce::LookAndFeel_V1 scrollBarLook;  // JUCE's old look, which draws the scroll bars
};

}  // namespace Lumivex
