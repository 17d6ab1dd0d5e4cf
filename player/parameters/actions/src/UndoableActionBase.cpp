/*
 * Keeps an action's playlist as a group index and a table name and looks it up anew on each call,
 * so a recorded step still finds a playlist recreated under that name and gets null once the name
 * is gone.
 */
#include <player/parameters/actions/UndoableActions.h>

namespace Lumivex {

UndoableActionBase::UndoableActionBase(LumivexPlaylist* playlist) {
    if (playlist == nullptr) return;
    playlistName_ = playlist->getTableName();
    if (auto* group = manager().findGroupOfPlaylist(playlist)) groupIndex_ = group->getIndex();
}

LumivexPlaylist* UndoableActionBase::getPlaylist() const {
    auto& playlists = manager();
    PlaylistGroup* group = groupIndex_ == 0 ? playlists.getLibraryGroup()
                           : groupIndex_ == 1 ? playlists.getDiscGroup()
                                              : nullptr;
    if (group == nullptr) return nullptr;
    const int index = group->findPlaylistIndex(playlistName_);
    return index < 0 ? nullptr : group->getPlaylist(index);
}

}  // namespace Lumivex
