#pragma once
// The "FileInfo" XML text of a song's edit list, as the library keeps it in a
// song row's FilePaths column: sections of tracks of file segments, each file
// with its absolute path, start and stop sample and medium.

#include <player/audiofile/songedit/CPlaylist.h>

#include <string>

namespace Lumivex {

// The FileInfo document (UTF-8) of the song's sections; the name and the
// markers are not part of it.
std::string songListToXmlText(const CPlaylistSong& song);

// Empties the song and rebuilds its sections from a FileInfo text.
// False when the text is not a FileInfo document.
bool loadFileInfoXml(const std::string& text, CPlaylistSong& song);

// The path of the first File element of a FileInfo text; empty when the text
// holds none or is not a FileInfo document.
std::string firstFilePathOfFileInfoXml(const std::string& text);

}  // namespace Lumivex
