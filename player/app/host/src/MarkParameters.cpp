/*
 * Connects the mark parameters to the marks of the current song. A parameter change reaches a
 * listener, which posts the work through a hook; the work edits marks or selection and then
 * rebuilds the mark list parameter. Marks live in one of two places: in recordingMarks_ while the
 * transport is busy, where they are edited directly, and otherwise in the song's markers text,
 * which is changed through undoable actions. During input monitoring there are none. The selection
 * holds indices into the ascending mark list, so an edit that shifts marks must also reset it.
 * follow() compares the host's state with what was last shown and refreshes on a difference.
 */
#include <player/app/host/MarkParameters.h>

#include <player/app/support/RecDateTime.h>
#include <player/library/LibraryRecords.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ValueTexts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Lumivex {

namespace N = ParameterName;

namespace {
// Used when no device rate is known, so that conversions between seconds and samples never get a
// rate of zero.
constexpr double kRateWithoutDevice = 44100.0;
}

// Adapts parameter notifications to MarkParameters. The parameter owns the listener and may
// outlive the MarkParameters object, so the listener holds a shared cell with a pointer to it; the
// destructor sets that cell to null.
class MarkParameters::Listener final : public ParameterBase::Listener {
public:
    Listener(std::shared_ptr<MarkParameters*> owner, std::function<void(MarkParameters&, ParameterBase&)> work)
        : owner_(std::move(owner)), work_(std::move(work)) {}
    void valueChanged(ParameterBase& p) override { run(p); }
    void triggered(ParameterBase& p) override { run(p); }
    // "Mark/AddSelectSet": each string an index to add to the selection.
    void stringSetReceived(ParameterBase&, std::vector<std::string>& strings) override {
        MarkParameters* self = *owner_;
        if (self == nullptr) return;
        // The strings are copied into the closure because it may run after this call has returned.
        // The owner is looked up again inside, since it can be destroyed between posting and
        // running.
        self->hooks_.post([owner = owner_, strings] {
            if (MarkParameters* m = *owner) {
                for (const auto& s : strings) {
                    char* end = nullptr;
                    const long long index = std::strtoll(s.c_str(), &end, 10);
                    // Strings without a leading number are skipped, as are negative indices; text
                    // after the digits is ignored, so "12x" selects 12.
                    if (end != s.c_str() && index >= 0) m->selectMark(index);
                }
                // One rebuild after the loop covers the whole set.
                m->updateMarkList();
            }
        });
    }

private:
    void run(ParameterBase& p) {
        MarkParameters* self = *owner_;
        if (self == nullptr || !work_) return;
        // The work is copied but the parameter is captured by reference: it must still exist when
        // the closure runs, and the value read is the one it has then, not the one it had when
        // posted.
        self->hooks_.post([owner = owner_, work = work_, &p] {
            if (MarkParameters* m = *owner) work(*m, p);
        });
    }
    std::shared_ptr<MarkParameters*> owner_;
    std::function<void(MarkParameters&, ParameterBase&)> work_;
};

MarkParameters::MarkParameters(CLXHost& host, LibraryCatalogue& catalogue, CommandManager& commands,
                               LXParameterManager& registry, CommandManager::TextLookup lookup, Hooks hooks)
    : host_(host), catalogue_(catalogue), commands_(commands), registry_(registry), lookup_(std::move(lookup)),
      hooks_(std::move(hooks)), self_(std::make_shared<MarkParameters*>(this)) {
    // Each attach binds one parameter name to one action. Handlers that change the selection
    // directly call updateMarkList themselves; the methods named here do it on their own.
    const auto intOf = [](ParameterBase& p) { return static_cast<int64_t>(p.getValue().asInt()); };
    attach(N::Mark::SelectSingle, [=](MarkParameters& m, ParameterBase& p) { m.selectSingle(intOf(p)); });
    attach(N::Mark::SelectAll, [](MarkParameters& m, ParameterBase&) { m.selectAll(); });
    attach(N::Mark::AddSelect, [=](MarkParameters& m, ParameterBase& p) {
        if (intOf(p) >= 0) m.selectMark(intOf(p));
        m.updateMarkList();
    });
    attach(N::Mark::Deselect, [=](MarkParameters& m, ParameterBase& p) {
        m.deselectMark(intOf(p));
        m.updateMarkList();
    });
    attach(N::Mark::DeselectAll, [](MarkParameters& m, ParameterBase&) {
        m.selection_.clear();
        m.updateMarkList();
    });
    attach(N::Mark::LotateAll, [](MarkParameters& m, ParameterBase&) { m.invertSelection(); });
    attach(N::Mark::Add, [](MarkParameters& m, ParameterBase&) { m.addMark(); });
    attach(N::Mark::Remove, [](MarkParameters& m, ParameterBase&) { m.removeSelectedMarks(); });
    attach(N::Mark::RemoveAll, [](MarkParameters& m, ParameterBase&) { m.removeAllMarks(); });
    attach(N::Mark::ChangeCurrentMarkTime,
           [](MarkParameters& m, ParameterBase& p) { m.changeSelectedMarkTime(p.getValue().asString()); });
    attach(N::Mark::MarkList, [=](MarkParameters& m, ParameterBase& p) { m.chooseListItem(static_cast<int>(intOf(p))); });
    // The set of indices is a string set: its own listener (the selection arrives whole).
    if (auto* p = registry_.getParameter(N::Mark::AddSelectSet)) p->addOwnedListener(new Listener(self_, {}));
}

// Disarms the listeners still held by parameters and the work still waiting to run; both test this
// pointer before using it.
MarkParameters::~MarkParameters() { *self_ = nullptr; }

void MarkParameters::attach(std::string_view name, std::function<void(MarkParameters&, ParameterBase&)> work) {
    // Owned by the parameter; after this object is gone the listener does nothing.
    if (auto* p = registry_.getParameter(name)) p->addOwnedListener(new Listener(self_, std::move(work)));
}

// Falls back to the key itself when there is no lookup or it yields an empty text, so an action
// always has a name.
juce::String MarkParameters::text(const char* key) const {
    const juce::String localised = lookup_ ? lookup_(key) : juce::String();
    return localised.isNotEmpty() ? localised : juce::String(key);
}

LumivexPlaylist* MarkParameters::hostPlaylist() const { return catalogue_.playlistOf(host_.getCurrentPlaylist()); }

uint64_t MarkParameters::hostRowId() const {
    // Clamped before the cast: a key of -1 would otherwise become the largest unsigned Id.
    return static_cast<uint64_t>(std::max<int64_t>(host_.getCurrentSongKey(), 0));
}

double MarkParameters::deviceRate() const {
    const double rate = hooks_.deviceSampleRate ? hooks_.deviceSampleRate() : 0.0;
    return rate > 0 ? rate : kRateWithoutDevice;
}

bool MarkParameters::perform(juce::UndoableAction* action, const juce::String& name) {
    return commands_.performAction(action, true, name, false);
}

std::vector<int64_t> MarkParameters::parseMarks(const std::string& markersText) {
    // The library's reading of the Markers text, in ascending order.
    auto marks = parseMarkerList(markersText);
    // Selection indices, list names and the nearest-mark search refer to this order, whatever
    // order the text is in.
    std::sort(marks.begin(), marks.end());
    return marks;
}

// The one place that decides which marks count at present: none while monitoring, recordingMarks_
// while the transport is busy, else those parsed from the current song's record.
std::vector<int64_t> MarkParameters::currentMarks() const {
    if (host_.isInputMonitoring()) return {};
    if (host_.isTransportBusy()) return recordingMarks_;
    const auto& record = host_.getCurrentSongRecord();
    if (host_.getCurrentSongKey() == 0 || !record) return {};
    return parseMarks(record->markers);
}

// Builds one list entry of four fields separated by the character 0x1e: place on the bar, selected
// flag, name and time. For position 441000 at 44100 Hz in a song of 40 seconds, seconds is 10 and
// the place "0.250"; index 0 is named "M001".
std::string MarkParameters::makeListItem(int64_t position, double sampleRate, double totalSeconds, bool selected,
                                         int index) {
    const double seconds = sampleRate > 0 ? static_cast<double>(position) / sampleRate : 0.0;
    // A song without a known length has no place for its marks on the bar.
    const double place = totalSeconds > 0 ? seconds / totalSeconds : 0.0;
    char placeText[32], name[16];
    std::snprintf(placeText, sizeof placeText, "%1.3f", place);
    std::snprintf(name, sizeof name, "M%03d", index + 1);
    return std::string(placeText) + '\x1e' + (selected ? "1" : "0") + '\x1e' + name + '\x1e' +
           formatTimeFromSeconds(seconds, 0);
}

// Rebuilds the list parameter from the present marks and selection. Positions, rate and total
// length must come from the same source: the device rate and the recording limit while the
// transport is busy, the song's own rate and length otherwise.
void MarkParameters::updateMarkList() {
    auto* list = registry_.getParameter(N::Mark::MarkList);
    if (list == nullptr) return;
    std::vector<int64_t> positions;
    double total = 0.0, rate = kRateWithoutDevice;
    if (host_.isInputMonitoring()) {
        // Monitoring drops both marks and selection, so marks from an earlier recording are not
        // carried into the next one.
        recordingMarks_.clear();
        selection_.clear();
    } else if (host_.isTransportBusy()) {
        positions = recordingMarks_;
        total = hooks_.recordingLimitSeconds ? hooks_.recordingLimitSeconds() : 0.0;
        rate = deviceRate();
    } else {
        if (host_.getCurrentSongKey() == 0 || !host_.getCurrentSongRecord()) {
            // Without a song the list is empty with a range of 0 to -1 and the value -1; the
            // selection is left alone.
            list->setList({}, ParameterValue::fromInt(0), ParameterValue::fromInt(-1), ParameterValue::fromInt(-1));
            return;
        }
        positions = currentMarks();
        total = host_.getSongLengthSeconds();
        rate = host_.getCurrentSongSampleRate();
    }
    std::vector<std::string> items;
    items.reserve(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        items.push_back(makeListItem(positions[i], rate, total, selection_.count(static_cast<int64_t>(i)) != 0,
                                     static_cast<int>(i)));
    // The list's value can name only one mark, so it is -1 when none or several are selected. The
    // flag inside each item still shows the full selection.
    const int chosen = selection_.size() == 1 ? static_cast<int>(*selection_.begin()) : -1;
    list->setList(items, ParameterValue::fromInt(0), ParameterValue::fromInt(static_cast<int32_t>(items.size()) - 1),
                  ParameterValue::fromInt(chosen));
}

void MarkParameters::selectSingle(int64_t index) {
    selection_.clear();
    // A negative index just clears the selection.
    if (index >= 0) selection_.insert(index);
    updateMarkList();
}

void MarkParameters::selectAll() {
    if (host_.isInputMonitoring()) return;
    const auto count = static_cast<int64_t>(currentMarks().size());
    for (int64_t i = 0; i < count; ++i) selection_.insert(i);
    updateMarkList();
}

void MarkParameters::invertSelection() {
    const auto count = static_cast<int64_t>(currentMarks().size());
    for (int64_t i = 0; i < count; ++i)
        if (!selection_.erase(i)) selection_.insert(i);
    updateMarkList();
}

// Start state for a newly shown song: no recording marks, and index 0 selected whether or not the
// song has a mark.
void MarkParameters::resetMarkSelection() {
    selection_.clear();
    recordingMarks_.clear();
    selection_.insert(0);
    updateMarkList();
}

void MarkParameters::addMark() {
    if (host_.isInputMonitoring()) return;
    if (host_.isTransportBusy()) {
        const int64_t position = secondsToSamples(static_cast<uint32_t>(deviceRate()), host_.getCurrentPosition());
        // Inserting at the lower bound keeps the marks ascending, and a mark already at this
        // position is not added twice. With marks at 100 and 300, position 200 goes in at index 1
        // and becomes the sole selection.
        const auto at = std::lower_bound(recordingMarks_.begin(), recordingMarks_.end(), position);
        if (at != recordingMarks_.end() && *at == position) return;
        const auto index = at - recordingMarks_.begin();
        recordingMarks_.insert(at, position);
        selection_ = {index};
        updateMarkList();
        return;
    }
    if (host_.getCurrentSongKey() == 0 || !host_.getCurrentSongRecord()) return;
    // Stored marks count samples at the song's rate, not the device's, so the position is
    // converted with the former.
    const int64_t position =
        secondsToSamples(static_cast<uint32_t>(host_.getCurrentSongSampleRate()), host_.getCurrentPosition());
    auto* action = new AddMarkerAction(hostPlaylist(), hostRowId(), position);
    // The inserted index is asked for only after the action has succeeded; on failure the
    // selection stays as it was.
    if (perform(action, text("Action_AddMark"))) selection_ = {action->getInsertedIndex()};
    updateMarkList();
}

void MarkParameters::removeSelectedMarks() {
    if (host_.isInputMonitoring()) return;
    if (host_.isTransportBusy()) {
        // The set is ordered, so checking its largest index against the size covers the others
        // too. If that one is out of range nothing is erased, though the selection is still
        // cleared below. Erasing runs from the highest index down because each erase shifts the
        // marks behind it: for {1, 3} mark 3 goes first and index 1 stays valid.
        if (!selection_.empty() && *selection_.rbegin() < static_cast<int64_t>(recordingMarks_.size()))
            for (auto it = selection_.rbegin(); it != selection_.rend(); ++it)
                recordingMarks_.erase(recordingMarks_.begin() + *it);
    } else if (host_.getCurrentSongKey() != 0) {
        perform(new RemoveMarkerAction(hostPlaylist(), hostRowId(), selection_), text("Action_RemoveMarks"));
    }
    selection_.clear();
    updateMarkList();
}

// Recorded marks are emptied directly and cannot be undone here; for a stored song an action built
// without indices does the work.
void MarkParameters::removeAllMarks() {
    if (host_.isInputMonitoring()) return;
    if (host_.isTransportBusy())
        recordingMarks_.clear();
    else if (host_.getCurrentSongKey() != 0)
        perform(new RemoveMarkerAction(hostPlaylist(), hostRowId()), text("Action_RemoveMarks"));
    selection_.clear();
    updateMarkList();
}

// Turns typed time into samples at the rate of whichever mark list is active. Whatever stands
// before the first digit is dropped, so "-1:30" is read as "1:30"; text without a digit or that
// does not parse gives position 0.
int64_t MarkParameters::markTimeToSamples(const std::string& timeText) const {
    // The time starts at its first digit (the field may carry a sign or blanks).
    const auto first = timeText.find_first_of("0123456789");
    double seconds = 0.0;
    if (first != std::string::npos && !parseTimeString(std::string_view(timeText).substr(first), seconds))
        seconds = 0.0;
    const double rate = host_.isTransportBusy() ? deviceRate() : host_.getCurrentSongSampleRate();
    return secondsToSamples(static_cast<uint32_t>(rate), seconds);
}

void MarkParameters::changeSelectedMarkTime(const std::string& timeText) {
    if (host_.isInputMonitoring()) return;
    auto* list = registry_.getParameter(N::Mark::MarkList);
    // The mark to move is the list's own value. updateMarkList sets that to -1 unless exactly one
    // mark is selected, and a negative index changes nothing below.
    const int index = list != nullptr ? list->getValue().asInt() : -1;
    int64_t position = markTimeToSamples(timeText);
    if (host_.isTransportBusy()) {
        const double limit = hooks_.recordingLimitSeconds ? hooks_.recordingLimitSeconds() : 0.0;
        // A limit of 0 or less means no upper bound for the position.
        if (limit > 0) position = std::min(position, secondsToSamples(static_cast<uint32_t>(deviceRate()), limit));
        if (index < 0 || index >= static_cast<int>(recordingMarks_.size())) return;
        // The mark is taken out before the search, so the index found fits the remaining marks.
        // Moving index 0 of 100, 200, 300 to 250 leaves 200 and 300, and the mark goes back in at
        // index 1. If another mark already has that position nothing is inserted, which keeps
        // positions unique.
        recordingMarks_.erase(recordingMarks_.begin() + index);
        const auto at = std::lower_bound(recordingMarks_.begin(), recordingMarks_.end(), position);
        auto place = at - recordingMarks_.begin();
        if (at != recordingMarks_.end() && *at == position) place = index;
        else recordingMarks_.insert(at, position);
        selection_ = {place};
    } else {
        if (host_.getCurrentSongKey() == 0 || index < 0) return;
        const auto length =
            static_cast<int64_t>(host_.getSongLengthSeconds() * host_.getCurrentSongSampleRate());
        // Keeps the mark within the song. The inner max guards clamp, whose upper bound must not
        // be below its lower one, against a negative length.
        position = std::clamp<int64_t>(position, 0, std::max<int64_t>(length, 0));
        const juce::String name = text("Action_Change").replace("%1", text("ChangeTarget_MarkTime"));
        auto* action = new ChangeMarkerAction(index, hostPlaylist(), hostRowId(), position);
        selection_.clear();
        // The order may change with the move, so the new index is taken from the action; if it
        // fails or reports a negative index, nothing stays selected.
        if (perform(action, name) && action->getResultIndex() >= 0) selection_ = {action->getResultIndex()};
    }
    updateMarkList();
}

// Selects the entry and, when a stored song has a player, moves playback to that mark. A mark at
// sample 88200 in a 44100 Hz song is located at 2.0 seconds. While the transport is busy only the
// selection changes.
void MarkParameters::chooseListItem(int index) {
    if (host_.isInputMonitoring()) return;
    if (index >= 0) selection_ = {index};
    updateMarkList();
    if (index < 0 || host_.isTransportBusy() || host_.getCurrentPlayer() == nullptr) return;
    const auto marks = currentMarks();
    const double rate = host_.getCurrentSongSampleRate();
    if (static_cast<size_t>(index) < marks.size() && rate > 0)
        host_.locate(static_cast<double>(marks[static_cast<size_t>(index)]) / rate);
}

// Selects the mark closest to the playing position without moving playback. The strict comparison
// lets the earlier mark win when two are equally near.
void MarkParameters::selectReachedMark() {
    const auto marks = currentMarks();
    const double rate = host_.getCurrentSongSampleRate();
    if (marks.empty() || rate <= 0) return;
    const double position = host_.getCurrentPosition();
    // The mark nearest the position (the player stands on it, give or take a sample).
    size_t nearest = 0;
    for (size_t i = 1; i < marks.size(); ++i)
        if (std::abs(static_cast<double>(marks[i]) / rate - position) <
            std::abs(static_cast<double>(marks[nearest]) / rate - position))
            nearest = i;
    selectSingle(static_cast<int64_t>(nearest));
}

// Can be called repeatedly: it does nothing while song, mode and markers text match what was last
// shown. The modes are 2 for monitoring, 1 for a busy transport and 0 otherwise.
void MarkParameters::follow() {
    const std::pair<int, int64_t> song{host_.getCurrentPlaylist(), host_.getCurrentSongKey()};
    const int mode = host_.isInputMonitoring() ? 2 : host_.isTransportBusy() ? 1 : 0;
    const auto& record = host_.getCurrentSongRecord();
    const std::string marks = record ? record->markers : std::string();
    // A change of song is taken up only in mode 0. One that happens in another mode is noticed on
    // return to 0, where the reset also discards the recording marks.
    if (song != shownSong_ && mode == 0) {
        shownSong_ = song;
        shownMarks_ = marks;
        shownMode_ = mode;
        resetMarkSelection();
        return;
    }
    if (mode != shownMode_ || marks != shownMarks_) {
        shownMode_ = mode;
        shownMarks_ = marks;
        // Indices of marks that are gone are no longer selected.
        const auto count = static_cast<int64_t>(currentMarks().size());
        // With three marks left, a selection of {1, 4} becomes {1}.
        selection_.erase(selection_.lower_bound(count), selection_.end());
        updateMarkList();
    }
}

}  // namespace Lumivex
