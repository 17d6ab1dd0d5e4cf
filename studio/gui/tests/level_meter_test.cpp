/*
 * Drives a level meter panel without a window and checks its strips' colours, geometry, lamp
 * states and held peaks, then paints it to PNG files and samples pixels. Tests that depend on
 * layout first size the panel as the main component would, then feed it playback or input levels
 * and read the results straight from the strips' child components. The strips exist whatever the
 * track count, so checks often cover hidden ones too. Levels persist between calls within a test,
 * which is why cases reset the meters before feeding new values.
 */
#include <studio/gui/LevelMeterPanel.h>

#include <studio/gui/TrackColour.h>
#include <gtest/gtest.h>

#include <array>
#include <suite_test_paths.h>

namespace {

using namespace Nerix;

// JUCE's GUI is initialised once for the suite, while the panel is a member and so is new for each
// test. The suite teardown runs after the last fixture is destroyed, so no panel outlives the
// initialiser.
class MeterPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { init.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;

    // As the main component sets it up, at the width it gives n tracks.
    void setUpAsMainComponent(int tracks, int height = 690) {
        panel.setPanelColour(LevelMeterPanel::backgroundColourId, juce::Colour(0xFF3C3C3C));
        panel.setPanelColour(LevelMeterPanel::meterAreaColourId, juce::Colour(0xFF232323));
        panel.setPanelColour(LevelMeterPanel::scaleTextColourId, juce::Colour(0xFFE6E6E6));
        panel.setPanelColour(LevelMeterPanel::valueTextColourId, juce::Colour(0xFF80FF98));
        panel.setMeterColours(juce::Colour(0xFF80FF96), juce::Colour(0xFFFFFF9F), juce::Colour(0xFFFF0000));
        panel.meterWidth = 18;
        panel.setNumTracks(tracks);
        panel.setBounds(0, 0, 39 * tracks + 54, height);
        // setBounds calls resized only when the size changes, so the explicit call makes sure the
        // layout reflects the meter width and track count set above.
        panel.resized();
    }
    LevelMeterPanel::MeterStrip& strip(int i) { return panel.strips[size_t(i)]; }
    // Builds a single click at (5, 5) on the panel itself; only the modifiers, and so the mouse
    // button, differ between callers.
    juce::MouseEvent click(juce::ModifierKeys mods) {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, mods, 1.0f, 0.0f,
                                0.0f, 0.0f, 0.0f, &panel, &panel, juce::Time(), {5.0f, 5.0f}, juce::Time(), 1, false);
    }

    LevelMeterPanel panel;
};

TEST_F(MeterPanelTest, StripsAreBuiltOnceWithTheirColours) {
    // No track count has been set yet: the eight strips come from construction, not from
    // setNumTracks.
    ASSERT_EQ(panel.strips.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(strip(i).numberLabel->getText(), juce::String(i + 1));
        EXPECT_EQ(strip(i).numberLabel->findColour(juce::Label::backgroundColourId), getTrackColour(i));
        EXPECT_EQ(strip(i).colourBar->findColour(juce::Label::backgroundColourId), getTrackColour(i));
        EXPECT_EQ(strip(i).numberLabel->findColour(juce::Label::textColourId), juce::Colour(0xFF595959));
    }
    const juce::String marks[] = {"-36", "-24", "-18", "-15", "-12", "-9", "-6", "-3", "0", "+3"};
    for (int m = 0; m < LevelMeterPanel::kMarks; ++m) EXPECT_EQ(strip(0).scaleLabels[size_t(m)]->getText(), marks[m]);

    panel.setPanelColour(LevelMeterPanel::scaleTextColourId, juce::Colour(0xFF123456));
    panel.setPanelColour(LevelMeterPanel::valueTextColourId, juce::Colour(0xFF654321));
    // An unknown id must be ignored. The background checked below is still black because this test
    // never calls setUpAsMainComponent.
    panel.setPanelColour(0x2001003, juce::Colour(0xFFFFFFFF));  // not one of the panel's ids
    EXPECT_EQ(strip(7).scaleLabels[3]->findColour(juce::Label::textColourId), juce::Colour(0xFF123456));
    EXPECT_EQ(strip(5).valueLabel->findColour(juce::Label::textColourId), juce::Colour(0xFF654321));
    EXPECT_EQ(panel.backgroundColour, juce::Colour(0xFF000000));
}

TEST_F(MeterPanelTest, LayoutFor1_2And8Tracks) {
    struct Case {
        int tracks;
        // For example, 8 tracks give a width of 39 * 8 + 54 = 366, and (366 - 70) / 8 = 37; one
        // track gives 93 - 70 = 23.
        int stripWidth;  // (width - 70) / tracks at the main component's width of 39 a track + 54
        bool scaleOnTheRight;
    } cases[] = {{1, 23, false}, {2, 31, true}, {8, 37, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracks);
        setUpAsMainComponent(c.tracks);
        const int w = panel.getWidth(), h = panel.getHeight();
        // The margins are 35 on each side, 48 above and 16 below; at the height of 690 the area is
        // 626 high.
        EXPECT_EQ(panel.meterArea, juce::Rectangle<int>(35, 48, w - 70, h - 64));
        for (int i = 0; i < 8; ++i) {
            const int x = 35 + i * c.stripWidth, s = c.stripWidth;
            // Centres the 18 pixel meter in its strip, rounding down: a strip of 23 gives 2, one
            // of 37 gives 9.
            const int offset = (s - 18) / 2;
            const bool shown = i < c.tracks;
            EXPECT_EQ(strip(i).numberLabel->getBounds(), juce::Rectangle<int>(x, 2, s - 1, 16)) << i;
            EXPECT_EQ(strip(i).valueLabel->getBounds(), juce::Rectangle<int>(x, 18, s, 20)) << i;
            EXPECT_EQ(strip(i).colourBar->getBounds(), juce::Rectangle<int>(x, h - 24, s - 1, 9)) << i;
            EXPECT_EQ(strip(i).clipIndicator->getBounds(), juce::Rectangle<int>(x + offset, 41, 18, 3)) << i;
            // The bar ends at 48 + h - 73 = h - 25, one pixel above the colour bar. Hidden strips
            // are laid out by the same formula, so they are checked as well.
            EXPECT_EQ(strip(i).meterBar->getBounds(), juce::Rectangle<int>(x + offset, 48, 18, h - 73)) << i;
            EXPECT_EQ(strip(i).meterBar->isVisible(), shown) << i;
            EXPECT_EQ(strip(i).numberLabel->isVisible(), shown) << i;
        }
        // Scale marks: at the top of the highest segment below each mark,
        // on the left and (from two tracks) on the right.
        const auto& bar = *strip(0).meterBar;
        // The bar is divided into 248 equal steps, here 617 / 248, about 2.49 pixels each. The
        // fraction is kept until the label position is truncated.
        const float segment = float(bar.getHeight()) / 248.0f;
        for (int m = 0; m < LevelMeterPanel::kMarks; ++m) {
            const auto& left = *strip(0).scaleLabels[size_t(m)];
            EXPECT_TRUE(left.isVisible());
            EXPECT_EQ(left.getX(), 0);
            EXPECT_EQ(left.getWidth(), 27);
            const auto& right = *strip(c.tracks - 1).scaleLabels[size_t(m)];
            // With one track the left and right labels are the same objects, so there is no
            // separate right scale to check.
            if (c.scaleOnTheRight) {
                EXPECT_TRUE(right.isVisible());
                EXPECT_EQ(right.getBounds(), left.getBounds().withX(w - 27));
            }
            // Strips between the first and last show no scale. The loop has nothing to check for
            // one or two tracks.
            for (int i = 1; i < c.tracks - 1; ++i) EXPECT_FALSE(strip(i).scaleLabels[size_t(m)]->isVisible());
        }
        // With the bar's bottom at 665, 665 - 36 * 2.488 - 7 is about 568.4, truncated to 568. The
        // 7 lifts the label so that its mark lies 7 pixels below its top.
        EXPECT_EQ(strip(0).scaleLabels[0]->getY(), int(float(bar.getBottom()) - 36 * segment - 7));  // -36 dB
        EXPECT_EQ(strip(0).scaleLabels[9]->getY(), int(float(bar.getBottom()) - 248 * segment - 7));  // +3 at the top
        EXPECT_EQ(strip(0).scaleLabels[8]->getY(), int(float(bar.getBottom()) - 236 * segment - 7));  // 0 dB
    }
    // No tracks: the layout keeps what it had.
    const auto before = strip(3).meterBar->getBounds();
    panel.setNumTracks(0);
    // The new size triggers a layout pass with a track count of zero, which must leave the strips'
    // bounds alone.
    panel.setSize(500, 300);
    EXPECT_EQ(strip(3).meterBar->getBounds(), before);
}

TEST_F(MeterPanelTest, ClipLampModesForPlaybackAndInput) {
    setUpAsMainComponent(8);
    panel.setHoldTimes(2000, 0);  // lamps follow each call; peaks hold
    // A clip gives state 4 in either mode. Otherwise the lamp stays at 0, except in indicator
    // mode, where output modes 1 and 2 show as states 1 and 2.
    struct Case {
        bool indicatorMode;
        bool clipped;
        int outputMode;
        int state;
    } cases[] = {
        {false, false, 1, 0}, {false, true, 1, 4}, {false, false, 2, 0},
        {true, false, 1, 1},  {true, false, 2, 2}, {true, false, 3, 0},
        {true, false, 0, 0},  {true, true, 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.indicatorMode << c.clipped << c.outputMode);
        // Clears the peak and lamp of the previous case, so that each expectation rests on its own
        // call.
        panel.resetMeters();
        panel.setPeakIndicatorMode(c.indicatorMode);
        const float peak = -6.0f;
        panel.setPlaybackLevels(&peak, &c.clipped, &c.outputMode, 1);
        EXPECT_EQ(strip(0).clipIndicator->getState(), c.state);
        EXPECT_FLOAT_EQ(strip(0).meterBar->getPeak(), -6.0f);
    }

    // Inputs: the lamp lights above 0 dB only; the bar takes the held peak.
    struct Input {
        float current;
        int state;
    } inputs[] = {{-3.0f, 0}, {0.0f, 0}, {0.1f, 4}};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.current);
        panel.resetMeters();
        // The two arrays differ on purpose: the bar must show the held -12 while the lamp follows
        // the current value. Exactly 0 dB does not light it.
        std::array<float, 8> held{}, current{};
        held.fill(-12.0f);
        current.fill(in.current);
        panel.setInputLevels(held.data(), current.data(), 8);
        EXPECT_EQ(strip(7).clipIndicator->getState(), in.state);
        EXPECT_FLOAT_EQ(strip(7).meterBar->getPeak(), -12.0f);
    }

    // A count below the strips leaves the others as they were.
    panel.resetMeters();
    std::array<float, 8> levels{};
    levels.fill(-1.0f);
    std::array<bool, 8> clips{};
    std::array<int, 8> modes{};
    panel.setPlaybackLevels(levels.data(), clips.data(), modes.data(), 2);
    EXPECT_FLOAT_EQ(strip(1).meterBar->getPeak(), -1.0f);
    // -100 is the bar's value after a reset, so the third strip was not touched by a count of 2.
    EXPECT_FLOAT_EQ(strip(2).meterBar->getPeak(), -100.0f);
}

TEST_F(MeterPanelTest, ActiveChannelsAndClickReset) {
    setUpAsMainComponent(4);
    // Fewer channels than tracks: the strips past the second stay visible but become inactive.
    panel.setNumChannels(2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(strip(i).meterBar->isVisible());
        EXPECT_EQ(strip(i).meterBar->isActive(), i < 2) << i;
        EXPECT_EQ(strip(i).clipIndicator->isActive(), i < 2) << i;
    }

    // Held peaks and lit lamps hold for 2 s; a left click clears them, a right click does not.
    panel.setHoldTimes(2000, 2000);
    std::array<float, 8> held{}, current{};
    held.fill(-3.0f);
    current.fill(1.0f);
    panel.setInputLevels(held.data(), current.data(), 8);
    // The right click comes first, while there is still something held that it could wrongly
    // clear.
    panel.mouseDown(click(juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_EQ(strip(0).clipIndicator->getState(), 4);
    EXPECT_FLOAT_EQ(strip(0).meterBar->getPeak(), -3.0f);
    panel.mouseDown(click(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    // The reset reaches all eight strips, including those that are inactive or hidden.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(strip(i).clipIndicator->getState(), 0) << i;
        EXPECT_FLOAT_EQ(strip(i).meterBar->getPeak(), -100.0f) << i;
    }
}

// The panel while playing, at 2 and 8 tracks: screenshots in the build folder.
TEST_F(MeterPanelTest, Screenshots) {
    for (int tracks : {2, 8}) {
        SCOPED_TRACE(tracks);
        setUpAsMainComponent(tracks);
        panel.setNumChannels(tracks);
        panel.setHoldTimes(2000, 2000);
        std::array<float, 8> levels{-20.0f, -8.5f, -2.0f, 1.5f, -36.0f, -14.0f, -0.5f, -60.0f};
        std::array<bool, 8> clips{false, false, false, true, false, false, false, false};
        std::array<int, 8> modes{};
        panel.setPlaybackLevels(levels.data(), clips.data(), modes.data(), tracks);
        const auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
        const juce::File shot = juce::File(SCREENSHOT_DIR).getChildFile("level_meters_" + juce::String(tracks) + ".png");
        // FileOutputStream appends to an existing file, so an old screenshot has to go first.
        shot.deleteFile();
        juce::FileOutputStream out(shot);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));

        // The first bar is lit up to -20 dB in the low-zone colour, dark above.
        const auto& bar = strip(0).meterBar->getBounds();
        EXPECT_EQ(image.getPixelAt(bar.getCentreX(), bar.getBottom() - 3), juce::Colour(0xFF80FF96));
        EXPECT_EQ(image.getPixelAt(bar.getCentreX(), bar.getY() + 3), juce::Colour(0xFF232323));
        // Grid lines cross the meter area beside the bars.
        const int gridY = strip(0).scaleLabels[4]->getY() + 7;
        EXPECT_NE(image.getPixelAt(30, gridY), juce::Colour(0xFF3C3C3C));
        // With two tracks only two levels are passed in, so the fourth strip's clip is fed only in
        // the eight-track round.
        if (tracks == 8) {
            EXPECT_EQ(strip(3).clipIndicator->getState(), 4);
            EXPECT_EQ(strip(1).valueLabel->getText(), "-8.5");
        }
    }
}

}  // namespace
