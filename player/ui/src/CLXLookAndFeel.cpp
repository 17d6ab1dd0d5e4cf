/*
 * Supplies the fonts and drawing routines JUCE calls for buttons, alert boxes, scroll bars, popup
 * menus, tabs, table headers and the menu bar. The constructor settles the font face, the colours
 * and JUCE's translated texts, and most drawing routines then take their font from getFont. One
 * object is shared by its users through getInstance and release, which count holders under a
 * mutex. Each getInstance needs its own release, since the last one deletes the object.
 */
#include <player/ui/CLXLookAndFeel.h>

#include <player/ui/TextHelpers.h>

#include <mutex>

namespace Lumivex {

namespace {

// The lock guards both the pointer and the count, which must change together: the instance exists
// while holders is above 0.
struct Shared {
    std::mutex lock;
    CLXLookAndFeel* instance = nullptr;
    int holders = 0;
};

// A function-local static is built on first use, and C++ makes that first use thread-safe, so
// start-up order does not matter.
Shared& shared() {
    static Shared s;
    return s;
}

juce::String quoted(const juce::String& text) { return "\"" + text + "\""; }

}  // namespace

// The order matters: getFont(2) reads japanese and systemFaceName, so both must be final before
// the menu font is made.
CLXLookAndFeel::CLXLookAndFeel(const juce::String& systemFace) {
    japanese = uiText("Common_Language") == "ja";  // exactly, case included
    systemFaceName = systemFace;
    // The replacement needs both conditions. "ja" with "MS Shell Dlg" gives "MS UI Gothic", while
    // "ja" with another face, or another language with "MS Shell Dlg", keeps the face passed in.
    if (japanese && systemFaceName == "MS Shell Dlg") systemFaceName = "MS UI Gothic";
    setDefaultSansSerifTypefaceName(systemFaceName);
    menuBarColour = juce::Colour(0xFFF0F0F0);
    menuBarFont = popupMenuFont = getFont(2, kMenuHeight * 0.7f, juce::Font::plain);
    // A scroll bar looks up its colours through the look it is using, which is this one, although
    // scrollBarLook does the painting. Without these copies the bars would be painted in this
    // look's own scroll bar colours.
    setColour(juce::ScrollBar::backgroundColourId, scrollBarLook.findColour(juce::ScrollBar::backgroundColourId));
    setColour(juce::ScrollBar::thumbColourId, scrollBarLook.findColour(juce::ScrollBar::thumbColourId));
    setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xFFFFFFFF));
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFFADD8E6));

    // JUCE's own texts (file choosers, text editor menus) in the interface language.
    juce::String text;
    // LocalisedStrings reads these two header lines before the quoted pairs; the language code
    // goes in as the country list.
    text << "language: " << uiText("Common_LanguageName") << "\n";
    text << "countries: " << uiText("Common_Language") << "\n\n";
    // The left text is the lookup key and must equal what JUCE passes to its translator, character
    // for character. The false given to LocalisedStrings below keeps case significant, so "cut" is
    // found but "Cut" is not.
    const std::pair<const char*, const char*> pairs[] = {
        {"(no recently seleced files)", "Juce_NoRecentlySelectedFiles"},
        {"Open", "Juce_Open"},
        {"Cancel", "Juce_Cancel"},
        {"Documents", "Juce_Documents"},
        {"Desktop", "Juce_Desktop"},
        {"file:", "Juce_File"},
        {"cut", "Menu_Item_Cut"},
        {"copy", "Menu_Item_Copy"},
        {"paste", "Menu_Item_Paste"},
        {"delete", "Menu_Item_Delete"},
        {"select all", "Menu_Item_SelectAllOnMacDialog"},
        {"undo", "Menu_Item_Undo"},
        {"redo", "Menu_Item_Redo"},
    };
    for (const auto& [juceText, key] : pairs) text << quoted(juceText) << " = " << quoted(uiText(key)) << "\n";
    // The home folder gets no translation key: it is shown under the last part of its path, so a
    // home of /Users/me appears as "me".
    text << quoted("Home folder") << " = "
         << quoted(juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFileName()) << "\n";
    translationText = text;
    // JUCE takes ownership of the new object and deletes it when the mappings are replaced. The
    // mappings apply to the whole process, not just to components using this look.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(translationText, false));
}

CLXLookAndFeel::~CLXLookAndFeel() = default;

// The returned pointer stays valid until the caller's matching release. The constructor runs while
// the lock is held, and std::mutex is not recursive, so nothing it calls may come back to
// getInstance or release.
CLXLookAndFeel* CLXLookAndFeel::getInstance() {
    auto& s = shared();
    std::lock_guard hold(s.lock);
    if (s.instance == nullptr) s.instance = new CLXLookAndFeel();
    ++s.holders;
    return s.instance;
}

// With two holders the first call takes the count from 2 to 1 and returns; the second reaches 0
// and deletes. A surplus call finds 0 and does nothing, so the count cannot go negative.
void CLXLookAndFeel::release() {
    auto& s = shared();
    std::lock_guard hold(s.lock);
    if (s.holders == 0 || --s.holders > 0) return;
    // If this object is JUCE's default look, it is taken out before the delete; null puts JUCE's
    // built-in look back.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == s.instance) juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    delete s.instance;
    s.instance = nullptr;
}

// The type picks the face and the height scale, so equal heights passed for different types can
// give different sizes. Type 0 alone is unscaled. Type 2, used for most control texts, takes the
// system face only in Japanese, and an unlisted type such as 1 gets the system face in every
// language.
juce::Font CLXLookAndFeel::getFont(int type, float height, int style) const {
    switch (type) {
        case 0: return juce::Font(arialFaceName, height, style);
        case 2: return juce::Font(japanese ? systemFaceName : arialFaceName, height * fallbackFontScale, style);
        case 3: return juce::Font(arialFaceName, height * arialFontScale, style).withExtraKerningFactor(0.0f);
        // Differs from type 3 only in spacing: the factor is a share of the font height, so 0.15
        // adds 3 pixels between characters at height 20.
        case 4: return juce::Font(arialFaceName, height * arialFontScale, style).withExtraKerningFactor(0.15f);
        default: return juce::Font(systemFaceName, height * systemFontScale, style);
    }
}

// ---- buttons ----

void CLXLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
    // The button's usual font supplies only height and style; getFont then swaps the face and
    // applies its own scale to that height.
    const juce::Font own = getTextButtonFont(button, button.getHeight());
    const juce::Font font = getFont(2, own.getHeight(), own.getStyleFlags());
    g.setFont(font);
    // The off-state colour whatever the toggle state.
    g.setColour(button.findColour(juce::TextButton::textColourOffId).withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f));
    // For a button 100 by 24 with a font 15 high, yIndent is min(4, 7) = 4, cornerSize is 12 and
    // fontHeight is 9. A free side is indented by min(9, 2 + 12 / 2) = 8 and a side joined to a
    // neighbour by min(9, 2 + 12 / 4) = 5.
    const int yIndent = juce::jmin(4, button.proportionOfHeight(0.3f));
    const int cornerSize = juce::jmin(button.getWidth(), button.getHeight()) / 2;
    const int fontHeight = juce::roundToInt(font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin(fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    g.drawFittedText(button.getButtonText(), leftIndent, yIndent, button.getWidth() - leftIndent - rightIndent,
                     button.getHeight() - yIndent * 2, juce::Justification::centred, 2, 0.7f);
}

void CLXLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) {
    if (button.hasKeyboardFocus(true)) {
        g.setColour(button.findColour(juce::TextEditor::focusedOutlineColourId));
        g.drawRect(0, 0, button.getWidth(), button.getHeight());
    }
    // The box leaves 2 pixels above and below until it reaches its limit of 20. At height 18 it is
    // 14 with its top at 2; at height 40 it is 20 with its top at 10.
    const float tickSize = static_cast<float>(juce::jmin(button.getHeight() - 4, 20));
    drawTickBox(g, button, 4.0f, (static_cast<float>(button.getHeight()) - tickSize) * 0.5f, tickSize, tickSize,
                button.getToggleState(), button.isEnabled(), highlighted, down);
    g.setColour(button.findColour(juce::ToggleButton::textColourId));
    g.setFont(getFont(2, juce::jmin(15.0f, static_cast<float>(button.getHeight()) * 0.6f), juce::Font::plain));
    // This must follow setColour, which would replace the opacity again.
    if (!button.isEnabled()) g.setOpacity(0.5f);
    const int textX = juce::roundToInt(tickSize) + 5;
    g.drawFittedText(button.getButtonText(), textX, 4, button.getWidth() - textX - 2, button.getHeight() - 8,
                     juce::Justification::centredLeft, 10, 0.7f);
}

// ---- alert boxes ----

juce::Rectangle<int> CLXLookAndFeel::alertIconSquare(int alertHeight, int textAreaHeight, bool crowded) {
    // The square starts a tenth of its size outside the top left corner, so the icon is partly cut
    // off. An alert 150 high gives size 130 at -13, and one 100 high gives 120 at -12. When
    // crowded, a text area 40 high limits the first to 90 at -9.
    int size = alertHeight >= 110 ? 130 : alertHeight + 20;
    if (crowded) size = juce::jmin(size, textAreaHeight + 50);
    return {-size / 10, -size / 10, size, size};
}

void CLXLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                  juce::TextLayout& layout) {
    const juce::Colour background = alert.findColour(juce::AlertWindow::backgroundColourId);
    g.fillAll(background);
    // Extra components or a third button take room below the text, so the icon is then tied to the
    // text height.
    const bool crowded = alert.getNumCustomComponents() > 0 || alert.getNumButtons() > 2;
    const auto square = alertIconSquare(alert.getHeight(), textArea.getHeight(), crowded);
    const int size = square.getWidth();
    int textIndent = 0;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon) {
        juce::Path icon;
        juce::Colour colour;
        char character;
        if (type == juce::MessageBoxIconType::WarningIcon) {
            colour = juce::Colour(0x33FF0000);
            character = '!';
            icon.addTriangle(square.toFloat().getX() + size * 0.5f, static_cast<float>(square.getY()),
                             static_cast<float>(square.getRight()), static_cast<float>(square.getBottom()),
                             static_cast<float>(square.getX()), static_cast<float>(square.getBottom()));
            icon = icon.createPathWithRoundedCorners(5.0f);
        } else {
            colour = type == juce::MessageBoxIconType::InfoIcon
                         ? juce::Colour(0x280000FF)
                         : juce::Colour(juce::Colours::gold).darker().withAlpha(0.25f);
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse(square.toFloat());
        }
        // Laying the translucent tint over the background first gives the fill colour; the
        // character is then drawn in the plain background colour and looks cut out of the icon.
        g.setColour(background.overlaidWith(colour));
        g.fillPath(icon);
        g.setColour(background);
        g.setFont(getFont(0, size * 0.9f, juce::Font::bold));
        // The text box sits slightly low: for size 130 it starts 8 pixels below the square's top
        // and is 146 high.
        g.drawText(juce::String::charToString(static_cast<juce::juce_wchar>(character)),
                   juce::Rectangle<int>(square.getX(), square.getY() + size / 16, size, size + size / 8),
                   juce::Justification::centred, false);
        // Besides moving the text right, a non-zero indent makes the loop below set each line's
        // origin to 0, so the text is flush left beside the icon. This changes the caller's layout
        // object.
        textIndent = 80;
    }
    // Without an icon the layout keeps the centring the alert gave it.
    if (textIndent > 0)
        for (int i = 0; i < layout.getNumLines(); ++i) layout.getLine(i).lineOrigin.x = 0.0f;
    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    layout.draw(g, textArea.withTrimmedLeft(textIndent).toFloat());
    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    // Drawn last so that the icon, which reaches past the edges, cannot cover the outline.
    g.drawRect(0, 0, alert.getWidth(), alert.getHeight());
}

// ---- scroll bars: JUCE's old look ----

void CLXLookAndFeel::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& bar, int width, int height, int direction,
                                         bool vertical, bool highlighted, bool down) {
    scrollBarLook.drawScrollbarButton(g, bar, width, height, direction, vertical, highlighted, down);
}

void CLXLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                   bool vertical, int thumbStart, int thumbSize, bool over, bool down) {
    scrollBarLook.drawScrollbar(g, bar, x, y, width, height, vertical, thumbStart, thumbSize, over, down);
}

// ---- popup menus ----

void CLXLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool separator, bool active,
                                       bool highlighted, bool ticked, bool hasSubMenu, const juce::String& text,
                                       const juce::String& shortcutText, const juce::Drawable* image,
                                       const juce::Colour* textColour) {
    // Only the size of the area is used; drawing assumes the item's top left corner is at 0, 0.
    const int width = area.getWidth(), height = area.getHeight();
    if (separator) {
        // A dark line with a light one directly below it gives an engraved groove.
        const float y = static_cast<float>(height / 2);
        g.setColour(juce::Colour(0x33000000));
        g.drawLine(5.5f, y, static_cast<float>(width) - 5.5f, y);
        g.setColour(juce::Colour(0x66FFFFFF));
        g.drawLine(5.5f, y + 1.0f, static_cast<float>(width) - 5.5f, y + 1.0f);
        return;
    }
    // A colour given for the item replaces the look's text colour, but highlighting overrides
    // both.
    juce::Colour colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    if (highlighted) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(1, 1, width - 2, height - 2);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(colour);
    // Opacity belongs to the current colour, so it is set after setColour and dims the text, tick
    // and submenu arrow together.
    if (!active) g.setOpacity(0.3f);
    juce::Font font = getPopupMenuFont();
    // Keeps the font within the row: at height 26 it may be at most 20 high.
    if (font.getHeight() > static_cast<float>(height) / 1.3f) font.setHeight(static_cast<float>(height) / 1.3f);
    g.setFont(font);
    const int leftBorder = popupLeftBorder(height);
    // An image takes the tick's place, so a ticked item with an image shows no tick. Small images
    // are centred, not enlarged.
    if (image != nullptr) {
        image->drawWithin(g, juce::Rectangle<float>(2.0f, 1.0f, static_cast<float>(leftBorder - 4), static_cast<float>(height - 2)),
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    } else if (ticked) {
        const auto tick = getTickShape(1.0f);
        // The box is one ascent high and centred in the row: height 24 and ascent 14 put it from 5
        // to 19.
        const juce::Rectangle<float> box(2.0f, static_cast<float>(height) / 2.0f - font.getAscent() / 2.0f,
                                         static_cast<float>(leftBorder - 4), font.getAscent());
        g.fillPath(tick, tick.getTransformToScaleToFit(box, true));
    }
    g.drawFittedText(text, leftBorder, 0, width - leftBorder - 4, height, juce::Justification::centredLeft, 1, 0.7f);
    if (shortcutText.isNotEmpty())
        g.drawText(getKeyPressText(shortcutText), leftBorder, 0, width - leftBorder - 8, height,
                   juce::Justification::centredRight, true);
    if (hasSubMenu) {
        // Uses the menu font before any shrinking above. With ascent 15 in a row 200 by 20 the
        // arrow is 9 high, its base at x = 188 and its tip at 193.4.
        const float arrowHeight = 0.6f * getPopupMenuFont().getAscent();
        const float x = static_cast<float>(width) - static_cast<float>(height) * 0.6f;
        const float middle = static_cast<float>(height) / 2.0f;
        juce::Path arrow;
        arrow.addTriangle(x, middle - arrowHeight * 0.5f, x + arrowHeight * 0.6f, middle, x, middle + arrowHeight * 0.5f);
        g.fillPath(arrow);
    }
}

// ---- tabs and table headers ----

void CLXLookAndFeel::drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool over, bool down) {
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const bool sideways = orientation == juce::TabbedButtonBar::TabsAtLeft || orientation == juce::TabbedButtonBar::TabsAtRight;
    // The text is laid out as if the tab were horizontal and then turned. A left tab 30 wide and
    // 100 high has length 100 and depth 30; the text's origin lands at (0, 100) and it reads
    // upwards. On the right it starts at (30, 0) and reads downwards.
    const float length = static_cast<float>(sideways ? button.getHeight() : button.getWidth());
    const float depth = static_cast<float>(sideways ? button.getWidth() : button.getHeight());
    juce::Font font = getFont(2, depth * 0.55f, juce::Font::plain);
    font.setUnderline(button.hasKeyboardFocus(false));
    juce::AffineTransform t;
    if (orientation == juce::TabbedButtonBar::TabsAtLeft)
        t = t.rotated(juce::MathConstants<float>::pi * -0.5f).translated(0.0f, static_cast<float>(button.getHeight()));
    else if (orientation == juce::TabbedButtonBar::TabsAtRight)
        t = t.rotated(juce::MathConstants<float>::pi * 0.5f).translated(static_cast<float>(button.getWidth()), 0.0f);
    g.setColour(button.getTabBackgroundColour().contrasting());
    if (!(over || down)) g.setOpacity(0.8f);
    // setOpacity replaces the value rather than multiplying it, so a disabled tab ends at 0.3
    // whether or not the mouse is over it.
    if (!button.isEnabled()) g.setOpacity(0.3f);
    juce::GlyphArrangement glyphs;
    // The line limit grows with depth: 30 allows 2 lines, and 10 still allows 1 through jmax.
    glyphs.addFittedText(font, button.getButtonText().trim(), 0.0f, 0.0f, length, depth, juce::Justification::centred,
                         juce::jmax(1, static_cast<int>(depth / 12.0f)), 0.7f);
    glyphs.draw(g, t);
}

void CLXLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& name,
                                           int, int width, int height, bool over, bool down, int flags) {
    if (down)
        g.fillAll(juce::Colour(0x8899AADD));
    else if (over)
        g.fillAll(juce::Colour(0x5599AADD));
    // The right limit of the name, moved left below when a sort arrow needs the space.
    int rightOfText = width - 4;
    const bool forwards = (flags & juce::TableHeaderComponent::sortedForwards) != 0;
    if (forwards || (flags & juce::TableHeaderComponent::sortedBackwards) != 0) {
        // The point at 35 % of the height (up) or 65 % (down), the base across from it.
        const float point = static_cast<float>(height) * (forwards ? 0.35f : 0.65f);
        const float base = static_cast<float>(height) - point;
        // In a column 100 by 20 size is 10 and x is 96 - 12.5 = 83.5. Sorted forwards, the point
        // is at 7 and the base at 13. The name then ends at 83, clear of the arrow.
        const float size = static_cast<float>(height) * 0.5f;
        const float x = static_cast<float>(rightOfText) - size * 1.25f;
        juce::Path triangle;
        triangle.addTriangle(x, base, x + size * 0.5f, point, x + size, base);
        g.setColour(juce::Colour(0x99000000));
        g.fillPath(triangle);
        rightOfText = static_cast<int>(x);
    }
    g.setColour(juce::Colours::black);
    g.setFont(getFont(2, static_cast<float>(height) * 0.55f, juce::Font::bold));
    g.drawFittedText(name, 4, 0, rightOfText - 4, height, juce::Justification::centredLeft, 1);
}

// ---- menu bar ----

void CLXLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&) {
    g.setColour(menuBarColour);
    g.fillRect(0, 0, width, height);
}

}  // namespace Lumivex
