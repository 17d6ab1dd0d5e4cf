/*
 * Draws a clip lamp and a segmented peak bar, both fed with levels from outside and timed by
 * meterNow(). A state update cannot end a clip before holdTime_ has passed, though clearNow() can,
 * and blinking lamps share one timer so that they flash in step. The bar finds its segments in a
 * table of thresholds; setLevel() keeps the falling level, the held peak and the read-out, and
 * paint() draws what it left.
 */
#include <studio/gui/controls/ClipIndicator.h>
#include <studio/gui/controls/MeterClock.h>
#include <studio/gui/controls/PeakMeterBar.h>

#include <cfloat>
#include <cstdio>

namespace Nerix {

// ---------------------------------------------------------------- ClipIndicator::BlinkTimer

ClipIndicator::BlinkTimer* ClipIndicator::BlinkTimer::instance_ = nullptr;

ClipIndicator::BlinkTimer& ClipIndicator::BlinkTimer::getInstance() {
    if (instance_ == nullptr) instance_ = new BlinkTimer();
    return *instance_;
}

ClipIndicator::BlinkTimer::~BlinkTimer() {
    stopTimer();
    // Cleared so that a later getInstance() makes a new timer instead of returning the dead one.
    instance_ = nullptr;
}

void ClipIndicator::BlinkTimer::addIndicator(ClipIndicator* lamp) {
    lamps_.insert(lamp);
    if (!isTimerRunning()) {
        // The first tick after a start shows the dark half; a lamp added later joins the running
        // phase.
        phase_ = false;
        startTimer(125);
    }
}

void ClipIndicator::BlinkTimer::removeIndicator(ClipIndicator* lamp) {
    lamps_.erase(lamp);
    if (lamps_.empty()) stopTimer();
}

// Each tick of 125 ms hands the shared phase to the blinking lamps and then flips it, so a full
// blink takes 250 ms.
void ClipIndicator::BlinkTimer::timerCallback() {
    for (auto* lamp : lamps_) {
        if (lamp->state_ == blinking) {
            lamp->blinkPhase_ = phase_;
            lamp->repaint();
        }
    }
    phase_ = !phase_;
}

// ---------------------------------------------------------------- ClipIndicator

ClipIndicator::ClipIndicator() : clipTime_(meterNow()) {}

ClipIndicator::~ClipIndicator() {
    // The timer keeps plain pointers, so a lamp has to leave before it dies; no timer is created
    // just for that.
    if (auto* timer = BlinkTimer::getInstanceWithoutCreating()) timer->removeIndicator(this);
}

bool ClipIndicator::holding() const {
    return state_ == clip && holdTime_ > 0 && meterNow() - clipTime_ < holdTime_;
}

void ClipIndicator::updateState(bool clipped, int state) {
    if (clipped) {
        // Each clip restarts the hold. A lamp that was blinking stays registered with the timer
        // until a later state change removes it.
        state_ = clip;
        clipTime_ = meterNow();
        repaint();
        return;
    }
    if (holding() || state == state_) return;
    state_ = state;
    if (state == blinking)
        BlinkTimer::getInstance().addIndicator(this);
    else if (auto* timer = BlinkTimer::getInstanceWithoutCreating())
        timer->removeIndicator(this);
    repaint();
}

void ClipIndicator::setState(int state) {
    if (state == clip) {
        clipTime_ = meterNow();
        state_ = clip;
        repaint();
        return;
    }
    if (state_ == clip && meterNow() - clipTime_ < holdTime_) return;
    if (state_ == state) return;
    state_ = state;
    repaint();
}

void ClipIndicator::clearNow() {
    state_ = off;
    if (auto* timer = BlinkTimer::getInstanceWithoutCreating()) timer->removeIndicator(this);
    repaint();
}

void ClipIndicator::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    repaint();
}

juce::Colour ClipIndicator::stateColour(int state) {
    switch (state) {
        case blue: return juce::Colour(0xff4050ff);
        case blinking: return juce::Colour(0xffb0b0b0);
        case yellow: return juce::Colour(0xffffff00);
        case clip: return juce::Colour(0xffff0000);
        default: return juce::Colour(0xff2e1e1d);
    }
}

juce::Colour ClipIndicator::getDisplayColour() const {
    const int effective = state_ == blinking && !blinkPhase_ ? off : state_;
    const juce::Colour c = stateColour(effective);
    return !active_ && effective != off ? dimmed(c) : c;
}

void ClipIndicator::paint(juce::Graphics& g) { g.fillAll(getDisplayColour()); }

// ---------------------------------------------------------------- PeakMeterBar

namespace {

// Each threshold is the lower edge of a segment, and the steps get finer going up to -12: the
// first run goes from -60 to -42 by 0.75, the next starts 0.5 above it. Zones 1, 2 and 3 have 140,
// 96 and 12 segments, together 248, or 236 without zone 3.
std::vector<PeakMeterBar::Segment> buildTable(bool topAtZero) {
    std::vector<PeakMeterBar::Segment> t;
    auto run = [&t](double from, double step, int count, int zone) {
        for (int i = 0; i < count; ++i) t.push_back({static_cast<float>(from + i * step), zone});
    };
    run(-60.0, 0.75, 25, 1);
    run(-41.5, 0.5, 12, 1);
    run(-35.625, 0.375, 32, 1);
    run(-23.75, 0.25, 24, 1);
    run(-17.875, 0.125, 47, 1);
    run(-12.0, 0.125, 96, 2);
    if (!topAtZero) run(0.0, 0.25, 12, 3);
    // An end mark, not a drawn segment: segmentCount_ leaves it out, and the search in
    // segmentIndex() stops here at the latest for a finite level.
    t.push_back({FLT_MAX, 3});
    return t;
}

}  // namespace

const std::vector<PeakMeterBar::Segment>& PeakMeterBar::fullTable() {
    static const std::vector<Segment> table = buildTable(false);
    return table;
}

const std::vector<PeakMeterBar::Segment>& PeakMeterBar::topAtZeroTable() {
    static const std::vector<Segment> table = buildTable(true);
    return table;
}

PeakMeterBar::PeakMeterBar(juce::Label* readOut) : readOutLabel_(readOut), peakTime_(meterNow()), table_(&fullTable()) {
    segmentCount_ = static_cast<int>(table_->size()) - 1;
}

void PeakMeterBar::setTopAtZero(bool topAtZero) {
    topAtZero_ = topAtZero;
    table_ = topAtZero ? &topAtZeroTable() : &fullTable();
    segmentCount_ = static_cast<int>(table_->size()) - 1;
    // The segment height must follow the new count before painting: 496 pixels give 2 per segment
    // for 248 segments, but about 2.1 for 236.
    resized();
    repaint();
}

void PeakMeterBar::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    repaint();
}

void PeakMeterBar::setZoneColours(juce::Colour low, juce::Colour middle, juce::Colour high) {
    zoneColours_[1] = low;
    zoneColours_[2] = middle;
    zoneColours_[3] = high;
    repaint();
}

void PeakMeterBar::resized() {
    barWidth_ = static_cast<float>(getWidth());
    segmentHeight_ = static_cast<float>(getHeight()) / static_cast<float>(segmentCount_);
}

// Gives the last segment whose threshold lies strictly below the value, or -1 for none. In the
// full table -60 gives -1, 0 gives 235 (still zone 2) and 0.1 gives 236, the first of zone 3.
int PeakMeterBar::segmentIndex(float value) const {
    const auto& t = *table_;
    int i = 0;
    while (i < static_cast<int>(t.size()) && t[static_cast<size_t>(i)].threshold < value) ++i;
    return juce::jmin(i - 1, segmentCount_ - 1);
}

juce::Colour PeakMeterBar::segmentColour(int index) const {
    const juce::Colour c = zoneColours_[(*table_)[static_cast<size_t>(index)].zone];
    return active_ ? c : juce::Colour(c.withSaturation(0.2f).withBrightness(0.65f));
}

juce::String PeakMeterBar::readOutText(float value) {
    if (value <= -100.0f) return "-oo";
    char text[32];
    std::snprintf(text, sizeof text, value == 0.0f ? "%4.1f" : "%+4.1f", static_cast<double>(value));
    return text;
}

void PeakMeterBar::showReadOut() {
    if (readOutLabel_ != nullptr) readOutLabel_->setText(readOutText(readOut_), juce::dontSendNotification);
}

// Clears the peak and the read-out but not level_, so the bar goes on falling from where it
// stands.
void PeakMeterBar::reset() {
    peak_ = -100.0f;
    readOut_ = -100.0f;
    showReadOut();
    peakTime_ = meterNow();
    repaint();
}

bool PeakMeterBar::setLevel(double x) {
    const double c = juce::jmax(x, -100.0);
    bool changed = false;
    if (level_ != c) {
        // Rises show at once; falls are stepped, faster the lower the level.
        const double step = level_ < -24.0 ? 12.0 : level_ < -12.0 ? 6.0 : level_ < -6.0 ? 3.0 : 1.5;
        // The step applies per call, so the fall speed depends on how often setLevel() is called.
        // With silence, 0 goes to -1.5, -3, -4.5, -6, -7.5, -10.5, -13.5, -19.5 and so on.
        double next = juce::jmax(level_ - step, c);
        // No segment is lit down here, so the level drops to the floor. A steady input of -70 ends
        // at -100 and then counts as no change.
        if (next < -60.0) next = -100.0;
        changed = next != level_;
        level_ = next;
    }
    const auto cf = static_cast<float>(c);
    const juce::int64 now = meterNow();
    if (cf >= peak_ && c > -100.0) {
        peak_ = cf;
        peakTime_ = now;
    }
    // A negative hold time keeps the peak until reset().
    if (peakHoldTime_ >= 0 && now - peakTime_ >= peakHoldTime_) {
        // The hold is over: the peak goes and the read-out follows the level.
        // Once both stand where the level leaves them, a quiet input changes
        // nothing and asks for no painting on every tick of the meter timer.
        if (peak_ != -100.0f) {
            peak_ = -100.0f;
            changed = true;
        }
        if (readOut_ != cf) {
            readOut_ = cf;
            showReadOut();
            changed = true;
        }
    }
    if (peak_ > readOut_) {
        readOut_ = peak_;
        showReadOut();
        changed = true;
    }
    if (changed) repaint();
    return changed;
}

void PeakMeterBar::paint(juce::Graphics& g) {
    g.fillAll(zoneColours_[0]);
    const float height = static_cast<float>(getHeight());
    const int n = segmentIndex(static_cast<float>(level_));
    if (n >= 0) {
        // Runs of one zone from segment n down to the bottom, without gaps.
        int top = n;
        // In the full table a level of 1.0 gives segment 239 and three rectangles: segments 236 to
        // 239, 140 to 235 and 0 to 139.
        while (top >= 0) {
            const int zone = (*table_)[static_cast<size_t>(top)].zone;
            int bottom = top;
            while (bottom > 0 && (*table_)[static_cast<size_t>(bottom - 1)].zone == zone) --bottom;
            const float y0 = height - static_cast<float>(top + 1) * segmentHeight_;
            const float y1 = height - static_cast<float>(bottom) * segmentHeight_;
            g.setColour(segmentColour(top));
            g.fillRect(0.0f, y0, barWidth_, y1 - y0);
            top = bottom - 1;
        }
    }
    const int p = segmentIndex(peak_);
    if (p >= 0) {
        g.setColour(segmentColour(p));
        g.fillRect(0.0f, height - static_cast<float>(p + 1) * segmentHeight_, barWidth_, segmentHeight_ - 1.0f);
    }
}

}  // namespace Nerix
