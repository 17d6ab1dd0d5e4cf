/*
 * Turns a control's state (toggled, pressed, mouse over, enabled) into a colour and paints the
 * control with it. Most drawing goes through ControlColourSet::stateColour, fed by the sets that a
 * DefaultLookAndFeel builds in its constructor and the variants inherit. Title-bar buttons take a
 * separate path: the look and feel creates a ToggleImageButton, which borrows a colour set from
 * the shared LookAndFeels object, fetches its icon from ImageResource and asks BlinkTimer for the
 * current phase while it blinks. These three shared objects are created on first use and clear
 * their instance pointer when destroyed.
 */
#include <setup/ui/Sablemere.h>

#include <algorithm>
#include <cmath>

#include <shared/support/CZRTResource.h>

namespace Sablemere {

// ---- colour sets ----

ControlColourSet::ControlColourSet(juce::Colour offNormal, juce::Colour offPressed, juce::Colour onNormal,
                                   juce::Colour onMouseOver, juce::Colour onPressed)
    : colours_{offNormal, juce::Colour(0xFFFFFFFF), offPressed, onNormal, onMouseOver, onPressed} {}

// Relies on the order of the Slot enum: each half is laid out normal, mouse-over, pressed, so
// adding 1 or 2 to the half's first slot picks the state. For example, on and pressed gives 3 + 2
// = 5, which is onPressed. Reordering the enum or the constructor's initialiser list would
// silently change the colours.
juce::Colour ControlColourSet::stateColour(bool on, bool pressed, bool mouseOver, bool enabled) const {
    const int half = on ? onNormal : offNormal;
    // Tested before the mouse flags, so a disabled control ignores them. The factor scales the
    // colour's own alpha: an opaque 255 becomes 168.
    if (!enabled) return colours_[static_cast<size_t>(half)].withMultipliedAlpha(0.66f);
    const int slot = pressed ? half + 2 : mouseOver ? half + 1 : half;
    return colours_[static_cast<size_t>(slot)];
}

// The mouse flags come here as mouseOver, pressed, the order JUCE uses, but the overload below
// takes pressed first. Both are bool, so the compiler would not notice a mix-up.
juce::Colour ControlColourSet::stateColour(const juce::Button& button, bool mouseOver, bool pressed) const {
    return stateColour(button.getToggleState(), pressed, mouseOver, button.isEnabled());
}

// ---- the default look and feel ----

namespace {

// Plain numbers keep the table constexpr; the juce::Colour objects are made when the constructor
// walks it.
struct ColourRow {
    int id;
    juce::uint32 argb;
};

// Colours are ARGB with alpha in the top byte: 0x00000000 is fully transparent, which hides an
// outline or shadow, and 0x66FFFFFF is white at 40 percent (102 of 255). An id that is absent
// here, such as those of ProgressBar, keeps the value set by LookAndFeel_V4.
constexpr ColourRow kColours[] = {
    {0x1000100, 0xFF1A1A1A},  // TextButton::buttonColourId
    {0x1000101, 0xFF1A1A1A},  // TextButton::buttonOnColourId
    {0x1006501, 0xFFFFFFFF},  // ToggleButton::textColourId
    {0x1000280, 0x00000000},  // Label::backgroundColourId
    {0x1000281, 0xFFFFFFFF},  // Label::textColourId
    {0x1000282, 0x00000000},  // Label::outlineColourId
    {0x1000206, 0xFF5AC4F1},  // TextEditor::focusedOutlineColourId
    {0x1000207, 0x00000000},  // TextEditor::shadowColourId
    {0x1001700, 0x00000000},  // Slider::textBoxOutlineColourId
    {0x1003200, 0xFF000000},  // Toolbar::backgroundColourId
    {0x1003220, 0xFF000000},  // Toolbar::buttonMouseOverBackgroundColourId
    {0x1003230, 0xFF000000},  // Toolbar::buttonMouseDownBackgroundColourId
    {0x1003240, 0xFFA0A0A0},  // Toolbar::labelTextColourId
    {0x1000300, 0xFF000000},  // ScrollBar::backgroundColourId
    {0x1002800, 0xFF1A1A1A},  // ListBox::backgroundColourId
    {0x1002820, 0xFFFFFFFF},  // ListBox::textColourId
    {0x1005410, 0xFFFFFFFF},  // GroupComponent::textColourId
    {0x1005400, 0x66FFFFFF},  // GroupComponent::outlineColourId
    {0x1001800, 0xFF535353},  // AlertWindow::backgroundColourId
    {0x1001810, 0xFFFFFFFF},  // AlertWindow::textColourId
    {0x1000A00, 0xFFFFFFFF},  // ComboBox::textColourId
    {0x1000B00, 0xFF1A1A1A},  // ComboBox::backgroundColourId
    {0x1000D00, 0xFF1A1A1A},  // ComboBox::buttonColourId
    {0x1000C00, 0xFF1A1A1A},  // ComboBox::outlineColourId
    {0x1000700, 0xFF1A1A1A},  // PopupMenu::backgroundColourId
    {0x1000600, 0xFFA0A0A0},  // PopupMenu::textColourId
    {0x1000601, 0xFFA0A0A0},  // PopupMenu::headerTextColourId
    {0x1000900, 0xFF606060},  // PopupMenu::highlightedBackgroundColourId
    {0x1000800, 0xFFFFFFFF},  // PopupMenu::highlightedTextColourId
    {0x1000541, 0xFFFFFFFF},  // DirectoryContentsDisplayComponent::textColourId
    {0x1000540, 0xFF303030},  // DirectoryContentsDisplayComponent::highlightColourId
    {0x1001B00, 0xFFB3B3B3},  // TooltipWindow::backgroundColourId
    {0x1001C00, 0xFF000000},  // TooltipWindow::textColourId
};

// A disabled or enabled control's state colour, with JUCE's flags.
juce::Colour stateOf(const ControlColourSet& set, const juce::Component& c, bool on, bool mouseOver, bool pressed) {
    // The enabled flag comes from the component itself, and the two mouse flags swap places to
    // match stateColour.
    return set.stateColour(on, pressed, mouseOver, c.isEnabled());
}

}  // namespace

// Runs for the variants as well, so each look and feel object owns its three sets and its own copy
// of the colour table. The base constructor has already filled in JUCE's colours by now, so the
// loop at the end overrides them.
DefaultLookAndFeel::DefaultLookAndFeel() {
    using juce::Colour;
    colourSets_[0] = std::make_unique<ControlColourSet>(Colour(0xFF808080), Colour(0xFF333333), Colour(0xFF5AC4F1),
                                                        Colour(0xFFBCE4F9), Colour(0xFF00A1E9));
    // Shares its off colours with set 0; the on half alone differs.
    colourSets_[1] = std::make_unique<ControlColourSet>(Colour(0xFF808080), Colour(0xFF333333), Colour(0xFFEF8BB6),
                                                        Colour(0xFFF7CADE), Colour(0xFFE50082));
    // Shares its on colours with set 0 but has lighter off colours. The slider drawing uses this
    // set with the toggle state fixed at off, so it is the off half that shows there.
    colourSets_[2] = std::make_unique<ControlColourSet>(Colour(0xFFC0C0C0), Colour(0xFF808080), Colour(0xFF5AC4F1),
                                                        Colour(0xFFBCE4F9), Colour(0xFF00A1E9));
    for (const auto& row : kColours) setColour(row.id, Colour(row.argb));
}

// The mouse flags are ignored: the background stays flat, and a text button shows its state
// through the text colour in drawButtonText.
void DefaultLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                              bool, bool) {
    g.setColour(background);
    g.fillRect(button.getLocalBounds());
}

juce::Font DefaultLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight) {
    // FontSettable is unrelated to TextButton, so this is a cross-cast: it succeeds when the
    // button's actual class derives from both, and otherwise gives null and falls through to the
    // JUCE font.
    if (auto* settable = dynamic_cast<FontSettable*>(&button)) return settable->getButtonFont();
    return LookAndFeel_V4::getTextButtonFont(button, buttonHeight);
}

void DefaultLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool mouseOver, bool pressed) {
    g.setFont(getTextButtonFont(button, button.getHeight()));
    // The text colour comes from the state and not from TextButton's text colour ids, so setting
    // those on a button has no effect here.
    g.setColour(colourSet(0).stateColour(button, mouseOver, pressed));
    // Keeps to one line and may squeeze the text to 70 percent of its width before it is cut short
    // with an ellipsis.
    g.drawFittedText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1, 0.7f);
}

void DefaultLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& c, float x, float y, float w, float h,
                                     bool ticked, bool enabled, bool mouseOver, bool pressed) {
    // The box is a square based on the shorter side and anchored at x, y, so in a wide area it
    // sits at the left. With a 20 by 20 area the outline is 14 by 14 at an offset of 3, and the
    // fill below is 8 by 8.
    const float s = std::min(w, h);
    const juce::Rectangle<float> outline(x + 0.15f * s, y + 0.15f * s, 0.7f * s, 0.7f * s);
    g.setColour(enabled ? juce::Colour(0xFFFFFFFF) : juce::Colour(0xFFD3D3D3));
    g.drawRect(outline, 2.0f);
    g.setColour(colourSet(0).stateColour(ticked, pressed, mouseOver, enabled));
    // The 2-pixel outline is drawn inside its rectangle, so an inset of 3 leaves a 1-pixel gap
    // around the fill. The fill is painted when unticked too; ticking changes just its colour.
    g.fillRect(outline.reduced(3.0f));
}

void DefaultLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                    int titleSpaceX, int titleSpaceW, const juce::Image*, bool) {
    const bool active = window.isActiveWindow();
    g.fillAll(juce::Colour(active ? 0xFF595959 : 0xFF404040));
    g.setFont(juce::Font(static_cast<float>(h - 2)));
    g.setColour(juce::Colour(active ? 0xFFFFFFFF : 0xFF808080));
    const int rightSpace = w - titleSpaceX - titleSpaceW;
    // Using the larger of the two side spaces on both sides keeps the title centred on the whole
    // window and clear of the buttons. With w 400, titleSpaceX 6 and titleSpaceW 300, the right
    // space is 94, so the title gets 400 - 188 = 212 pixels.
    const int margin = std::max(titleSpaceX, rightSpace);
    g.drawFittedText(window.getName(), margin, 0, w - 2 * margin, h, juce::Justification::centred, 1, 0.7f);
}

// The caller takes ownership of the returned button. Its colours come from the shared default look
// and feel, whichever instance creates it.
juce::Button* DefaultLookAndFeel::createDocumentWindowButton(int buttonType) {
    switch (buttonType) {
        case juce::DocumentWindow::minimiseButton:
            return new ToggleImageButton(ImageResource::minimizeWindow);
        case juce::DocumentWindow::maximiseButton:
            return new ToggleImageButton(ImageResource::maximizeWindow);
        case juce::DocumentWindow::closeButton:
            return new ToggleImageButton(ImageResource::closeWindow);
        default:
            return new ToggleImageButton(ImageResource::arrow);
    }
}

void DefaultLookAndFeel::fillResizableWindowBackground(juce::Graphics& g, int, int, const juce::BorderSize<int>&,
                                                       juce::ResizableWindow&) {
    // Plain black, whatever background colour the window itself has been given.
    g.fillAll(juce::Colours::black);
}

void DefaultLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int w, int h,
                                       bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool) {
    g.fillAll(bar.findColour(juce::ScrollBar::backgroundColourId));
    // No thumb to show, so just the background is painted.
    if (thumbSize <= 0) return;
    // The inset applies on all four sides. With a bar 16 wide and a thumb 40 long, an inset of 3
    // gives an outline of 10 by 34.
    const int inset = (w >= 16 && h >= 16) ? 3 : 2;
    juce::Rectangle<float> thumb = vertical ? juce::Rectangle<int>(x, thumbStart, w, thumbSize).toFloat()
                                            : juce::Rectangle<int>(thumbStart, y, thumbSize, h).toFloat();
    // Toggle and pressed are fixed at false, so the thumb has a normal and a mouse-over colour but
    // does not change while dragged.
    g.setColour(stateOf(colourSet(0), bar, false, mouseOver, false));
    g.drawRect(thumb.reduced(static_cast<float>(inset)), 1.5f);
}

void DefaultLookAndFeel::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& bar, int w, int h, int direction,
                                             bool, bool mouseOver, bool pressed) {
    // The chevron points are fractions of the button size, so the arrow scales with it. The path
    // is left open and stroked, which gives two lines and no base.
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    juce::Path chevron;
    switch (direction) {
        case 0:  // up
            chevron.startNewSubPath(0.2f * fw, 0.7f * fh);
            chevron.lineTo(0.5f * fw, 0.3f * fh);
            chevron.lineTo(0.8f * fw, 0.7f * fh);
            break;
        case 1:  // right
            chevron.startNewSubPath(0.3f * fw, 0.2f * fh);
            chevron.lineTo(0.7f * fw, 0.5f * fh);
            chevron.lineTo(0.3f * fw, 0.8f * fh);
            break;
        case 2:  // down
            chevron.startNewSubPath(0.2f * fw, 0.3f * fh);
            chevron.lineTo(0.5f * fw, 0.7f * fh);
            chevron.lineTo(0.8f * fw, 0.3f * fh);
            break;
        default:  // left
            chevron.startNewSubPath(0.7f * fw, 0.2f * fh);
            chevron.lineTo(0.3f * fw, 0.5f * fh);
            chevron.lineTo(0.7f * fw, 0.8f * fh);
            break;
    }
    g.setColour(stateOf(colourSet(0), bar, false, mouseOver, pressed));
    g.strokePath(chevron, juce::PathStrokeType(1.5f));
}

int DefaultLookAndFeel::getScrollbarButtonSize(juce::ScrollBar& bar) {
    // The button's length along the bar is 2 pixels less than the bar's thickness: 14 for the
    // default width of 16.
    return (bar.isVertical() ? bar.getWidth() : bar.getHeight()) - 2;
}

void DefaultLookAndFeel::drawComboBox(juce::Graphics& g, int w, int h, bool pressed, int buttonX, int buttonY,
                                      int buttonW, int buttonH, juce::ComboBox& box) {
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));
    // Small buttons get an arrow of at most 8 pixels a side, larger ones a share of their size. A
    // button 30 wide and 24 high gives 15 by 8; at 30 high the arrow becomes 15 by 10.
    const float tw = buttonW <= 16 ? std::min(static_cast<float>(buttonW), 8.0f) : buttonW / 2.0f;
    const float th = buttonH < 25 ? std::min(static_cast<float>(buttonH), 8.0f) : buttonH / 3.0f;
    const float cx = buttonX + buttonW / 2.0f, cy = buttonY + buttonH / 2.0f;
    const juce::Point<float> left(cx - tw / 2, cy - th / 2), right(cx + tw / 2, cy - th / 2), bottom(cx, cy + th / 2);
    // Passing true counts the box's child components, so the colour holds while the mouse is over
    // the text label inside it.
    g.setColour(stateOf(colourSet(0), box, false, box.isMouseOver(true), pressed));
    // Three separate lines form a hollow triangle that points down, centred in the button area.
    g.drawLine({left, right}, 1.5f);
    g.drawLine({right, bottom}, 1.5f);
    g.drawLine({bottom, left}, 1.5f);
}

void DefaultLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int, int, bool, juce::MenuBarComponent&) {
    // Looks the colour up in this look and feel, so a colour set on the menu bar component itself
    // is not consulted.
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

void DefaultLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int w, int h) {
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
    // The one-pixel border borrows the highlight colour to set the menu off from what lies behind
    // it.
    g.drawRect(0, 0, w, h, 1);
}

void DefaultLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool separator,
                                           bool active, bool highlighted, bool ticked, bool hasSubMenu,
                                           const juce::String& text, const juce::String& shortcut,
                                           const juce::Drawable* icon, const juce::Colour* textColour) {
    const float w = static_cast<float>(area.getWidth());
    // A separator is a dark line with a lighter one just below it, which looks engraved. It
    // returns early because the item's text, icon and shortcut do not apply.
    if (separator) {
        const float y = area.getY() + area.getHeight() / 2.0f;
        g.setColour(juce::Colour(0x33000000));
        g.drawLine(area.getX() + 5.5f, y, area.getX() + w - 5.5f, y);
        g.setColour(juce::Colour(0x66FFFFFF));
        g.drawLine(area.getX() + 5.5f, y + 1.0f, area.getX() + w - 5.5f, y + 1.0f);
        return;
    }
    // An item's own colour replaces the normal text colour only; the highlight below overrides it.
    juce::Colour colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    // An inactive item gets no highlight, even under the mouse.
    if (highlighted && active) {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(area.getX() + 1, area.getY() + 1, area.getWidth() - 2, area.getHeight() - 2);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    // Comes after the highlight choice so that it dims whichever colour was picked, including an
    // item's own.
    if (!active) colour = colour.withMultipliedAlpha(0.3f);
    g.setColour(colour);

    juce::Font font = getPopupMenuFont();
    // Limits the font to the row height but lets the limit drop no lower than 13. A 22-pixel row
    // allows 16.9, so the 14-point font stays; a 16-pixel row gives 12.3, raised to 13, and the
    // font shrinks to 13.
    const float maxHeight = std::max(area.getHeight() / 1.3f, 13.0f);
    if (font.getHeight() > maxHeight) font.setHeight(maxHeight);
    g.setFont(font);

    juce::Rectangle<int> r = area;
    const int columnWidth = area.getHeight() * 5 / 4;
    // The column is cut off even when there is neither icon nor tick, so the texts of all items
    // line up. A 20-pixel row has a 25-pixel column.
    const juce::Rectangle<int> column = r.removeFromLeft(columnWidth);
    // An icon takes precedence: a ticked item that has one shows no tick.
    if (icon != nullptr) {
        icon->drawWithin(g, column.toFloat().reduced(2.0f), juce::RectanglePlacement::centred, active ? 1.0f : 0.3f);
    } else if (ticked) {
        const auto tick = getTickShape(1.0f);
        // The transform sets the final size, so the 1.0 passed to getTickShape does not matter. A
        // 25 by 20 column is reduced by 5 on each side, and the tick fits into 15 by 10 with its
        // proportions kept.
        g.fillPath(tick, tick.getTransformToScaleToFit(column.toFloat().reduced(column.getHeight() / 4.0f), true));
    }
    r.removeFromRight(4);
    if (hasSubMenu) {
        // The arrow follows the font's ascent, not the row height, so it shrinks together with the
        // text.
        const float arrowH = 0.6f * font.getAscent();
        const float x = static_cast<float>(r.getRight()) - arrowH;
        const float cy = r.getCentreY();
        juce::Path arrow;
        arrow.addTriangle(x, cy - arrowH / 2, x, cy + arrowH / 2, x + arrowH * 0.6f, cy);
        g.fillPath(arrow);
    }
    g.drawFittedText(text, r, juce::Justification::centredLeft, 1, 0.7f);
    if (shortcut.isNotEmpty()) {
        // Ends 8 pixels before the right edge of the text area; a shortcut that is too long is cut
        // with an ellipsis.
        g.drawText(shortcut, r.withTrimmedRight(8), juce::Justification::centredRight, true);
    }
}

void DefaultLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int w, int h, double progress,
                                         const juce::String& text) {
    g.fillAll(bar.findColour(juce::ProgressBar::backgroundColourId));
    const juce::Colour foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    // Any value outside 0 to 1 means the progress is unknown and shows moving stripes. NaN fails
    // both comparisons and lands there too.
    if (progress >= 0.0 && progress <= 1.0) {
        g.setColour(foreground);
        // Leaves a 1-pixel margin: at w 102 and progress 0.5 the filled part is 50 wide.
        g.fillRect(1.0f, 1.0f, static_cast<float>(progress * (w - 2)), static_cast<float>(h - 2));
    } else {
        // Stripes twice the height apart, one step every 15 ms.
        const int spacing = 2 * h;
        // The offset wraps after one spacing, where the pattern repeats, so the motion has no
        // visible jump. At h 20 the spacing is 40, and a cycle takes 40 steps of 15 ms, or 600 ms.
        const int offset = static_cast<int>((juce::Time::getMillisecondCounter() / 15) % static_cast<juce::uint32>(spacing));
        juce::Path stripes;
        // Each stripe is h wide and leans h to the left at the bottom. Starting one spacing early
        // covers the left edge, and running on to w + h fills the lower right corner, which a
        // stripe starting beyond w still reaches.
        for (int x = offset - spacing; x < w + h; x += spacing)
            stripes.addQuadrilateral(static_cast<float>(x), 0.0f, static_cast<float>(x + h), 0.0f,
                                     static_cast<float>(x), static_cast<float>(h), static_cast<float>(x - h),
                                     static_cast<float>(h));
        g.setColour(foreground.withMultipliedAlpha(0.85f));
        g.fillPath(stripes);
    }
    if (text.isNotEmpty()) {
        // The text can lie over both the filled and the empty part; its colour is chosen to
        // contrast with the filled one.
        g.setColour(bar.findColour(juce::ProgressBar::foregroundColourId).contrasting());
        g.setFont(juce::Font(h * 0.9f));
        g.drawText(text, 0, 0, w, h, juce::Justification::centred, false);
    }
}

// ---- variants ----

void RadioButtonLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                         bool ticked, bool enabled, bool mouseOver, bool pressed) {
    // Same scheme as the square tick box with a smaller shape: a 20 by 20 area gives a 12-pixel
    // circle at an offset of 4 and a 6-pixel dot. The dot is painted when unticked as well, in an
    // off colour.
    const float s = std::min(w, h);
    const juce::Rectangle<float> outline(x + 0.2f * s, y + 0.2f * s, 0.6f * s, 0.6f * s);
    g.setColour(enabled ? juce::Colour(0xFFFFFFFF) : juce::Colour(0xFFD3D3D3));
    g.drawEllipse(outline, 2.0f);
    g.setColour(colourSet(0).stateColour(ticked, pressed, mouseOver, enabled));
    g.fillEllipse(outline.reduced(3.0f));
}

void SliderLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int w, int h, float position, float,
                                         float, juce::Slider::SliderStyle, juce::Slider& slider) {
    // Here position is a pixel coordinate along the slider's axis, not a proportion, so it goes
    // straight into the thumb's centre.
    const bool horizontal = slider.isHorizontal();
    g.setColour(juce::Colours::black);
    if (horizontal)
        g.fillRect(static_cast<float>(x), y + h / 2.0f - 2.0f, static_cast<float>(w), 4.0f);
    else
        g.fillRect(x + w / 2.0f - 2.0f, static_cast<float>(y), 4.0f, static_cast<float>(h));
    // Asks the same method that JUCE uses when laying out the slider, so the drawn thumb matches
    // the room left for it at the ends of the track.
    const float radius = static_cast<float>(getSliderThumbRadius(slider));
    const juce::Point<float> centre = horizontal ? juce::Point<float>(position, y + h / 2.0f)
                                                 : juce::Point<float>(x + w / 2.0f, position);
    const auto thumb = juce::Rectangle<float>(2 * radius, 2 * radius).withCentre(centre);
    g.setColour(juce::Colour(0xFF1A1A1A));
    g.fillRoundedRectangle(thumb, radius / 3);
    // A slider has no toggle state, so the off half is used, with the mouse flags read from the
    // slider itself.
    g.setColour(colourSet(2).stateColour(false, slider.isMouseButtonDown(), slider.isMouseOver(true), slider.isEnabled()));
    g.drawRoundedRectangle(thumb, radius / 3, 1.5f);
}

void SliderLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int w, int h, float position,
                                         float startAngle, float endAngle, juce::Slider& slider) {
    const auto area = juce::Rectangle<int>(x, y, w, h).toFloat().reduced(2.0f);
    // The shorter side sets the radius, so the dial stays round and centred in an oblong area.
    const float radius = std::min(area.getWidth(), area.getHeight()) / 2;
    const auto disc = juce::Rectangle<float>(2 * radius, 2 * radius).withCentre(area.getCentre());
    g.setColour(juce::Colour(0xFF1A1A1A));
    g.fillEllipse(disc);
    const juce::Colour state =
        colourSet(2).stateColour(false, slider.isMouseButtonDown(), slider.isMouseOver(true), slider.isEnabled());
    g.setColour(state);
    // The stroke is centred on its ellipse, so insetting by half of its 2.5 thickness keeps it
    // within the disc.
    g.drawEllipse(disc.reduced(1.25f), 2.5f);
    // Here position is a proportion from 0 to 1. Angles are in radians, clockwise from twelve
    // o'clock, hence sine for x and minus cosine for y. From 1.2 pi to 2.8 pi, a position of 0.5
    // gives 2 pi, and the pointer stands straight up.
    const float angle = startAngle + position * (endAngle - startAngle);
    const auto c = disc.getCentre();
    const juce::Point<float> tip(c.x + 0.8f * radius * std::sin(angle), c.y - 0.8f * radius * std::cos(angle));
    g.drawLine({c, tip}, 2.5f);
}

int SliderLookAndFeel::getSliderThumbRadius(juce::Slider& slider) {
    const int thickness = slider.isHorizontal() ? slider.getHeight() : slider.getWidth();
    // A fifth of the slider's thickness, but at least 6: a 40-pixel-high horizontal slider gets 8,
    // a 20-pixel one gets 6 instead of 4.
    return std::max(6, thickness / 5);
}

// The slider that asks for the button takes ownership of it.
juce::Button* SliderLookAndFeel::createSliderButton(juce::Slider&, bool isIncrement) {
    return new juce::TextButton(isIncrement ? "+" : "-");
}

// ---- the look and feels ----

// The desktop is made first so that it outlives this object at shutdown
// (objects deleted at shutdown go in reverse order of creation): the
// destructor hands the desktop JUCE's own default back.
LookAndFeels& LookAndFeels::get() {
    if (instance_ == nullptr) {
        juce::Desktop::getInstance();
        instance_ = new LookAndFeels();
    }
    return *instance_;
}

LookAndFeels::LookAndFeels()
    : default_(std::make_unique<DefaultLookAndFeel>()),
      slider_(std::make_unique<SliderLookAndFeel>()),
      radioButton_(std::make_unique<RadioButtonLookAndFeel>()) {}

LookAndFeels::~LookAndFeels() {
    // Must come before the resets: if one of these objects is the current default, JUCE would
    // otherwise be left holding a pointer to a deleted look and feel.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    default_.reset();
    slider_.reset();
    radioButton_.reset();
    if (instance_ == this) instance_ = nullptr;
}

// ---- icons ----

namespace {
// The position in this list is the slot index, and the Icon enum depends on it: closeWindow is 4,
// maximizeWindow 37, minimizeWindow 40. Inserting or sorting names shifts the later slots, so the
// enum and kIconCount have to change with them. The strings are also the resource names passed to
// the loader, so their spelling and case matter.
constexpr const char* kIconNames[ImageResource::kIconCount] = {
    "arrow", "autoScroll", "close", "closeSmall", "closeWindow", "combine", "comboClose", "comboOpen", "comment",
    "cpu", "delay", "disk", "divide", "down", "downSmall", "eq", "eraser", "fadeIn", "fadeOut", "fader",
    "fastForward", "filter", "highShelf", "horizontalScroll", "hpf", "import", "io", "left", "leftRightArrow",
    "linear", "lock", "log", "loop", "lowShelf", "lpf", "mark", "markList", "maximizeWindow", "meter", "midi",
    "minimizeWindow", "mixerView", "monitor", "mono", "moveEachToLeft", "moveEachToRight", "moveGroupToLeft",
    "moveGroupToRight", "mute", "newProject", "newSession", "openProject", "openSession", "openWindow", "paint",
    "panX", "panY", "peaking", "pencil", "phase", "play", "plus", "point", "postFader", "power", "punchIn",
    "punchOut", "rec", "regionMute", "rewind", "right", "saveSession", "saveSessionAs", "scissors", "search",
    "selectObject", "selectRect", "send", "skipBack", "skipNext", "snap", "solo", "stereo", "stop", "stream",
    "surround", "sync", "timelineView", "trim", "trimAfter", "trimBefore", "unlock", "up", "upDownArrow",
    "upSmall", "verticalScroll", "Wallpaper"};
}  // namespace

ImageResource& ImageResource::get() {
    if (instance_ == nullptr) instance_ = new ImageResource();
    return *instance_;
}

ImageResource::~ImageResource() {
    if (instance_ == this) instance_ = nullptr;
}

// Gives null for an index out of range, so callers must check before building a string from it, as
// the ToggleImageButton constructor does.
const char* ImageResource::iconName(int index) {
    return index >= 0 && index < kIconCount ? kIconNames[index] : nullptr;
}

juce::Image ImageResource::getIcon(int index) {
    if (index < 0 || index >= kIconCount) return {};
    // A reference, so the load below fills the cache itself. If the resource object does not exist
    // yet, the slot stays null and a later call tries again.
    juce::Image& slot = slots_[static_cast<size_t>(index)];
    if (slot.isNull())
        if (auto* strings = CZRTSingleton<CZRTResource>::peekInstance())
            slot = strings->loadResourceData(kIconNames[index], "png");
    return slot;
}

// ---- image buttons ----

ToggleImageButton::ToggleImageButton(int iconIndex)
    : juce::Button(ImageResource::iconName(iconIndex) != nullptr ? ImageResource::iconName(iconIndex) : ""),
      colourSet_(LookAndFeels::get().defaultLookAndFeel().colourSet(0)),
      icon_(ImageResource::get().getIcon(iconIndex)) {}

void ToggleImageButton::setBlinking(bool blinking) {
    // Returning on no change keeps registration with the timer in step with blinking_. A button
    // deleted while blinking need not unregister, because the timer holds safe pointers that turn
    // null.
    if (blinking == blinking_) return;
    blinking_ = blinking;
    if (blinking)
        BlinkTimer::get().add(this);
    else
        BlinkTimer::get().remove(this);
    repaint();
}

// Blinking comes first and puts the timer's phase in place of the toggle state, so at rest the
// button alternates between 0xFF5AC4F1 and 0xFF808080. Next comes the useColourSet_ mode, which
// ignores the toggle state and lights up while pressed. Otherwise the normal state rules apply.
// colourSet_ refers into the shared default look and feel, so the button must not paint after that
// has been deleted.
juce::Colour ToggleImageButton::paintColour(bool mouseOver, bool pressed) const {
    if (blinking_) return colourSet_.stateColour(BlinkTimer::get().blinkState(), pressed, mouseOver, isEnabled());
    if (useColourSet_) {
        if (pressed) return colourSet_.get(ControlColourSet::onNormal);
        if (mouseOver) return juce::Colour(0xFFFFFFFF);
        const juce::Colour off = colourSet_.get(ControlColourSet::offNormal);
        return isEnabled() ? off : off.withMultipliedAlpha(0.66f);
    }
    return colourSet_.stateColour(*this, mouseOver, pressed);
}

void ToggleImageButton::paintButton(juce::Graphics& g, bool mouseOver, bool pressed) {
    g.setColour(paintColour(mouseOver, pressed));
    // The icon is fetched once, in the constructor, so a button built without one keeps the plain
    // fill even if the icon could be loaded later.
    if (icon_.isNull()) {
        g.fillAll();
        return;
    }
    // The icon is centred at its own size, not scaled. A 32-pixel icon in a 20-pixel button starts
    // at -6 and is cropped on both sides.
    const int x = (getWidth() - icon_.getWidth()) / 2;
    const int y = (getHeight() - icon_.getHeight()) / 2;
    // The final true uses the icon's alpha channel as a mask for the current colour, so the
    // colours stored in the PNG do not show.
    g.drawImageAt(icon_, x, y, true);
}

// ---- blinking ----

BlinkTimer& BlinkTimer::get() {
    if (instance_ == nullptr) instance_ = new BlinkTimer();
    return *instance_;
}

BlinkTimer::~BlinkTimer() {
    // Stops the ticks before the component list goes away.
    stopTimer();
    if (instance_ == this) instance_ = nullptr;
}

void BlinkTimer::add(juce::Component* component) {
    // Adding a component twice keeps one entry, so a single remove is enough.
    if (component != nullptr) components_.addIfNotAlreadyThere(component);
}

void BlinkTimer::remove(juce::Component* component) { components_.removeAllInstancesOf(component); }

void BlinkTimer::timerCallback() {
    // Flipped before the repaints, so the buttons paint in the new phase. The one shared state
    // makes all listed components blink in step.
    state_ = !state_;
    // Components deleted since the last tick have left null entries behind; this drops them so
    // that the list does not grow.
    components_.removeAllInstancesOf(nullptr);
    for (auto& c : components_)
        if (c != nullptr) c->repaint();
}

}  // namespace Sablemere
