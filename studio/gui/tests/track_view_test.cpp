// The track view's arithmetic without a display: the time scale's ticks and
// zoom limits, clicks against drags, the panel's rows, scrolling and
// showPosition modes, and the song list bar's edits with one undo step per
// gesture. Positions are 64-bit throughout, so a ten-hour DSD256 project is
// one of the cases.
#include <gtest/gtest.h>
#include <studio/gui/TrackViewPanel.h>
#include <studio/gui/TransportDisplay.h>

#include <map>
#include <set>

using namespace Nerix;

namespace {

// The rates are multiples of 44100 (64, 128 and 256 times). At one bit per sample eight samples
// share a byte, which is why the DSD cases below expect positions that are multiples of 8.
constexpr int kDsd64 = 2822400;
constexpr int kDsd128 = 5644800;
constexpr int kDsd256 = 11289600;

// JUCE components need a live message manager, so the fixture holds one initialiser for the whole
// suite and releases it in TearDownTestSuite, before static destruction begins.
class TrackViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { init.reset(); }
    // Runs the message loop for 5 ms. A JUCE scroll bar tells its listeners about a new range
    // asynchronously, so a test that reads viewStart after scrolling has to pump first or it may
    // see the old value.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(5); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
};

// Both points are relative to c. The last argument tells JUCE whether the mouse has moved since
// the press, and it is derived here from the two points being different.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> at, juce::Point<float> down,
                         juce::ModifierKeys mods = {}) {
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &c, &c, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, at != down);
}

// One object listens to the time scale, the panel and the song bar. Callbacks are only counted or
// stored, so a test can check how often something was reported as well as the value.
struct RecordingListener : TimeScaleBar::Listener, TrackViewPanel::Listener, SongListBar::Listener {
    std::vector<int64_t> clicks, drags;
    int zooms = 0, edits = 0, listChanges = 0;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    void positionClicked(int64_t p) override { clicks.push_back(p); }
    void viewDragged(int64_t p) override { drags.push_back(p); }
    void zoomChanged(TimeScaleBar&, int64_t, int) override { ++zooms; }
    void fadePositionsChanged(int64_t, int64_t) override {}
    void editFinished() override { ++edits; }
    void songListChanged(const SongListBar::SongList&) override { ++listChanges; }
    void playRangeChanged(int64_t s, int64_t e) override { ranges.emplace_back(s, e); }
};

// A panel whose time scale is `scaleWidth` pixels wide.
std::unique_ptr<TrackViewPanel> makePanel(int scaleWidth, int height, int rate, int64_t length) {
    auto panel = std::make_unique<TrackViewPanel>();
    panel->setTrackCount(2);
    panel->setSampleRate(rate);
    // The scale starts 20 pixels from the panel's left edge, which leaves 10 of the extra 30 on
    // its right. This is why tests add 20 to a scale pixel to get a panel x.
    panel->setSize(scaleWidth + 30, height);
    panel->setLength(length, false, false);
    return panel;
}

// The fraction of a sample is cut off, not rounded, and the result is not aligned to a byte.
int64_t seconds(double s, int rate) { return int64_t(s * rate); }

}  // namespace

TEST_F(TrackViewTest, TickIntervalsFollowTheZoomAndSurviveARateOfZero) {
    struct Case { int rate, spp; double interval; };
    // The interval follows the seconds per pixel. 564480 samples at 5644800 Hz are 0.1 s a pixel,
    // so a 30 s interval puts ticks 300 pixels apart; 8 samples at 2822400 Hz with 0.0005 s gives
    // about 176 pixels. A rate of zero gets the same 36000 s as the widest zoom in the list, so no
    // caller receives an interval of zero.
    for (const Case& c : {Case{kDsd128, 564480, 30.0}, Case{kDsd64, 8, 0.0005}, Case{44100, 1, 0.005},
                          Case{kDsd64, 2000000000, 36000.0}, Case{0, 564480, 36000.0}})
        EXPECT_DOUBLE_EQ(TimeScaleBar::tickIntervalFor(c.rate, c.spp), c.interval) << c.rate << " " << c.spp;

    // Without a rate nothing is drawn and no tick loop runs.
    TimeScaleBar bar;
    bar.setSize(300, 30);
    bar.sampleRate = 0;
    bar.viewStart = 1000000;
    // The image starts out transparent, so finding the opaque background colour below proves that
    // the bar did paint.
    juce::Image shot(juce::Image::ARGB, 300, 30, true);
    juce::Graphics g(shot);
    bar.paintEntireComponent(g, false);
    EXPECT_EQ(shot.getPixelAt(0, 10), juce::Colour(0xFF232323));
}

TEST_F(TrackViewTest, ZoomStepsStopAtTheirLimits) {
    TimeScaleBar bar;
    bar.setSize(300, 30);
    RecordingListener l;
    bar.addListener(&l);
    // One table drives both directions. The lambdas capture nothing and therefore convert to the
    // plain function pointer op; the zoom-in one ignores the length, which is why those rows can
    // pass 0.
    struct Case {
        const char* what; int spp; int64_t length; bool recording; int expected;
        void (*op)(TimeScaleBar&, int64_t, bool);
    };
    auto in = [](TimeScaleBar& b, int64_t, bool r) { b.zoomIn(0, r); };
    auto out = [](TimeScaleBar& b, int64_t len, bool r) { b.zoomOut(len, 0, r); };
    // The bar is 300 pixels wide. Fitting 400000 samples takes 1333.3 per pixel, rounded up to
    // 1334 so that the end still shows. While recording, 100000 per pixel is a view of 30,000,000
    // samples: a length of 3,000,000 fills a tenth of it and the step is refused, while
    // 100,000,000 fills more than the view and the step to 150000 goes through. From 1 the result
    // must be 2, since a step that rounded back to 1 would be stuck.
    const Case cases[] = {
        {"in from 9", 9, 0, false, 8, in},
        {"in at the floor", 8, 0, false, 8, in},
        {"in while recording stops at four points", 60000, 0, true, 4 * 14112, in},
        {"out from 1", 1, int64_t(1) << 40, false, 2, out},
        {"out past the length fits it", 1000, 400000, false, 1334, out},
        {"out while recording refused below a quarter", 100000, 3000000, true, 100000, out},
        {"out while recording", 100000, 100000000, true, 150000, out},
    };
    for (const Case& c : cases) {
        // The setter accepts values below the floor of 8, which the case starting from 1 relies
        // on. The floor belongs to zooming in and to fitting, not to this call.
        bar.setSamplesPerPixel(c.spp, -1, 0);
        c.op(bar, c.length, c.recording);
        EXPECT_EQ(bar.getSamplesPerPixel(), c.expected) << c.what;
    }
    // 1000 samples over 300 pixels would need only 4 per pixel, so the floor of 8 decides.
    bar.fitLength(false, 1000);
    EXPECT_EQ(bar.getSamplesPerPixel(), 8);
    bar.setSize(0, 30);
    bar.fitLength(false, 1000000);  // no width: no division
    EXPECT_EQ(bar.getSamplesPerPixel(), 8);
    bar.removeListener(&l);
}

TEST_F(TrackViewTest, PixelsBecomeWholeBytesAtDsdRates) {
    TimeScaleBar bar;
    bar.viewStart = 1000;
    // 1001 is deliberately no multiple of 8: pixel 3 lies at 1000 + 3 * 1001 = 4003, which shows
    // the difference between the two rates.
    bar.setSamplesPerPixel(1001, -1, 0);
    bar.sampleRate = kDsd64;
    EXPECT_EQ(bar.pixelToPosition(3), 4000);  // 4003 down to a multiple of 8
    bar.sampleRate = 44100;
    EXPECT_EQ(bar.pixelToPosition(3), 4003);
    // Rounding goes towards minus infinity. Plain integer division would cut towards zero and turn
    // -3 into 0, which is above the input.
    EXPECT_EQ(roundDownForDsd(-3, kDsd64), -8);
}

TEST_F(TrackViewTest, FourPixelsLocateFivePixelsScroll) {
    TimeScaleBar bar;
    bar.setSize(300, 30);
    bar.sampleRate = 44100;
    bar.setSamplesPerPixel(100, -1, 0);
    // The view starts 50 pixels into the project, so a drag to the right can pull it back by at
    // most 50 pixels before it meets 0.
    bar.viewStart = 50 * 100;
    RecordingListener l;
    bar.addListener(&l);
    const juce::Point<float> down(100, 10);
    bar.mouseDown(mouseAt(bar, down, down));
    bar.mouseDrag(mouseAt(bar, {104, 10}, down));
    bar.mouseUp(mouseAt(bar, {104, 10}, down));
    ASSERT_EQ(l.clicks.size(), 1u);
    // The click is reported at the point of release, pixel 104, and not at the press on 100: 5000
    // + 104 * 100 = 15400.
    EXPECT_EQ(l.clicks[0], 104 * 100 + 5000);
    EXPECT_TRUE(l.drags.empty());

    bar.mouseDown(mouseAt(bar, down, down));
    bar.mouseDrag(mouseAt(bar, {105, 10}, down));
    bar.mouseDrag(mouseAt(bar, {200, 10}, down));  // right by 100: the view stops at 0
    bar.mouseUp(mouseAt(bar, {200, 10}, down));
    // Still the one click from the first gesture: once a press has turned into a scroll, its
    // release must not locate as well.
    EXPECT_EQ(l.clicks.size(), 1u);
    ASSERT_EQ(l.drags.size(), 2u);
    EXPECT_EQ(l.drags[0], 5000 - 5 * 100);
    // 100 pixels are 10000 samples, and 5000 - 10000 would be negative.
    EXPECT_EQ(l.drags[1], 0);
    bar.removeListener(&l);
}

TEST_F(TrackViewTest, RowsShareTheHeightAndTrackCommandsKeepTheirBounds) {
    auto panel = std::make_unique<TrackViewPanel>();
    // 60 pixels of the height are not available to rows. The other 203 are 8 * 25 + 3, and the
    // three spare pixels go to the first three rows, so the rows fill the view without a gap.
    panel->setSize(1000, 203 + 60);
    EXPECT_EQ(panel->getVisibleRows(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(panel->getTrackHeight(i), i < 3 ? 26 : 25) << i;

    panel->setTrackCount(2);
    // JUCE calls resized() by itself only when the size changes. The size stays the same here, so
    // the layout for the new track count is asked for by hand.
    panel->resized();
    EXPECT_FALSE(panel->canExpandTrackHeight());
    // With two rows showing, the command must do nothing, even when it is called without asking
    // canExpandTrackHeight() first.
    panel->expandTrackHeight();
    EXPECT_EQ(panel->getVisibleRows(), 2);

    panel->setTrackCount(8);
    panel->resized();
    EXPECT_FALSE(panel->canShrinkTrackHeight());
    // Each call takes one row out of the view: 8, 7, 6. Two tracks are then hidden, which leaves
    // room for the two scroll steps down that follow.
    panel->expandTrackHeight();
    panel->expandTrackHeight();
    EXPECT_EQ(panel->getVisibleRows(), 6);
    EXPECT_TRUE(panel->canShrinkTrackHeight());
    // Six rows share the view: the contents scroll by whole rows.
    panel->scrollDownOneTrack();
    EXPECT_EQ(panel->getViewport().getViewPositionY(), panel->getTrackHeight(0));
    panel->scrollDownOneTrack();
    panel->scrollUpOneTrack();
    EXPECT_EQ(panel->getViewport().getViewPositionY(), panel->getTrackHeight(0));
    panel->scrollUpOneTrack();
    EXPECT_EQ(panel->getViewport().getViewPositionY(), 0);
}

TEST_F(TrackViewTest, ShowPositionModes) {
    // 1000 pixels of 1000 samples: a view of 1,000,000 samples.
    auto panel = makePanel(1000, 300, 44100, 10000000);
    panel->getTimeScale().setSamplesPerPixel(1000, -1, 0);
    // The panel reads the pointer through this replaceable function, so the test can place it
    // without a real mouse. Panel x 320 is pixel 300 of the scale.
    panel->pointerPosition = [] { return juce::Point<int>(20 + 300, 10); };
    // The scroll bar stores doubles. Whole numbers up to 2^53 are exact in them, so converting
    // back to int64_t loses nothing at these lengths.
    auto start = [&] { return int64_t(panel->getHorizontalScrollBar().getCurrentRangeStart()); };
    struct Case { const char* what; int64_t from, p; int mode; int64_t expected; };
    // Mode 0 counts the right edge as visible: from 2000000 the view reaches 3000000, and one
    // sample more moves it. Centring subtracts half a view, 500000, and the pointer mode 300 *
    // 1000. The start is held between 0 and 10000000 - 1000000 = 9000000. An unknown mode or a
    // negative position leaves the view alone.
    const Case cases[] = {
        {"inside stays", 2000000, 2500000, 0, 2000000},
        {"right edge stays", 2000000, 3000000, 0, 2000000},
        {"outside goes left", 2000000, 3000001, 0, 3000001},
        {"left edge", 0, 4000000, 1, 4000000},
        {"centred", 0, 4000000, 2, 3500000},
        {"centred near 0", 5000000, 200000, 2, 0},
        {"under the pointer", 0, 4000000, 3, 3700000},
        {"past the end stays inside", 0, 9900000, 1, 9000000},
        {"unknown mode", 1234000, 5000000, 7, 1234000},
        {"negative position", 1234000, -1, 1, 1234000},
    };
    for (const Case& c : cases) {
        panel->getHorizontalScrollBar().setCurrentRangeStart(double(c.from));
        panel->showPosition(c.p, c.mode);
        // No pump is needed here, because the scroll bar holds its new range at once and only its
        // listeners hear of it later.
        EXPECT_EQ(start(), c.expected) << c.what;
    }
}

TEST_F(TrackViewTest, RecordingLeavesAViewOfRoomAhead) {
    // A view of 4 s at 2822400 Hz.
    auto panel = makePanel(1200, 300, kDsd64, 0);
    // 4 * 2822400 / 1200 is exactly 9408, so the view is 4 s with no rounding and the limits can
    // be compared for equality.
    panel->getTimeScale().setSamplesPerPixel(4 * kDsd64 / 1200, -1, 0);
    panel->setRecordingMode(true);
    panel->setLength(seconds(10, kDsd64), false, true);
    // 10 s recorded plus one view of 4 s. The next length, 3 s, is shorter than the view and gets
    // no extra room.
    EXPECT_EQ(int64_t(panel->getHorizontalScrollBar().getMaximumRangeLimit()), seconds(14, kDsd64));
    panel->setLength(seconds(3, kDsd64), false, true);
    EXPECT_EQ(int64_t(panel->getHorizontalScrollBar().getMaximumRangeLimit()), seconds(3, kDsd64));
    panel->setRecordingMode(false);
    panel->setLength(seconds(10, kDsd64), false, false);
    EXPECT_EQ(int64_t(panel->getHorizontalScrollBar().getMaximumRangeLimit()), seconds(10, kDsd64));
}

TEST_F(TrackViewTest, TenHoursOfDsd256ScrollAndZoomWithoutOverflow) {
    const int64_t length = int64_t(36000) * kDsd256;  // beyond 32 bits many times over
    auto panel = makePanel(1000, 300, kDsd256, length);
    panel->displayWholeWave(false);
    TimeScaleBar& scale = panel->getTimeScale();
    // Rounded up so that the last samples are not cut off. The result, 406425600, still fits an
    // int although the length does not.
    EXPECT_EQ(scale.getSamplesPerPixel(), int((length + 999) / 1000));
    EXPECT_FALSE(panel->canShrinkWaveScale(false));

    // The play position near the end, centred by zooming in down to the floor.
    const int64_t near = length - 1000000;
    panel->setPlayPosition(near);
    // The bound of 100 steps keeps the test from hanging if canExpandWaveScale() went on returning
    // true.
    for (int i = 0; i < 100 && panel->canExpandWaveScale(false); ++i) panel->expandWaveScale(false);
    pump();
    EXPECT_EQ(scale.getSamplesPerPixel(), 8);
    // Half a view at the floor is 500 pixels * 8 samples = 4000.
    EXPECT_EQ(scale.viewStart, near - 4000);
    EXPECT_EQ(panel->getPositionLine().getX(), 20 + 500);
    EXPECT_EQ(scale.positionToPixel(near), 500);

    // Scrolling to the end keeps a whole view inside the project.
    panel->setViewStart(length);
    pump();
    EXPECT_EQ(scale.viewStart, length - 8000);
    // A play position left of the view puts the line far outside.
    panel->setPlayPosition(0);
    // The real distance would be about 50.8 billion pixels at 8 samples each, more than an int
    // coordinate can hold, so a fixed offset of -10000 takes its place.
    EXPECT_EQ(panel->getPositionLine().getX(), 20 - 10000);
}

TEST_F(TrackViewTest, WheelMovesAtLeastOneSampleAndPassesOnWhenIdle) {
    auto panel = makePanel(1000, 300, 44100, 100000000);
    panel->getTimeScale().setSamplesPerPixel(8, -1, 0);
    panel->setViewStart(50000);
    pump();
    juce::MouseWheelDetails wheel{};
    // The step is a 150th of the view (8000 samples) x 14 x the delta.
    wheel.deltaX = 0.0001f;  // below one sample
    panel->mouseWheelMove(mouseAt(*panel, {500, 100}, {500, 100}), wheel);
    pump();
    // 8000 / 150 * 14 * 0.0001 is about 0.07 samples. Cut to a whole number this would be 0 and a
    // slow wheel would never move the view, so one sample is the least. A positive delta moves it
    // left.
    EXPECT_EQ(panel->getTimeScale().viewStart, 49999);
    wheel.deltaX = -0.5f;
    panel->mouseWheelMove(mouseAt(*panel, {500, 100}, {500, 100}), wheel);
    pump();
    // 8000 / 150 * 14 * 0.5 is 373.3. The division has to keep its fraction: cutting it to 53
    // first would give 371.
    EXPECT_EQ(panel->getTimeScale().viewStart, 49999 + 373);
    wheel.deltaX = 0.0f;
    panel->mouseWheelMove(mouseAt(*panel, {500, 100}, {500, 100}), wheel);
    pump();
    EXPECT_EQ(panel->getTimeScale().viewStart, 49999 + 373);

    // Ctrl with the wheel zooms in around the pointer.
    panel->pointerPosition = [] { return juce::Point<int>(20 + 100, 10); };
    panel->getTimeScale().setSamplesPerPixel(1000, -1, 0);
    wheel.deltaY = 1.0f;
    panel->mouseWheelMove(mouseAt(*panel, {120, 100}, {120, 100}, juce::ModifierKeys::ctrlModifier), wheel);
    // One step in takes a fifth off the samples per pixel.
    EXPECT_EQ(panel->getTimeScale().getSamplesPerPixel(), 800);
}

TEST_F(TrackViewTest, AClickOnTheTracksLocatesAtWholeBytes) {
    auto panel = makePanel(1000, 300, kDsd64, 100000000);
    RecordingListener l;
    panel->addListener(&l);
    panel->getTimeScale().setSamplesPerPixel(1001, -1, 0);
    panel->setViewStart(123457);
    pump();
    auto& contents = panel->getContents();
    // The contents share the 20 pixel margin, so x 20 is the first sample of the view. Unlike the
    // time scale, the tracks locate on the press itself, without waiting for the release.
    contents.mouseDown(mouseAt(contents, {20, 5}, {20, 5}));
    contents.mouseDown(mouseAt(contents, {23, 5}, {23, 5}));
    ASSERT_EQ(l.clicks.size(), 2u);
    EXPECT_EQ(l.clicks[0], 123456);
    // 123457 + 3 * 1001 = 126460, which goes down to 126456. The rounding applies to the finished
    // sum, not to the pixel offset alone.
    EXPECT_EQ(l.clicks[1], (123457 + 3003) / 8 * 8);
}

// ---------------------------------------------------------------- songs

namespace {

// A bar of songs starting at the given seconds, the last value the end.
void setSongs(TrackViewPanel& panel, std::initializer_list<double> starts, std::vector<juce::String> names = {}) {
    std::vector<std::unique_ptr<NerixDocument::Song>> songs;
    const int rate = panel.getSongListBar().sampleRate;
    size_t i = 0;
    for (double s : starts) {
        // A given name is used even when it is empty; entries beyond the given names are numbered
        // from their place in the list, with two digits.
        const juce::String name = i < names.size() ? names[i] : "Song " + juce::String(i + 1).paddedLeft('0', 2);
        songs.push_back(std::make_unique<NerixDocument::Song>(name, "", seconds(s, rate)));
        ++i;
    }
    panel.getSongListBar().setSongs(songs);
}

}  // namespace

TEST_F(TrackViewTest, UniqueNamesForANewSong) {
    auto panel = makePanel(1000, 300, kDsd64, seconds(100, kDsd64));
    setSongs(*panel, {0, 10, 20, 30}, {"Song 03", "Song 04", "Live.1", ""});
    const SongListBar& bar = panel->getSongListBar();
    // A trailing number is counted up from its own value until the name is free: "Song 03" passes
    // the taken "Song 04" and becomes "Song 05". The digits keep their width, and 9 grows to 10. A
    // name without such a number gets ".1" or the next free one, and text after a dot that is no
    // number is replaced, so "v1.x" becomes "v1.1". An empty name stays empty.
    const std::map<juce::String, juce::String> cases = {
        {"Song 03", "Song 05"}, {"Song 01", "Song 02"}, {"Song 9", "Song 10"}, {"Live", "Live.2"},
        {"Intro", "Intro.1"},   {"Intro.3", "Intro.4"}, {"Song", "Song.1"},   {"Song A", "Song A.1"},
        {"", ""},               {"v1.x", "v1.1"}};
    for (const auto& [name, expected] : cases) EXPECT_EQ(bar.makeUniqueName(name), expected) << name;
}

TEST_F(TrackViewTest, SplitNeedsASecondEachSideExceptTheTailWhileRecording) {
    auto panel = makePanel(1000, 300, kDsd64, seconds(30, kDsd64));
    setSongs(*panel, {10, 20, 30});
    const SongListBar& bar = panel->getSongListBar();
    struct Case { double at; bool recording, expected; };
    // The songs are 10 to 20 s and 20 to 30 s. 11 leaves exactly the second that is needed, 10.9
    // and 19.1 leave 0.9 s on one side. While recording, 19.5 passes with only half a second after
    // it. 9 and 35 lie in no song.
    for (const Case& c : {Case{11, false, true}, Case{10.9, false, false}, Case{19.1, false, false},
                          Case{19.5, true, true}, Case{9, false, false}, Case{35, false, false}})
        EXPECT_EQ(bar.canSplitAt(seconds(c.at, kDsd64), c.recording), c.expected) << c.at << " " << c.recording;
}

TEST_F(TrackViewTest, SplitJoinAndJumpTargets) {
    const int rate = kDsd64;
    auto panel = makePanel(1000, 300, rate, seconds(60, rate));
    RecordingListener l;
    panel->addSongListBarListener(&l);
    setSongs(*panel, {0, 60}, {"Live"});
    SongListBar& bar = panel->getSongListBar();
    for (double at : {10.0, 20.0, 30.0}) panel->splitSongAt(seconds(at, rate));
    // Three splits of one song make four, and the end marker is the fifth entry.
    ASSERT_EQ(bar.getSongs().size(), 5u);
    EXPECT_EQ(bar.getSongs()[1]->getName(), "Live.1");
    EXPECT_EQ(bar.getSongs()[2]->getName(), "Live.2");
    EXPECT_EQ(bar.getSongs()[0]->getLength(), seconds(10, rate));
    // One report per split. The listener was added before setSongs, so the count also shows that
    // loading a list is not reported as a change.
    EXPECT_EQ(l.listChanges, 3);

    // Jumps: next from before, inside and in the last song; previous at rest and playing.
    EXPECT_EQ(panel->getNextSongStart(seconds(15, rate)), seconds(20, rate));
    // 45 s is in the last song. The end marker at 60 s is no target for a jump, hence -1.
    EXPECT_EQ(panel->getNextSongStart(seconds(45, rate)), -1);
    EXPECT_EQ(panel->getPreviousSongStart(seconds(20, rate), false), seconds(10, rate));
    // While playing, half a second past a start still counts as being at that start. The position
    // runs on between two presses, so without this margin a second press would return to the same
    // song again and again. At rest the same position goes to its own song's start.
    EXPECT_EQ(panel->getPreviousSongStart(seconds(20.5, rate), true), seconds(10, rate));
    EXPECT_EQ(panel->getPreviousSongStart(seconds(20.5, rate), false), seconds(20, rate));
    EXPECT_EQ(panel->clampToSongRange(seconds(70, rate)), seconds(60, rate));

    // Selections: 2 and 3 join; 1, 2 and 4 are two runs; 2 alone is none.
    auto select = [&](std::initializer_list<int> rows) {
        for (size_t i = 0; i + 1 < bar.getSongs().size(); ++i) bar.getSongs()[i]->setSelected(false);
        for (int r : rows) bar.getSongs()[size_t(r - 1)]->setSelected(true);
        return bar.isJoinable();
    };
    EXPECT_FALSE(select({1, 2, 4}));
    EXPECT_FALSE(select({2}));
    EXPECT_TRUE(select({1, 2, 3}));
    panel->joinSelectedSongs();
    ASSERT_EQ(bar.getSongs().size(), 3u);
    EXPECT_EQ(bar.getSongs()[0]->getName(), "Live");
    // The joined song keeps the first one's name and runs from 0 to the end of the third, 30 s.
    EXPECT_EQ(bar.getSongs()[0]->getLength(), seconds(30, rate));
    EXPECT_FALSE(bar.isJoinable());
}

TEST_F(TrackViewTest, EdgeDragsStopAtTheirLimitsAndEndInOneUndoStep) {
    const int rate = 44100;
    // 1000 pixels of 441 samples: 10 s per 1000 pixels, 100 pixels a second.
    auto panel = makePanel(1000, 300, rate, seconds(10, rate));
    panel->getTimeScale().setSamplesPerPixel(441, -1, 0);
    RecordingListener l;
    panel->addListener(&l);
    panel->addSongListBarListener(&l);
    setSongs(*panel, {0, 5, 9});
    SongListBar& bar = panel->getSongListBar();
    bar.setBounds(20, 30, 1000, 20);
    bar.layoutSongs();
    // The reference is used across all three gestures, which works only as long as an edge drag
    // changes the songs in place and does not rebuild the list.
    SongListBar::Song& second = *bar.getSongs()[1];
    // The drags below are given in pixels, so the test stops here if 5 s is not at pixel 500.
    ASSERT_EQ(second.getX(), 500);

    // Far left: the left song keeps a second (100 pixels > 22).
    const juce::Point<float> down(2, 10);
    second.mouseDown(mouseAt(second, down, down));
    second.mouseDrag(mouseAt(second, {-800, 10}, down));
    second.mouseUp(mouseAt(second, {-800, 10}, down));
    EXPECT_EQ(bar.getSongs()[0]->getLength(), seconds(1, rate));
    EXPECT_EQ(second.getStart(), seconds(1, rate));
    EXPECT_EQ(l.edits, 1);

    // The end of the last song dragged right stops at the project's end.
    const juce::Point<float> atEnd(float(second.getWidth() - 2), 10);
    second.mouseDown(mouseAt(second, atEnd, atEnd));
    second.mouseDrag(mouseAt(second, atEnd + juce::Point<float>(500, 0), atEnd));
    second.mouseUp(mouseAt(second, atEnd + juce::Point<float>(500, 0), atEnd));
    EXPECT_EQ(bar.getEndOfLastSong(), seconds(10, rate));
    EXPECT_EQ(l.edits, 2);
    ASSERT_FALSE(l.ranges.empty());
    EXPECT_EQ(l.ranges.back(), std::make_pair(int64_t(0), seconds(10, rate)));

    // A press that does not move is no edit.
    second.mouseDown(mouseAt(second, down, down));
    second.mouseUp(mouseAt(second, down, down));
    EXPECT_EQ(l.edits, 2);
    // The release must clear the drag state even when nothing was moved.
    EXPECT_FALSE(bar.isDraggingSongEdge());
}

TEST_F(TrackViewTest, FirstStartAndLastEndOnlyShortenTheOuterSongs) {
    const int rate = 44100;
    auto panel = makePanel(1000, 300, rate, seconds(30, rate));
    RecordingListener l;
    panel->addListener(&l);
    setSongs(*panel, {0, 10, 20});
    SongListBar& bar = panel->getSongListBar();
    // 15 s lies beyond the first song, which ends at 10 s; accepting it would leave that song with
    // a negative length.
    EXPECT_FALSE(bar.setStartOfFirstSong(seconds(15, rate)));
    EXPECT_TRUE(bar.setStartOfFirstSong(seconds(2, rate)));
    EXPECT_TRUE(bar.setEndOfLastSong(seconds(18, rate)));
    // 25 s is inside the project but later than the current end of 18 s, and this call can only
    // shorten. Refused calls add nothing to the edit count below.
    EXPECT_FALSE(bar.setEndOfLastSong(seconds(25, rate)));
    EXPECT_EQ(bar.getStartOfFirstSong(), seconds(2, rate));
    EXPECT_EQ(bar.getEndOfLastSong(), seconds(18, rate));
    EXPECT_EQ(l.edits, 2);
    // A growing length leaves a moved end where it is.
    panel->setLength(seconds(40, rate), false, false);
    EXPECT_EQ(bar.getEndOfLastSong(), seconds(18, rate));
}

// The fade handles need a song and the end marker; the outer-song commands
// take an end marker read alone as the song up to the project's length.
TEST_F(TrackViewTest, OuterSongsOfAListOfOneEntryAndOfTwoSongs) {
    const int rate = 44100;
    auto panel = makePanel(1000, 300, rate, seconds(30, rate));
    SongListBar& bar = panel->getSongListBar();
    // The single entry is an end marker at 0 with no song before it, so no song is found, yet 5 s
    // counts as inside both outer songs because the project runs to 30 s.
    setSongs(*panel, {0});
    EXPECT_EQ(bar.getFirstSong(), nullptr);
    EXPECT_FALSE(panel->getSongLimits().present);
    EXPECT_TRUE(bar.isInsideFirstSong(seconds(5, rate)));
    EXPECT_TRUE(bar.isInsideLastSong(seconds(5, rate)));

    setSongs(*panel, {2, 10, 20});
    const auto limits = panel->getSongLimits();
    ASSERT_TRUE(limits.present);
    EXPECT_EQ(limits.firstStart, seconds(2, rate));
    EXPECT_EQ(limits.firstEnd, seconds(10, rate));
    EXPECT_EQ(limits.lastStart, seconds(10, rate));
    EXPECT_EQ(limits.lastEnd, seconds(20, rate));
    // The start itself is outside, so a new start at this point would change nothing.
    EXPECT_FALSE(bar.isInsideFirstSong(seconds(2, rate)));
    EXPECT_TRUE(bar.isInsideLastSong(seconds(19, rate)));
    EXPECT_FALSE(bar.isInsideLastSong(seconds(25, rate)));
}

// ---------------------------------------------------------------- transport pieces

namespace {

// Keys held as a test says.
struct HeldKeys {
    std::set<int> down;
    FFRewProcessor::KeyIsDown fn() {
        return [this](int k) { return down.count(k) > 0; };
    }
};

// Gives a source that builds a new RunStart from copied values on each call, so one processor can
// begin several runs from the same position.
FFRewProcessor::StartSource startAt(int64_t position, int64_t end, int64_t span, int rate) {
    return [=] {
        FFRewProcessor::RunStart s;
        s.end = end;
        s.position = position;
        s.visibleSpan = span;
        s.toSamples = [rate](double seconds) { return int64_t(seconds * rate); };
        return s;
    };
}

}  // namespace

TEST_F(TrackViewTest, HeldWindKeysJumpThenStepAndAnotherKeyEndsTheRun) {
    using K = juce::KeyPress;
    HeldKeys keys;
    // 100000 samples per pixel across 1000 pixels at 5644800 Hz.
    FFRewProcessor ff(startAt(1000000, 500000000, 100000000, kDsd128), keys.fn());
    keys.down = {FFRewProcessor::kPeriodKey};
    EXPECT_FALSE(ff.processKeys());
    EXPECT_EQ(ff.getState(), 1);
    EXPECT_EQ(ff.getPosition(), 1000000 + kDsd128 / 100);  // the first jump: 0.01 s
    EXPECT_FALSE(ff.processKeys());
    // The view spans 100000000 samples, so a step is 10000 and scales with the zoom, while the
    // first jump of 56448 depends on the rate alone.
    EXPECT_EQ(ff.getPosition(), 1000000 + kDsd128 / 100 + 10000);  // then a 10000th of the view
    EXPECT_FALSE(ff.keysReleased());
    keys.down.clear();
    EXPECT_TRUE(ff.keysReleased());
    EXPECT_EQ(ff.finish(), 1000000 + kDsd128 / 100 + 10000);
    EXPECT_FALSE(ff.isActive());

    // Number-pad 2 running, then ",": the run ends, no backward run starts.
    keys.down = {K::numberPad2};
    EXPECT_FALSE(ff.processKeys());
    keys.down.insert(FFRewProcessor::kCommaKey);
    EXPECT_TRUE(ff.processKeys());
    EXPECT_EQ(ff.getState(), 1);

    // "/" ends only when number-pad plus is up too; backward stops at 0.
    FFRewProcessor slow(startAt(100, 1000, 1000000, 44100), keys.fn());
    keys.down = {FFRewProcessor::kMKey};
    EXPECT_FALSE(slow.processKeys());
    // The first jump of 0.01 s is 441 samples, more than the 100 that lie before the position.
    EXPECT_EQ(slow.getPosition(), 0);
    // The run began with another key, but number-pad minus winds the same way, so holding it keeps
    // the run alive.
    keys.down = {K::numberPadSubtract};
    EXPECT_FALSE(slow.keysReleased());
    keys.down.clear();
    EXPECT_TRUE(slow.keysReleased());

    // A held button's run: steps bounded by the end; a button run is never "released" by keys.
    FFRewProcessor button(startAt(0, 0, 0, 44100), keys.fn());
    button.startFastForward(250, 100, 100);
    // From 100 in steps of 100: 200, then 300 is cut to the end at 250.
    EXPECT_EQ(button.stepForward(), 200);
    EXPECT_EQ(button.stepForward(), 250);
    EXPECT_FALSE(button.keysReleased());
}

TEST_F(TrackViewTest, LocationTextAndDropList) {
    // 3723.5 s at this rate. The cast comes before the multiplication because the product, about
    // 2.1e11, would overflow an int.
    EXPECT_EQ(LocationLabel::format(int64_t(kDsd128) * 37235 / 10, kDsd128), "01:02:03.500");
    EXPECT_EQ(LocationLabel::format(int64_t(1) << 40, 0), "00:00:00.000");  // no rate, no division
    LocationLabel label;
    label.sampleRate = kDsd64;
    EXPECT_TRUE(label.showPosition(kDsd64, false));
    EXPECT_EQ(label.getText(), "00:00:01.000");
    // The result tells whether the label was updated: the same position again gives false, unless
    // the second argument forces it.
    EXPECT_FALSE(label.showPosition(kDsd64, false));
    EXPECT_TRUE(label.showPosition(kDsd64, true));

    RecDropPositionList drops;
    // Only a repeat directly after the same position is dropped; the last 10 stays because 20 came
    // between.
    for (int64_t p : {10, 10, 20, 10}) drops.add(p);
    std::vector<int64_t> pending;
    drops.takePending(pending);
    EXPECT_EQ(pending, (std::vector<int64_t>{10, 20, 10}));
    // The first call drained the pending part, so this one adds nothing, and it does not clear the
    // caller's vector either. The complete list keeps every accepted position.
    drops.takePending(pending);
    EXPECT_EQ(pending.size(), 3u);
    EXPECT_EQ(drops.getComplete(), (std::vector<int64_t>{10, 20, 10}));
}
