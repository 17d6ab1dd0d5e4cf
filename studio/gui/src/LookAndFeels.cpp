/*
 * Paints a JUCE desktop interface: buttons, combo boxes, tabs, table headers, progress bars and
 * title bars, plus the small images they use. JUCE calls the draw methods during painting; they
 * take colours from the table set in the constructors or from shared colour sets, build a path
 * with helpers such as createCapsule, then stroke or fill it. LookAndFeels is a single instance
 * created on first use. Its constructor picks a Japanese interface font through fontconfig when
 * the locale asks for one, then builds the DefaultLookAndFeel_V2 it owns and loads the numbered
 * images.
 */
#include <studio/gui/LookAndFeels.h>

#include <platform/resources/Resources.h>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Nerix {

namespace {

// Button and combo box frames share this stroke. The line is centred on the path, half of the
// thickness on each side, which is why the outline builders inset their shapes by half of it.
const juce::PathStrokeType outlineStroke(float thickness) {
    return juce::PathStrokeType(thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded);
}

// Gives a null image when the resource is missing, so callers must test isValid() or accept that
// nothing is drawn. JUCE's cache is keyed by the address of the bytes, so the resource data has to
// stay in place for as long as the image may be asked for again.
juce::Image imageFromResource(const char* name) {
    const auto bytes = platform::findResource(name, "png");
    if (bytes.empty()) return {};
    return juce::ImageCache::getFromMemory(bytes.data(), static_cast<int>(bytes.size()));
}

// The tab methods below draw their own shape for bars along the top edge only; with another
// orientation they hand over to JUCE's versions.
bool isTopTab(juce::TabBarButton& button) {
    return button.getTabbedButtonBar().getOrientation() == juce::TabbedButtonBar::TabsAtTop;
}

}  // namespace

// ---------------------------------------------------------------- DefaultLookAndFeel

DefaultLookAndFeel::DefaultLookAndFeel()
    : textColours_(juce::Colour(0xfff0f0f0), juce::Colour(0xffbf9f9f)),
      outlineColours_(juce::Colour(0xfff0f0f0), juce::Colour(0xffffffff)) {
    using juce::Colour;
    // Colours are 0xAARRGGBB, so 0x00000000 is fully transparent: filling with it leaves what lies
    // behind visible. The tableHeader ids at the end are read back by drawTableHeaderBackground
    // and drawTableHeaderColumn.
    struct Entry { int id; juce::uint32 argb; };
    const Entry table[] = {
        {juce::TextButton::buttonColourId, 0x00000000},
        {juce::TextButton::buttonOnColourId, 0x00000000},
        {juce::TextButton::textColourOffId, 0xffffffff},
        {juce::TextButton::textColourOnId, 0xffffffff},
        {juce::Label::backgroundColourId, 0x00000000},
        {juce::Label::outlineColourId, 0x00000000},
        {juce::Label::textColourId, 0xffffffff},
        {juce::TextEditor::backgroundColourId, 0xff303537},
        {juce::TextEditor::textColourId, 0xffffffff},
        {juce::TextEditor::highlightColourId, 0xffa0a0a0},
        {juce::TextEditor::highlightedTextColourId, 0xff000000},
        {juce::TextEditor::focusedOutlineColourId, 0xff808080},
        {juce::TextEditor::shadowColourId, 0x00000000},
        {juce::Slider::textBoxOutlineColourId, 0x00000000},
        {juce::Toolbar::backgroundColourId, 0xff000000},
        {juce::Toolbar::buttonMouseOverBackgroundColourId, 0xff000000},
        {juce::Toolbar::buttonMouseDownBackgroundColourId, 0xff000000},
        {juce::Toolbar::labelTextColourId, 0xffa0a0a0},
        {juce::ScrollBar::backgroundColourId, 0xff000000},
        {juce::ListBox::backgroundColourId, 0xff1a1a1a},
        {juce::ListBox::textColourId, 0xffffffff},
        {juce::GroupComponent::outlineColourId, 0x66ffffff},
        {juce::GroupComponent::textColourId, 0xffffffff},
        {juce::AlertWindow::backgroundColourId, 0xff535353},
        {juce::AlertWindow::textColourId, 0xffffffff},
        {juce::ComboBox::backgroundColourId, 0x00000000},
        {juce::ComboBox::textColourId, 0xffffffff},
        {juce::ComboBox::buttonColourId, 0xff1a1a1a},
        {juce::ComboBox::outlineColourId, 0xff1a1a1a},
        {juce::PopupMenu::backgroundColourId, 0xff1a1a1a},
        {juce::PopupMenu::textColourId, 0xffa0a0a0},
        {juce::PopupMenu::headerTextColourId, 0xffa0a0a0},
        {juce::PopupMenu::highlightedBackgroundColourId, 0xff606060},
        {juce::PopupMenu::highlightedTextColourId, 0xffffffff},
        {juce::DirectoryContentsDisplayComponent::highlightColourId, 0xff303030},
        {juce::DirectoryContentsDisplayComponent::textColourId, 0xffffffff},
        {juce::TooltipWindow::backgroundColourId, 0xffd3d3d3},
        {juce::TooltipWindow::textColourId, 0xff000000},
        {tableHeaderBackgroundColourId, 0xff3c3c3c},
        {tableHeaderBottomLineColourId, 0xff464646},
        {tableHeaderSeparatorColourId, 0xff232323},
        {tableHeaderMouseOverColourId, 0x5599aadd},
        {tableHeaderPressedColourId, 0x8899aadd},
        {tableHeaderTextColourId, 0xffe6e6e6},
    };
    for (const auto& e : table) setColour(e.id, Colour(e.argb));
}

DefaultLookAndFeel::~DefaultLookAndFeel() = default;

// Adds a closed outline with round ends to the path. The left end is inset by t / 2 so that its
// stroke stays inside the component: with h = 20 and t = 2, r is 9 and the centre (10, 10), so the
// arc runs from (10, 19) through (1, 10) to (10, 1). JUCE measures arc angles clockwise from the
// top, hence pi to 2 pi for the left side.
void DefaultLookAndFeel::createCapsule(juce::Path& path, float w, float h, float t) {
    const float r = (h - t) / 2.0f;
    const float pi = juce::MathConstants<float>::pi;
    // Left half circle from the bottom via the left side to the top.
    const float lx = t / 2.0f + r, cy = t / 2.0f + r;
    path.startNewSubPath(lx, cy + r);
    path.addCentredArc(lx, cy, r, r, 0.0f, pi, 2.0f * pi, false);
    // The arcs are added with their last argument false, so each continues the current sub-path.
    // Starting a new one would split the capsule into separate pieces and closeSubPath would join
    // the wrong points.
    path.lineTo(w - h / 2.0f - t, t / 2.0f);
    // Right half circle from the top via the right side to the bottom.
    path.addCentredArc(w - h - t + r, cy, r, r, 0.0f, 0.0f, pi, false);
    path.closeSubPath();
}

// The position arguments are ignored and the capsule starts at the origin, which fits
// drawButtonBackground, where both are passed as 0.
void DefaultLookAndFeel::createButtonOutline(juce::Path& path, float, float, float w, float h, float t) {
    createCapsule(path, w, h, t);
}

void DefaultLookAndFeel::createComboBoxOutline(juce::Path& path, float, float, float w, float h, float t) {
    createCapsule(path, w, h, t);
}

// Half the width and half the height of the arrow for a button of height bh. Small buttons get a
// size of at most 8, larger ones scale: bh = 20 gives 10 by 8, so {5, 4}, and bh = 30 gives 15 by
// 10, so {7.5, 5}. The switch points 17 and 25 are where half and a third of the height first
// exceed 8, so the arrow never shrinks as the button grows.
juce::Point<float> DefaultLookAndFeel::arrowHalfSize(int bh) {
    const float b = static_cast<float>(bh);
    const float width = bh < 17 ? juce::jmin(b, 8.0f) : b / 2.0f;
    const float height = bh < 25 ? juce::jmin(b, 8.0f) : b / 3.0f;
    return {width / 2.0f, height / 2.0f};
}

// Draws a hollow triangle pointing down. Only the button's left edge, top and height place it: the
// button is treated as a square of side buttonH and the arrow sits 4 pixels left of that square's
// centre. The colour comes from textColours_, not from the colour argument.
void DefaultLookAndFeel::drawComboBoxArrow(juce::Graphics& g, int, int, bool, int buttonX, int buttonY, int,
                                           int buttonH, juce::ComboBox& box, juce::Colour, bool, bool) {
    textColours_.applyColour(g, false, box);
    const float cx = static_cast<float>(buttonX) + static_cast<float>(buttonH) / 2.0f - 4.0f;
    const float cy = static_cast<float>(buttonY) + static_cast<float>(buttonH) / 2.0f;
    const auto half = arrowHalfSize(buttonH);
    const float thickness = getArrowThickness();
    const juce::Point<float> left(cx - half.x, cy - half.y), right(cx + half.x, cy - half.y), bottom(cx, cy + half.y);
    g.drawLine({left, right}, thickness);
    g.drawLine({right, bottom}, thickness);
    g.drawLine({bottom, left}, thickness);
}

void DefaultLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                       bool isVertical, int thumbStart, int thumbSize, bool isMouseOver, bool) {
    g.setColour(bar.findColour(juce::ScrollBar::backgroundColourId));
    g.fillRect(x, y, width, height);
    // The track is already painted at this point, so a bar with nothing to scroll still shows its
    // background, just without a thumb.
    if (thumbSize < 1) return;
    // Keeps the thumb clear of the track's edges. A bar 14 wide uses 2 and gets a thumb 10 wide;
    // one 16 wide uses 3 and also gets 10.
    const int inset = juce::jmin(width, height) < 16 ? 2 : 3;
    juce::Rectangle<int> thumb = isVertical ? juce::Rectangle<int>(x, thumbStart, width, thumbSize)
                                            : juce::Rectangle<int>(thumbStart, y, thumbSize, height);
    thumb = thumb.reduced(inset);
    const bool enabled = ControlColourSet::isEnabledWithParents(bar);
    // Hover counts only while the bar and its parents are enabled, so a disabled bar does not
    // react to the mouse.
    g.setColour(textColours_.colour(false, enabled && isMouseOver ? 1 : 0, enabled));
    g.drawRect(thumb.toFloat(), 1.5f);
}

// Fills first and strokes second, as the fill covers the full bounds and would otherwise paint
// over the frame. The fill is a plain rectangle, so an opaque background also shows in the corners
// outside a capsule outline.
void DefaultLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                              bool, bool) {
    const float w = static_cast<float>(button.getWidth()), h = static_cast<float>(button.getHeight());
    g.setColour(background);
    g.fillRect(button.getLocalBounds());
    juce::Path outline;
    const float t = getOutlineThickness();
    createButtonOutline(outline, 0.0f, 0.0f, w, h, t);
    outlineColours_.applyColour(g, false, button);
    g.strokePath(outline, outlineStroke(t));
}

void DefaultLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) {
    g.setFont(getTextButtonFont(button, button.getHeight()));
    textColours_.applyColour(g, button.getToggleState(), button);
    g.drawFittedText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, 1);
}

// The text grows with the button up to 15, which is reached at a height of 25; a button 20 high
// gets 12.
juce::Font DefaultLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight) {
    return juce::Font(juce::jmin(15.0f, static_cast<float>(buttonHeight) * 0.6f));
}

// JUCE's version lays out the row and its text and calls back into drawTickBox for the box itself.
void DefaultLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool isMouseOver,
                                          bool isButtonDown) {
    juce::LookAndFeel_V2::drawToggleButton(g, button, isMouseOver, isButtonDown);
}

// The box is a square worked out from w alone; the height is ignored. With w = 20 it starts 3
// pixels in from x and y and has sides of 14, and the mark is a filled square of side 8 inside it,
// not a tick.
void DefaultLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component& c, float x, float y, float w, float,
                                     bool ticked, bool isEnabled, bool, bool) {
    g.setColour(juce::Colour(isEnabled ? 0xffffffff : 0xffd3d3d3));
    const juce::Rectangle<float> box(x + 0.15f * w, y + 0.15f * w, 0.7f * w, 0.7f * w);
    g.drawRect(box, 2.0f);
    if (ticked) {
        textColours_.applyColour(g, true, c);
        g.fillRect(box.reduced(3.0f));
    }
}

void DefaultLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int, int, juce::TextEditor& editor) {
    g.fillAll(editor.findColour(juce::TextEditor::backgroundColourId));
}

void DefaultLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) {
    juce::LookAndFeel_V2::drawTextEditorOutline(g, width, height, editor);
}

void DefaultLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height) {
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
    // The border is drawn after the fill, since fillAll would erase it, and uses the highlight
    // colour so the menu stands out from a background of similar darkness.
    g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
    g.drawRect(0, 0, width, height, 1);
}

void DefaultLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int, int, bool, juce::MenuBarComponent&) {
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

// Paints background, frame and arrow in that order, each over the one before. Unlike buttons,
// which use outlineColours_, the frame takes its colour from textColours_ and so matches the
// arrow.
void DefaultLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                      int buttonY, int buttonW, int buttonH, juce::ComboBox& box) {
    const juce::Colour background = box.findColour(juce::ComboBox::backgroundColourId);
    g.setColour(background);
    g.fillRect(0, 0, width, height);
    juce::Path outline;
    const float t = getOutlineThickness();
    createComboBoxOutline(outline, 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), t);
    // An outline builder that adds nothing to the path gives a box without a frame; the arrow is
    // still drawn.
    if (!outline.isEmpty()) {
        textColours_.applyColour(g, false, box);
        g.strokePath(outline, outlineStroke(t));
    }
    drawComboBoxArrow(g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box, background,
                      box.isMouseOver(true), ControlColourSet::isEnabledWithParents(box));
}

// The cap of 15 takes effect from a box height of 18; a box 16 high gets 13.6.
juce::Font DefaultLookAndFeel::getComboBoxFont(juce::ComboBox& box) {
    return juce::Font(juce::jmin(15.0f, static_cast<float>(box.getHeight()) * 0.85f));
}

// Leaves a square of the box's height free on the right for the arrow. In a box 150 by 24 the
// label is 113 wide and runs from 9 to 122, which ends 4 pixels before the square that starts at
// 126.
void DefaultLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label) {
    label.setBounds(9, 1, box.getWidth() - box.getHeight() - 13, box.getHeight() - 2);
    label.setFont(getComboBoxFont(box));
}

// Builds a new font from the height only, so a typeface or style set on the label is dropped and
// the default sans-serif face is used.
juce::Font DefaultLookAndFeel::getLabelFont(juce::Label& label) { return juce::Font(label.getFont().getHeight()); }

void DefaultLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                    int titleSpaceX, int titleSpaceW, const juce::Image*, bool) {
    const bool active = window.isActiveWindow();
    g.fillAll(juce::Colour(active ? 0xff595959 : 0xff404040));
    g.setFont(juce::Font(static_cast<float>(h - 2), juce::Font::bold));
    g.setColour(juce::Colour(active ? 0xffffffff : 0xff808080));
    // Uses the larger of the left and right margins on both sides so the title is centred on the
    // whole window, not on the free space. With w = 400, titleSpaceX = 10 and titleSpaceW = 300
    // the margins are 10 and 90, so the text gets x = 90 and a width of 220.
    const int x = juce::jmax(titleSpaceX, w - titleSpaceX - titleSpaceW);
    g.drawFittedText(window.getName(), x, 0, w - 2 * x, h, juce::Justification::centred, 1);
}

// The caller takes ownership of the new button. The type is ignored, so each kind of window button
// is the same plain text button.
juce::Button* DefaultLookAndFeel::createDocumentWindowButton(int) { return new juce::TextButton(); }

int DefaultLookAndFeel::getTabButtonBestWidth(juce::TabBarButton& button, int depth) {
    if (!isTopTab(button)) return juce::LookAndFeel_V2::getTabButtonBestWidth(button, depth);
    const juce::Font font(static_cast<float>(depth) * 0.6f);
    int width = static_cast<int>(std::ceil(font.getStringWidthFloat(button.getButtonText().trim())));
    width += 2 * (depth - 6);
    if (auto* extra = button.getExtraComponent())
        width += button.getTabbedButtonBar().isVertical() ? extra->getHeight() : extra->getWidth();
    return juce::jlimit(2 * depth, 8 * depth, width);
}

// Builds a trapezoid whose sides lean in by half the height: at 100 by 30 the top edge runs from
// 15 to 85. The path starts at the origin, not at the active area, so whoever draws it must move
// it first, as drawTabButton does.
void DefaultLookAndFeel::createTabButtonShape(juce::TabBarButton& button, juce::Path& path, bool isMouseOver,
                                              bool isMouseDown) {
    if (!isTopTab(button)) return juce::LookAndFeel_V2::createTabButtonShape(button, path, isMouseOver, isMouseDown);
    const auto area = button.getActiveArea().toFloat();
    const float w = area.getWidth(), h = area.getHeight();
    path.startNewSubPath(0.0f, h);
    path.lineTo(h / 2.0f, 0.0f);
    path.lineTo(w - h / 2.0f, 0.0f);
    path.lineTo(w, h);
    path.closeSubPath();
}

void DefaultLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                       bool isMouseDown) {
    if (!isTopTab(button)) return juce::LookAndFeel_V3::drawTabButton(button, g, isMouseOver, isMouseDown);
    juce::Path shape;
    createTabButtonShape(button, shape, isMouseOver, isMouseDown);
    const auto area = button.getActiveArea();
    shape.applyTransform(juce::AffineTransform::translation(static_cast<float>(area.getX()),
                                                            static_cast<float>(area.getY())));
    // The shadow goes down before the fill, which then covers all but the part that sticks out
    // below and around the shape.
    juce::DropShadow(juce::Colours::black.withAlpha(0.5f), 2, {0, 1}).drawForPath(g, shape);
    fillTabButtonShape(button, g, shape, isMouseOver, isMouseDown);
    drawTabButtonText(button, g, isMouseOver, isMouseDown);
}

void DefaultLookAndFeel::fillTabButtonShape(juce::TabBarButton& button, juce::Graphics& g, const juce::Path& path,
                                            bool isMouseOver, bool isMouseDown) {
    if (!isTopTab(button))
        return juce::LookAndFeel_V2::fillTabButtonShape(button, g, path, isMouseOver, isMouseDown);
    const bool front = button.isFrontTab();
    const juce::Colour colour = button.getTabBackgroundColour();
    // Tabs behind the front one are drawn slightly see-through and with a thinner edge, which
    // makes the front tab stand out even if all share one colour.
    g.setColour(front ? colour : colour.withMultipliedAlpha(0.8f));
    g.fillPath(path);
    g.setColour(juce::Colours::black);
    g.strokePath(path, juce::PathStrokeType(front ? 1.0f : 0.5f));
}

void DefaultLookAndFeel::drawTabButtonText(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver,
                                           bool isMouseDown) {
    if (!isTopTab(button)) return juce::LookAndFeel_V2::drawTabButtonText(button, g, isMouseOver, isMouseDown);
    const auto area = button.getTextArea();
    const bool front = button.isFrontTab();
    auto& bar = button.getTabbedButtonBar();
    juce::Colour colour;
    // A front tab tries the front text colour first, then falls through to the general tab text
    // colour, then to one that contrasts with the tab. Both the bar and this look are asked
    // whether a colour is set, because findColour on an id nobody set would give a meaningless
    // default and the contrast fallback would never be reached.
    if (front && (bar.isColourSpecified(juce::TabbedButtonBar::frontTextColourId) ||
                  isColourSpecified(juce::TabbedButtonBar::frontTextColourId)))
        colour = bar.findColour(juce::TabbedButtonBar::frontTextColourId);
    else if (bar.isColourSpecified(juce::TabbedButtonBar::tabTextColourId) ||
             isColourSpecified(juce::TabbedButtonBar::tabTextColourId))
        colour = bar.findColour(juce::TabbedButtonBar::tabTextColourId);
    else
        colour = button.getTabBackgroundColour().contrasting();
    // The factors multiply: an enabled back tab without the mouse over it ends at 0.5 * 0.8 = 0.4,
    // a disabled front tab at 0.3 and a disabled back tab at 0.15.
    colour = colour.withMultipliedAlpha(front ? 1.0f : 0.5f);
    if (!button.isEnabled())
        colour = colour.withMultipliedAlpha(0.3f);
    else
        colour = colour.withMultipliedAlpha(isMouseOver || isMouseDown ? 1.0f : 0.8f);
    g.setColour(colour);
    g.setFont(juce::Font(static_cast<float>(area.getHeight()) * 0.6f));
    // Allows one line per 12 pixels of height but at least one, so an area 30 high may wrap onto
    // two lines.
    g.drawFittedText(button.getButtonText().trim(), area, juce::Justification::centred,
                     juce::jmax(1, area.getHeight() / 12));
}

void DefaultLookAndFeel::drawTableHeaderBackground(juce::Graphics& g, juce::TableHeaderComponent& header) {
    auto area = header.getLocalBounds();
    g.setColour(header.findColour(tableHeaderBottomLineColourId));
    // removeFromBottom also shrinks area, so the background fill that follows leaves the bottom
    // line alone.
    g.fillRect(area.removeFromBottom(1));
    g.setColour(header.findColour(tableHeaderBackgroundColourId));
    g.fillRect(area);
    g.setColour(header.findColour(tableHeaderSeparatorColourId));
    // Passing true counts visible columns only, which matches getColumnPosition, whose index skips
    // hidden ones. Separators are painted last and take the rightmost 2 pixels of each column.
    for (int i = header.getNumColumns(true); --i >= 0;) {
        const auto column = header.getColumnPosition(i);
        g.fillRect(column.getRight() - 2, column.getY(), 2, column.getHeight());
    }
}

void DefaultLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                                               const juce::String& columnName, int, int width, int height,
                                               bool isMouseOver, bool isMouseDown, int columnFlags) {
    // Pressed is tested first because the mouse is normally also over a pressed column. Both
    // default colours are translucent, so the header background and separators still show through.
    if (isMouseDown)
        g.fillAll(header.findColour(tableHeaderPressedColourId));
    else if (isMouseOver)
        g.fillAll(header.findColour(tableHeaderMouseOverColourId));
    // Keeps 4 pixels free on each side; jmax stops a column narrower than 8 from giving a negative
    // width.
    juce::Rectangle<int> text(4, 0, juce::jmax(0, width - 8), height);
    using Flags = juce::TableHeaderComponent::ColumnPropertyFlags;
    // The arrow's space is cut off the right of the text rectangle before the name is drawn, so a
    // long name is squeezed instead of running under the arrow. At a height of 24 it takes 12
    // pixels.
    if ((columnFlags & (Flags::sortedForwards | Flags::sortedBackwards)) != 0) {
        const auto triangleArea = text.removeFromRight(height / 2).reduced(2).toFloat();
        juce::Path triangle;
        triangle.addTriangle(0.0f, 0.0f, -0.5f, 1.0f, 0.5f, 1.0f);  // apex up
        // The flip maps y to 1 - y, which moves the apex from 0 to 1 and makes the triangle point
        // down for a backwards sort. It has to happen before the scale-to-fit transform is
        // computed from the path.
        if ((columnFlags & Flags::sortedBackwards) != 0)
            triangle.applyTransform(juce::AffineTransform::verticalFlip(1.0f));
        g.setColour(juce::Colours::white);
        g.fillPath(triangle, triangle.getTransformToScaleToFit(triangleArea, true));
    }
    g.setColour(header.findColour(tableHeaderTextColourId));
    g.setFont(juce::Font(static_cast<float>(height) * 0.5f, juce::Font::bold));
    g.drawFittedText(columnName, text, juce::Justification::centredLeft, 1);
}

void DefaultLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                         double progress, const juce::String& text) {
    const juce::Colour background = bar.findColour(juce::ProgressBar::backgroundColourId);
    const juce::Colour foreground = bar.findColour(juce::ProgressBar::foregroundColourId);
    g.fillAll(background);
    // Only values from 0 up to but not including 1 draw a filled part; negative values and 1 or
    // more get the stripes. At a width of 102, progress 0.25 fills 25 of the 100 inner pixels.
    if (progress >= 0.0 && progress < 1.0) {
        const double fill = juce::jmin(juce::jmax((width - 2) * progress, 0.0), static_cast<double>(width - 2));
        g.setColour(foreground);
        g.fillRect(1.0f, 1.0f, static_cast<float>(fill), static_cast<float>(height - 2));
    } else {
        // Moving stripes for a job of unknown length.
        const int stripe = 2 * height;
        // A height of 0 would make the remainder below a division by zero.
        if (stripe > 0) {
            // The phase comes from the clock, so no state is kept between paints, but the bar
            // moves only if it is repainted. It shifts left by one pixel every 15 ms; a bar 20
            // high has a period of 40 pixels and repeats every 600 ms.
            const int offset = static_cast<int>((juce::Time::getMillisecondCounter() / 15) % static_cast<juce::uint32>(stripe));
            juce::Path stripes;
            const float half = static_cast<float>(stripe) / 2.0f, fh = static_cast<float>(height);
            // Starts up to one period left of the bar and goes one period past its right end,
            // because each stripe leans left by half a period towards the bottom and would
            // otherwise leave a gap in the corner.
            for (int x = -offset; x < width + stripe; x += stripe) {
                const float fx = static_cast<float>(x);
                stripes.addQuadrilateral(fx, 0.0f, fx + half, 0.0f, fx, fh, fx - half, fh);
            }
            // Limits the clip to this block, so the one-pixel margin applies to the stripes and
            // not to the text drawn afterwards.
            juce::Graphics::ScopedSaveState state(g);
            g.reduceClipRegion(1, 1, width - 2, height - 2);
            g.setColour(foreground.withMultipliedAlpha(0.85f));
            g.fillPath(stripes);
        }
    }
    if (text.isNotEmpty()) {
        // Without an explicit label colour the text must be readable on both colours, since it can
        // lie across the filled and the empty part at once.
        g.setColour(bar.isColourSpecified(juce::Label::textColourId) ? bar.findColour(juce::Label::textColourId)
                                                                    : juce::Colour::contrasting(background, foreground));
        g.setFont(juce::Font(static_cast<float>(height) * 0.9f));
        g.drawText(text, 0, 0, width, height, juce::Justification::centred, false);
    }
}

void DefaultLookAndFeel::drawStretchableLayoutResizerBar(juce::Graphics& g, int, int, bool, bool, bool) {
    g.fillAll(juce::Colour(0xff000000));
}

// ---------------------------------------------------------------- DefaultLookAndFeel_V2

DefaultLookAndFeel_V2::DefaultLookAndFeel_V2() {
    const juce::Colour dark(0xff232323);
    // The off and on states share one colour, so a toggled button does not differ in its
    // background.
    setColour(juce::TextButton::buttonColourId, dark);
    setColour(juce::TextButton::buttonOnColourId, dark);
    setColour(juce::ComboBox::backgroundColourId, dark);
    setColour(juce::TextEditor::backgroundColourId, dark);
    setColour(juce::CaretComponent::caretColourId, juce::Colour(0xff909090));
}

// Insets the rectangle by half the stroke on each side: 100 by 24 with t = 2 gives a path of 98 by
// 22 at (1, 1), whose stroke just reaches the edges.
void DefaultLookAndFeel_V2::createButtonOutline(juce::Path& path, float x, float y, float w, float h, float t) {
    path.addRoundedRectangle(x + t / 2.0f, y + t / 2.0f, w - t, h - t, 2.0f);
    path.closeSubPath();
}

void DefaultLookAndFeel_V2::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                       int titleSpaceX, int titleSpaceW, const juce::Image*,
                                                       bool drawTitleTextOnLeft) {
    g.fillAll(juce::Colour(0xff20181f));
    const juce::Font font(13.0f);
    g.setFont(font);
    g.setColour(juce::Colours::white);
    const juce::String title = window.getName();
    const int textW = static_cast<int>(std::ceil(font.getStringWidthFloat(title)));
    // The centred case uses the full window width but never starts left of the title space.
    int x = drawTitleTextOnLeft ? titleSpaceX + 46 : juce::jmax(titleSpaceX, (w - textW) / 2);
    // Pulls the title back when it would run into the space on the right. With w = 400, a title
    // 150 wide and a title space from 0 to 262, x starts as 125, would end at 275, and becomes
    // 112.
    if (x + textW > titleSpaceX + titleSpaceW) x = titleSpaceX + titleSpaceW - textW;
    g.drawText(title, x, 0, textW, h, juce::Justification::centredLeft, true);
}

// Lays the buttons out from the right edge inwards. In a bar 400 wide starting at 0, close lands
// at 354, maximise at 308 and minimise at 262. A null button takes no slot, so the others close up
// without a gap. The flag for placing buttons on the left is ignored.
void DefaultLookAndFeel_V2::positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY,
                                                          int titleBarW, int titleBarH, juce::Button* minimise,
                                                          juce::Button* maximise, juce::Button* close, bool) {
    int x = titleBarX + titleBarW;
    for (auto* b : {close, maximise, minimise}) {
        if (b == nullptr) continue;
        x -= 46;
        b->setBounds(x, titleBarY, 46, titleBarH - 1);
    }
}

DefaultLookAndFeel_V2::NerixWindowButton::NerixWindowButton(int type) : juce::Button({}), type_(type) {}

void DefaultLookAndFeel_V2::NerixWindowButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown) {
    const int w = getWidth(), h = getHeight();
    // The cast selects the withAlpha overload that takes 0 to 255; the float overload expects 0 to
    // 1. Pressed wins over hover, and at rest the alpha of 0 leaves the title bar visible.
    g.fillAll(juce::Colours::white.withAlpha(static_cast<juce::uint8>(isButtonDown ? 0x34 : isMouseOver ? 0x26 : 0)));
    const juce::Colour symbol(isEnabled() ? 0xffffffff : 0xffa4a1a4);
    g.setColour(symbol);
    // Centres a 10 by 10 symbol on whole pixels, so the one-pixel rectangles stay sharp: a 46 by
    // 31 button gives x0 = 18 and y0 = 10.
    const int x0 = (w - 10) / 2;
    const int y0 = (h - 10) / 2;
    const auto fx = static_cast<float>(x0), fy = static_cast<float>(y0);
    switch (type_) {
        case juce::DocumentWindow::minimiseButton:
            g.fillRect(x0, h / 2, 10, 1);  // the pixel row below h/2, crisp
            break;
        case juce::DocumentWindow::maximiseButton:
            // A set toggle state means the window is already maximised, so the symbol changes to
            // two overlapping squares for restore.
            if (getToggleState()) {
                g.drawRect(x0 + 2, y0, 8, 8, 1);
                g.drawRect(x0, y0 + 2, 8, 8, 1);
                // Fills the inside of the front square to hide the lines of the one behind it. The
                // colour repeats the title bar's fill in drawDocumentWindowTitleBar, so the two
                // must be changed together.
                g.setColour(juce::Colour(0xff20181f));
                g.fillRect(x0 + 1, y0 + 3, 6, 6);
            } else {
                g.drawRect(x0, y0, 10, 10, 1);
            }
            break;
        case juce::DocumentWindow::closeButton:
            g.drawLine(fx, fy, fx + 10.0f, fy + 10.0f, 1.0f);
            g.drawLine(fx, fy + 10.0f, fx + 10.0f, fy, 1.0f);
            break;
        default: break;
    }
}

// ---------------------------------------------------------------- menu-button looks

MenuButtonLookAndFeel::MenuButtonLookAndFeel(float menuFontHeight)
    : menuFontHeight_(menuFontHeight), menuIcon_(imageFromResource("MenuIcon")) {
    setColour(juce::ComboBox::backgroundColourId, juce::Colour(0x00000000));
}

// JUCE uses this size to lay out a menu row. The row is 1.3 times the font height, and the width
// adds twice the row height as side space. With a standard height of 20 and a font of 30, the font
// is cut to 23, the row is 30 high, and text 80 wide gives 140.
void MenuButtonLookAndFeel::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator,
                                                      int standardMenuItemHeight, int& idealWidth,
                                                      int& idealHeight) {
    if (isSeparator) {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 2 : 10;
        return;
    }
    juce::Font font(getPopupMenuFont());
    const float limit = static_cast<float>(standardMenuItemHeight + 3);
    // A standard height of 0 or less means no limit was given, so the font keeps its own size.
    if (standardMenuItemHeight > 0 && font.getHeight() > limit) font.setHeight(limit);
    idealHeight = juce::roundToInt(font.getHeight() * 1.3f);
    idealWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(text))) + 2 * idealHeight;
}

void MenuButtonLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                         int, int, juce::ComboBox& box) {
    g.setColour(box.findColour(juce::ComboBox::backgroundColourId));
    g.fillRect(0, 0, width, height);
    const juce::Colour colour = getColourSet(0).colourFor(box, false);
    g.setColour(colour);
    // JUCE draws an image with the current opacity and ignores the hue, so the chosen colour
    // affects the icon through its alpha alone.
    g.setOpacity(colour.getFloatAlpha());
    if (menuIcon_.isValid()) g.drawImageAt(menuIcon_, buttonX, buttonY);
}

void TitleBarMenuButtonLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                                 juce::ComboBox& box) {
    // Passing true counts the child components of the box as well. Testing the popup keeps the
    // highlight on while the menu is open and the mouse has moved into it.
    if (box.isMouseOver(true) || box.isPopupActive()) g.fillAll(juce::Colour(0x26ffffff));
    g.setColour(juce::Colour(ControlColourSet::isEnabledWithParents(box) ? 0xffffffff : 0xffa4a1a4));
    const int x = (width - 10) / 2, y = (height - 8) / 2;
    // Three bars, each one pixel high and 4 apart: in a 46 by 31 box they start at x = 18 with y
    // at 11, 15 and 19.
    for (int i = 0; i < 3; ++i) g.drawRect(x, y + 4 * i, 10, 1, 1);
}

// ---------------------------------------------------------------- LookAndFeels

LookAndFeels* LookAndFeels::instance_ = nullptr;

// The pointer is set only once the constructor has returned, so code run from that constructor
// must not call getInstance, or it would start building another instance without end.
LookAndFeels& LookAndFeels::getInstance() {
    if (instance_ == nullptr) instance_ = new LookAndFeels();
    return *instance_;
}

// Reads the variables in the POSIX order of precedence and takes the first that is set. The
// encoding and modifier are cut off and the separator changed, so ja_JP.UTF-8 becomes ja-JP. With
// none set the result is empty.
juce::String LookAndFeels::displayLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // POSIX treats an empty variable like an unset one, so the search goes on to the next
        // name.
        if (value == nullptr || *value == '\0') continue;
        juce::String locale = juce::String::fromUTF8(value).upToFirstOccurrenceOf(".", false, false)
                                  .upToFirstOccurrenceOf("@", false, false);
        return locale.replaceCharacter('_', '-');
    }
    return {};
}

// Expects the hyphen form that displayLanguage returns; ja_JP would not match. The hyphen in the
// prefix keeps out longer codes that merely begin with the same two letters.
bool LookAndFeels::isJapaneseDisplayLanguage(const juce::String& language) {
    return language == "ja" || language.startsWith("ja-");
}

// An empty result means that the font should be left alone; the constructor relies on this.
juce::String LookAndFeels::userInterfaceFontFor(const juce::String& language) {
    return isJapaneseDisplayLanguage(language) ? substituteFontName("MS UI Gothic", "ja") : juce::String();
}

namespace {

// The family name of a fontconfig font as JUCE knows it. Fontconfig lists a
// family under each language's name and puts the one of the user's locale
// first (under Japanese, "IPAゴシック"); JUCE names a face by the font's own
// family name, the English one, so that is the one asked for.
juce::String englishFamilyOf(FcPattern* font) {
    // Kept as the fallback for a font that has no English family name. It stays empty if the font
    // lists no family at all.
    juce::String first;
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch && family != nullptr; ++i) {
        const juce::String name = juce::String::fromUTF8(reinterpret_cast<const char*>(family));
        if (first.isEmpty()) first = name;
        FcChar8* lang = nullptr;
        // The family and language lists run in parallel, so index i has to be the same in both
        // calls. The strings belong to the pattern and are not freed here.
        if (FcPatternGetString(font, FC_FAMILYLANG, i, &lang) == FcResultMatch && lang != nullptr &&
            juce::String(reinterpret_cast<const char*>(lang)).startsWith("en"))
            return name;
    }
    return first;
}

// An empty language means no requirement. A font that does not list its languages counts as not
// covering the one asked for.
bool coversLanguage(FcPattern* font, const juce::String& language) {
    if (language.isEmpty()) return true;
    FcLangSet* langs = nullptr;
    // A font that has the language for another territory is accepted too, since only
    // FcLangDifferentLang is refused. The language set still belongs to the font pattern and must
    // not be destroyed here.
    return FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch && langs != nullptr &&
           FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(language.toRawUTF8())) != FcLangDifferentLang;
}

}  // namespace

juce::String LookAndFeels::substituteFontName(const juce::String& name, const juce::String& language) {
    // A configuration of our own, released here: fontconfig's process-wide
    // one is never freed. Asked a few times at start, so the load is cheap enough.
    juce::String result = name;
    FcConfig* config = FcInitLoadConfigAndFonts();
    // Without a configuration there is nothing to match against, so the caller gets its own name
    // back unchanged.
    if (config == nullptr) return result;
    if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.toRawUTF8()))) {
        if (language.isNotEmpty())
            FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.toRawUTF8()));
        // Fontconfig needs both substitutions done on the pattern before matching: first the
        // configured aliases and rules, then defaults for whatever is still unset. The language is
        // added earlier so that those rules can take it into account.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        // The best match that JUCE can load and that has the language's
        // characters; a face that lacks them would draw boxes or nothing.
        const juce::StringArray known = juce::Font::findAllTypefaceNames();
        FcResult outcome = FcResultNoMatch;
        // Returns the candidates ordered from best to worst match. FcFalse keeps the list
        // untrimmed, so fonts adding no new characters stay in it and can still be chosen by the
        // loop.
        if (FcFontSet* fonts = FcFontSort(config, pattern, FcFalse, nullptr, &outcome)) {
            for (int i = 0; i < fonts->nfont; ++i) {
                const juce::String family = englishFamilyOf(fonts->fonts[i]);
                // Remembers the closest match in case no candidate passes both tests below. If
                // there is no candidate either, the original name stands.
                if (i == 0 && family.isNotEmpty()) result = family;
                if (known.contains(family) && coversLanguage(fonts->fonts[i], language)) {
                    result = family;
                    break;
                }
            }
            // The names were copied into juce::String, so result outlives the fontconfig objects.
            // They are released with the configuration last, because the fonts in the set come
            // from it.
            FcFontSetDestroy(fonts);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return result;
}

LookAndFeels::LookAndFeels() {
    const juce::String face = userInterfaceFontFor(displayLanguage());
    // Set on JUCE's default look because fonts without a typeface of their own are resolved there,
    // including those that the looks in this program create from a height alone.
    if (face.isNotEmpty()) juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName(face);
    defaultV2_ = std::make_unique<DefaultLookAndFeel_V2>();
    // Decode the stored pictures now, not in the middle of the first paint.
    for (int id = 0; id < Images::count; ++id) Images::getImage(id);
}

// The desktop's default look was never changed (JUCE's stays the default), so
// there is nothing to reset there; asking the desktop now, during shutdown,
// would create it again.
LookAndFeels::~LookAndFeels() {
    defaultV2_.reset();
    // Clears the pointer so that it does not dangle; a later getInstance would build a new object.
    instance_ = nullptr;
}

// ---------------------------------------------------------------- Images

juce::Image Images::getImage(int id) {
    // An id out of range gives a null image, just like a missing resource, so callers have one
    // case to handle.
    if (id < 0 || id >= count) return {};
    char name[16];
    // Pads to two digits: id 7 asks for Image07 and id 12 for Image12, and the stored resources
    // must be named to match.
    std::snprintf(name, sizeof name, "Image%02d", id);
    return imageFromResource(name);
}

}  // namespace Nerix
