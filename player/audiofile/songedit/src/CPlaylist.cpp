/*
 * Walks a playlist's tree of songs, sections, tracks and files to copy it, to look for a file with
 * a path and to tell whether one branch plays on where another stopped. Each level asks the level
 * below, down to CPlaylistFile, which compares the path and the sample positions. Copying empties
 * the target first and then rebuilds it child by child, so the two trees share no nodes.
 */
#include <player/audiofile/songedit/CPlaylist.h>

namespace Lumivex {

void CPlaylistFile::Set(const std::string& path, int64_t startSample, int64_t stopSample, int32_t mediaUniqueId) {
    FilePath = path;
    StartSample = startSample;
    StopSample = stopSample;
    MediaUniqueID = mediaUniqueId;
}

void CPlaylistFile::CopyFrom(const CPlaylistFile& other) {
    Set(other.FilePath, other.StartSample, other.StopSample, other.MediaUniqueID);
}

bool CPlaylistFile::IsContinuationOf(const CPlaylistFile* previous) const {
    // A file that stops at sample 1000 is continued by one with the same path that starts at 1000.
    // A previous id of 0 matches every id; otherwise the ids must be equal.
    return previous != nullptr && previous->FilePath == FilePath && previous->StopSample == StartSample &&
           (previous->MediaUniqueID == 0 || previous->MediaUniqueID == MediaUniqueID);
}

bool CPlaylistTrack::HasAnyFile() const {
    for (const auto& f : children_)
        if (f->HasPath()) return true;
    return false;
}

void CPlaylistTrack::CopyFrom(const CPlaylistTrack& other) {
    // Without this check, copying a track onto itself would delete the files it is about to read.
    if (&other == this) return;
    RemoveAllFiles();
    for (const auto& f : other.children_) AddFile()->CopyFrom(*f);
}

bool CPlaylistTrack::IsContinuationOf(const CPlaylistTrack* previous) const {
    if (previous == nullptr || previous->GetFileCount() == 0 || GetFileCount() == 0) return false;
    // Only the joint counts: this track's first file against the previous track's last.
    return GetFile(0)->IsContinuationOf(previous->GetLastFile());
}

bool CPlaylistSection::HasAnyFile() const {
    for (const auto& t : children_)
        if (t->HasAnyFile()) return true;
    return false;
}

void CPlaylistSection::CopyFrom(const CPlaylistSection& other) {
    if (&other == this) return;
    RemoveAllTracks();
    for (const auto& t : other.children_) AddTrack()->CopyFrom(*t);
}

bool CPlaylistSection::IsContinuationOf(const CPlaylistSection* previous) const {
    // Tracks are compared pairwise by index, so both sections need the same number of them, and
    // one track that does not continue breaks the whole section.
    if (previous == nullptr || previous->GetTrackCount() == 0 || previous->GetTrackCount() != GetTrackCount())
        return false;
    for (int32_t i = 0; i < GetTrackCount(); ++i)
        if (!GetTrack(i)->IsContinuationOf(previous->GetTrack(i))) return false;
    return true;
}

void CPlaylistSong::RemoveAllSections() {
    RemoveAll();
    name_.clear();
    markers.clear();
}

bool CPlaylistSong::HasAnyFile() const {
    for (const auto& s : children_)
        if (s->HasAnyFile()) return true;
    return false;
}

void CPlaylistSong::CopyFrom(const CPlaylistSong& other) {
    if (&other == this) return;
    RemoveAllSections();
    for (const auto& s : other.children_) AddSection()->CopyFrom(*s);
    markers = other.markers;
}

bool CPlaylistSong::IsContinuationOf(const CPlaylistSong* previous) const {
    if (previous == nullptr || previous->GetSectionCount() == 0 || GetSectionCount() == 0) return false;
    return GetSection(0)->IsContinuationOf(previous->GetLastSection());
}

bool CPlaylist::HasAnyFile() const {
    for (const auto& s : children_)
        if (s->HasAnyFile()) return true;
    return false;
}

}  // namespace Lumivex
