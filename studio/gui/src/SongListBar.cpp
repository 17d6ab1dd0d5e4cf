/*
 * Keeps the songs of a project as markers along a time scale, and lets the user rename, select,
 * drag, split and join them. songs_ is ordered by start and closed by an end marker, whose start
 * is the end of the last song. A length is derived from the next entry's start, so splitting,
 * joining and trimming recompute the lengths, lay out the markers and then tell the listeners.
 * Edge drags instead write both neighbours directly from a snapshot taken at mouse-down, and
 * mouse-up derives the lengths again.
 */
#include <studio/gui/SongListBar.h>
#include <studio/gui/TimeScaleBar.h>
#include <studio/gui/TrackViewPanel.h>

#include <algorithm>
#include <cstdio>

namespace Nerix {

namespace {

// Pixels at each end of a marker where a press starts an edge drag; the title begins to the right
// of the left one.
constexpr int kEdgeZone = 11;
// Equals two edge zones of 11, so a marker dragged to this width can still be grabbed at both
// ends.
constexpr int kMinMarkerWidth = 22;

// Marker pixels as the drag arithmetic holds them: a song of a long project
// at a fine zoom is wider than int's range.
int toPixels(int64_t v) { return int(juce::jlimit<int64_t>(-(int64_t(1) << 29), int64_t(1) << 29, v)); }

}  // namespace

// ---------------------------------------------------------------- title

SongListBar::Song::Title::Title(const juce::String& text) : juce::Label("Title", text) {
    setFont(juce::Font(12.0f));
    setJustificationType(juce::Justification::centredLeft);
    // The label does not open its editor by itself; mouseDown does so after widening the title.
    setEditable(false, false, false);
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(0xFF303050));
    applyColours(false);
}

void SongListBar::Song::Title::applyColours(bool selected) {
    setColour(juce::Label::textColourId, juce::Colour(selected ? 0xFFE6E6E6 : 0xFF3C3C3C));
    setColour(juce::TextEditor::textColourId, juce::Colour(selected ? 0xFFEEEEEE : 0xFF000000));
}

// The title gets the clicks that land on it, not the marker beneath, so it repeats the selection
// work. Unlike Song::mouseDown it selects without toggling, since the click goes on to open the
// editor.
void SongListBar::Song::Title::mouseDown(const juce::MouseEvent& e) {
    auto* song = dynamic_cast<Song*>(getParentComponent());
    if (song == nullptr) return;
    song->setSelected(true);
    song->deselectOthers(e);
    if (isBeingEdited()) return;
    // A single click starts renaming, over the whole marker.
    const int mx = song->getX();
    const int x0 = mx < -kEdgeZone ? -mx : kEdgeZone;
    setBounds(x0, (song->getHeight() - 18) / 2, song->getWidth() - 2 * kEdgeZone, 18);
    showEditor();
}

// ---------------------------------------------------------------- song

SongListBar::Song::Song() = default;

SongListBar::Song::Song(const juce::String& name, const juce::String& artistName, int64_t startSample)
    : artist(artistName), start(startSample) {
    title = std::make_unique<Title>(name);
    addAndMakeVisible(*title);
    // Renames come back through labelTextChanged and editorHidden.
    title->addListener(this);
}

SongListBar::Song::~Song() {
    if (title != nullptr) title->removeListener(this);
}

void SongListBar::Song::setSelected(bool on) {
    // An end marker is never selected. It also has no title, so returning here keeps the code
    // below from using a null pointer.
    if (isEndMarker()) {
        selected = justEdited = false;
        return;
    }
    if (!on) justEdited = false;
    selected = on;
    title->applyColours(on);
    repaint();
    if (auto* bar = getBar()) bar->updateJoinable();
}

void SongListBar::Song::deselectOthers(const juce::MouseEvent& e) {
    // Shift or Ctrl leaves the other songs selected, which is how a run of songs for joining is
    // built up.
    if (e.mods.isShiftDown() || e.mods.isCtrlDown()) return;
    auto* bar = getBar();
    if (bar == nullptr) return;
    for (auto& other : bar->getSongs())
        if (other.get() != this) other->setSelected(false);
    bar->repaint();
}

// Places the title at the edge zone, or at the bar's left edge once the marker is scrolled off by
// more than that. With the marker at -40 and 200 wide, x0 is 40; a text of 180 asks for 190 but is
// cut to 200 - 11 - 40 = 149, which keeps the right edge zone free.
void SongListBar::Song::layoutTitle(bool fullWidth) {
    if (title == nullptr) return;
    const int mx = getX(), w = getWidth();
    const int x0 = mx < -kEdgeZone ? -mx : kEdgeZone;
    int width = 0;
    if (fullWidth) {
        width = w - 2 * kEdgeZone;
    } else {
        width = int(std::ceil(title->getFont().getStringWidthFloat(title->getText()))) + 10;
        width = std::min(width, w - kEdgeZone - x0);
    }
    title->setBounds(x0, (getHeight() - 18) / 2, std::max(0, width), 18);
}

// Refreshes the unclamped pixel values but not the component's bounds. Without a usable scale the
// previous values stay.
void SongListBar::Song::updatePixelBounds() {
    auto* bar = getBar();
    TimeScaleBar* scale = bar != nullptr ? bar->getTimeScale() : nullptr;
    if (scale == nullptr || scale->getSamplesPerPixel() <= 0) return;
    markerX = scale->positionToPixel(start);
    // Taking the width from two converted edges makes neighbouring markers meet without a rounding
    // gap.
    markerWidth = scale->positionToPixel(start + length) - markerX;
}

void SongListBar::Song::paint(juce::Graphics& g) {
    if (isEndMarker()) {
        g.fillAll(juce::Colour(0xFF565656));
        return;
    }
    g.fillAll(juce::Colour(selected ? 0xFF487D99 : 0xFFE6E6E6));
    g.setColour(juce::Colour(selected ? 0xFFE6E6E6 : 0xFF3C3C3C));
    const float w = float(getWidth());
    // Three grip squares at each end, drawn inside the edge zones to show where a drag can start.
    for (int i = 0; i < 3; ++i) {
        g.fillRect(5.0f, 2.5f + 6.0f * float(i), 3.5f, 3.5f);
        g.fillRect(w - 8.5f, 2.5f + 6.0f * float(i), 3.5f, 3.5f);
    }
    g.setColour(juce::Colour(0xFFBFBFBF));
    g.fillRect(0, 0, 1, getHeight());
}

void SongListBar::Song::mouseDown(const juce::MouseEvent& e) {
    auto* bar = getBar();
    // editorHidden sets this flag, so the first click on the marker after a rename keeps it
    // selected instead of toggling it off.
    if (justEdited) {
        setSelected(true);
    } else {
        setSelected(!selected);
        if (bar != nullptr) bar->updateJoinable();
    }
    justEdited = false;
    deselectOthers(e);
    // 0 means that no outer edge is held, 1 the start of the first song and 2 the end of the last;
    // notifyDragRange reports the play range for the latter two.
    dragKind = 0;
    if (isEndMarker() || bar == nullptr) return;
    dragInfo.reset();
    Song* left = nullptr;
    Song* right = nullptr;
    if (e.x < kEdgeZone) {
        left = bar->getSongBefore(this);
        right = this;
        if (bar->getSongs().front().get() == this) dragKind = 1;
    } else if (e.x >= getWidth() - kEdgeZone) {
        left = this;
        right = bar->getSongAfter(this);
        if (bar->getLastSong() == this) dragKind = 2;
    } else {
        // A press between the edge zones makes no DragInfo, and mouseDrag and mouseUp then do
        // nothing.
        return;
    }
    // The snapshot holds the values at mouse-down. Each drag step starts from them again, so steps
    // do not add up and rounding does not build up.
    auto info = std::make_unique<DragInfo>();
    info->bar = bar;
    info->left = left;
    info->right = right;
    info->totalLength = bar->getProjectLength();
    if (left != nullptr) {
        info->leftLength = left->length;
        info->leftWidth = toPixels(left->markerWidth);
    }
    if (right != nullptr) {
        info->rightStart = right->start;
        info->rightLength = right->length;
        info->rightX = toPixels(right->markerX);
        info->rightWidth = toPixels(right->markerWidth);
    }
    dragInfo = std::move(info);
}

void SongListBar::Song::notifyDragRange() {
    auto* bar = getBar();
    if (bar == nullptr) return;
    if (dragKind == 1) bar->notifyPlayRangeStart(start);
    if (dragKind == 2) bar->notifyPlayRangeEnd(start + length);
}

void SongListBar::Song::mouseDrag(const juce::MouseEvent& e) {
    auto* bar = getBar();
    if (dragInfo == nullptr || bar == nullptr) return;
    dragInfo->drag(juce::roundToInt(e.position.x - e.mouseDownPosition.x));
    bar->notifySongListChanged();
    notifyDragRange();
}

void SongListBar::Song::mouseUp(const juce::MouseEvent& e) {
    if (dragInfo == nullptr) return;
    dragInfo.reset();
    auto* bar = getBar();
    // A release at the press point, in whole pixels, is a plain click and reports no finished
    // edit.
    if (bar == nullptr || juce::roundToInt(e.position.x - e.mouseDownPosition.x) == 0) return;
    // The drag wrote lengths and bounds directly; this derives them again from the starts and
    // restores the clamped layout. The panel hears of the edit once, here, while listeners also
    // heard each step.
    bar->recomputeLengths();
    bar->layoutSongs();
    bar->notifySongListChanged();
    notifyDragRange();
    if (auto* panel = bar->getPanel()) panel->notifyEditFinished();
}

// Moves the edge shared by left and right by dx pixels from its place at mouse-down. Limits are
// applied first in pixels and then in samples, and a sample limit that bites usually sets dx again
// so that the drawn edge follows.
void SongListBar::Song::DragInfo::drag(int dx) {
    TimeScaleBar* scale = bar != nullptr ? bar->getTimeScale() : nullptr;
    if (dx == 0 || scale == nullptr || scale->getSamplesPerPixel() <= 0) return;
    const int64_t spp = scale->getSamplesPerPixel();
    const int64_t second = bar->sampleRate;
    // Every limit is measured from where the edge was at mouse-down.
    if (left != nullptr) dx = std::max(dx, kMinMarkerWidth - leftWidth);
    if (dx > rightWidth - kMinMarkerWidth) {
        const bool rightIsEnd = right != nullptr && right->isEndMarker();
        // A song keeps its minimum width, but the end marker may shrink to nothing, so the last
        // song can reach the end of the project.
        dx = rightIsEnd ? std::min(dx, rightWidth) : rightWidth - kMinMarkerWidth;
    }
    // The product is formed in 64 bits, as a wide drag at a coarse zoom can exceed int.
    int64_t delta = roundDownForDsd(int64_t(dx) * spp, bar->sampleRate);
    const int h = bar->getHeight();
    if (left != nullptr) {
        if (delta < -leftLength) {
            delta = -leftLength;
            dx = -leftWidth;
        }
        // A song keeps at least one second. At 48000 Hz with 1000 samples per pixel, a left song
        // of 96000 and a delta of -60000 would leave 36000, so delta becomes -48000 and dx -48.
        if (leftLength + delta < second) {
            delta = second - leftLength;
            dx = int(delta / spp);
        }
        if (leftLength + delta > totalLength) delta = totalLength - leftLength;
        left->length = leftLength + delta;
        left->setSize(std::max(0, leftWidth + dx), h);
        left->updatePixelBounds();
    }
    if (right != nullptr) {
        // The start cannot go below sample 0: from 30000, a delta of -50000 is cut to -30000.
        if (delta < -rightStart) {
            delta = -rightStart;
            dx = -rightX;
        }
        if (!right->isEndMarker() && rightLength - delta < second) {
            delta = rightLength - second;
            dx = int(delta / spp);
        }
        // Start and length change by opposite amounts, so the far edge stays put: 100000 + 50000
        // with a delta of 8000 becomes 108000 + 42000.
        right->start = rightStart + delta;
        right->length = rightLength - delta;
        right->setBounds(rightX + dx, 0, std::max(0, rightWidth - dx), h);
        right->updatePixelBounds();
    }
}

void SongListBar::Song::labelTextChanged(juce::Label*) {
    layoutTitle(false);
    auto* bar = getBar();
    if (bar == nullptr) return;
    bar->notifySongListChanged();
    if (auto* panel = bar->getPanel()) panel->notifyEditFinished();
}

void SongListBar::Song::editorHidden(juce::Label*, juce::TextEditor&) {
    layoutTitle(false);
    // Tells the next mouseDown on the marker that a rename has just ended.
    justEdited = true;
}

// ---------------------------------------------------------------- bar

SongListBar::SongListBar(TrackViewPanel* panel) : panel_(panel) {}

// Detaches the markers while the bar is still a whole component.
SongListBar::~SongListBar() { clearSongs(); }

TimeScaleBar* SongListBar::getTimeScale() const { return panel_ != nullptr ? &panel_->getTimeScale() : nullptr; }

int64_t SongListBar::getProjectLength() const { return panel_ != nullptr ? panel_->getLength() : 0; }

void SongListBar::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xFF565656)); }

void SongListBar::resized() {
    // Must come first, because layoutSongs reads the lengths.
    recomputeLengths();
    layoutSongs();
}

void SongListBar::layoutSongs() {
    TimeScaleBar* scale = getTimeScale();
    if (scale == nullptr || scale->getSamplesPerPixel() <= 0) return;
    for (auto& song : songs_) {
        const int64_t x = scale->positionToPixel(song->start);
        const int64_t right = scale->positionToPixel(song->start + song->length);
        // These keep the true extent for drags, while the component gets the clamped one. In a bar
        // 800 wide, a marker from -5000 to 3000 is shown from -100 to 900.
        song->markerX = x;
        song->markerWidth = right - x;
        // Far-off markers are clamped to what a component's int bounds hold.
        const int64_t shownX = std::max<int64_t>(x, -100);
        const int64_t shownRight = std::min<int64_t>(right, int64_t(getWidth()) + 100);
        // A marker wholly out of view ends up with its right limit left of its left one; the inner
        // max turns that into width 0.
        song->setBounds(int(shownX), 0, int(std::max<int64_t>(0, std::max(shownRight, shownX) - shownX)), getHeight());
    }
    repaint();
}

// Puts the entry behind the end marker if there is one, so callers adding to a closed list must
// run sortSongs. The bar's child list does not own the marker; songs_ does.
void SongListBar::append(std::unique_ptr<Song> song) {
    addAndMakeVisible(*song);
    songs_.push_back(std::move(song));
}

void SongListBar::setSongs(const std::vector<std::unique_ptr<NerixDocument::Song>>& songs) {
    clearSongs();
    for (size_t i = 0; i < songs.size(); ++i) {
        // The last document entry becomes the end marker whatever name it carries, so three
        // entries give two songs. Only its start is used.
        if (i + 1 < songs.size()) {
            append(std::make_unique<Song>(songs[i]->name, songs[i]->artist, songs[i]->start));
        } else {
            auto end = std::make_unique<Song>();
            end->start = songs[i]->start;
            append(std::move(end));
        }
    }
    sortSongs();
    layoutSongs();
    updateJoinable();
    if (panel_ != nullptr) panel_->repaint();
}

std::vector<NerixDocument::Song> SongListBar::toDocumentSongs() const {
    std::vector<NerixDocument::Song> out;
    out.reserve(songs_.size());
    // Lengths are not written, as they follow from the starts; the end marker goes out as the last
    // entry, where setSongs expects it.
    for (const auto& s : songs_) out.emplace_back(s->getName(), s->getArtist(), s->start);
    return out;
}

void SongListBar::resetSongs() {
    auto end = std::make_unique<Song>();
    // Expects an empty list, since nothing here removes earlier songs. The end marker goes in
    // first, so that the song added at 0 spans the whole project.
    end->start = getProjectLength();
    append(std::move(end));
    splitAt(0);
    listeners_.call([this](Listener& l) { l.songListChanged(songs_); });
    updateJoinable();
}

void SongListBar::clearSongs() {
    // Each marker is detached from the bar before songs_ destroys it.
    for (auto& song : songs_) removeChildComponent(song.get());
    songs_.clear();
    joinable_ = false;
}

void SongListBar::sortSongs() {
    // The end marker sorts behind every song whatever its start. Songs with equal starts keep
    // their order of insertion.
    std::stable_sort(songs_.begin(), songs_.end(), [](const std::unique_ptr<Song>& a, const std::unique_ptr<Song>& b) {
        if (a->isEndMarker()) return false;
        return b->isEndMarker() || a->start < b->start;
    });
    // The end marker has to be in place before the lengths are computed, since the last song's
    // length is measured to it.
    ensureEndMarker();
    recomputeLengths();
}

void SongListBar::recomputeLengths() {
    // Starts 0 and 480000 with the end at 900000 and a total of 1000000 give lengths 480000,
    // 420000 and 100000; the end marker's length is the tail after the songs.
    const int64_t total = getProjectLength();
    for (size_t i = 0; i < songs_.size(); ++i)
        songs_[i]->length = (i + 1 < songs_.size() ? songs_[i + 1]->start : total) - songs_[i]->start;
}

void SongListBar::ensureEndMarker() {
    if (songs_.empty()) {
        append(std::make_unique<Song>());
        return;
    }
    if (songs_.back()->isEndMarker()) return;
    std::unique_ptr<Song> end;
    for (auto it = songs_.begin(); it != songs_.end(); ++it) {
        if ((*it)->isEndMarker()) {
            // Moved out before the erase, so the marker survives and remains a child of the bar.
            // The loop must stop then, as the erase invalidates the iterator.
            end = std::move(*it);
            songs_.erase(it);
            break;
        }
    }
    if (end == nullptr) {
        end = std::make_unique<Song>();
        addAndMakeVisible(*end);
    }
    // Uses the last song's stored length, because the lengths are recomputed only after this.
    end->start = songs_.back()->start + songs_.back()->length;
    songs_.push_back(std::move(end));
    listeners_.call([this](Listener& l) { l.songListChanged(songs_); });
    updateJoinable();
}

void SongListBar::updateLength(bool notify) {
    // An end that sat exactly at the old length follows the new one.
    for (auto& song : songs_)
        if (song->isEndMarker() && song->length == 0) song->start = getProjectLength();
    // Has to follow the loop above, which reads the end marker's length under the old total. With
    // a total of 500000 growing to 800000, an end at 500000 moves along, but one at 400000 stays.
    recomputeLengths();
    layoutSongs();
    if (notify) {
        listeners_.call([this](Listener& l) { l.songListChanged(songs_); });
        updateJoinable();
    }
}

// A single entry is the end marker alone, hence null below two entries.
SongListBar::Song* SongListBar::getFirstSong() const { return songs_.size() >= 2 ? songs_.front().get() : nullptr; }

SongListBar::Song* SongListBar::getLastSong() const {
    return songs_.size() >= 2 ? songs_[songs_.size() - 2].get() : nullptr;
}

SongListBar::Song* SongListBar::getSongBefore(const Song* song) const {
    for (size_t i = 1; i < songs_.size(); ++i)
        if (songs_[i].get() == song) return songs_[i - 1].get();
    return nullptr;
}

// For the last song this gives the end marker, which a drag of that song's right edge needs; for
// the end marker itself it gives null.
SongListBar::Song* SongListBar::getSongAfter(const Song* song) const {
    for (size_t i = 0; i + 1 < songs_.size(); ++i)
        if (songs_[i].get() == song) return songs_[i + 1].get();
    return nullptr;
}

int64_t SongListBar::getStartOfFirstSong() const { return songs_.empty() ? 0 : songs_.front()->start; }

int64_t SongListBar::getEndOfLastSong() const { return songs_.empty() ? 0 : songs_.back()->start; }

bool SongListBar::hasSongNamed(const juce::String& name) const {
    return std::any_of(songs_.begin(), songs_.end(), [&](const auto& s) { return s->getName() == name; });
}

bool SongListBar::isDraggingSongEdge() const {
    return std::any_of(songs_.begin(), songs_.end(), [](const auto& s) { return s->isDragging(); });
}

// Joining needs one unbroken run of at least two selected songs. Selecting 1 and 2 qualifies, 1
// and 3 does not: the second run returns early, with the flag still false.
void SongListBar::updateJoinable() {
    joinable_ = false;
    int count = 0;
    bool runEnded = false;
    for (const auto& song : songs_) {
        if (song->isEndMarker()) continue;
        if (song->selected) {
            if (runEnded) return;  // a second run
            ++count;
        } else if (count > 0) {
            runEnded = true;
        }
    }
    joinable_ = count > 1;
}

void SongListBar::notifySongListChanged() {
    listeners_.call([this](Listener& l) { l.songListChanged(songs_); });
    updateJoinable();
}

// The caller supplies the edge that moved, and the other one is read from the list.
void SongListBar::notifyPlayRangeStart(int64_t start) {
    const int64_t end = getEndOfLastSong();
    listeners_.call([start, end](Listener& l) { l.playRangeChanged(start, end); });
}

void SongListBar::notifyPlayRangeEnd(int64_t end) {
    const int64_t start = getStartOfFirstSong();
    listeners_.call([start, end](Listener& l) { l.playRangeChanged(start, end); });
}

// ---------------------------------------------------------------- edits

bool SongListBar::canSplitAt(int64_t p, bool recording) const {
    if (songs_.empty() || p < songs_.front()->start) return false;
    if (!recording && p > songs_.back()->start) return false;
    const int64_t second = sampleRate;
    for (const auto& song : songs_) {
        // Both ends count as inside, so a position on a boundary is judged by the earlier song.
        // While recording, only the part before p must last a second. Otherwise both parts must:
        // at 48000 Hz a song from 0 to 144000 can be split from 48000 to 96000.
        if (song->start <= p && p <= song->start + song->length) {
            if (p - song->start < second) return false;
            if (recording) return true;
            return song->start + song->length - p >= second;
        }
    }
    return false;
}

// Applies no limits of its own to p; canSplitAt holds them. The new song takes its artist and the
// base of its name from the song before it, or stays unnamed when it comes first.
void SongListBar::splitAt(int64_t p) {
    auto fresh = std::make_unique<Song>("---", juce::String(), p);
    // The raw pointer stays valid through the sort, which moves the owning pointers and not the
    // songs.
    Song* song = fresh.get();
    append(std::move(fresh));
    sortSongs();
    if (Song* before = getSongBefore(song)) {
        // Without a notification labelTextChanged does not run, so the split is not also reported
        // as a rename.
        song->title->setText(makeUniqueName(before->getName()), juce::dontSendNotification);
        song->artist = before->artist;
    } else {
        song->title->setText({}, juce::dontSendNotification);
        song->artist = {};
    }
    layoutSongs();
    if (panel_ != nullptr) panel_->repaint();
    listeners_.call([this](Listener& l) { l.songListChanged(songs_); });
    updateJoinable();
}

// Counts up from the number in the name until no song has the result. "Song 07" gives "Song 08",
// or "Song 09" if that is taken; "Intro" gives "Intro.1" and "Intro.3" gives "Intro.4". An empty
// name stays empty.
juce::String SongListBar::makeUniqueName(const juce::String& name) const {
    if (name.isEmpty()) return name;
    static const juce::String kPrefix = "Song";
    if (name.startsWith(kPrefix)) {
        const juce::String rest = name.substring(kPrefix.length()).trim();
        if (rest.isNotEmpty() && rest.containsOnly("0123456789")) {
            for (int64_t n = rest.getLargeIntValue() + 1;; ++n) {
                const juce::String candidate = kPrefix + juce::String::formatted(" %02lld", (long long)n);
                if (!hasSongNamed(candidate)) return candidate;
            }
        }
    }
    juce::String base = name;
    int64_t n = 0;
    const int dot = name.lastIndexOfChar('.');
    if (dot >= 0) {
        base = name.substring(0, dot);
        const juce::String tail = name.substring(dot);
        int value = 0;
        if (tail.containsOnly(".0123456789") && std::sscanf(tail.toRawUTF8(), ".%d", &value) == 1) n = value;
    }
    for (++n;; ++n) {
        const juce::String candidate = base + "." + juce::String(n);
        if (!hasSongNamed(candidate)) return candidate;
    }
}

void SongListBar::joinSelectedSongs() {
    bool previousSelected = false;
    for (auto it = songs_.begin(); it != songs_.end();) {
        Song* song = it->get();
        if (song->isEndMarker()) {
            ++it;
            continue;
        }
        // The first song of a run survives with its name and artist. previousSelected stays true
        // after an erase, so a run of three also shrinks to one, and sortSongs then stretches the
        // survivor up to the next start.
        if (song->selected && previousSelected) {
            removeChildComponent(song);
            it = songs_.erase(it);
            continue;
        }
        previousSelected = song->selected;
        ++it;
    }
    sortSongs();
    layoutSongs();
    if (panel_ != nullptr) panel_->repaint();
    listeners_.call([this](Listener& l) { l.songListChanged(songs_); });
    updateJoinable();
}

// Unlike getFirstSong and getLastSong, a list of one entry (an end marker
// read from a project without songs) counts that entry as the song, so its
// span up to the project length can still be cut.
const SongListBar::Song* SongListBar::getOuterSong(bool first) const {
    if (songs_.size() == 1) return songs_.front().get();
    return first ? getFirstSong() : getLastSong();
}

bool SongListBar::isInsideFirstSong(int64_t p) const {
    // Both bounds are excluded, so a trim cannot leave the song with zero length.
    const Song* first = getOuterSong(true);
    return first != nullptr && first->start < p && p < first->start + first->length;
}

bool SongListBar::isInsideLastSong(int64_t p) const {
    const Song* last = getOuterSong(false);
    return last != nullptr && last->start < p && p < last->start + last->length;
}

bool SongListBar::setStartOfFirstSong(int64_t p) {
    if (!isInsideFirstSong(p)) return false;
    songs_.front()->start = p;
    recomputeLengths();
    layoutSongs();
    notifySongListChanged();
    notifyPlayRangeStart(p);
    if (panel_ != nullptr) panel_->notifyEditFinished();
    return true;
}

bool SongListBar::setEndOfLastSong(int64_t p) {
    if (!isInsideLastSong(p)) return false;
    // The last entry is the end marker, so moving its start shortens the song before it and leaves
    // a longer tail.
    songs_.back()->start = p;
    recomputeLengths();
    layoutSongs();
    notifySongListChanged();
    notifyPlayRangeEnd(p);
    if (panel_ != nullptr) panel_->notifyEditFinished();
    return true;
}

// Before the first song this gives that song's start, and in the tail behind the songs the project
// length. Intervals are half-open, so a boundary belongs to the later entry. With starts 0 and
// 1000, the end at 3000 and a total of 5000, 500 gives 1000, 1000 gives -1 and 3500 gives 5000.
int64_t SongListBar::getNextSongStart(int64_t p) const {
    if (songs_.empty()) return p;
    if (p < songs_.front()->start) return songs_.front()->start;
    for (size_t i = 0; i < songs_.size(); ++i) {
        const Song& s = *songs_[i];
        if (s.start <= p && p < s.start + s.length) {
            if (s.isEndMarker()) return getProjectLength();
            if (i + 1 < songs_.size() && songs_[i + 1]->isEndMarker()) return -1;  // no next song
            return i + 1 < songs_.size() ? songs_[i + 1]->start : p;
        }
    }
    return p;
}

// Goes to the start of the current song, or to the one before when p is already at a start. Ahead
// of the first song it moves forward to that song's start.
int64_t SongListBar::getPreviousSongStart(int64_t p, bool playing) const {
    if (songs_.size() < 2) return 0;
    if (p < songs_.front()->start) return songs_.front()->start;
    const int64_t second = sampleRate;
    for (size_t i = 0; i < songs_.size(); ++i) {
        const Song& s = *songs_[i];
        // Playback moves on from a start at once, so its first second still counts as the start.
        // At 48000 Hz with songs at 0 and 480000, position 500000 gives 0 while playing and 480000
        // when stopped.
        if (p == s.start || (playing && p < s.start + second && p >= s.start))
            return i > 0 ? songs_[i - 1]->start : songs_.front()->start;
        if (s.start < p && p < s.start + s.length) return s.start;
    }
    return p;
}

}  // namespace Nerix
