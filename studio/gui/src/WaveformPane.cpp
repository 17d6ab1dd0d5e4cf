/*
 * Draws one strip of waveform with a fade-in and a fade-out shaded over it, and lets two handle
 * components move the point where each fade ends or begins. Fade positions are kept in samples and
 * become pixels only for painting and placing handles, using the view and song limits asked from
 * the panel; a pane without a panel falls back to defaults. Each handle keeps its position within
 * the songs and clear of its partner. A change goes to the panel under a guard, so that panes
 * following it do not pass it on again, and the end of a drag also reports a finished edit.
 */
#include <studio/gui/WaveformPane.h>

#include <studio/gui/DsdWaveformManager.h>
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/MemoryFileInputStream.h>
#include <studio/gui/TimeScaleBar.h>

#include <shared/audiofile/CMemoryFile.h>
#include <studio/engine/waveform/WaveformFile.h>

#include <algorithm>
#include <limits>

namespace Nerix {

namespace {

// Limits to plus or minus 2^30, which leaves an int room for small offsets added later: 5000000000
// becomes 1073741824 instead of wrapping when narrowed.
int ClampToPixels(int64_t x) { return int(std::clamp<int64_t>(x, -(int64_t(1) << 30), int64_t(1) << 30)); }

// A fade position set on one pane is handed to every other pane once; the
// others take it without handing it on again.
bool following = false;

// Guards may nest: outer is initialised before the constructor body sets the flag, so only the
// guard that found it clear clears it again.
struct FollowGuard {
    bool outer = !following;
    FollowGuard() { following = true; }
    ~FollowGuard() {
        if (outer) following = false;
    }
};

}  // namespace

// ---- handles ------------------------------------------------------------------------

WaveformPane::FadeComponent::FadeComponent(WaveformPane& owner, int imageId)
    : pane(owner), image(Images::getImage(imageId)) {
    setSize(kHandleSize, kHandleSize);
}

// Tells nobody; callers hand the position on themselves. With no songs the range is {0, 0}, so the
// position becomes 0.
void WaveformPane::FadeComponent::setPosition(int64_t p) {
    const auto range = getRange();
    p = std::max(p, range.getStart());
    p = std::min(p, range.getEnd());
    position = p;
    placeHandles();
}

// Never negative, even when the stored position lies outside the songs or still holds the huge
// value resetFades gives a fade-out without songs.
int64_t WaveformPane::FadeComponent::getLength() const { return std::max<int64_t>(0, lengthFromPosition(position)); }

// The range is taken once for the whole drag. The start is the clamped getPosition(), so the drag
// begins from the song's edge if the stored value lies beyond it.
void WaveformPane::FadeComponent::mouseDown(const juce::MouseEvent&) {
    dragStartPosition = getPosition();
    dragRange = getRange();
    dragging = true;
}

void WaveformPane::FadeComponent::mouseDrag(const juce::MouseEvent& e) { dragBy(e.getDistanceFromDragStartX()); }

// Works from the total distance since mouseDown, not from the last event, so rounding does not add
// up along the drag. Ten pixels at 512 samples per pixel give 5120 samples before the rounding.
void WaveformPane::FadeComponent::dragBy(int pixels) {
    const int64_t delta = roundDownForDsd(int64_t(pixels) * pane.getView().samplesPerPixel, pane.sampleRate);
    const int64_t p = std::clamp(dragStartPosition + delta, dragRange.getStart(), dragRange.getEnd());
    if (p == position) return;
    position = p;
    placeHandles();
    positionChanged();
}

void WaveformPane::FadeComponent::mouseUp(const juce::MouseEvent&) {
    // Also after a click without movement: the document skips an unchanged step.
    if (pane.panel != nullptr) {
        pane.panel->notifyFadePositions(pane.fadeIn->position, pane.fadeOut->position);
        pane.panel->notifyEditFinished();
    }
    // Cleared last, so isDraggingFade() still answers true while the panel handles the two calls
    // above.
    dragging = false;
}

void WaveformPane::FadeComponent::paint(juce::Graphics& g) {
    if (image.isValid())
        g.drawImage(image, 0, 0, kHandleSize, kHandleSize, 0, 0, image.getWidth(), image.getHeight());
}

WaveformPane::FadeInComponent::FadeInComponent(WaveformPane& owner)
    : FadeComponent(owner, Images::fadeHandleLeft) {}

// Moving one handle lays out both, because they may collide; the flag says which one is leading.
void WaveformPane::FadeInComponent::placeHandles() { pane.placeBoth(true); }

int64_t WaveformPane::FadeInComponent::getPosition() const {
    const auto songs = pane.getSongs();
    return songs.present ? std::max(position, songs.firstStart) : position;
}

// The fade-in must end a second before the first song ends, a second before the fade-out starts,
// and within the longest fade. With a second of 44100 samples, a song from 0 to 441000 and the
// fade-out at 220500, the end is the smaller of 396900 and 176400, so 176400. A song too short for
// this gives an empty range at its start.
juce::Range<int64_t> WaveformPane::FadeInComponent::getRange() const {
    const auto songs = pane.getSongs();
    if (!songs.present) return {0, 0};
    const int64_t second = pane.oneSecond();
    const int64_t minimum = songs.firstStart;
    int64_t maximum = std::min({songs.firstEnd - second, partner->position - second, songs.firstStart + pane.maxFadeLength()});
    return {minimum, std::max(maximum, minimum)};
}

int64_t WaveformPane::FadeInComponent::positionFromLength(int64_t length) const {
    const auto songs = pane.getSongs();
    return songs.present ? length + songs.firstStart : length;
}

int64_t WaveformPane::FadeInComponent::lengthFromPosition(int64_t p) const {
    const auto songs = pane.getSongs();
    return songs.present ? p - songs.firstStart : p;
}

// The guard stops setFadeInPosition(), when called on another pane during this call, from handing
// the position on again.
void WaveformPane::FadeInComponent::positionChanged() {
    if (pane.panel != nullptr) {
        FollowGuard guard;
        pane.panel->followFadeIn(&pane, position);
    }
    pane.repaint();
}

WaveformPane::FadeOutComponent::FadeOutComponent(WaveformPane& owner)
    : FadeComponent(owner, Images::fadeHandleRight) {}

void WaveformPane::FadeOutComponent::placeHandles() { pane.placeBoth(false); }

int64_t WaveformPane::FadeOutComponent::getPosition() const {
    const auto songs = pane.getSongs();
    return songs.present ? std::min(position, songs.lastEnd) : position;
}

// Mirror of the fade-in: the lowest start is the largest of three limits. With a song from 0 to
// 441000, the fade-in at 88200 and a second of 44100, that is 132300 from the partner against
// 44100 from the song.
juce::Range<int64_t> WaveformPane::FadeOutComponent::getRange() const {
    const auto songs = pane.getSongs();
    if (!songs.present) return {0, 0};
    const int64_t second = pane.oneSecond();
    const int64_t minimum =
        std::max({partner->position + second, songs.lastStart + second, songs.lastEnd - pane.maxFadeLength()});
    return {minimum, std::max(songs.lastEnd, minimum)};
}

int64_t WaveformPane::FadeOutComponent::positionFromLength(int64_t length) const {
    const auto songs = pane.getSongs();
    return songs.present ? songs.lastEnd - length : -length;
}

// Without songs the length is the negated position, matching positionFromLength(); getLength()
// turns a negative result into 0.
int64_t WaveformPane::FadeOutComponent::lengthFromPosition(int64_t p) const {
    const auto songs = pane.getSongs();
    return songs.present ? songs.lastEnd - p : -p;
}

void WaveformPane::FadeOutComponent::positionChanged() {
    if (pane.panel != nullptr) {
        FollowGuard guard;
        pane.panel->followFadeOut(&pane, position);
    }
    pane.repaint();
}

// ---- pane ---------------------------------------------------------------------------

WaveformPane::WaveformPane(Owner* owner)
    : thumbnail(std::make_unique<juce::NerixThumbnail>(DsdWaveformManager::getInstance())), panel(owner),
      fadeIn(std::make_unique<FadeInComponent>(*this)), fadeOut(std::make_unique<FadeOutComponent>(*this)) {
    thumbnail->addChangeListener(this);
    // Each getRange() reads its partner without a null check, so both links must be set before a
    // position is set or dragged.
    fadeIn->partner = fadeOut.get();
    fadeOut->partner = fadeIn.get();
    addChildComponent(*fadeIn);
    addChildComponent(*fadeOut);
    fadeIn->setVisible(fadesShown && isFirst);
    fadeOut->setVisible(fadesShown && isFirst);
    // Clicks reach the track rows underneath; the handles take their own.
    setInterceptsMouseClicks(false, true);
}

WaveformPane::~WaveformPane() { thumbnail->removeChangeListener(this); }

int64_t WaveformPane::oneSecond() const { return roundDownForDsd(sampleRate, sampleRate); }

// Three minutes. The product is formed in 64 bits: at 12288000 samples a second it is 2211840000,
// too large for a 32-bit int.
int64_t WaveformPane::maxFadeLength() const { return roundDownForDsd(int64_t(180) * sampleRate, sampleRate); }

WaveformPane::View WaveformPane::getView() const {
    View v = panel != nullptr ? panel->getPaneView() : View{0, 1, getWidth()};
    // Callers divide by this value, so it must not be zero.
    v.samplesPerPixel = std::max(1, v.samplesPerPixel);
    return v;
}

int64_t WaveformPane::positionToPixel(int64_t position) const {
    return panel != nullptr ? panel->positionToPixel(position) : position;
}

WaveformPane::SongLimits WaveformPane::getSongs() const { return panel != nullptr ? panel->getSongLimits() : SongLimits{}; }

void WaveformPane::paint(juce::Graphics& g) {
    const int w = getWidth(), h = getHeight();
    const View view = getView();
    g.fillAll(juce::Colour(0xFF3C3C3C));
    g.setColour(juce::Colour(0xFF6B6B6B));
    g.fillRect(0, h - 1, w, 1);

    g.setColour(juce::Colour(active ? 0xFFC6CFA8 : 0xFFA0A0A0));
    if (thumbnail->getTotalLength() > 0.0 && sampleRate > 0) {
        // Sample positions become seconds for the thumbnail. A view starting at 88200 with 441
        // samples per pixel, 1000 pixels wide at 44100 samples a second, runs from 2.0 to 12.0.
        // The cast to double comes first, or whole-number division would drop the fraction.
        const double start = double(view.viewStart) / sampleRate;
        const double end = start + double(view.samplesPerPixel) * view.width / sampleRate;
        thumbnail->drawChannels(g, getLocalBounds(), start, end, float(displayScale * displayGain));
    }

    g.setColour(juce::Colour(active ? 0xFFD6DFB8 : 0xFFB0B0B0));
    g.fillRect(0, h / 2 - 1, w, 1);

    if (!fadesShown) return;
    const auto songs = getSongs();
    const float m = float(h / 2 - 1), top = 0.0f, bottom = float(h);
    // Fills two triangles that cover the full height at x0 and narrow to nothing at the top and
    // bottom edges at x1, leaving an opening wedge of waveform. The fade-out passes an x1 left of
    // x0 and gets the mirror image.
    auto shade = [&](int64_t x0, int64_t x1) {
        const float a = float(ClampToPixels(x0)), b = float(ClampToPixels(x1));
        juce::Path p;
        p.addTriangle(a, m, a, top, b, top);
        p.addTriangle(a, m, a, bottom, b, bottom);
        g.fillPath(p);
    };
    g.setColour(juce::Colour(0x80000000));
    const int64_t inX = songs.present ? songs.firstLeftX : 0;
    // The length is scaled to pixels, so 88200 samples at 441 per pixel shade 200 pixels. A zero
    // length gives triangles without area.
    shade(inX, inX + fadeIn->getLength() / view.samplesPerPixel);
    const int64_t outX = songs.present ? songs.lastRightX : 0;
    shade(outX, outX - fadeOut->getLength() / view.samplesPerPixel);
}

void WaveformPane::resized() {
    restartDrawing();
    updateFadeHandles();
}

void WaveformPane::moved() { updateFadeHandles(); }

void WaveformPane::restartDrawing() {
    // Skipped until a sample rate is known, since the start time is a division by it; the repaint
    // happens regardless.
    if (sampleRate > 0) thumbnail->restartDrawingFrom(double(getView().viewStart) / sampleRate);
    repaint();
}

// Handles show only on the pane marked isFirst, and only while fades are shown and songs exist.
// Other panes still keep positions and draw the shade.
void WaveformPane::updateFadeHandles() {
    if (fadeIn == nullptr || fadeOut == nullptr) return;
    if (fadesShown && getSongs().present) {
        fadeIn->setVisible(isFirst);
        fadeOut->setVisible(isFirst);
        fadeIn->placeHandles();
        fadeOut->placeHandles();
    } else {
        fadeIn->setVisible(false);
        fadeOut->setVisible(false);
    }
}

// Changes only where the handles are drawn, never the sample positions. If they would overlap, the
// moving one is kept about half a second short of the other's point and the still one is pushed
// aside. Taking a kHandleSize of 16, xIn 100, xOut 110 and t 4 with the fade-in moving: xIn
// becomes 91 and xOut 123, so the handles sit side by side at 92 and 108.
void WaveformPane::placeBoth(bool fadeInMoving) {
    const auto songs = getSongs();
    if (!songs.present) return;
    const View view = getView();
    const int64_t vIn = std::max(fadeIn->position, songs.firstStart);
    const int64_t vOut = std::min(fadeOut->position, songs.lastEnd);
    int64_t xIn = positionToPixel(vIn);
    int64_t xOut = positionToPixel(vOut);
    if (xIn + kHandleSize > xOut - kHandleSize) {
        const int64_t t = (oneSecond() / 2) / view.samplesPerPixel;
        if (fadeInMoving) {
            if (xIn + kHandleSize > xOut - t - 1) xIn = xOut - t - 15;
            xOut = xIn + 2 * kHandleSize;
        } else {
            if (xOut - kHandleSize < xIn + t + 1) xOut = xIn + t + 15;
            xIn = xOut - 2 * kHandleSize;
        }
    }
    fadeIn->setBounds(ClampToPixels(xIn + 1), 1, kHandleSize, kHandleSize);
    fadeOut->setBounds(ClampToPixels(xOut - 15), 1, kHandleSize, kHandleSize);
}

// Repaints just the part right of what the thumbnail has already drawn, so finished waveform is
// not painted again as more arrives.
void WaveformPane::repaintUnfinished() {
    if (thumbnail == nullptr) {
        repaint();
        return;
    }
    const int x0 = thumbnail->getDrawnWidth();
    const int width = getWidth() - x0;
    repaint(x0, 0, width < 1 ? 0 : width, getHeight());
}

// Prefers data held in memory, either the file itself or the one inside a WaveformFile, and
// otherwise opens the path on disk. An empty memory file ends the load; the disk is not tried
// instead.
void WaveformPane::loadWaveformFile(const CAbstractFile* file) {
    if (file == nullptr) return;
    const CMemoryFile* memory = dynamic_cast<const CMemoryFile*>(file);
    if (memory == nullptr)
        if (const auto* waveform = dynamic_cast<const WaveformFile*>(file)) memory = &waveform->memory();
    if (memory != nullptr) {
        if (memory->ContentSize() <= 0) return;
        MemoryFileInputStream in(*memory);
        thumbnail->loadFrom(in);
        return;
    }
    juce::FileInputStream in{juce::File(juce::String::fromUTF8(file->GetPathMultiByte().c_str()))};
    if (in.openedOk()) thumbnail->loadFrom(in);
}

void WaveformPane::attachWaveformSource(const CAbstractFile* file, const juce::String& path) {
    const juce::File audio(path);
    // Must come before setSource(): the cache is keyed by this hash, and an older entry for the
    // same path could otherwise be taken up again.
    DsdWaveformManager::getInstance().getCache().removeThumb(juce::FileInputSource(audio).hashCode());
    thumbnail->setSource(new juce::FileInputSource(audio));
    loadWaveformFile(file);
}

void WaveformPane::resetThumbnail() {
    thumbnail->reset(thumbnail->getNumChannels(), sampleRate, 0);
    resetFades();
}

// Writes both positions directly, because setPosition() would clamp the first against the
// partner's old value. Without songs the fade-out gets the largest value, which getPosition()
// later cuts to the last song's end.
void WaveformPane::resetFades() {
    const auto songs = getSongs();
    fadeIn->position = songs.present ? songs.firstStart : 0;
    fadeOut->position = songs.present ? songs.lastEnd : std::numeric_limits<int64_t>::max();
    fadeIn->placeHandles();
    fadeOut->placeHandles();
}

void WaveformPane::setFadeInPosition(int64_t p) {
    fadeIn->setPosition(p);
    repaint();
    if (panel != nullptr && !following) {
        // Passes on p as given, not the clamped value, so another pane can apply its own limits.
        // Reached only when this call is not itself the result of following.
        FollowGuard guard;
        panel->followFadeIn(this, p);
    }
}

void WaveformPane::setFadeOutPosition(int64_t p) {
    fadeOut->setPosition(p);
    repaint();
    if (panel != nullptr && !following) {
        FollowGuard guard;
        panel->followFadeOut(this, p);
    }
}

// Refuses a point not strictly inside the first song and changes nothing then. True means
// accepted, not stored exactly: setPosition() may still clamp, which is why the stored position is
// handed on.
bool WaveformPane::setEndOfFadeIn(int64_t p) {
    const auto songs = getSongs();
    if (!songs.present || !(p > songs.firstStart && p < songs.firstEnd)) return false;
    fadeIn->setPosition(p);
    repaint();
    if (panel != nullptr) {
        {
            // The inner block ends the guard before the two notifications, so a position set in
            // response to them can reach other panes again.
            FollowGuard guard;
            panel->followFadeIn(this, fadeIn->position);
        }
        panel->notifyFadePositions(fadeIn->position, fadeOut->position);
        panel->notifyEditFinished();
    }
    return true;
}

// Same as setEndOfFadeIn(), measured against the last song. With that song starting at 0 and a
// second of 44100, a p of 10000 is accepted but moves up to at least 44100.
bool WaveformPane::setStartOfFadeOut(int64_t p) {
    const auto songs = getSongs();
    if (!songs.present || !(p > songs.lastStart && p < songs.lastEnd)) return false;
    fadeOut->setPosition(p);
    repaint();
    if (panel != nullptr) {
        {
            FollowGuard guard;
            panel->followFadeOut(this, fadeOut->position);
        }
        panel->notifyFadePositions(fadeIn->position, fadeOut->position);
        panel->notifyEditFinished();
    }
    return true;
}

bool WaveformPane::isDraggingFade() const { return fadeIn->dragging || fadeOut->dragging; }

// Pulls a fade back only if the new list no longer leaves room for it; otherwise the handles are
// just placed anew. If the first song now ends at 220500 and a second is 44100, a fade-in at
// 300000 drops to 176400 or less. The fade-in goes first, so the fade-out is clamped against its
// new value.
void WaveformPane::songListChanged() {
    const auto songs = getSongs();
    const int64_t second = oneSecond();
    const int64_t limitIn = songs.present ? std::max<int64_t>(0, songs.firstEnd - second) : 0;
    if (fadeIn->position <= limitIn) {
        fadeIn->placeHandles();
    } else {
        fadeIn->setPosition(limitIn);
        if (panel != nullptr) {
            FollowGuard guard;
            panel->followFadeIn(this, fadeIn->position);
        }
    }
    // A last song shorter than a second would put the limit past its end, so the end is used
    // instead.
    const int64_t limitOut = songs.present ? std::min(songs.lastStart + second, songs.lastEnd) : 0;
    if (fadeOut->position >= limitOut) {
        fadeOut->placeHandles();
    } else {
        fadeOut->setPosition(limitOut);
        if (panel != nullptr) {
            FollowGuard guard;
            panel->followFadeOut(this, fadeOut->position);
        }
    }
    // Sent even if neither fade moved, since the same positions can mean other lengths once the
    // songs have changed.
    if (panel != nullptr) panel->notifyFadePositions(fadeIn->position, fadeOut->position);
}

}  // namespace Nerix
