/*
 * Draws a time ruler and turns mouse and zoom requests into listener calls. The zoom is held as
 * samples per pixel and, together with viewStart, maps pixels to sample positions and back. Zoom
 * changes are stored first and then announced, so listeners read the new value from the bar. A
 * drag only reports the wanted view start; nothing here moves viewStart itself.
 */
#include <studio/gui/TextFormat.h>
#include <studio/gui/TimeScaleBar.h>
#include <studio/gui/WaveformPane.h>
#include <studio/gui/NerixThumbnail.h>

#include <array>
#include <cmath>
#include <limits>

namespace Nerix {

namespace {

// Zooms are whole samples per pixel; a value past int's range is no zoom.
int toSpp(int64_t n) { return n > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(n); }

}  // namespace

// No listener can be registered yet, so this only stores the initial zoom.
TimeScaleBar::TimeScaleBar() { setSamplesPerPixel(kInitialSamplesPerPixel, -1, 0); }

int64_t TimeScaleBar::pixelToPosition(int x) const {
    return roundDownForDsd(int64_t(x) * samplesPerPixel_ + viewStart, sampleRate);
}

int64_t TimeScaleBar::positionToPixel(int64_t position) const { return (position - viewStart) / samplesPerPixel_; }

// Picks the shortest interval whose ticks lie more than 130 pixels apart, leaving room for labels.
// At 44100 Hz and 441 samples per pixel a second takes 100 pixels, so 1 s is refused and 2 s
// chosen. If none is wide enough, the longest is used.
double TimeScaleBar::tickIntervalFor(int rate, int spp) {
    static constexpr std::array<double, 29> kIntervals = {
        0.00001, 0.00002, 0.00005, 0.0001, 0.0002, 0.0005, 0.001, 0.002, 0.005, 0.01,
        0.02,    0.05,    0.1,     0.2,    0.5,    1,      2,     5,     10,    30,
        60,      120,     300,     600,    1800,   3600,   7200,  18000, 36000};
    if (spp > 0)
        for (double e : kIntervals)
            if (double(rate) * e / double(spp) > 130.0) return e;
    return kIntervals.back();
}

int TimeScaleBar::getMinSamplesPerPixel(bool recording) const {
    // While recording, the growing overview is no finer than its points.
    if (!recording) return 8;
    const int perPoint = firstPane != nullptr && firstPane->thumbnail != nullptr
                             ? firstPane->thumbnail->getSamplesPerPoint()
                             : kDefaultSamplesPerPoint;
    return 4 * perPoint;
}

void TimeScaleBar::paint(juce::Graphics& g) {
    const int w = getWidth(), h = getHeight();
    g.fillAll(juce::Colour(0xFF232323));
    g.setColour(juce::Colour(0xFF999999));
    g.setFont(g.getCurrentFont().withHeight(12.0f));
    // A project without a rate has no time axis to draw.
    if (sampleRate <= 0 || samplesPerPixel_ <= 0) return;
    const double e = getTickInterval();
    const int64_t step = int64_t(double(sampleRate) * e);
    // A zero step would divide by zero below and keep the loop from ending.
    if (step <= 0) return;
    // Starts on the tick at or before the left edge, so a label whose line has scrolled out still
    // shows its tail. With viewStart 100000 and step 88200, t starts at 88200.
    int64_t t = viewStart - viewStart % step;
    double s = double(t) / double(sampleRate);
    const int64_t end = viewStart + int64_t(samplesPerPixel_) * w;
    for (; t < end; t += step, s += e) {
        const int x = int(positionToPixel(t));
        g.fillRect(x, 0, 1, h);
        g.drawText(formatTimeCode(s, e), x + 4, 2, 200, h - 4, juce::Justification::centredLeft, false);
    }
}

void TimeScaleBar::mouseDown(const juce::MouseEvent&) { dragging_ = false; }

void TimeScaleBar::mouseDrag(const juce::MouseEvent& e) {
    const int d = juce::roundToInt(e.position.x - e.mouseDownPosition.x);
    // Once past the slop the gesture stays a drag until release, even if the pointer returns, so
    // mouseUp reports no click.
    if (!dragging_ && std::abs(d) > kClickSlop) {
        dragging_ = true;
        dragStartViewStart_ = viewStart;
    }
    if (dragging_) scrollByPixels(-d);
}

void TimeScaleBar::mouseUp(const juce::MouseEvent& e) {
    if (!dragging_) notifyPositionClicked(pixelToPosition(e.x));
    dragging_ = false;
}

void TimeScaleBar::scrollByPixels(int dx) {
    // Counted from the view start saved when the drag began, since dx is the whole distance so
    // far; adding it to the current start would count earlier movement again.
    const int64_t p = std::max<int64_t>(0, dragStartViewStart_ + int64_t(dx) * samplesPerPixel_);
    listeners_.call([p](Listener& l) { l.viewDragged(p); });
}

void TimeScaleBar::notifyPositionClicked(int64_t position) {
    listeners_.call([position](Listener& l) { l.positionClicked(position); });
}

void TimeScaleBar::setSamplesPerPixel(int spp, int64_t anchor, int mode) {
    if (spp <= 0) return;
    samplesPerPixel_ = spp;
    listeners_.call([this, anchor, mode](Listener& l) { l.zoomChanged(*this, anchor, mode); });
}

void TimeScaleBar::zoomIn(int64_t anchor, bool recording) {
    const int n = std::max(int(samplesPerPixel_ / 1.5), getMinSamplesPerPixel(recording));
    // At the finest zoom nothing changes and listeners are not called.
    if (n == samplesPerPixel_ || n <= 0) return;
    setSamplesPerPixel(n, anchor, 2);
}

void TimeScaleBar::zoomOut(int64_t length, int64_t anchor, bool recording) {
    int64_t n = int64_t(samplesPerPixel_ * 1.5);
    const int64_t w = getWidth();
    if (recording) {
        // The recording would fill less than a quarter of the view.
        if (n * w / 4 >= length) return;
        setSamplesPerPixel(toSpp(std::max<int64_t>(n, getMinSamplesPerPixel(true))), anchor, 2);
        return;
    }
    // At 1 sample per pixel the factor 1.5 truncates back to 1, so the step is forced.
    if (n == samplesPerPixel_) ++n;
    // Zooming out ends where the whole length fits; beyond that the anchor no longer matters.
    if (n * w > length) {
        fitLength(false, length);
        return;
    }
    setSamplesPerPixel(toSpp(n), anchor, 2);
}

void TimeScaleBar::zoomTo(int spp, int64_t length, int64_t anchor, bool recording) {
    const int64_t n = std::max(spp, getMinSamplesPerPixel(recording));
    const int64_t w = getWidth();
    if (recording) {
        if (n * w / 4 >= length) return;
        setSamplesPerPixel(toSpp(n), anchor, 3);
        return;
    }
    if (n * w > length) {
        fitLength(false, length);
        return;
    }
    if (n == samplesPerPixel_ || n <= 0) return;
    setSamplesPerPixel(toSpp(n), anchor, 3);
}

bool TimeScaleBar::canZoomIn(bool recording) const { return samplesPerPixel_ > getMinSamplesPerPixel(recording); }

bool TimeScaleBar::canZoomOut(int64_t length, bool recording) const {
    const int64_t visible = int64_t(getWidth()) * samplesPerPixel_;
    // The same quarter-of-the-view test as in zoomOut, with the factor 1.5 moved to the length's
    // side.
    if (recording) return double(length) / 1.5 > double(visible / 4);
    return length > visible;
}

void TimeScaleBar::fitLength(bool recording, int64_t length) {
    const int64_t w = getWidth();
    if (length == 0 || w <= 0) return;
    // Rounded up so that the end stays in view: 1000 samples over 300 pixels need 4 per pixel, as
    // 3 would show only 900.
    int64_t n = length / w + (length % w != 0 ? 1 : 0);
    n = std::max<int64_t>(n, getMinSamplesPerPixel(recording));
    if (n <= 0) return;
    samplesPerPixel_ = toSpp(n);
    listeners_.call([this](Listener& l) { l.zoomChanged(*this, 0, 0); });
}

void TimeScaleBar::zoomTo180Seconds() { fitLength(false, int64_t(180) * sampleRate); }

}  // namespace Nerix
