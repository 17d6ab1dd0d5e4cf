/*
 * Connects the export code to the current disc burner. BurnerDiscDrives answers questions about
 * drives and discs by fetching the burner from its owner on each call, since a change of disc type
 * replaces it. ConverterDiscTempFileMaker runs a converter thread whose output goes into the
 * burner as tracks, and reports that thread's progress and results. Its lock_ guards the thread
 * and the settings for the next run.
 */
#include <player/export/disc/BurnerLinks.h>

#include <player/export/FileExportSession.h>

#include <shared/audiofile/MetadataTag.h>

#include <juce_core/juce_core.h>

namespace Lumivex {

// Copies the drive data while the burner's lock is held, so the caller's list does not depend on
// the burner afterwards.
std::vector<DiscDriveInfo> BurnerDiscDrives::drives() {
    CAudioDiscBurnBase* burner = burners_.getDiscBurn();
    std::lock_guard lock(burner->GetLock());
    std::vector<DiscDriveInfo> list;
    for (const auto& d : burner->GetImp().GetDrives())
        list.push_back({d.drivePath, d.vendor, d.product, d.writesCdR, d.writesDvdR});
    return list;
}

bool BurnerDiscDrives::selectDrive(int position) {
    CAudioDiscBurnBase* burner = burners_.getDiscBurn();
    // A negative position means no drive: the current one is closed, and false says that none is
    // selected.
    if (position < 0) {
        burner->CloseDrive();
        return false;
    }
    return burner->SelectDrive(position) == 0;
}

int BurnerDiscDrives::discType() {
    CAudioDiscBurnBase* burner = burners_.getDiscBurn();
    std::lock_guard lock(burner->GetLock());
    // A running job owns the drive: its last known state stands.
    if (!burner->GetImp().IsBusy()) burner->RefreshDiscInfo();
    return burner->GetDiscType();
}

std::vector<int> BurnerDiscDrives::writeSpeeds() {
    CAudioDiscBurnBase* burner = burners_.getDiscBurn();
    std::lock_guard lock(burner->GetLock());
    const auto speeds = burner->GetImp().GetWriteSpeeds();
    return {speeds.begin(), speeds.end()};
}

void BurnerDiscDrives::setRequestedWriteSpeed(int kilobytesPerSecond) {
    // Negative speeds become 0, which ApplyWriteSpeed passes to the drive without fitting it to
    // the speed list.
    burners_.getDiscBurn()->SetRequestedWriteSpeed(static_cast<uint32_t>(std::max(0, kilobytesPerSecond)));
}

bool BurnerDiscDrives::gapSettingsMayFail() {
    CAudioDiscBurnBase* burner = burners_.getDiscBurn();
    std::lock_guard lock(burner->GetLock());
    return burner->GetImp().GapSettingsMayFail();
}

void BurnerDiscDrives::rescanDrives() {
    CAudioDiscBurnBase* burner = burners_.getDiscBurn();
    std::lock_guard lock(burner->GetLock());
    burner->GetImp().RescanDrives();
}

ConverterDiscTempFileMaker::ConverterDiscTempFileMaker(ExportSongSource& songs, int source, ConverterSettings base)
    : songs_(songs), source_(source), base_(std::move(base)) {}

// Takes effect at the next start, which copies base_; a running conversion keeps its own settings.
void ConverterDiscTempFileMaker::setSource(int source, ConverterSettings base) {
    std::lock_guard lock(lock_);
    source_ = source;
    base_ = std::move(base);
}

ConverterDiscTempFileMaker::~ConverterDiscTempFileMaker() {
    std::lock_guard lock(lock_);
    thread_.reset();  // cancels and waits for a conversion still running
}

// Starts a conversion and returns at once; false means that one is still running or that the
// source gave no song table. The thread writes to the burner by reference, so the burner must
// outlive the thread and its type must not be switched meanwhile.
bool ConverterDiscTempFileMaker::start(const std::vector<uint64_t>& songIds, CAudioDiscBurnBase& burner,
                                       int sampleRate, float gapSeconds, bool usePregap) {
    std::lock_guard lock(lock_);
    if (thread_ && !thread_->isFinished()) return false;
    // The finished thread holds the results of the last run, so failed songs and clipped samples
    // can be read only until this point.
    thread_.reset();
    std::vector<uint64_t> unused;
    ConverterSettings settings = base_;
    settings.songTable = songs_.collect(source_, unused);
    if (settings.songTable == nullptr) return false;
    settings.songIds = songIds;
    settings.sampleRate = sampleRate;
    settings.normalizedGains = gains_;
    settings.trackWriter = &burner;
    // Songs run into each other only on a disc without gaps whose writer joins them.
    settings.trackWriterJoins = gapSeconds <= 0.0f && burner.CanJoinTracks();
    // The last song keeps its gap as a pre-gap: no silence follows the disc's end.
    settings.beginTrack = [&burner, gapSeconds, usePregap](const std::string& title, bool joinPrevious,
                                                            bool isLast) -> MetadataTag* {
        const juce::String text = juce::String::fromUTF8(title.c_str());
        const std::u16string wide(reinterpret_cast<const char16_t*>(text.toUTF16().getAddress()));
        // Starting a track also finishes the one before it, joined or padded according to
        // joinPrevious. A refused track is reported to the converter as null; otherwise it gets
        // the tags of the track just opened.
        if (burner.BeginTrack(wide, joinPrevious, usePregap || isLast, gapSeconds, 0.0f) != 0) return nullptr;
        return burner.GetMetadata();
    };
    thread_ = std::make_unique<CLXConverterThread>(std::move(settings));
    thread_->startThread();
    return true;
}

bool ConverterDiscTempFileMaker::isFinished() const {
    std::lock_guard lock(lock_);
    // Also true before the first start, when there is no thread.
    return !thread_ || thread_->isFinished();
}

double ConverterDiscTempFileMaker::getOverallProgress() const {
    std::lock_guard lock(lock_);
    if (!thread_) return 0.0;
    // The thread's figure is brought up to date on request, so polling this method is what moves
    // the progress.
    thread_->updateProgress();
    return thread_->getOverallProgress();
}

std::vector<uint64_t> ConverterDiscTempFileMaker::getFailedSongs() const {
    std::lock_guard lock(lock_);
    return thread_ ? thread_->getFailedSongs() : std::vector<uint64_t>{};
}

std::vector<uint64_t> ConverterDiscTempFileMaker::getMissingSources() const {
    std::lock_guard lock(lock_);
    return thread_ ? thread_->getMissingSources() : std::vector<uint64_t>{};
}

void ConverterDiscTempFileMaker::setNormalizedGains(std::vector<float> gains) {
    // Stored for the next start, so the gains have to be set before it.
    std::lock_guard lock(lock_);
    gains_ = std::move(gains);
}

uint64_t ConverterDiscTempFileMaker::getClippedSamples() const {
    std::lock_guard lock(lock_);
    return thread_ ? thread_->getClippedSamples() : 0;
}

std::vector<uint64_t> ConverterDiscTempFileMaker::getDamagedSongs() const {
    std::lock_guard lock(lock_);
    return thread_ ? thread_->getDamagedSongs() : std::vector<uint64_t>{};
}

void ConverterDiscTempFileMaker::cancel() {
    std::lock_guard lock(lock_);
    // The thread object stays, which keeps its results readable after a cancel.
    if (thread_) thread_->cancel();
}

}  // namespace Lumivex
