#include <player/export/NormalizeSession.h>

#include <player/export/NormalizeGainDetectThread.h>

#include <player/library/LibraryTables.h>

#include <cstdio>

namespace Lumivex {

namespace {

constexpr int kPollMs = 100;

}  // namespace

NormalizeSession::NormalizeSession(Host& host, LumivexPlaylist* table, uint64_t rowId)
    : juce::Thread("Normalize"), host_(host), table_(table), rowId_(rowId) {}

NormalizeSession::~NormalizeSession() {
    cancel();
    stopThread(30000);
    std::lock_guard lock(lock_);
    detector_.reset();
}

int NormalizeSession::measuringRate(double deviceRate, uint32_t songRate) {
    const int rate = static_cast<int>(deviceRate);
    if (rate > 0) return rate;
    return songRate > 0 ? static_cast<int>(songRate) : 44100;
}

bool NormalizeSession::start() {
    setRunning();
    notifyStarting();
    startThread();
    return true;
}

void NormalizeSession::cancel() {
    cancelled_ = true;
    paused_ = false;  // a cancel ends a pause, so the session can finish
    {
        std::lock_guard lock(lock_);
        if (detector_) detector_->cancel();
    }
    notify();
}

void NormalizeSession::pause() {
    if (cancelled_) return;
    paused_ = true;
    std::lock_guard lock(lock_);
    if (detector_) detector_->pause();
}

void NormalizeSession::resume() {
    paused_ = false;
    {
        std::lock_guard lock(lock_);
        if (detector_) detector_->resume();
    }
    notify();
}

void NormalizeSession::getPeakLevels(float* levels2, int& overload) const {
    levels2[0] = levels2[1] = -200.0f;
    overload = 0;
}

bool NormalizeSession::isDetectionFinished() const {
    std::lock_guard lock(lock_);
    return detector_ && detector_->isFinished();
}

void NormalizeSession::run() {
    LumivexPlaylistRecord record;
    if (table_ == nullptr || !table_->selectById(record, rowId_)) {
        notifyFinished(true);
        return;
    }
    bool aborted = true;
    if (detect(record.Title, record.SampleRate)) {
        // The one write of the session: the undo step, on the message thread
        // like every other edit of the library.
        const float gain = detectedGain_.load();
        bool made = false;
        runOnMessageThread([&] { made = !cancelled_ && host_.applyNormalizedGain(table_, rowId_, gain); });
        gainApplied_ = made;
        aborted = !made;
    }
    notifyFinished(aborted);
}

bool NormalizeSession::detect(const std::string& title, uint32_t songRate) {
    gainDetected_ = false;
    host_.stopPlayback();
    const int rate = measuringRate(host_.deviceSampleRate(), songRate);
    NormalizeGainDetectThread* detector = nullptr;
    {
        std::lock_guard lock(lock_);
        if (cancelled_) return false;
        detector_ = std::make_unique<NormalizeGainDetectThread>(std::vector<uint64_t>{rowId_}, table_, rate, 0, false);
        detector = detector_.get();
        if (paused_) detector->pause();
    }
    detector->startThread();
    char count[32];
    std::snprintf(count, sizeof count, " (%d / %d)", 1, 1);
    const std::string line = "\n" + title + count;  // on a line of its own under the message
    for (;;) {
        // A paused session neither reports nor finishes, even once the
        // measurement has ended; a cancel ends the pause.
        if (detector->isFinished() && !paused_) break;
        if (!detector->isFinished() && !paused_ && !cancelled_)
            notifyProgress(detector->getProgress(), "Export_DetectNormalizeGain", {line});
        wait(kPollMs);
    }
    detector->stopThread(30000);
    if (cancelled_) return false;
    // A song whose sources could not be read has no gain: its own stays.
    if (detector->getMeasured().empty() || !detector->getMeasured()[0]) return false;
    detectedGain_ = detector->getGains()[0];
    gainDetected_ = true;
    return true;
}

}  // namespace Lumivex
