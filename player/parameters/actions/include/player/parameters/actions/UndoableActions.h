#pragma once
// The undoable edits of the song library. An action takes everything it needs
// when it is created (playlist name, group, Ids, old rows) and finds its
// playlist again by group and name at every perform and undo, so an action
// whose playlist was renamed or removed in between fails instead of writing
// into the wrong table. Actions write only through the playlist manager.
//
// perform and undo return false when nothing was changed; an action that fails
// part-way puts back what it had already changed before it reports failure,
// so the undo history never holds a step without a change or a change without
// a step.

#include <player/library/PlaylistManager.h>
#include <player/library/jobs/ImportManager.h>

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Lumivex {

class UndoableActionBase : public juce::UndoableAction {
public:
    // playlist may be null (an action that finds its playlist by name later).
    explicit UndoableActionBase(LumivexPlaylist* playlist);

    // The group index 1 is the disc group: such edits are never undone.
    bool isDiscPlaylistAction() const noexcept { return groupIndex_ == 1; }
    int getGroupIndex() const noexcept { return groupIndex_; }
    const std::string& getPlaylistName() const noexcept { return playlistName_; }

protected:
    // Looked up afresh at every call; null when the group or the name is gone.
    LumivexPlaylist* getPlaylist() const;
    static PlaylistManager& manager() { return PlaylistManager::getInstance(); }
    // When the player's current song is one of the rows about to go from
    // playlist, the player moves first to the next surviving row of the list
    // (else the nearest earlier one, else none).
    static void moveCurrentSongAwayFrom(LumivexPlaylist* playlist, const std::vector<uint64_t>& removedRowIds);

    std::string playlistName_;
    int groupIndex_ = -1;
};

// Moves the selected songs of a playlist in front of a target PlayOrder,
// keeping their relative order; every other song keeps its relative order and
// PlayOrders outside the touched range do not change.
class PermutateAction : public UndoableActionBase {
public:
    // selectedRowIds: the song list's selection (row Ids of playlist); rows
    // that no longer exist are left out. target is clamped to 1 .. rows + 1.
    PermutateAction(LumivexPlaylist* playlist, const std::set<uint64_t>& selectedRowIds, int64_t target);

    bool perform() override;
    bool undo() override;

    int64_t getTargetPlayOrder() const noexcept { return targetPlayOrder_; }
    int64_t getFirstPlayOrder() const noexcept { return firstPlayOrder_; }
    int64_t getLastPlayOrder() const noexcept { return lastPlayOrder_; }

private:
    void refreshSongList(LumivexPlaylist* playlist) const;

    std::set<int64_t> selectedPlayOrders_;
    int64_t targetPlayOrder_ = 1;
    int64_t firstPlayOrder_ = 0;
    int64_t lastPlayOrder_ = -1;
    std::vector<int64_t> previousPlayOrders_;
};

// One field of one or more songs set to a new value. In a library-group
// playlist the songs are addressed by SongID and the change reaches every
// playlist holding them; in a disc playlist by row Id, without undo.
template <class T>
class SongFieldSetAction : public UndoableActionBase {
public:
    using Setter = std::function<void(LumivexPlaylistRecord&, const T&)>;
    using Getter = std::function<T(const LumivexPlaylistRecord&)>;

    // The songs of rowIds (row Ids of playlist).
    SongFieldSetAction(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds, Setter setter, Getter getter,
                       T newValue)
        : UndoableActionBase(playlist), setter_(std::move(setter)), getter_(std::move(getter)),
          newValue_(std::move(newValue)) {
        if (isDiscPlaylistAction())
            rowIds_ = rowIds;
        else if (playlist != nullptr)
            playlist->getSongIdsByIds(rowIds, songIds_);
    }
    SongFieldSetAction(LumivexPlaylist* playlist, uint64_t rowId, Setter setter, Getter getter, T newValue)
        : SongFieldSetAction(playlist, std::vector<uint64_t>{rowId}, std::move(setter), std::move(getter),
                             std::move(newValue)) {}

    // Until the action is handed over its creator may still change the value.
    void setNewValue(T value) { newValue_ = std::move(value); }
    const T& getNewValue() const noexcept { return newValue_; }

    bool perform() override {
        auto* playlist = getPlaylist();
        if (playlist == nullptr) return false;
        if (isDiscPlaylistAction()) {
            std::vector<LumivexPlaylistRecord> records;
            for (const auto rowId : rowIds_) {
                LumivexPlaylistRecord record;
                if (!playlist->selectById(record, rowId)) return false;
                setter_(record, newValue_);
                records.push_back(std::move(record));
            }
            return !records.empty() && manager().updateSongs(playlist, records, true);
        }
        const auto hold = manager().holdLibrary();
        std::vector<LumivexPlaylistRecord> records;
        std::vector<T> oldValues;
        if (!loadSongs(records)) return false;
        for (auto& record : records) {
            oldValues.push_back(getter_(record));
            setter_(record, newValue_);
        }
        // The old values are read on the first perform only: a redo must not
        // take the value it wrote itself as the one to go back to.
        if (!performed_) oldValues_ = std::move(oldValues);
        if (!manager().updateSongs(manager().getLibraryPlaylist(), records, true)) return false;
        performed_ = true;
        return true;
    }

    bool undo() override {
        if (isDiscPlaylistAction() || !performed_ || oldValues_.size() != songIds_.size()) return false;
        const auto hold = manager().holdLibrary();
        std::vector<LumivexPlaylistRecord> records;
        if (!loadSongs(records)) return false;
        for (size_t i = 0; i < records.size(); ++i) setter_(records[i], oldValues_[i]);
        return manager().updateSongs(manager().getLibraryPlaylist(), records, true);
    }

private:
    // Every target's library row, or false when one is missing (nothing is
    // written then, so a failure leaves no song half-changed).
    bool loadSongs(std::vector<LumivexPlaylistRecord>& records) const {
        auto* library = manager().getLibraryPlaylist();
        if (library == nullptr || songIds_.empty()) return false;
        for (const auto songId : songIds_) {
            LumivexPlaylistRecord record;
            if (!library->selectFirst(record, songId)) return false;
            records.push_back(std::move(record));
        }
        return true;
    }

    std::vector<uint64_t> songIds_;
    std::vector<uint64_t> rowIds_;
    Setter setter_;
    Getter getter_;
    std::vector<T> oldValues_;
    T newValue_;
    bool performed_ = false;
};

// Setter and getter of a plain record field, for SongFieldSetAction.
template <class T>
typename SongFieldSetAction<T>::Setter fieldSetter(T LumivexPlaylistRecord::*field) {
    return [field](LumivexPlaylistRecord& record, const T& value) { record.*field = value; };
}
template <class T>
typename SongFieldSetAction<T>::Getter fieldGetter(T LumivexPlaylistRecord::*field) {
    return [field](const LumivexPlaylistRecord& record) { return record.*field; };
}

// The recording date or time, edited as three parts (year, month, day or
// hours, minutes, seconds) and stored as the text the record composes.
class RecDateTimeSetAction : public SongFieldSetAction<std::string> {
public:
    using Composer = std::function<void(LumivexPlaylistRecord&, std::optional<int32_t>, std::optional<int32_t>,
                                        std::optional<int32_t>)>;
    // isTime false: the RecDate field; true: the RecTime field.
    RecDateTimeSetAction(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds, bool isTime);
    RecDateTimeSetAction(LumivexPlaylist* playlist, uint64_t rowId, bool isTime);

    // index 0 .. 2; a higher index is ignored.
    void setRecDateTimePart(std::optional<int32_t> value, int index);

private:
    void recompose();

    std::array<std::optional<int32_t>, 3> parts_{};
    bool isTime_;
};

// A new playlist of the library group; undo removes it again.
class CreatePlaylistAction : public UndoableActionBase {
public:
    explicit CreatePlaylistAction(std::string name);
    bool perform() override;
    bool undo() override;
    // The name the playlist received at the last perform.
    const std::string& getName() const noexcept { return name_; }

private:
    std::string name_;
    bool created_ = false;
};

class RenamePlaylistAction : public UndoableActionBase {
public:
    RenamePlaylistAction(LumivexPlaylist* playlist, std::string newName);
    bool perform() override;
    bool undo() override;
    const std::string& getNewName() const noexcept { return newName_; }

private:
    std::string newName_;
};

// Removes a playlist of the library group with its rows; undo brings the
// rows back with their Ids and PlayOrders. The library itself is never removed.
class RemovePlaylistAction : public UndoableActionBase {
public:
    explicit RemovePlaylistAction(std::string name);
    bool perform() override;
    bool undo() override;

private:
    std::string name_;
    std::vector<LumivexPlaylistRecord> savedRecords_;
    bool saved_ = false;
};

// An edit of one song. In a library-group playlist the song is found by SongID
// in the library and the change reaches every playlist holding it; in a disc
// playlist its own row is changed. The player's current song is refreshed
// through the playlist manager when it is the edited song, and an edit that
// affects the current song (its marks) gives the player the new marks at once.
class SongModifyActionBase : public UndoableActionBase {
public:
    SongModifyActionBase(LumivexPlaylist* playlist, uint64_t rowId);

    bool perform() final { return applyToSong(true); }
    bool undo() final { return applyToSong(false); }

protected:
    // Change the loaded record for perform / back for undo; false to give up
    // (nothing is written then).
    virtual bool modify(LumivexPlaylistRecord& record) = 0;
    virtual bool revert(LumivexPlaylistRecord& record) = 0;
    // True for the edits whose result the player's current song must show at
    // once (the marks).
    virtual bool affectsCurrentSong() { return false; }

    uint64_t songId_ = 0;
    uint64_t rowId_ = 0;

private:
    bool applyToSong(bool forward);
};

// Marks are sample positions in the record's Markers text, ascending.
class AddMarkerAction : public SongModifyActionBase {
public:
    AddMarkerAction(LumivexPlaylist* playlist, uint64_t rowId, int64_t position);
    // The index the mark received at the last perform.
    int getInsertedIndex() const noexcept { return insertedIndex_; }

protected:
    bool affectsCurrentSong() override { return true; }
    bool modify(LumivexPlaylistRecord& record) override;
    bool revert(LumivexPlaylistRecord& record) override;

private:
    int64_t position_;
    int insertedIndex_ = -1;
};

// Moves one mark; onto an existing mark it merges with it.
class ChangeMarkerAction : public SongModifyActionBase {
public:
    ChangeMarkerAction(int markIndex, LumivexPlaylist* playlist, uint64_t rowId, int64_t newPosition);
    int getResultIndex() const noexcept { return resultIndex_; }

protected:
    bool affectsCurrentSong() override { return true; }
    bool modify(LumivexPlaylistRecord& record) override;
    bool revert(LumivexPlaylistRecord& record) override;

private:
    int markIndex_;
    int64_t newPosition_;
    int resultIndex_;
    bool mergedWithExisting_ = false;
    int64_t oldPosition_ = 0;
};

class RemoveMarkerAction : public SongModifyActionBase {
public:
    // The marks of those indices (the mark selection).
    RemoveMarkerAction(LumivexPlaylist* playlist, uint64_t rowId, std::set<int64_t> selectedIndices);
    // Every mark.
    RemoveMarkerAction(LumivexPlaylist* playlist, uint64_t rowId);

protected:
    bool affectsCurrentSong() override { return true; }
    bool modify(LumivexPlaylistRecord& record) override;
    bool revert(LumivexPlaylistRecord& record) override;

private:
    bool removeAll_;
    std::set<int64_t> selectedIndices_;
    std::vector<int64_t> removedPositions_;
};

// Songs taken out of a playlist, or out of the library and with it out of
// every playlist. When the player's current song goes, the current song
// moves first to the next surviving song of the play order (else the nearest
// earlier one). Undo puts every song back at its former PlayOrder.
class RemoveSongAction : public UndoableActionBase {
public:
    RemoveSongAction(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds);
    bool perform() override;
    bool undo() override;

private:
    // SongIDs in the library, PlayOrders elsewhere.
    std::set<uint64_t> keys_;
    std::vector<LumivexPlaylistRecord> removedRecords_;
    // For a removal from the library: per user playlist (by name), PlayOrder -> SongID.
    std::vector<std::pair<std::string, std::map<uint64_t, uint64_t>>> playlistPositions_;
};

// Library songs appended to a playlist; undo deletes exactly those rows.
class AddSongAction : public UndoableActionBase {
public:
    AddSongAction(LumivexPlaylist* source, LumivexPlaylist* target, const std::set<uint64_t>& sourceRowIds);
    bool perform() override;
    bool undo() override;

private:
    std::vector<uint64_t> songIds_;
    uint64_t firstPlayOrder_ = 0;
};

// An import of files recorded before its songs exist: the first perform does
// nothing, the import job then reports what it added. Undo takes the imported
// songs out of the target and the library; redo adds the saved rows again.
class ImportAction : public UndoableActionBase {
public:
    explicit ImportAction(LumivexPlaylist* target);
    bool perform() override;
    bool undo() override;

    // Called by the import job once its songs are in; safe from the import
    // thread while the message thread holds the action.
    void addImportedSongIds(const std::vector<uint64_t>& songIds);
    void prepareAppendPosition();
    // The same two calls for an import job: they stay usable when the undo
    // history has dropped the action before the job ends.
    ImportHooks makeImportHooks() const;

private:
    // What the import reports, shared by the action and its job's hooks:
    // the action's two calls are these.
    struct Imported {
        std::mutex mutex;
        std::vector<uint64_t> songIds;
        uint64_t endPlayOrder = 0;
        void addImportedSongIds(const std::vector<uint64_t>& ids);
        // The end of the imported rows in the target (none for the library).
        void prepareAppendPosition(const std::string& targetName, uint64_t startPlayOrder);
    };

    std::string targetName_;
    uint64_t startPlayOrder_ = 0;
    std::shared_ptr<Imported> imported_ = std::make_shared<Imported>();
    std::vector<LumivexPlaylistRecord> savedRecords_;
};

class CommandManager;

// Queues an import of files and folders into the selected playlist of the
// current group (the library while a disc playlist is selected) as one undo
// step: undoing it removes what the import added. 0 when the import manager
// refuses the import; no step is recorded then.
// Where an import of files goes now: the selected playlist of the library
// group, the library while a disc playlist is selected.
LumivexPlaylist* importTarget();
// ended (optional) is told on the import thread, with the job's own end.
ImportManager::Ticket importFilesWithUndo(CommandManager& commands, ImportManager& imports,
                                          const std::vector<std::string>& paths,
                                          const juce::String& transactionName = "Action_AddAudioFiles",
                                          std::function<void(bool ranToEnd)> ended = {});
// The same for the songs of an iTunes library file (default: the user's).
ImportManager::Ticket importItunesLibraryWithUndo(CommandManager& commands, ImportManager& imports,
                                                  const std::string& libraryFile = {},
                                                  const juce::String& transactionName = "Menu_Item_ImportItunesSongs");

}  // namespace Lumivex
