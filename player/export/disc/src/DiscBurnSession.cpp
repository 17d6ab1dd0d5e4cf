/*
 * Runs the burning and the erasing of a disc as export sessions. A burn has two stages: runChecks
 * opens the drive, gathers the songs, asks the user what needs confirming and makes the image
 * folder; start then leaves the rest to a worker thread. That thread waits for a blank disc,
 * measures gains, converts the songs to files and writes them, again for each further disc the
 * user asks for. It works from the burner, image folder and byte count the checks have set, so the
 * checks must pass first. An erase has no thread here: a timer polls the drive until it is idle.
 */
#include <player/export/disc/DiscBurnSession.h>

#include <player/engine/converters/FileConverters.h>
#include <player/export/FileExportSession.h>
#include <player/app/support/DiskHelpers.h>
#include <player/ui/TextHelpers.h>
#include <platform/files/SafeFiles.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace Lumivex {

namespace {

constexpr const char* kDiscNotFound = "DiscBurn_DiscNotFound";
constexpr const char* kUsedErasable = "DiscBurn_UsedErasableDisc";
constexpr int kMostImageFolderNumbers = 999;


// Compares whole path elements, not characters: "/media/cdrom/a.wav" is not inside "/media/cd",
// though the text begins the same. Both paths are made canonical first, so links and ".." do not
// hide a match.
bool liesInside(const std::string& root, const std::string& path) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec), p = fs::weakly_canonical(path, ec);
    auto ri = r.begin(), pi = p.begin();
    // A root written with a final slash ends in an empty element, which has no partner in the
    // path; the loop stops there instead of calling it a difference.
    for (; ri != r.end() && !ri->empty(); ++ri, ++pi)
        if (pi == p.end() || *ri != *pi) return false;
    return true;
}

}  // namespace

// ---- songs from the library ----

std::vector<DiscSong> LibraryDiscSongSource::collect() {
    std::vector<DiscSong> songs;
    table_ = readExportSongs(songs_, source_, songs);
    return songs;
}

// ---- the burn ----

DiscBurnSession::DiscBurnSession(CAudioDiscBurnProxy& burners, DiscSongSource& songs, DiscTempFileMaker& maker,
                                 DiscBurnOptions options)
    : OutputExportSessionBase(options.normalizeMode, options.dsdFilter),
      burners_(burners),
      songs_(songs),
      maker_(maker),
      options_(std::move(options)) {
    freeSpace_ = [](const std::string& folder) { return static_cast<int64_t>(getDiskFreeBytes(folder)); };
}

// The thread uses this object's members, so it is cancelled and joined before they go; destroying
// a joinable std::thread would end the program. After a finished run imageFolder_ is empty and the
// cleanup below is skipped.
DiscBurnSession::~DiscBurnSession() {
    cancel();
    if (thread_.joinable()) thread_.join();
    // Checks that passed but a session that never started: nothing stays behind.
    if (!imageFolder_.empty()) {
        // The burner's files must go first, since a folder that still holds them is not removed.
        if (burner_) burner_->Clear();
        (void)removeDirectory(imageFolder_);  // only when left empty
    }
}

// Leaves behind what start() and the thread need: burner_, driveRecord_, needReplaceDisc_,
// requiredBytes_ and imageFolder_. The order matters: the songs on the disc are looked for once
// the drive is open, and the folder is made last, so most refusals leave nothing on disk.
bool DiscBurnSession::runChecks() {
    // 1-2. The drive, opened by the burner of the disc type.
    if (options_.drive < 0) {
        notifyError("DiscBurn_CannotOpenDrive");
        return false;
    }
    // The type is set before the burner is fetched, because the proxy hands out the burner of its
    // current type.
    burners_.setDiscType(options_.format == 0 ? CAudioDiscBurnProxy::kAudioCd : CAudioDiscBurnProxy::kDsdDisc);
    burner_ = burners_.getDiscBurn();
    const auto drives = burner_->GetImp().GetDrives();
    // An index past the list leaves driveRecord_ as it was; SelectDrive below then decides whether
    // the drive can be opened.
    if (options_.drive < static_cast<int>(drives.size())) {
        driveRecord_ = drives[static_cast<size_t>(options_.drive)];
        if (options_.format == 1 && !driveRecord_.writesDvdR) {
            notifyError("DiscBurn_DriveCannotBurnDSDDisc");
            return false;
        }
    }
    if (burner_->SelectDrive(options_.drive) != 0) {
        notifyError("DiscBurn_CannotOpenDrive");
        return false;
    }
    // 3-4. The songs.
    std::vector<DiscSong> found;
    if (!collectSongs("DiscBurn_NoSongToExport", "DiscBurn_FileNotFound", "DiscBurn_PlaylistEmpty", &found))
        return false;
    // An audio CD can hold 99 tracks at most; the same limit is applied to DSD discs.
    if (found.size() > 99) {
        notifyError("DiscBurn_TooManyTracks");
        return false;
    }
    // 5. Songs on the disc in the drive itself.
    needReplaceDisc_ = false;
    // Songs stored on the disc in the burning drive have to be read before that disc can make room
    // for a blank one. With needReplaceDisc_ set, run() skips its first wait for a blank disc,
    // converts the songs and only then ejects.
    const std::string drivePath = burner_->GetImp().GetDrivePath();
    if (!drivePath.empty()) {
        ExportSongIds onDisc;
        for (const auto& s : found) {
            // A song counts when its picture or any one of its source files is on the disc, and
            // its id is listed once however many of them are.
            bool inside = !s.picturePath.empty() && liesInside(drivePath, s.picturePath);
            for (const auto& p : s.sourcePaths) inside = inside || liesInside(drivePath, p);
            if (inside) onDisc.push_back(s.id);
        }
        if (!onDisc.empty()) {
            needReplaceDisc_ = true;
            if (!askConfirmation("DiscBurn_NeedToReplaceDisc", onDisc)) return false;
        }
    }
    // 6. The temporary folder.
    std::error_code ec;
    if (options_.temporaryFolder.empty() || !fs::is_directory(options_.temporaryFolder, ec)) {
        notifyError("DiscBurn_CannotCreateTempDir");
        return false;
    }
    // 7. Sizes.
    const bool audioCd = options_.format == 0;
    const int64_t rate = getOutputSampleRate();
    // Two channels, 8 bits to the byte: an audio CD at 44100 Hz needs 44100 * 16 * 2 / 8 = 176400
    // bytes a second, a DSD disc at 2822400 Hz needs 2822400 * 1 * 2 / 8 = 705600.
    const int64_t bytesPerSecond = rate * (audioCd ? 16 : 1) * 2 / 8;
    float gap = options_.gapSeconds;
    // Where the drive may not keep the gap settings, at least 2 seconds are counted for each song.
    // Only this estimate is raised; the converter is still given the gap from the options.
    if (audioCd && burner_->GetImp().GapSettingsMayFail()) gap = std::max(gap, 2.0f);
    requiredBytes_ = 0;
    ExportSongIds shortSongs, bigSongs;
    for (const auto& s : found) {
        // The song's whole seconds and one more, counted 8 to the second.
        int64_t bytes = CAudioFileConverterBase::EstimateOutputBytes(
            static_cast<int32_t>(rate), 0, (static_cast<int64_t>(s.totalSeconds) + 1) * 8, 8, 2, audioCd ? 16 : 1);
        if (audioCd) {
            // A track on an audio CD lasts at least 4 seconds, so a shorter song is counted as 4
            // seconds (705600 bytes at 44100 Hz) and listed for the question about added silence.
            if (s.totalSeconds < 4) {
                shortSongs.push_back(s.id);
                bytes = bytesPerSecond * 4;
            }
            bytes += static_cast<int64_t>(gap * static_cast<float>(bytesPerSecond));
        } else {
            bytes += s.pictureBytes;
        }
        // The limit is 2^32 bytes, and a song of exactly that size still passes. At 705600 bytes a
        // second it is reached after about 101 minutes.
        if (bytes > 4294967296LL) bigSongs.push_back(s.id);
        requiredBytes_ += bytes;
    }
    // Ten million bytes are kept free beyond the estimate, and the message names the sum of both,
    // so the user sees the figure that was really tested.
    if (freeSpace_(options_.temporaryFolder) < requiredBytes_ + 10000000) {
        notifyError("DiscBurn_DiskFull", {}, {formatByteSize(requiredBytes_ + 10000000, false).toStdString()});
        return false;
    }
    if (!bigSongs.empty()) {
        notifyError("DiscBurn_Over4GB", bigSongs);
        return false;
    }
    if (audioCd && !shortSongs.empty() && !askConfirmation("DiscBurn_SilenceAppended", shortSongs)) return false;
    // 8. The image folder and the disc's start.
    if (!createImageFolder() || burner_->SetWorkFolder(imageFolder_) != 0 ||
        burner_->BeginDisc(options_.albumTitle, options_.albumArtist, static_cast<uint32_t>(rate), audioCd ? 16 : 1,
                           2) != 0) {
        // Three steps share this message. If the folder was made but a later step failed,
        // imageFolder_ stays set and the destructor removes the folder.
        notifyError("DiscBurn_CannotCreateTempDir");
        return false;
    }
    return true;
}

// Names are the prefix and the local time as 14 digits, then the same with "_0", "_1" and so on.
// With a limit of 999 the loop makes 1000 tries: the plain name and "_0" to "_998".
bool DiscBurnSession::createImageFolder() {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    const std::string first = std::string(kDiscImageFolderPrefix) + stamp;
    std::string name = first;
    // Cleared before the search, so a failed one leaves no name of a folder that this session did
    // not create.
    imageFolder_.clear();
    // A name is taken by creating it; the search ends at an error other
    // than "exists" and after a bounded number of tries (the checks then
    // say the temporary folder cannot be used).
    fs::path folder;
    for (int n = 0;; ++n) {
        if (n > kMostImageFolderNumbers) return false;
        folder = fs::path(options_.temporaryFolder) / name;
        // Mode 0700 gives access to the owner alone.
        if (::mkdir(folder.c_str(), 0700) == 0) break;
        if (errno != EEXIST) return false;
        name = first + "_" + std::to_string(n);
    }
    imageFolder_ = folder.string();
    return true;
}

// Call it after runChecks has returned true. The thread stays joinable after its work is done
// until the destructor joins it, so a session can be started only once.
bool DiscBurnSession::start() {
    if (!burner_ || thread_.joinable()) return false;
    burner_->SetRequestedWriteSpeed(options_.writeSpeedKbps);
    // Flags, state and the starting notice come before the thread is created, so run() cannot
    // report progress ahead of them.
    cancelled_ = false;
    abortBurn_ = false;
    setRunning();
    notifyStarting();
    thread_ = std::thread([this] { run(); });
    return true;
}

// The songs are collected before the table is asked for, because the library source learns its
// table while collecting.
std::vector<ExportSong> DiscBurnSession::findSongs(LumivexPlaylist*& table) {
    std::vector<ExportSong> songs = songs_.collect();
    table = songs_.table();
    return songs;
}

bool DiscBurnSession::keepNormalizedGains(LumivexPlaylist* table, const ExportSongIds& songs,
                                          const std::vector<float>& gainsDb) {
    return songs_.applyNormalizedGains(table, songs, gainsDb);
}

void DiscBurnSession::onCancel() {
    abortBurn_ = true;
    // Stops a write that is already going. For a cancel that lands just before Burn(), abortBurn_
    // stays set and burnOnce sends it again. After the end the burner is left alone, as its drive
    // has been given up.
    if (burner_ && !ended_) burner_->GetImp().Cancel();
}

// Decides whether the disc now in the drive can take this burn. On false, discKey_ holds the
// message key and discArguments_ its values; on true, discKey_ is null. The lock is held
// throughout, so all answers belong to the same refresh.
bool DiscBurnSession::checkDisc() {
    std::lock_guard lock(burner_->GetLock());
    burner_->RefreshDiscInfo();
    discArguments_.clear();
    const int type = burner_->GetDiscType();
    // -1 is an empty drive and -2 one in transition; both count as no disc yet.
    if (type == -1 || type == -2) {
        discKey_ = kDiscNotFound;
        return false;
    }
    if (!burner_->IsDiscBlank()) {
        // A used disc that can be erased has a key of its own, because waitForDisc leaves it in
        // the drive while it ejects other unsuitable discs.
        discKey_ = burner_->GetImp().IsDiscErasable() ? kUsedErasable : "DiscBurn_UsedDisc";
        return false;
    }
    const auto accepted = burner_->GetAcceptedDiscTypes();
    if (std::find(accepted.begin(), accepted.end(), type) == accepted.end()) {
        discKey_ = options_.format == 1 ? "DiscBurn_UnsuitableForDSDDisc" : "DiscBurn_UnsuitableForAudioCD";
        return false;
    }
    if (!driveRecord_.writesDiscType(type)) {
        discKey_ = "DiscBurn_DriveCannotBurnThisTypeOfDisc";
        return false;
    }
    // Free space exactly equal to the estimate is refused too.
    if (burner_->GetDiscFreeSpace() <= requiredBytes_) {
        discKey_ = "DiscBurn_OverDiscSize";
        discArguments_ = {formatByteSize(requiredBytes_, true).toStdString()};
        return false;
    }
    discKey_ = nullptr;
    return true;
}

// Polls until checkDisc accepts a disc or the user cancels; only the cancel returns false. The
// keys are compared by address, which works because each one is a fixed literal, and a message is
// sent only when the key changes.
bool DiscBurnSession::waitForDisc() {
    const char* reported = nullptr;
    while (!cancelled_) {
        if (checkDisc()) return true;
        if (discKey_ != reported) {
            notifyProgress(0.0, discKey_ == kDiscNotFound ? "DiscBurn_WaitForBlankDisc" : discKey_, discArguments_);
            reported = discKey_;
        }
        {
            std::lock_guard lock(burner_->GetLock());
            if (burner_->GetDiscType() != -1 && discKey_ != kUsedErasable) {
                burner_->GetImp().EjectDisc();
                // After the eject the next poll finds an empty drive. Marking that state as
                // already reported keeps the reason for the eject on show instead of replacing it
                // at once with the request for a blank disc.
                reported = kDiscNotFound;
            }
        }
        // The wait is outside the lock, so other users of the burner get their turn between polls.
        waitFor(pollMs_);
    }
    return false;
}

// Returns true only when every track file is complete and nothing was cancelled. DSD discs are
// converted without a gap, whatever the options say.
bool DiscBurnSession::createTempFiles() {
    converting_ = true;
    const bool started = maker_.start(songIds_, *burner_, getOutputSampleRate(),
                                      options_.format == 0 ? options_.gapSeconds : 0.0f, options_.usePregap);
    if (!started) {
        converting_ = false;
        notifyError("DiscBurn_CannotCreateTempFile", songIds_);
        return false;
    }
    // The cancel is passed to the maker once, but the loop goes on until the maker has finished,
    // so no file is still being written when run() clears the image.
    bool cancelSent = false;
    while (!maker_.isFinished()) {
        progress_ = maker_.getOverallProgress();
        notifyProgress(progress_, "DiscBurn_CreateTemp");
        if (cancelled_ && !cancelSent) {
            maker_.cancel();
            cancelSent = true;
        }
        waitFor(50);
        if (cancelled_ && !cancelSent) {
            maker_.cancel();
            cancelSent = true;
        }
    }
    converting_ = false;
    const auto failed = maker_.getFailedSongs();
    if (!failed.empty()) {
        const auto missing = maker_.getMissingSources();
        ExportSongIds others;
        // Failed songs are split by cause. With 3, 7 and 9 failed and the source of 7 missing, one
        // message names 7 and another names 3 and 9.
        for (uint64_t id : failed)
            if (std::find(missing.begin(), missing.end(), id) == missing.end()) others.push_back(id);
        if (!missing.empty()) notifyError(FileExportSession::kSourceMissingKey, missing);
        // Asked before the image is cleared, which frees its room again.
        if (!others.empty() && platform::files::fileSystemFull(imageFolder_))
            notifyError("DiscBurn_DiskFull", others, {formatByteSize(requiredBytes_ + 10000000, false).toStdString()});
        else if (!others.empty())
            notifyError("DiscBurn_CannotCreateTempFile", others);
        return false;
    }
    // The last track's file is finished only now: a folder that filled while
    // it was written is said here, as for any other track, and no disc is
    // burnt (or ejected) for it.
    if (!cancelled_ && burner_->FinishTracks() != 0) {
        // Earlier files were closed when the next track began, so the song named here is the last.
        // back() needs a song to return, hence the empty list when there are none.
        const ExportSongIds last{songIds_.empty() ? ExportSongIds{} : ExportSongIds{songIds_.back()}};
        if (platform::files::fileSystemFull(imageFolder_))
            notifyError("DiscBurn_DiskFull", last, {formatByteSize(requiredBytes_ + 10000000, false).toStdString()});
        else
            notifyError("DiscBurn_CannotCreateTempFile", last);
        return false;
    }
    // Clipped samples and damaged songs are reported but do not stop the burn.
    if (const uint64_t clipped = maker_.getClippedSamples(); clipped > 0 && !cancelled_)
        notifyError(FileExportSession::kClippedKey, {}, {std::to_string(clipped)});
    if (const auto damaged = maker_.getDamagedSongs(); !damaged.empty() && !cancelled_)
        notifyError(FileExportSession::kDamagedKey, damaged);
    return !cancelled_;
}

// With Normalize on, every song is measured at the disc's rate first and
// burnt at its measured gain; the library's rows stay as they are.
bool DiscBurnSession::measureGains() {
    // Old gains are dropped first, so a measurement that stops early leaves none in the maker.
    maker_.setNormalizedGains({});
    if (!normalizeBeforeExport(getOutputSampleRate())) return false;
    maker_.setNormalizedGains(getNormalizedGains());
    return true;
}

// The return value only tells whether the user cancelled. A write that was refused or failed also
// returns true; its outcome is read through succeeded().
bool DiscBurnSession::burnOnce() {
    progress_ = 0.0;
    burnRefused_ = burner_->Burn() != 0;
    // A write that could not start is never waited for: it shows as a failure.
    double cancelling = 0.0;
    while (!burnRefused_ && burner_->GetImp().IsBusy()) {
        const char* key = nullptr;
        switch (burner_->GetImp().GetWritePhase()) {
        case WritePhase::kOpenSession: key = "DiscBurn_OpenSession"; break;
        case WritePhase::kWriteTracks: key = "DiscBurn_WriteTracks"; break;
        case WritePhase::kCloseSession: key = "DiscBurn_CloseSession"; break;
        case WritePhase::kVerify: key = "DiscBurn_Verify"; break;
        default: break;
        }
        double value = burner_->GetImp().GetWriteProgress();
        // Once cancelled, the bar shows its own count in place of the drive's progress: 0.08 a
        // poll, so 1250 polls to reach 100, where it stays.
        if (cancelled_) {
            key = "DiscBurn_Cancelling";
            cancelling = std::min(100.0, cancelling + 0.08);
            value = cancelling;
        }
        // exchange reads and clears the flag in one step, so each request reaches the drive once
        // from here.
        if (abortBurn_.exchange(false)) burner_->GetImp().Cancel();
        progress_ = value;
        notifyProgress(value, key);
        waitFor(pollMs_);
    }
    {
        std::lock_guard lock(burner_->GetLock());
        // The disc comes out after a success, a failure or a cancel alike.
        if (burner_->GetDiscType() != -1) burner_->GetImp().EjectDisc();
    }
    return !cancelled_;
}

bool DiscBurnSession::succeeded() const {
    if (ended_) return endedSucceeded_;
    return burner_ && !burnRefused_ && burner_->GetImp().GetLastResult() == 0;
}

std::string DiscBurnSession::getFailureText() const {
    if (ended_) return endedFailureText_;
    return burner_ ? burner_->GetImp().GetErrorText() : std::string();
}

// The body of the worker thread. The do block runs once; a break leaves for the common cleanup
// with aborted still true.
void DiscBurnSession::run() {
    bool aborted = true;
    do {
        if (!needReplaceDisc_ && !waitForDisc()) break;
        notifyStarted();
        if (!measureGains() || !createTempFiles()) break;
        // All songs have been read by now, so the disc that held them can leave the drive.
        if (needReplaceDisc_) {
            std::lock_guard lock(burner_->GetLock());
            burner_->GetImp().EjectDisc();
        }
        bool stopped = false;
        // Each turn writes one disc from the same track files; nothing is converted again for a
        // further copy.
        for (;;) {
            if (!waitForDisc() || !burnOnce()) {
                stopped = true;
                break;
            }
            // The disc is written: asking for another one leaves nothing half done.
            setWorkDone(true);
            if (!askAnotherDisc()) break;
            setWorkDone(false);
        }
        aborted = stopped;
    } while (false);
    burner_->Clear();
    burner_->CloseDrive();
    (void)removeDirectory(imageFolder_);  // empty by now
    imageFolder_.clear();
    // Both results are taken while ended_ is still false, since the two getters ask the burner
    // only then. Once it is true they return these stored values, so later use of the burner
    // cannot change them. The finish is announced last, with everything in place.
    endedSucceeded_ = succeeded();
    endedFailureText_ = getFailureText();
    ended_ = true;
    notifyFinished(aborted);
}

// ---- the erase ----

DiscEraseSession::DiscEraseSession(CAudioDiscBurnBase& burner, DiscBurnOptions options)
    : burner_(burner), options_(std::move(options)) {}

DiscEraseSession::~DiscEraseSession() { stopTimer(); }

// Returns null when the disc can be erased, otherwise the message key. A blank disc passes as long
// as it is erasable.
const char* DiscEraseSession::checkDisc(CAudioDiscBurnBase& burner) {
    std::lock_guard lock(burner.GetLock());
    burner.RefreshDiscInfo();
    const int type = burner.GetDiscType();
    if (type == -1 || type == -2) return kDiscNotFound;
    if (!burner.GetImp().IsDiscErasable()) return "DiscErase_NotErasableDisc";
    return nullptr;
}

bool DiscEraseSession::runChecks() {
    if (const char* key = checkDisc(burner_)) {
        notifyError(key);
        return false;
    }
    return true;
}

// An erase that the burner refuses is not reported here: start() still returns true, and the first
// timer tick ends the session with succeeded() false.
bool DiscEraseSession::start() {
    setRunning();
    notifyStarting();
    burner_.SetRequestedWriteSpeed(options_.writeSpeedKbps);
    eraseStarted_ = burner_.EraseDisc(options_.eraseMode == 0) == 0;
    startTimer(100);
    return true;
}

void DiscEraseSession::timerCallback() {
    if (eraseStarted_ && burner_.GetImp().IsBusy()) {
        progress_ = burner_.GetImp().GetEraseProgress();
        notifyProgress(progress_, "DiscErase_Erase");
        return;
    }
    // Stopped before the notice, so no later tick can report the finish twice. The false means not
    // aborted; it says nothing about success.
    stopTimer();
    progress_ = 100.0;
    notifyFinished(false);
}

// eraseStarted_ is tested first, because without a started erase the last result could belong to
// an earlier job.
bool DiscEraseSession::succeeded() const { return eraseStarted_ && burner_.GetImp().GetLastResult() == 0; }

std::string DiscEraseSession::getFailureText() const { return burner_.GetImp().GetErrorText(); }

}  // namespace Lumivex
