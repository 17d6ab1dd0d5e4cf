#pragma once
// The undoable edits that change how songs are cut from their files: a song
// divided at a position or at its marks into numbered parts, several songs
// combined into one that plays them one after the other, and several songs
// linked as the channels of one song. Each keeps the player at the same
// audible point when the song it plays is replaced, and puts it back on
// undo.

#include <player/parameters/actions/UndoableActions.h>

#include <player/audiofile/songedit/CPlaylist.h>

#include <memory>
#include <set>
#include <vector>

namespace Lumivex {

class CSongRead;

// What the cutting actions need of the player beyond the current song, which
// they reach through the playlist manager's host.
class PlayerPlace {
public:
    virtual ~PlayerPlace() = default;
    // Seconds into the current song.
    virtual double getPosition() = 0;
    // 0 playing, 1 paused, 2 stopped.
    virtual int getPlayerStatus() = 0;
    virtual void setPlayerStatus(int status) = 0;
    virtual void locate(double seconds) = 0;
};

// The application's player (null: the actions leave the player alone).
void setPlayerPlace(PlayerPlace* place);

// One song replaced by its parts, titled "<title>.1", "<title>.2", ... The
// parts are new library songs; in a playlist they take the song's place, in
// the library they are added beside it. Undo removes the parts and puts the
// song back; a redo adds the parts again as new songs.
class DivideSongActionBase : public UndoableActionBase {
public:
    DivideSongActionBase(LumivexPlaylist* playlist, uint64_t rowId);

    bool perform() final;
    bool undo() final;

    // The parts' SongIDs after the last perform.
    const std::vector<uint64_t>& getPartSongIds() const noexcept { return partSongIds_; }

protected:
    // Fills parts with the pieces of the open song; false when it cannot be cut.
    virtual bool divideSong(CSongRead& song, CPlaylist& parts) = 0;

private:
    bool isCurrentSource(LumivexPlaylist* playlist) const;
    // The part index the player is in (and the position inside all parts), -1 when none.
    int currentPartIndex(LumivexPlaylist* playlist) const;

    bool loaded_ = false;
    LumivexPlaylistRecord source_;
    std::vector<uint64_t> partSongIds_;
    std::vector<uint64_t> addedSongIds_;
    std::vector<double> partDurations_;
};

// Divides at a position in seconds (which must be after the start).
class DivideSongAction : public DivideSongActionBase {
public:
    DivideSongAction(LumivexPlaylist* playlist, uint64_t rowId, double position);

protected:
    bool divideSong(CSongRead& song, CPlaylist& parts) override;

private:
    double position_;
};

// One part per stretch between the song's marks, the last to the end.
class DivideAtMarksAction : public DivideSongActionBase {
public:
    DivideAtMarksAction(LumivexPlaylist* playlist, uint64_t rowId);

protected:
    bool divideSong(CSongRead& song, CPlaylist& parts) override;
};

// Several selected songs replaced by one new song, titled "<first title>.1".
// In a playlist the new song takes the first source's place and the sources
// leave it; in the library the sources stay and the new song is added. A
// redo gives the new song the SongID of the first perform.
class SongAggregationBase : public UndoableActionBase {
public:
    // The selected rows of playlist (row Ids), in the order the song list
    // shows them; rows that no longer exist are left out.
    SongAggregationBase(LumivexPlaylist* playlist, const std::set<uint64_t>& selectedRowIds);

    bool perform() final;
    bool undo() final;

    uint64_t getAggregatedSongId() const noexcept { return aggregatedSongId_; }
    size_t getNumSources() const noexcept { return records_.size(); }

protected:
    // Fills the new song's record from records_; position (seconds in the
    // source at currentIndex, -1 when none plays) becomes the position in
    // the new song.
    virtual bool buildAggregatedRecord(LumivexPlaylistRecord& record, int currentIndex, double& position) = 0;
    // A position in the new song as a source index and a position in it.
    virtual void mapPositionToSource(double position, int& index, double& sourcePosition) const = 0;

    std::vector<LumivexPlaylistRecord> records_;

private:
    uint64_t aggregatedSongId_ = 0;
};

// The songs played one after the other: mono songs run on in one track,
// other songs become further sections; marks are shifted by the lengths of
// the songs before them.
class CombineSongAction : public SongAggregationBase {
public:
    using SongAggregationBase::SongAggregationBase;

protected:
    bool buildAggregatedRecord(LumivexPlaylistRecord& record, int currentIndex, double& position) override;
    void mapPositionToSource(double position, int& index, double& sourcePosition) const override;

private:
    std::vector<double> partDurations_;
};

// The songs played side by side as the channels of one centred song, as long
// as the longest of them.
class ChannelLinkAction : public SongAggregationBase {
public:
    using SongAggregationBase::SongAggregationBase;

protected:
    bool buildAggregatedRecord(LumivexPlaylistRecord& record, int currentIndex, double& position) override;
    void mapPositionToSource(double position, int& index, double& sourcePosition) const override;
};

}  // namespace Lumivex
