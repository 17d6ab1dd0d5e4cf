#pragma once
// The "FileInfo" XML of a song's edit list, as a song row's FilePaths column
// and a song-list file's tracks hold it: sections of tracks of file segments,
// each file with its path, start and stop sample and medium. One reader
// serves every use: the library's songs, the edit actions and the album key.

#include <player/audiofile/songedit/CPlaylist.h>

#include <memory>
#include <string>
#include <vector>

namespace juce {
class XmlElement;
}

namespace Lumivex {

// The FileInfo document (UTF-8) of the song's sections; the name and the
// markers are not part of it.
std::string songListToXmlText(const CPlaylistSong& song);

// Rebuilds `song` from a FileInfo element (its name is not looked at; tag and
// attribute names are matched ignoring case). An element with no "Section"
// children is the older layout: its "File" children make one section of one
// track. Relative paths are resolved in `baseFolder` (ignored when empty).
// A missing StartSample, StopSample or MediaUniqueID reads as 0. False when
// a source file is missing.
bool readFileInfoSections(const juce::XmlElement& fileInfo, CPlaylistSong& song, const std::string& baseFolder);
// The same from a FileInfo text, no base folder: false when a source file
// is missing or the text does not parse (the song is then empty).
bool loadFileInfoXml(CPlaylistSong& song, const std::string& text);
// The same, for callers that only ask whether the text was read: false only
// when it does not parse; a missing source keeps its path.
bool loadFileInfoXml(const std::string& text, CPlaylistSong& song);
// Appends the file of every segment of a FileInfo text that `files` does not
// hold yet, in order; nothing for a text that does not parse.
void filePathsOfFileInfoXml(const std::string& text, std::vector<std::string>& files);
// The file of the first segment of the first track of the first section, as
// the reader above chooses it; empty when there is none or the text does not
// parse.
std::string firstFilePathOfFileInfoXml(const std::string& text);

// Of the "FilePath" children of `holder`: the relative candidate (in
// `baseFolder`) when it exists, else the absolute one when it exists, else the
// relative one (or the absolute one when there is none). `found` tells
// whether the chosen file exists.
std::string chooseFilePath(const juce::XmlElement& holder, const std::string& baseFolder, bool& found);

// Parses XML that comes from outside: documents with a document type
// declaration (DTDs, entities) are refused instead of parsed.
std::unique_ptr<juce::XmlElement> parseUntrustedXml(const std::string& text);

// Unicode NFC of UTF-8 text.
std::string toNFC(const std::string& text);

}  // namespace Lumivex
