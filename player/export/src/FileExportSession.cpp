/*
 * Runs an export of songs to audio files in three stages: checks, a start, and the export itself
 * on the session's own thread. runChecks() has to come first, since it fills songIds_, table_ and
 * requiredBytes_, which start() and run() then read. start() builds the converter but leaves it
 * idle; run() lets the base class measure normalizing gains, hands them to the converter, starts
 * its thread and polls it until it finishes. Problems reach the listeners as text keys with the
 * songs they concern. written_ can be read from other threads and is guarded by lock_.
 */
#include <player/export/FileExportSession.h>

#include <player/export/NormalizeGainDetectThread.h>

#include <player/app/support/DiskHelpers.h>
#include <player/audiofile/formats/ExportFormats.h>
#include <player/engine/converters/FileConverters.h>
#include <player/library/PlaylistManager.h>
#include <player/library/jobs/TrackInfo.h>
#include <player/ui/TextHelpers.h>
#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace Lumivex {

namespace {

// Sizes are compared with >, so a file of exactly 4294967296 bytes still passes.
constexpr int64_t kFourGigabytes = 4294967296LL;
constexpr int64_t kSpareBytes = 10000000;
constexpr int kSixHours = 21600;

// Oversized files of these formats lead to a question in runChecks(); other formats are refused.
bool isDsdFormat(const std::string& name) { return name == "DSDIFF" || name == "DSF" || name == "WSD"; }


}  // namespace

// The base class is built first, so it reads the mode and the filter before options_ takes the
// contents of options by move.
FileExportSession::FileExportSession(ExportSongSource& songs, FileExportOptions options)
    : OutputExportSessionBase(options.normalizeMode, options.dsdFilter),
      juce::Thread("File Export Session"),
      source_(songs),
      options_(std::move(options)) {
    freeSpace_ = [](const std::string& folder) { return static_cast<int64_t>(getDiskFreeBytes(folder)); };
}

FileExportSession::~FileExportSession() {
    // The cancel has to come first: run() waits for the converter to finish and does not look at
    // the thread's exit flag, so stopThread() alone would not end it.
    cancel();
    stopThread(30000);
    // Gone before this session's listener part is.
    setConverter(nullptr);
}

// Estimates one output file and the whole song. File type 0 puts one channel in each file, other
// types two, rounded up: 5 channels in pairs need (5 + 1) / 2 = 3 files. A mono song still counts
// as two channels when files hold pairs.
void FileExportSession::estimateSizes(const FileExportOptions& o, int seconds, int songChannels,
                                      int64_t pictureBytes, int64_t& fileBytes, int64_t& songBytes) {
    const int64_t perFile = o.fileType == 0 ? 1 : 2;
    const int64_t channels = std::max<int64_t>(perFile, songChannels);
    const int64_t files = (channels + perFile - 1) / perFile;
    // The song's whole seconds and one more, counted 8 to the second: the
    // estimate's division by 8 leaves them whole.
    const int64_t eighths = (static_cast<int64_t>(seconds) + 1) * 8;
    const int32_t bitRate = o.bitRate;
    fileBytes = CAudioFileConverterBase::EstimateOutputBytes(o.sampleRate, bitRate, eighths, 8,
                                                             static_cast<int32_t>(perFile), o.bitDepth);
    songBytes = CAudioFileConverterBase::EstimateOutputBytes(o.sampleRate, bitRate, eighths, 8,
                                                             static_cast<int32_t>(channels), o.bitDepth);
    // With a bit rate set, the estimate is taken once per file, so a song split into three files
    // counts three times.
    if (bitRate > 0 && files > 1) songBytes *= files;
    // Each file of a song carries its own copy of the picture, so three files add its bytes three
    // times.
    if (IsTaggableExportFormat(o.formatName)) {
        fileBytes += pictureBytes;
        songBytes += files * pictureBytes;
    }
}

// Called by collectSongs(), which keeps the table handed back here for the later row lookups.
std::vector<ExportSong> FileExportSession::findSongs(LumivexPlaylist*& table) {
    std::vector<ExportSong> songs;
    table = readExportSongs(source_, options_.source, songs);
    return songs;
}

// A true result makes applyNormalizedGains() drop the session's own copy of the gains.
bool FileExportSession::keepNormalizedGains(LumivexPlaylist* table, const ExportSongIds& songs,
                                            const std::vector<float>& gainsDb) {
    return source_.applyNormalizedGains(table, songs, gainsDb);
}

// Each false follows a reported error or a declined question. The user may already have been asked
// about missing files when a later check refuses the export.
bool FileExportSession::runChecks() {
    std::error_code error;
    if (options_.outputPath.empty() || !std::filesystem::is_directory(options_.outputPath, error)) {
        notifyError("Export_DestinationNotFound");
        return false;
    }
    if (!collectSongs("Export_NoSongToExport", "Export_FileNotFound", "Export_PlaylistEmpty")) return false;

    std::vector<LumivexPlaylistRecord> records;
    // A row that cannot be read is left out of the checks and sums below, though its id stays in
    // songIds_.
    for (uint64_t id : songIds_) {
        LumivexPlaylistRecord record;
        if (table_->selectById(record, id)) records.push_back(std::move(record));
    }
    if (options_.fileType == 2) {
        ExportSongIds named;
        // Only printable ASCII passes: é in UTF-8 is the bytes 195 and 169, both above 126. The
        // break names a song once, however many such bytes its title has.
        for (const auto& r : records)
            for (unsigned char c : r.Title)
                if (c < 32 || c > 126) {
                    named.push_back(r.Id);
                    break;
                }
        if (!named.empty()) {
            notifyError("Export_MultiByteQRProjectName", named);
            return false;
        }
    }

    ExportSongIds tooLong, tooBig;
    int64_t sum = 0;
    for (const auto& r : records) {
        const int seconds = r.getTotalTimeSeconds();
        int64_t fileBytes = 0, songBytes = 0;
        estimateSizes(options_, seconds, r.NumChannels, attachedPictureSize(r.AttachedPicturePath), fileBytes, songBytes);
        // The estimate's extra second counts here too: 21599 seconds pass, 21600 do not.
        if (seconds + 1 > kSixHours) tooLong.push_back(r.Id);
        if (fileBytes > kFourGigabytes) tooBig.push_back(r.Id);
        sum += songBytes;
    }
    const int64_t required = sum + kSpareBytes;
    // Kept for run(), which names the same figure if the disk fills up while writing.
    requiredBytes_ = required;
    if (freeSpace_(options_.outputPath) < required) {
        notifyError("Export_DiskFull", {}, {formatByteSize(required, false).toStdString()});
        return false;
    }
    // This type is limited by length alone; the list of files over 4 GB is not looked at.
    if (options_.fileType == 2) {
        if (!tooLong.empty()) {
            notifyError("Export_QRProjectOver6Hours", tooLong);
            return false;
        }
        return true;
    }
    if (tooBig.empty()) return true;
    if (!isDsdFormat(options_.formatName)) {
        notifyError("Export_PCMOver4GB", tooBig);
        return false;
    }
    return askConfirmation("Export_Over4GB", tooBig);
}

// Expects runChecks() to have returned true. The converter exists before the session's thread
// starts, so a cancel or pause that comes while gains are still being measured reaches it as well.
bool FileExportSession::start() {
    ConverterSettings settings;
    settings.songIds = songIds_;
    settings.songTable = table_;
    settings.sampleRate = options_.sampleRate;
    settings.outputFolder = options_.outputPath;
    settings.formatName = options_.formatName;
    settings.fileType = options_.fileType;
    settings.bitDepth = options_.bitDepth;
    // The condition covers both rates: at 352800 or 384000 the filter is forced to 1, at other
    // rates the chosen one is used.
    settings.dsdFilter = options_.sampleRate == 352800 || options_.sampleRate == 384000 ? 1 : options_.dsdFilter;
    settings.ditherType = options_.ditherType;
    // The window's "32 bit (float)" of the wave formats asks their writers for IEEE floats.
    const auto bits = static_cast<uint16_t>(options_.bitDepth);
    // A negative bit rate becomes 0 before the cast, which would otherwise turn -1 into
    // 4294967295.
    const auto bitRate = static_cast<uint32_t>(std::max(0, options_.bitRate));
    settings.qualityOption = static_cast<int>(GetExportWriterQuality(options_.formatName, bits, bitRate));
    settings.converterQuality = options_.converterQuality;
    settings.workers = options_.workers;
    settings.makeWriter = options_.makeWriter;
    settings.replayGainMode = options_.replayGainMode;
    settings.softwareId = options_.softwareId;
    setConverter(std::make_unique<CLXConverterThread>(std::move(settings)));
    // Marked as running and announced before the thread starts, so the starting notice cannot come
    // after anything run() reports.
    setRunning();
    notifyStarting();
    startThread();
    return true;
}

void FileExportSession::run() {
    // False means a cancel during the measurement; the converter has not been started then.
    if (!normalizeBeforeExport(options_.sampleRate)) {
        notifyFinished(true);
        return;
    }
    notifyStarted();
    CLXConverterThread* converter = this->converter();
    // The gains reach the workers through the converter, never the rows.
    converter->setNormalizedGains(getNormalizedGains());
    converter->startThread();
    // A cancel does not leave this loop directly: it is passed to the converter, and the loop ends
    // when the converter reports that it has finished.
    while (!converter->isFinished()) {
        // The update also repeats a pause that reached a converter just
        // before its run began. A paused export reports no progress.
        converter->updateProgress();
        if (!converter->isPaused()) notifyProgress(converter->getOverallProgress(), nullptr);
        waitFor(50);
    }
    converter->stopThread(30000);
    // Every file is written (or gone): what is left is telling the user.
    setWorkDone(true);
    const auto failed = converter->getFailedSongs();
    {
        std::lock_guard lock(lock_);
        written_ = converter->getWrittenFiles();
    }
    bool aborted = cancelled_.load();
    clipped_ = converter->getClippedSamples();
    if (!failed.empty()) {
        // A song whose source could not be opened is said as such; the
        // others failed on their output.
        const auto missing = converter->getMissingSources();
        ExportSongIds outputs;
        for (uint64_t id : failed)
            if (std::find(missing.begin(), missing.end(), id) == missing.end()) outputs.push_back(id);
        if (!missing.empty()) notifyError(kSourceMissingKey, missing);
        // A disk that filled up while writing is said as the checks say it.
        // A folder no file can be made in is named with what the system says.
        const std::string refusal = outputs.empty() ? std::string() : platform::files::whyNoFileCanBeMadeIn(options_.outputPath);
        if (!outputs.empty() && converter->isDiskFull())
            notifyError("Export_DiskFull", outputs, {formatByteSize(requiredBytes_, false).toStdString()});
        else if (!refusal.empty())
            notifyError(kFolderRefusedKey, outputs, {options_.outputPath, refusal});
        else if (!outputs.empty())
            notifyError("Export_CannotOpenOutputFile", outputs);
        // One failed song makes the whole run count as aborted, even when others were written;
        // clipping and damage are then not mentioned.
        aborted = true;
    } else if (!aborted) {
        // Both are warnings: aborted stays false and the session still succeeds.
        if (clipped_ > 0) notifyError(kClippedKey, {}, {std::to_string(clipped_.load())});
        if (const auto damaged = converter->getDamagedSongs(); !damaged.empty()) notifyError(kDamagedKey, damaged);
    }
    // Set before the finish is told, because listeners ask succeeded() from their
    // sessionFinished().
    succeeded_ = !aborted;
    notifyFinished(aborted);
}

std::vector<std::string> FileExportSession::getWrittenFiles() const {
    std::lock_guard lock(lock_);
    return written_;
}

}  // namespace Lumivex
