#pragma once
// A song as an edit list: sections played one after another, each a set of
// tracks played side by side, each track file segments played back to back.
// Every container owns the children it created; removing a child or
// destroying a container deletes the whole subtree. The model keeps no
// invariants of its own (rates and channel counts are checked by readers).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Lumivex {

// One segment of one source file. Samples are frames at the file's own rate
// (1-bit samples per channel for DSD files).
class CPlaylistFile {
public:
    virtual ~CPlaylistFile() = default;

    void Set(const std::string& path, int64_t startSample, int64_t stopSample, int32_t mediaUniqueId);
    void CopyFrom(const CPlaylistFile& other);
    // True when this segment reads on where `previous` stopped, in the same file.
    bool IsContinuationOf(const CPlaylistFile* previous) const;

    const std::string& GetPath() const { return FilePath; }
    bool HasPath() const { return !FilePath.empty(); }
    int64_t GetStartSample() const { return StartSample; }
    int64_t GetStopSample() const { return StopSample; }
    int32_t GetMediaUniqueId() const { return MediaUniqueID; }

    std::string FilePath;
    int64_t StartSample = 0;
    int64_t StopSample = -1;  // -1: to the end of the file
    int32_t MediaUniqueID = 0;  // 0: any medium
};

// Shared list handling of the four containers.
template <class Child>
class CPlaylistList {
public:
    virtual ~CPlaylistList() = default;
    int32_t Count() const { return static_cast<int32_t>(children_.size()); }
    Child* At(int32_t i) const {
        return i >= 0 && i < Count() ? children_[static_cast<size_t>(i)].get() : nullptr;
    }
    Child* Last() const { return children_.empty() ? nullptr : children_.back().get(); }
    Child* Add() { return children_.emplace_back(std::make_unique<Child>()).get(); }
    void RemoveLast() {
        if (!children_.empty()) children_.pop_back();
    }
    void RemoveAll() {
        while (!children_.empty()) children_.pop_back();
    }

protected:
    std::vector<std::unique_ptr<Child>> children_;
};

class CPlaylistTrack : private CPlaylistList<CPlaylistFile> {
public:
    int32_t GetFileCount() const { return Count(); }
    CPlaylistFile* GetFile(int32_t i) const { return At(i); }
    CPlaylistFile* GetLastFile() const { return Last(); }
    CPlaylistFile* AddFile() { return Add(); }
    void RemoveLastFile() { RemoveLast(); }
    void RemoveAllFiles() { RemoveAll(); }
    bool HasAnyFile() const;
    void CopyFrom(const CPlaylistTrack& other);
    bool IsContinuationOf(const CPlaylistTrack* previous) const;
};

class CPlaylistSection : private CPlaylistList<CPlaylistTrack> {
public:
    int32_t GetTrackCount() const { return Count(); }
    CPlaylistTrack* GetTrack(int32_t i) const { return At(i); }
    CPlaylistTrack* GetLastTrack() const { return Last(); }
    CPlaylistTrack* AddTrack() { return Add(); }
    void RemoveLastTrack() { RemoveLast(); }
    void RemoveAllTracks() { RemoveAll(); }
    bool HasAnyFile() const;
    void CopyFrom(const CPlaylistSection& other);
    bool IsContinuationOf(const CPlaylistSection* previous) const;
};

class CPlaylistSong : private CPlaylistList<CPlaylistSection> {
public:
    int32_t GetSectionCount() const { return Count(); }
    CPlaylistSection* GetSection(int32_t i) const { return At(i); }
    CPlaylistSection* GetLastSection() const { return Last(); }
    CPlaylistSection* AddSection() { return Add(); }
    void RemoveLastSection() { RemoveLast(); }
    // Also empties the name and the markers: the song is then a fresh one.
    void RemoveAllSections();
    bool HasAnyFile() const;
    // The copy gets the sections and markers of `other`, and an empty name.
    void CopyFrom(const CPlaylistSong& other);
    bool IsContinuationOf(const CPlaylistSong* previous) const;

    const std::u16string& GetName() const { return name_; }
    void SetName(const std::u16string& name) { name_ = name; }

    // Marker positions in samples from the start of the song.
    std::vector<int64_t> markers;

private:
    std::u16string name_;
};

class CPlaylist : private CPlaylistList<CPlaylistSong> {
public:
    int32_t GetSongCount() const { return Count(); }
    CPlaylistSong* GetSong(int32_t i) const { return At(i); }
    CPlaylistSong* AddSong() { return Add(); }
    void RemoveLastSong() { RemoveLast(); }
    void RemoveAllSongs() { RemoveAll(); }
    bool HasAnyFile() const;
};

}  // namespace Lumivex
