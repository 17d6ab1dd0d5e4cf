/*
 * Joins the library group (index 0) and the disc group (index 1) into one song store, and carries
 * out additions, removals and updates across their tables. openDatabases must succeed before songs
 * can be stored; it gives both groups the manager's mutex, so one re-entrant lock covers
 * everything. Most changes run inside guarded, which takes that lock and turns exceptions into
 * false, and their database writes sit in a transaction. In-memory state such as lastSongId_ and
 * pendingReplayGain_ is generally replaced after the commit. Notifiers and the Host are then told
 * what changed.
 */
#include <player/library/PlaylistManager.h>

#include <player/app/params/LXParameterManager.h>
#include <player/app/params/ParameterBase.h>
#include <player/app/support/DiskHelpers.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>

namespace Lumivex {

namespace {

// Larger than any real play order, so the first place found replaces it in std::min; renumberFrom
// takes it to mean that nothing was removed.
constexpr uint64_t kNoStart = std::numeric_limits<uint64_t>::max();

// The slot and its mutex are function-local statics, so they are built on first use and do not
// depend on the initialization order of other files.
std::unique_ptr<PlaylistManager>& instanceSlot() {
    static std::unique_ptr<PlaylistManager> instance;
    return instance;
}

std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

ParameterBase* findParameter(std::string_view name) { return LXParameterManager::getInstance().getParameter(name); }

}  // namespace

std::string getApplicationDataFolder() {
    // A variable that is set but empty counts as unset. Both ways end in a "Lumivex" subfolder: a
    // value of /tmp/cfg gives /tmp/cfg/Lumivex.
    if (const char* configured = std::getenv("LUMIVEX_CONFIG_DIR"); configured && *configured)
        return (std::filesystem::path(configured) / "Lumivex").string();
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Lumivex")
        .getFullPathName()
        .toStdString();
}

// Only constructs the manager; the databases are opened by a separate call to openDatabases. The
// constructor runs under the non-recursive instance mutex, so calling getInstance from it would
// deadlock.
PlaylistManager& PlaylistManager::getInstance() {
    std::lock_guard lock(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot) slot = std::make_unique<PlaylistManager>();
    return *slot;
}

// Picks the row to go on with once the removed rows are gone: the next survivor after current,
// else the nearest one before it, else 0. With order 10, 20, 30, 40 and current 20, removing 20
// and 30 gives 40; removing 20, 30 and 40 gives 10. A current row that is not being removed is
// returned unchanged.
uint64_t findSurvivingRowId(const std::vector<uint64_t>& order, uint64_t current,
                            const std::vector<uint64_t>& removed) {
    const auto isRemoved = [&](uint64_t id) { return std::find(removed.begin(), removed.end(), id) != removed.end(); };
    if (current == 0 || !isRemoved(current)) return current;
    const auto at = std::find(order.begin(), order.end(), current);
    if (at == order.end()) return 0;
    if (const auto next = std::find_if(at + 1, order.end(), [&](uint64_t id) { return !isRemoved(id); });
        next != order.end())
        return *next;
    // The reverse iterator made from at points to the element just before it, so this search walks
    // back from there to the beginning.
    if (const auto earlier = std::find_if(std::make_reverse_iterator(at), order.rend(),
                                          [&](uint64_t id) { return !isRemoved(id); });
        earlier != order.rend())
        return *earlier;
    return 0;
}

// Works in row ids, not SongIDs. It has to be called before the rows are deleted: afterwards the
// current row is missing from the order, and the answer would be 0.
uint64_t PlaylistManager::Host::findSurvivingSongId(const std::vector<uint64_t>& removedRowIds) {
    std::vector<uint64_t> order;
    if (auto* playlist = getCurrentPlaylist()) playlist->selectRowIds(order, false);
    return findSurvivingRowId(order, getCurrentSongRowId(), removedRowIds);
}

void PlaylistManager::deleteInstance() {
    // The manager is destroyed when this goes out of scope, after the instance mutex is released,
    // so the settings its destructor writes do not hold up getInstance. The emptied slot lets a
    // later getInstance build a new one.
    std::unique_ptr<PlaylistManager> gone;
    {
        std::lock_guard lock(instanceMutex());
        gone = std::move(instanceSlot());
    }
}

PlaylistManager::PlaylistManager(std::string dataFolder)
    : dataFolder_(std::move(dataFolder)),
      groupChoice_(findParameter("SongListControl/IsDiskPlayList")),
      libraryChoice_(findParameter("SongListControl/SelectedSongList")),
      discChoice_(findParameter("SongListControl/SelectedDiskPlayList")) {}

PlaylistManager::~PlaylistManager() {
    // Comes first, while the groups and the settings store are still there to be read and written.
    saveSortSettings();
    for (auto& group : groups_)
        if (group) group->removeListener(this);
}

template <class Work>
bool PlaylistManager::guarded(const char* operation, Work&& work) {
    // The lock covers the whole of work and may already be held by the caller, as in
    // storeReplayGain. True means only that no exception came out: work that returns early because
    // it had nothing to do also gives true.
    std::lock_guard lock(*mutex_);
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        logLibraryError(operation, error);
        return false;
    }
}

bool PlaylistManager::openDatabases() {
    return guarded("opening the song library", [&] {
        const std::filesystem::path folder(dataFolder_);
        std::filesystem::create_directories(folder);
        Zentrix::makePrivateFolder(folder);

        // Opened without the in-memory fallback used below, so a library that cannot be opened
        // makes the whole call return false.
        auto library = std::make_unique<PlaylistGroup>((folder / "Lumivex.db").string(), "Library");
        // Shared before the group becomes reachable through groups_, so that manager and group
        // calls exclude each other from the start. The index has to match both the slot in groups_
        // and the value of the group choice parameter.
        library->shareMutex(mutex_);
        library->setIndex(0);
        library->setGroupChoiceParameter(groupChoice_);
        library->setPlaylistChoiceParameter(libraryChoice_);

        // Disc playlists never survive a restart.
        const auto discPath = folder / "LumivexDisc.db";
        // -wal and -shm are the write-ahead log and shared-memory files SQLite keeps beside a
        // database. They go with it, since a leftover log does not belong to the new file.
        for (const char* suffix : {"", "-wal", "-shm"}) (void)deleteFile(discPath.string() + suffix);
        // A library folder that cannot be written still shows its songs: the
        // stores that are made anew at each start then live in memory.
        const auto orInMemory = [](auto make, const std::filesystem::path& path) {
            try {
                return make(path.string());
            } catch (const std::exception& error) {
                // Logging through logLibraryError also records damage to the file, even though the
                // start goes on with a store in memory.
                logLibraryError("opening \"" + path.string() + "\"", error);
                return make(std::string(Zentrix::kInMemoryDatabase));
            }
        };
        // The disc group has no group name and therefore no main table; all of its playlists can
        // be removed.
        auto disc = orInMemory([](const std::string& path) { return std::make_unique<PlaylistGroup>(path, std::string()); },
                               discPath);
        disc->shareMutex(mutex_);
        disc->setIndex(1);
        disc->setGroupChoiceParameter(groupChoice_);
        disc->setPlaylistChoiceParameter(discChoice_);

        auto settings = orInMemory([](const std::string& path) { return std::make_unique<PlaylistInfo>(path); },
                                   folder / "LumivexPlayListInfo.db");
        library->applySortSettings(*settings);
        disc->applySortSettings(*settings);

        // The library table is the main table of the library's group.
        LumivexPlaylist* libraryTable = library->getMainTable();
        // Beside the library, in a file of its own (see ImportStampStore); a
        // library that can only be read gets no new file beside it.
        auto stamps = std::make_unique<ImportStampStore>(
            libraryTable->isReadOnly() ? std::string() : (folder / ImportStampStore::kFileName).string());

        library_ = libraryTable;
        // SongIDs go on from the highest one in the library: if that is 41, the next new song gets
        // 42.
        lastSongId_ = library_->getMaxSongId();
        groups_[0] = std::move(library);
        groups_[1] = std::move(disc);
        settings_ = std::move(settings);
        importStamps_ = std::move(stamps);
        for (auto& group : groups_) group->addListener(this);
    });
}

void PlaylistManager::setHost(Host* host) {
    std::lock_guard lock(*mutex_);
    host_ = host;
}

void PlaylistManager::saveSortSettings() {
    std::lock_guard lock(*mutex_);
    // The store is missing until openDatabases has succeeded, and the destructor calls this in
    // either case.
    if (!settings_) return;
    for (auto& group : groups_)
        if (group) settings_->saveSortSettings(*group);
}

// ---------------------------------------------------------------- groups

int PlaylistManager::getCurrentGroupIndex() const { return groupChoice_ ? groupChoice_->getValue().asInt() : -1; }

PlaylistGroup* PlaylistManager::getCurrentGroup() const {
    const int index = getCurrentGroupIndex();
    // No parameter (-1) or an unexpected value gives null rather than an access outside groups_.
    return index == 0 || index == 1 ? groups_[index].get() : nullptr;
}

PlaylistGroup* PlaylistManager::getLibraryGroup() const { return groups_[0].get(); }
PlaylistGroup* PlaylistManager::getDiscGroup() const { return groups_[1].get(); }

// The search compares addresses and does not read through the pointer, so a playlist that belongs
// to neither group simply gives null.
PlaylistGroup* PlaylistManager::findGroupOfPlaylist(const LumivexPlaylist* playlist) const {
    for (const auto& group : groups_)
        if (group && playlist && group->contains(playlist)) return group.get();
    return nullptr;
}

LumivexPlaylist* PlaylistManager::getCurrentPlaylist() const {
    PlaylistGroup* group = getCurrentGroup();
    return group ? group->getCurrentPlaylist() : nullptr;
}

// Looks in the library group only, and the name must match exactly, including letter case. An
// unknown name gives index -1, which getPlaylist turns into null.
LumivexPlaylist* PlaylistManager::findPlaylist(const std::string& name) const {
    if (!groups_[0]) return nullptr;
    std::lock_guard lock(*mutex_);
    return groups_[0]->getPlaylist(groups_[0]->findPlaylistIndex(name));
}

LumivexPlaylist* PlaylistManager::getLibraryGroupPlaylist(int index) const {
    return groups_[0] ? groups_[0]->getPlaylist(index) : nullptr;
}

int PlaylistManager::getFirstGroupPlaylistCount() const { return groups_[0] ? groups_[0]->getNumPlaylists() : 0; }

bool PlaylistManager::isDiscPlaylist(const LumivexPlaylist* playlist) const {
    return groups_[1] && playlist && groups_[1]->contains(playlist);
}

bool PlaylistManager::isDiscGroupCurrent() const { return getCurrentGroupIndex() == 1; }

bool PlaylistManager::isCurrentPlaylist(const LumivexPlaylist* playlist) const {
    return playlist && getCurrentPlaylist() == playlist;
}

std::string PlaylistManager::renamePlaylist(LumivexPlaylist* playlist, const std::string& newName) {
    // Held from the lookup to the rename, so that the playlist cannot be removed before its table
    // name is read.
    std::lock_guard lock(*mutex_);
    PlaylistGroup* group = findGroupOfPlaylist(playlist);
    return group ? group->renamePlaylist(playlist->getTableName(), newName) : std::string();
}

bool PlaylistManager::selectPlaylist(LumivexPlaylist* playlist) {
    std::lock_guard lock(*mutex_);
    PlaylistGroup* group = findGroupOfPlaylist(playlist);
    if (!group || !group->getPlaylistChoiceParameter()) return false;
    // Changes only the choice within the playlist's own group. If the other group is current,
    // getCurrentPlaylist stays the same until the group choice changes too.
    group->getPlaylistChoiceParameter()->setValue(ParameterValue::fromInt(group->indexOf(playlist)));
    return true;
}

// ---------------------------------------------------------------- adding

bool PlaylistManager::addSongs(LumivexPlaylist* playlist, std::vector<LumivexPlaylistRecord>& records,
                               std::vector<uint64_t>* newSongIds) {
    return guarded("adding songs", [&] {
        // A null playlist means the library itself. Songs for another library playlist are entered
        // in the library as well, while disc songs stay out of it and get no SongID here.
        if (records.empty() || !library_) return;
        if (!playlist) playlist = library_;

        if (isDiscPlaylist(playlist)) {
            Zentrix::Transaction transaction(*playlist->connection());
            // New songs follow the existing ones: with five rows they get places 6, 7 and so on.
            // This relies on play orders running from 1 without gaps, which the removal methods
            // restore by renumbering.
            uint64_t position = playlist->countRows();
            for (auto& record : records) record.PlayOrder = ++position;
            playlist->insertRecords(records);
            transaction.commit();
            if (isCurrentPlaylist(playlist)) songListNotifier_.trigger();
            return;
        }

        // The library and its playlists share one file: one transaction for all.
        Zentrix::Transaction transaction(*library_->connection());
        std::vector<std::string> paths;
        paths.reserve(records.size());
        for (const auto& record : records) paths.push_back(record.FilePaths);
        std::map<std::string, LumivexPlaylistRecord> known;
        // One query for all paths; what it finds decides below which records are new to the
        // library.
        library_->selectByFilePaths(paths, known);

        // Numbers and gain values are worked out on copies, so an exception before the commit
        // leaves the members as they were.
        uint64_t lastSongId = lastSongId_;
        auto pending = pendingReplayGain_;
        std::vector<uint64_t> assigned;
        std::vector<size_t> fresh;  // the records that become new library rows
        bool clearUndo = false;
        for (size_t i = 0; i < records.size(); ++i) {
            auto& record = records[i];
            if (auto found = known.find(record.FilePaths); found != known.end()) {
                // The library's row wins over what the caller passed: a record with SongID 7 whose
                // path is stored as 12 becomes 12. The undo history is cleared after the commit in
                // that case, since the song no longer goes by the number the caller had.
                if (record.SongID != 0 && record.SongID != found->second.SongID) clearUndo = true;
                record = found->second;
                continue;
            }
            fresh.push_back(i);
            // A song that brings its own SongID but is not in the library may have gain values
            // waiting, saved when it was removed or when its analysis ended without a library row.
            // They are used once and then dropped from the cache.
            if (record.SongID != 0) {
                if (auto cached = pending.find(record.SongID); cached != pending.end()) {
                    record.TitleReplayGain = cached->second.titleGain;
                    record.TitlePeakLevel = cached->second.titlePeak;
                    record.AlbumReplayGain = cached->second.albumGain;
                    record.AlbumPeakLevel = cached->second.albumPeak;
                    pending.erase(cached);
                }
            } else {
                record.SongID = ++lastSongId;
                assigned.push_back(record.SongID);
            }
        }
        const bool anyNew = !fresh.empty();
        // Known songs keep their rows untouched: only the new ones are written.
        if (fresh.size() == records.size()) {
            library_->insertRecords(records);
        } else if (anyNew) {
            std::vector<LumivexPlaylistRecord> rows;
            rows.reserve(fresh.size());
            for (size_t i : fresh) rows.push_back(records[i]);
            library_->insertRecords(rows);
            // The insert worked on copies, so the row ids it filled in are carried back to the
            // caller's records.
            for (size_t k = 0; k < fresh.size(); ++k) records[fresh[k]].Id = rows[k].Id;
        }
        if (playlist != library_) {
            uint64_t position = playlist->countRows();
            for (auto& record : records) {
                // A row id belongs to one table, so the library's id must not go into the
                // playlist's table.
                record.Id = 0;
                record.PlayOrder = ++position;
            }
            playlist->insertRecords(records);
        }
        transaction.commit();

        // From here on the database holds the songs, so the counter and the cache may follow.
        // newSongIds gets only the numbers assigned in this call, not those of known songs or
        // songs that brought their own.
        lastSongId_ = lastSongId;
        pendingReplayGain_ = std::move(pending);
        if (newSongIds) newSongIds->insert(newSongIds->end(), assigned.begin(), assigned.end());
        if (clearUndo && host_) host_->clearUndoHistory();
        // The list shown changed: the playlist written, or the library when
        // songs new to it came in through another playlist.
        const bool shownChanged = ((playlist != library_ || anyNew) && isCurrentPlaylist(playlist)) ||
                                  (anyNew && playlist != library_ && isCurrentPlaylist(library_));
        if (shownChanged) songListNotifier_.trigger();
    });
}

bool PlaylistManager::addSong(LumivexPlaylist* playlist, LumivexPlaylistRecord& record,
                              std::vector<uint64_t>* newSongIds) {
    // Works on a copy, so the caller's record changes only when the addition succeeded.
    std::vector<LumivexPlaylistRecord> records{record};
    if (!addSongs(playlist, records, newSongIds)) return false;
    record = records.front();
    return true;
}

std::vector<bool> PlaylistManager::addSongBatches(LumivexPlaylist* playlist,
                                                 std::vector<std::vector<LumivexPlaylistRecord>>& batches,
                                                 std::vector<std::vector<uint64_t>>* newSongIds) {
    // Tries all batches in one outer transaction, which saves a commit for each. If one fails, the
    // state is put back and every batch is tried again alone, so one bad batch among three ends as
    // true, false, true.
    std::lock_guard lock(*mutex_);
    std::vector<bool> added(batches.size(), false);
    if (newSongIds) newSongIds->assign(batches.size(), {});
    if (batches.empty() || !library_) return added;
    // What a rolled-back group must not leave behind in memory.
    const auto originals = batches;
    const uint64_t lastSongId = lastSongId_;
    const auto pendingReplayGain = pendingReplayGain_;
    try {
        Zentrix::Transaction transaction(*library_->connection());
        for (size_t i = 0; i < batches.size(); ++i)
            if (!addSongs(playlist, batches[i], newSongIds ? &(*newSongIds)[i] : nullptr))
                throw std::runtime_error("a batch of songs was not added");
        transaction.commit();
        added.assign(batches.size(), true);
        return added;
    } catch (const std::exception& error) {
        logLibraryError("adding songs", error);
    }
    batches = originals;
    lastSongId_ = lastSongId;
    pendingReplayGain_ = pendingReplayGain;
    if (newSongIds) newSongIds->assign(batches.size(), {});
    for (size_t i = 0; i < batches.size(); ++i)
        added[i] = addSongs(playlist, batches[i], newSongIds ? &(*newSongIds)[i] : nullptr);
    return added;
}

bool PlaylistManager::beginBulkAddition(LumivexPlaylist* playlist) {
    std::lock_guard lock(*mutex_);
    // Counted even when the preparation fails or does not apply, so every call needs its
    // endBulkAddition, whatever was returned.
    ++bulkAdditions_;
    bool setAside = false;
    guarded("preparing a large addition", [&] {
        if (!library_ || isDiscPlaylist(playlist)) return;
        for (LumivexPlaylist* table : {library_, playlist ? playlist : library_}) {
            // Skips tables already prepared by an outer addition, and the second entry when both
            // are the library. A table is listed only after its own call succeeded, so
            // endBulkAddition touches just those.
            if (std::find(bulkTables_.begin(), bulkTables_.end(), table) != bulkTables_.end()) continue;
            table->beginBulkAddition();
            bulkTables_.push_back(table);
        }
        setAside = true;
    });
    return setAside;
}

void PlaylistManager::endBulkAddition() {
    std::lock_guard lock(*mutex_);
    // A call without a matching begin is ignored, and of nested additions only the last one to end
    // goes on to the indexes.
    if (bulkAdditions_ == 0 || --bulkAdditions_ > 0) return;
    auto tables = std::move(bulkTables_);
    bulkTables_.clear();
    // Each table is guarded by itself, so a failure in one does not keep the others from being
    // finished.
    for (LumivexPlaylist* table : tables)
        guarded("building the indexes of a large addition", [&] { table->endBulkAddition(); });
}

bool PlaylistManager::insertSongs(LumivexPlaylist* playlist, std::vector<LumivexPlaylistRecord>& records,
                                  uint64_t position) {
    return guarded("inserting songs", [&] {
        // The library is left out: this method places songs by play order within a playlist.
        if (!playlist || playlist == library_ || records.empty()) return;
        Zentrix::Transaction transaction(*playlist->connection());
        const uint64_t count = records.size();
        // Brings the position into the range from 1 to one past the last song: in a playlist of
        // five, 99 becomes 6 and 0 becomes 1.
        uint64_t start = std::min(position, playlist->getMaxPlayOrder() + 1);
        start = std::max<uint64_t>(start, 1);
        std::vector<LumivexPlaylistRecord> following;
        // The rows to be moved are read before the insert, otherwise the new rows would be among
        // them. Two songs put at 3 in a playlist of five take 3 and 4, and the old 3, 4 and 5
        // become 5, 6 and 7.
        playlist->selectFromPlayOrder(following, start);
        for (size_t k = 0; k < following.size(); ++k) following[k].PlayOrder = start + count + k;
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].Id = 0;
            records[i].PlayOrder = start + i;
        }
        playlist->insertRecords(records);
        playlist->store(following);
        transaction.commit();
        if (isCurrentPlaylist(playlist)) songListNotifier_.trigger();
    });
}

bool PlaylistManager::insertSong(LumivexPlaylist* playlist, LumivexPlaylistRecord& record, uint64_t position) {
    std::vector<LumivexPlaylistRecord> records{record};
    if (!insertSongs(playlist, records, position)) return false;
    record = records.front();
    return true;
}

// ---------------------------------------------------------------- removing

void PlaylistManager::renumberFrom(LumivexPlaylist& playlist, uint64_t start) {
    if (start != kNoStart) playlist.renumberPlayOrderFrom(start);
}

bool PlaylistManager::removeSongs(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds) {
    // The ids are row ids of the given table. Removing from the library also takes the songs out
    // of its playlists; removing from a playlist leaves the library alone.
    return guarded("removing songs", [&] {
        if (!playlist) return;
        if (playlist == library_) {
            removeFromLibrary(rowIds);
            return;
        }
        Zentrix::Transaction transaction(*playlist->connection());
        playlist->deleteByIdsAndRenumber(rowIds);
        transaction.commit();
        if (isCurrentPlaylist(playlist)) songListNotifier_.trigger();
    });
}

// Runs inside guarded in removeSongs, which supplies the lock and the error handling, and needs
// library_ to be set.
void PlaylistManager::removeFromLibrary(const std::vector<uint64_t>& rowIds) {
    Zentrix::Transaction transaction(*library_->connection());
    auto pending = pendingReplayGain_;
    std::vector<LumivexPlaylistRecord> removed;
    library_->deleteByIds(rowIds, &removed);
    std::vector<uint64_t> removedSongIds;
    for (const auto& row : removed) {
        removedSongIds.push_back(row.SongID);
        // The gain values are kept under the SongID, so that addSongs can restore them if the song
        // comes back with the same number.
        pending[row.SongID] = {row.TitleReplayGain, row.TitlePeakLevel, row.AlbumReplayGain, row.AlbumPeakLevel};
    }
    // Starts at 1 because index 0 is the library table, whose rows are already gone.
    for (int i = 1; i < groups_[0]->getNumPlaylists(); ++i) {
        LumivexPlaylist& playlist = *groups_[0]->getPlaylist(i);
        // Only a song placed in the playlist (a row with a play order) loses
        // its rows there; the first place found is where the renumbering starts.
        uint64_t first = kNoStart;
        std::vector<uint64_t> placed;
        for (uint64_t songId : removedSongIds) {
            const uint64_t place = playlist.getMinPlayOrderOfSong(songId);
            if (place == 0) continue;
            // With one removed song at place 5 and another at 2, the renumbering starts at 2; the
            // rows before that keep their numbers.
            first = std::min(first, place);
            placed.push_back(songId);
        }
        playlist.deleteBySongId(placed);
        renumberFrom(playlist, first);
    }
    // One commit covers the library and all its playlists, since they share a file; the cache is
    // replaced only after it.
    transaction.commit();
    pendingReplayGain_ = std::move(pending);
    // After the commit: a stamp left by a failure here finds no row and skips nothing.
    if (importStamps_) importStamps_->forgetSongs(removedSongIds);
    songListNotifier_.trigger();
}

bool PlaylistManager::removeSong(LumivexPlaylist* playlist, uint64_t rowId) {
    return removeSongs(playlist, std::vector<uint64_t>{rowId});
}

bool PlaylistManager::removeSongsFromLibrary(const std::vector<uint64_t>& songIds) {
    // Turns SongIDs into row ids of the library table, which is what removeSongs expects. Songs
    // without a library row are passed over.
    std::vector<uint64_t> rowIds;
    const bool found = guarded("finding songs to remove", [&] {
        if (!library_) return;
        for (uint64_t songId : songIds) {
            LumivexPlaylistRecord row;
            if (library_->selectFirst(row, songId)) rowIds.push_back(row.Id);
        }
    });
    return found && removeSongs(library_, rowIds);
}

bool PlaylistManager::removeSongsInPlayOrderRange(LumivexPlaylist* playlist, uint64_t first, uint64_t last) {
    return guarded("removing songs", [&] {
        // Equal bounds are valid and name a single place; reversed bounds change nothing.
        if (!playlist || playlist == library_ || last < first) return;
        Zentrix::Transaction transaction(*playlist->connection());
        playlist->deletePlayOrderRange(first, last);
        // Closes the gap in the same transaction: after places 3 to 4 of six are deleted, 5 and 6
        // become 3 and 4.
        playlist->renumberPlayOrderFrom(first);
        transaction.commit();
        if (isCurrentPlaylist(playlist)) songListNotifier_.trigger();
    });
}

// ---------------------------------------------------------------- updating

void PlaylistManager::refreshHostIfCurrent(const std::vector<LumivexPlaylistRecord>& records, bool byRowId,
                                           const LumivexPlaylist* playlist) {
    if (!host_) return;
    // Row ids are unique only within a table, so this match also needs the host to be on the same
    // playlist. The SongID match below needs no such test, because library and playlist rows of a
    // song share that number.
    if (byRowId) {
        if (host_->getCurrentPlaylist() != playlist) return;
        const uint64_t rowId = host_->getCurrentSongRowId();
        for (const auto& record : records)
            if (record.Id == rowId) return host_->refreshCurrentSong(record);
        return;
    }
    const uint64_t songId = host_->getCurrentSongId();
    if (songId == 0) return;
    for (const auto& record : records)
        if (record.SongID == songId) return host_->refreshCurrentSong(record);
}

bool PlaylistManager::updateSongs(LumivexPlaylist* playlist, const std::vector<LumivexPlaylistRecord>& records,
                                  bool notify) {
    return guarded("updating songs", [&] {
        // With no host, library or records, nothing is written and the result is still true.
        if (!host_ || !library_ || records.empty()) return;
        if (playlist && isDiscPlaylist(playlist)) {
            // Disc songs are matched by row id, and only in the one playlist given.
            playlist->store(records);
            if (notify && isCurrentPlaylist(playlist)) songRowsNotifier_.trigger();
            refreshHostIfCurrent(records, true, playlist);
            return;
        }
        {
            Zentrix::Transaction transaction(*library_->connection());
            // Starts at 0, so the library table is updated together with every playlist that holds
            // a copy. The inner block ends the transaction before notifiers and host are called.
            for (int i = 0; i < groups_[0]->getNumPlaylists(); ++i)
                groups_[0]->getPlaylist(i)->updateSongsBySongId(records);
            transaction.commit();
        }
        if (notify) songRowsNotifier_.trigger();
        refreshHostIfCurrent(records, false, playlist);
    });
}

bool PlaylistManager::updateSong(LumivexPlaylist* playlist, const LumivexPlaylistRecord& record, bool notify) {
    return updateSongs(playlist, std::vector<LumivexPlaylistRecord>{record}, notify);
}

bool PlaylistManager::storeReplayGain(uint64_t songId, float titleGain, float titlePeak, float albumGain,
                                      float albumPeak) {
    // Held across both guarded steps, so that the row cannot be removed between the lookup and the
    // write.
    std::lock_guard lock(*mutex_);
    LumivexPlaylistRecord row;
    bool inLibrary = false;
    if (!guarded("storing a ReplayGain result", [&] { inLibrary = library_ && library_->selectFirst(row, songId); }))
        return false;
    if (!inLibrary) {
        // The song is not in the library, so the result waits here until addSongs brings it in
        // under this SongID.
        pendingReplayGain_[songId] = {titleGain, titlePeak, albumGain, albumPeak};
        return true;
    }
    row.TitleReplayGain = titleGain;
    row.TitlePeakLevel = titlePeak;
    row.AlbumReplayGain = albumGain;
    row.AlbumPeakLevel = albumPeak;
    // Every copy of a song holds the library row's values, so only the four
    // values change: written in place they touch the rows' own pages, where a
    // whole-row write rewrote every sort index and the text index per song.
    return guarded("storing a ReplayGain result", [&] {
        if (!host_) return;
        {
            // Becomes an inner transaction when storeReplayGains is the caller, so Transaction has
            // to allow nesting.
            Zentrix::Transaction transaction(*library_->connection());
            for (int i = 0; i < groups_[0]->getNumPlaylists(); ++i)
                groups_[0]->getPlaylist(i)->updateReplayGainBySongId(row);
            transaction.commit();
        }
        refreshHostIfCurrent({row}, false, library_);
    });
}

// The songs of an album job are written with one commit instead of one each.
bool PlaylistManager::storeReplayGains(const std::vector<ReplayGainResult>& results) {
    std::lock_guard lock(*mutex_);
    if (!library_) return false;
    return guarded("storing ReplayGain results", [&] {
        Zentrix::Transaction transaction(*library_->connection());
        // The inner call has already logged its error; the exception keeps the outer commit from
        // running, so no result of this job reaches the tables.
        for (const auto& result : results)
            if (!storeReplayGain(result.songId, result.titleGain, result.titlePeak, result.albumGain, result.albumPeak))
                throw std::runtime_error("a ReplayGain result was not stored");
        transaction.commit();
    });
}

uint64_t PlaylistManager::getLastSongId() const {
    std::lock_guard lock(*mutex_);
    return lastSongId_;
}

std::map<uint64_t, PlaylistManager::ReplayGainValues> PlaylistManager::getPendingReplayGain() const {
    // Returns a copy, so the caller can go through it without the lock.
    std::lock_guard lock(*mutex_);
    return pendingReplayGain_;
}

// ---------------------------------------------------------------- group listener

void PlaylistManager::playlistAdded(PlaylistGroup& group, LumivexPlaylist&) {
    // The group calls its listeners with the shared mutex held, so this runs as part of the
    // change. Each group has its own notifier, chosen by index.
    playlistCountNotifier(group.getIndex()).trigger();
}

void PlaylistManager::playlistRenamed(PlaylistGroup& group, LumivexPlaylist&) {
    playlistNamesNotifier(group.getIndex()).trigger();
}

void PlaylistManager::playlistRemoving(PlaylistGroup& group, LumivexPlaylist& playlist) {
    {
        std::lock_guard lock(*mutex_);
        // bulkTables_ holds plain pointers and the playlist is about to be destroyed, so
        // endBulkAddition must not find it there.
        bulkTables_.erase(std::remove(bulkTables_.begin(), bulkTables_.end(), &playlist), bulkTables_.end());
    }
    // Only a group without a main table can lose its last playlist, which means the disc group.
    // The library's choice is then set to its main table at index 0.
    if (group.isCurrentGroup() && group.getNumPlaylists() == 1 && libraryChoice_)
        libraryChoice_->setValue(ParameterValue::fromInt(0));
}

void PlaylistManager::playlistRemoved(PlaylistGroup& group, LumivexPlaylist& playlist) {
    std::lock_guard lock(*mutex_);
    // The removed playlist is still alive during this call, but the group has already taken it out
    // and moved the selection on, so getCurrentPlaylist gives its successor. The library takes
    // over when there is none.
    if (host_ && host_->getCurrentPlaylist() == &playlist) {
        LumivexPlaylist* target = getCurrentPlaylist();
        if (!target) target = library_;
        uint64_t firstRow = 0;
        guarded("choosing the next song", [&] {
            std::vector<uint64_t> rows;
            if (target) target->selectRowIds(rows, true);
            if (!rows.empty()) firstRow = rows.front();
        });
        // A row id of 0 goes to the host when the target is empty or could not be read.
        host_->selectSong(target, firstRow);
    }
    playlistCountNotifier(group.getIndex()).trigger();
}

}  // namespace Lumivex
