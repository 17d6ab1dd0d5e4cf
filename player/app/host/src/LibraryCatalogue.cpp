/*
 * Presents the library's playlists to the player host as plain numbers and signed song keys, and
 * carries the host's requests back into the library. A number selects a playlist, a key is a row
 * Id inside it, and the row found is turned into a SongRecord that can later be handed back for
 * opening. Opening may find a source in a new place, and then the stored row and the waveform jobs
 * are brought up to date. The bridge serves the other direction: it answers questions about the
 * current song and passes changed rows to the host, translating between playlist pointers with
 * unsigned Ids and the host's numbers and keys.
 */
#include <player/app/host/LibraryCatalogue.h>

#include <player/app/support/RecDateTime.h>
#include <player/audiofile/songedit/CSongRead.h>
#include <player/library/jobs/ImportManager.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/library/jobs/Waveform.h>
#include <player/library/FileInfoXml.h>

#include <juce_events/juce_events.h>

namespace Lumivex {

// ---- the catalogue ----

int LibraryCatalogue::numberOf(const LumivexPlaylist* playlist) const {
    // Searches by pointer identity, library group first and disc group second. Position i gives i
    // in the first and kFirstDiscPlaylist + i in the second; a null or unlisted playlist gives -1,
    // which playlistOf turns back into null.
    if (playlist == nullptr) return -1;
    for (int group = 0; group < 2; ++group) {
        auto* g = group == 0 ? playlists_.getLibraryGroup() : playlists_.getDiscGroup();
        if (g == nullptr) continue;
        for (int i = 0; i < g->getNumPlaylists(); ++i)
            if (g->getPlaylist(i) == playlist) return group == 0 ? i : kFirstDiscPlaylist + i;
    }
    return -1;
}

// Inverse of numberOf: kFirstDiscPlaylist + 2 means index 2 of the disc group. A negative number
// or one past the end gives null, so callers must check. Numbers are positions, not identities,
// and shift when an earlier playlist leaves the group.
LumivexPlaylist* LibraryCatalogue::playlistOf(int number) const {
    if (number < 0) return nullptr;
    auto* group = number < kFirstDiscPlaylist ? playlists_.getLibraryGroup() : playlists_.getDiscGroup();
    const int index = number < kFirstDiscPlaylist ? number : number - kFirstDiscPlaylist;
    return group != nullptr && index < group->getNumPlaylists() ? group->getPlaylist(index) : nullptr;
}

// Returns 0 for a row that does not exist, a value song() refuses as a key. Rows count in the
// order selectRowIds delivers, and playOrder makes the same call, so row n here is element n
// there.
int64_t LibraryCatalogue::keyAtRow(int number, int row) const {
    auto* playlist = playlistOf(number);
    if (playlist == nullptr || row < 0) return 0;
    std::vector<uint64_t> ids;
    playlist->selectRowIds(ids, true);
    return static_cast<size_t>(row) < ids.size() ? static_cast<int64_t>(ids[static_cast<size_t>(row)]) : 0;
}

std::vector<int64_t> LibraryCatalogue::playOrder(int number) const {
    std::vector<int64_t> keys;
    auto* playlist = playlistOf(number);
    if (playlist == nullptr) return keys;
    std::vector<uint64_t> ids;
    playlist->selectRowIds(ids, true);
    keys.assign(ids.begin(), ids.end());
    return keys;
}

std::optional<SongRecord> LibraryCatalogue::song(int number, int64_t key) const {
    auto* playlist = playlistOf(number);
    LumivexPlaylistRecord row;
    // The sign is tested before the cast, since a negative key would turn into a huge unsigned Id.
    if (playlist == nullptr || key <= 0 || !playlist->selectById(row, static_cast<uint64_t>(key))) return std::nullopt;
    return songRecordOf(row, key);
}

SongRecord songRecordOf(const LumivexPlaylistRecord& row, int64_t key) {
    SongRecord record;
    record.key = key;
    // A row without a SongID is located by its own Id. storeRelinkedSource later uses this value
    // to find the song's row in the library playlist.
    record.locator = static_cast<int64_t>(row.SongID != 0 ? row.SongID : row.Id);
    TrackInfo info;
    // Only the first source file supplies path and media Id. If the XML does not load or names no
    // file, both keep their defaults and the rest of the record is still filled.
    if (loadFileInfoXml(row.FilePaths, info.song))
        if (const CPlaylistFile* file = info.getFirstSourceFile()) {
            record.path = file->GetPath();
            record.mediaId = file->GetMediaUniqueId();
        }
    record.format = row.FileFormat;
    record.title = row.Title;
    // Gains and peaks are optional in the row; an absent one leaves the record's default in place.
    if (row.TitleReplayGain) record.trackGain = *row.TitleReplayGain;
    if (row.TitlePeakLevel) record.trackPeak = *row.TitlePeakLevel;
    if (row.AlbumReplayGain) record.albumGain = *row.AlbumReplayGain;
    if (row.AlbumPeakLevel) record.albumPeak = *row.AlbumPeakLevel;
    record.missing = row.LinkError;
    // Edit list and marker text are kept whole because openSong rebuilds the song from them, not
    // from the path.
    record.editList = row.FilePaths;
    record.markers = row.Markers;
    record.sound = {row.Gain,        row.Balance,     row.FadeInType, row.FadeOutType, row.FadeInTime,
                    row.FadeOutTime, row.DCCut,       row.PhonoEQType, row.InvertPhase};
    // Marks are kept as sample positions at the song's own rate.
    if (row.SampleRate > 0)
        for (int64_t position : parseMarkerList(row.Markers))
            record.markerSeconds.push_back(samplesToSeconds(row.SampleRate, position));
    return record;
}

// Rebuilds the song from the edit list, markers and format of the record and returns a reader on
// it. The result is null when the edit list does not load or the reader cannot be set up from it.
std::unique_ptr<CAudioPlayerInput> LibraryCatalogue::openSong(const SongRecord& given) {
    // A copy: storing a relinked source refreshes the host's record of the song.
    const SongRecord record = given;
    TrackInfo info;
    if (!loadFileInfoXml(record.editList, info.song)) return nullptr;
    info.song.markers = parseMarkerList(record.markers);
    info.format = record.format;
    auto reader = std::make_unique<CSongRead>();
    reader->ResetMode();  // two output channels, as both players take them
    bool relinked = false;
    if (!info.readFromSong(*reader, false, &relinked)) return nullptr;
    // A CD track plays from whichever drive holds its disc now; its rows keep
    // the drive it was found in, and its overview is made from there.
    if (relinked) {
        // Stores the edit list as it stands in info.song after reading. Without an import manager
        // the song still opens, and no waveform job is queued.
        storeRelinkedSource(record, info.song);
        if (auto* imports = ImportManager::peekInstance())
            for (uint64_t id : imports->waveforms().registerSongSources(info)) imports->queueWaveformJob(id);
    }
    return reader;
}

void LibraryCatalogue::storeRelinkedSource(const SongRecord& record, const CPlaylistSong& song) {
    LumivexPlaylist* library = playlists_.getLibraryPlaylist();
    LumivexPlaylistRecord row;
    if (library == nullptr || record.locator <= 0 || !library->selectFirst(row, static_cast<uint64_t>(record.locator)))
        return;  // a disc playlist's own row: it goes with its disc
    // Only the sources and the missing flag are replaced in the row just read, so its other
    // columns keep their stored values. The flag is cleared because the source has just been
    // opened.
    row.FilePaths = songListToXmlText(song);
    row.LinkError = false;
    playlists_.updateSong(library, row, false);
}

void LibraryCatalogue::updateSong(int number, const SongRecord& record) {
    // Only the missing-file flag is the host's to change.
    auto* playlist = playlistOf(number);
    LumivexPlaylistRecord row;
    if (playlist == nullptr || !playlist->selectById(row, static_cast<uint64_t>(record.key))) return;
    // An unchanged flag ends here and spares the library a write.
    if (row.LinkError == record.missing) return;
    row.LinkError = record.missing;
    playlists_.updateSong(playlist, row, false);
}

// ---- the bridge ----

LumivexPlaylist* LibraryHostBridge::getCurrentPlaylist() { return catalogue_.playlistOf(host_.getCurrentPlaylist()); }

// The host's keys are signed and 0 or below means no song; towards the library that becomes 0.
uint64_t LibraryHostBridge::getCurrentSongRowId() {
    return host_.getCurrentSongKey() > 0 ? static_cast<uint64_t>(host_.getCurrentSongKey()) : 0;
}

// Goes from the row Id, which belongs to one playlist, to the song Id behind it; 0 when there is
// no playlist or no current song.
uint64_t LibraryHostBridge::getCurrentSongId() {
    auto* playlist = getCurrentPlaylist();
    const auto rowId = getCurrentSongRowId();
    return playlist != nullptr && rowId != 0 ? playlist->getSongIdById(rowId) : 0;
}

void LibraryHostBridge::refreshCurrentSong(const LumivexPlaylistRecord& record) {
    // The library matched the record to the current song (by row Id in a disc
    // playlist, else by its SongID); the record may carry another playlist's
    // row Id, so the host's own key names it.
    host_.refreshCurrentSong(songRecordOf(record, host_.getCurrentSongKey()));
    // Called after the host has taken the new record, so the callback already finds it there.
    if (songRefreshed_) songRefreshed_();
}

void LibraryHostBridge::applySongMarkers(const LumivexPlaylistRecord& record) {
    host_.applySongMarkers(songRecordOf(record, host_.getCurrentSongKey()));
}

void LibraryHostBridge::selectSong(LumivexPlaylist* playlist, uint64_t rowId) {
    // A playlist the catalogue cannot number is passed on as -1.
    host_.setCurrentSong(catalogue_.numberOf(playlist), static_cast<int64_t>(rowId), false);
}

// Turns the removed row Ids into host keys and lets the host choose the survivor; an answer of 0
// or below comes back as 0, meaning none.
uint64_t LibraryHostBridge::findSurvivingSongId(const std::vector<uint64_t>& removedRowIds) {
    std::vector<int64_t> removed;
    for (const auto rowId : removedRowIds) removed.push_back(static_cast<int64_t>(rowId));
    const auto survivor = host_.findSurvivingSongId(removed);
    return survivor > 0 ? static_cast<uint64_t>(survivor) : 0;
}

void LibraryHostBridge::clearUndoHistory() {
    if (clearUndo_) clearUndo_();
}

void LibraryHostBridge::locate(double seconds) {
    host_.locate(seconds);
}

}  // namespace Lumivex
