#pragma once
// The studio's dark, flat look. DefaultLookAndFeel holds the colour table and
// the drawing rules; DefaultLookAndFeel_V2 is the variant the main window,
// the dialogs and the panels use (thin outlines, our own title bar and window
// buttons); the two menu-button looks serve the title bar's menu button.
// LookAndFeels holds the one shared DefaultLookAndFeel_V2 and picks the user
// interface font. Images hands out the toolbar and fade-handle pictures that
// are stored in the program.
//
// JUCE's global default look is left alone, so message boxes and file
// choosers keep JUCE's own look.
#include <studio/gui/controls/ControlColourSet.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Nerix {

class DefaultLookAndFeel : public juce::LookAndFeel_V3 {
public:
    // Table header colours, looked up through the header's findColour so a
    // header may override them.
    enum ColourIds {
        tableHeaderBackgroundColourId = 0x2000100,
        tableHeaderBottomLineColourId = 0x2000101,
        tableHeaderSeparatorColourId = 0x2000102,
        tableHeaderMouseOverColourId = 0x2000103,
        tableHeaderPressedColourId = 0x2000104,
        tableHeaderTextColourId = 0x2000105,
    };

    DefaultLookAndFeel();
    ~DefaultLookAndFeel() override;

    // Set 0 colours text, arrows, scroll thumbs and ticks; set 1 button outlines.
    ControlColourSet& getColourSet(int index) { return index == 0 ? textColours_ : outlineColours_; }

    virtual float getOutlineThickness() { return 2.0f; }
    virtual float getArrowThickness() { return 1.5f; }
    virtual void createButtonOutline(juce::Path& path, float x, float y, float w, float h, float thickness);
    virtual void createComboBoxOutline(juce::Path& path, float x, float y, float w, float h, float thickness);
    virtual void drawComboBoxArrow(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                   int buttonY, int buttonW, int buttonH, juce::ComboBox& box,
                                   juce::Colour background, bool isMouseOver, bool isEnabled);

    // Scroll bars
    int getDefaultScrollbarWidth() override { return 16; }
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool isVertical,
                       int thumbStart, int thumbSize, bool isMouseOver, bool isMouseDown) override;
    // Buttons
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& background, bool isMouseOver,
                              bool isButtonDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isMouseOver, bool isButtonDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool isMouseOver, bool isButtonDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isMouseOver, bool isButtonDown) override;
    // Text editors
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    // Alert windows
    juce::Font getAlertWindowMessageFont() override { return juce::Font(15.0f); }
    juce::Font getAlertWindowFont() override { return juce::Font(12.0f); }
    // Pop-up menus
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override { return juce::Font(14.0f); }
    void drawMenuBarBackground(juce::Graphics&, int width, int height, bool isMouseOverBar,
                               juce::MenuBarComponent&) override;
    // Combo boxes
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    // Labels and sliders
    juce::Font getLabelFont(juce::Label&) override;
    juce::Font getSliderPopupFont(juce::Slider&) override { return juce::Font(15.0f, juce::Font::bold); }
    // Document windows
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override;
    // Tabs along the top edge
    int getTabButtonSpaceAroundImage() override { return 2; }
    int getTabButtonOverlap(int tabDepth) override { return tabDepth - 6; }
    int getTabButtonBestWidth(juce::TabBarButton&, int tabDepth) override;
    void createTabButtonShape(juce::TabBarButton&, juce::Path&, bool isMouseOver, bool isMouseDown) override;
    void drawTabButton(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void fillTabButtonShape(juce::TabBarButton&, juce::Graphics&, const juce::Path&, bool isMouseOver,
                            bool isMouseDown) override;
    void drawTabButtonText(juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    // Table headers
    void drawTableHeaderBackground(juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn(juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                               int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                               int columnFlags) override;
    // Progress bars and resizer bars
    void drawProgressBar(juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                         const juce::String& text) override;
    void drawStretchableLayoutResizerBar(juce::Graphics&, int w, int h, bool isVerticalBar, bool isMouseOver,
                                         bool isMouseDragging) override;

    // The capsule outline of the base look, shared by buttons and combo boxes.
    static void createCapsule(juce::Path& path, float w, float h, float thickness);
    // Half width (x) and half height (y) of the combo-box arrow for a button height.
    static juce::Point<float> arrowHalfSize(int buttonH);

private:
    ControlColourSet textColours_;
    ControlColourSet outlineColours_;
};

class DefaultLookAndFeel_V2 : public DefaultLookAndFeel {
public:
    // The title bar's window buttons: a flat symbol that lights up under the mouse.
    class NerixWindowButton : public juce::Button {
    public:
        explicit NerixWindowButton(int type);  // 1 minimise, 2 maximise, 4 close
        int getType() const { return type_; }
        void paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

    private:
        int type_;
    };

    DefaultLookAndFeel_V2();

    float getOutlineThickness() override { return 1.0f; }
    float getArrowThickness() override { return 1.0f; }
    void createButtonOutline(juce::Path& path, float x, float y, float w, float h, float thickness) override;
    void createComboBoxOutline(juce::Path& path, float, float, float, float, float) override { path.clear(); }

    void drawCornerResizer(juce::Graphics&, int, int, bool, bool) override {}
    // Dark bar; a title on the left starts after the 46-pixel menu button.
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    juce::Button* createDocumentWindowButton(int buttonType) override { return new NerixWindowButton(buttonType); }
    void positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                       int titleBarH, juce::Button* minimise, juce::Button* maximise,
                                       juce::Button* close, bool onLeft) override;
};

// The look of a menu button: pop-up menus in the given font height and the
// stored three-bar icon in place of a combo box.
class MenuButtonLookAndFeel : public DefaultLookAndFeel, public juce::DeletedAtShutdown {
public:
    explicit MenuButtonLookAndFeel(float menuFontHeight);
    juce::Font getPopupMenuFont() override { return juce::Font(menuFontHeight_); }
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    const juce::Image& getMenuIcon() const { return menuIcon_; }

private:
    float menuFontHeight_;
    juce::Image menuIcon_;
};

// The title bar's menu button: three thin bars that light up under the mouse.
class TitleBarMenuButtonLookAndFeel : public MenuButtonLookAndFeel {
public:
    explicit TitleBarMenuButtonLookAndFeel(float menuFontHeight = 14.0f) : MenuButtonLookAndFeel(menuFontHeight) {}
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
};

class LookAndFeels : public juce::DeletedAtShutdown {
public:
    static LookAndFeels& getInstance();
    DefaultLookAndFeel_V2& getLookAndFeel() { return *defaultV2_; }
    DefaultLookAndFeel_V2& getDefaultLookAndFeelV2() { return *defaultV2_; }
    ~LookAndFeels() override;

    // The display language, "ll" or "ll-RR", from the locale the user runs
    // under (LC_ALL, LC_MESSAGES, LANG: the variables that choose the string
    // table). JUCE's own answer on Linux is the language's English name.
    static juce::String displayLanguage();
    // True for a Japanese display language: "ja" or "ja-" followed by a region.
    static bool isJapaneseDisplayLanguage(const juce::String& language);
    // The font of the user interface for a display language: the Japanese
    // face for Japanese, else empty (JUCE's default sans-serif stays).
    static juce::String userInterfaceFontFor(const juce::String& language);
    // The installed family fontconfig substitutes for a font the program
    // names ("MS UI Gothic", "Arial"), for the given language ("ja", or empty
    // for any): the best match JUCE can load that has the language's
    // characters, by its English family name whatever the locale; the name
    // itself when fontconfig offers nothing.
    static juce::String substituteFontName(const juce::String& name, const juce::String& language = {});

private:
    LookAndFeels();
    std::unique_ptr<DefaultLookAndFeel_V2> defaultV2_;
    static LookAndFeels* instance_;
};

// The toolbar pictures (ids 0 to 17, 28 x 28) and the fade-handle triangles
// (18 and 19, 14 x 14), decoded once through JUCE's image cache.
class Images {
public:
    enum Id {
        play = 0, record, stopRecording, stop, pause, fastForward, rewind, skipToEnd, skipToStart,
        zoomInHorizontal, zoomOutHorizontal, fitHorizontal, zoomInVertical, zoomOutVertical, split, join,
        undo, redo, fadeHandleLeft, fadeHandleRight,
        count
    };
    // The null image for an id outside 0..19.
    static juce::Image getImage(int id);
};

}  // namespace Nerix
