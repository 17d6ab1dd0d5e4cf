#pragma once
// The in-memory description of one song on its way into the library: text
// properties, technical data, the edit list of its sources, markers, sound
// settings and ReplayGain values, moved to and from a song row.
#include <player/audiofile/songedit/CPlaylist.h>
#include <shared/audiofile/AudioHelpers.h>
#include <player/library/FileInfoXml.h>
#include <player/library/LibraryRecords.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CAudioFileReadBase;
class CAudioPlayerInput;
class CAudioRecorderOutput;
class MetadataTag;

namespace juce {
class XmlElement;
}

namespace Lumivex {

class CDynamicControlParams;
class CSongRead;
class TrackInfo;

// Told of changes to a song's track information. Every notification is
// empty here; a listener overrides those it needs.
class TrackInfoListener {
public:
    virtual ~TrackInfoListener() = default;
    virtual void propertyChanged(TrackInfo&, int /*property*/) {}
    // `what` 6 is the balance.
    virtual void soundSettingChanged(TrackInfo&, int /*what*/) {}
    virtual void sourceStateChanged(TrackInfo&) {}
};

class TrackInfo {
public:
    // Property indexes (0 is the song name, which no row column keeps).
    enum Property : int {
        kSongName = 0, kTitle, kArtist, kAlbum, kGenre, kLocation, kYear, kMonth, kDay, kHour, kMinute, kSecond,
        kAlbumArtist, kSortAlbum, kSortTitle, kSortAlbumArtist, kSortArtist, kTrackNumber, kTotalTracks,
        kDiscNumber, kTotalDiscs, kIsrc, kPublisher, kPublisherWebsite, kPropertyCount
    };

    // What an edit changed, for the names of undo steps and the info editor's
    // change flags. Sound settings: 0 gain, 1 fade-in type, 2 fade-in time,
    // 3 fade-out type, 4 fade-out time, 5 DC cut, 6 balance, 7 phono EQ,
    // 8 phase inversion. Tag fields in the info editor's order: 0 song name,
    // 1 title, 2 artist, 3 album, 4 album artist, 5 genre, 6 location, 7 to 9
    // the recording date's parts, 10 to 12 the recording time's, 13 and 14
    // track number and count, 15 and 16 disc number and count.
    enum SoundTarget : int {
        kGainTarget = 0, kFadeInTypeTarget, kFadeInTimeTarget, kFadeOutTypeTarget, kFadeOutTimeTarget, kDcCutTarget,
        kBalanceTarget, kPhonoEqTypeTarget, kInvertPhaseTarget, kSoundTargetCount
    };
    enum TagTarget : int {
        kSongNameTarget = 0, kTitleTarget, kArtistTarget, kAlbumTarget, kAlbumArtistTarget, kGenreTarget,
        kLocationTarget, kRecYearTarget, kRecMonthTarget, kRecDayTarget, kRecHourTarget, kRecMinuteTarget,
        kRecSecondTarget, kTrackNumberTarget, kTotalTracksTarget, kDiscNumberTarget, kTotalDiscsTarget, kTagTargetCount
    };
    // The string-table key ("ChangeTarget_Gain" ...); "" outside the table.
    static const char* getSoundChangeTargetKey(int index);
    static const char* getTagChangeTargetKey(int index);

    TrackInfo() = default;
    // One section, one track, one file: the reader's whole file; technical
    // data, markers and tags from the reader.
    explicit TrackInfo(CAudioFileReadBase& reader);
    // A copy of the edit list, opened for its technical data, markers and
    // tags; the song's name is the title, its own markers are kept.
    explicit TrackInfo(const CPlaylistSong& song);
    virtual ~TrackInfo() = default;
    TrackInfo(const TrackInfo&) = delete;
    TrackInfo& operator=(const TrackInfo&) = delete;

    std::string getPropertyValue(int index) const;
    // Dates, times and numbers are reduced to their digits and clamped;
    // other texts lose full-width forms where the whole text allows it and
    // are stored in NFC.
    // With `notify`, listeners hear of a stored text that differs from the old one.
    void setPropertyValue(int index, const std::string& text, bool notify = false);
    std::string getFormat() const { return format; }
    std::string getAttachedPicturePath() const { return attachedPicturePath; }

    double getLengthSeconds() const { return audiofile::HmsToSeconds(hours, minutes, seconds); }
    void setGain(float dB);
    // Listeners hear of a balance that changed (soundSettingChanged, 6).
    void setBalance(float value);
    void setFadeTimes(float fadeInSeconds, float fadeOutSeconds);
    // Sorted, no two markers within one millisecond.
    void addMarker(double seconds);
    const std::vector<double>& getMarkers() const { return markers_; }

    // Every file segment of the song, in order.
    std::vector<std::string> collectFilePaths() const;
    // The song's first file segment, or none.
    const CPlaylistFile* getFirstSourceFile() const;
    // Whether `later`, the song after this one, can be written on as one
    // continuous stream: both uncompressed-first, of one format, rate, bit
    // depth, channel count, gain and balance, no fade-out here and no fade-in
    // there, and the later song's first section continues this song's last
    // (a song divided in two). Two separate files are never one stream.
    bool isCombinableWith(const TrackInfo* later) const;
    // The key of the song's album, equal to that of the row it is stored as
    // (a compressed song's bit depth counts as 0, as the row keeps none).
    std::string getAlbumKey() const;
    // Opens the edit list in `reader` and takes the technical data from it.
    // Every use of a library song opens it here: an audio CD song whose disc
    // is no longer where its edit list says (another drive, or none stored)
    // is pointed at the drive that holds the disc now and opened there;
    // `discRelinked` then says so, for a caller that keeps the new drive.
    // With `notify`, listeners hear sourceStateChanged.
    bool readFromSong(CSongRead& reader, bool notify = false, bool* discRelinked = nullptr);
    // readFromSong with a song reader of its own.
    bool loadFromSong(bool notify = false);
    // No ReplayGain, no gain, fades, DC cut, balance, phono EQ or inversion.
    void resetSoundSettings();

    // The gain, with replayGainEnabled plus replayGainOffset rounded down to
    // the 0.1 dB step (rounding never makes it louder), within -60 to 60 dB.
    float getEffectiveGain() const;
    // Gain (the effective gain when useReplayGain), fades, DC cut, balance
    // as pan, phono EQ and phase inversion, in this order.
    void applySoundSettings(CDynamicControlParams& chain, bool useReplayGain) const;
    // Fills a file writer's tag, cleared first: every text property, the date
    // and time as far as they are known from the front ("2019", "2019-05",
    // "2019-05-03"; the time only whole), track and disc as "n/m", the
    // software, the picture and the ReplayGain values ("%4.2f dB" gains,
    // "%8.6f" peaks); the writer gets the markers at its own rate.
    void storeToMetadataTag(CAudioRecorderOutput& writer, ::MetadataTag& tag, const std::string& softwareId) const;

    void storeToRecord(LumivexPlaylistRecord& record) const;
    // The reverse of storeToRecord; with `openSources` loadFromSong follows.
    void loadFromRecord(const LumivexPlaylistRecord& record, bool openSources = false);

    // Listeners are not owned and remove themselves before they go.
    void addListener(TrackInfoListener* listener);
    void removeListener(TrackInfoListener* listener);

    // Fields, public as in a plain description.
    int slotIndex = -1;  // the player slot the song was given; kept for its owner
    bool sourcesFound = true;
    bool needsFileInfo = true;
    int bitsPerSample = 0;
    double sampleRate = 0;
    int numChannels = 0;
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    bool compressed = false;
    bool lossless = true;
    bool variableBitRate = false;
    int64_t lengthSamples = 0;
    int64_t bitRate = 0;
    std::string format;
    CPlaylistSong song;
    std::vector<int64_t> markerSamples;
    std::string attachedPicturePath;
    float gain = 0;
    int fadeInType = 0;
    float fadeInTime = 0;
    int fadeOutType = 0;
    float fadeOutTime = 0;
    int dcCut = 0;
    float balance = 0;
    int phonoEqType = 0;
    int invertPhase = 0;
    std::optional<float> titleReplayGain, titlePeakLevel, albumReplayGain, albumPeakLevel;
    // The player's ReplayGain choice as it applies to this song.
    bool replayGainEnabled = false;
    float replayGainOffset = 0;

private:
    void takeTechnicalData(CAudioPlayerInput& input, const char* formatName);
    void takeMarkersAndTags(CAudioPlayerInput& input);

    template <typename Call>
    void notifyListeners(Call call);

    std::array<std::string, kPropertyCount> properties_;
    std::vector<double> markers_;
    std::vector<TrackInfoListener*> listeners_;
};

// ---- song XML ----
// (the FileInfo text of the edit list: player/library/FileInfoXml.h)

// A song row's edit list in `song`: true when every source is there, the
// sources of an audio CD song found in whichever drive holds its disc now
// (the drives are read only for such a song whose drive is gone).
bool findSongSources(CPlaylistSong& song, const LumivexPlaylistRecord& record);
// Fills `info` from a song-list "Track" element; the error texts of missing
// parts are appended to `error` (emptied first). False when a part is missing.
bool readSongListTrack(TrackInfo& info, const juce::XmlElement& track, std::string& error,
                       const std::string& baseFolder);

// The bytes of a song's picture: 0 for an empty path; the file's size when
// the path names a picture file (by its extension); else the size of the
// picture embedded in that audio file, 0 when it has none.
int64_t attachedPictureSize(const std::string& picturePath);

}  // namespace Lumivex
