#pragma once
// The ".ddp" playlist of a DSD disc image: one line per track file, in disc
// order, UTF-8 without a byte-order mark, each line the base folder followed
// by the track's file name and CR LF.
#include <player/audiofile/songedit/CTextFileWrite.h>

#include <string>

namespace Lumivex {

// Opened with CTextFileWrite::Create.
class CDsdDiscPlaylistWrite : public CTextFileWrite {
public:
    CDsdDiscPlaylistWrite() = default;
    ~CDsdDiscPlaylistWrite() override { (void)Close(); }
    CDsdDiscPlaylistWrite(const CDsdDiscPlaylistWrite&) = delete;
    CDsdDiscPlaylistWrite& operator=(const CDsdDiscPlaylistWrite&) = delete;

    // "./" for tracks beside the playlist, "./<album>/" for an album folder.
    void SetBaseFolder(const std::string& folder) { baseFolder_ = folder; }
    const std::string& GetBaseFolder() const { return baseFolder_; }
    // False when the line could not be written.
    bool WriteEntry(const std::string& fileName);

private:
    std::string baseFolder_;
};

// An album or track title made fit for a file name of the image: at most 120
// characters, the characters " # * , / : ; < > ? @ \ ^ | removed, trailing
// spaces removed; empty when nothing usable remains or when a character
// outside printable ASCII is left.
std::string MakeDsdDiscName(const std::string& text);
// "NN Title.dsf", or "NN.dsf" when nothing of the title is usable (number
// from 1). The title keeps every script: only control characters and those
// MakeDsdDiscName removes go, and it is cut at a character boundary so that
// the whole name fits what the disc's file systems store whole (103 UTF-16
// units, as the image's Joliet and UDF names are written) and the 255 bytes
// of a file name on the disk the image is built on.
std::string MakeDsdDiscTrackFileName(int number, const std::string& title);
// The album name for its playlist "<name>.ddp", kept in any script as a
// track's title is (within the same limits, ".ddp" included), else
// "Album NN" (album number from 1) when nothing of it is usable.
std::string MakeDsdDiscAlbumName(int number, const std::string& album);

}  // namespace Lumivex
