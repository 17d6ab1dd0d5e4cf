/*
 * Undoable steps on playlists: moving rows, composing a recording date or time, and creating,
 * renaming or removing a playlist. Constructors gather the input, perform makes the change and
 * keeps what undo needs to reverse it: the former places, the name the playlist was really given,
 * or the removed rows. So undo depends on an earlier perform that succeeded. Create, rename and
 * remove find their playlist by name in the library group when they are undone. Exceptions from
 * storing rows are logged and become a false result.
 */
#include <player/parameters/actions/UndoableActions.h>

#include <algorithm>

namespace Lumivex {

// ---- reordering ----

PermutateAction::PermutateAction(LumivexPlaylist* playlist, const std::set<uint64_t>& selectedRowIds, int64_t target)
    : UndoableActionBase(playlist) {
    const auto rows = playlist != nullptr ? static_cast<int64_t>(playlist->countRows()) : 0;
    // One past the last row is a valid target and means the end of the list: with 5 rows the
    // target may be 1 to 6.
    targetPlayOrder_ = std::clamp<int64_t>(target, 1, rows + 1);
    if (playlist == nullptr) return;
    for (const auto rowId : selectedRowIds) {
        LumivexPlaylistRecord record;
        if (playlist->selectById(record, rowId)) selectedPlayOrders_.insert(static_cast<int64_t>(record.PlayOrder));
    }
    if (selectedPlayOrders_.empty()) return;
    // Rows outside the span from the first to the last affected place keep their numbers, so
    // perform and undo read and store this range alone. Selecting 2 and 3 with target 5 gives the
    // range 2 to 5.
    firstPlayOrder_ = std::min(*selectedPlayOrders_.begin(), targetPlayOrder_);
    lastPlayOrder_ = std::max(*selectedPlayOrders_.rbegin(), targetPlayOrder_);
}

void PermutateAction::refreshSongList(LumivexPlaylist* playlist) const {
    if (playlist == manager().getCurrentPlaylist()) manager().songListNotifier().trigger();
}

bool PermutateAction::perform() {
    auto* playlist = getPlaylist();
    // The library's own order cannot change, and a move only means something
    // while the list shows the play order.
    if (playlist == nullptr || playlist == manager().getLibraryPlaylist() || selectedPlayOrders_.empty() ||
        playlist->getSortColumn() != 2)
        return false;
    std::vector<LumivexPlaylistRecord> rows;
    if (!playlist->selectPlayOrderRange(rows, static_cast<uint64_t>(firstPlayOrder_),
                                        static_cast<uint64_t>(lastPlayOrder_)) ||
        rows.empty())
        return false;
    // The selection lands in front of the row now at the target, and each group keeps its inner
    // order. Moving 2 and 3 to target 5 makes before {4}, selected {2, 3} and after {5}, so the
    // new sequence is 4, 2, 3, 5. The pointers refer into rows, which must not grow or be
    // reordered until the numbering is done.
    std::vector<LumivexPlaylistRecord*> before, selected, after;
    for (auto& row : rows) {
        const auto order = static_cast<int64_t>(row.PlayOrder);
        if (selectedPlayOrders_.count(order) != 0)
            selected.push_back(&row);
        else if (order < targetPlayOrder_)
            before.push_back(&row);
        else
            after.push_back(&row);
    }
    std::vector<int64_t> previous;
    int64_t next = firstPlayOrder_;
    for (auto* list : {&before, &selected, &after})
        for (auto* row : *list) {
            // Noted in the new sequence: entry i is the old place of the row that now stands at
            // firstPlayOrder_ + i. The example above yields {4, 2, 3, 5}.
            previous.push_back(static_cast<int64_t>(row->PlayOrder));
            row->PlayOrder = static_cast<uint64_t>(next++);
        }
    try {
        playlist->store(rows);
    } catch (const std::exception& error) {
        logLibraryError("moving songs", error);
        return false;
    }
    // Kept only after the store went through, so a failed perform leaves the earlier undo data as
    // it was.
    previousPlayOrders_ = std::move(previous);
    refreshSongList(playlist);
    return true;
}

bool PermutateAction::undo() {
    auto* playlist = getPlaylist();
    if (playlist == nullptr || playlist == manager().getLibraryPlaylist()) return false;
    std::vector<LumivexPlaylistRecord> rows;
    // Old places are matched to rows by index, which needs the range in ascending PlayOrder and as
    // many rows as perform moved. If the count differs, nothing is written.
    if (!playlist->selectPlayOrderRange(rows, static_cast<uint64_t>(firstPlayOrder_),
                                        static_cast<uint64_t>(lastPlayOrder_)) ||
        rows.size() != previousPlayOrders_.size())
        return false;
    for (size_t i = 0; i < rows.size(); ++i) rows[i].PlayOrder = static_cast<uint64_t>(previousPlayOrders_[i]);
    try {
        playlist->store(rows);
    } catch (const std::exception& error) {
        logLibraryError("moving songs back", error);
        return false;
    }
    refreshSongList(playlist);
    return true;
}

// ---- recording date and time ----

namespace {

void composeRecDateTime(LumivexPlaylistRecord& record, bool isTime, const std::array<std::optional<int32_t>, 3>& p) {
    if (isTime)
        record.setRecTime(p[0], p[1], p[2]);
    else
        record.setRecDate(p[0], p[1], p[2]);
}

SongFieldSetAction<std::string>::Setter recSetter(bool isTime) {
    return fieldSetter(isTime ? &LumivexPlaylistRecord::RecTime : &LumivexPlaylistRecord::RecDate);
}
SongFieldSetAction<std::string>::Getter recGetter(bool isTime) {
    return fieldGetter(isTime ? &LumivexPlaylistRecord::RecTime : &LumivexPlaylistRecord::RecDate);
}

}  // namespace

RecDateTimeSetAction::RecDateTimeSetAction(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds,
                                           bool isTime)
    : SongFieldSetAction(playlist, rowIds, recSetter(isTime), recGetter(isTime), {}), isTime_(isTime) {
    // The base class starts with an empty value; this replaces it with what the still untouched
    // parts compose to.
    recompose();
}

RecDateTimeSetAction::RecDateTimeSetAction(LumivexPlaylist* playlist, uint64_t rowId, bool isTime)
    : RecDateTimeSetAction(playlist, std::vector<uint64_t>{rowId}, isTime) {}

void RecDateTimeSetAction::setRecDateTimePart(std::optional<int32_t> value, int index) {
    // An index outside 0 to 2 is ignored and leaves the value unchanged.
    if (index < 0 || index > 2) return;
    parts_[static_cast<size_t>(index)] = value;
    recompose();
}

// Composes into a blank record so that the record's own setters do the formatting, then hands the
// resulting text to the base class as the new value for the songs.
void RecDateTimeSetAction::recompose() {
    LumivexPlaylistRecord fresh;
    composeRecDateTime(fresh, isTime_, parts_);
    setNewValue(isTime_ ? fresh.RecTime : fresh.RecDate);
}

// ---- playlists ----

CreatePlaylistAction::CreatePlaylistAction(std::string name) : UndoableActionBase(nullptr), name_(std::move(name)) {}

bool CreatePlaylistAction::perform() {
    auto* group = manager().getLibraryGroup();
    auto* made = group != nullptr ? group->createPlaylist(name_) : nullptr;
    if (made == nullptr) return false;
    // The group may settle on another name than the one asked for. Keeping the real one lets undo
    // remove the right playlist and a redo ask for the same name.
    name_ = made->getTableName();
    manager().selectPlaylist(made);
    return true;
}

bool CreatePlaylistAction::undo() {
    auto* group = manager().getLibraryGroup();
    return group != nullptr && group->removePlaylist(name_);
}

RenamePlaylistAction::RenamePlaylistAction(LumivexPlaylist* playlist, std::string newName)
    : UndoableActionBase(playlist), newName_(std::move(newName)) {}

bool RenamePlaylistAction::perform() {
    auto* playlist = getPlaylist();
    if (playlist == nullptr) return false;
    auto given = manager().renamePlaylist(playlist, newName_);
    if (given.empty()) return false;
    // undo searches for the playlist under this name, so it must be the one the manager returned,
    // not the one requested. An empty return means the rename failed.
    newName_ = std::move(given);
    return true;
}

bool RenamePlaylistAction::undo() {
    auto* group = manager().getLibraryGroup();
    const int index = group != nullptr ? group->findPlaylistIndex(newName_) : -1;
    if (index < 0) return false;
    return !manager().renamePlaylist(group->getPlaylist(index), playlistName_).empty();
}

RemovePlaylistAction::RemovePlaylistAction(std::string name) : UndoableActionBase(nullptr), name_(std::move(name)) {}

bool RemovePlaylistAction::perform() {
    auto* group = manager().getLibraryGroup();
    const int index = group != nullptr ? group->findPlaylistIndex(name_) : -1;
    // Index 0 is the library itself.
    if (index <= 0) return false;
    // The rows are read on the first successful pass and reused by a redo. They have to be in hand
    // before the playlist goes, since undo has no other source for them.
    if (!saved_) {
        try {
            group->getPlaylist(index)->selectAllRecords(savedRecords_);
        } catch (const std::exception& error) {
            logLibraryError("reading the playlist \"" + name_ + "\"", error);
            // A read that failed part way may have left some rows here; saved_ stays false, so the
            // next perform reads again.
            savedRecords_.clear();
            return false;
        }
        saved_ = true;
    }
    return group->removePlaylist(name_);
}

bool RemovePlaylistAction::undo() {
    auto* group = manager().getLibraryGroup();
    auto* made = group != nullptr ? group->createPlaylist(name_) : nullptr;
    if (made == nullptr) return false;
    try {
        made->store(savedRecords_);
    } catch (const std::exception& error) {
        // No half-restored playlist stays behind.
        logLibraryError("restoring the playlist \"" + name_ + "\"", error);
        group->removePlaylist(made->getTableName());
        return false;
    }
    return true;
}

}  // namespace Lumivex
