/*
 * Undoable edits that turn one song into several or several into one, while keeping the player at
 * the same spot in the music. The two base classes handle rows, library songs, rollback and player
 * position; subclasses supply the edit itself through divideSong, buildAggregatedRecord and
 * mapPositionToSource. The player's state is read before rows are deleted and applied after the
 * new rows exist. Part durations and SongIDs gathered by perform are what undo uses to find the
 * parts and convert the position back.
 */
#include <player/parameters/actions/SongEditActions.h>

#include <player/library/FileInfoXml.h>

#include <player/app/support/RecDateTime.h>
#include <player/audiofile/songedit/CSongRead.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace Lumivex {

namespace {

// Not owned, and null until setPlayerPlace is called. Readers load it once into a local and test
// that, so a change between test and use cannot hand them a null pointer.
std::atomic<PlayerPlace*> playerPlace{nullptr};

PlaylistManager& playlists() { return PlaylistManager::getInstance(); }

// The record's edit list with its marks; false when its text is not one.
bool songOf(const LumivexPlaylistRecord& record, CPlaylistSong& song) {
    if (!loadFileInfoXml(record.FilePaths, song)) return false;
    // The marks come from the record's own field and replace whatever the edit list text brought
    // along.
    song.markers = parseMarkerList(record.Markers);
    return true;
}

double secondsOf(CSongRead& reader) {
    return samplesToSeconds(reader.GetSampleRate(), reader.GetLength());
}

bool isCurrentPlaylist(const LumivexPlaylist* playlist) {
    auto* host = playlists().getHost();
    return host != nullptr && playlist != nullptr && host->getCurrentPlaylist() == playlist;
}

// The host's current row of playlist, when playlist is the current one.
bool currentRowOf(LumivexPlaylist* playlist, LumivexPlaylistRecord& row) {
    if (!isCurrentPlaylist(playlist)) return false;
    const auto rowId = playlists().getHost()->getCurrentSongRowId();
    return rowId != 0 && playlist->selectById(row, rowId);
}

int playerStatus() {
    auto* place = playerPlace.load();
    // Without a player the answer is 2, which is not the 0 that makes moveCurrentSong resume
    // playing.
    return place != nullptr ? place->getPlayerStatus() : 2;
}

// The player moves to rowId of playlist at position, playing again when its
// status (read before the edit) was playing.
void moveCurrentSong(LumivexPlaylist* playlist, uint64_t rowId, double position, int status) {
    auto* host = playlists().getHost();
    if (host == nullptr || rowId == 0) return;
    auto* place = playerPlace.load();
    // The song is selected before locating, because the position refers to the newly selected
    // song; playing resumes last, so it starts at the right spot.
    host->selectSong(playlist, rowId);
    if (place == nullptr) return;
    place->locate(position);
    if (status == 0) place->setPlayerStatus(0);
}

double playerPosition() {
    auto* place = playerPlace.load();
    return place != nullptr ? place->getPosition() : 0.0;
}

}  // namespace

// The pointer is used until it is replaced, so pass null before the object is destroyed.
void setPlayerPlace(PlayerPlace* place) { playerPlace = place; }

// ---- dividing ----

DivideSongActionBase::DivideSongActionBase(LumivexPlaylist* playlist, uint64_t rowId) : UndoableActionBase(playlist) {
    // A full copy of the row as it was when the action was made. perform and undo both refuse to
    // run if it could not be read.
    loaded_ = playlist != nullptr && playlist->selectById(source_, rowId);
}

bool DivideSongActionBase::isCurrentSource(LumivexPlaylist* playlist) const {
    auto* host = manager().getHost();
    if (!isCurrentPlaylist(playlist)) return false;
    return isDiscPlaylistAction() ? host->getCurrentSongRowId() == source_.Id
                                  : host->getCurrentSongId() == source_.SongID;
}

// Divides in memory first, then adds the parts to the library, and finally swaps the row for the
// parts in a playlist. In the library itself the source song stays beside its parts. Disc
// playlists get the parts as rows without library songs.
bool DivideSongActionBase::perform() {
    auto* playlist = getPlaylist();
    auto* library = manager().getLibraryPlaylist();
    if (!loaded_ || playlist == nullptr) return false;
    const bool inLibrary = playlist == library;
    // Checked before anything is written: a failed divide leaves no parts behind.
    if (!inLibrary && source_.PlayOrder == 0) return false;
    LumivexPlaylistRecord row;
    if (!inLibrary && !playlist->selectByPlayOrder(row, source_.PlayOrder)) return false;

    CPlaylistSong song;
    CSongRead reader;
    if (!songOf(source_, song) || !reader.OpenSong(song)) return false;
    CPlaylist pieces;
    // Fewer than two pieces would be no division, and nothing has been written yet.
    if (!divideSong(reader, pieces) || pieces.GetSongCount() < 2) return false;

    const auto count = static_cast<size_t>(pieces.GetSongCount());
    // undo empties both lists, so a redo starts with zero SongIDs and the parts count as new
    // songs. After a perform that failed later on, the ids already handed out are used again.
    if (partSongIds_.size() < count) {
        partSongIds_.assign(count, 0);
        partDurations_.assign(count, 0.0);
    }
    std::vector<LumivexPlaylistRecord> parts;
    for (size_t n = 0; n < count; ++n) {
        const auto* piece = pieces.GetSong(static_cast<int32_t>(n));
        CSongRead partReader;
        partDurations_[n] = partReader.OpenSong(*piece) ? secondsOf(partReader) : 0.0;
        // Whatever is not set below is inherited from the source song by each part.
        LumivexPlaylistRecord part = source_;
        part.Id = 0;
        part.SongID = partSongIds_[n];
        part.FilePaths = songListToXmlText(*piece);
        // The record holds whole seconds, 61.8 becoming 61, while partDurations_ keeps the
        // fraction needed for converting the player position.
        part.setTotalTime(static_cast<int>(partDurations_[n]));
        part.Markers = formatMarkerList(piece->markers);
        part.Title = source_.Title + "." + std::to_string(n + 1);
        if (n > 0) {
            part.FadeInType = 0;
            part.FadeInTime = 0.0f;
        } else {
            part.FadeOutType = 0;
            part.FadeOutTime = 0.0f;
        }
        parts.push_back(std::move(part));
    }

    addedSongIds_.clear();
    if (!isDiscPlaylistAction()) {
        if (!manager().addSongs(library, parts, &addedSongIds_)) return false;
        // addSongs fills in the SongIDs; currentPartIndex compares against them later.
        for (size_t n = 0; n < count; ++n) partSongIds_[n] = parts[n].SongID;
    }
    // The library row Ids of the parts, for a divide in the library itself.
    std::vector<uint64_t> partRowIds;
    for (const auto& part : parts) partRowIds.push_back(part.Id);

    // Taken before the row is removed, since the removal changes what the host and the player
    // report.
    const bool wasCurrent = isCurrentSource(playlist);
    double position = playerPosition();
    const int status = playerStatus();
    if (!inLibrary) {
        // If the source is the current song, the player is moved to the matching part at the end
        // instead.
        if (!wasCurrent) moveCurrentSongAwayFrom(playlist, {row.Id});
        const bool replaced = manager().removeSong(playlist, row.Id) &&
                              manager().insertSongs(playlist, parts, source_.PlayOrder);
        if (!replaced) {
            // Back to where it was: the song at its place, no parts in the library.
            if (playlist->getSongIdById(row.Id) == 0) {
                auto back = row;
                manager().insertSong(playlist, back, source_.PlayOrder);
            }
            if (!addedSongIds_.empty()) manager().removeSongsFromLibrary(addedSongIds_);
            addedSongIds_.clear();
            return false;
        }
        // In a playlist the player needs the rows insertSongs has just made there, not the library
        // rows collected before.
        partRowIds.clear();
        for (const auto& part : parts) partRowIds.push_back(part.Id);
    }

    if (wasCurrent) {
        // Walks through the parts until the position falls inside one. With parts of 60 and 40
        // seconds, 75 becomes part 1 at 15. A position past the last part moves nothing.
        size_t i = 0;
        while (i < count && partDurations_[i] <= position) position -= partDurations_[i++];
        if (i < count) moveCurrentSong(playlist, partRowIds[i], position, status);
    }
    return true;
}

// Gives the zero-based part the host is playing, or -1 if it is none of them. The library has no
// places to go by, so SongIDs are compared there; elsewhere the parts occupy consecutive places.
// For a source at place 4 with 3 parts, places 4 to 6 give 0 to 2.
int DivideSongActionBase::currentPartIndex(LumivexPlaylist* playlist) const {
    LumivexPlaylistRecord current;
    if (!currentRowOf(playlist, current)) return -1;
    if (playlist == manager().getLibraryPlaylist()) {
        const auto at = std::find(partSongIds_.begin(), partSongIds_.end(), current.SongID);
        return at == partSongIds_.end() || current.SongID == 0 ? -1 : static_cast<int>(at - partSongIds_.begin());
    }
    if (current.PlayOrder < source_.PlayOrder || current.PlayOrder >= source_.PlayOrder + partSongIds_.size())
        return -1;
    return static_cast<int>(current.PlayOrder - source_.PlayOrder);
}

bool DivideSongActionBase::undo() {
    auto* playlist = getPlaylist();
    auto* library = manager().getLibraryPlaylist();
    if (!loaded_ || playlist == nullptr || partSongIds_.empty()) return false;
    const bool inLibrary = playlist == library;

    // Everything that is needed is read before anything is deleted.
    std::vector<uint64_t> addedRowIds;
    for (const auto songId : addedSongIds_) {
        LumivexPlaylistRecord added;
        if (!library->selectFirst(added, songId)) return false;
        addedRowIds.push_back(added.Id);
    }
    LumivexPlaylistRecord song = source_;
    // Read afresh, so the row put back carries the library's present data and not the copy from
    // when the action was made. A disc playlist has no library song and uses that copy.
    if (!isDiscPlaylistAction() && !library->selectFirst(song, source_.SongID)) return false;

    const int part = currentPartIndex(playlist);
    double position = playerPosition();
    const int status = playerStatus();
    // Turns a position within a part into one within the whole song: 15 seconds into part 1, after
    // a part of 60, is 75. With part -1 the loop does not run.
    for (int i = 0; i < part; ++i) position += partDurations_[static_cast<size_t>(i)];

    const auto count = partSongIds_.size();
    if (!inLibrary) {
        std::vector<LumivexPlaylistRecord> rows;
        playlist->selectPlayOrderRange(rows, source_.PlayOrder, source_.PlayOrder + count - 1);
        std::vector<uint64_t> rowIds;
        for (const auto& r : rows) rowIds.push_back(r.Id);
        // If a part is playing, the player goes back to the undivided song at the end, so no
        // neighbour is chosen here.
        if (part < 0) moveCurrentSongAwayFrom(playlist, rowIds);
        if (!manager().removeSongsInPlayOrderRange(playlist, source_.PlayOrder, source_.PlayOrder + count - 1))
            return false;
    } else if (part < 0) {
        moveCurrentSongAwayFrom(library, addedRowIds);
    }
    // The library songs go after the playlist rows that refer to them.
    if (!addedRowIds.empty() && !manager().removeSongs(library, addedRowIds)) return false;
    partSongIds_.clear();
    partDurations_.clear();
    addedSongIds_.clear();
    if (!inLibrary && !manager().insertSong(playlist, song, source_.PlayOrder)) return false;
    // insertSong stores the new row's id in song; in the library it is the id read above.
    if (part >= 0) moveCurrentSong(playlist, song.Id, position, status);
    return true;
}

DivideSongAction::DivideSongAction(LumivexPlaylist* playlist, uint64_t rowId, double position)
    : DivideSongActionBase(playlist, rowId), position_(position) {}

bool DivideSongAction::divideSong(CSongRead& song, CPlaylist& parts) {
    // A cut at the very start would leave an empty first part, so the base class is told to stop
    // before anything is written.
    if (position_ <= 0.0) return false;
    auto* before = parts.AddSong();
    auto* after = parts.AddSong();
    song.DivideAt(*before, *after, position_);
    return true;
}

DivideAtMarksAction::DivideAtMarksAction(LumivexPlaylist* playlist, uint64_t rowId)
    : DivideSongActionBase(playlist, rowId) {}

bool DivideAtMarksAction::divideSong(CSongRead& song, CPlaylist& parts) {
    // Without a mark to divide at, perform ends here and changes nothing.
    if (!song.HasDividingMarks()) return false;
    song.DivideAtMarks(parts);
    return true;
}

// ---- combining and linking ----

SongAggregationBase::SongAggregationBase(LumivexPlaylist* playlist, const std::set<uint64_t>& selectedRowIds)
    : UndoableActionBase(playlist) {
    if (playlist == nullptr || selectedRowIds.empty()) return;
    std::vector<uint64_t> ids;
    // Rows that have disappeared since the selection are dropped. The resulting order decides
    // which song is first, and that one supplies the title, place and other fields of the result.
    playlist->selectExistingIds(selectedRowIds, ids);
    for (const auto id : ids) {
        LumivexPlaylistRecord record;
        if (playlist->selectById(record, id)) records_.push_back(std::move(record));
    }
}

// Builds the joined record in memory, adds it to the library, then replaces the source rows in a
// playlist. In the library the sources stay and the result is added beside them.
bool SongAggregationBase::perform() {
    if (records_.size() < 2) return false;
    auto* playlist = getPlaylist();
    if (playlist == nullptr) return false;
    auto* library = manager().getLibraryPlaylist();
    const bool inLibrary = playlist == library;

    // The index of the playing song within records_, or -1 if it is not among them.
    // buildAggregatedRecord receives the position by reference and may shift it to where that
    // music lies in the result.
    int currentIndex = -1;
    double position = -1.0;
    LumivexPlaylistRecord current;
    if (currentRowOf(playlist, current)) {
        for (size_t i = 0; i < records_.size() && currentIndex < 0; ++i)
            if (inLibrary ? records_[i].SongID == current.SongID : records_[i].PlayOrder == current.PlayOrder)
                currentIndex = static_cast<int>(i);
        if (currentIndex >= 0) position = playerPosition();
    }
    const int status = playerStatus();

    LumivexPlaylistRecord combined;
    if (!buildAggregatedRecord(combined, currentIndex, position)) return false;

    const auto& first = records_.front();
    bool sameAlbum = !first.Album.empty();
    for (size_t i = 1; i < records_.size() && sameAlbum; ++i)
        sameAlbum = records_[i].getAlbumKey() == first.getAlbumKey();
    // The lowest gain and the highest peak are taken, so no source is played louder than its own
    // values allow: gains of -6 and -3 give -6. Sources without a value are ignored.
    std::optional<float> gain, peak;
    for (const auto& r : records_) {
        if (r.TitleReplayGain && (!gain || *r.TitleReplayGain < *gain)) gain = r.TitleReplayGain;
        if (r.TitlePeakLevel && (!peak || *r.TitlePeakLevel > *peak)) peak = r.TitlePeakLevel;
    }
    combined.TitleReplayGain = gain;
    combined.TitlePeakLevel = peak;
    // The first song's album values hold only if all sources belong to the same named album;
    // otherwise the title values stand in.
    combined.AlbumReplayGain = sameAlbum ? first.AlbumReplayGain : gain;
    combined.AlbumPeakLevel = sameAlbum ? first.AlbumPeakLevel : peak;
    combined.Id = 0;
    // Kept through an undo, so a redo asks for the SongID the joined song had the first time.
    combined.SongID = aggregatedSongId_;

    // The source rows are found before anything is written.
    std::vector<uint64_t> sourceRowIds;
    if (!inLibrary)
        for (const auto& r : records_) {
            LumivexPlaylistRecord row;
            if (!playlist->selectByPlayOrder(row, r.PlayOrder)) return false;
            sourceRowIds.push_back(row.Id);
        }

    std::vector<uint64_t> added;
    if (!isDiscPlaylistAction()) {
        if (!manager().addSong(library, combined, &added)) return false;
        if (!added.empty()) aggregatedSongId_ = added.front();
    }
    if (!inLibrary) {
        if (currentIndex < 0) moveCurrentSongAwayFrom(playlist, sourceRowIds);
        // Takes the joined song out of the library again when the playlist could not be changed. A
        // disc playlist added none, and then there is nothing to drop.
        const auto dropAdded = [&] {
            if (!added.empty()) manager().removeSongsFromLibrary(added);
        };
        if (!manager().removeSongs(playlist, sourceRowIds)) return dropAdded(), false;
        if (!manager().insertSong(playlist, combined, first.PlayOrder)) {
            // Back to the sources at their places, and no new song in the library.
            for (const auto& r : records_) {
                auto back = r;
                manager().insertSong(playlist, back, r.PlayOrder);
            }
            return dropAdded(), false;
        }
    }
    // combined.Id is the row written last: the new playlist row, or the library row when the
    // library itself is being edited.
    if (currentIndex >= 0) moveCurrentSong(playlist, combined.Id, position, status);
    return true;
}

bool SongAggregationBase::undo() {
    auto* playlist = getPlaylist();
    if (playlist == nullptr || records_.size() < 2) return false;
    auto* library = manager().getLibraryPlaylist();
    const bool inLibrary = playlist == library;
    const auto& first = records_.front();

    // The combined song is looked up first: without it nothing is removed.
    LumivexPlaylistRecord combined;
    if (aggregatedSongId_ != 0 && !library->selectFirst(combined, aggregatedSongId_)) return false;

    LumivexPlaylistRecord current;
    const bool hasCurrent = currentRowOf(playlist, current);
    // In the library the joined song is known by its SongID, in a playlist by the place it took
    // from the first source.
    const bool wasCurrent = hasCurrent && (inLibrary ? current.SongID == aggregatedSongId_ && aggregatedSongId_ != 0
                                                     : current.PlayOrder == first.PlayOrder);
    const double position = playerPosition();
    const int status = playerStatus();

    if (!inLibrary && !manager().removeSongsInPlayOrderRange(playlist, first.PlayOrder, first.PlayOrder))
        return false;
    if (aggregatedSongId_ != 0 && !manager().removeSong(library, combined.Id)) return false;

    // Filled in the order of records_, so the index from mapPositionToSource fits both lists.
    std::vector<uint64_t> restoredIds;
    if (!inLibrary)
        for (const auto& r : records_) {
            auto back = r;
            if (!manager().insertSong(playlist, back, r.PlayOrder)) return false;
            restoredIds.push_back(back.Id);
        }
    if (wasCurrent) {
        int index = 0;
        double sourcePosition = 0.0;
        mapPositionToSource(position, index, sourcePosition);
        uint64_t rowId = 0;
        // perform left the sources in the library, so their rows are looked up there and not
        // reinserted.
        if (inLibrary) {
            LumivexPlaylistRecord source;
            if (library->selectFirst(source, records_[static_cast<size_t>(index)].SongID)) rowId = source.Id;
        } else {
            rowId = restoredIds[static_cast<size_t>(index)];
        }
        moveCurrentSong(playlist, rowId, sourcePosition, status);
    }
    return true;
}

// Puts the sources one after another. offset is the length so far in samples; it shifts the marks
// of each further song and, for the playing one, the position. partDurations_ keeps the lengths in
// seconds for the way back in mapPositionToSource.
bool CombineSongAction::buildAggregatedRecord(LumivexPlaylistRecord& record, int currentIndex, double& position) {
    partDurations_.clear();
    const auto& first = records_.front();
    CPlaylistSong song;
    if (!loadFileInfoXml(first.FilePaths, song) || song.GetSectionCount() == 0) return false;
    std::vector<int64_t> marks = parseMarkerList(first.Markers);
    int64_t offset = 0;
    {
        CSongRead reader;
        if (!reader.OpenSong(song)) return false;
        offset = reader.GetLength();
        partDurations_.push_back(secondsOf(reader));
    }
    auto* track = song.GetLastSection()->GetTrack(0);
    if (track == nullptr) return false;
    for (size_t k = 1; k < records_.size(); ++k) {
        CPlaylistSong source;
        if (!loadFileInfoXml(records_[k].FilePaths, source)) return false;
        for (int32_t s = 0; s < source.GetSectionCount(); ++s) {
            const auto* section = source.GetSection(s);
            // Mono files are strung onto the first track of the last section, so the song gains no
            // sections. Songs with more channels have their sections appended whole, which keeps
            // their tracks together.
            if (first.NumChannels == 1) {
                if (const auto* sourceTrack = section->GetTrack(0))
                    for (int32_t f = 0; f < sourceTrack->GetFileCount(); ++f)
                        track->AddFile()->CopyFrom(*sourceTrack->GetFile(f));
            } else {
                song.AddSection()->CopyFrom(*section);
            }
        }
        // A mark at 1000 in the second song, after a first song of 441000 samples, ends up at
        // 442000.
        for (const auto mark : parseMarkerList(records_[k].Markers)) marks.push_back(mark + offset);
        CSongRead reader;
        const bool opened = reader.OpenSong(source);
        partDurations_.push_back(opened ? secondsOf(reader) : 0.0);
        if (static_cast<int>(k) == currentIndex) {
            const auto rate = opened && reader.GetSampleRate() > 0 ? reader.GetSampleRate() : 44100u;
            // With 441000 samples at 44100 Hz before it, a song playing at 3 seconds continues at
            // 13. The first song needs no shift, which is why the loop from 1 is enough.
            position += samplesToSeconds(rate, offset);
        }
        offset += opened ? reader.GetLength() : 0;
    }
    record = first;
    record.FilePaths = songListToXmlText(song);
    record.Title = first.Title + ".1";
    record.Markers = formatMarkerList(marks);
    record.FadeOutType = records_.back().FadeOutType;
    record.FadeOutTime = records_.back().FadeOutTime;
    // A sample rate of 0 is treated as 1 to avoid dividing by zero.
    record.setTotalTime(static_cast<int>(offset / std::max<int64_t>(record.SampleRate, 1)));
    return true;
}

// Reverses the shift made when joining: with durations of 10 and 20 seconds, position 13 is source
// 1 at 3. Past the end it falls back to the start of the first source.
void CombineSongAction::mapPositionToSource(double position, int& index, double& sourcePosition) const {
    size_t i = 0;
    while (i < partDurations_.size() && partDurations_[i] <= position) position -= partDurations_[i++];
    if (i >= partDurations_.size()) {
        index = 0;
        sourcePosition = 0.0;
        return;
    }
    index = static_cast<int>(i);
    sourcePosition = position;
}

// Lays the sources side by side by adding their tracks to the matching sections of the first song.
// They share one timeline, so the player position needs no change and both position parameters are
// unused.
bool ChannelLinkAction::buildAggregatedRecord(LumivexPlaylistRecord& record, int, double&) {
    const auto& first = records_.front();
    CPlaylistSong song;
    if (!loadFileInfoXml(first.FilePaths, song)) return false;
    int seconds = first.getTotalTimeSeconds();
    int channels = first.NumChannels;
    for (size_t k = 1; k < records_.size(); ++k) {
        CPlaylistSong source;
        if (!loadFileInfoXml(records_[k].FilePaths, source)) return false;
        // A song with a section the first song lacks has nowhere to go.
        if (source.GetSectionCount() > song.GetSectionCount()) return false;
        // The longest source sets the length, while the channels add up: two mono songs make one
        // of 2 channels.
        seconds = std::max(seconds, records_[k].getTotalTimeSeconds());
        channels += records_[k].NumChannels;
        for (int32_t s = 0; s < source.GetSectionCount(); ++s) {
            const auto* section = source.GetSection(s);
            for (int32_t t = 0; t < section->GetTrackCount(); ++t)
                song.GetSection(s)->AddTrack()->CopyFrom(*section->GetTrack(t));
        }
    }
    record = first;
    record.FilePaths = songListToXmlText(song);
    record.Title = first.Title + ".1";
    record.setTotalTime(seconds);
    record.Balance = 0.0f;
    // Capped at the largest value the 16-bit field can hold, as the sum could otherwise wrap to a
    // small number.
    record.NumChannels = static_cast<uint16_t>(std::min(channels, 65535));
    return true;
}

void ChannelLinkAction::mapPositionToSource(double position, int& index, double& sourcePosition) const {
    // The linked sources run in parallel, so the first one at the same position is the match.
    index = 0;
    sourcePosition = position;
}

}  // namespace Lumivex
