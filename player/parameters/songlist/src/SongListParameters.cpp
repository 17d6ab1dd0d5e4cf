/*
 * Drives the song list page through named parameters. A write to one of them reaches a Listener,
 * which hands a job to hooks_.post; the job changes the page, filter, sort, selection or order of
 * the shown playlist and writes the outcome back as counts and row texts. The selection is held as
 * row Ids in selected_, so it stays with its songs when positions change, and a copy of their
 * positions under a mutex answers string-set reads. The rest of the state, such as selected_ and
 * sortState_, has no lock, so the poster has to run the jobs one at a time.
 */
#include <player/parameters/songlist/SongListParameters.h>

#include <player/app/params/ParameterBase.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>
#include <player/parameters/names/ParameterTable.h>
#include <player/parameters/names/ValueTexts.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iterator>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace Lumivex {

namespace N = ParameterName::SongListControl;

namespace {

constexpr char kField = '\x1E';
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

// The sort parameters with the column each stands for, in table order.
struct SortField {
    std::string_view parameter;
    int column;
};
// An entry's index is the field number that sortBy and applySort take, so the order here must
// match the cases of applySort, and index 0 must stay the play order because sortBy derives
// sortState_ from it. The column is compared with the playlist's stored sort column in
// selectPlaylist.
const SortField kSortFields[] = {
    {N::SortByPlayOrder, 2}, {N::SortByTitle, 20}, {N::SortByArtist, 23}, {N::SortByAlbum, 26},
    {N::SortByGenre, 30},    {N::SortByTime, 10},  {N::SortByFormat, 5},
};

// Named calls rather than a table of member-function pointers: in the
// sanitizer build a call through such a table reached the play-order sort
// whichever entry it held.
void applySort(LumivexPlaylist& playlist, int field, int order) {
    switch (field) {
        case 1: playlist.sortByTitle(order); break;
        case 2: playlist.sortByArtist(order); break;
        case 3: playlist.sortByAlbum(order); break;
        case 4: playlist.sortByGenre(order); break;
        case 5: playlist.sortByTime(order); break;
        case 6: playlist.sortByFormat(order); break;
        // Field 0, the play order, is handled here.
        default: playlist.sortByPlayOrder(order); break;
    }
}

}  // namespace

// Turns a parameter's callbacks into posted jobs. It holds the shared cell self_ rather than the
// object itself, because it stays with the parameter and can outlast the SongListParameters; the
// destructor sets the cell to null.
class SongListParameters::Listener final : public ParameterBase::Listener {
public:
    using Work = std::function<void(SongListParameters&, const ParameterValue&)>;
    Listener(std::shared_ptr<std::atomic<SongListParameters*>> self, Work work) : self_(std::move(self)), work_(std::move(work)) {}
    void valueWritten(ParameterBase&, const ParameterValue& written) override { post(written); }
    void stringSetReceived(ParameterBase&, std::vector<std::string>& strings) override {
        auto* list = self_->load();
        if (list == nullptr || !list->hooks_.post) return;
        // The strings are copied into the job, since the reference is only lent for the call, and
        // the cell is read again inside because the object may be gone by the time the job runs.
        list->hooks_.post([self = self_, strings] {
            auto* l = self->load();
            if (l == nullptr) return;
            for (const auto& text : strings) {
                int64_t position = 0;
                const auto end = text.data() + text.size();
                // The whole text has to be a number: "12" selects row 12, while "12a" and an empty
                // text are skipped. A negative number parses but is refused later by getRowIdAt.
                if (const auto r = std::from_chars(text.data(), end, position); r.ec == std::errc{} && r.ptr == end)
                    l->selectRow(position);
            }
            // One refill after the loop covers all the rows, instead of one for each string.
            l->refreshSongLines();
        });
    }
    void collectStringSet(ParameterBase&, std::vector<std::string>& out) override {
        // Answered from the copy: the library is not read on this thread.
        if (auto* list = self_->load()) {
            // The lock covers only the copy; updateSelectedRowsCopy takes the same mutex to
            // replace it.
            std::lock_guard lock(list->selectedRowsMutex_);
            out.insert(out.end(), list->selectedRows_.begin(), list->selectedRows_.end());
        }
    }

private:
    void post(ParameterValue value) {
        auto* list = self_->load();
        // Three kinds of write end here: those made before a poster is set, those to a parameter
        // attached without work, and those setOwnInt makes on this very thread. Comparing thread
        // ids lets a write from another thread through even while setOwnInt is running.
        if (list == nullptr || !list->hooks_.post || !work_ || list->ownWriter_.load() == std::this_thread::get_id())
            return;
        list->hooks_.post([self = self_, work = work_, value = std::move(value)] {
            if (auto* target = self->load()) work(*target, value);
        });
    }
    std::shared_ptr<std::atomic<SongListParameters*>> self_;
    Work work_;
};

// The lambdas attached here do not run inside the write but as jobs, with the value that was
// written. Other parameters are read when the job runs, so they may have moved on since.
SongListParameters::SongListParameters(LXParameterManager& registry, CommandManager& commands,
                                       CommandManager::TextLookup lookup, Hooks hooks)
    : registry_(registry), commands_(commands), lookup_(std::move(lookup)), hooks_(std::move(hooks)),
      self_(std::make_shared<std::atomic<SongListParameters*>>(this)) {
    using P = SongListParameters;
    using V = const ParameterValue&;
    attach(N::NumOfSongList, [](P& s, V v) {
        // The rows are made first, up to a bound, and then given their names.
        s.createRows(1, v.asInt());
        s.refreshSongListLines(v.asInt());
    });
    attach(N::SelectedSongList, [](P& s, V v) { s.selectPlaylist(0, v.asInt()); });
    attach(N::NumOfDiskPlayList, [](P& s, V v) {
        s.createRows(2, v.asInt());
        s.refreshDiskPlaylistLines(v.asInt());
    });
    attach(N::SelectedDiskPlayList, [](P& s, V v) { s.selectPlaylist(1, v.asInt()); });
    attach(N::NumOfSong, [](P& s, V v) {
        const int64_t window = s.value(N::WindowSize);
        // The last offset that still fills the window: 25 songs in a window of 10 give 15, and
        // fewer songs than rows give 0.
        s.setMaximum(N::LineOffset, std::max<int64_t>(v.asInt() - window, 0));
        s.fillSongLines(s.value(N::LineOffset), window);
    });
    attach(N::LineOffset, [](P& s, V v) {
        if (!s.settingLineOffset_) s.fillSongLines(v.asInt(), s.value(N::WindowSize));
    });
    attach(N::WindowSize, [](P& s, V v) { s.setWindowSize(v.asInt()); });
    attach(N::CurrentSong, [](P& s, V v) {
        // The host makes the song current (its own listener); the row is selected here.
        if (v.asInt() >= 0 && s.getRowIdAt(v.asInt())) s.setInt(N::SetSelectedSong, v.asInt());
    });
    attach(N::SetSelectedSong, [](P& s, V v) {
        s.clearSelection();
        // selectRow recomputes the flags only when it adds a song, so a position without one would
        // otherwise leave the flags of the old selection standing.
        s.canCombine_ = s.canChannelLink_ = false;
        s.selectRow(v.asInt());
        s.refreshSongLines();
    });
    attach(N::AddSelectedSong, [](P& s, V v) {
        s.selectRow(v.asInt());
        s.refreshSongLine(v.asInt());
        // Puts the value back to -1, so that the parameter holds no row between two requests.
        if (auto* p = s.registry_.getParameter(N::AddSelectedSong))
            p->initialise(p->getKind(), ParameterValue::fromInt(-1), ParameterValue::fromInt(kIntMax),
                          ParameterValue::fromInt(-1));
    });
    attach(N::AddSelectedSongSet, nullptr);  // strings arrive through the listener's own slots
    attach(N::DelSelectedSong, [](P& s, V v) {
        s.deselectRow(v.asInt());
        // Needed here because deselectRow, unlike selectRow, leaves the flags and the copied
        // positions to its caller.
        s.updateSelectionFlags();
        s.refreshSongLine(v.asInt());
    });
    attach(N::MoveSelectedSong, [](P& s, V v) { s.moveSelection(v.asInt()); });
    for (int field = 0; field < 7; ++field)
        attach(kSortFields[field].parameter, [field](P& s, V v) { s.sortBy(field, v.asInt() != 0); });
    attach(N::SearchKeyword, [](P& s, V v) {
        s.applySearch(s.value(N::SearchType), v.asString());
        s.refreshAfterContentChange();
    });
    attach(N::AddToPlaylist, [](P& s, V v) { s.addSelectionToPlaylist(v.asInt()); });
    // A change of type filters again with the keyword already stored, so the two parameters may be
    // written in either order.
    attach(N::SearchType, [](P& s, V v) {
        auto* keyword = s.registry_.getParameter(N::SearchKeyword);
        s.applySearch(v.asInt(), keyword != nullptr ? keyword->getValue().asString() : std::string());
        s.refreshAfterContentChange();
    });
}

// The listeners keep their own share of the cell, so it outlives this object; from here on they
// and the jobs still queued read null and do nothing.
SongListParameters::~SongListParameters() { *self_ = nullptr; }

void SongListParameters::attach(std::string_view name,
                                std::function<void(SongListParameters&, const ParameterValue&)> work) {
    // A name the registry does not hold is skipped without an error, and its work is dropped.
    if (auto* parameter = registry_.getParameter(name)) parameter->addOwnedListener(new Listener(self_, std::move(work)));
}

// A missing parameter reads as 0, which callers cannot tell from a stored 0.
int SongListParameters::value(std::string_view name) const {
    auto* parameter = registry_.getParameter(name);
    return parameter != nullptr ? parameter->getValue().asInt() : 0;
}

// Clamping to -1 .. 2^31-1 before the cast keeps a large 64-bit count from wrapping to a negative
// number. The lower end is -1 because CurrentSong uses it for "no row".
void SongListParameters::setInt(std::string_view name, int64_t v) {
    if (auto* parameter = registry_.getParameter(name))
        parameter->setValue(ParameterValue::fromInt(static_cast<int32_t>(std::clamp<int64_t>(v, -1, kIntMax))));
}

// Writes a value without this class's own Listener reacting to it: Listener::post runs within the
// write and finds its own thread marked. Listeners of other kinds are not held back by the mark.
void SongListParameters::setOwnInt(std::string_view name, int64_t v) {
    ownWriter_ = std::this_thread::get_id();
    setInt(name, v);
    ownWriter_ = std::thread::id{};
}

// Only the upper end is capped, so callers pass 0 or more. An unchanged maximum is not written
// again.
void SongListParameters::setMaximum(std::string_view name, int64_t v) {
    auto* parameter = registry_.getParameter(name);
    if (parameter != nullptr && parameter->getMaximum().asInt() != v)
        parameter->setMaximum(ParameterValue::fromInt(static_cast<int32_t>(std::min(v, kIntMax))));
}

// The undo entry gets the looked-up text, or the key itself when there is no lookup or it finds
// nothing.
bool SongListParameters::perform(juce::UndoableAction* action, const char* transactionKey) {
    auto name = lookup_ ? lookup_(transactionKey) : juce::String();
    if (name.isEmpty()) name = transactionKey;
    return commands_.performAction(action, true, name, false);
}

// ---- the shown playlist ----

bool SongListParameters::isDiskPlayListSelected() const { return value(N::IsDiskPlayList) == 1; }

// The library is the first playlist of its group, so index 0 means it only while the disc group is
// not shown.
bool SongListParameters::isLibrarySelected() const {
    return !isDiskPlayListSelected() && value(N::SelectedSongList) == 0;
}

// Resolves the shown playlist anew from the parameters on each call, so it follows a write to them
// at once. The result is null without a group or with an index outside it, and callers have to
// check for that.
LumivexPlaylist* SongListParameters::getCurrentPlaylist() const {
    auto& playlists = PlaylistManager::getInstance();
    const bool disc = isDiskPlayListSelected();
    auto* group = disc ? playlists.getDiscGroup() : playlists.getLibraryGroup();
    const int index = value(disc ? N::SelectedDiskPlayList : N::SelectedSongList);
    return group != nullptr && index >= 0 && index < group->getNumPlaylists() ? group->getPlaylist(index) : nullptr;
}

std::optional<uint64_t> SongListParameters::getRowIdAt(int64_t position) const {
    auto* playlist = getCurrentPlaylist();
    // The sign is checked before the cast, as a negative position would turn into a huge unsigned
    // offset.
    if (playlist == nullptr || position < 0) return std::nullopt;
    std::vector<LumivexPlaylistRecord> rows;
    // Reads a page of one row, so the position counts in the order now shown, with sort and filter
    // applied.
    playlist->selectPage(rows, 1, static_cast<uint64_t>(position));
    if (rows.empty()) return std::nullopt;
    return rows.front().Id;
}

void SongListParameters::selectPlaylist(int group, int index) {
    const bool switched = value(N::IsDiskPlayList) != group;
    // Has to come before getCurrentPlaylist, which reads this parameter to choose the group.
    if (switched) setInt(N::IsDiskPlayList, group);
    if (auto* keyword = registry_.getParameter(N::SearchKeyword)) keyword->setValue(ParameterValue::fromString(""));
    auto* playlist = getCurrentPlaylist();
    int64_t count = 0;
    if (playlist != nullptr) {
        // Clearing the keyword above takes effect through a posted job, which may run only after
        // this method; the filter is therefore removed directly, so that the count below covers
        // the whole playlist.
        clearSearchFilter();
        count = static_cast<int64_t>(playlist->countRowsWhere());
    }
    clearSelection();
    updateSelectionFlags();
    // One last index serves both groups, so the switch must count as well: going from library
    // playlist 1 to disc playlist 1 leaves the index equal. Choosing the same playlist again keeps
    // the page where it was; a different one starts at the top.
    const bool changed = index != lastSelectedPlaylistIndex_ || switched;
    setNumOfSong(count, changed ? 0 : value(N::LineOffset));
    if (playlist != nullptr) {
        const int column = playlist->getSortColumn();
        for (int field = 0; field < 7; ++field)
            if (kSortFields[field].column == column) {
                // The stored sort, applied here and shown to the browser.
                sortBy(field, playlist->getSortDirection() != 0);
                // Written as an own value, because the sort has just been applied and the listener
                // would run it a second time.
                setOwnInt(kSortFields[field].parameter, playlist->getSortDirection() != 0 ? 1 : 0);
            }
    }
    lastSelectedPlaylistIndex_ = index;
    updateSelectedRowsCopy();
    notifyPlayOrder(true);
}

// ---- paging ----

void SongListParameters::setNumOfSong(int64_t count, int64_t lineOffset) {
    // Expects the count for the shown filter and pulls the offset back into range. With a window
    // of 10 at offset 15, a search that leaves 6 songs gives a largest offset of 0, so LineOffset
    // goes to 0 before the count becomes 6.
    const int64_t window = value(N::WindowSize);
    const int64_t maxOffset = count > window ? count - window : 0;
    lineOffset = std::min(lineOffset, maxOffset);
    setMaximum(N::LineOffset, maxOffset);
    if (lineOffset != value(N::LineOffset)) {
        settingLineOffset_ = true;
        setInt(N::LineOffset, lineOffset);
        settingLineOffset_ = false;
    }
    // Written last: the job behind this parameter fills the page from LineOffset, which must be
    // right by then.
    setInt(N::NumOfSong, count);
}

// Returns true only when the number of songs differs from the published one; without a playlist it
// is false.
bool SongListParameters::refreshSongCount() {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr) return false;
    const auto count = static_cast<int64_t>(playlist->countRowsWhere());
    const bool changed = count != value(N::NumOfSong);
    if (changed) setNumOfSong(count, value(N::LineOffset));
    // Done even for an equal count, since the selected songs may stand at other positions.
    updateSelectedRowsCopy();
    if (changed) notifyPlayOrder(true);
    return changed;
}

void SongListParameters::refreshAfterContentChange() {
    // A new count refills the window through its own listener; the same
    // count with other songs behind it (another keyword with as many hits, a
    // renamed song) must refill it here, or the page keeps the old texts.
    // Rows whose text is unchanged are not sent again.
    if (!refreshSongCount()) refreshSongLines();
}

void SongListParameters::refreshSongLines() { fillSongLines(value(N::LineOffset), value(N::WindowSize)); }

void SongListParameters::fillSongLines(int64_t offset, int64_t count) {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr || count <= 0 || offset < 0) return;
    std::vector<LumivexPlaylistRecord> rows;
    playlist->selectPage(rows, static_cast<uint64_t>(count), static_cast<uint64_t>(offset));
    const bool hide = isLibrarySelected();
    // Stops at the rows createRows has made, which keeps a huge count from adding parameters here.
    // Rows past the last song keep their old text: with 6 songs in a window of 10, rows 6 to 9 are
    // left alone and NumOfSong tells the reader how many are valid.
    for (size_t i = 0; i < rows.size() && static_cast<int64_t>(i) < createdSongLines_; ++i)
        rowParameter(SongListRows::SongLine, static_cast<uint32_t>(i))
            ->setValue(ParameterValue::fromString(makeSongLineText(rows[i], hide)));
}

void SongListParameters::refreshSongLine(int64_t position) {
    const int64_t offset = value(N::LineOffset), window = value(N::WindowSize);
    auto* playlist = getCurrentPlaylist();
    // Only a position inside the window has a row to update; at offset 15 with a window of 10,
    // position 17 is row 2 and position 25 is none.
    if (playlist == nullptr || position < offset || position >= offset + window) return;
    std::vector<LumivexPlaylistRecord> rows;
    playlist->selectPage(rows, 1, static_cast<uint64_t>(position));
    if (!rows.empty())
        rowParameter(SongListRows::SongLine, static_cast<uint32_t>(position - offset))
            ->setValue(ParameterValue::fromString(makeSongLineText(rows.front(), isLibrarySelected())));
}

void SongListParameters::setWindowSize(int64_t size) {
    // Must come before the fill, which writes no further than the rows created so far.
    createRows(0, size);
    setMaximum(N::LineOffset, std::max<int64_t>(value(N::NumOfSong) - size, 0));
    fillSongLines(value(N::LineOffset), size);
}

void SongListParameters::createRows(int kind, int64_t count) {
    // Kind 0 is the songs, 1 the song lists and 2 the disc playlists. The reference lets the loop
    // advance the member counter itself, so each row is made once and none is removed: windows of
    // 10, 5 and then 12 create rows 0 to 9, nothing, and rows 10 and 11.
    auto& created = kind == 0 ? createdSongLines_ : kind == 1 ? createdSongListLines_ : createdDiskLines_;
    const auto rows = kind == 0 ? SongListRows::SongLine
                      : kind == 1 ? SongListRows::SongListLine
                                  : SongListRows::DiskPlayListLine;
    // The count can come straight from a page, so it is capped before the loop makes a parameter
    // for each number.
    count = std::min(count, kind == 0 ? kMostSongRows : kMostPlaylistRows);
    for (; created < count; ++created) rowParameter(rows, static_cast<uint32_t>(created));
}

std::string SongListParameters::makeSongLineText(const LumivexPlaylistRecord& record, bool hidePlayOrder) const {
    bool current = false;
    if (hooks_.currentSong) {
        const auto [playlist, rowId] = hooks_.currentSong();
        // The Id alone does not decide: the host's song must also belong to the playlist being
        // shown.
        current = playlist != nullptr && playlist == getCurrentPlaylist() && rowId == record.Id;
    }
    std::string text;
    // A text from a tag or a file name never forges a field: control
    // characters (the separators among them) become spaces.
    const auto add = [&text](std::string_view field, bool last = false) {
        // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter would be
        // negative, compare as less than 0x20 and turn into spaces.
        for (char c : field) text.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
        if (!last) text.push_back(kField);
    };
    add(selected_.count(record.Id) != 0 ? "1" : "0");
    add(current ? "1" : "0");
    add(record.LinkError ? "1" : "0");
    // The field is blanked rather than left out, because readers find fields by counting
    // separators and the title has to stay at index 4.
    add(hidePlayOrder ? std::string(" ") : std::to_string(record.PlayOrder));
    add(record.Title);
    // TotalTime's hours, minutes and seconds, as "h:mm:ss" or "m:ss".
    const auto length = record.getTotalTimeSeconds();
    // 3725 seconds split into 1, 62 % 60 = 2 and 5, giving "1:02:05"; 187 seconds split into 0, 3
    // and 7, giving "3:07".
    add(formatTimeText(length / 3600, length / 60 % 60, static_cast<float>(length % 60), 1));
    add(record.Artist);
    add(record.Album);
    add(record.Genre);
    add(record.FileFormat, true);
    return text;
}

// ---- playlists ----

void SongListParameters::updateNumOfSongList() {
    auto* group = PlaylistManager::getInstance().getLibraryGroup();
    // A new count creates and names the rows through its listener. A rename leaves the count
    // unchanged, and refreshPlaylists serves that case.
    setInt(N::NumOfSongList, group != nullptr ? group->getNumPlaylists() : 0);
}

void SongListParameters::updateNumOfDiskPlayList() {
    auto* group = PlaylistManager::getInstance().getDiscGroup();
    setInt(N::NumOfDiskPlayList, group != nullptr ? group->getNumPlaylists() : 0);
}

void SongListParameters::refreshPlaylists() { refreshSongListLines(value(N::NumOfSongList)); }

void SongListParameters::refreshDiskPlaylists() { refreshDiskPlaylistLines(value(N::NumOfDiskPlayList)); }

void SongListParameters::refreshSongListLines(int64_t count) { refreshPlaylistLines(0, count); }

void SongListParameters::refreshDiskPlaylistLines(int64_t count) { refreshPlaylistLines(1, count); }

void SongListParameters::refreshPlaylistLines(int group, int64_t count) {
    auto& playlists = PlaylistManager::getInstance();
    PlaylistGroup* playlistGroup = group == 0 ? playlists.getLibraryGroup() : playlists.getDiscGroup();
    const auto rows = group == 0 ? SongListRows::SongListLine : SongListRows::DiskPlayListLine;
    // The library keeps its table's name; the page shows it in the user's language.
    // So does the playlist the program makes for its recordings.
    const auto text = [this](const char* key) {
        const juce::String found = lookup_ ? lookup_(key) : juce::String();
        return found != key ? found.toStdString() : std::string();  // a table without the text gives the key back
    };
    const std::string library = text("SongList_Library"), recording = text("Recording_Recording");
    // Bounded by the group's real size as well, since the count may be a number written by a page.
    for (int64_t i = 0; playlistGroup != nullptr && i < count && i < playlistGroup->getNumPlaylists(); ++i) {
        LumivexPlaylist* playlist = playlistGroup->getPlaylist(static_cast<int>(i));
        std::string name = playlist->getTableName();
        // Only the library group has translated names: its first playlist, and the one whose table
        // name is kRecordingPlaylistName. Without a translation the table name stays.
        if (group == 0 && i == 0 && !library.empty()) name = library;
        else if (group == 0 && name == kRecordingPlaylistName && !recording.empty()) name = recording;
        rowParameter(rows, static_cast<uint32_t>(i))->setValue(ParameterValue::fromString(name));
    }
}

std::string SongListParameters::getSongLineName(uint32_t n) { return songListRowName(SongListRows::SongLine, n); }

std::string SongListParameters::getSongListLineName(uint32_t n) {
    return songListRowName(SongListRows::SongListLine, n);
}

std::string SongListParameters::getDiskPlayListLineName(uint32_t n) {
    return songListRowName(SongListRows::DiskPlayListLine, n);
}

// Callers use the result without a null check, so this must yield a parameter for any row number
// they pass.
LXParameter* SongListParameters::rowParameter(SongListRows rows, uint32_t n) {
    const std::string name = rows == SongListRows::SongLine       ? getSongLineName(n)
                             : rows == SongListRows::SongListLine ? getSongListLineName(n)
                                                                  : getDiskPlayListLineName(n);
    return ensureTextParameter(registry_, name);
}

// ---- selection ----

void SongListParameters::selectRow(int64_t position) {
    // insert reports whether the Id was new, so selecting a song twice, or a position without a
    // song, skips the costly recomputation of the flags.
    if (const auto id = getRowIdAt(position); id && selected_.insert(*id).second) updateSelectionFlags();
}

void SongListParameters::deselectRow(int64_t position) {
    if (const auto id = getRowIdAt(position)) selected_.erase(*id);
}

// Empties only the set; the flags and the copied positions remain until updateSelectionFlags runs.
void SongListParameters::clearSelection() { selected_.clear(); }

void SongListParameters::selectAll() {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr) return;
    // Emptied first so that songs hidden by the current filter do not remain selected.
    selected_.clear();
    playlist->selectVisibleRowIds(selected_);
    updateSelectionFlags();
    refreshSongLines();
}

void SongListParameters::invertSelection() {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr) return;
    std::set<uint64_t> visible, inverted;
    playlist->selectVisibleRowIds(visible);
    // set_difference needs both ranges sorted, which std::set provides, and an output apart from
    // its inputs. With visible {1, 2, 3} and selected {2, 9} the result is {1, 3}: the hidden song
    // 9 leaves the selection too.
    std::set_difference(visible.begin(), visible.end(), selected_.begin(), selected_.end(),
                        std::inserter(inverted, inverted.end()));
    selected_ = std::move(inverted);
    updateSelectionFlags();
    refreshSongLines();
}

void SongListParameters::updateSelectionFlags() {
    // Reset first, so that each early return below leaves both flags false.
    canCombine_ = canChannelLink_ = false;
    updateSelectedRowsCopy();
    auto* playlist = getCurrentPlaylist();
    if (selected_.size() < 2 || playlist == nullptr) return;
    LumivexPlaylistRecord first;
    if (!playlist->selectById(first, *selected_.begin())) return;
    canCombine_ = true;
    // The others are compared with the song of the lowest Id only, and the loop ends at the first
    // one that does not fit or can no longer be read.
    for (auto id = std::next(selected_.begin()); id != selected_.end() && canCombine_; ++id) {
        LumivexPlaylistRecord other;
        if (!playlist->selectById(other, *id)) {
            canCombine_ = false;
            return;
        }
        canCombine_ = first.isCombinableWith(other);
    }
    // Linking takes mono songs in pairs: four combinable mono songs qualify, three do not.
    canChannelLink_ = canCombine_ && first.NumChannels == 1 && selected_.size() % 2 == 0;
}

void SongListParameters::collectSelectedRows(std::vector<std::string>& out) const {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr || selected_.empty()) return;
    std::vector<uint64_t> ids;
    // The Ids come in the shown order, so an index is a row position. With T05, T03, T01 shown and
    // T01 and T03 selected, the output is "1", "2".
    playlist->selectRowIds(ids, true);
    for (size_t i = 0; i < ids.size(); ++i)
        if (selected_.count(ids[i]) != 0) out.push_back(std::to_string(i));
}

void SongListParameters::updateSelectedRowsCopy() {
    std::vector<std::string> rows;
    // Built before the lock is taken, so a thread reading the copy waits only for the move and not
    // for the playlist query.
    collectSelectedRows(rows);
    std::lock_guard lock(selectedRowsMutex_);
    selectedRows_ = std::move(rows);
}

// ---- sorting and searching ----

void SongListParameters::sortBy(int field, bool descending) {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr) return;
    applySort(*playlist, field, descending ? 1 : 0);
    refreshSongLines();
    // 0 is play order ascending, 1 play order descending and 2 any other column; moveSelection
    // relies on this to turn a row into a play order.
    sortState_ = field == 0 ? (descending ? 1 : 0) : 2;
    // The selected Ids are the same after a sort, but their positions are not.
    updateSelectedRowsCopy();
    notifyPlayOrder(false);
}

void SongListParameters::notifyPlayOrder(bool reshuffle) {
    if (hooks_.playOrderChanged) hooks_.playOrderChanged(getCurrentPlaylist(), reshuffle);
    publishCurrentRow();
}

void SongListParameters::publishCurrentRow() {
    // The current song keeps its row number only while the shown order stays:
    // after a sort, a search, an import or another playlist the page would
    // otherwise take another song's row for the current one.
    int64_t row = -1;
    auto* shown = getCurrentPlaylist();
    // Without the hook the pair is null and 0, which counts as no current song and leaves the row
    // at -1.
    if (const auto [playlist, rowId] = hooks_.currentSong ? hooks_.currentSong() : std::pair<LumivexPlaylist*, uint64_t>{};
        shown != nullptr && playlist == shown && rowId != 0) {
        std::vector<uint64_t> ids;
        shown->selectRowIds(ids, true);
        if (const auto it = std::find(ids.begin(), ids.end(), rowId); it != ids.end()) row = it - ids.begin();
    }
    if (row == value(N::CurrentSong)) return;
    // Only the number changes, not the song: its row is not selected again,
    // and the host is asked for nothing.
    const ParameterBase::ReportScope report;
    // An ordinary write would make the CurrentSong listener set SetSelectedSong, which replaces
    // the whole selection with this one row.
    setOwnInt(N::CurrentSong, row);
}

void SongListParameters::applySearch(int kind, const std::string& keyword) { setFilter(kind, keyword, true); }

void SongListParameters::clearSearchFilter() {
    if (auto* playlist = getCurrentPlaylist()) playlist->setSearchText("");
}

void SongListParameters::reapplySearch() {
    auto* keyword = registry_.getParameter(N::SearchKeyword);
    // Passes false because the filter is the one already in force before a move.
    setFilter(value(N::SearchType), keyword != nullptr ? keyword->getValue().asString() : std::string(), false);
}

// A new filter changes the songs of the play order (reshuffle); the same
// filter applied again after a move only reorders them.
void SongListParameters::setFilter(int kind, const std::string& keyword, bool reshuffle) {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr) return;
    switch (kind) {
        case 1: playlist->setTitleFilter(keyword); break;
        case 2: playlist->setArtistFilter(keyword); break;
        case 3: playlist->setAlbumFilter(keyword); break;
        default: playlist->setSearchText(keyword); break;
    }
    notifyPlayOrder(reshuffle);
}

// ---- edits ----

void SongListParameters::moveSelection(int64_t target) {
    auto* playlist = getCurrentPlaylist();
    // A row position gives a play order only while the list is sorted by play order, so other
    // sorts are refused, as is the library. The count is taken with the filter still on, so a
    // search that shows a single song refuses the move too.
    if (playlist == nullptr || playlist == PlaylistManager::getInstance().getLibraryPlaylist() || sortState_ == 2 ||
        selected_.empty() || playlist->countRowsWhere() <= 1)
        return;
    clearSearchFilter();  // play orders count over the whole playlist
    const uint64_t total = playlist->countRows();
    const uint64_t t = std::min(static_cast<uint64_t>(target), total);
    // Play orders start at 1, and a descending list counts from the end. With 10 songs and target
    // 3, ascending gives 4 and descending gives 10 - 3 + 1 = 8, so the songs land before play
    // order 8.
    const auto newPlayOrder = static_cast<int64_t>(sortState_ == 0 ? t + 1 : total - t + 1);
    perform(new PermutateAction(playlist, selected_, newPlayOrder), "Action_RearrangeSongs");
    // Puts back the filter removed above, before the page and the copied positions are read again.
    reapplySearch();
    refreshSongLines();
    updateSelectedRowsCopy();
}

void SongListParameters::addSelectionToPlaylist(int index) {
    auto& playlists = PlaylistManager::getInstance();
    // The index leaves out the library, which is playlist 0 of the group. With the library and two
    // more playlists the count is 3: index 1 means playlist 2, and index 2 is refused.
    if (index < 0 || index + 1 >= playlists.getFirstGroupPlaylistCount()) return;
    auto* target = playlists.getLibraryGroupPlaylist(index + 1);
    perform(new AddSongAction(getCurrentPlaylist(), target, selected_), "Action_AddAudioFiles");
}

bool SongListParameters::removeSelectedSongs() {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr) return false;
    // The action gets its own list of Ids, since the selection is cleared right after, even when
    // the action reports failure.
    const bool done = perform(new RemoveSongAction(playlist, {selected_.begin(), selected_.end()}),
                              "Action_RemoveSongs");
    clearSelection();
    updateSelectionFlags();
    refreshAfterContentChange();
    return done;
}

bool SongListParameters::cropSelectedSongs() {
    auto* playlist = getCurrentPlaylist();
    if (playlist == nullptr) return false;
    std::vector<uint64_t> others;
    // Collects the Ids to remove, not those to keep, so an empty selection puts all of them on the
    // list. The selection itself stays, as its songs remain in the playlist.
    for (const auto id : playlist->selectAllRowIds())
        if (selected_.count(id) == 0) others.push_back(id);
    const bool done = perform(new RemoveSongAction(playlist, others), "Menu_Item_CropSongs");
    refreshAfterContentChange();
    return done;
}

}  // namespace Lumivex
