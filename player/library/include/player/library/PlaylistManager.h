#pragma once
// The owner of the song library at run time: the two playlist groups (library
// and disc), the playlist sort settings, the library-wide SongID, ReplayGain
// results waiting for their song, and the notifiers that refresh the song
// list. It is the only writer of song rows.
//
// Every operation holds the manager's lock, and every change of several rows
// runs as one transaction of its file, so import, analysis, parameter and
// message threads may call it at once. A database error is logged and the
// operation reports failure; it never reaches the caller as an exception.

#include <player/library/ImportStamps.h>
#include <player/library/LibraryTables.h>
#include <player/library/PlaylistGroup.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Lumivex {

class ParameterBase;

// Calls its function later on the message thread; triggers before the call
// merge into one call; safe to trigger from any thread. An exception from the
// function is logged, never passed on.
class AsyncFunctionCaller {
public:
    explicit AsyncFunctionCaller(std::function<void()> function = {});
    ~AsyncFunctionCaller();
    AsyncFunctionCaller(const AsyncFunctionCaller&) = delete;
    AsyncFunctionCaller& operator=(const AsyncFunctionCaller&) = delete;

    void setFunction(std::function<void()> function);
    void trigger();
    bool isPending() const;
    // Runs a pending call now (message thread only).
    void handleUpdateNowIfNeeded();

private:
    class Updater;
    std::unique_ptr<Updater> updater_;
};

// The data folder of the library: "Lumivex" in the user's application-data
// folder ($LUMIVEX_CONFIG_DIR when that is set).
std::string getApplicationDataFolder();

// The current row when it is 0 or not removed; else the first row after it in
// order that is not removed; else the last one before it that is not; else 0.
uint64_t findSurvivingRowId(const std::vector<uint64_t>& order, uint64_t current,
                            const std::vector<uint64_t>& removed);

class PlaylistManager : private PlaylistGroup::Listener {
public:
    // What the manager needs of the player host and the undo history.
    class Host {
    public:
        virtual ~Host() = default;
        virtual LumivexPlaylist* getCurrentPlaylist() = 0;
        virtual uint64_t getCurrentSongRowId() = 0;
        virtual uint64_t getCurrentSongId() = 0;
        // The song's playback settings go to the current player and the song
        // information is shown again.
        virtual void refreshCurrentSong(const LumivexPlaylistRecord& record) = 0;
        // The record's marks go to the current player at once (the record is
        // the current song's).
        virtual void applySongMarkers(const LumivexPlaylistRecord&) {}
        // The host moves to that row of the playlist (row Id 0: an empty playlist).
        virtual void selectSong(LumivexPlaylist* playlist, uint64_t rowId) = 0;
        virtual void clearUndoHistory() = 0;
        // The row the player moves to when the rows removedRowIds go from its
        // playlist (findSurvivingRowId over the host's play order); this form
        // takes the current playlist's order of rows.
        virtual uint64_t findSurvivingSongId(const std::vector<uint64_t>& removedRowIds);
    };

    struct ReplayGainValues {
        std::optional<float> titleGain, titlePeak, albumGain, albumPeak;
    };

    static PlaylistManager& getInstance();
    static void deleteInstance();

    // dataFolder holds the database files; the named parameters are looked
    // up in the parameter registry.
    explicit PlaylistManager(std::string dataFolder = getApplicationDataFolder());
    ~PlaylistManager() override;  // stores the sort settings of both groups

    // Opens the library, the (emptied) disc file and the sort settings.
    bool openDatabases();
    // The library's file can only be read (its folder, file or disk refuses
    // writes): its songs show, nothing about them can be stored.
    bool isReadOnly() const { return library_ != nullptr && library_->isReadOnly(); }
    void setHost(Host* host);
    Host* getHost() const noexcept { return host_; }

    // ---- groups and playlists ----
    PlaylistGroup* getCurrentGroup() const;
    int getCurrentGroupIndex() const;
    PlaylistGroup* getLibraryGroup() const;
    PlaylistGroup* getDiscGroup() const;
    PlaylistGroup* findGroupOfPlaylist(const LumivexPlaylist* playlist) const;
    LumivexPlaylist* getLibraryPlaylist() const noexcept { return library_; }
    LumivexPlaylist* getCurrentPlaylist() const;
    LumivexPlaylist* findPlaylist(const std::string& name) const;
    LumivexPlaylist* getLibraryGroupPlaylist(int index) const;
    int getFirstGroupPlaylistCount() const;
    bool isDiscPlaylist(const LumivexPlaylist* playlist) const;
    bool isDiscGroupCurrent() const;
    std::string renamePlaylist(LumivexPlaylist* playlist, const std::string& newName);
    bool selectPlaylist(LumivexPlaylist* playlist);

    // Held around a read of songs and the write of their changed rows, so
    // that no other writer (an import, a ReplayGain result) changes a row in
    // between and has its change overwritten with what was read before it.
    std::unique_lock<std::recursive_mutex> holdLibrary() const { return std::unique_lock(*mutex_); }
    std::recursive_mutex& libraryMutex() const { return *mutex_; }

    // ---- songs ----
    // Appends songs (null playlist = the library); new SongIDs go to newSongIds.
    bool addSongs(LumivexPlaylist* playlist, std::vector<LumivexPlaylistRecord>& records,
                  std::vector<uint64_t>* newSongIds = nullptr);
    bool addSong(LumivexPlaylist* playlist, LumivexPlaylistRecord& record, std::vector<uint64_t>* newSongIds = nullptr);
    // Several addSongs calls (one per batch, in order) made durable by one
    // commit: an import's batches written one commit each rewrote the same
    // index pages again and again. When that commit fails nothing of the
    // group stays, and each batch is added again on its own, as addSongs
    // would have. Returns, per batch, whether it was added; newSongIds (when
    // given) gets one list per batch.
    std::vector<bool> addSongBatches(LumivexPlaylist* playlist, std::vector<std::vector<LumivexPlaylistRecord>>& batches,
                                     std::vector<std::vector<uint64_t>>* newSongIds = nullptr);
    // An addition of many songs over many commits (an import of a large
    // folder) into the playlist (the library when none) sets the order and
    // text indexes of the library and of that playlist aside until the last
    // such addition ends (see Zentrix::SQLiteDatabase::beginBulkAddition).
    // False when nothing was set aside (a disc playlist, no library, a
    // failure); endBulkAddition then still balances it.
    bool beginBulkAddition(LumivexPlaylist* playlist);
    void endBulkAddition();
    // Inserts in front of a PlayOrder position (1 .. max + 1); not into the library.
    bool insertSongs(LumivexPlaylist* playlist, std::vector<LumivexPlaylistRecord>& records, uint64_t position);
    bool insertSong(LumivexPlaylist* playlist, LumivexPlaylistRecord& record, uint64_t position);
    // Removes rows by Id and closes the gaps in the play orders.
    bool removeSongs(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds);
    bool removeSong(LumivexPlaylist* playlist, uint64_t rowId);
    bool removeSongsFromLibrary(const std::vector<uint64_t>& songIds);
    bool removeSongsInPlayOrderRange(LumivexPlaylist* playlist, uint64_t first, uint64_t last);
    bool updateSongs(LumivexPlaylist* playlist, const std::vector<LumivexPlaylistRecord>& records, bool notify);
    bool updateSong(LumivexPlaylist* playlist, const LumivexPlaylistRecord& record, bool notify);
    // The four values into every row of the song; a song with no row yet
    // gets them when it is added.
    bool storeReplayGain(uint64_t songId, float titleGain, float titlePeak, float albumGain, float albumPeak);
    bool setReplayGain(uint64_t songId, float titleGain, float titlePeak, float albumGain, float albumPeak) {
        return storeReplayGain(songId, titleGain, titlePeak, albumGain, albumPeak);
    }
    struct ReplayGainResult {
        uint64_t songId = 0;
        float titleGain = 0, titlePeak = 0, albumGain = 0, albumPeak = 0;
    };
    // storeReplayGain for each result, all in one transaction (all or none).
    bool storeReplayGains(const std::vector<ReplayGainResult>& results);

    // The stamps of the files imported into the library; null before the
    // databases are open. Songs removed from the library lose theirs.
    ImportStampStore* importStamps() const noexcept { return importStamps_.get(); }

    uint64_t getLastSongId() const;
    std::map<uint64_t, ReplayGainValues> getPendingReplayGain() const;

    // ---- notifiers (their functions belong to the song list) ----
    AsyncFunctionCaller& songListNotifier() noexcept { return songListNotifier_; }
    AsyncFunctionCaller& songRowsNotifier() noexcept { return songRowsNotifier_; }
    AsyncFunctionCaller& playlistCountNotifier(int group) noexcept { return countNotifiers_[group == 1 ? 1 : 0]; }
    AsyncFunctionCaller& playlistNamesNotifier(int group) noexcept { return namesNotifiers_[group == 1 ? 1 : 0]; }

private:
    void playlistAdded(PlaylistGroup& group, LumivexPlaylist& playlist) override;
    void playlistRenamed(PlaylistGroup& group, LumivexPlaylist& playlist) override;
    void playlistRemoving(PlaylistGroup& group, LumivexPlaylist& playlist) override;
    void playlistRemoved(PlaylistGroup& group, LumivexPlaylist& playlist) override;

    void saveSortSettings();
    void renumberFrom(LumivexPlaylist& playlist, uint64_t start);
    void removeFromLibrary(const std::vector<uint64_t>& rowIds);
    bool isCurrentPlaylist(const LumivexPlaylist* playlist) const;
    void refreshHostIfCurrent(const std::vector<LumivexPlaylistRecord>& records, bool byRowId,
                              const LumivexPlaylist* playlist);
    template <class Work> bool guarded(const char* operation, Work&& work);

    std::string dataFolder_;
    LumivexPlaylist* library_ = nullptr;
    std::array<std::unique_ptr<PlaylistGroup>, 2> groups_;
    std::unique_ptr<PlaylistInfo> settings_;
    std::unique_ptr<ImportStampStore> importStamps_;
    ParameterBase* groupChoice_ = nullptr;
    ParameterBase* libraryChoice_ = nullptr;
    ParameterBase* discChoice_ = nullptr;
    Host* host_ = nullptr;
    uint64_t lastSongId_ = 0;
    std::map<uint64_t, ReplayGainValues> pendingReplayGain_;
    // The tables whose indexes wait for the end of the bulk additions.
    int bulkAdditions_ = 0;
    std::vector<LumivexPlaylist*> bulkTables_;
    AsyncFunctionCaller songListNotifier_;
    AsyncFunctionCaller songRowsNotifier_;
    std::array<AsyncFunctionCaller, 2> countNotifiers_;
    std::array<AsyncFunctionCaller, 2> namesNotifiers_;
    // The library's lock, shared with both groups.
    std::shared_ptr<std::recursive_mutex> mutex_ = std::make_shared<std::recursive_mutex>();
};

}  // namespace Lumivex
