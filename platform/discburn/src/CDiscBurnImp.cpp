/*
 * Opens one drive at a time and carries each erase or write from its checks to its result. A job
 * is checked and prepared on the caller's thread, then startJob hands it to run, which blanks the
 * disc or calls the writer's RunWrite. The kit's progress comes back through OnKitEvent, which
 * turns it into a phase and a percentage. Job, phase, progress and result are atomics and the
 * error text has a lock, so callers can poll them. Preparation must be finished before startJob,
 * and run clears job_ last, so a caller that sees the burner idle finds the result in place.
 */
#include <platform/discburn/CDiscBurnImp.h>

#include <platform/discburn/CdTextPacks.h>

#include <algorithm>

namespace Lumivex {

const std::vector<uint32_t> kCdWriteSpeeds = {176,  353,  387,  528,  706,  1056, 1400, 1760, 2112,
                                              2800, 3250, 4224, 5632, 6336, 7040, 7744, 8448, 9152};
const std::vector<uint32_t> kDvdWriteSpeeds = {1385, 2770, 3324, 4155, 5540, 6925, 8310, 11080, 16620, 22160, 24930, 27700};

CDiscBurnImpKit::CDiscBurnImpKit(std::shared_ptr<DiscDriveKitFactory> factory) : factory_(std::move(factory)) {
    RescanDrives();
}

CDiscBurnImpKit::~CDiscBurnImpKit() {
    // The join comes first because CloseDrive does nothing while a job runs. The writers also join
    // in their own destructors, since their RunWrite and the data it reads are gone by the time
    // this one runs.
    joinThread();
    CloseDrive();
}

void CDiscBurnImpKit::joinThread() {
    if (!thread_.joinable()) return;
    // A thread cannot join itself, so on the burner thread it is detached instead.
    if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();
        return;
    }
    // A finished job needs no cancel, but its thread must still be joined: destroying a joinable
    // std::thread ends the program.
    if (IsBusy()) Cancel();
    thread_.join();
}

std::vector<DiscDriveRecord> CDiscBurnImpKit::GetDrives() const { return drives_; }

void CDiscBurnImpKit::RescanDrives() {
    drives_.clear();
    if (!factory_) return;
    for (const auto& path : factory_->drivePaths()) {
        // The open drive is described again without being opened twice.
        if (drive_ && driveIndex_ >= 0 && GetDrivePath() == path) {
            DiscDriveRecord r = drive_->describe();
            r.drivePath = path;
            drives_.push_back(r);
            continue;
        }
        // This kit lives for one round of the loop, so the drive is opened just long enough to be
        // described.
        auto kit = factory_->open(path);
        if (!kit) continue;  // a drive that cannot be opened is left out
        DiscDriveRecord r = kit->describe();
        r.drivePath = path;
        drives_.push_back(r);
    }
}

std::string CDiscBurnImpKit::GetDrivePath() const {
    if (!drive_ || driveIndex_ < 0) return {};
    return openPath_;
}

int CDiscBurnImpKit::SelectDrive(int index) {
    // Choosing the open drive again only reads the disc anew. An empty tray is no failure here, so
    // the result is 0 either way.
    if (index == driveIndex_ && drive_) {
        RefreshDiscInfo();
        return 0;
    }
    if (IsBusy()) return refuse("The burner is busy.");
    // The old drive is closed before the index is checked, so a failed selection leaves no drive
    // open. SelectDrive(-1) therefore acts as a close that returns 1.
    CloseDrive();
    if (index < 0 || index >= static_cast<int>(drives_.size()) || !factory_) return 1;
    auto kit = factory_->open(drives_[static_cast<size_t>(index)].drivePath);
    if (!kit || !kit->setWriteSpeed(0xFFFF)) return 1;
    drive_ = std::move(kit);
    openPath_ = drives_[static_cast<size_t>(index)].drivePath;
    RefreshDiscInfo();
    driveIndex_ = index;
    return 0;
}

void CDiscBurnImpKit::CloseDrive() {
    if (IsBusy()) return;  // a running job keeps its drive
    joinThread();
    drive_.reset();
    resetDiscState();
    driveIndex_ = -1;
    openPath_.clear();
}

void CDiscBurnImpKit::resetDiscState() {
    discType_ = DiscType::kNone;
    discErasable_ = discBlank_ = false;
    writeSpeeds_.clear();
}

KitWriteModes CDiscBurnImpKit::probeWriteModes() { return drive_ ? drive_->probeWriteModes() : KitWriteModes{}; }

// Session-at-once and disc-at-once PQ do not count: a drive with both and track-at-once but no raw
// mode still gives true. That matches WriteAudioCd, which picks track-at-once for such a drive.
bool CDiscBurnImpKit::IsTrackAtOnceOnly() {
    if (!drive_) return false;
    const auto m = probeWriteModes();
    return !m.discAtOnceRaw && m.trackAtOnce;
}

int CDiscBurnImpKit::RefreshDiscInfo() {
    // Old values are dropped first, so a failed query cannot leave the previous disc's data
    // behind.
    resetDiscState();
    if (!drive_) return 1;
    KitDiscInfo info;
    if (!drive_->discInfo(info)) return 1;
    discType_ = info.type;
    discErasable_ = info.erasable;
    bool blank = false;
    if (!drive_->isDiscBlank(blank)) return 1;
    discBlank_ = blank;
    // The ranges rely on the order of the type codes: 1 to 3 use the CD table and 4 to 14 the DVD
    // table, double-density CDs included. Blu-ray and HD DVD types get an empty list.
    if (discType_ >= DiscType::kCdRom && discType_ <= DiscType::kCdRw) buildWriteSpeedList(kCdWriteSpeeds);
    else if (discType_ >= DiscType::kDvdRom && discType_ <= DiscType::kDvdRDl) buildWriteSpeedList(kDvdWriteSpeeds);
    return 0;
}

// Sets each speed up to the maximum and keeps what the drive then reports, not the table's value.
// If 353 and 387 both read back as 353, the list gets one entry. The drive is left at the last
// speed it accepted, so a speed chosen before RefreshDiscInfo has to be set again after it.
void CDiscBurnImpKit::buildWriteSpeedList(const std::vector<uint32_t>& table) {
    uint32_t current = 0, max = 0;
    if (!drive_ || !drive_->getSpeeds(current, max) || max == 0) return;
    for (uint32_t speed : table) {
        if (max < speed || !drive_->setWriteSpeed(speed)) continue;
        if (!drive_->getSpeeds(current, max)) continue;
        if (current != 0 && std::find(writeSpeeds_.begin(), writeSpeeds_.end(), current) == writeSpeeds_.end())
            writeSpeeds_.push_back(current);
    }
    std::sort(writeSpeeds_.begin(), writeSpeeds_.end());
}

int64_t CDiscBurnImpKit::GetDiscFreeSpace(int audio) {
    int64_t bytes = 0;
    // Only the value 1 selects audio sectors. A failed query gives 0, the same as a full disc.
    return drive_ && drive_->freeSpace(audio == 1, bytes) ? bytes : 0;
}

int64_t CDiscBurnImpKit::GetDiscUsedSpace(int) {
    int64_t bytes = 0;
    return drive_ && drive_->usedSpace(bytes) ? bytes : 0;
}

int CDiscBurnImpKit::SetWriteSpeed(uint32_t kbps) {
    if (!drive_) return 1;
    return drive_->setWriteSpeed(kbps) ? 0 : 1;
}

// Gives milliseconds, or 0 when no estimate is possible. At 1760 KB/s a quick CD-RW erase is
// 40960000 / 1760 = 23272 ms. A full one adds the disc's size in KB: 734003200 bytes are 716800
// KB, so (716800000 + 40960000) / 1760 = 430545 ms.
uint64_t CDiscBurnImpKit::estimateEraseTime(bool quick) {
    uint32_t current = 0, max = 0;
    if (!drive_ || !drive_->getSpeeds(current, max) || current == 0) return 0;
    const uint64_t speed = current;
    const auto space = [this] {
        return static_cast<uint64_t>(GetDiscUsedSpace(0)) + static_cast<uint64_t>(GetDiscFreeSpace(0));
    };
    switch (discType_) {
    case DiscType::kCdRw:
        return quick ? 40960ull * 1000 / speed : (space() / 1024 * 1000 + 40960000ull) / speed;
    case DiscType::kDvdRam:
    case DiscType::kDvdRw:
    case DiscType::kDvdPlusRw:
    case DiscType::kDdCdRw:
        return quick ? 716800ull * 1000 / speed : (space() / 1024 * 1000 + 716800000ull) / speed;
    // Blu-ray uses one fixed amount, whatever the disc's size and the kind of erase.
    case DiscType::kBdR:
    case DiscType::kBdRe: return 153600000ull / speed;
    default: return 0;
    }
}

int CDiscBurnImpKit::EraseDisc(bool quick) {
    if (IsBusy()) return refuse("The burner is busy.");
    if (RefreshDiscInfo() != 0) return refuse("The disc drive is empty.");
    if (!discErasable_) return refuse("This disc cannot be erased.");
    // The refresh above may have left the drive at a speed from the table. The maximum is set
    // before the estimate because estimateEraseTime divides by the current speed.
    drive_->setWriteSpeed(0xFFFF);
    eraseEstimateMs_ = static_cast<int64_t>(estimateEraseTime(quick));
    eraseStart_ = std::chrono::steady_clock::now();
    cancelRequested_ = false;  // a cancel of an earlier job does not stop this one
    startJob(quick ? kJobQuickErase : kJobFullErase);
    return 0;
}

// The progress comes from the clock, not the drive: 5818 ms of an estimated 23272 give 25. It
// stays at 100 when the erase takes longer, and it is also 100 after a failed erase, so success
// must be read from GetLastResult.
float CDiscBurnImpKit::GetEraseProgress() const {
    const int64_t estimate = eraseEstimateMs_.load();
    if (estimate <= 0 || job_.load() == kJobNone) return job_.load() == kJobNone && estimate > 0 ? 100.0f : 0.0f;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - eraseStart_).count();
    return std::clamp(static_cast<float>(elapsed) * 100.0f / static_cast<float>(estimate), 0.0f, 100.0f);
}

void CDiscBurnImpKit::Cancel() {
    // The flag is set before the drive is told, so when the kit's call returns early the job
    // already sees a cancel and reports it as one.
    cancelRequested_ = true;
    if (drive_) drive_->cancel();
}

void CDiscBurnImpKit::EjectDisc() {
    if (IsBusy()) return;  // the tray stays shut while a job writes
    resetDiscState();
    if (drive_) drive_->eject();
}

int CDiscBurnImpKit::refuse(const std::string& reason) {
    setErrorText(reason);
    // While a job runs the result belongs to that job, so a refusal then changes only the error
    // text.
    if (!IsBusy()) lastResult_ = 1;
    return 1;
}

void CDiscBurnImpKit::setErrorText(const std::string& text) {
    std::lock_guard<std::mutex> lock(errorLock_);
    errorText_ = text;
}

std::string CDiscBurnImpKit::GetErrorText() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return errorText_;
}

void CDiscBurnImpKit::startJob(int job) {
    if (thread_.joinable()) thread_.join();  // the previous job has ended (IsBusy was false)
    setErrorText({});
    // The kit keeps its own cancel mark, which would stop the new job at once. A cancel that
    // arrives just before this line is not lost, because cancelRequested_ stays set and run checks
    // it first.
    if (drive_) drive_->clearCancel();
    // Set before the thread exists: run reads it first, and IsBusy must already be true when the
    // caller returns.
    job_ = job;
    thread_ = std::thread([this] { run(); });
}

void CDiscBurnImpKit::run() {
    const int job = job_.load();
    int result = 1;
    if (cancelRequested_) {
        // A cancel that came while the job was being started.
        setErrorText(job == kJobWrite ? "The write was cancelled." : "The erase was cancelled.");
    } else if (job == kJobQuickErase || job == kJobFullErase) {
        result = drive_->blank(job == kJobQuickErase) ? 0 : 1;
        if (result != 0) setErrorText(cancelRequested_ ? "The erase was cancelled." : "The disc could not be erased.");
    } else {
        result = RunWrite();
    }
    lastResult_ = result;
    writeMode_ = 0;
    writePhase_ = WritePhase::kIdle;
    // This must stay last. Once job_ and writeMode_ are both 0 a caller may read the result, close
    // the drive or start another job.
    job_ = kJobNone;
}

int CDiscBurnImpKit::OnKitEvent(int reason, int64_t total, int64_t current) {
    if (reason == kKitProgressWrite) {
        // True while another step as long as the last one would still end short of the total. With
        // a total of 100, going from 70 to 80 gives 90 and is still writing; going from 80 to 90
        // gives 100 and counts as the end.
        const bool stillWriting = 2 * current - lastPosition_ < total;
        if (isAudioWrite()) {
            float fraction = 1.0f;
            if (stillWriting) {
                writePhase_ = WritePhase::kWriteTracks;
                fraction = total == 0 ? 0.0f : static_cast<float>(current) / static_cast<float>(total);
            } else if (writeMode_.load() != 4) {
                writePhase_ = WritePhase::kCloseSession;
            }
            if (!cancelRequested_)
                writeProgress_ = std::clamp((progressScale_ * fraction + progressBase_) * 100.0f, 0.0f, 100.0f);
        } else if (stillWriting) {
            writePhase_ = WritePhase::kWriteTracks;
            writeProgress_ = total == 0 ? 0.0f : static_cast<float>(current * 100 / total);
        } else {
            writePhase_ = WritePhase::kCloseSession;
            writeProgress_ = 100.0f;
        }
        lastPosition_ = current;
    } else if (reason == kKitProgressVerify) {
        writePhase_ = WritePhase::kVerify;
    }
    return reason;
}

// ---- audio CD ----

int CDiscBurnImpAudioCD::WriteAudioCd(const AudioCdDiscInfo& disc) {
    if (IsBusy()) return refuse("The burner is busy.");
    writeProgress_ = 0.0f;
    progressBase_ = 0.0f;
    progressScale_ = 1.0f;
    // Cleared this early so that a cancel during the preparation below is still seen before the
    // job starts.
    cancelRequested_ = false;
    if (!drive()) return refuse("No drive is open.");
    if (disc.tracks.empty() || disc.tracks.size() > 99) return refuse("An audio CD holds 1 to 99 tracks.");
    const auto modes = probeWriteModes();
    int mode = 0;
    // The order is the preference. A drive with track-at-once and PQ but no raw mode gets mode 4,
    // and so no CD-Text.
    if (modes.discAtOnceRaw) mode = 1;
    else if (modes.trackAtOnce) mode = 4;
    else if (modes.discAtOncePq) mode = 2;
    else if (modes.sessionAtOnce) mode = 3;
    if (mode == 0) return refuse("The drive cannot write audio CDs.");
    disc_ = disc;
    cdText_.clear();
    if (mode == 1 || mode == 2) {
        // The caller hands single bytes and leaves out the texts they cannot hold.
        std::vector<std::string> titles{disc.albumTitle}, performers{disc.albumPerformer};
        for (const auto& t : disc.tracks) {
            titles.push_back(t.title);
            performers.push_back(t.performer);
        }
        for (const auto& pack : buildCdTextPacks(titles, performers)) cdText_.insert(cdText_.end(), pack.begin(), pack.end());
    }
    if (cancelRequested_) {
        // A cancel that came while the write was prepared: nothing starts.
        writeMode_ = 0;
        return refuse("The write was cancelled.");
    }
    // Set after the last refusal, because writeMode_ alone makes IsBusy true and refuse would then
    // leave the last result unchanged.
    writeMode_ = mode;
    writePhase_ = WritePhase::kOpenSession;
    startJob(kJobWrite);
    return 0;
}

int CDiscBurnImpAudioCD::RunWrite() {
    writePhase_ = WritePhase::kIdle;
    lastPosition_ = 0;
    DiscDriveKit* kit = drive();
    const KitProgress progress = [this](int reason, int64_t total, int64_t current) { OnKitEvent(reason, total, current); };
    const int mode = writeMode_.load();
    if (mode == 1 || mode == 2 || mode == 3) {
        const bool ok = kit->writeAudioDiscAtOnce(disc_, mode == 3 ? std::vector<uint8_t>{} : cdText_, progress);
        if (!ok) setErrorText(cancelRequested_ ? "The write was cancelled." : "The disc could not be written.");
        return ok && !cancelRequested_ ? 0 : 1;
    }
    int64_t total = 0;
    for (const auto& t : disc_.tracks) total += t.frames;
    // Keeps the divisions below from dividing by zero when the tracks have no frames.
    if (total < 2) total = 1;
    int64_t done = 0;
    for (const auto& t : disc_.tracks) {
        if (cancelRequested_) break;
        // Maps the track's own 0 to 1 onto its share of the disc. With tracks of 300 and 100
        // frames the second has base 0.75 and scale 0.25, so halfway through it the progress is
        // 87.5.
        progressBase_ = static_cast<float>(done) / static_cast<float>(total);
        progressScale_ = static_cast<float>(t.frames) / static_cast<float>(total);
        if (!kit->writeAudioTrack(t, progress)) {
            setErrorText(cancelRequested_ ? "The write was cancelled." : "The disc could not be written.");
            return 1;
        }
        done += t.frames;
    }
    if (cancelRequested_) {
        // A disc left without its session closed is no finished CD.
        setErrorText("The write was cancelled.");
        return 1;
    }
    writePhase_ = WritePhase::kCloseSession;
    writeProgress_ = 100.0f;
    if (!kit->closeSession()) {
        setErrorText("The disc could not be closed.");
        return 1;
    }
    return 0;
}

// ---- data disc ----

int CDiscBurnImpDataDisc::WriteDataDisc(const CUdfFileList& files) {
    if (IsBusy()) return refuse("The burner is busy.");
    writeProgress_ = 0.0f;
    cancelRequested_ = false;
    if (!drive()) return refuse("No drive is open.");
    if (!probeWriteModes().trackAtOnce) return refuse("The drive cannot write data discs.");
    if (files.GetPaths().empty()) return refuse("There is nothing to write.");
    files_ = files;
    if (cancelRequested_) return refuse("The write was cancelled.");
    // For a data disc the value only marks the burner as busy; run sets it back to 0.
    writeMode_ = 1;
    writePhase_ = WritePhase::kOpenSession;
    startJob(kJobWrite);
    return 0;
}

void CDiscBurnImpDataDisc::ReleaseWriteResources() {
    // A running write reads files_ on the burner thread, so the list is kept until the job has
    // ended.
    if (!IsBusy()) files_ = CUdfFileList();
}

int CDiscBurnImpDataDisc::RunWrite() {
    writePhase_ = WritePhase::kIdle;
    lastPosition_ = 0;
    const KitProgress progress = [this](int reason, int64_t total, int64_t current) { OnKitEvent(reason, total, current); };
    const bool ok = drive()->writeDataDisc(files_, progress);
    if (!ok) setErrorText(cancelRequested_ ? "The write was cancelled." : "The disc could not be written.");
    if (ok && !cancelRequested_) writePhase_ = WritePhase::kCloseSession;
    return ok && !cancelRequested_ ? 0 : 1;
}

}  // namespace Lumivex
