#pragma once
// The worker that converts a list of library songs into files: one file (or
// file set, or recorder project) per song, written by the offline file
// converters. Songs are converted side by side, one song per worker and as
// many workers as the machine has cores; every song's output name is chosen
// in song order before the first one starts, so the result does not depend
// on the order in which the workers finish.
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class LumivexPlaylist;
class LumivexPlaylistRecord;
class CAudioRecorderOutput;
class MetadataTag;

namespace Lumivex {

class CSongWrite;
class TrackInfo;

// The ReplayGain offset (dB) of a song: its stored gain, lowered so that the
// stored peak (linear, 1.0 full scale) raised by the song's own gain as well
// does not pass full scale (nor pass it further than the song's gain alone
// does); 0 without a gain.
double replayGainOffsetForPeak(std::optional<float> gainDb, std::optional<float> peak, double songGainDb = 0.0);
// The song of a row as a conversion sees it: the row's description with
// the player's ReplayGain choice (0 off, 1 track values, 2 album values)
// applied, its offset held under the stored peak.
void loadTrackInfoForConversion(TrackInfo& info, const LumivexPlaylistRecord& record, int replayGainMode);

struct ConverterSettings {
    std::vector<uint64_t> songIds;  // row ids, in conversion order
    LumivexPlaylist* songTable = nullptr;
    int sampleRate = 44100;
    std::string outputFolder;
    std::string formatName;  // "WAV", "FLAC", "DSF", ...
    int fileType = 1;        // 0 one file per channel, 1 stereo files, 2 recorder project
    int bitDepth = 16;
    int dsdFilter = 0;
    int ditherType = 0;
    int qualityOption = 0;  // bit rate of the lossy formats
    int converterQuality = 0;
    // The player's ReplayGain choice: 0 off, 1 track, 2 album.
    int replayGainMode = 0;
    // The software identification written into every file's tag.
    std::string softwareId;
    // Gains (dB) that replace the songs' own gain and ReplayGain, one per
    // song, from a normalise pre-pass; empty: the songs' own settings.
    std::vector<float> normalizedGains;
    // Songs converted at once; 0: one per core.
    int workers = 0;
    // Makes the per-song file writer (format, rate, bits, channels, channels
    // per file, quality); the standard song writer when empty.
    std::function<std::unique_ptr<CSongWrite>(const std::string&, uint32_t, uint16_t, uint16_t, uint16_t, int32_t)>
        makeWriter;

    // One writer that takes every song as a track of its own (a disc
    // burner), not owned; null: a writer per song. Its songs are converted
    // one after the other, in order.
    CAudioRecorderOutput* trackWriter = nullptr;
    // Starts the next track of the track writer (title, joined to the
    // previous song without a gap, the last song); the record the song's
    // tags go into, or null when the track cannot start.
    std::function<MetadataTag*(const std::string& title, bool joinPrevious, bool isLast)> beginTrack;
    // The track writer can join songs without a gap, and no gap was asked for.
    bool trackWriterJoins = false;
};

class CLXConverterThread : public juce::Thread {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Called on a worker thread before song `index` starts.
        virtual void songStarted(int index, const std::string& title) = 0;
    };

    explicit CLXConverterThread(ConverterSettings settings);
    // Cancels and stops a thread that still runs.
    ~CLXConverterThread() override;

    void setListener(Listener* listener) { listener_ = listener; }
    // Before the start: the gains that replace the songs' own.
    void setNormalizedGains(std::vector<float> gains) { settings_.normalizedGains = std::move(gains); }
    void run() override;

    // Refreshes the position and progress; never waits for a conversion step.
    void updateProgress();
    // dB per channel (-200 unknown) and 2 when a PCM output clipped.
    void getPeakLevels(float* levels2, int& overload);
    void getCurrentTime(int& hours, int& minutes, float& seconds) const;
    double getSongProgress() const { return songProgress_.load(); }
    double getOverallProgress() const { return overallProgress_.load(); }
    bool isFinished() const { return finished_.load(); }
    // Songs whose output could not be created or whose sources could not be
    // opened; the run stops starting songs after the first of them.
    std::vector<uint64_t> getFailedSongs() const;
    // Of the failed songs, those whose sources could not be opened (a file
    // gone, a CD in no drive).
    std::vector<uint64_t> getMissingSources() const;
    // Songs converted whole whose sources turned out damaged: what could not
    // be read went out as silence (after the run, in song order).
    std::vector<uint64_t> getDamagedSongs() const;
    // A song failed because the output folder's disk was full.
    bool isDiskFull() const { return diskFull_.load(); }
    // Every output file written, in song order (after the run).
    std::vector<std::string> getWrittenFiles() const;
    // Samples that passed full scale into an integer output and were held
    // there (saturated), over the whole run.
    uint64_t getClippedSamples() const { return clipped_.load(); }

    void cancel();
    void pause();
    void resume();
    bool isPaused() const;
    int getWorkerCount() const;

private:
    struct Song;
    struct Worker;
    void work(Worker& worker);
    bool convert(Worker& worker, Song& song);
    // Moves a completed song's files from their temporary names to their own.
    bool moveToFinalNames(Worker& worker, Song& song, const std::vector<std::string>& files);
    void plan();

    ConverterSettings settings_;
    Listener* listener_ = nullptr;
    std::vector<std::unique_ptr<Song>> songs_;
    std::vector<std::unique_ptr<Worker>> workers_;
    mutable std::mutex lock_;  // songs_ and workers_ while they are built; failed_, missingSources_
    std::vector<uint64_t> failed_, missingSources_;
    std::vector<std::pair<size_t, uint64_t>> damaged_;  // (song index, row id), under lock_
    std::atomic<size_t> next_{0};
    std::atomic<bool> cancelRequested_{false}, paused_{false}, finished_{false}, diskFull_{false};
    double totalSeconds_ = 0.0;
    double doneSeconds_ = 0.0;  // under lock_
    std::atomic<double> songProgress_{0.0}, overallProgress_{0.0}, positionSeconds_{0.0};
    std::atomic<uint64_t> clipped_{0};
    float peaks_[2] = {-200.0f, -200.0f};
    int overload_ = 0;
};

}  // namespace Lumivex
