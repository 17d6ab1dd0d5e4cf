/*
 * Shows tracks as rows of waveforms under a time scale and a song bar, and keeps scrolling, zoom,
 * fades and the play position line in step. The horizontal scroll bar holds the view range in
 * samples: showPosition and setViewStart move it, scrollBarMoved copies its start to the time
 * scale's viewStart, and panes, song markers, shading and line are then placed from that. Zoom
 * changes arrive through zoomChanged, which does the layout itself when the bar did not move.
 * Widths must be set before the range, because the visible length depends on the scale's width.
 */
#include <studio/gui/LookAndFeels.h>
#include <studio/gui/TrackColour.h>
#include <studio/gui/TrackViewPanel.h>

#include <algorithm>
#include <cmath>

namespace Nerix {

namespace {
// Also the height of the horizontal scroll bar, so the 60 taken off the height in resized() is
// this plus kTopBars.
constexpr int kRightMargin = 10;
// Must equal the sum of the two bar heights set in resized(), 30 and 20.
constexpr int kTopBars = 50;  // time scale and song list bar
}  // namespace

// Song boundaries over every track, and a shade over what lies outside the songs.
class TrackViewPanel::FrontmostPane : public juce::Component {
public:
    // The pane lies over the rows, so it lets the mouse through; otherwise a click to locate would
    // stop here.
    explicit FrontmostPane(TrackViewPanel& owner) : panel(owner) { setInterceptsMouseClicks(false, false); }

    void paint(juce::Graphics& g) override {
        if (panel.recordingMode_) return;
        const TimeScaleBar& scale = panel.getTimeScale();
        const int64_t spp = scale.getSamplesPerPixel();
        // Without a valid zoom, samples cannot be mapped to pixels.
        if (spp <= 0) return;
        const int w = getWidth(), h = getHeight();
        const int64_t view = scale.viewStart, viewEnd = view + spp * scale.getWidth();
        const SongListBar& bar = panel.getSongListBar();
        g.setColour(juce::Colour(0xFF6B6B6B));
        for (const auto& song : bar.getSongs()) {
            // The range check uses the 64-bit value, so a song far off screen is dropped before
            // the cast to int could wrap it into view.
            const int64_t x = scale.positionToPixel(song->start);
            if (x >= 0 && x < w) g.fillRect(int(x), 0, 1, h);
        }
        const int64_t first = bar.getStartOfFirstSong();
        const int64_t end = bar.getEndOfLastSong();
        g.setColour(juce::Colour(0x80000000));
        // A first song beyond the right edge shades the full width, without casting its far pixel
        // position to int.
        if (first > view) g.fillRect(0, 0, first > viewEnd ? w : int(scale.positionToPixel(first)), h);
        if (end < viewEnd) {
            // When the last song ends left of the view, the shade starts at pixel 0 and covers
            // everything.
            const int64_t o = end >= view ? scale.positionToPixel(end) : 0;
            if (w - o > 0) g.fillRect(int(o), 0, int(w - o), h);
        }
    }

    TrackViewPanel& panel;
};

// The rows of labels and panes; a click anywhere on them locates.
class TrackViewPanel::TrackContents : public juce::Component {
public:
    explicit TrackContents(TrackViewPanel& owner) : panel(owner) {}

    // The labels do not intercept clicks, so a click on one lands here too. The time scale starts
    // kLeftMargin to the right of the rows, hence the subtraction; a click on a label gives a
    // negative pixel.
    void mouseDown(const juce::MouseEvent& e) override {
        TimeScaleBar& scale = panel.getTimeScale();
        scale.notifyPositionClicked(scale.pixelToPosition(e.x - kLeftMargin));
    }

    TrackViewPanel& panel;
};

// Scrolls the rows vertically. Its horizontal bar stays off because time is scrolled by the
// panel's own horizontalScrollBar_.
class TrackViewPanel::TrackViewport : public juce::Viewport {
public:
    TrackViewport() {
        setScrollBarsShown(true, false);
        setScrollBarThickness(10);
        setWantsKeyboardFocus(false);
    }
};

// Children added later lie in front, so the viewport is added before the shade, and the position
// line comes last. reset() must stay at the end, since it goes through the song bar, the rows and
// the line.
TrackViewPanel::TrackViewPanel() {
    setLookAndFeel(&LookAndFeels::getInstance().getDefaultLookAndFeelV2());
    timeScale_ = std::make_unique<TimeScaleBar>();
    addAndMakeVisible(*timeScale_);
    songListBar_ = std::make_unique<SongListBar>(this);
    addAndMakeVisible(*songListBar_);
    viewport_ = std::make_unique<TrackViewport>();
    contents_ = std::make_unique<TrackContents>(*this);
    // The false keeps ownership with contents_; the viewport must not delete it.
    viewport_->setViewedComponent(contents_.get(), false);
    addAndMakeVisible(*viewport_);
    horizontalScrollBar_ = std::make_unique<juce::ScrollBar>(false);
    horizontalScrollBar_->setRangeLimits(0.0, 0.0);
    horizontalScrollBar_->setAutoHide(false);
    horizontalScrollBar_->addListener(this);
    addAndMakeVisible(*horizontalScrollBar_);
    // Rows are created here and nowhere else. A later setTrackCount changes how many of them are
    // shown, not how many exist.
    for (int i = 0; i < trackCount_; ++i) {
        Track row;
        row.label = std::make_unique<juce::Label>("Track" + juce::String(i + 1), juce::String(i + 1));
        row.label->setFont(juce::Font(16.0f));
        row.label->setJustificationType(juce::Justification::centredTop);
        row.label->setColour(juce::Label::textColourId, juce::Colour(0xFF000000));
        row.label->setColour(juce::Label::backgroundColourId, getTrackColour(i));
        row.label->setInterceptsMouseClicks(false, false);
        contents_->addAndMakeVisible(*row.label);
        row.pane = std::make_unique<WaveformPane>(this);
        row.pane->isFirst = i == 0;
        contents_->addAndMakeVisible(*row.pane);
        tracks_.push_back(std::move(row));
    }
    timeScale_->firstPane = getFirstPane();
    frontmostPane_ = std::make_unique<FrontmostPane>(*this);
    addAndMakeVisible(*frontmostPane_);
    positionLine_ = std::make_unique<PositionLine>();
    addAndMakeVisible(*positionLine_);
    songListBar_->addListener(&firstPaneSongs_);
    timeScale_->addListener(this);
    reset();
}

// Listeners are removed while both ends still exist. The viewport lets go of contents_ before
// either is destroyed, and the rows go before the contents component that holds them as children.
TrackViewPanel::~TrackViewPanel() {
    timeScale_->removeListener(this);
    songListBar_->removeListener(&firstPaneSongs_);
    horizontalScrollBar_->removeListener(this);
    viewport_->setViewedComponent(nullptr, false);
    tracks_.clear();
    setLookAndFeel(nullptr);
}

// Returns null for a row out of range, negative ones included, so callers must test the result.
WaveformPane* TrackViewPanel::getPane(int row) const {
    return row >= 0 && row < int(tracks_.size()) ? tracks_[size_t(row)].pane.get() : nullptr;
}

juce::Viewport& TrackViewPanel::getViewport() const { return *viewport_; }

juce::Component& TrackViewPanel::getContents() const { return *contents_; }

// The width is widened before multiplying: 2000 pixels at 2000000 samples each is 4000000000, more
// than a 32-bit int holds.
int64_t TrackViewPanel::visibleSamples() const {
    return int64_t(timeScale_->getWidth()) * timeScale_->getSamplesPerPixel();
}

// ---------------------------------------------------------------- layout

void TrackViewPanel::resized() {
    // With no tracks there are no rows to share the height, so the children keep their old bounds.
    if (trackCount_ < 1) return;
    const int w = getWidth(), h = getHeight();
    timeScale_->setBounds(kLeftMargin, 0, w - 30, 30);
    songListBar_->setBounds(kLeftMargin, 30, w - 30, 20);
    frontmostPane_->setBounds(kLeftMargin, kTopBars, w - 30, h - 60);
    viewport_->setBounds(0, kTopBars, w, h - 60);
    horizontalScrollBar_->setBounds(kLeftMargin, h - kRightMargin, w - 30, kRightMargin);
    // The order matters from here: the rows need the new viewport height and showPosition the new
    // scale width. Passing -1 keeps the view start where it is and updates the visible length.
    relayoutRows();
    showPosition(-1, 0);
    placePositionLine();
}

// Divides the viewport height among visibleRows_ rows. Further tracks get rows of the same kind
// below, reached by vertical scrolling.
void TrackViewPanel::relayoutRows() {
    visibleRows_ = std::min(visibleRows_, trackCount_);
    if (visibleRows_ < 1) return;
    const int v = viewport_->getHeight(), w = getWidth();
    trackHeights_.assign(tracks_.size(), 0);
    int y = 0;
    for (int i = 0; i < int(tracks_.size()); ++i) {
        // The pixels left over go one each to the top rows, so that the visible rows fill the
        // height exactly. A height of 101 with 3 visible rows gives 34, 34 and 33.
        const int rowHeight = v / visibleRows_ + (i < v % visibleRows_ ? 1 : 0);
        trackHeights_[size_t(i)] = rowHeight;
        auto& row = tracks_[size_t(i)];
        // Rows past the track count get bounds and a height entry too, but are hidden and do not
        // move y on, so they add nothing to the scrollable height.
        const bool shown = i < trackCount_;
        row.label->setBounds(0, y, kLeftMargin, rowHeight);
        row.pane->setBounds(kLeftMargin, y, w - 30, rowHeight);
        row.label->setVisible(shown);
        row.pane->setVisible(shown);
        if (shown) y += rowHeight;
    }
    // The width leaves room for the viewport's vertical scroll bar, which is 10 pixels thick.
    contents_->setSize(w - kRightMargin, y);
}

// Marks the first n rows as active. The number of rows shown is a separate setting, trackCount_.
void TrackViewPanel::setNumActiveTracks(int n) {
    activeTrackCount_ = n;
    for (int i = 0; i < int(tracks_.size()); ++i) {
        tracks_[size_t(i)].pane->active = i < n;
        tracks_[size_t(i)].pane->repaint();
        tracks_[size_t(i)].label->setColour(juce::Label::backgroundColourId, getTrackColour(i));
        tracks_[size_t(i)].label->repaint();
    }
}

// Also goes back to showing all tracks at once. Nothing is laid out here; the new count takes
// effect at the next resized().
void TrackViewPanel::setTrackCount(int n) { trackCount_ = visibleRows_ = juce::jlimit(0, kRowsBuilt, n); }

// The scale, the song bar and each pane keep their own copy of the rate, so all of them have to be
// set together.
void TrackViewPanel::setSampleRate(int rate) {
    timeScale_->sampleRate = rate;
    songListBar_->sampleRate = rate;
    for (auto& row : tracks_) row.pane->sampleRate = rate;
}

// With followEnd the view jumps to the new end, but only if that end is out of sight; otherwise
// the start is kept.
void TrackViewPanel::setLength(int64_t length, bool notifySongListeners, bool followEnd) {
    length_ = length;
    horizontalScrollBar_->setSingleStepSize(16.0);
    const auto total = horizontalScrollBar_->getRangeLimit();
    const auto visible = horizontalScrollBar_->getCurrentRange();
    // Must be worked out before showPosition, which replaces the limits and the range. While the
    // limits are still 0 to 0, contains() is false and no pane is asked to repaint here.
    const bool inside = total.contains(visible.getStart()) && visible.getEnd() <= total.getEnd();
    showPosition(followEnd ? length : -1, 0);
    if (inside)
        for (auto& row : tracks_) row.pane->repaintUnfinished();
    songListBar_->updateLength(notifySongListeners);
}

void TrackViewPanel::reset() {
    length_ = 0;
    songListBar_->clearSongs();
    for (auto& row : tracks_) {
        row.pane->resetThumbnail();
        row.pane->resetFades();
    }
    // Compared in whole samples, like setPlayPosition, so a line already at the start is not
    // placed again.
    if (int64_t(positionLine_->position) != 0) {
        positionLine_->position = 0.0;
        placePositionLine();
    }
}

void TrackViewPanel::setRecordingMode(bool on) {
    // A view start is never negative, so -1 makes the first scroll callback of a recording restart
    // the drawing.
    if (on && !recordingMode_) lastViewStart_ = -1.0;
    recordingMode_ = on;
    positionLine_->setVisible(!on);
    songListBar_->setMouseEnabled(!on);
    for (auto& row : tracks_)
        if (row.pane->thumbnail != nullptr) row.pane->thumbnail->setIncrementalMode(on);
    // The mode changes the scroll length in showPosition and whether the line is placed at all, so
    // a full layout brings both up to date.
    resized();
}

// Thumbnails stop reading while the transport runs; once it stops, one repaint lets the panes draw
// again.
void TrackViewPanel::setTransportRunning(bool running) {
    for (auto& row : tracks_)
        if (row.pane->thumbnail != nullptr) row.pane->thumbnail->setReadingSuspended(running);
    if (!running) repaint();
}

void TrackViewPanel::setPlayPosition(int64_t position) {
    if (int64_t(positionLine_->position) == position) return;
    positionLine_->position = double(position);
    placePositionLine();
}

// Does nothing while recording, when the line is hidden; the resized() at the end of
// setRecordingMode places it again afterwards.
void TrackViewPanel::placePositionLine() {
    if (recordingMode_ || timeScale_ == nullptr || timeScale_->getSamplesPerPixel() <= 0) return;
    int64_t x = timeScale_->positionToPixel(int64_t(positionLine_->position));
    // A line left of the view is parked far outside, so that it cannot show over the track labels.
    if (x < 0) x = -10000;
    // A line far right of the panel stays outside it without leaving int range.
    x = std::min<int64_t>(x, int64_t(getWidth()) + 10000);
    positionLine_->setBounds(kLeftMargin + int(x), kTopBars, 1, getHeight() - 60);
}

// Goes by the shorter of the two lists: surplus offsets are ignored, and rows without an offset
// keep theirs.
void TrackViewPanel::setDcOffsets(const std::vector<double>& offsets) {
    for (size_t i = 0; i < std::min(offsets.size(), tracks_.size()); ++i) {
        if (tracks_[i].pane->thumbnail != nullptr) tracks_[i].pane->thumbnail->setVerticalOffset(offsets[i]);
        tracks_[i].pane->repaint();
    }
}

void TrackViewPanel::setDisplayGain(double gain) {
    for (auto& row : tracks_) {
        row.pane->displayGain = gain;
        row.pane->repaint();
    }
}

// With update false the handles stay as they are until something else calls updateFadeHandles,
// such as a scroll.
void TrackViewPanel::setFadesShown(bool shown, bool update) {
    for (auto& row : tracks_) {
        row.pane->fadesShown = shown;
        if (update) row.pane->updateFadeHandles();
    }
}

// The file at index i belongs to row i; rows beyond the list are left untouched.
void TrackViewPanel::loadWaveformFiles(const std::vector<const CMemoryFile*>& files) {
    for (size_t i = 0; i < std::min(files.size(), tracks_.size()); ++i) {
        tracks_[i].pane->loadWaveformFile(files[i]);
        tracks_[i].pane->repaintUnfinished();
    }
}

void TrackViewPanel::attachWaveformSources(const std::vector<const CMemoryFile*>& files,
                                           const juce::StringArray& paths) {
    // A row needs both a file and a path, so the shortest of the three lists sets the count.
    const size_t n = std::min({files.size(), size_t(paths.size()), tracks_.size()});
    for (size_t i = 0; i < n; ++i) tracks_[i].pane->attachWaveformSource(files[i], paths[int(i)]);
}

juce::NerixThumbnail* TrackViewPanel::getThumbnail(int row) const {
    // Rows that exist but are hidden count as absent here. A negative row is caught by getPane.
    if (row >= trackCount_) return nullptr;
    WaveformPane* pane = getPane(row);
    return pane != nullptr ? pane->thumbnail.get() : nullptr;
}

// ---------------------------------------------------------------- view

void TrackViewPanel::setViewStart(int64_t p) {
    p = std::max<int64_t>(p, 0);
    const int64_t visible = visibleSamples();
    const int64_t end = int64_t(horizontalScrollBar_->getMaximumRangeLimit());
    // For material shorter than the view this goes negative: an end of 50000 and 80000 visible
    // samples give -30000. The scroll bar then confines the range to its own limits.
    if (p + visible > end) p = end - visible;
    horizontalScrollBar_->setCurrentRangeStart(double(p));
}

// Updates the scroll limits and moves the view for sample p; a negative p keeps the start. Returns
// true if the bar's range changed, in which case scrollBarMoved follows and redoes the layout. On
// false a caller that changed the zoom has to do that itself.
bool TrackViewPanel::showPosition(int64_t p, int mode) {
    const int64_t visible = visibleSamples();
    int64_t scrollLength = length_;
    // A growing recording always has a view's width of room ahead of it.
    if (recordingMode_ && length_ > visible) scrollLength = length_ + visible;
    const double total = double(std::max<int64_t>(0, scrollLength));
    if (horizontalScrollBar_->getMaximumRangeLimit() != total || horizontalScrollBar_->getMinimumRangeLimit() != 0.0)
        horizontalScrollBar_->setRangeLimits(0.0, total);
    const int64_t s = int64_t(horizontalScrollBar_->getCurrentRangeStart());
    int64_t start = s;
    if (p >= 0) {
        // Mode 0 moves only if p is out of sight, 1 puts p at the left edge, 2 in the middle and 3
        // under the pointer. From start 0 with 80000 samples visible, p = 100000 gives 100000 in
        // modes 0 and 1, and 60000 in mode 2.
        switch (mode) {
            case 0: start = (s <= p && p <= s + visible) ? s : p; break;
            case 1: start = p; break;
            case 2: start = p - visible / 2; break;
            case 3: start = p - getPointerOffset(); break;
            default: break;
        }
    }
    start = std::max<int64_t>(start, 0);
    const auto before = horizontalScrollBar_->getCurrentRange();
    // The start may still lie too far right here; the scroll bar pulls the range back inside its
    // limits.
    horizontalScrollBar_->setCurrentRange(double(start), double(visible));
    return horizontalScrollBar_->getCurrentRange() != before;
}

// Distance in samples from the left edge of the scale to the pointer, at the current zoom; 0 over
// the labels. If pointerPosition is set, it replaces the real mouse.
int64_t TrackViewPanel::getPointerOffset() const {
    const juce::Point<int> pointer =
        pointerPosition ? pointerPosition() : getMouseXYRelative();
    if (pointer.x <= kLeftMargin) return 0;
    return roundDownForDsd(int64_t(pointer.x - kLeftMargin) * timeScale_->getSamplesPerPixel(),
                           timeScale_->sampleRate);
}

// Zooming is refused during a fade or song edge drag, because it would change the samples per
// pixel under the handle being held. The three functions below keep the same rule.
bool TrackViewPanel::canExpandWaveScale(bool recording) const {
    if (isDraggingFade() || isDraggingSongEdge()) return false;
    return timeScale_->canZoomIn(recording);
}

bool TrackViewPanel::canShrinkWaveScale(bool recording) const {
    if (isDraggingFade() || isDraggingSongEdge()) return false;
    return timeScale_->canZoomOut(length_, recording);
}

void TrackViewPanel::expandWaveScale(bool recording) {
    if (isDraggingFade() || isDraggingSongEdge()) return;
    timeScale_->zoomIn(int64_t(positionLine_->position), recording);
}

void TrackViewPanel::shrinkWaveScale(bool recording) {
    if (isDraggingFade() || isDraggingSongEdge()) return;
    timeScale_->zoomOut(length_, int64_t(positionLine_->position), recording);
}

void TrackViewPanel::displayWholeWave(bool recording) {
    const int before = visibleRows_;
    visibleRows_ = trackCount_;
    // A recording is fitted at twice its length, so it fills about half the width and has room to
    // grow. With nothing recorded the zoom is left alone.
    if (length_ != 0) timeScale_->fitLength(recording, recording ? 2 * length_ : length_);
    // Only a changed row count needs a new layout here; a zoom change comes back through
    // zoomChanged.
    if (visibleRows_ != before) resized();
}

void TrackViewPanel::resetZoom() {
    const int before = visibleRows_;
    visibleRows_ = trackCount_;
    timeScale_->zoomTo180Seconds();
    if (visibleRows_ != before) resized();
}

void TrackViewPanel::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    // X11 has no pinch gesture: Ctrl with the wheel zooms around the pointer.
    if (e.mods.isCtrlDown() && !e.mods.isAltDown()) {
        if (wheel.deltaY == 0.0f) return;
        // The sample under the pointer. Mode 3 of showPosition subtracts the pointer offset at the
        // new zoom: 200 pixels in, going from 100 to 80 samples per pixel with the view at 0, the
        // anchor is 20000 and the new start 4000, before any rounding.
        const int64_t anchor = timeScale_->viewStart + getPointerOffset();
        const double scale = wheel.deltaY > 0 ? 1.25 : 0.8;
        // One notch up turns 100 samples per pixel into 80, one down into 125. The cap comes
        // before the cast, since a double beyond the int range must not be converted.
        timeScale_->zoomTo(int(std::min(2147483647.0, std::trunc(timeScale_->getSamplesPerPixel() / scale))), length_,
                           anchor, recordingMode_);
        return;
    }
    if (e.mods.isAltDown() || !horizontalScrollBar_->isVisible()) {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    const double d = wheel.deltaX;
    const auto range = horizontalScrollBar_->getCurrentRange();
    int64_t step = 0;
    if (d != 0.0) {
        // Scales with the visible length: 150000 samples and a deltaX of 0.5 give 1000 * 14 * 0.5
        // = 7000 samples. The line below makes even a tiny movement count as one sample.
        step = int64_t(std::max(16.0, range.getLength() / 150.0) * 14.0 * d);
        step = d < 0 ? std::min<int64_t>(step, -1) : std::max<int64_t>(step, 1);
    }
    const int64_t start = int64_t(range.getStart());
    // No horizontal movement, so the event goes to the base class, which hands it on to the
    // parent.
    if (start - step == start) {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    setViewStart(start - step);
}

// ---------------------------------------------------------------- rows

void TrackViewPanel::expandTrackHeight() {
    visibleRows_ = std::min(visibleRows_, trackCount_);
    if (visibleRows_ > 2) {
        --visibleRows_;
        resized();
    }
}

// Not const, because it first brings visibleRows_ down to the current track count.
bool TrackViewPanel::canExpandTrackHeight() {
    visibleRows_ = std::min(visibleRows_, trackCount_);
    return visibleRows_ > 2;
}

void TrackViewPanel::shrinkTrackHeight() {
    visibleRows_ = std::min(visibleRows_, trackCount_);
    if (visibleRows_ < trackCount_) {
        ++visibleRows_;
        resized();
    }
}

bool TrackViewPanel::canShrinkTrackHeight() {
    visibleRows_ = std::min(visibleRows_, trackCount_);
    return visibleRows_ < trackCount_;
}

// The last entry is a height without the extra pixel, so dividing by it finds the current row.
// With heights 34, 34, 33 and the view at 34, n is 2 and y becomes 68, exactly on a row edge.
void TrackViewPanel::scrollDownOneTrack() {
    if (trackHeights_.empty() || trackHeights_.back() == 0) return;
    const int n = viewport_->getViewPositionY() / trackHeights_.back() + 1;
    int y = 0;
    for (int i = 0; i < n && i < int(trackHeights_.size()); ++i) y += trackHeights_[size_t(i)];
    viewport_->setViewPosition(viewport_->getViewPositionX(), y);
}

void TrackViewPanel::scrollUpOneTrack() {
    if (trackHeights_.empty() || trackHeights_.back() == 0) return;
    // At the top this is -1, the loop does not run and the view stays at 0.
    const int n = viewport_->getViewPositionY() / trackHeights_.back() - 1;
    int y = 0;
    for (int i = 0; i < n && i < int(trackHeights_.size()); ++i) y += trackHeights_[size_t(i)];
    viewport_->setViewPosition(viewport_->getViewPositionX(), y);
}

// ---------------------------------------------------------------- fades

void TrackViewPanel::setFadeInPosition(int64_t position) {
    if (auto* first = getFirstPane()) first->setFadeInPosition(position);
}

void TrackViewPanel::setFadeOutPosition(int64_t position) {
    if (auto* first = getFirstPane()) first->setFadeOutPosition(position);
}

WaveformPane::View TrackViewPanel::getPaneView() const {
    return {timeScale_->viewStart, timeScale_->getSamplesPerPixel(), timeScale_->getWidth()};
}

int64_t TrackViewPanel::positionToPixel(int64_t position) const { return timeScale_->positionToPixel(position); }

WaveformPane::SongLimits TrackViewPanel::getSongLimits() const {
    WaveformPane::SongLimits limits;
    const SongListBar::Song* firstSong = songListBar_->getFirstSong();
    const SongListBar::Song* lastSong = songListBar_->getLastSong();
    // A song and the end marker at the least.
    if (firstSong == nullptr || lastSong == nullptr) return limits;
    const auto& first = *firstSong;
    const auto& last = *lastSong;
    limits.present = true;
    limits.firstStart = first.getStart();
    limits.firstEnd = first.getStart() + first.getLength();
    limits.lastStart = last.getStart();
    limits.lastEnd = last.getStart() + last.getLength();
    limits.firstLeftX = first.getMarkerBounds().getX();
    limits.lastRightX = last.getMarkerBounds().getRight();
    return limits;
}

// The source pane is left out, as it already holds the new position; the others are brought to the
// same one.
void TrackViewPanel::followFadeIn(WaveformPane* source, int64_t position) {
    for (auto& row : tracks_)
        if (row.pane.get() != source) row.pane->setFadeInPosition(position);
    repaint();
}

void TrackViewPanel::followFadeOut(WaveformPane* source, int64_t position) {
    for (auto& row : tracks_)
        if (row.pane.get() != source) row.pane->setFadeOutPosition(position);
    repaint();
}

void TrackViewPanel::notifyFadePositions(int64_t fadeIn, int64_t fadeOut) {
    listeners_.call([fadeIn, fadeOut](Listener& l) { l.fadePositionsChanged(fadeIn, fadeOut); });
}

void TrackViewPanel::notifyEditFinished() {
    listeners_.call([](Listener& l) { l.editFinished(); });
}

// Returns false if there is no first pane, otherwise what that pane answers.
bool TrackViewPanel::setEndOfFadeIn(int64_t position) {
    auto* first = getFirstPane();
    return first != nullptr && first->setEndOfFadeIn(position);
}

bool TrackViewPanel::setStartOfFadeOut(int64_t position) {
    auto* first = getFirstPane();
    return first != nullptr && first->setStartOfFadeOut(position);
}

void TrackViewPanel::resetFades() {
    if (auto* first = getFirstPane()) first->resetFades();
}

bool TrackViewPanel::isDraggingFade() const {
    return std::any_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.pane->isDraggingFade(); });
}

// The end is applied last, so it wins should it ever lie before the start.
int64_t TrackViewPanel::clampToSongRange(int64_t position) const {
    position = std::max(position, getStartOfFirstSong());
    return std::min(position, getEndOfLastSong());
}

// ---------------------------------------------------------------- listeners

void TrackViewPanel::positionClicked(int64_t position) {
    listeners_.call([position](Listener& l) { l.positionClicked(position); });
}

void TrackViewPanel::zoomChanged(TimeScaleBar&, int64_t anchor, int mode) {
    if (anchor < 0) {
        // Without an anchor the view start is kept: showPosition ignores the mode for a negative
        // position.
        anchor = -1;
        mode = 0;
    }
    if (showPosition(anchor, mode)) return;
    // No scroll-bar callback follows: lay out what depends on the zoom now.
    songListBar_->layoutSongs();
    for (auto& row : tracks_) row.pane->resized();
    frontmostPane_->repaint();
    placePositionLine();
}

// This is where viewStart is updated, and it has to come first: getPaneView and positionToPixel
// rely on it for all the placing below.
void TrackViewPanel::scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) {
    if (bar != horizontalScrollBar_.get()) return;
    timeScale_->viewStart = int64_t(newRangeStart);
    timeScale_->repaint();
    // While recording, the callback can come with an unchanged start because the visible length
    // changed. The panes then go on drawing instead of starting over.
    if (!recordingMode_ || newRangeStart != lastViewStart_) {
        if (recordingMode_) lastViewStart_ = newRangeStart;
        for (auto& row : tracks_) row.pane->restartDrawing();
    }
    songListBar_->layoutSongs();
    for (auto& row : tracks_) row.pane->updateFadeHandles();
    frontmostPane_->repaint();
    placePositionLine();
}

}  // namespace Nerix
