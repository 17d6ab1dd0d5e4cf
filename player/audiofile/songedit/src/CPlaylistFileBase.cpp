/*
 * Opens a playlist file for writing, closing one still open, and empties a reader's playlist on
 * close.
 */
#include <player/audiofile/songedit/CPlaylistFileBase.h>

namespace Lumivex {

int CPlaylistFileWriteBase::Create(const std::string& path) {
    if (file.IsOpen()) (void)file.Close();
    return file.Open(path.c_str()) == -1 ? 2 : 0;
}

void CPlaylistFileReadBase::Close() {
    if (file.IsOpen()) (void)file.Close();
    playlist.RemoveAllSongs();
}

}  // namespace Lumivex
