// Controls, the look's drawing rules and the dialogs' own rules, rendered
// offscreen: no display is needed.
#include <gtest/gtest.h>
#include <studio/gui/AboutBoxComponent.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MessageDialogs.h>
#include <studio/gui/Strings.h>
#include <studio/gui/controls/ArtworkComponent.h>
#include <studio/gui/controls/ClipIndicator.h>
#include <studio/gui/controls/ColourCheckBox.h>
#include <studio/gui/controls/FileSelectorText.h>
#include <studio/gui/controls/MeterClock.h>
#include <studio/gui/controls/PeakMeterBar.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <suite_wait_juce.h>

using namespace Nerix;

namespace {

// Every test here runs on a hand-driven clock. SetUp points the meter clock at the fixture's own
// time value, so hold times run out only when a test adds to it. TearDown has to take the lambda
// away again, because it captures this fixture, which is destroyed after each test.
class Gui : public ::testing::Test {
protected:
    // JUCE is started once for the whole suite, since components, fonts and the message loop need
    // it. The matching reset releases it while the program is still running normally, not during
    // static destruction.
    static void SetUpTestSuite() { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { init.reset(); }
    void SetUp() override { setMeterClock([this] { return now; }); }
    void TearDown() override { setMeterClock(nullptr); }

    // Runs the message loop until the condition holds.
    static bool dispatchUntil(const std::function<bool()>& done) { return suite_test::pumpUntil(done); }

    // The unit is that of the hold times passed to setPeakHoldTime and setHoldTime: adding 1000
    // here uses up a hold of 1000.
    juce::int64 now = 1000000;
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

// Owns a fresh directory for one test. The constructor picks a name that does not exist yet, and
// the destructor removes the directory with all its contents. Declared ahead of the components
// that read from it, it outlives them, because locals are destroyed in reverse order.
struct TempDir {
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("lumivex-controls", "", false);
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};

// Writes a picture of one flat colour and gives back the same file, ready to read: the stream is
// closed before the caller gets control.
juce::File writePng(const juce::File& f, int w, int h, juce::Colour c) {
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), c);
    // A JUCE output stream on an existing file starts at its end, so an old picture has to go
    // first or the new one would be appended to it.
    f.deleteFile();
    juce::FileOutputStream out(f);
    juce::PNGImageFormat().writeImageToStream(image, out);
    return f;
}

juce::Colour pixel(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y); }

}  // namespace

// ---------------------------------------------------------------- peak meter

TEST_F(Gui, MeterSegmentsFollowTheTables) {
    // Each table has one entry more than its meter has segments: 249 for 248, and 237 for 236.
    EXPECT_EQ(PeakMeterBar::fullTable().size(), 249u);
    EXPECT_EQ(PeakMeterBar::topAtZeroTable().size(), 237u);
    PeakMeterBar full(nullptr), top(nullptr);
    top.setTopAtZero(true);
    EXPECT_EQ(full.getSegmentCount(), 248);
    EXPECT_EQ(top.getSegmentCount(), 236);
    struct Case { const PeakMeterBar& bar; float value; int segment; };
    // A value on a boundary belongs to the segment below it: -12.0 gives 139 and -11.9 gives 140.
    // Likewise -60 is still under the lowest segment and gives -1, while -59.9 lights segment 0.
    // The top-at-zero meter ends at segment 235, so +3 dB lands there instead of in a red zone.
    const Case cases[] = {
        {full, -100.0f, -1}, {full, -60.0f, -1}, {full, -59.9f, 0},    {full, -59.25f, 0},  {full, -59.2f, 1},
        {full, -12.0f, 139}, {full, -11.9f, 140}, {full, 0.0f, 235},   {full, 0.1f, 236},   {full, 3.0f, 247},
        {top, -0.125f, 234}, {top, -0.1f, 235},   {top, 3.0f, 235},    {top, -60.0f, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.bar.segmentIndex(c.value), c.segment);
    }
    // Zones: green below -12 dB, yellow to -0.125, red from 0; top-at-zero tops out yellow.
    EXPECT_EQ(full.segmentColour(139), juce::Colour(0xff92d050));
    EXPECT_EQ(full.segmentColour(140), juce::Colour(0xffffff00));
    EXPECT_EQ(full.segmentColour(236), juce::Colour(0xffff0000));
    EXPECT_EQ(top.segmentColour(235), juce::Colour(0xffffff00));
}

TEST_F(Gui, MeterRisesAtOnceAndFallsInSteps) {
    juce::Label readOut;
    PeakMeterBar bar(&readOut);
    bar.setLevel(-3.0);
    EXPECT_EQ(bar.getLevel(), -3.0);
    // The fall speeds up on the way down: three steps of 1.5, two of 3, two of 6, two of 12, and
    // then straight to the rest value of -100. The clock stands still in this loop, so the fall is
    // counted in calls to setLevel, not in time.
    const double falls[] = {-4.5, -6.0, -7.5, -10.5, -13.5, -19.5, -25.5, -37.5, -49.5, -100.0};
    for (double expected : falls) {
        // An input far below the scale asks for the fastest possible drop, yet each call moves the
        // level by one step only. The level stops at -100 and never takes on the -200.
        bar.setLevel(-200.0);
        EXPECT_EQ(bar.getLevel(), expected);
    }
    EXPECT_EQ(bar.segmentIndex(static_cast<float>(bar.getLevel())), -1);
}

TEST_F(Gui, MeterPeakHoldsForItsTimeThenFollowsTheLevel) {
    juce::Label readOut;
    PeakMeterBar bar(&readOut);
    bar.setPeakHoldTime(1000);
    bar.setSize(20, 496);  // two pixels per segment
    bar.setLevel(-2.0);
    EXPECT_EQ(readOut.getText(), "-2.0");
    // One unit short of the hold time, so both the peak and the read-out must still show -2.0
    // although the input is now silent.
    now += 999;
    bar.setLevel(-200.0);
    EXPECT_EQ(bar.getPeak(), -2.0f);
    EXPECT_EQ(readOut.getText(), "-2.0");
    // The peak segment stays lit (yellow) above the falling level.
    const int p = bar.segmentIndex(-2.0f);
    const auto shot = bar.createComponentSnapshot(bar.getLocalBounds());
    // Rows count from the top and segments from the bottom. At two rows each, segment p covers
    // rows 496 - 2(p + 1) and the one after it, so this samples its upper row.
    EXPECT_EQ(pixel(shot, 10, 496 - 2 * (p + 1)), juce::Colour(0xffffff00));
    // Exactly 1000 units after the peak was set the hold is over. The peak drops to the rest value
    // instead of to the new input, and the read-out shows that input, -30.0.
    now += 1;
    bar.setLevel(-30.0);
    EXPECT_EQ(bar.getPeak(), -100.0f);
    EXPECT_EQ(readOut.getText(), "-30.0");

    // Without a hold time the read-out follows the input and no peak segment stays.
    PeakMeterBar plain(&readOut);
    // Both bars write to the same label, so it shows whatever the bar that was set last has put
    // there.
    plain.setLevel(-5.0);
    EXPECT_EQ(readOut.getText(), "-5.0");
    EXPECT_EQ(plain.getPeak(), -100.0f);
    plain.reset();
    EXPECT_EQ(readOut.getText(), "-oo");
}

// An idle studio's input meters get silence every 50 ms: once the hold is
// over and the meter has fallen, a tick changes nothing and asks for no painting.
TEST_F(Gui, AMeterAtRestAfterItsHoldAsksForNoPainting) {
    juce::Label readOut;
    PeakMeterBar bar(&readOut);
    bar.setPeakHoldTime(1000);
    // The return value tells whether the call changed anything that has to be shown.
    EXPECT_TRUE(bar.setLevel(-2.0));
    // Thirty ticks of 50 make 1500 units. The hold of 1000 ends within them, and the remaining
    // ticks leave room for the stepped fall down to -100.
    for (int tick = 0; tick < 30; ++tick) {  // the hold runs out, the level falls to rest
        now += 50;
        bar.setLevel(-200.0);
    }
    // These two must hold before the quiet ticks are counted. If the meter were still falling, the
    // checks below would fail for the wrong reason.
    ASSERT_EQ(bar.getPeak(), -100.0f);
    ASSERT_EQ(bar.getLevel(), -100.0);
    for (int tick = 0; tick < 20; ++tick) {
        now += 50;
        EXPECT_FALSE(bar.setLevel(-200.0)) << "tick " << tick;
    }
    EXPECT_EQ(readOut.getText(), "-oo");
    EXPECT_TRUE(bar.setLevel(-6.0)) << "a level that comes back is shown";
    EXPECT_EQ(readOut.getText(), "-6.0");
}

TEST_F(Gui, MeterReadOutText) {
    // Zero gets a leading space and a positive value a plus sign, which keeps the width equal to
    // that of a negative one. The rest value reads "-oo". A float holds -12.25 exactly, and this
    // tie comes out as -12.2, not -12.3.
    const std::pair<float, const char*> cases[] = {
        {0.0f, " 0.0"}, {1.5f, "+1.5"}, {-2.0f, "-2.0"}, {-100.0f, "-oo"}, {-12.25f, "-12.2"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(PeakMeterBar::readOutText(value), text) << value;
}

TEST_F(Gui, MeterDrawsRunsOfZonesFromTheBottom) {
    PeakMeterBar bar(nullptr);
    // At this height segment s sits in row 247 - s, so segment 140 is row 107 and segment 236 is
    // row 11. Row 10 belongs to segment 237, which is not lit and has to stay fully transparent.
    bar.setSize(10, 248);  // one pixel per segment
    bar.setLevel(0.1);     // segment 236: the first red one
    const auto shot = bar.createComponentSnapshot(bar.getLocalBounds());
    EXPECT_EQ(pixel(shot, 5, 247), juce::Colour(0xff92d050));        // segment 0
    EXPECT_EQ(pixel(shot, 5, 248 - 141), juce::Colour(0xffffff00));  // segment 140
    EXPECT_EQ(pixel(shot, 5, 248 - 237), juce::Colour(0xffff0000));  // segment 236
    EXPECT_EQ(pixel(shot, 5, 248 - 238).getAlpha(), 0);              // nothing above
    bar.setActive(false);
    const auto dim = bar.createComponentSnapshot(bar.getLocalBounds());
    // An inactive bar keeps its zones but is drawn with the saturation brought down to 0.2. The
    // tolerance covers the rounding to 8-bit colour channels.
    EXPECT_NEAR(pixel(dim, 5, 247).getSaturation(), 0.2f, 0.02f);
}

// ---------------------------------------------------------------- clip lamp

TEST_F(Gui, ClipLampBlinksAndHoldsRed) {
    auto lamp = std::make_unique<ClipIndicator>();
    lamp->setHoldTime(500);
    // One timer instance serves all lamps. A lamp is on its list only while it blinks, and the
    // timer runs only as long as there is a lamp to serve.
    auto& timer = ClipIndicator::BlinkTimer::getInstance();
    lamp->updateState(false, ClipIndicator::blinking);
    EXPECT_TRUE(timer.contains(lamp.get()));
    EXPECT_TRUE(timer.isTimerRunning());
    EXPECT_EQ(timer.getTimerInterval(), 125);
    std::vector<juce::Colour> seen;
    for (int i = 0; i < 4; ++i) {
        // Calling the callback by hand stands for one tick of 125 ms, so the test neither waits
        // nor needs the message loop. Each call swaps the two colours, with the off colour coming
        // first.
        timer.timerCallback();
        seen.push_back(lamp->getDisplayColour());
    }
    const juce::Colour offColour(0xff2e1e1d), grey(0xffb0b0b0);
    EXPECT_EQ(seen, (std::vector<juce::Colour>{offColour, grey, offColour, grey}));

    // A clip outranks the state passed along with it, and the lamp turns red at once without
    // waiting for the next blink tick.
    lamp->updateState(true, 0);  // a clip while blinking
    EXPECT_EQ(lamp->getDisplayColour(), juce::Colour(0xffff0000));
    // At 499 of 500 units the lamp keeps its clip state even though the caller asks for blinking.
    // One unit later the hold has run out and the requested state is taken.
    now += 499;
    lamp->updateState(false, ClipIndicator::blinking);
    EXPECT_EQ(lamp->getState(), ClipIndicator::clip);
    now += 1;
    // Leaving the blinking state also takes the lamp off the timer's list, as the check after next
    // confirms.
    lamp->updateState(false, ClipIndicator::blue);
    EXPECT_EQ(lamp->getState(), ClipIndicator::blue);
    EXPECT_FALSE(timer.contains(lamp.get()));

    // setState: the plain clip display, never blinking.
    lamp->setState(ClipIndicator::clip);
    // The hold also applies to setState: after 100 units a request for off is ignored, and after
    // 100 + 400 = 500 it is obeyed.
    now += 100;
    lamp->setState(ClipIndicator::off);
    EXPECT_EQ(lamp->getState(), ClipIndicator::clip);
    now += 400;
    lamp->setState(ClipIndicator::off);
    EXPECT_EQ(lamp->getState(), ClipIndicator::off);
    // An inactive lamp still takes the clip state and shows it as a washed-out colour with
    // saturation 0.2.
    lamp->setActive(false);
    lamp->setState(ClipIndicator::clip);
    EXPECT_NEAR(lamp->getDisplayColour().getSaturation(), 0.2f, 0.01f);
}

TEST_F(Gui, TheBlinkTimerNeverReachesADestroyedLamp) {
    auto& timer = ClipIndicator::BlinkTimer::getInstance();
    auto a = std::make_unique<ClipIndicator>();
    auto b = std::make_unique<ClipIndicator>();
    a->updateState(false, ClipIndicator::blinking);
    b->updateState(false, ClipIndicator::blinking);
    // The address is kept only to look it up in the timer's list; the test never reads through it.
    ClipIndicator* gone = a.get();
    a.reset();  // destroyed while blinking
    EXPECT_FALSE(timer.contains(gone));
    timer.timerCallback();  // touches only b (the address sanitizer watches)
    b.reset();
    // With its last blinking lamp destroyed, the timer stops by itself.
    EXPECT_FALSE(timer.isTimerRunning());
}

// ---------------------------------------------------------------- colour set, check box, look

TEST_F(Gui, ColourSetDimsDisabledControlsAndShowsOnInBlue) {
    ControlColourSet set(juce::Colour(0xfff0f0f0), juce::Colour(0xffbf9f9f));
    juce::Component parent, child;
    parent.addChildComponent(child);
    // The plain off colour is the first one given to the constructor, while the blue for on comes
    // from the set itself.
    EXPECT_EQ(set.colourFor(child, false), juce::Colour(0xfff0f0f0));
    EXPECT_EQ(set.colourFor(child, true), juce::Colour(0xff5ac4f1));
    EXPECT_EQ(set.colour(true, 2, true), juce::Colour(0xff00a1e9));
    EXPECT_EQ(set.colour(false, 1, true), juce::Colour(0xffffffff));
    parent.setEnabled(false);  // a disabled parent disables the child
    // A disabled control reports mouse state 0, so it shows no hover or pressed colour. Its off
    // colour is then drawn at about two thirds opacity.
    EXPECT_EQ(ControlColourSet::mouseState(child), 0);
    EXPECT_NEAR(set.colourFor(child, false).getFloatAlpha(), 0.66f, 0.005f);
}

TEST_F(Gui, ColourCheckBoxTogglesAndPaintsItsColours) {
    ColourCheckBox box("Ch 1");
    box.setSize(60, 20);
    box.triggerClick();
    // triggerClick only posts a message, so the box toggles once the message loop has run.
    dispatchUntil([&] { return box.getToggleState(); });
    EXPECT_TRUE(box.getToggleState());
    auto shot = box.createComponentSnapshot(box.getLocalBounds());
    EXPECT_EQ(pixel(shot, 1, 1), juce::Colour(0xff487d99));
    box.setToggleState(false, juce::dontSendNotification);
    shot = box.createComponentSnapshot(box.getLocalBounds());
    EXPECT_EQ(pixel(shot, 1, 1), juce::Colour(0xff232323));
}

TEST_F(Gui, ComboArrowAndScrollThumbSizes) {
    struct Case { int buttonHeight; float halfWidth, halfHeight; };
    // The sizes fit a quarter of the button height across and a sixth of it down, never under 4
    // and never over half the height. For 24 that gives 6 and 4. For 10 both parts rise to 4, and
    // for 6 that 4 is held to 3.
    const Case cases[] = {{24, 6.0f, 4.0f}, {30, 7.5f, 5.0f}, {10, 4.0f, 4.0f}, {6, 3.0f, 3.0f}};
    for (const auto& c : cases) {
        const auto half = DefaultLookAndFeel::arrowHalfSize(c.buttonHeight);
        EXPECT_EQ(half.x, c.halfWidth) << c.buttonHeight;
        EXPECT_EQ(half.y, c.halfHeight) << c.buttonHeight;
    }
    // The V2 look has no combo-box outline; the base look a capsule.
    juce::Path outline;
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    // This look is tried first because it must leave the path empty. The same path object then
    // goes to the base look, which adds its shape to it.
    look.createComboBoxOutline(outline, 0, 0, 100, 24, look.getOutlineThickness());
    EXPECT_TRUE(outline.isEmpty());
    DefaultLookAndFeel base;
    base.createComboBoxOutline(outline, 0, 0, 100, 24, base.getOutlineThickness());
    EXPECT_FALSE(outline.isEmpty());

    // The thumb outline sits 2 pixels in on a narrow bar, 3 on a wide one.
    for (const auto& [width, inset] : {std::pair{12, 2}, std::pair{20, 3}}) {
        juce::ScrollBar bar(true);
        juce::Image image(juce::Image::ARGB, width, 100, true);
        juce::Graphics g(image);
        look.drawScrollbar(g, bar, 0, 0, width, 100, true, 20, 60, false, false);
        // The thumb starts at 20 and is 60 long, so row 50 cuts through its straight middle part.
        // The row must be bright at the inset but dark outside it and dark in the centre, which
        // shows an outline and not a filled thumb.
        const int y = 50;
        EXPECT_GT(pixel(image, inset, y).getBrightness(), 0.5f) << width;
        EXPECT_LT(pixel(image, inset - 2, y).getBrightness(), 0.1f) << width;
        EXPECT_LT(pixel(image, width / 2, y).getBrightness(), 0.1f) << width;
    }
}

TEST_F(Gui, StoredPicturesHaveTheirSizes) {
    for (int id = 0; id < 20; ++id) {
        const juce::Image image = Images::getImage(id);
        ASSERT_TRUE(image.isValid()) << id;
        // Ids 0 to 17 are the 28-pixel pictures with a dark background, and ids 18 and 19 are the
        // 14-pixel ones with a light grey corner.
        const int side = id < 18 ? 28 : 14;
        EXPECT_EQ(image.getWidth(), side) << id;
        EXPECT_EQ(image.getHeight(), side) << id;
        if (id < 18) {
            EXPECT_NEAR(image.getPixelAt(0, 0).getAlpha(), 128, 2) << id;  // half-transparent corners
            EXPECT_EQ(image.getPixelAt(1, 1), juce::Colour(0xff232323)) << id;
        } else {
            EXPECT_EQ(image.getPixelAt(0, 0), juce::Colour(0xffb3b3b3)) << id;
        }
    }
    EXPECT_EQ(Images::getImage(Images::record).getPixelAt(14, 14), juce::Colour(0xffff1d25));
    // An id just past either end of the range yields an invalid image, so callers can test for it
    // with isValid.
    EXPECT_FALSE(Images::getImage(20).isValid());
    EXPECT_FALSE(Images::getImage(-1).isValid());
    // The same decoded picture every time.
    EXPECT_EQ(Images::getImage(3).getPixelData(), Images::getImage(3).getPixelData());
    MenuButtonLookAndFeel menuLook(14.0f);
    EXPECT_EQ(menuLook.getMenuIcon().getWidth(), 14);
    EXPECT_EQ(menuLook.getMenuIcon().getHeight(), 12);
}

TEST_F(Gui, JapaneseDisplayLanguagesPickAJapaneseFont) {
    // The language must be exactly "ja" or go on with a hyphen after it. A longer code that merely
    // starts with the same letters, such as "jav", does not count, and neither does an empty
    // string.
    const std::pair<const char*, bool> cases[] = {
        {"ja", true}, {"ja-JP", true}, {"ja-", true}, {"jav", false}, {"jam-XX", false}, {"en-US", false}, {"", false}};
    for (const auto& [language, japanese] : cases)
        EXPECT_EQ(LookAndFeels::isJapaneseDisplayLanguage(language), japanese) << language;
    // Other languages get an empty name, meaning that no font is substituted.
    EXPECT_TRUE(LookAndFeels::userInterfaceFontFor("en-GB").isEmpty());

    // The language comes from the locale variables, the first one set.
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    // The values are copied before any variable changes, since a pointer from getenv may not
    // survive a later setenv. The optional keeps an unset variable apart from one that is set but
    // empty.
    for (const char* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "ja_JP.UTF-8", 1);
    // The encoding after the dot is cut off and the underscore becomes a hyphen: ja_JP.UTF-8 reads
    // as ja-JP.
    EXPECT_EQ(LookAndFeels::displayLanguage(), "ja-JP");
    ::setenv("LC_ALL", "en_GB.UTF-8@euro", 1);
    // LANG still says Japanese here, so this result shows that LC_ALL wins. The part after the @
    // is dropped too.
    EXPECT_EQ(LookAndFeels::displayLanguage(), "en-GB");
    // The environment belongs to the whole process, so later tests would see the changes if they
    // were not undone. The checks above are EXPECT, not ASSERT, so a failure there does not skip
    // this loop.
    for (size_t i = 0; i < 3; ++i) {
        if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
        else ::unsetenv(names[i]);
    }

    // The substitute must be a face JUCE can load, and it must draw Japanese.
    const juce::String face = LookAndFeels::userInterfaceFontFor("ja-JP");
    ASSERT_TRUE(juce::Font::findAllTypefaceNames().contains(face)) << face;
    // Draws two Japanese characters in white on a cleared black image and counts the bright
    // pixels, as a measure of whether the face really draws them.
    auto ink = [](const juce::String& typeface) {
        juce::Image image(juce::Image::RGB, 80, 30, true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(typeface, 20.0f, juce::Font::plain));
        // The text has to pass through fromUTF8, because JUCE's plain string constructor expects
        // ASCII.
        g.drawText(juce::String::fromUTF8("\xe9\x8c\xb2\xe9\x9f\xb3"), 0, 0, 80, 30, juce::Justification::centred);
        int lit = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x) lit += image.getPixelAt(x, y).getBrightness() > 0.5f;
        return lit;
    };
    EXPECT_GT(ink(face), 40);
    EXPECT_TRUE(juce::Font::findAllTypefaceNames().contains(LookAndFeels::substituteFontName("Arial")));
}

// ---------------------------------------------------------------- artwork

TEST_F(Gui, ArtworkFitsTheWellAndAcceptsOnlyPictures) {
    struct Case { int iw, ih, w, h; juce::Rectangle<int> drawn; };
    // A landscape picture takes the full width: 200 x 100 in a 100 x 100 well becomes 100 x 50,
    // placed at y = (100 - 50) / 2 = 25. A portrait one takes the full height in the same way. A
    // square one fills the well whatever its shape. In the last row the height is 90 x 100 / 300 =
    // 30, at y = 85.
    const Case cases[] = {
        {200, 100, 100, 100, {0, 25, 100, 50}},
        {100, 200, 100, 100, {25, 0, 50, 100}},
        {300, 300, 100, 80, {0, 0, 100, 80}},
        {300, 100, 90, 200, {0, 85, 90, 30}},  // landscape: height from the width alone
    };
    for (const auto& c : cases) EXPECT_EQ(ArtworkComponent::fitPicture(c.iw, c.ih, c.w, c.h), c.drawn);

    TempDir tmp;
    // The capital letters in the extension are deliberate: the check must not depend on case.
    const auto png = writePng(tmp.dir.getChildFile("a.PNG"), 4, 4, juce::Colours::red).getFullPathName();
    tmp.dir.getChildFile("b.txt").create();
    // Accepted is a list of exactly one path that names an existing picture file. Two pictures, a
    // text file, a missing file, a folder and an empty path are all turned down.
    EXPECT_TRUE(ArtworkComponent::isArtworkFile({png}));
    EXPECT_FALSE(ArtworkComponent::isArtworkFile({png, png}));
    EXPECT_FALSE(ArtworkComponent::isArtworkFile({tmp.dir.getChildFile("b.txt").getFullPathName()}));
    EXPECT_FALSE(ArtworkComponent::isArtworkFile({tmp.dir.getChildFile("none.jpg").getFullPathName()}));
    EXPECT_FALSE(ArtworkComponent::isArtworkFile({tmp.dir.getFullPathName()}));
    EXPECT_FALSE(ArtworkComponent::isArtworkFile({""}));
}

TEST_F(Gui, ArtworkLoadsTheLastOfSeveralPathsOffTheMessageThread) {
    TempDir tmp;
    ArtworkComponent well(12.0f);
    well.setSize(100, 100);
    struct Counter : ArtworkComponent::Listener {
        int calls = 0;
        void artworkChanged(ArtworkComponent*) override { ++calls; }
    } counter;
    well.addListener(&counter);
    std::vector<juce::String> paths;
    // The widths 200, 400 and 600 tell the pictures apart, so the width of the loaded image shows
    // which request has won.
    for (int i = 1; i <= 3; ++i)
        paths.push_back(writePng(tmp.dir.getChildFile("p" + juce::String(i) + ".png"), 200 * i, 100, juce::Colours::blue)
                            .getFullPathName());
    // Set quickly while the loader runs, painting meanwhile as the message thread would.
    for (int round = 0; round < 3; ++round) {
        // Each new path is set without waiting for the one before. The wait after this loop only
        // paints and dispatches no messages, so the finished picture has to become available
        // without the message loop; otherwise the wait would never end.
        for (const auto& p : paths) {
            well.setArtworkFile(p);
            well.createComponentSnapshot(well.getLocalBounds());
        }
        while (well.getImage().getWidth() != 600) well.createComponentSnapshot(well.getLocalBounds());
    }
    // From here the message loop runs until loading is reported as finished, and only then are the
    // listener calls counted.
    ASSERT_TRUE(dispatchUntil([&] { return !well.isLoading(); }));
    // Three rounds of three paths give nine calls, one for each path set, even though a later path
    // soon replaces the earlier ones.
    EXPECT_EQ(counter.calls, 9);
    EXPECT_EQ(well.getImage().getWidth(), 600);
    const juce::MemoryBlock jpeg = well.getJpegData();
    // Decoding the JPEG data again shows that it is a complete picture of the original width, not
    // of the size shown in the well.
    const juce::Image reread = juce::ImageFileFormat::loadFrom(jpeg.getData(), jpeg.getSize());
    EXPECT_EQ(reread.getWidth(), 600);
    // Landscape 600 x 100 in a 100 x 100 well: a band across the middle.
    const auto shot = well.createComponentSnapshot(well.getLocalBounds());
    EXPECT_GT(pixel(shot, 50, 50).getBlue(), 200);
    EXPECT_EQ(pixel(shot, 50, 5).getAlpha(), 0);

    // An empty path clears the well: the image becomes invalid and the JPEG data empty.
    well.setArtworkFile({});
    ASSERT_TRUE(dispatchUntil([&] { return !well.isLoading(); }));
    EXPECT_FALSE(well.getImage().isValid());
    EXPECT_EQ(well.getJpegData().getSize(), 0u);
    // The counter is declared after the well and so is destroyed before it. Without this call the
    // well would be left holding a pointer to a dead listener.
    well.removeListener(&counter);
}

TEST_F(Gui, BrokenOrHugePicturesShowTheEmptyWell) {
    TempDir tmp;
    const juce::File good = writePng(tmp.dir.getChildFile("good.png"), 40, 40, juce::Colours::green);
    juce::MemoryBlock bytes;
    good.loadFileAsData(bytes);

    const juce::File truncated = tmp.dir.getChildFile("truncated.png");
    // Half of the bytes keep the PNG header intact while the pixel data breaks off.
    truncated.replaceWithData(bytes.getData(), bytes.getSize() / 2);
    juce::Image photo(juce::Image::RGB, 64, 48, true);
    photo.clear(photo.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream jpegBytes;
    juce::JPEGImageFormat().writeImageToStream(photo, jpegBytes);
    const juce::File truncatedJpeg = tmp.dir.getChildFile("truncated.jpg");
    // Two thirds of the bytes leave a JPEG that begins properly and then ends too early.
    truncatedJpeg.replaceWithData(jpegBytes.getData(), jpegBytes.getDataSize() * 2 / 3);
    const juce::File goodJpeg = tmp.dir.getChildFile("good.jpeg");
    goodJpeg.replaceWithData(jpegBytes.getData(), jpegBytes.getDataSize());
    const juce::File notPicture = tmp.dir.getChildFile("text.jpg");
    notPicture.replaceWithText("no picture here");
    // A valid PNG whose header claims 100000 x 100000 pixels.
    juce::MemoryBlock huge(bytes);
    auto* d = static_cast<juce::uint8*>(huge.getData());
    // In a PNG the width is stored at byte 16 and the height at byte 20, each as four bytes with
    // the highest first. The bytes 00 01 86 a0 are 0x186a0 = 100000.
    for (int offset : {16, 20}) {
        d[offset] = 0x00; d[offset + 1] = 0x01; d[offset + 2] = 0x86; d[offset + 3] = 0xa0;
    }
    const juce::File hugeFile = tmp.dir.getChildFile("huge.png");
    hugeFile.replaceWithData(huge.getData(), huge.getSize());

    ArtworkComponent well(12.0f);
    well.setSize(80, 40);
    for (const auto& f : {truncated, truncatedJpeg, notPicture, hugeFile, tmp.dir.getChildFile("missing.png")}) {
        SCOPED_TRACE(f.getFileName());
        // A good picture goes in ahead of every bad one. The empty well afterwards therefore
        // proves that the failed load removed the old picture, not merely that nothing had been
        // loaded.
        well.setArtworkFile((f == truncated ? goodJpeg : good).getFullPathName());
        ASSERT_TRUE(dispatchUntil([&] { return !well.isLoading(); }));
        ASSERT_TRUE(well.getImage().isValid());
        well.setArtworkFile(f.getFullPathName());
        ASSERT_TRUE(dispatchUntil([&] { return !well.isLoading(); }));
        EXPECT_FALSE(well.getImage().isValid());
        const auto shot = well.createComponentSnapshot(well.getLocalBounds());
        EXPECT_EQ(pixel(shot, 1, 1), juce::Colour(0xff232323));  // the "NO IMAGE" well
    }
}

// ---------------------------------------------------------------- path field

TEST_F(Gui, PathFieldTakesOnlyExistingPaths) {
    std::vector<std::pair<juce::String, juce::String>> errors;
    // The reporter is shared by all path fields. It captures the local error list by reference, so
    // it is taken out again at the end of the test, while that list still exists.
    FileSelectorText::setErrorReporter([&](const juce::String& title, const juce::String& text) {
        errors.emplace_back(title, text);
    });
    TempDir tmp;
    FileSelectorText files(false), folders(true);
    files.setSize(200, 24);
    // The button is a square as high as the field and sits at its right end: 200 - 24 = 176.
    EXPECT_EQ(files.getLaunchButton().getBounds(), juce::Rectangle<int>(176, 0, 24, 24));
    EXPECT_TRUE(files.getEditor().isReadOnly());

    EXPECT_TRUE(folders.setPath(tmp.dir.getFullPathName()));
    EXPECT_EQ(folders.getPath(), tmp.dir.getFullPathName());
    // A refused path is reported and the field keeps the value it had.
    EXPECT_FALSE(folders.setPath(tmp.dir.getChildFile("gone").getFullPathName()));
    EXPECT_EQ(folders.getPath(), tmp.dir.getFullPathName());  // unchanged
    EXPECT_FALSE(files.setPath({}));
    // The two refused calls make one report each, and the accepted path makes none. The
    // constructor's flag decides whether the text speaks of a directory or a file.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].first, "Error");
    EXPECT_EQ(errors[0].second, "Unable to open the directory.\n\"" + tmp.dir.getChildFile("gone").getFullPathName() + "\"");
    EXPECT_EQ(errors[1].second, "Unable to open the file.\n\"\"");
    FileSelectorText::setErrorReporter(nullptr);
}

// The chooser opens where the path points, else in the home folder (never
// the program's working folder); a field that allows typing takes keys.
TEST_F(Gui, PathFieldChooserStartsNearThePathOrAtHome) {
    TempDir tmp;
    const juce::File home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const juce::File take = tmp.dir.getChildFile("take.dff");
    ASSERT_TRUE(take.create());
    // An existing folder or file is its own starting point. For a missing path the search climbs
    // to the nearest folder that exists, here through "not/yet" up to the temporary folder. An
    // empty or relative path gives no place to start from and leads to the home folder.
    const struct {
        juce::String path;
        juce::File start;
    } rows[] = {
        {"", home},
        {"relative/take.dff", home},
        {tmp.dir.getFullPathName(), tmp.dir},
        {take.getFullPathName(), take},
        {tmp.dir.getChildFile("not/yet/made").getFullPathName(), tmp.dir},
    };
    // Were the working folder the home folder, a relative path resolved against the wrong one
    // could still pass.
    ASSERT_NE(juce::File::getCurrentWorkingDirectory(), home) << "the test would not tell the two apart";
    for (const auto& row : rows) EXPECT_EQ(FileSelectorText::chooserStart(row.path), row.start) << row.path;

    FileSelectorText typed(false);
    typed.setSize(300, 24);
    typed.setTypingAllowed(true);
    EXPECT_FALSE(typed.getEditor().isReadOnly());
    // The text goes straight into the editor, as typing would, and getPath must return it without
    // any call to setPath.
    typed.getEditor().insertTextAtCaret(take.getFullPathName());
    EXPECT_EQ(typed.getPath(), take.getFullPathName());
}

// ---------------------------------------------------------------- dialogs

TEST_F(Gui, DialogTextsAndButtonLayout) {
    // Only three keys get a text here, and the rest get an empty string. The OK button must still
    // read "OK" further down.
    setStringSource([](const juce::String& key) -> juce::String {
        if (key == "Cancel") return "Cancel and go back";
        if (key == "Warning_ExportOverwrite") return "The following files already exist in ";
        if (key == "Warning_ExportOverwrite2") return ". Do you want to overwrite them?";
        return {};
    });
    OKCancelComponent box;
    box.setOkCancelMessage("t", "m");
    const int okW = box.okButton.getWidth(), cancelW = box.cancelButton.getWidth();
    EXPECT_GT(cancelW, okW);  // the longer localised Cancel widens its button
    // The 500-pixel width is shared out so that the space left of, between and right of the
    // buttons is equal. With buttons of 80 and 120 the gap would be (500 - 200) / 3 = 100, placing
    // OK at 100 and Cancel at 80 + 200 = 280.
    const int gap = (500 - okW - cancelW) / 3;
    EXPECT_EQ(box.okButton.getX(), gap);
    EXPECT_EQ(box.cancelButton.getX(), okW + 2 * gap);
    // The same box can be switched to a single button: Cancel is hidden and OK moves to the
    // centre.
    box.setOkMessage("t", "m");
    EXPECT_EQ(box.okButton.getButtonText(), "OK");
    EXPECT_FALSE(box.cancelButton.isVisible());
    EXPECT_EQ(box.okButton.getX(), (500 - box.okButton.getWidth()) / 2);

    WarningOverwriteComponent one("/music/out", {"01 Song.dff"});
    // The heading is built as first text, folder, second text, so the translated parts must bring
    // their own spaces and punctuation.
    EXPECT_EQ(one.headingLabel.getText(), "The following files already exist in /music/out. Do you want to overwrite them?");
    EXPECT_EQ(one.fileList.getText(), "01 Song.dff");
    WarningOverwriteComponent two("/x", {"a.dff", "b.dff"});
    EXPECT_EQ(two.fileList.getText(), "a.dff\nb.dff");
    // The answer starts as no, so a dialog that is closed without a choice overwrites nothing.
    EXPECT_FALSE(two.result);

    // In Japanese the heading is the first text alone. Every other key answers "X" here, so a
    // second text or a folder slipping into the heading would show.
    setStringSource([](const juce::String& key) -> juce::String {
        if (key == "Common_Language") return "ja";
        if (key == "Warning_ExportOverwrite") return "OVERWRITE?";
        return "X";
    });
    WarningOverwriteComponent japanese("/x", {"a"});
    EXPECT_EQ(japanese.headingLabel.getText(), "OVERWRITE?");
    setStringSource(nullptr);

    // The build number is hexadecimal and may have a leading space: 30F3 is 3 x 4096 + 15 x 16 + 3
    // = 12531.
    EXPECT_EQ(AboutBoxComponent::parseBuildNumber(" 30F3"), 12531);
    EXPECT_EQ(AboutBoxComponent::versionText(), "Version 1.0.1 (build 12531)");
}

TEST_F(Gui, ProgressBarFillsByPercent) {
    struct Case { double percent; int width; };
    // The percentage is held to 0 to 100 before it is scaled, and the result is cut, not rounded:
    // 350 x 0.333 = 116.55 gives 116.
    const Case cases[] = {{0, 0}, {50, 175}, {100, 350}, {150, 350}, {-5, 0}, {33.3, 116}};
    for (const auto& c : cases) EXPECT_EQ(ProgressComponent::ProgressBar::filledWidth(350, c.percent), c.width) << c.percent;
    ProgressComponent::ProgressBar bar;
    // A one-pixel border on each side leaves 350 for the filling, so at full value column 350 is
    // the last one coloured.
    bar.setSize(352, 16);
    bar.setValue(120.0);
    const auto full = bar.createComponentSnapshot(bar.getLocalBounds());
    EXPECT_EQ(pixel(full, 0, 0), juce::Colours::white);
    EXPECT_EQ(pixel(full, 350, 8), juce::Colour(0xff487d99));
    bar.setValue(-1.0);
    const auto empty = bar.createComponentSnapshot(bar.getLocalBounds());
    EXPECT_EQ(pixel(empty, 1, 8), juce::Colour(0xff303030));
}

// A job thread reports while the message thread shows; only the message
// thread touches the labels and the bar's painting.
TEST_F(Gui, ProgressReportsFromAJobThreadReachTheDialog) {
    // Stands in for the code doing the work: it remembers the listener that the dialog registers
    // and notes a cancel. The atomic flag can be set and read from different threads without a
    // data race.
    struct Job : ProgressModule::Owner {
        ProgressModule::Listener* listener = nullptr;
        std::atomic<bool> cancelled{false};
        void addProgressListener(ProgressModule::Listener* l) override { listener = l; }
        void cancel() override { cancelled = true; }
    } job;
    ProgressComponent dialog(&job);
    dialog.setTexts("Export", "Converting");
    // An ASSERT, because the worker thread below calls through this pointer and must not start if
    // it is not set.
    ASSERT_EQ(job.listener, &dialog);
    std::thread worker([&] {
        for (int i = 0; i <= 100; ++i) {
            job.listener->progressChanged(i);
            job.listener->messageChanged("song " + juce::String(i));
        }
        job.listener->finished();
    });
    // Painting overlaps with the worker's reports, so any unguarded sharing between the two
    // threads gets a chance to show up.
    for (int i = 0; i < 20; ++i) dialog.createComponentSnapshot(dialog.getLocalBounds());
    // After the join no more reports can arrive, so the messages dispatched next have to bring the
    // labels to the last one, "song 100".
    worker.join();
    EXPECT_TRUE(dispatchUntil([&] { return dialog.detailLabel.getText() == "song 100"; }));
    EXPECT_EQ(dialog.bar.getValue(), 100.0);
    dialog.cancelButton.triggerClick();
    EXPECT_TRUE(dispatchUntil([&] { return job.cancelled.load(); }));
}

TEST_F(Gui, MenuItemSizes) {
    MenuButtonLookAndFeel look(14.0f);
    int w = 0, h = 0;
    // A separator ignores the text and comes out 50 wide and 10 high, both with a standard item
    // height of 20 and with none.
    look.getIdealPopupMenuItemSize({}, true, 20, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 10);
    look.getIdealPopupMenuItemSize({}, true, 0, w, h);
    EXPECT_EQ(h, 10);
    look.getIdealPopupMenuItemSize("Open Project", false, 20, w, h);
    EXPECT_EQ(h, 18);  // 14 x 1.3 rounded
    // The width is rounded up so that the text is not cut. The item adds its own height of 18 as
    // space on each side.
    const int textWidth = static_cast<int>(std::ceil(juce::Font(14.0f).getStringWidthFloat("Open Project")));
    EXPECT_EQ(w, textWidth + 2 * 18);
    look.getIdealPopupMenuItemSize("Open Project", false, 8, w, h);
    EXPECT_EQ(h, 14);  // the font held to 8 + 3: 11 x 1.3
}

TEST_F(Gui, ProgressTexts) {
    // The dialog also works without an owner and then shows its default texts.
    ProgressComponent dialog(nullptr);
    EXPECT_EQ(dialog.getWidth(), 400);
    EXPECT_EQ(dialog.titleLabel.getText(), "Export");
    EXPECT_EQ(dialog.messageLabel.getText(), "Converting");
    EXPECT_EQ(dialog.detailLabel.getText(), "---");
    dialog.setTexts("Create Project from Audio File", "Encoding");
    EXPECT_EQ(dialog.titleLabel.getText(), "Create Project from Audio File");
    EXPECT_EQ(dialog.messageLabel.getText(), "Encoding");

    // The look's bar draws its text in the label colour when the bar has one,
    // else in a colour that stands out from the bar.
    auto countColour = [](const juce::Image& image, juce::Colour c) {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) n += image.getPixelAt(x, y) == c;
        return n;
    };
    auto& look = LookAndFeels::getInstance().getLookAndFeel();
    // JUCE's progress bar keeps a reference to this variable, so it must be declared before the
    // bar and outlive it.
    double value = 0.5;
    juce::ProgressBar bar(value);
    bar.setColour(juce::ProgressBar::backgroundColourId, juce::Colour(0xff232323));
    bar.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xff487d99));
    // Calls the look's drawing method directly, so the fill comes from the argument and not from
    // the variable the bar refers to.
    auto draw = [&](double progress) {
        juce::Image image(juce::Image::ARGB, 200, 20, true);
        juce::Graphics g(image);
        look.drawProgressBar(g, bar, 200, 20, progress, "50%");
        return image;
    };
    const juce::Colour green(0xff00ff00);
    // Neither the bar nor its default text uses this green, so any later match can only come from
    // the label colour.
    EXPECT_EQ(countColour(draw(0.5), green), 0);
    bar.setColour(juce::Label::textColourId, green);
    EXPECT_GT(countColour(draw(0.5), green), 5);
    // Progress 0.5 fills (width - 2) x 0.5 from x = 1.
    const auto half = draw(0.5);
    // The filling is 198 x 0.5 = 99 pixels wide and ends at about x = 100. Column 2 is therefore
    // inside it and column 190 still shows the background.
    EXPECT_EQ(half.getPixelAt(2, 2), juce::Colour(0xff487d99));
    EXPECT_EQ(half.getPixelAt(190, 2), juce::Colour(0xff232323));
}
