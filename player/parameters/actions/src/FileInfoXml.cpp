#include <player/parameters/actions/FileInfoXml.h>

#include <player/library/StoredPath.h>
#include <player/library/jobs/TrackInfo.h>

#include <juce_core/juce_core.h>

namespace Lumivex {

namespace {

juce::String childText(const juce::XmlElement& parent, const char* name) {
    const auto* child = parent.getChildByName(name);
    return child != nullptr ? child->getAllSubText().trim() : juce::String();
}

}  // namespace

std::string songListToXmlText(const CPlaylistSong& song) {
    // The library's one FileInfo writer: every row's column reads the same.
    return songToFileInfoXml(song);
}

bool loadFileInfoXml(const std::string& text, CPlaylistSong& song) {
    song.RemoveAllSections();
    // The text comes from a client or a library row: it passes the XML guard.
    const auto root = parseUntrustedXml(text);
    if (root == nullptr || !root->hasTagName("FileInfo")) return false;
    for (const auto* section : root->getChildWithTagNameIterator("Section")) {
        auto* targetSection = song.AddSection();
        for (const auto* track : section->getChildWithTagNameIterator("Track")) {
            auto* targetTrack = targetSection->AddTrack();
            for (const auto* file : track->getChildWithTagNameIterator("File")) {
                // The absolute path first; a relative one only names a file
                // next to a song-list file, which the library never holds.
                // A stored path keeps every byte of the file's name, spaces
                // included: it is decoded, not trimmed.
                std::string path;
                for (const auto* candidate : file->getChildWithTagNameIterator("FilePath"))
                    if (path.empty() || candidate->getStringAttribute("option") == "absolute")
                        path = storedPath(*candidate);
                const auto stop = childText(*file, "StopSample");
                targetTrack->AddFile()->Set(path, childText(*file, "StartSample").getLargeIntValue(),
                                            stop.isEmpty() ? -1 : stop.getLargeIntValue(),
                                            childText(*file, "MediaUniqueID").getIntValue());
            }
        }
    }
    return true;
}

std::string firstFilePathOfFileInfoXml(const std::string& text) {
    CPlaylistSong song;
    if (!loadFileInfoXml(text, song)) return {};
    for (int32_t s = 0; s < song.GetSectionCount(); ++s)
        for (int32_t t = 0; t < song.GetSection(s)->GetTrackCount(); ++t)
            if (song.GetSection(s)->GetTrack(t)->GetFileCount() > 0)
                return song.GetSection(s)->GetTrack(t)->GetFile(0)->GetPath();
    return {};
}

}  // namespace Lumivex
