#pragma once
// The song information panel of the browser user interface: the current
// song's tags, format and sound settings as parameters. A write of an
// editable field becomes one undo step named "Change <field>" on the current
// song; a slider drag (gain, balance, fade times) is one step whose undo
// brings back the value from before the drag and whose redo the dragged
// value. The shown artwork is published as an in-memory file of the server
// when its bytes decode as a picture.
//
// Listeners run on the parameter job threads and post their work to the
// message thread, where the song library and the undo history live.

#include <player/app/params/LXParameterManager.h>
#include <player/library/PlaylistManager.h>
#include <player/parameters/actions/CommandManager.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Lumivex {

// The balance as the panel shows it: "C", "L30", "R25".
std::string balanceToText(float balance);
// "L" (either case) reads as a minus sign, "R" is dropped, the leading number
// (0 when none) is clamped to -100 .. 100 and divided by 100.
float balanceFromText(const std::string& text);

class CPlaylistSong;

// The song's overview as the panel's two channels (52-byte header, then
// 16-bit points), assembled from the overview files of every piece of every
// section: overviewFiles gives the files (one per source channel) of a
// source path, readFile their bytes (false when unreadable). Only the points
// a file holds are copied; the rest of a piece's length reads as zero points.
std::array<std::vector<char>, 2> assembleSongOverview(
    const CPlaylistSong& song, const std::function<std::vector<std::string>(const std::string& path)>& overviewFiles,
    const std::function<bool(const std::string& file, std::vector<char>& bytes)>& readFile);

class SongInformationParameters {
public:
    struct Hooks {
        // Runs a job later on the message thread (from any thread).
        std::function<void(std::function<void()>)> post;
        // The host's current song: its playlist and row Id (null / 0: none).
        std::function<std::pair<LumivexPlaylist*, uint64_t>()> currentSong;
        // A recorder is armed or records, or the input is monitored: no edits.
        std::function<bool()> editsBlocked;
        // Publishes for the page the picture a song's picture path names (a
        // picture file, or the picture embedded in an audio file); an empty
        // path, or one that gives no JPEG or PNG picture, leaves none.
        std::function<void(const std::string& path)> showArtwork;
        // The overview files of a source file (the waveform repository); none when null.
        std::function<std::vector<std::string>(const std::string& path)> overviewFiles;
        // Stores an overview channel (1 or 2) for the page.
        std::function<void(int channel, const std::vector<char>& bytes)> publishWaveform;
        // What a recording being prepared or made will be (the recording settings).
        struct Recording {
            std::string title, format, totalTime, phonoEq;
            uint32_t sampleRate = 0;
            int bits = 0;
        };
        std::function<Recording()> recording;
    };

    SongInformationParameters(LXParameterManager& registry, CommandManager& commands,
                              CommandManager::TextLookup lookup, Hooks hooks);
    ~SongInformationParameters();
    SongInformationParameters(const SongInformationParameters&) = delete;
    SongInformationParameters& operator=(const SongInformationParameters&) = delete;

    // Fills every parameter from the current song, or from the recording
    // while the recorder is paused, records or monitors (message thread).
    void refresh();
    void showRecordingInformation();
    // "SongInformation/SetNormalizedGain/Enable": 1 while a current song has a
    // row and a SongID (refresh calls it when the song changes).
    void refreshNormalizedGainEnable();
    // Publishes the current song's overview channels and tells the page.
    void refreshWaveform();

    // One editable field: its parameter, song column and change name.
    struct Field;

private:
    void attach(std::string_view name, std::function<void(SongInformationParameters&, const ParameterValue&)> work);
    bool currentRecord(LumivexPlaylistRecord& record, LumivexPlaylist*& playlist, uint64_t& rowId) const;
    std::string changeName(const char* targetKey) const;
    void edit(const Field& field, const ParameterValue& value, bool dragging = false);
    void startDrag(const Field& field);
    void showArtwork(const std::string& path);
    void writeSoundSettings(const LumivexPlaylistRecord& record);
    void setText(std::string_view name, const std::string& text);
    void setInt(std::string_view name, int value);
    void setFloat(std::string_view name, float value);

    LXParameterManager& registry_;
    CommandManager& commands_;
    CommandManager::TextLookup lookup_;
    Hooks hooks_;
    std::shared_ptr<std::atomic<SongInformationParameters*>> self_;
    // The value the slider of each draggable field stands at during a drag;
    // the drag's undo step reads it on redo.
    std::shared_ptr<float> dragged_[4];
};

}  // namespace Lumivex
