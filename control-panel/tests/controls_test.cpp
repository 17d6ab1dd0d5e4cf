// The panel's look, controls, level meter, picture cache and about box,
// drawn offscreen.
#include "PanelTestSupport.h"

#include <controlpanel/AboutBox.h>
#include <controlpanel/Controls.h>
#include <controlpanel/ImageResourceManager.h>
#include <controlpanel/LookAndFeel.h>
#include <controlpanel/PeakMeter.h>
#include <controlpanel/Tables.h>

#include <shared/support/CZRTResource.h>
#include <shared/support/QCPreference.h>
#include <platform/registry/Registry.h>

#include <gtest/gtest.h>

namespace {

using namespace QoI;

// Checks single widgets of the panel by drawing them into in-memory images and comparing pixels,
// or by calling their handlers and layout methods directly and reading their fields. JUCE's GUI is
// opened once for the suite, while the string table that pictures come from is taken before each
// test and given back after it. The picture cache, the preferences and the registry outlive a
// single test, so tests that depend on them clear or measure their state first and leave acquire
// and release calls balanced.
class PanelControls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init = paneltest::openDisplay(); }
    // Closes JUCE while the test program is still running; left to the static pointer's own
    // destructor, it would happen during static destruction.
    static void TearDownTestSuite() { init.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;

    void SetUp() override { CZRTSingleton<CZRTResource>::getInstance(); }
    void TearDown() override { CZRTSingleton<CZRTResource>::release(); }
};

TEST_F(PanelControls, KnobFramesKeysAndSkew) {
    QCKnob knob("VELUM_knob_80X80_101", juce::Colours::red);
    knob.setRange(-10.0, 10.0, 0.01);
    knob.setKnobValue(0.0, juce::dontSendNotification);
    // The range -10 to 10 maps onto frames 0 to 100, so 0 lies halfway at frame 50 and 10 at the
    // last frame.
    EXPECT_EQ(knob.frameIndex(), 50);
    knob.setKnobValue(10.0, juce::dontSendNotification);
    EXPECT_EQ(knob.frameIndex(), 100);
    knob.setKnobValue(25.0, juce::dontSendNotification);  // clamped
    EXPECT_DOUBLE_EQ(knob.pendingValue, 10.0);

    // The skew is symmetric about the middle of the range.
    knob.setSkewFactor(2.0);
    // Worked for 5: its linear position is 0.75, which is 0.5 of the way from the middle to the
    // end. The skew squares that to 0.25, giving (1 + 0.25) / 2 = 0.625. The value -5 mirrors it
    // at 0.375, and the next check runs the same sum backwards.
    EXPECT_DOUBLE_EQ(knob.valueToProportionOfLength(5.0), 0.625);
    EXPECT_DOUBLE_EQ(knob.valueToProportionOfLength(-5.0), 0.375);
    EXPECT_NEAR(knob.proportionOfLengthToValue(0.625), 5.0, 1e-9);
    knob.setSkewFactor(1.0);

    // Keys act only with the focus, which a window gives.
    knob.setKnobValue(0.0, juce::dontSendNotification);
    // The knob has no parent or window yet, so it cannot hold the focus and must report the key as
    // unhandled.
    EXPECT_FALSE(knob.keyPressed(juce::KeyPress(juce::KeyPress::pageUpKey)));
    juce::Component holder;
    holder.setSize(100, 100);
    holder.addAndMakeVisible(knob);
    holder.addToDesktop(0);
    holder.setVisible(true);
    knob.grabKeyboardFocus();
    // Whether a window gets the focus depends on the display, so the key checks are skipped rather
    // than failed. The skip returns from the body here, and the holder's destructor then takes the
    // window off the desktop.
    if (!knob.hasKeyboardFocus(true)) GTEST_SKIP() << "no keyboard focus on this display";
    EXPECT_TRUE(knob.keyPressed(juce::KeyPress(juce::KeyPress::pageUpKey)));
    // One page step is 0.1, ten times the 0.01 interval set above.
    EXPECT_NEAR(knob.getValue(), 0.1, 1e-9);
    EXPECT_TRUE(knob.keyPressed(juce::KeyPress(juce::KeyPress::endKey)));
    EXPECT_DOUBLE_EQ(knob.getValue(), 10.0);
    EXPECT_TRUE(knob.keyPressed(juce::KeyPress(juce::KeyPress::leftKey)));
    // A key the knob has no use for must come back as unhandled so that JUCE can offer it to other
    // components.
    EXPECT_FALSE(knob.keyPressed(juce::KeyPress('a')));
    holder.removeFromDesktop();
}

TEST_F(PanelControls, KnobDrawsItsFilmStripFrame) {
    QCKnob knob("VELUM_knob_80X80_101", juce::Colours::red);
    knob.setSize(80, 80);
    knob.setVisible(true);
    knob.setKnobValue(100.0, juce::dontSendNotification);
    juce::Image drawn(juce::Image::ARGB, 80, 80, true);
    {
        // The Graphics lives in its own block so that drawing is finished before pixels are read
        // from the image.
        juce::Graphics g(drawn);
        knob.paint(g);
    }
    const auto strip = ImageResourceManager::getInstance()->getImage("VELUM_knob_80X80_101");
    ASSERT_TRUE(strip.isValid());
    EXPECT_EQ(strip.getHeight(), 8080);
    // The strip stacks 101 frames of 80 pixels, 8080 in all. Frame 100 starts at row 8000, so the
    // knob's centre (40, 40) must match strip row 8040.
    EXPECT_EQ(drawn.getPixelAt(40, 40).getARGB(), strip.getPixelAt(40, 100 * 80 + 40).getARGB());

    // An empty name means "VXminiKnob", which has no strip: nothing is drawn.
    QCKnob plain({}, juce::Colours::red);
    EXPECT_EQ(plain.imageName, "VXminiKnob");
    EXPECT_FALSE(plain.filmStrip);
    juce::Image blank(juce::Image::ARGB, 64, 64, true);
    {
        juce::Graphics g(blank);
        plain.paint(g);
    }
    EXPECT_EQ(blank.getPixelAt(32, 32).getAlpha(), 0);
}

TEST_F(PanelControls, ComboFontsAndSliderLayout) {
    QCComboBox box("box");
    ComboBoxLookAndFeel look;
    box.setSize(261, 38);
    // Both heights fit 0.85 of the box height with a ceiling of 20: a 38 pixel box would give 32.3
    // and gets 20, a 20 pixel box gets 17. The panel's general look stays at 15 for the same box.
    EXPECT_FLOAT_EQ(look.getComboBoxFont(box).getHeight(), 20.0f);
    box.setSize(261, 20);
    EXPECT_FLOAT_EQ(look.getComboBoxFont(box).getHeight(), 17.0f);
    DefaultLookAndFeel panelLook;
    EXPECT_FLOAT_EQ(panelLook.getComboBoxFont(box).getHeight(), 15.0f);

    // The device rows' slider: a press between the track's end and the text box starts nothing.
    QCSlider slider("input level");
    slider.setRange(-95.0, 30.0, 0.5);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 100, 35);
    slider.setSize(456, 56);
    slider.setValue(0.0, juce::dontSendNotification);
    const auto layout = slider.look().getSliderLayout(slider);
    // The track is 295 wide and runs from x = 13 to 308. The text box starts at 384 and is 50 by
    // 20, centred in the height of 56, whatever size setTextBoxStyle asked for.
    EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(13, 10, 456 - 135 - 26, 46));
    EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(384, 18, 50, 20));
}

TEST_F(PanelControls, ComboArrowDimsWhenDisabledAndHighlightColoursText) {
    QCComboBox box("box");
    box.setSize(261, 38);
    ComboBoxLookAndFeel look;
    const auto arrowPixel = [&] {
        juce::Image image(juce::Image::ARGB, 261, 38, true);
        {
            juce::Graphics g(image);
            look.drawComboBox(g, 261, 38, false, 223, 0, 38, 38, box);
        }
        return image.getPixelAt(223 + 19, 16);  // the arrow's upper middle
    };
    EXPECT_EQ(arrowPixel().getARGB(), 0xFF44B0D3u);
    box.setEnabled(false);
    const auto dim = arrowPixel();
    EXPECT_NE(dim.getARGB(), 0xFF44B0D3u);
    EXPECT_LT(dim.getBrightness(), juce::Colour(0xFF44B0D3).getBrightness());

    juce::Image canvas(juce::Image::ARGB, 261, 38, true);
    juce::Graphics g(canvas);
    // The text colour is set during paint, so each change of the flag needs a paint before
    // findColour shows it.
    box.highlightText = true;
    box.paint(g);
    EXPECT_EQ(box.findColour(juce::ComboBox::textColourId).getARGB(), 0xFFA4E0EFu);
    box.highlightText = false;
    box.paint(g);
    EXPECT_EQ(box.findColour(juce::ComboBox::textColourId).getARGB(), 0xFFFFFFFFu);
}

TEST_F(PanelControls, SliderIgnoresAPressBetweenTrackAndTextBox) {
    QCSlider slider("input level");
    slider.setRange(-95.0, 30.0, 0.5);
    slider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 100, 35);
    slider.setSize(456, 56);
    slider.setValue(0.0, juce::dontSendNotification);
    // Sends the press and its release straight to the slider, so no drag is left open for the next
    // call. Both positions in the event are relative to the slider.
    const auto press = [&](float x) {
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {x, 30.0f},
                                 juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f,
                                 0.0f, 0.0f, 0.0f, &slider, &slider, now, {x, 30.0f}, now, 1, false);
        slider.mouseDown(e);
        slider.mouseUp(e);
    };
    press(340.0f);  // right of the track (which ends at 308), left of the text box
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.0);
    press(14.0f);  // the start of the track
    // The track starts at 13, so x = 14 is one pixel in: about 125 / 295 = 0.4 above the minimum
    // of -95.
    EXPECT_LT(slider.getValue(), -90.0);
}

TEST_F(PanelControls, MeterCellsFallAndHold) {
    // The hold an earlier run in this process stored is gone first.
    {
        platform::RegKey panel;
        if (platform::reg::openKey(platform::RegKey::currentUser(), QCPreference::kKeyPath, panel) == platform::ERROR_SUCCESS)
            platform::reg::deleteValue(panel, "PeakHoldDuration");
    }
    CUixSingleton<QCPreference>::getInstance();
    {
        QCStereoPeakMeter meter;
        EXPECT_EQ(meter.getHoldMs(), 1000);  // no stored value
        meter.setSize(27 + 202 * 2, 40);
        auto& bar = *meter.bars[0];
        EXPECT_EQ(bar.cellWidth, 2);
        // Writes the level field directly, because setLevel would apply the gradual fall. The peak
        // is put at the floor so that no held peak cell is counted with the lit ones.
        const auto litCells = [&](float level) {
            bar.level = level;
            bar.peakLevel = -200.0f;
            // Row 201 lights cell 202, just past the bar's 202 cells.
            juce::Image image(juce::Image::ARGB, bar.getWidth() + 2, 4, true);
            {
                juce::Graphics g(image);
                bar.paint(g);
            }
            EXPECT_EQ(image.getPixelAt(0, 1).getAlpha(), 0);  // cell 0 is never lit
            int lit = 0;
            for (int c = 1; c <= 202; ++c) lit += image.getPixelAt(c * 2, 1).getAlpha() != 0;
            return lit;
        };
        EXPECT_EQ(litCells(-200.0f), 0);
        EXPECT_EQ(litCells(-32.25f), 1);
        // Near the top a cell is worth 0.25 dB: 1.5 dB lights 6 cells more than 0 dB (197), and
        // 2.75 dB lights 11 more (202).
        EXPECT_EQ(litCells(0.0f), 191);
        EXPECT_EQ(litCells(1.5f), 197);
        EXPECT_EQ(litCells(2.75f), 202);

        // A burst at 0 dB, then silence: 1.5 dB steps to -6, 3 to -12, 6 to -24, 12 below, then -200.
        meter.holdMs = -1;
        bar.level = -200.0;
        bar.setLevel(0.0f);
        std::vector<double> fall;
        // A rise is taken at once, but each call with silence lowers the level by only one step,
        // so the loop collects every intermediate value until the floor.
        while (bar.level > -200.0) {
            bar.setLevel(-200.0f);
            fall.push_back(bar.level);
        }
        // The level before a step picks its size: -6 still falls by 1.5 to -7.5, and -13.5 falls
        // by 6 to -19.5. From -49.5 the level goes straight to the floor instead of to -61.5.
        const std::vector<double> expected{-1.5, -3, -4.5, -6, -7.5, -10.5, -13.5, -19.5, -25.5, -37.5, -49.5, -200};
        EXPECT_EQ(fall, expected);
        // "oo" keeps the peak until a click; "0.0 sec" shows none.
        EXPECT_EQ(bar.peakIndex, 190);
        bar.clearPeak();
        EXPECT_EQ(bar.peakIndex, -1);
        meter.holdMs = 0;
        bar.setLevel(0.0f);
        EXPECT_EQ(bar.peakIndex, -1);

        // A second right click while the menu is open does nothing; a choice sets the hold.
        meter.showHoldMenu({10, 10});
        EXPECT_TRUE(meter.menuShowing);
        meter.showHoldMenu({10, 10});
        // Stands in for the user's choice by passing the item id directly; the eighth entry is the
        // endless hold, stored as -1.
        meter.menuClosed(kHoldMenuFirstId + 7);
        EXPECT_EQ(meter.getHoldMs(), -1);
        // The real menu is still open after the direct call. It is dismissed and the loop pumped
        // while the meter exists, and before the hold is set to its final value.
        juce::PopupMenu::dismissAllActiveMenus();
        paneltest::pump(20);
        meter.holdMs = 3000;
        meter.resized();
        EXPECT_EQ(meter.scaleLabels[7]->getX(), 191 * 2 + 12);  // 0 dB
        EXPECT_EQ(meter.scaleLabels[0]->getX(), 23 * 2 + 12);   // -24 dB
    }
    // Kept across runs.
    EXPECT_EQ(CUixSingleton<QCPreference>::getInstance()->getDword("PeakHoldDuration", 0), 3000);
    {
        QCStereoPeakMeter again;
        EXPECT_EQ(again.getHoldMs(), 3000);
    }
    // These two releases match the two getInstance calls made directly in this test.
    CUixSingleton<QCPreference>::release();
    CUixSingleton<QCPreference>::release();
}

TEST_F(PanelControls, PicturesDecodeOnceAndMissingOnesStayUncached) {
    auto* images = ImageResourceManager::getInstance();
    // The cache is shared by the whole process, so growth is measured from here. OTHER_SILK must
    // not have been cached earlier, or the count would not rise.
    const size_t before = images->cachedCount();
    const auto first = images->getImage("OTHER_SILK");
    const auto second = images->getImage("OTHER_SILK");
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.getWidth(), 600);
    EXPECT_EQ(first.getPixelData(), second.getPixelData());  // one decoded, shared image
    // Asked twice, so that a failed lookup kept in the cache would show up in the count below,
    // which allows one new entry for all four requests.
    EXPECT_FALSE(images->getImage("NO_SUCH_PICTURE").isValid());
    EXPECT_FALSE(images->getImage("NO_SUCH_PICTURE").isValid());
    EXPECT_EQ(images->cachedCount(), before + (before == 0 || first.getPixelData() != nullptr ? 1 : 0));
    // Resource names ignore case; cache keys do not.
    EXPECT_TRUE(images->getImage("combo_arraw").isValid());
    EXPECT_TRUE(images->getImage("meterbase").isValid());
    EXPECT_TRUE(images->getImage("VelumView_Shadow").isValid());

    // Without the string table, even a picture that exists is not had.
    CZRTSingleton<CZRTResource>::release();
    EXPECT_FALSE(images->getImage("DBBOX").isValid());
    // Takes the table back before the test ends, since TearDown releases it once more. The picture
    // refused a moment ago now loads, so the failure was not remembered.
    CZRTSingleton<CZRTResource>::getInstance();
    EXPECT_TRUE(images->getImage("DBBOX").isValid());
}

TEST_F(PanelControls, AboutBoxAndLookAndFeel) {
    EXPECT_EQ(AboutBoxComponent::versionText(), "Version 1.0.1 (build  305B)");
    AboutBoxComponent about;
    EXPECT_EQ(about.getWidth(), 330);
    EXPECT_EQ(about.versionLabel.getText(), "Version 1.0.1 (build  305B)");
    juce::Component notADialog;
    notADialog.addAndMakeVisible(about);
    about.okButton.triggerClick();  // ignored outside a document window
    // triggerClick only posts the click, so the loop has to run before the check can tell that the
    // box stayed in its parent.
    paneltest::pump(10);
    EXPECT_EQ(about.getParentComponent(), &notADialog);

    DefaultLookAndFeel look;
    juce::TextButton button;
    // Both results fit 0.6 of the button height with a ceiling of 15: 20 gives 12, and 40 would
    // give 24.
    EXPECT_FLOAT_EQ(look.getTextButtonFont(button, 20).getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(look.getTextButtonFont(button, 40).getHeight(), 15.0f);
    juce::Label label({}, "x");
    label.setFont(juce::Font("Serif", 33.0f, juce::Font::bold));
    // The look keeps the label's own height but drops the bold style.
    EXPECT_FLOAT_EQ(look.getLabelFont(label).getHeight(), 33.0f);
    EXPECT_FALSE(look.getLabelFont(label).isBold());
    EXPECT_EQ(look.findColour(juce::TextEditor::textColourId).getARGB(), 0xFFFFFFFFu);
}

}  // namespace
