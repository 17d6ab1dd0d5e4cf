#pragma once
// What the host needs of the song library: the current playlist's songs in
// the song list's order, a song's record, and a reader of its audio. The
// program runs on the song library (LibraryCatalogue); StandInLibrary keeps
// songs in memory for the host's own tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAudioPlayerInput;

namespace Lumivex {

// How a song is to sound: its edits, handed to the player's control chain.
struct SongSound {
    float gainDb = 0.0f;
    float balance = 0.0f;
    int fadeInType = 0, fadeOutType = 0;
    float fadeInSeconds = 0.0f, fadeOutSeconds = 0.0f;
    bool dcCut = false;
    int phonoEqType = 0;
    bool invertPhase = false;
    bool operator==(const SongSound&) const = default;
};

struct SongRecord {
    int64_t key = 0;      // row id in its playlist; 0 is no song
    int64_t locator = 0;  // the song's library entry
    std::string path;
    std::string format;   // the reader's format name ("CD" for an audio CD track)
    int32_t mediaId = 0;  // the disc of a CD track's source; 0 for files
    std::string title;
    std::optional<double> trackGain, trackPeak, albumGain, albumPeak;  // ReplayGain, dB and linear peak
    bool missing = false;  // the file could not be opened last time
    std::string editList;  // the song's FileInfo text, when it is cut from its files
    std::string markers;   // the song's Markers text
    SongSound sound;
    std::vector<double> markerSeconds;  // the marks, in seconds into the song
};

class SongCatalogue {
public:
    virtual ~SongCatalogue() = default;
    // The playlist's keys in the song list's sort and search order.
    virtual std::vector<int64_t> playOrder(int playlist) const = 0;
    virtual std::optional<SongRecord> song(int playlist, int64_t key) const = 0;
    // A reader of the song's audio, null when it cannot be opened.
    virtual std::unique_ptr<CAudioPlayerInput> openSong(const SongRecord& record) = 0;
    virtual void updateSong(int playlist, const SongRecord& record) = 0;
};

}  // namespace Lumivex
