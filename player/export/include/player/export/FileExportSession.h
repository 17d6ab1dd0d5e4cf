#pragma once
// A file export: library songs converted into audio files in one folder,
// optionally normalised first. The checks run in a fixed order (destination,
// missing songs, recorder-project names, sizes and lengths, free space);
// the work runs on the session's own thread, the conversion on the converter
// thread's workers. Normalised gains stay in the session: the library is
// never written by an export.
#include <player/export/OutputExportSessionBase.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LumivexPlaylist;

namespace Lumivex {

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

class FileExportSession : public OutputExportSessionBase, private juce::Thread {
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
    int getOutputSampleRate() const override { return options_.sampleRate; }
    bool succeeded() const override { return succeeded_.load(); }

    // Every file written, in song order (after the run).
    std::vector<std::string> getWrittenFiles() const;
    // Samples held at full scale in integer files (after the run).
    uint64_t getClippedSamples() const { return clipped_.load(); }
    // Told to the user after a run that clipped, with the count as "%1".
    static constexpr const char* kClippedKey = "Export_SamplesClipped";
    // The songs whose files could not be made in a folder no file can be
    // made in, with the folder ("%1") and the system's reason ("%2").
    static constexpr const char* kFolderRefusedKey = "Export_CannotWriteFolder";
    // Told after a run with the songs whose sources turned out damaged.
    static constexpr const char* kDamagedKey = "Export_SongsDamaged";
    // Songs whose sources could not be opened when their turn came (the
    // burn says it too).
    static constexpr const char* kSourceMissingKey = "Export_CannotOpenSourceFile";

    // The estimate of the checks, in bytes: one output file and a whole song.
    static void estimateSizes(const FileExportOptions& options, int seconds, int songChannels, int64_t pictureBytes,
                              int64_t& fileBytes, int64_t& songBytes);

private:
    std::vector<ExportSong> findSongs(LumivexPlaylist*& table) override;
    bool keepNormalizedGains(LumivexPlaylist* table, const ExportSongIds& songs,
                             const std::vector<float>& gainsDb) override;
    void stopPlayback() override { source_.stopPlayback(); }
    void run() override;

    ExportSongSource& source_;
    FileExportOptions options_;
    std::function<int64_t(const std::string&)> freeSpace_;
    // The free space the checks asked for (bytes), named again when the disk fills during the export.
    int64_t requiredBytes_ = 0;
    std::atomic<uint64_t> clipped_{0};
    std::atomic<bool> succeeded_{false};
    std::vector<std::string> written_;  // under lock_
};

}  // namespace Lumivex
