#pragma once
// The rows of the song library: the song row shared by every playlist table,
// the playlist sort-settings row and the waveform-list row. Plain values; all
// texts are UTF-8. An optional number that is missing is written as the empty
// text '' (not NULL) and read back as missing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DatabaseRecordBase {
public:
    DatabaseRecordBase() = default;
    DatabaseRecordBase(const DatabaseRecordBase&) = default;
    DatabaseRecordBase& operator=(const DatabaseRecordBase&) = default;
    virtual ~DatabaseRecordBase() = default;

    // The row's "Id" (its rowid); 0 = not stored yet.
    uint64_t Id = 0;
};

// One song: one row of a playlist table. Field order is column order.
class LumivexPlaylistRecord : public DatabaseRecordBase {
public:
    LumivexPlaylistRecord();

    uint64_t SongID = 0;
    std::string FilePaths;  // "FileInfo" XML of the song's sources
    uint64_t PlayOrder = 0;
    bool LinkError = false;
    std::string Markers;  // "n;n;..." sample positions
    std::string FileFormat;
    uint32_t SampleRate = 44100;
    std::optional<uint16_t> BitsPerSample;
    uint16_t NumChannels = 2;
    uint32_t BitRate = 192000;
    std::string TotalTime;  // "hh:mm:ss"
    float Gain = 0.0f;
    float Balance = 0.0f;
    uint8_t FadeInType = 0;
    float FadeInTime = 0.0f;
    uint8_t FadeOutType = 0;
    float FadeOutTime = 0.0f;
    bool DCCut = false;
    std::string Title;
    std::string SortTitle;
    std::string Artist;
    std::string SortArtist;
    std::string Album;
    std::string SortAlbum;
    std::string AlbumArtist;
    std::string SortAlbumArtist;
    std::string Genre;
    std::string Location;
    std::string RecDate;  // "yyyy-mm-dd", blanks for missing parts
    std::string RecTime;  // "hh:mm:ss", blanks for missing parts
    std::string AttachedPicturePath;
    std::string ISRC;
    std::string Publisher;
    std::string PublisherWebsite;
    std::optional<uint16_t> TrackNumber;
    std::optional<uint16_t> TotalTracks;
    std::optional<uint16_t> DiscNumber;
    std::optional<uint16_t> TotalDiscs;
    std::optional<float> TitleReplayGain;
    std::optional<float> TitlePeakLevel;
    std::optional<float> AlbumReplayGain;
    std::optional<float> AlbumPeakLevel;
    std::string iTunesPersistentID;
    uint8_t PhonoEQType = 0;
    uint8_t FilePhonoEQType = 0;
    bool InvertPhase = false;

    // The texts written into the four sort columns: the sort tag when it is
    // not empty, else the plain tag.
    const std::string& internalSortTitle() const { return SortTitle.empty() ? Title : SortTitle; }
    const std::string& internalSortArtist() const { return SortArtist.empty() ? Artist : SortArtist; }
    const std::string& internalSortAlbum() const { return SortAlbum.empty() ? Album : SortAlbum; }
    const std::string& internalSortAlbumArtist() const {
        return SortAlbumArtist.empty() ? AlbumArtist : SortAlbumArtist;
    }

    // TotalTime from a count of seconds ("01:02:05" for 3725); 24 hours and
    // more leave the hours blank ("  :00:00" for 90000).
    void setTotalTime(int seconds);
    // hours x 3600 + minutes x 60 + seconds of TotalTime (a part that is not a number counts 0).
    int getTotalTimeSeconds() const;

    void setRecDate(std::optional<int32_t> year, std::optional<int32_t> month, std::optional<int32_t> day);
    void setRecTime(std::optional<int32_t> hours, std::optional<int32_t> minutes, std::optional<int32_t> seconds);
    std::array<std::optional<int32_t>, 3> getRecDate() const;
    std::array<std::optional<int32_t>, 3> getRecTime() const;

    // Two songs may be joined into one: no link errors, equal and known bit
    // depths, equal format, rate and channels, and a format the joiner handles.
    bool isCombinableWith(const LumivexPlaylistRecord& other) const;

    // The songs of one album give equal keys: bit depth (0 when unknown),
    // rate, format, album and the folder of the first source file, joined by ":".
    std::string getAlbumKey() const;
    // The same key with the folder of the first source file given (read from
    // FilePaths once, by getFirstSourceFolder).
    std::string getAlbumKey(const std::string& firstSourceFolder) const;
    std::string getFirstSourceFolder() const;
};

// The sort setting of one playlist, kept across runs.
class LumivexPlaylistDatabaseRecord : public DatabaseRecordBase {
public:
    std::string PlaylistName;
    std::string PlaylistSortField;  // first sort column; empty = not sorted
    int32_t SortOrder = 0;          // 0 ascending, 1 descending
};

// The waveform-overview state of one audio file.
class LumivexWaveformListRecord : public DatabaseRecordBase {
public:
    std::string AudioFilePath;
    int32_t WaveformFileStatus = 0;  // 0 registered, 1 being generated, 2 ready
};

// The songs of one album give equal keys: bit depth and rate in decimal, the
// format and album texts, and the folder of the first source file (the path
// cut before its last separator; the whole path when it has none), joined by ":".
std::string makeAlbumKey(int bitsPerSample, uint32_t sampleRate, const std::string& format, const std::string& album,
                         const std::string& firstSourceFolder);
// The folder part of an album key from a source file's path.
std::string albumKeyFolderOf(const std::string& firstSourcePath);

// The Markers text: each position in decimal followed by ";". Text after the
// last ";" is ignored; a piece that is not a number reads as 0.
std::vector<int64_t> parseMarkerList(std::string_view text);
std::string formatMarkerList(const std::vector<int64_t>& positions);
