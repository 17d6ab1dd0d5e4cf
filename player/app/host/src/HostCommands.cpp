/*
 * Carries out the player's numbered commands and gathers the state that decides which of them are
 * available. runHandler maps a command id to an edit, a transport action, a link or a hook. Edits
 * go through performEdit as named undoable actions, while transport actions check the host's
 * status values before they change them. Two playlists must be kept apart: the one shown in the
 * song list, from currentPlaylist, and the one the host plays from, found through the catalogue.
 */
#include <player/app/host/HostCommands.h>

#include <player/parameters/actions/LinkCommands.h>
#include <player/parameters/actions/SongEditActions.h>
#include <player/parameters/actions/UndoableActions.h>
#include <player/parameters/names/ParameterNames.h>

#include <player/audiofile/songedit/CMarker.h>

namespace Lumivex {

namespace N = ParameterName;

HostCommands::HostCommands(CLXHost& host, LibraryCatalogue& catalogue, CommandManager& commands,
                           LXParameterManager& registry, CommandManager::TextLookup lookup, SongList songList)
    : host_(host), catalogue_(catalogue), commands_(commands), registry_(registry), lookup_(std::move(lookup)),
      songList_(std::move(songList)) {}

int HostCommands::value(std::string_view name) const {
    // A parameter the registry does not know reads as 0, the same as one that is set to 0.
    auto* parameter = registry_.getParameter(name);
    return parameter != nullptr ? parameter->getValue().asInt() : 0;
}

LumivexPlaylist* HostCommands::currentPlaylist() const {
    return PlaylistManager::getInstance().getCurrentPlaylist();
}

ActionManager::Environment::State HostCommands::readState() {
    State s;
    auto& playlists = PlaylistManager::getInstance();
    s.recording = host_.isTransportBusy();
    s.monitoring = host_.isInputMonitoring();
    // Key 0 means that the host has no current song.
    const auto key = host_.getCurrentSongKey();
    s.noCurrentSong = key == 0;
    auto* hostPlaylist = catalogue_.playlistOf(host_.getCurrentPlaylist());
    // The key is a row of the host's playlist, not of the one shown; a row without a song id does
    // not count as in the library.
    s.currentSongInLibrary = key != 0 && hostPlaylist != nullptr && hostPlaylist->getSongIdById(key) != 0;
    const auto* player = host_.getCurrentPlayer();
    const auto* marks = player != nullptr ? player->GetMarkers() : nullptr;
    const int markCount = marks != nullptr ? marks->GetCount() : 0;
    s.noMarks = markCount == 0;
    // The player is dereferenced only when noMarks is false, which implies that it exists. With 3
    // marks the last index is 2; with none this is true as well.
    s.atLastMark = s.noMarks || player->GetCurrentMarkerIndex() == markCount - 1;
    const double position = host_.getCurrentPosition();
    s.atStart = player == nullptr || position <= 0.0;
    auto* shown = currentPlaylist();
    s.playlistEmpty = shown == nullptr || shown->countRows() == 0;
    // Unlike playlistEmpty, this counts through countRowsWhere, so the two can differ for the same
    // playlist.
    s.nothingListed = shown == nullptr || shown->countRowsWhere() == 0;
    s.libraryList = shown == nullptr || shown == playlists.getLibraryPlaylist();
    // A disc counts as loaded with a playlist in the disc group, or when the hook reports one that
    // has no songs.
    s.discLoaded = (playlists.getDiscGroup() != nullptr && playlists.getDiscGroup()->getNumPlaylists() > 0) ||
                   (hasDiscWithoutSongs && hasDiscWithoutSongs());
    const auto transport = host_.getTransportCommandStates();
    s.songsSelected = transport.songsSelected;
    s.paused = transport.paused;
    s.stoppable = transport.stoppable;
    s.playOrderEmpty = transport.playOrderEmpty;
    s.atLastSong = transport.atLastSong;
    s.atFirstSong = transport.atFirstSong;
    s.canCombine = songList_.canCombine && songList_.canCombine();
    s.canChannelLink = songList_.canChannelLink && songList_.canChannelLink();
    s.canDivide = host_.canDivideAtCurrentPosition();
    s.hasInnerMarks = host_.hasInnerMarks();
    return s;
}

bool HostCommands::performEdit(juce::UndoableAction* action, const char* transactionKey) {
    // The key stands in for a missing or empty translation, so the undo step has a name.
    const auto name = lookup_ ? lookup_(transactionKey) : juce::String(transactionKey);
    return commands_.performAction(action, true, name.isNotEmpty() ? name : juce::String(transactionKey), false);
}

bool HostCommands::setNormalizedGain(LumivexPlaylist* playlist, uint64_t rowId, float gainDb) {
    // Row id 0 stands for no row, so there is nothing to write the gain to.
    if (playlist == nullptr || rowId == 0) return false;
    return performEdit(new SongFieldSetAction<float>(playlist, rowId, fieldSetter(&LumivexPlaylistRecord::Gain),
                                                     fieldGetter(&LumivexPlaylistRecord::Gain), gainDb),
                       "Action_Normalize");
}

bool HostCommands::applyNormalizedGains(LumivexPlaylist* playlist, const std::vector<uint64_t>& rowIds,
                                        const std::vector<float>& gainsDb) {
    // The two lists are paired by index: gainsDb[i] belongs to rowIds[i], so unequal lengths are
    // refused before a gain is written.
    if (playlist == nullptr || rowIds.size() != gainsDb.size()) return false;
    const auto found = lookup_ ? lookup_("Action_ApplyNormalizedGain") : juce::String();
    const juce::String name = found.isNotEmpty() ? found : juce::String("Action_ApplyNormalizedGain");
    bool changed = false;
    for (size_t i = 0; i < rowIds.size(); ++i) {
        if (rowIds[i] == 0) continue;
        // The first change opens the step; the others join it.
        changed = commands_.performAction(new SongFieldSetAction<float>(playlist, rowIds[i],
                                                                        fieldSetter(&LumivexPlaylistRecord::Gain),
                                                                        fieldGetter(&LumivexPlaylistRecord::Gain),
                                                                        gainsDb[i]),
                                          !changed, name, false) ||
                  changed;
    }
    // True as soon as one row was changed, even if others failed.
    return changed;
}

bool HostCommands::runHandler(int id) {
    // The transport waits while a session has the songs' files.
    const bool transport = (id >= 35 && id <= 41) || (id >= 44 && id <= 51);
    if (transport && host_.getExportMode() != 0) return false;
    switch (id) {
        case 18:
            return performEdit(new DivideSongAction(catalogue_.playlistOf(host_.getCurrentPlaylist()), currentRowId(),
                                                    host_.getCurrentPosition()),
                               "Action_Divide");
        case 19:
            return performEdit(new DivideAtMarksAction(catalogue_.playlistOf(host_.getCurrentPlaylist()), currentRowId()),
                               "Action_DivideAtMarks");
        case 20: return removeAllMarks();
        case 21: return combineSongs();
        case 22: return channelLink();
        case 29: return removePicture();
        case 30: return normalizeCurrentSong();
        case 62: return removePlaylist();
        case 4: return onRemoveSelectedSongs && onRemoveSelectedSongs();
        case 5: return onCropSelectedSongs && onCropSelectedSongs();
        case 53: return ejectDisc();
        case 8: quitSafely(); return true;
        case 35: return playPause();
        // The transport cases that return true report the command as handled, even when the status
        // checks in the method made it do nothing.
        case 36: recordOrStandby(); return true;
        case 37: stop(); return true;
        case 38: playFrom(); return true;
        case 39: playTo(); return true;
        case 40:
        case 41:
            // Both mark commands share this path; the hook runs only when the host did move to a
            // mark.
            if ((id == 40 ? host_.goToNextMark() : host_.goToPreviousMark()) && onMarkReached) onMarkReached();
            return true;
        case 44: skip(); return true;
        case 45: rewind(); return true;
        case 46: skip1ms(); return true;
        case 47: rewind1ms(); return true;
        case 50: skip1s(); return true;
        case 51: rewind1s(); return true;
        case 54: return openUsersGuide();
        case 56: return launchSoftwareUpdater(true);
        case 57: return openOfficialWeb();
        case 58: return openOfficialTwitter();
        case 59: return openLatestInformation();
        default: return true;  // handlers of sessions that do not exist here
    }
}

uint64_t HostCommands::currentRowId() const {
    // A negative key becomes 0, the value for no row. A plain cast would turn -1 into the largest
    // 64-bit id.
    return static_cast<uint64_t>(std::max<int64_t>(host_.getCurrentSongKey(), 0));
}

bool HostCommands::removeAllMarks() {
    return performEdit(new RemoveMarkerAction(catalogue_.playlistOf(host_.getCurrentPlaylist()), currentRowId()),
                       "Action_RemoveMarks");
}

bool HostCommands::combineSongs() {
    // The condition is asked again here, because the selection may have changed since readState
    // reported it.
    if (!songList_.canCombine || !songList_.canCombine()) return false;
    return performEdit(new CombineSongAction(currentPlaylist(), songList_.selection()), "Action_Combine");
}

bool HostCommands::channelLink() {
    if (!songList_.canChannelLink || !songList_.canChannelLink()) return false;
    return performEdit(new ChannelLinkAction(currentPlaylist(), songList_.selection()), "Action_ChannelLink");
}

bool HostCommands::removePicture() {
    // Only the path stored in the row is emptied, as an undoable edit like the others.
    return performEdit(new SongFieldSetAction<std::string>(catalogue_.playlistOf(host_.getCurrentPlaylist()),
                                                           currentRowId(),
                                                           fieldSetter(&LumivexPlaylistRecord::AttachedPicturePath),
                                                           fieldGetter(&LumivexPlaylistRecord::AttachedPicturePath),
                                                           std::string()),
                       "Action_RemovePicture");
}

bool HostCommands::removePlaylist() {
    // The library group's playlist the song list has chosen.
    auto* playlist =
        PlaylistManager::getInstance().getLibraryGroupPlaylist(value(N::SongListControl::SelectedSongList));
    // With no such playlist the command does nothing and still counts as handled.
    if (playlist != nullptr) performEdit(new RemovePlaylistAction(playlist->getTableName()), "Action_RemovePlaylist");
    return true;
}

bool HostCommands::normalizeCurrentSong() {
    auto* playlist = catalogue_.playlistOf(host_.getCurrentPlaylist());
    // Needs a playlist, a valid row and the hook; the hook does the work and its result is passed
    // on.
    if (playlist == nullptr || currentRowId() == 0 || !onNormalizeSong) return false;
    return onNormalizeSong(playlist, currentRowId());
}

void HostCommands::quitSafely() {
    if (onQuitSafely) onQuitSafely();
}

void HostCommands::releaseFastWind() {
    // Brings the speed status back to 0 after a fast wind, but leaves it alone while a from-to
    // play is running.
    if (host_.getFromToPlayStatus() == 0 && host_.getPlayerSpeedStatus() != 0) host_.setPlayerSpeedStatus(0);
}

bool HostCommands::openUsersGuide() { return openLocalisedLink(lookup_, "Link_UsersGuide"); }
bool HostCommands::openOfficialWeb() { return openLocalisedLink(lookup_, "Link_OfficialWeb"); }
bool HostCommands::openOfficialTwitter() { return openLocalisedLink(lookup_, "Link_OfficialTwitter"); }
bool HostCommands::openLatestInformation() { return openLocalisedLink(lookup_, "Link_OfficialWebInformation"); }

bool HostCommands::ejectDisc() {
    auto& playlists = PlaylistManager::getInstance();
    LumivexPlaylist* target = nullptr;
    // With a disc playlist on show, it is the one to eject. It is taken before the selection is
    // set to 0, since that change may alter what currentPlaylist returns. Otherwise the first
    // playlist of the disc group is taken.
    if (value(N::SongListControl::IsDiskPlayList) == 1) {
        target = currentPlaylist();
        if (auto* shown = registry_.getParameter(N::SongListControl::SelectedSongList))
            shown->setValue(ParameterValue::fromInt(0));
    } else if (auto* discs = playlists.getDiscGroup(); discs != nullptr && discs->getNumPlaylists() > 0) {
        target = discs->getPlaylist(0);
    }
    // A disc may have no playlist; the hook then gets a null playlist and must cope with it.
    if (target == nullptr) return onEjectDisc && onEjectDisc(nullptr);
    // The player lets go of a song that lies on the disc before the disc goes.
    if (auto* hostPlaylist = catalogue_.playlistOf(host_.getCurrentPlaylist());
        hostPlaylist != nullptr && host_.getCurrentSongKey() != 0) {
        LumivexPlaylistRecord current;
        std::vector<LumivexPlaylistRecord> onDisc;
        // The current song is on the disc when the host plays from the disc's playlist, or when
        // its song id is found there and the first match has the same file paths. The path
        // comparison keeps a library copy with other files playing.
        const bool lost =
            hostPlaylist == target ||
            (hostPlaylist->selectById(current, static_cast<uint64_t>(host_.getCurrentSongKey())) &&
             current.SongID != 0 && target->selectBySongId(onDisc, current.SongID) && !onDisc.empty() &&
             onDisc.front().FilePaths == current.FilePaths);
        if (lost) host_.setCurrentSong(0, 0, false);
    }
    return onEjectDisc && onEjectDisc(target);
}

bool HostCommands::playPause() {
    // With no current song, the first row of the shown playlist becomes current. Without rows
    // there is nothing to play, and the command reports false.
    if (host_.getCurrentSongKey() == 0) {
        auto* playlist = currentPlaylist();
        std::vector<uint64_t> rows;
        if (playlist != nullptr) playlist->selectRowIds(rows, true);
        if (rows.empty()) return false;
        host_.setCurrentSong(catalogue_.numberOf(playlist), static_cast<int64_t>(rows.front()), true);
    }
    // From here the result is true, even when togglePlay does nothing because a from-to play is
    // running.
    togglePlay();
    return true;
}

void HostCommands::togglePlay() {
    if (host_.getCurrentSongKey() == 0 || host_.getFromToPlayStatus() != 0) return;
    // Status 0 becomes 1, and every other status becomes 0.
    host_.setPlayerStatus(host_.getPlayerStatus() == 0 ? 1 : 0);
}

void HostCommands::recordOrStandby() {
    // The status's listeners run first; the host then pauses or starts the recorder.
    host_.setRecorderStatus(host_.getRecorderStatus() == 2 ? 1 : 2);
}

void HostCommands::stop() {
    // A busy transport or input monitoring is stopped without a look at the current song or a
    // from-to play.
    if (host_.isTransportBusy() || host_.isInputMonitoring()) {
        host_.stop();
        return;
    }
    // Otherwise there must be a current song, and a from-to play is left to run.
    if (host_.getCurrentSongKey() != 0 && host_.getFromToPlayStatus() == 0) host_.stop();
}

void HostCommands::fromToPlay(int mode) {
    // Starts only from player status 1 with SwitchView at 1, and not on top of a from-to play that
    // is already running.
    if (host_.getFromToPlayStatus() != 0 || host_.getPlayerStatus() != 1 || value(N::ViewMenu::SwitchView) != 1)
        return;
    host_.setFromToPlayStatus(mode);
}

void HostCommands::seek(double steps, bool needsEditView) {
    // Any player status but 0 will do here, whereas fromToPlay asks for exactly 1.
    if (host_.getFromToPlayStatus() != 0 || host_.getPlayerStatus() == 0) return;
    // Only callers that pass needsEditView are tied to SwitchView being 1.
    if (needsEditView && value(N::ViewMenu::SwitchView) != 1) return;
    host_.seekRelative(false, steps);
}

}  // namespace Lumivex
