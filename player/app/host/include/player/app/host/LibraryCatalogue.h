#pragma once
// The host on the song library: the playlists of the playlist manager as the
// host's numbered playlists (the library group's playlists by their index,
// the disc group's from kFirstDiscPlaylist on), songs by row Id, played
// through the song read stream of their edit lists. The bridge gives the
// playlist manager and the undoable actions the host's current song and
// player in return.
//
// Message thread only, like the library edits and the host.

#include <player/app/host/CLXHost.h>
#include <player/app/host/SongCatalogue.h>

#include <player/audiofile/songedit/CPlaylist.h>

#include <player/library/PlaylistManager.h>
#include <player/parameters/actions/SongEditActions.h>

#include <functional>
#include <string>
#include <vector>

namespace Lumivex {

class LibraryCatalogue final : public SongCatalogue {
public:
    static constexpr int kFirstDiscPlaylist = 1 << 20;

    explicit LibraryCatalogue(PlaylistManager& playlists) : playlists_(playlists) {}

    // The host's number of a playlist and back (-1 / null when there is none).
    int numberOf(const LumivexPlaylist* playlist) const;
    LumivexPlaylist* playlistOf(int number) const;

    // The row Id at a row of the playlist as the song list shows it (sorted
    // and searched), 0 when there is none.
    int64_t keyAtRow(int number, int row) const;

    std::vector<int64_t> playOrder(int playlist) const override;
    std::optional<SongRecord> song(int playlist, int64_t key) const override;
    std::unique_ptr<CAudioPlayerInput> openSong(const SongRecord& record) override;
    void updateSong(int playlist, const SongRecord& record) override;

private:
    // The song's rows in the library take the drive its disc was found in.
    void storeRelinkedSource(const SongRecord& record, const CPlaylistSong& song);

    PlaylistManager& playlists_;
};

// The host's record of a library row, under the host's key for it.
SongRecord songRecordOf(const LumivexPlaylistRecord& row, int64_t key);

// What the playlist manager and the undoable actions ask of the player,
// answered by the host.
class LibraryHostBridge final : public PlaylistManager::Host, public PlayerPlace {
public:
    // clearUndo empties the undo history (the library asks for it when
    // songs change under it); songRefreshed shows the current song's
    // information again after an edit of it.
    LibraryHostBridge(CLXHost& host, LibraryCatalogue& catalogue, std::function<void()> clearUndo,
                      std::function<void()> songRefreshed = {})
        : host_(host), catalogue_(catalogue), clearUndo_(std::move(clearUndo)), songRefreshed_(std::move(songRefreshed)) {}

    LumivexPlaylist* getCurrentPlaylist() override;
    uint64_t getCurrentSongRowId() override;
    uint64_t getCurrentSongId() override;
    void refreshCurrentSong(const LumivexPlaylistRecord& record) override;
    void applySongMarkers(const LumivexPlaylistRecord& record) override;
    void selectSong(LumivexPlaylist* playlist, uint64_t rowId) override;
    void clearUndoHistory() override;
    uint64_t findSurvivingSongId(const std::vector<uint64_t>& removedRowIds) override;

    double getPosition() override { return host_.getCurrentPosition(); }
    int getPlayerStatus() override { return host_.getPlayerStatus(); }
    void setPlayerStatus(int status) override { host_.setPlayerStatus(status); }
    void locate(double seconds) override;

private:
    CLXHost& host_;
    LibraryCatalogue& catalogue_;
    std::function<void()> clearUndo_;
    std::function<void()> songRefreshed_;
};

}  // namespace Lumivex
