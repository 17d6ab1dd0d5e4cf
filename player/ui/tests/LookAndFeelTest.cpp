// The look and feel's own drawing, each into an image (saved beside the test
// binary as lookandfeel_*.png): the geometry the pixels show, and for scroll
// bars and text-editor outlines that they are JUCE's own drawing unchanged.
#include <player/ui/CLXLookAndFeel.h>
#include <player/ui/TextHelpers.h>

#include <gtest/gtest.h>
#include <suite_test_paths.h>

#include <cstdlib>
#include <functional>

namespace Lumivex {
namespace {

// Common ground for the drawing tests: holds the look under test, renders into images, and
// measures the resulting pixels.
class LookAndFeelDrawing : public ::testing::Test {
protected:
    // The lookup returns each key unchanged, so the drawn texts are the ones written in the tests,
    // whatever language is set.
    void SetUp() override { setUiTextLookup([](const juce::String& key) { return key; }); }
    // Mappings and lookup are shared by the whole process, so both are cleared to keep later tests
    // independent of this fixture.
    void TearDown() override {
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        setUiTextLookup({});
    }

    // A white image of the size, drawn into by draw, saved under the name.
    static juce::Image render(const char* name, int width, int height, const std::function<void(juce::Graphics&)>& draw) {
        juce::Image image(juce::Image::ARGB, width, height, true);
        {
            // The context's scope ends before the image is saved, so all drawing has reached the
            // pixels by then.
            juce::Graphics g(image);
            g.fillAll(juce::Colours::white);
            draw(g);
        }
        save(name, image);
        return image;
    }
    static void save(const char* name, const juce::Image& image) {
        const auto file = juce::File(SCREENSHOT_DIR).getChildFile(juce::String("lookandfeel_") + name + ".png");
        // The output stream would append to an existing file, so an older picture is removed
        // first.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }
    // The box around every pixel darker than the threshold (empty when none).
    static juce::Rectangle<int> darkBox(const juce::Image& image, float threshold = 0.5f,
                                        juce::Rectangle<int> within = {}) {
        // An empty area stands for the whole image. Brightness is the largest of the three colour
        // channels, so a saturated colour such as pure red counts as bright and only greys and
        // dark tones are found. The right and bottom edges of the box are exclusive: a lone pixel
        // at x 12 gives a right edge of 13.
        if (within.isEmpty()) within = image.getBounds();
        juce::Rectangle<int> box;
        for (int y = within.getY(); y < within.getBottom(); ++y)
            for (int x = within.getX(); x < within.getRight(); ++x)
                if (image.getPixelAt(x, y).getBrightness() < threshold)
                    box = box.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : box.getUnion({x, y, 1, 1});
        return box;
    }
    // Compares exactly, without a tolerance, over the size of a; both images must have the same
    // size.
    static bool sameImages(const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
        return true;
    }

    CLXLookAndFeel look{"MS Shell Dlg"};
};

TEST_F(LookAndFeelDrawing, PopupItemsFillTheirHighlightAndKeepTextRightOfTheirBorder) {
    EXPECT_EQ(CLXLookAndFeel::popupLeftBorder(20), 25);
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xFF3060C0));
    look.setColour(juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    look.setColour(juce::PopupMenu::textColourId, juce::Colours::black);
    // Draws four items of 20 pixels each below one another. setOrigin adds to the current origin,
    // so moving by 20 each time puts them at y 0, 20, 40 and 60, which is where the areas checked
    // below begin.
    const auto image = render("popup", 200, 80, [&](juce::Graphics& g) {
        look.drawPopupMenuItem(g, {0, 0, 200, 20}, false, true, true, true, false, "Highlighted", {}, nullptr, nullptr);
        g.setOrigin(0, 20);
        look.drawPopupMenuItem(g, {0, 0, 200, 20}, true, true, false, false, false, {}, {}, nullptr, nullptr);
        g.setOrigin(0, 20);
        look.drawPopupMenuItem(g, {0, 0, 200, 20}, false, true, false, true, false, "Ticked", "Ctrl+S", nullptr, nullptr);
        g.setOrigin(0, 20);
        look.drawPopupMenuItem(g, {0, 0, 200, 20}, false, false, false, false, true, "More", {}, nullptr, nullptr);
    });
    // Highlight inside a one-pixel margin.
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colour(0xFF3060C0));
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colours::white);
    // The last highlighted pixel: the item is 200 by 20, and a margin of one leaves columns 1 to
    // 198 and rows 1 to 18.
    EXPECT_EQ(image.getPixelAt(198, 18), juce::Colour(0xFF3060C0));
    // The separator: a darker line at half height, nothing at its ends.
    EXPECT_LT(image.getPixelAt(100, 30).getBrightness(), 0.99f);
    EXPECT_EQ(image.getPixelAt(2, 30), juce::Colours::white);
    // The ticked item: the tick inside the 25-pixel border, the text after it,
    // the shortcut and the sub-menu arrow at the right.
    const auto tick = darkBox(image, 0.5f, {0, 40, 25, 20});
    EXPECT_FALSE(tick.isEmpty());
    EXPECT_GE(tick.getX(), 2);
    EXPECT_FALSE(darkBox(image, 0.5f, {25, 40, 60, 20}).isEmpty()) << "the item's text";
    // The search starts at x 100, clear of the item's own text on the left.
    const auto shortcut = darkBox(image, 0.5f, {100, 40, 100, 20});
    EXPECT_LE(shortcut.getRight(), 192) << "the shortcut ends 8 pixels from the right";
    // An inactive item at 0.3 opacity: its text is light; its sub-menu arrow from width - 12.
    EXPECT_TRUE(darkBox(image, 0.5f, {0, 60, 200, 20}).isEmpty());
    // Black at 0.3 opacity on white has a brightness of 0.7. The 0.5 threshold above therefore
    // finds nothing, and 0.9 is needed to see the arrow.
    const auto arrow = darkBox(image, 0.9f, {150, 60, 50, 20});
    // The arrow starts at 200 - 12 = 188; one pixel less is allowed for a softened edge.
    EXPECT_GE(arrow.getX(), 187);
    EXPECT_FALSE(arrow.isEmpty()) << "the sub-menu arrow";
}

TEST_F(LookAndFeelDrawing, AlertIconSquaresFollowTheAlertsHeight) {
    // The square grows with the first argument, to 120 for 100, but reaches only 130 for 200. The
    // flag lowers that to 90. In each case the origin is minus a tenth of the side, so the icon
    // hangs over the top left corner.
    EXPECT_EQ(CLXLookAndFeel::alertIconSquare(100, 40, false), juce::Rectangle<int>(-12, -12, 120, 120));
    EXPECT_EQ(CLXLookAndFeel::alertIconSquare(200, 40, false), juce::Rectangle<int>(-13, -13, 130, 130));
    EXPECT_EQ(CLXLookAndFeel::alertIconSquare(200, 40, true), juce::Rectangle<int>(-9, -9, 90, 90));

    // An alert window lays itself out on the desktop, which needs a display.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
    // The same pixel, (20, 100), is looked at with and without an icon, so the difference comes
    // from the icon and not from the layout.
    for (const auto type : {juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::NoIcon}) {
        juce::AlertWindow alert("Title", "A message that the alert box lays out.", type);
        alert.setLookAndFeel(&look);
        alert.addButton("OK", 1);
        alert.setSize(400, 160);
        const auto image = alert.createComponentSnapshot(alert.getLocalBounds(), true, 1.0f);
        save(type == juce::MessageBoxIconType::NoIcon ? "alert_plain" : "alert_warning", image);
        const auto background = alert.findColour(juce::AlertWindow::backgroundColourId);
        if (type == juce::MessageBoxIconType::WarningIcon) {
            // The triangle's reddish fill inside its square, over the background.
            const auto inside = image.getPixelAt(20, 100);
            EXPECT_GT(inside.getRed(), inside.getBlue()) << inside.toDisplayString(true);
            EXPECT_NE(inside, background);
        } else {
            EXPECT_EQ(image.getPixelAt(20, 100), background) << "no icon";
        }
        // The outline round the alert.
        EXPECT_EQ(image.getPixelAt(0, 80), alert.findColour(juce::AlertWindow::outlineColourId));
        // The alert uses the look without owning it, so the link is cut before the alert is
        // destroyed.
        alert.setLookAndFeel(nullptr);
    }
}

TEST_F(LookAndFeelDrawing, ATableHeaderSortedBackwardsPointsDownAt65Percent) {
    juce::TableHeaderComponent header;
    const auto image = render("table_header", 100, 20, [&](juce::Graphics& g) {
        look.drawTableHeaderColumn(g, header, "Name", 1, 100, 20, false, true, juce::TableHeaderComponent::sortedBackwards);
    });
    // The top row is free of text and triangle, so this pixel shows the plain fill.
    const auto fill = image.getPixelAt(50, 0);
    EXPECT_GT(fill.getBlue(), fill.getRed()) << "mouse down: the bluish fill";
    EXPECT_LT(fill.getRed(), 0xD0) << fill.toDisplayString(true);
    // Triangle: 10 wide, its right edge 12.5 left of 96; point down at row 13.
    const auto triangle = darkBox(image, 0.75f, {80, 0, 16, 20});
    ASSERT_FALSE(triangle.isEmpty());
    // 65 percent of the 20-pixel height is 13. A pixel either way is allowed, since the slanted
    // edges are smoothed.
    EXPECT_NEAR(triangle.getBottom(), 13, 1);
    EXPECT_NEAR(triangle.getY(), 7, 1);
    EXPECT_NEAR(triangle.getX(), 84, 1);
    EXPECT_TRUE(darkBox(image, 0.5f, {0, 0, 4, 20}).isEmpty()) << "text starts at 4";
    // Stops at x 80, before the triangle's area, so the triangle cannot pass for the name.
    EXPECT_FALSE(darkBox(image, 0.5f, {4, 0, 76, 20}).isEmpty()) << "the name";
}

TEST_F(LookAndFeelDrawing, ButtonTextIsHalfStrengthWhenDisabledAndToggleTextFollowsItsTick) {
    juce::TextButton button("Apply");
    button.setSize(120, 30);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    // Red is the on-state colour, and the button is toggled on below. Any reddish pixel would show
    // that the look picked the colour by toggle state.
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::red);
    button.setToggleState(true, juce::dontSendNotification);
    float darkest[2] = {1.0f, 1.0f};
    for (bool enabled : {true, false}) {
        button.setEnabled(enabled);
        const auto image = render(enabled ? "button" : "button_disabled", 120, 30,
                                  [&](juce::Graphics& g) { look.drawButtonText(g, button, false, false); });
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 120; ++x) {
                const auto c = image.getPixelAt(x, y);
                // Black text on white gives only greys, where red and green are equal; the 2
                // leaves room for rounding.
                EXPECT_LE(c.getRed(), c.getGreen() + 2) << "the off-state colour whatever the toggle state";
                darkest[enabled ? 0 : 1] = std::min(darkest[enabled ? 0 : 1], c.getBrightness());
            }
        // The high threshold is needed for the disabled button, whose text is too pale for the
        // default one.
        const auto text = darkBox(image, 0.9f);
        // The text must keep a margin of 4 on each side: 120 - 8 = 112 and 30 - 8 = 22.
        EXPECT_TRUE(juce::Rectangle<int>(4, 4, 112, 22).contains(text)) << text.toString();
    }
    EXPECT_LT(darkest[0], 0.25f);
    // Half-strength black on white comes out near 0.5, well apart from the nearly black text of
    // the enabled button.
    EXPECT_GT(darkest[1], 0.4f) << "disabled text at half strength";

    juce::ToggleButton toggle("Option");
    toggle.setSize(150, 24);
    toggle.setColour(juce::ToggleButton::textColourId, juce::Colours::black);
    const auto image = render("toggle", 150, 24, [&](juce::Graphics& g) { look.drawToggleButton(g, toggle, false, false); });
    // Looks only left of x 25, where the tick box belongs; the text is looked for separately from
    // 25 on.
    const auto tickBox = darkBox(image, 0.6f, {0, 0, 25, 24});
    ASSERT_FALSE(tickBox.isEmpty());
    EXPECT_GE(tickBox.getX(), 4);
    EXPECT_LE(tickBox.getRight(), 25);
    EXPECT_FALSE(darkBox(image, 0.5f, {25, 4, 123, 16}).isEmpty()) << "the text from x 25 on";
}

TEST_F(LookAndFeelDrawing, TabTextAtTheLeftIsTurnedUpright) {
    juce::TabbedButtonBar bar(juce::TabbedButtonBar::TabsAtLeft);
    bar.setLookAndFeel(&look);
    bar.addTab("Settings", juce::Colours::white, 0);
    auto* tab = bar.getTabButton(0);
    // Tall and narrow, as a tab at the left side is, so the word has to be turned to fit.
    tab->setSize(30, 120);
    const auto image = render("tab_left", 30, 120, [&](juce::Graphics& g) { look.drawTabButtonText(*tab, g, true, false); });
    const auto text = darkBox(image);
    ASSERT_FALSE(text.isEmpty());
    // A word of eight letters is much wider than high when set level, so a box more than twice as
    // high as wide means that it was rotated.
    EXPECT_GT(text.getHeight(), text.getWidth() * 2) << "rotated: " << text.toString();
    bar.setLookAndFeel(nullptr);
}

TEST_F(LookAndFeelDrawing, ScrollBarsAndEditorOutlinesAreJucesOwnDrawing) {
    // Two references are needed: the scroll bars are compared with LookAndFeel_V1 and the editor
    // outline with LookAndFeel_V2.
    juce::LookAndFeel_V1 old;
    juce::LookAndFeel_V2 plain;
    juce::ScrollBar bar(true);
    bar.setSize(16, 200);
    juce::TextEditor editor;
    editor.setSize(100, 24);
    const auto ours = render("scrollbar", 16, 200, [&](juce::Graphics& g) {
        look.drawScrollbar(g, bar, 0, 16, 16, 168, true, 40, 60, false, false);
        look.drawScrollbarButton(g, bar, 16, 16, 0, true, false, false);
    });
    // Makes the same calls with the same arguments as above, so any differing pixel comes from the
    // look itself.
    const auto reference = render("scrollbar_old", 16, 200, [&](juce::Graphics& g) {
        old.drawScrollbar(g, bar, 0, 16, 16, 168, true, 40, 60, false, false);
        old.drawScrollbarButton(g, bar, 16, 16, 0, true, false, false);
    });
    EXPECT_TRUE(sameImages(ours, reference));
    // Two blank images would also be equal, so this makes sure that the comparison had something
    // to compare.
    EXPECT_FALSE(darkBox(ours, 0.9f).isEmpty()) << "something is drawn";
    // The thumb colour is looked up in the look itself, so it has to match the older look's value
    // as well as the drawing code.
    EXPECT_EQ(look.findColour(juce::ScrollBar::thumbColourId), old.findColour(juce::ScrollBar::thumbColourId));

    const auto outline = render("editor_outline", 100, 24, [&](juce::Graphics& g) { look.drawTextEditorOutline(g, 100, 24, editor); });
    const auto plainOutline = render("editor_outline_v2", 100, 24, [&](juce::Graphics& g) { plain.drawTextEditorOutline(g, 100, 24, editor); });
    EXPECT_TRUE(sameImages(outline, plainOutline));
}

}  // namespace
}  // namespace Lumivex
