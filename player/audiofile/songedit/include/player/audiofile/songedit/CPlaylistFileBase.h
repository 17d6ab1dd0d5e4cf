#pragma once
// Files that hold an edit list (recorder project settings): a 64-bit binary
// file with the playlist it is written from or has been read into.
#include <player/audiofile/songedit/CPlaylist.h>

#include <shared/audiofile/CBinaryFile64.h>

#include <string>

namespace Lumivex {

class CPlaylistFileWriteBase {
public:
    CPlaylistFileWriteBase() = default;
    virtual ~CPlaylistFileWriteBase() = default;
    CPlaylistFileWriteBase(const CPlaylistFileWriteBase&) = delete;
    CPlaylistFileWriteBase& operator=(const CPlaylistFileWriteBase&) = delete;

    // Closes any open file, then creates `path`: 0, or 2 when it cannot be created.
    virtual int Create(const std::string& path);
    // Writes the file from the playlist and closes it.
    virtual void Close() = 0;
    virtual const char* GetFormatName() = 0;
    bool IsOpen() { return file.IsOpen(); }
    CPlaylist& GetPlaylist() { return playlist; }

protected:
    CBinaryFile64 file{true};
    CPlaylist playlist;
};

class CPlaylistFileReadBase {
public:
    CPlaylistFileReadBase() = default;
    virtual ~CPlaylistFileReadBase() = default;
    CPlaylistFileReadBase(const CPlaylistFileReadBase&) = delete;
    CPlaylistFileReadBase& operator=(const CPlaylistFileReadBase&) = delete;

    // 0, 2 when the file cannot be opened, 4 when it is not of this format.
    virtual int Open(const std::string& path) = 0;
    // Closes the file and empties the playlist.
    virtual void Close();
    virtual const char* GetFormatName() = 0;
    CPlaylist& GetPlaylist() { return playlist; }

protected:
    CBinaryFile64 file{false};
    CPlaylist playlist;
};

}  // namespace Lumivex
