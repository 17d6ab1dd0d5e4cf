#pragma once
// A file export: library songs converted into audio files in one folder,
// optionally normalised first. The checks run in a fixed order (destination,
// missing songs, recorder-project names, sizes and lengths, free space);
// the work runs on the session's own thread, the conversion on the converter
// thread's workers. Normalised gains stay in the session: the library is
// never written by an export.
#include <player/export/ConverterThread.h>
#include <player/export/ExportSession.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LumivexPlaylist;

namespace Lumivex {

class NormalizeGainDetectThread;
class PlaylistManager;

// Where the songs of an export come from and what the player does meanwhile.
class ExportSongSource {
public:
    virtual ~ExportSongSource() = default;
    // Source 0: the current song; 1: every song of the current playlist in
    // its order. The table the rows are read from (null when there is none).
    virtual LumivexPlaylist* collect(int source, std::vector<uint64_t>& rowIds) = 0;
    // Playback stops before songs are measured.
    virtual void stopPlayback() {}
};

// The songs of the library's current playlist and its host's current song.
class PlaylistManagerSongSource : public ExportSongSource {
public:
    explicit PlaylistManagerSongSource(PlaylistManager& library) : library_(library) {}
    LumivexPlaylist* collect(int source, std::vector<uint64_t>& rowIds) override;

private:
    PlaylistManager& library_;
};

struct FileExportOptions {
    int source = 0;         // 0 current song, 1 current playlist
    int normalizeMode = 0;  // 0 off, 1 each song, 2 one common gain
    int dsdFilter = 0;
    int ditherType = 0;
    std::string outputPath;
    std::string formatName = "WAV";
    int fileType = 1;  // 0 mono files, 1 stereo files, 2 recorder project
    int sampleRate = 44100;
    int bitDepth = 16;
    int bitRate = 0;  // bit/s of the lossy formats, 0 for the others
    int converterQuality = 0;
    int workers = 0;  // 0: one per core
    int replayGainMode = 0;  // the player's ReplayGain choice: 0 off, 1 track, 2 album
    std::string softwareId;  // written into every file's tag
    // The per-song file writer; the standard one when empty.
    decltype(ConverterSettings::makeWriter) makeWriter;
};

class FileExportSession : public ExportSession, private CLXConverterThread::Listener, private juce::Thread {
public:
    FileExportSession(ExportSongSource& songs, FileExportOptions options);
    ~FileExportSession() override;

    // The free bytes of the volume holding a folder; the file system's by default.
    void setFreeSpaceQuery(std::function<int64_t(const std::string&)> query) { freeSpace_ = std::move(query); }

    using ExportSession::addListener;
    using ExportSession::removeListener;
    const char* getTitleKey() const override { return kExportTitle; }
    bool runChecks() override;
    bool start() override;
    void cancel() override;
    void pause() override;
    void resume() override;
    bool hasNormalizeMode() const override { return options_.normalizeMode != 0; }
    ExportSongIds getSongIds() const override { return songIds_; }
    int getOutputSampleRate() const override { return options_.sampleRate; }
    bool isPaused() const override;
    void getCurrentTime(int& hours, int& minutes, float& seconds) const override;
    double getProgressPercent() const override;
    void getPeakLevels(float* levels2, int& overload) const override;
    bool isConverting() const override;
    bool succeeded() const override { return succeeded_.load(); }
    // The gains of a normalised export that ran to its end.
    std::vector<float> getGainsToOffer() const override;
    LumivexPlaylist* getSongTable() const override { return table_; }

    // After the run: the normalised gains (one per song, empty without
    // normalisation) and every file written, in song order.
    std::vector<float> getNormalizedGains() const;
    std::vector<std::string> getWrittenFiles() const;
    // Samples held at full scale in integer files (after the run).
    uint64_t getClippedSamples() const { return clipped_.load(); }
    // Told to the user after a run that clipped, with the count as "%1".
    static constexpr const char* kClippedKey = "Export_SamplesClipped";
    // Songs whose sources could not be opened when their turn came (the
    // burn says it too).
    static constexpr const char* kSourceMissingKey = "Export_CannotOpenSourceFile";

    // The estimate of the checks, in bytes: one output file and a whole song.
    static void estimateSizes(const FileExportOptions& options, int seconds, int songChannels, int64_t pictureBytes,
                              int64_t& fileBytes, int64_t& songBytes);

private:
    bool collectSongs();
    bool normalizeBeforeExport();
    void run() override;
    void songStarted(int index, const std::string& title) override;
    std::string songLine(const std::string& title, size_t index) const;

    ExportSongSource& source_;
    FileExportOptions options_;
    std::function<int64_t(const std::string&)> freeSpace_;
    // The free space the checks asked for (bytes), named again when the disk fills during the export.
    int64_t requiredBytes_ = 0;
    LumivexPlaylist* table_ = nullptr;
    ExportSongIds songIds_;
    std::atomic<bool> cancelled_{false}, paused_{false};
    std::atomic<uint64_t> clipped_{0};
    std::atomic<bool> succeeded_{false};
    mutable std::mutex lock_;  // the two threads below and the results
    std::unique_ptr<NormalizeGainDetectThread> normalizer_;
    std::unique_ptr<CLXConverterThread> converter_;
    std::vector<float> normalizedGains_;
    std::vector<std::string> written_;
};

}  // namespace Lumivex
