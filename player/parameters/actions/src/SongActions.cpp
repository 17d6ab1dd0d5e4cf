/*
 * Undoable changes to songs: editing their markers, removing them, adding them to a playlist and
 * importing files. Marker actions share applyToSong, which loads a record, lets modify or revert
 * change it and writes it back. Removal and import keep full records so that the opposite step can
 * rebuild the rows, and they move the player off a row before it is deleted. An import runs as a
 * queued job; its hooks report song ids and the end position into a mutex-guarded object that undo
 * reads later.
 */
#include <player/parameters/actions/UndoableActions.h>

#include <player/parameters/actions/CommandManager.h>

#include <player/app/params/LXParameterManager.h>
#include <player/ui/ProgressDialogs.h>

#include <shared/support/CZRTResource.h>

#include <algorithm>
#include <optional>

namespace Lumivex {

namespace {

// Marker indices used by the actions refer to this ascending order, whatever order the text has.
// Duplicates are kept here, unlike in markSetOf.
std::vector<int64_t> marksOf(const LumivexPlaylistRecord& record) {
    auto positions = parseMarkerList(record.Markers);
    std::sort(positions.begin(), positions.end());
    return positions;
}

void writeMarks(LumivexPlaylistRecord& record, const std::vector<int64_t>& positions) {
    record.Markers = formatMarkerList(positions);
}

void writeMarks(LumivexPlaylistRecord& record, const std::set<int64_t>& positions) {
    writeMarks(record, std::vector<int64_t>(positions.begin(), positions.end()));
}

// For the revert methods, which look for positions by value and need no index. Equal positions
// collapse into one, and writing the set back gives ascending order.
std::set<int64_t> markSetOf(const LumivexPlaylistRecord& record) {
    const auto list = parseMarkerList(record.Markers);
    return {list.begin(), list.end()};
}

}  // namespace

// ---- one song ----

SongModifyActionBase::SongModifyActionBase(LumivexPlaylist* playlist, uint64_t rowId)
    : UndoableActionBase(playlist), songId_(playlist != nullptr ? playlist->getSongIdById(rowId) : 0),
      rowId_(rowId) {}

// Runs modify when forward is true and revert otherwise. Either may return false to refuse, and
// then nothing is written. The player gets the new markers only after the update succeeded.
bool SongModifyActionBase::applyToSong(bool forward) {
    auto* playlist = getPlaylist();
    if (playlist == nullptr) return false;
    // The returned object lives until the function ends, so it spans the read, the change and the
    // write as one unit.
    const auto hold = manager().holdLibrary();
    LumivexPlaylistRecord record;
    // A disc playlist row is addressed by its row id. Otherwise the library's record is loaded by
    // SongID, even when the action was started from another playlist.
    const bool found = isDiscPlaylistAction() ? playlist->selectById(record, rowId_)
                                              : manager().getLibraryPlaylist()->selectFirst(record, songId_);
    if (!found || !(forward ? modify(record) : revert(record))) return false;
    if (!manager().updateSong(playlist, record, true)) return false;
    auto* host = manager().getHost();
    if (host != nullptr && affectsCurrentSong()) {
        // Outside disc playlists the song counts as current from whichever playlist it is playing,
        // because the SongID is compared. An id of 0 matches nothing.
        const bool current = isDiscPlaylistAction()
                                 ? host->getCurrentPlaylist() == playlist && host->getCurrentSongRowId() == rowId_
                                 : songId_ != 0 && host->getCurrentSongId() == songId_;
        if (current) host->applySongMarkers(record);
    }
    return true;
}

AddMarkerAction::AddMarkerAction(LumivexPlaylist* playlist, uint64_t rowId, int64_t position)
    : SongModifyActionBase(playlist, rowId), position_(position) {}

// Keeps the list sorted and without a second marker at the same position. Adding 200 to {100, 300}
// finds place 1 and gives {100, 200, 300} with insertedIndex_ 1; adding 300 is refused.
bool AddMarkerAction::modify(LumivexPlaylistRecord& record) {
    auto positions = marksOf(record);
    const auto place = std::lower_bound(positions.begin(), positions.end(), position_);
    if (place != positions.end() && *place == position_) return false;
    insertedIndex_ = static_cast<int>(place - positions.begin());
    positions.insert(place, position_);
    writeMarks(record, positions);
    return true;
}

// Erases by position rather than by insertedIndex_, so the result does not depend on how many
// markers precede it now. A marker that is gone makes the undo fail without a write.
bool AddMarkerAction::revert(LumivexPlaylistRecord& record) {
    auto positions = markSetOf(record);
    if (positions.erase(position_) == 0) return false;
    writeMarks(record, positions);
    return true;
}

ChangeMarkerAction::ChangeMarkerAction(int markIndex, LumivexPlaylist* playlist, uint64_t rowId, int64_t newPosition)
    : SongModifyActionBase(playlist, rowId), markIndex_(markIndex), newPosition_(newPosition),
      resultIndex_(markIndex) {}

// Moving a marker can change its index, since the old position is taken out before the new place
// is searched. In {100, 200, 300}, moving index 0 to 250 leaves {200, 300}, finds place 1 and
// gives {200, 250, 300} with resultIndex_ 1.
bool ChangeMarkerAction::modify(LumivexPlaylistRecord& record) {
    auto positions = marksOf(record);
    if (markIndex_ < 0 || markIndex_ >= static_cast<int>(positions.size())) return false;
    oldPosition_ = positions[static_cast<size_t>(markIndex_)];
    positions.erase(positions.begin() + markIndex_);
    const auto place = std::lower_bound(positions.begin(), positions.end(), newPosition_);
    // A marker moved onto another one merges with it: index 0 of {100, 200, 300} moved to 300
    // leaves {200, 300}. The flag tells revert that 300 belonged to another marker and must stay.
    mergedWithExisting_ = place != positions.end() && *place == newPosition_;
    if (mergedWithExisting_) {
        resultIndex_ = static_cast<int>(place - positions.begin());
    } else {
        resultIndex_ = static_cast<int>(place - positions.begin());
        positions.insert(place, newPosition_);
    }
    writeMarks(record, positions);
    return true;
}

bool ChangeMarkerAction::revert(LumivexPlaylistRecord& record) {
    auto positions = markSetOf(record);
    // An old position that is occupied again, or a moved marker that is missing, refuses the undo.
    // The set is a local copy, so an early return leaves the record untouched.
    if (!positions.insert(oldPosition_).second) return false;
    if (!mergedWithExisting_ && positions.erase(newPosition_) == 0) return false;
    writeMarks(record, positions);
    return true;
}

RemoveMarkerAction::RemoveMarkerAction(LumivexPlaylist* playlist, uint64_t rowId, std::set<int64_t> selectedIndices)
    : SongModifyActionBase(playlist, rowId), removeAll_(false), selectedIndices_(std::move(selectedIndices)) {}

RemoveMarkerAction::RemoveMarkerAction(LumivexPlaylist* playlist, uint64_t rowId)
    : SongModifyActionBase(playlist, rowId), removeAll_(true) {}

bool RemoveMarkerAction::modify(LumivexPlaylistRecord& record) {
    auto positions = marksOf(record);
    if (removeAll_) {
        if (positions.empty()) return false;  // nothing to take back
        removedPositions_ = positions;
        record.Markers.clear();
        return true;
    }
    // The indices are an ordered set, so checking the smallest and the largest covers the ones
    // between. One index out of range rejects the whole removal.
    if (selectedIndices_.empty() || *selectedIndices_.begin() < 0 ||
        *selectedIndices_.rbegin() >= static_cast<int64_t>(positions.size()))
        return false;
    // perform may run again after an undo; positions left from the earlier run would be counted
    // twice in revert.
    removedPositions_.clear();
    for (const auto index : selectedIndices_) removedPositions_.push_back(positions[static_cast<size_t>(index)]);
    // Erased from the highest index down, so the lower indices stay valid. With {10, 20, 30, 40}
    // and indices 0 and 2, 30 goes first and then 10, leaving {20, 40}; going upwards, index 2
    // would hit 40.
    for (auto index = selectedIndices_.rbegin(); index != selectedIndices_.rend(); ++index)
        positions.erase(positions.begin() + *index);
    writeMarks(record, positions);
    return true;
}

bool RemoveMarkerAction::revert(LumivexPlaylistRecord& record) {
    auto positions = markSetOf(record);
    const auto before = positions.size();
    positions.insert(removedPositions_.begin(), removedPositions_.end());
    // The size falls short when a removed position is already in the list again, and the undo is
    // then refused before writing. Putting 10 and 30 back into {20, 40} must give four entries.
    if (positions.size() != before + removedPositions_.size()) return false;
    writeMarks(record, positions);
    return true;
}

// ---- removing songs ----

namespace {

// The browser's progress window while songs are removed or put back: open
// from the first message until the object goes, whatever the outcome. It
// offers no button: a removal is one step that is not cancelled.
class RemovalProgress {
public:
    RemovalProgress(const char* titleKey, const char* messageKey) {
        // Without the program's parameters (a tool, a test) nothing is shown.
        auto* registry = LXParameterManager::getInstanceIfExists();
        if (registry == nullptr) return;
        dialog_.emplace(*registry);
        // The message and the zero progress are set before the window is shown, so it does not
        // open with stale contents.
        report(text(messageKey), 0.0);
        dialog_->show(text(titleKey));
    }
    // Closes the window on every way out of the caller, including the early returns in perform and
    // undo.
    ~RemovalProgress() {
        if (!dialog_) return;
        if (dialog_->progress) dialog_->progress->setValue(ParameterValue::fromFloat(1.0f));
        if (dialog_->showWindow) dialog_->showWindow->setValue(ParameterValue::fromInt(0));
    }
    // A copy would close the shared window when it is destroyed, while the original still reports
    // to it.
    RemovalProgress(const RemovalProgress&) = delete;
    RemovalProgress& operator=(const RemovalProgress&) = delete;

    void report(const std::string& message, double fraction) {
        if (!dialog_) return;
        setParameterStringValue(*dialog_, message);
        if (dialog_->progress) dialog_->progress->setValue(ParameterValue::fromFloat(static_cast<float>(fraction)));
    }
    // The per-song message: the localised text and, on a line of its own, the song's title.
    void reportSong(const char* key, const std::string& title, size_t done, size_t total) {
        // With done 1 of total 4 the bar stands at 0.25; a total of 0 gives 0 instead of a
        // division by zero.
        report(text(key) + "\n" + title, total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0);
    }
    static std::string text(const char* key) {
        auto* strings = CZRTSingleton<CZRTResource>::peekInstance();
        const juce::String localised = strings != nullptr ? strings->getString(key) : juce::String();
        // A key without a translation, or a missing resource object, shows the key itself, so the
        // message is not blank.
        return localised.isNotEmpty() ? localised.toStdString() : std::string(key);
    }

private:
    std::optional<CommonProgressDialog> dialog_;
};

}  // namespace

RemoveSongAction::RemoveSongAction(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds)
    : UndoableActionBase(playlist) {
    if (playlist == nullptr) return;
    const bool inLibrary = playlist == manager().getLibraryPlaylist();
    for (const auto rowId : rowIds) {
        LumivexPlaylistRecord record;
        // The library is keyed by SongID and other playlists by PlayOrder, the only way to tell
        // two rows of the same song apart. perform turns the keys back into row ids at each run.
        // Rows that cannot be found are left out.
        if (playlist->selectById(record, rowId)) keys_.insert(inLibrary ? record.SongID : record.PlayOrder);
    }
}

// Call this before the rows are deleted, as the host has to find a surviving neighbour while they
// still exist. Nothing happens if the playlist is not the current one, and the selection is left
// alone when the current row itself survives.
void UndoableActionBase::moveCurrentSongAwayFrom(LumivexPlaylist* playlist,
                                                 const std::vector<uint64_t>& removedRowIds) {
    auto* host = manager().getHost();
    if (host == nullptr || host->getCurrentPlaylist() != playlist) return;
    const auto current = host->getCurrentSongRowId();
    const auto survivor = host->findSurvivingSongId(removedRowIds);
    if (survivor != current) host->selectSong(playlist, survivor);
}

// Reads every affected record first, moves the player away, then deletes. The undo data in the
// members is replaced only after the deletion succeeded. In the library the song also leaves the
// other playlists, so its places there are noted as well.
bool RemoveSongAction::perform() {
    auto* playlist = getPlaylist();
    if (playlist == nullptr || keys_.empty()) return false;
    RemovalProgress progress("Action_RemoveSongs", "RemoveSongs_PreparingToRemoveSong");
    auto* library = manager().getLibraryPlaylist();
    std::vector<LumivexPlaylistRecord> records;
    std::vector<uint64_t> rowIds;
    // Each song is shown as it is taken; the rows then go in one step, so a
    // removal never stops half-way.
    const auto reportSong = [&](const LumivexPlaylistRecord& record) {
        // Called before the record is stored, so records.size() is the number of songs already
        // taken: the first of 4 reports 0, the last 3 of 4.
        progress.reportSong("RemoveSongs_RemovingSong", record.Title, records.size(), keys_.size());
    };
    if (playlist == library) {
        // Every song is read, and where it stands in each playlist noted,
        // before anything is deleted: a missing song changes nothing.
        for (const auto songId : keys_) {
            LumivexPlaylistRecord record;
            if (!library->selectFirst(record, songId)) return false;
            reportSong(record);
            rowIds.push_back(record.Id);
            records.push_back(std::move(record));
        }
        moveCurrentSongAwayFrom(library, rowIds);
        std::vector<std::pair<std::string, std::map<uint64_t, uint64_t>>> positions;
        auto* group = manager().getLibraryGroup();
        // Starts at 1 because index 0 is the library.
        for (int i = 1; i < group->getNumPlaylists(); ++i) {
            auto* other = group->getPlaylist(i);
            std::map<uint64_t, uint64_t> places;
            std::vector<uint64_t> otherRowIds;
            for (const auto songId : keys_) {
                std::vector<LumivexPlaylistRecord> rows;
                other->selectBySongId(rows, songId);
                for (const auto& row : rows) {
                    // Keyed by place, since a song can stand in a playlist more than once: song 7
                    // at places 2 and 5 gives {2: 7, 5: 7}. The map's ascending order is what undo
                    // needs for reinserting.
                    places[row.PlayOrder] = songId;
                    otherRowIds.push_back(row.Id);
                }
            }
            moveCurrentSongAwayFrom(other, otherRowIds);
            positions.emplace_back(other->getTableName(), std::move(places));
        }
        if (!manager().removeSongsFromLibrary({keys_.begin(), keys_.end()})) return false;
        playlistPositions_ = std::move(positions);
    } else {
        for (const auto playOrder : keys_) {
            LumivexPlaylistRecord record;
            if (!playlist->selectByPlayOrder(record, playOrder)) return false;
            reportSong(record);
            rowIds.push_back(record.Id);
            records.push_back(std::move(record));
        }
        moveCurrentSongAwayFrom(playlist, rowIds);
        if (!manager().removeSongs(playlist, rowIds)) return false;
    }
    removedRecords_ = std::move(records);
    return true;
}

// For the library, the songs come back first and then their places in the other playlists, because
// each place is filled from the library record. Elsewhere the rows are simply reinserted where
// they stood.
bool RemoveSongAction::undo() {
    auto* playlist = getPlaylist();
    if (playlist == nullptr || removedRecords_.empty()) return false;
    RemovalProgress progress("Menu_Item_Undo", "RemoveSongs_PreparingToUndoRemoveSong");
    auto* library = manager().getLibraryPlaylist();
    bool restored = true;
    size_t done = 0;
    if (playlist == library) {
        size_t total = removedRecords_.size();
        // Songs and places each count as one step: 2 songs with 3 places between them make 5.
        for (const auto& entry : playlistPositions_) total += entry.second.size();
        for (const auto& record : removedRecords_)
            progress.reportSong("RemoveSongs_UndoingRemovingSong", record.Title, done++, total);
        // addSongs gets a copy, as it may write new ids into the records it is handed.
        std::vector<LumivexPlaylistRecord> songs = removedRecords_;
        restored = manager().addSongs(library, songs);
        for (const auto& [name, places] : playlistPositions_) {
            auto* group = manager().getLibraryGroup();
            const int index = group->findPlaylistIndex(name);
            // A playlist that no longer exists is skipped and does not count as a failure.
            if (index < 0) continue;
            // Lower places are filled first. A song due at place 5 would otherwise be pushed on to
            // 6 by one inserted at place 2 afterwards.
            for (const auto& [playOrder, songId] : places) {
                LumivexPlaylistRecord record;
                if (!restored || !library->selectFirst(record, songId)) {
                    restored = false;
                    break;
                }
                progress.reportSong("RemoveSongs_UndoingRemovingSong", record.Title, done++, total);
                restored = manager().insertSong(group->getPlaylist(index), record, playOrder);
            }
        }
    } else {
        // Ascending PlayOrder, so each song finds the rows before it in place.
        for (auto record : removedRecords_) {
            progress.reportSong("RemoveSongs_UndoingRemovingSong", record.Title, done++, removedRecords_.size());
            const auto playOrder = record.PlayOrder;
            if (!manager().insertSong(playlist, record, playOrder)) {
                restored = false;
                break;
            }
        }
    }
    // Dropped whatever the outcome, so another undo is refused until perform has gathered fresh
    // records.
    removedRecords_.clear();
    playlistPositions_.clear();
    return restored;
}

// ---- adding songs ----

AddSongAction::AddSongAction(LumivexPlaylist* source, LumivexPlaylist* target, const std::set<uint64_t>& sourceRowIds)
    : UndoableActionBase(target) {
    if (source == nullptr) return;
    // Songs are remembered by SongID, since perform copies them from the library and not from the
    // source playlist. Rows with no SongID are left out.
    for (const auto rowId : sourceRowIds)
        if (const auto songId = source->getSongIdById(rowId); songId != 0) songIds_.push_back(songId);
}

bool AddSongAction::perform() {
    if (songIds_.empty()) return true;
    // Stays 0 if perform fails below, and undo refuses to run on 0.
    firstPlayOrder_ = 0;
    auto* playlist = getPlaylist();
    auto* library = manager().getLibraryPlaylist();
    if (playlist == nullptr || playlist == library) return false;
    std::vector<LumivexPlaylistRecord> records;
    for (const auto songId : songIds_) {
        LumivexPlaylistRecord record;
        if (!library->selectFirst(record, songId)) return false;
        // The id belongs to the library's row; the copy becomes a new row in the target.
        record.Id = 0;
        records.push_back(std::move(record));
    }
    if (!manager().insertSongs(playlist, records, playlist->countRows() + 1)) return false;
    // insertSongs writes the places into the records, so this is where the added block really
    // begins.
    firstPlayOrder_ = records.front().PlayOrder;
    return true;
}

bool AddSongAction::undo() {
    if (songIds_.empty()) return true;
    auto* playlist = getPlaylist();
    if (firstPlayOrder_ == 0 || playlist == nullptr) return false;
    // The songs were added as one block: three songs from place 11 are removed as 11 to 13. Rows
    // moved into that range in the meantime would go too, so undo must run in reverse order of the
    // edits.
    return manager().removeSongsInPlayOrderRange(playlist, firstPlayOrder_, firstPlayOrder_ + songIds_.size() - 1);
}

// ---- importing ----

ImportAction::ImportAction(LumivexPlaylist* target) : UndoableActionBase(nullptr) {
    if (target == nullptr) return;
    targetName_ = target->getTableName();
    // The first place the import will fill: 11 for a playlist of 10 rows. For the library no place
    // is set, and prepareAppendPosition takes 0 to mean there is nothing to record.
    if (target != manager().getLibraryPlaylist()) startPlayOrder_ = target->countRows() + 1;
}

void ImportAction::Imported::addImportedSongIds(const std::vector<uint64_t>& ids) {
    std::lock_guard lock(mutex);
    songIds.insert(songIds.end(), ids.begin(), ids.end());
}

void ImportAction::Imported::prepareAppendPosition(const std::string& targetName, uint64_t startPlayOrder) {
    auto* target = manager().findPlaylist(targetName);
    if (startPlayOrder == 0 || target == nullptr) return;
    // One past the last row once the import is done. A start of 11 with 5 songs added gives 16, so
    // the imported rows are 11 to 15.
    const uint64_t end = target->countRows() + 1;
    std::lock_guard lock(mutex);
    endPlayOrder = end;
}

void ImportAction::addImportedSongIds(const std::vector<uint64_t>& songIds) { imported_->addImportedSongIds(songIds); }

void ImportAction::prepareAppendPosition() { imported_->prepareAppendPosition(targetName_, startPlayOrder_); }

// The hooks capture the shared result object and copies of the name and start place, not the
// action, so they do not reach into it when they run. The end place is recorded whether or not the
// job ran to its end.
ImportHooks ImportAction::makeImportHooks() const {
    ImportHooks hooks;
    hooks.songsAdded = [imported = imported_](const std::vector<uint64_t>& songIds) {
        imported->addImportedSongIds(songIds);
    };
    hooks.finished = [imported = imported_, name = targetName_, start = startPlayOrder_](bool) {
        imported->prepareAppendPosition(name, start);
    };
    return hooks;
}

bool ImportAction::perform() {
    // On the first run the queued job does the importing and there is nothing to do here. After an
    // undo, the saved records are added back instead of reading the files again.
    if (savedRecords_.empty()) return true;
    auto* group = manager().getLibraryGroup();
    const int index = group->findPlaylistIndex(targetName_);
    if (index < 0) return false;
    // Adds a copy, so that a failed redo still has the saved records for another attempt.
    auto records = savedRecords_;
    if (!manager().addSongs(group->getPlaylist(index), records)) return false;
    savedRecords_.clear();
    return true;
}

// Takes the imported rows out of the target playlist first and then the songs out of the library.
// What is needed for a redo is collected before the deletion: library records if the library was
// the target, otherwise the target's rows.
bool ImportAction::undo() {
    auto* group = manager().getLibraryGroup();
    const int index = group->findPlaylistIndex(targetName_);
    if (index < 0) return false;
    auto* target = group->getPlaylist(index);
    auto* library = manager().getLibraryPlaylist();
    std::vector<uint64_t> importedSongIds;
    uint64_t endPlayOrder = 0;
    {
        // Copies under the lock and works on the copies, so a hook that is still reporting is not
        // blocked during the database work.
        std::lock_guard lock(imported_->mutex);
        importedSongIds = imported_->songIds;
        endPlayOrder = imported_->endPlayOrder;
    }

    std::vector<uint64_t> importedRows;
    std::vector<LumivexPlaylistRecord> saved;
    for (const auto songId : importedSongIds) {
        LumivexPlaylistRecord record;
        // Imported songs that have since left the library are passed over.
        if (library->selectFirst(record, songId)) {
            importedRows.push_back(record.Id);
            if (target == library) saved.push_back(std::move(record));
        }
    }
    // Equal or smaller means the playlist gained no rows. The end is exclusive, hence the minus
    // one below: 11 and 16 remove 11 to 15.
    if (target != library && endPlayOrder > startPlayOrder_) {
        target->selectUpToPlayOrder(saved, startPlayOrder_, endPlayOrder);
        std::vector<uint64_t> targetRows;
        for (const auto& row : saved) targetRows.push_back(row.Id);
        moveCurrentSongAwayFrom(target, targetRows);
        if (!manager().removeSongsInPlayOrderRange(target, startPlayOrder_, endPlayOrder - 1)) return false;
    }
    moveCurrentSongAwayFrom(library, importedRows);
    if (!importedSongIds.empty() && !manager().removeSongsFromLibrary(importedSongIds)) return false;
    // Reached only when both removals succeeded; a failed undo keeps the previous redo data.
    savedRecords_ = std::move(saved);
    return true;
}

namespace {

template <class Queue>
ImportManager::Ticket queueWithUndo(CommandManager& commands, const juce::String& transactionName, Queue&& queue) {
    // Made before the job is queued, so its start mark precedes every song the job adds.
    auto action = std::make_unique<ImportAction>(importTarget());
    const auto ticket = queue(action->makeImportHooks());
    // Ticket 0 means nothing was queued, and the unused action is then freed by its unique_ptr.
    // Otherwise release hands ownership to the command manager.
    if (ticket != 0) commands.performAction(action.release(), true, transactionName, true);
    return ticket;
}

}  // namespace

LumivexPlaylist* importTarget() {
    // The library stands in for a disc playlist: imports never go into one.
    auto& playlists = PlaylistManager::getInstance();
    auto* current = playlists.getCurrentPlaylist();
    return current == nullptr || playlists.isDiscPlaylist(current) ? playlists.getLibraryPlaylist() : current;
}

ImportManager::Ticket importFilesWithUndo(CommandManager& commands, ImportManager& imports,
                                          const std::vector<std::string>& paths, const juce::String& transactionName,
                                          std::function<void(bool ranToEnd)> ended) {
    // The lambda refers to the parameters by reference, which holds because queueWithUndo calls it
    // before returning.
    return queueWithUndo(commands, transactionName, [&](ImportHooks hooks) {
        if (ended)
            hooks.finished = [undo = std::move(hooks.finished), ended = std::move(ended)](bool ranToEnd) {
                // The undo hook goes first, so the end place is already recorded when the caller's
                // callback runs.
                if (undo) undo(ranToEnd);
                ended(ranToEnd);
            };
        return imports.importFiles(paths, std::move(hooks));
    });
}

ImportManager::Ticket importItunesLibraryWithUndo(CommandManager& commands, ImportManager& imports,
                                                  const std::string& libraryFile, const juce::String& transactionName) {
    // Stops before importTarget could fall back to the library; 0 tells the caller that nothing
    // was queued.
    if (PlaylistManager::getInstance().isDiscGroupCurrent()) return 0;
    return queueWithUndo(commands, transactionName,
                         [&](ImportHooks hooks) { return imports.importItunesLibrary(libraryFile, std::move(hooks)); });
}

}  // namespace Lumivex
