/*
 * Gathers the songs of an export, measures their normalizing gains if asked, and looks after the
 * converter for the sessions built on it. collectSongs() has to come first, as it fills songIds_
 * and table_; normalizeBeforeExport() then runs a measuring thread over them and keeps the gains
 * in the same order. lock_ guards the two worker pointers and the gains, while wakeLock_ guards
 * the flag that ends a wait early; cancel() takes them one after the other, not together. Cancel,
 * pause and resume are passed on to whichever worker exists.
 */
#include <player/export/OutputExportSessionBase.h>

#include <player/export/NormalizeGainDetectThread.h>

#include <player/audiofile/songedit/CPlaylist.h>
#include <player/library/LibraryTables.h>
#include <player/library/PlaylistManager.h>
#include <player/library/jobs/TrackInfo.h>

#include <chrono>
#include <cstdio>

namespace Lumivex {

// Each lock needs its matching unlock; collect() does not take this lock itself.
void PlaylistManagerSongSource::lockLibrary() { library_.libraryMutex().lock(); }

void PlaylistManagerSongSource::unlockLibrary() { library_.libraryMutex().unlock(); }

// Source 0 gives the host's current song with the host's playlist, source 1 all rows of the
// library's current playlist; other values give null. With source 0 and no current song the table
// still comes back, with an empty list.
LumivexPlaylist* PlaylistManagerSongSource::collect(int source, std::vector<uint64_t>& rowIds) {
    rowIds.clear();
    if (source == 0) {
        PlaylistManager::Host* host = library_.getHost();
        if (host == nullptr) return nullptr;
        if (const uint64_t row = host->getCurrentSongRowId(); row != 0) rowIds.push_back(row);
        return host->getCurrentPlaylist();
    }
    if (source != 1) return nullptr;
    LumivexPlaylist* playlist = library_.getCurrentPlaylist();
    if (playlist == nullptr) return nullptr;
    std::vector<LumivexPlaylistRecord> rows;
    playlist->selectAllRecords(rows);
    for (const auto& row : rows) rowIds.push_back(row.Id);
    return playlist;
}

// A row that cannot be read is skipped, so out may be shorter than the collected ids. A song
// without its sources stays in, marked by sourceExists, because collectSongs() has to name it.
LumivexPlaylist* readExportSongs(ExportSongSource& songs, int source, std::vector<ExportSong>& out) {
    out.clear();
    std::vector<uint64_t> ids;
    LumivexPlaylist* table = songs.collect(source, ids);
    if (table == nullptr) return nullptr;
    for (uint64_t id : ids) {
        LumivexPlaylistRecord record;
        if (!table->selectById(record, id)) continue;
        ExportSong song;
        song.id = id;
        CPlaylistSong edit;
        // This has to run before the CD case below, which turns the sources found in edit into
        // text.
        song.sourceExists = findSongSources(edit, record);
        // A CD song counts where its disc is now (findSongSources may have
        // found it in another drive than its row names).
        filePathsOfFileInfoXml(record.FileFormat == "CD" ? songListToXmlText(edit) : record.FilePaths, song.sourcePaths);
        song.totalSeconds = record.getTotalTimeSeconds();
        song.picturePath = record.AttachedPicturePath;
        // A picture embedded in the song's file counts by the picture's bytes alone.
        song.pictureBytes = attachedPictureSize(song.picturePath);
        out.push_back(std::move(song));
    }
    return table;
}

OutputExportSessionBase::OutputExportSessionBase(int normalizeMode, int dsdFilter)
    : normalizeMode_(normalizeMode), dsdFilter_(dsdFilter) {}

OutputExportSessionBase::~OutputExportSessionBase() {
    std::lock_guard lock(lock_);
    normalizer_.reset();
    converter_.reset();
}

void OutputExportSessionBase::cancel() {
    {
        // The flags change under wakeLock_, so a waitFor() that has just tested woken_ cannot fall
        // asleep and miss the notify.
        std::lock_guard lock(wakeLock_);
        cancelled_ = true;
        paused_ = false;
        woken_ = true;
    }
    wake_.notify_all();
    {
        std::lock_guard lock(lock_);
        if (normalizer_) normalizer_->cancel();
        if (converter_) converter_->cancel();
    }
    onCancel();
}

// Returns false once cancelled. woken_ is cleared on the way out, so later waits run their full
// time again even after a cancel, and a caller's loop needs its own end condition.
bool OutputExportSessionBase::waitFor(int milliseconds) {
    std::unique_lock lock(wakeLock_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return woken_; });
    woken_ = false;
    return !cancelled_;
}

void OutputExportSessionBase::pause() {
    if (cancelled_) return;
    // Set before lock_ is taken: a normalizer made earlier is paused below, and one made later
    // reads the flag in normalizeBeforeExport().
    paused_ = true;
    std::lock_guard lock(lock_);
    if (normalizer_) normalizer_->pause();
    if (converter_) converter_->pause();
}

void OutputExportSessionBase::resume() {
    paused_ = false;
    std::lock_guard lock(lock_);
    if (normalizer_) normalizer_->resume();
    if (converter_) converter_->resume();
}

bool OutputExportSessionBase::isPaused() const {
    if (!paused_) return false;
    // Paused only where something holds: a pass the session runs itself.
    std::lock_guard lock(lock_);
    return normalizer_ != nullptr || converter_ != nullptr;
}

ExportSongIds OutputExportSessionBase::getSongIds() const { return songIds_; }

void OutputExportSessionBase::getCurrentTime(int& hours, int& minutes, float& seconds) const {
    std::lock_guard lock(lock_);
    hours = minutes = 0;
    seconds = 0.0f;
    if (converter_) converter_->getCurrentTime(hours, minutes, seconds);
}

double OutputExportSessionBase::getProgressPercent() const {
    std::lock_guard lock(lock_);
    return converter_ ? converter_->getSongProgress() : 0.0;
}

// levels2 must have room for two floats; without a converter both read -200 and overload reads 0.
void OutputExportSessionBase::getPeakLevels(float* levels2, int& overload) const {
    std::lock_guard lock(lock_);
    levels2[0] = levels2[1] = -200.0f;
    overload = 0;
    if (converter_) converter_->getPeakLevels(levels2, overload);
}

// A converter can exist well before its thread runs, as while gains are being measured, so its
// presence alone is not enough.
bool OutputExportSessionBase::isConverting() const {
    std::lock_guard lock(lock_);
    return converter_ && converter_->isThreadRunning() && !converter_->isFinished();
}

void OutputExportSessionBase::setConverter(std::unique_ptr<CLXConverterThread> converter) {
    // Declared outside the block, so the old converter is destroyed after lock_ is released;
    // songStarted() takes the same lock and could otherwise be left waiting.
    std::unique_ptr<CLXConverterThread> old;
    {
        std::lock_guard lock(lock_);
        old = std::move(converter_);
        converter_ = std::move(converter);
        if (converter_) converter_->setListener(this);
    }
}

// The lock covers only the read; the pointer is good until the next setConverter().
CLXConverterThread* OutputExportSessionBase::converter() const {
    std::lock_guard lock(lock_);
    return converter_.get();
}

std::vector<float> OutputExportSessionBase::getNormalizedGains() const {
    std::lock_guard lock(lock_);
    return normalizedGains_;
}

bool OutputExportSessionBase::hasNormalizedGains() const {
    if (normalizeMode_ == 0 || !succeeded()) return false;
    std::lock_guard lock(lock_);
    // Gains are matched to songs by position, so a list of another length is of no use.
    return !normalizedGains_.empty() && normalizedGains_.size() == songIds_.size();
}

// The gains are copied so that lock_ is free while they are stored. If storing fails they stay and
// can be applied again; after a success a second call does nothing.
void OutputExportSessionBase::applyNormalizedGains() {
    if (!hasNormalizedGains()) return;
    const std::vector<float> gains = getNormalizedGains();
    if (keepNormalizedGains(table_, songIds_, gains)) restoreSavedGains();  // kept once
}

// Writes nothing to the library: dropping the measured gains leaves each row's own gain in force.
void OutputExportSessionBase::restoreSavedGains() {
    std::lock_guard lock(lock_);
    normalizedGains_.clear();
}

// index counts from 0, so the first of 12 songs is shown as "(1 / 12)".
std::string OutputExportSessionBase::songLine(const std::string& title, size_t index) const {
    char count[64];
    std::snprintf(count, sizeof count, " (%zu / %zu)", index + 1, songIds_.size());
    return "\n" + title + count;  // on a line of its own under the message
}

void OutputExportSessionBase::songStarted(int index, const std::string& title) {
    std::string line = songLine(title, static_cast<size_t>(index));
    // Without measured gains the list is empty and this part is left out; a gain of -1.5 adds
    // "[Gain -1.5dB]".
    if (const auto gains = getNormalizedGains(); static_cast<size_t>(index) < gains.size()) {
        char gain[48];
        std::snprintf(gain, sizeof gain, "\n[Gain %2.1fdB]", gains[static_cast<size_t>(index)]);
        line += gain;
    }
    CLXConverterThread* converter = this->converter();
    notifyProgress(converter != nullptr ? converter->getOverallProgress() : 0.0, "Export_ConvertSong", {line});
}

// Splits the songs into found and missing and keeps the ids of those found. With three songs and
// one missing, two ids are kept and the user is asked about the third; a no returns false.
bool OutputExportSessionBase::collectSongs(const char* noSongKey, const char* missingKey, const char* emptyKey,
                                           std::vector<ExportSong>* kept) {
    songIds_.clear();
    LumivexPlaylist* table = nullptr;
    std::vector<ExportSong> songs = findSongs(table);
    table_ = table;
    std::vector<ExportSong> found;
    ExportSongIds missing;
    for (auto& song : songs) {
        if (song.sourceExists) found.push_back(std::move(song));
        else missing.push_back(song.id);
    }
    if (found.empty()) {
        // No song at all is not a list of missing files.
        notifyError(missing.empty() ? emptyKey : noSongKey, missing);
        return false;
    }
    for (const auto& song : found) songIds_.push_back(song.id);
    if (kept != nullptr) *kept = std::move(found);
    return missing.empty() || askConfirmation(missingKey, missing);
}

// Returns false only when cancelled. Without a normalize mode or a table it returns true with no
// gains, and the export goes on without them.
bool OutputExportSessionBase::normalizeBeforeExport(int sampleRate) {
    {
        std::lock_guard lock(lock_);
        normalizedGains_.clear();
    }
    if (normalizeMode_ == 0 || table_ == nullptr) return true;
    stopPlayback();
    NormalizeGainDetectThread* normalizer = nullptr;
    {
        std::lock_guard lock(lock_);
        // Tested under lock_, where the normalizer is also made: a cancel either shows here or
        // finds the normalizer.
        if (cancelled_) return false;
        // Mode 2 asks for one common gain for all measured songs; other modes that get here keep a
        // gain per song.
        normalizer_ = std::make_unique<NormalizeGainDetectThread>(songIds_, table_, sampleRate, dsdFilter_,
                                                                  normalizeMode_ == 2);
        normalizer = normalizer_.get();
        if (paused_) normalizer->pause();
    }
    normalizer->startThread();
    while (!normalizer->isFinished() && !cancelled_) {
        const auto k = static_cast<size_t>(normalizer->getCurrentIndex());
        LumivexPlaylistRecord record;
        // A paused pass reports no progress.
        if (!isPaused() && k < songIds_.size() && table_->selectById(record, songIds_[k]))
            notifyProgress(normalizer->getProgress(), "Export_DetectNormalizeGain", {songLine(record.Title, k)});
        waitFor(200);
    }
    // Waited for without holding lock_, which cancel(), pause() and the getters need in the
    // meantime.
    normalizer->stopThread(30000);
    std::lock_guard lock(lock_);
    // An unmeasured song brings its gain of 0 along, so the list stays as long as songIds_, as
    // hasNormalizedGains() requires.
    if (!cancelled_) normalizedGains_ = normalizer_->getGains();
    normalizer_.reset();
    return !cancelled_;
}

}  // namespace Lumivex
