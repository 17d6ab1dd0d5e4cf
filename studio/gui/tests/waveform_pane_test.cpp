#include <studio/gui/WaveformPane.h>

#include <shared/audiofile/CMemoryFile.h>
#include <studio/engine/waveform/AudioThumbnailFileWrite.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <suite_test_paths.h>

namespace {

using namespace Nerix;

constexpr int kDsd = 2822400;

// The track view as the panes see it: a time axis, the songs' limits, and
// the fade positions handed from pane to pane as the panel does.
struct FakePanel : WaveformPane::Owner {
    WaveformPane::View view{0, 1001, 800};
    WaveformPane::SongLimits songs;
    std::vector<WaveformPane*> panes;
    int notified = 0, finished = 0, followed = 0;
    int64_t lastIn = -1, lastOut = -1;

    WaveformPane::View getPaneView() const override { return view; }
    int64_t positionToPixel(int64_t p) const override { return (p - view.viewStart) / view.samplesPerPixel; }
    WaveformPane::SongLimits getSongLimits() const override { return songs; }
    void followFadeIn(WaveformPane* source, int64_t p) override {
        ++followed;
        for (auto* pane : panes)
            if (pane != source) pane->setFadeInPosition(p);
    }
    void followFadeOut(WaveformPane* source, int64_t p) override {
        ++followed;
        for (auto* pane : panes)
            if (pane != source) pane->setFadeOutPosition(p);
    }
    void notifyFadePositions(int64_t in, int64_t out) override {
        ++notified;
        lastIn = in;
        lastOut = out;
    }
    void notifyEditFinished() override { ++finished; }

    // One song [start, end) and the end marker; x from the view.
    void setSong(int64_t start, int64_t end, int64_t lastStart = -1) {
        songs.present = true;
        songs.firstStart = start;
        songs.firstEnd = lastStart < 0 ? end : lastStart;
        songs.lastStart = lastStart < 0 ? start : lastStart;
        songs.lastEnd = end;
        songs.firstLeftX = positionToPixel(start);
        songs.lastRightX = positionToPixel(end);
    }
};

int64_t Sec(double s, int rate = kDsd) {
    const auto v = int64_t(s * rate);
    return rate >= kDsd ? v / 8 * 8 : v;
}

juce::MouseEvent Mouse(juce::Component& c, int dx) {
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {float(dx), 0.0f}, {}, 1.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &c, &c, juce::Time(), {}, juce::Time(), 1, dx != 0);
}

class PaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { init.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;

    void resetAll() {
        for (auto& p : panes) p->resetFades();
    }
    void SetUp() override {
        for (auto& p : panes) {
            p = std::make_unique<WaveformPane>(&panel);
            panel.panes.push_back(p.get());
            p->fadesShown = true;
            p->setBounds(0, 0, 800, 60);
        }
        panes[0]->isFirst = true;
    }
    WaveformPane& first() { return *panes[0]; }

    FakePanel panel;
    std::unique_ptr<WaveformPane> panes[2];
};

TEST_F(PaneTest, FadeRangesClampToOneSecondAnd180Seconds) {
    struct Case {
        const char* what;
        int rate;
        double songStart, songEnd, lastStart;  // lastStart < 0: one song
        double fadeIn, fadeOut;                // the other handle's position
        bool fadeInHandle;
        double min, max;
    } cases[] = {
        {"fade-in stops a second before the fade-out", kDsd, 0, 60, -1, 0, 50, true, 0, 49},
        {"fade-in at most 180 s", kDsd, 0, 400, -1, 0, 400, true, 0, 180},
        {"fade-in ends a second before the first song ends", kDsd, 0, 400, 30, 0, 400, true, 0, 29},
        {"a song shorter than a second leaves no room", kDsd, 10, 10.5, -1, 10, 10.5, true, 10, 10},
        {"fade-out at most 180 s", kDsd, 100, 400, -1, 100, 400, false, 220, 400},
        {"fade-out starts a second after the last song starts", kDsd, 0, 100, 90, 0, 100, false, 91, 100},
        {"fade-out starts a second after the fade-in", kDsd, 0, 100, -1, 95, 100, false, 96, 100},
        {"PCM rate: no rounding", 44100, 0, 60, -1, 0, 50, true, 0, 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (auto& p : panes) p->sampleRate = c.rate;
        panel.setSong(Sec(c.songStart, c.rate), Sec(c.songEnd, c.rate), c.lastStart < 0 ? -1 : Sec(c.lastStart, c.rate));
        first().fadeIn->position = Sec(c.fadeIn, c.rate);
        first().fadeOut->position = Sec(c.fadeOut, c.rate);
        WaveformPane::FadeComponent& handle =
            c.fadeInHandle ? static_cast<WaveformPane::FadeComponent&>(*first().fadeIn) : *first().fadeOut;
        const auto range = handle.getRange();
        EXPECT_EQ(range.getStart(), Sec(c.min, c.rate));
        EXPECT_EQ(range.getEnd(), Sec(c.max, c.rate));
        handle.setPosition(std::numeric_limits<int64_t>::max() / 2);
        EXPECT_EQ(handle.position, range.getEnd());
        handle.setPosition(-5);
        EXPECT_EQ(handle.position, range.getStart());
    }
    panel.songs = {};
    EXPECT_EQ(first().fadeIn->getRange(), juce::Range<int64_t>(0, 0));
    EXPECT_EQ(first().fadeOut->getRange(), juce::Range<int64_t>(0, 0));
}

// With the handles closer than their width, the moving one keeps half a
// second (t pixels) from the other, and the other is drawn 28 pixels away;
// only the drawing moves.
TEST_F(PaneTest, OverlappingHandlesFollowTheOverlapRule) {
    panel.view = {0, 1000, 800};
    for (auto& p : panes) p->sampleRate = 44000;  // t = 22000 / 1000 = 22 pixels
    panel.setSong(0, 44000 * 100);
    struct Case {
        int64_t inX, outX;  // fade points in pixels
        bool fadeInMoving;
        int inLeft, outLeft;  // the handles' x
    } cases[] = {
        {100, 300, true, 101, 285},            // apart: each beside its point
        {100, 110, true, 110 - 22 - 15 + 1, 110 - 22 - 15 + 28 - 15},
        {100, 110, false, 100 + 22 + 15 - 28 + 1, 100 + 22 + 15 - 15},
        {100, 120, true, 120 - 22 - 15 + 1, 120 - 22 - 15 + 28 - 15},
        {100, 200, true, 101, 185},            // 100 - 28 >= t + 1: no overlap
        {100, 127, true, 127 - 22 - 15 + 1, 127 - 22 - 15 + 28 - 15},
        {60, 300, false, 61, 285},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inX << " " << c.outX << " " << c.fadeInMoving);
        first().fadeIn->position = c.inX * 1000;
        first().fadeOut->position = c.outX * 1000;
        if (c.fadeInMoving)
            first().fadeIn->placeHandles();
        else
            first().fadeOut->placeHandles();
        EXPECT_EQ(first().fadeIn->getX(), c.inLeft);
        EXPECT_EQ(first().fadeOut->getX(), c.outLeft);
        EXPECT_EQ(first().fadeIn->position, c.inX * 1000);
        EXPECT_EQ(first().fadeOut->position, c.outX * 1000);
    }
}

TEST_F(PaneTest, DragMovesByWholePixelsAndEndsInOneUndoStep) {
    panel.view = {0, 1001, 800};
    panel.setSong(0, Sec(400));
    resetAll();
    first().updateFadeHandles();
    EXPECT_TRUE(first().fadeIn->isVisible());
    EXPECT_FALSE(panes[1]->fadeIn->isVisible());

    auto& handle = *first().fadeIn;
    handle.mouseDown(Mouse(handle, 0));
    EXPECT_TRUE(first().isDraggingFade());
    handle.mouseDrag(Mouse(handle, 3));
    EXPECT_EQ(handle.position, 3000);  // 3003 rounded down to whole bytes
    EXPECT_EQ(panes[1]->fadeIn->position, 3000);  // the other panes follow while dragging
    handle.mouseDrag(Mouse(handle, 10));
    handle.mouseDrag(Mouse(handle, -50));  // clamped at the song's start
    EXPECT_EQ(handle.position, 0);
    handle.mouseDrag(Mouse(handle, 5));
    EXPECT_EQ(panel.notified, 0);
    handle.mouseUp(Mouse(handle, 5));
    EXPECT_EQ(panel.notified, 1);
    EXPECT_EQ(panel.finished, 1);
    EXPECT_EQ(panel.lastIn, 5000);
    EXPECT_FALSE(first().isDraggingFade());

    // A click without movement still ends in one step.
    handle.mouseDown(Mouse(handle, 0));
    handle.mouseUp(Mouse(handle, 0));
    EXPECT_EQ(panel.finished, 2);

    // At a PCM rate nothing is rounded.
    for (auto& p : panes) p->sampleRate = 44100;
    panel.setSong(0, 44100 * 400);
    handle.position = 0;
    handle.mouseDown(Mouse(handle, 0));
    handle.mouseDrag(Mouse(handle, 3));
    EXPECT_EQ(handle.position, 3003);
    handle.mouseUp(Mouse(handle, 3));
}

TEST_F(PaneTest, CommandsAndSongListChanges) {
    panel.setSong(Sec(10), Sec(100));
    resetAll();
    EXPECT_EQ(first().fadeIn->position, Sec(10));
    EXPECT_EQ(first().fadeOut->position, Sec(100));

    EXPECT_FALSE(first().setEndOfFadeIn(Sec(10)));  // not inside the first song
    EXPECT_FALSE(first().setEndOfFadeIn(Sec(100)));
    EXPECT_EQ(panel.finished, 0);
    ASSERT_TRUE(first().setEndOfFadeIn(Sec(30)));
    EXPECT_EQ(panes[1]->fadeIn->position, Sec(30));
    EXPECT_EQ(panel.finished, 1);
    ASSERT_TRUE(first().setStartOfFadeOut(Sec(90)));
    EXPECT_EQ(panes[1]->fadeOut->position, Sec(90));
    EXPECT_EQ(panel.lastOut, Sec(90));
    EXPECT_EQ(panel.finished, 2);

    // The song shrinks to 10..20 s: both fades are pulled inside it, the
    // listeners hear the positions, and no undo step is recorded here.
    panel.setSong(Sec(10), Sec(20));
    first().songListChanged();
    EXPECT_EQ(first().fadeIn->position, Sec(19));
    EXPECT_EQ(first().fadeOut->position, Sec(90));  // kept, shown at the song's end
    EXPECT_EQ(first().fadeOut->getPosition(), Sec(20));
    EXPECT_EQ(panes[1]->fadeIn->position, first().fadeIn->position);
    EXPECT_EQ(panes[1]->fadeOut->position, first().fadeOut->position);
    EXPECT_EQ(panel.lastIn, first().fadeIn->position);
    EXPECT_EQ(panel.finished, 2);

    // Without songs the handles are hidden and the fades reset to none.
    panel.songs = {};
    first().updateFadeHandles();
    EXPECT_FALSE(first().fadeIn->isVisible());
    first().resetFades();
    EXPECT_EQ(first().fadeOut->position, std::numeric_limits<int64_t>::max());
}

// The pane drawn offscreen: waveform from an overview, centre line, fade
// shapes and the handles; saved as a screenshot.
TEST_F(PaneTest, PaintsWaveformFadeShapesAndHandles) {
    CMemoryFile file(1 << 16);
    file.Open(-1);
    AudioThumbnailFileWrite writer(64);
    ASSERT_EQ(writer.attach(&file, kDsd), 0);
    for (int i = 0; i < 2000; ++i) {
        const float level = 0.45f * float(std::sin(i * 0.01)) * float(std::sin(i * 0.0015)) + 0.05f;
        writer.addPoint(std::fabs(level), -std::fabs(level) * 0.9f);
    }
    ASSERT_TRUE(writer.flush());

    panel.view = {0, 14112 * 2, 1000};  // two points a pixel: the file fills 1000 pixels
    panel.setSong(0, int64_t(2000) * 14112);
    auto& pane = first();
    pane.setBounds(0, 0, 1000, 120);
    pane.loadWaveformFile(&file);
    ASSERT_GT(pane.thumbnail->getTotalLength(), 0.0);
    resetAll();
    pane.setEndOfFadeIn(Sec(2.0));
    pane.setStartOfFadeOut(Sec(8.0));
    pane.updateFadeHandles();

    const auto image = pane.createComponentSnapshot(pane.getLocalBounds(), true, 1.0f);
    ASSERT_TRUE(image.getFormat() == juce::Image::ARGB || image.getFormat() == juce::Image::RGB);
    const juce::File shot = juce::File(SCREENSHOT_DIR).getChildFile("waveform_pane.png");
    shot.deleteFile();
    juce::FileOutputStream out(shot);
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));

    const juce::Colour background(0xFF3C3C3C), wave(0xFFC6CFA8);
    // The centre line across the pane.
    EXPECT_EQ(image.getPixelAt(500, 59).getARGB(), juce::Colour(0xFFD6DFB8).getARGB());
    // The waveform where the signal is strong, background above it.
    int waveRows = 0;
    for (int y = 0; y < 120; ++y) waveRows += image.getPixelAt(78, y) == wave ? 1 : 0;
    EXPECT_GT(waveRows, 10);
    // The fade-in shape darkens the top left corner; the middle of the pane stays clear.
    EXPECT_LT(image.getPixelAt(2, 1).getBrightness(), background.getBrightness());
    EXPECT_EQ(image.getPixelAt(500, 2), background);
    // The handles sit beside the fade points.
    EXPECT_TRUE(pane.fadeIn->isVisible());
    EXPECT_EQ(pane.fadeIn->getX(), int(Sec(2.0) / (14112 * 2)) + 1);
    EXPECT_EQ(pane.fadeOut->getRight(), int(Sec(8.0) / (14112 * 2)) - 1);

    // An inactive track is grey.
    pane.active = false;
    const auto grey = pane.createComponentSnapshot(pane.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(grey.getPixelAt(500, 59).getARGB(), juce::Colour(0xFFB0B0B0).getARGB());
}

}  // namespace
