/*
 * Measures a normalizing gain for each song of a list on a thread of its own. gains_ and measured_
 * run parallel to songIds_; a song that cannot be read keeps gain 0 and an unset flag, and the
 * pass goes on with the next. The detector is a local of run(), lent to getProgress() and cancel()
 * through detector_ under detectorLock_. Gains are final only once finished_ is set, since a
 * common gain replaces them at the end.
 */
#include <player/export/NormalizeGainDetectThread.h>

#include <player/audiofile/songedit/CSongRead.h>
#include <player/library/LibraryTables.h>
#include <player/library/jobs/TrackInfo.h>
#include <shared/dsp/normalise/CNormalizeGainDetect.h>

#include <algorithm>

namespace Lumivex {

// gains_ and measured_ take their size from the member, as the parameter has been moved from;
// songIds_ must therefore be declared ahead of them.
NormalizeGainDetectThread::NormalizeGainDetectThread(std::vector<uint64_t> songIds, LumivexPlaylist* table,
                                                     int sampleRate, int dsdFilter, bool commonGain)
    : juce::Thread("Normalize"),
      songIds_(std::move(songIds)),
      table_(table),
      sampleRate_(sampleRate),
      dsdFilter_(dsdFilter),
      commonGain_(commonGain),
      gains_(songIds_.size(), 0.0f),
      measured_(songIds_.size(), false) {}

NormalizeGainDetectThread::~NormalizeGainDetectThread() {
    cancel();
    stopThread(10000);
}

float NormalizeGainDetectThread::getProgress() const {
    std::lock_guard lock(detectorLock_);
    return detector_ != nullptr ? detector_->GetProgress() : 0.0f;
}

// The flag is set before the lock is taken, so a detector is either found here or sees the flag
// when run() publishes it.
void NormalizeGainDetectThread::cancel() {
    cancelled_ = true;
    signalThreadShouldExit();
    notify();
    std::lock_guard lock(detectorLock_);
    if (detector_ != nullptr) detector_->Cancel();
}

void NormalizeGainDetectThread::resume() {
    paused_ = false;
    notify();
}

void NormalizeGainDetectThread::run() {
    for (size_t k = 0; k < songIds_.size() && !cancelled_ && !threadShouldExit(); ++k) {
        while (paused_ && !cancelled_ && !threadShouldExit()) wait(100);
        if (cancelled_ || threadShouldExit()) break;
        current_ = static_cast<int>(k);
        LumivexPlaylistRecord record;
        if (table_ == nullptr || !table_->selectById(record, songIds_[k])) continue;
        TrackInfo info;
        info.loadFromRecord(record);
        CSongRead reader;
        if (!info.readFromSong(reader)) continue;
        // Declared after reader and so destroyed before it, as it is given the reader's address.
        CNormalizeGainDetect detect;
        // A song of unknown rate is measured at 44.1 kHz.
        const uint32_t rate = sampleRate_ > 0 ? static_cast<uint32_t>(sampleRate_)
                                              : (record.SampleRate > 0 ? record.SampleRate : 44100u);
        if (!detect.SetSource(&reader, rate)) continue;
        // The row's own settings go into the chain, so the level is measured with its balance,
        // fades and phase applied.
        if (::CAudioFileConverterBase* converter = detect.GetConverter()) {
            CDynamicControl& chain = converter->GetControl();
            chain.SetPan(record.Balance);
            chain.SetDcCut(record.DCCut);
            chain.SetFade(record.FadeInType, record.FadeInTime, record.FadeOutType, record.FadeOutTime);
            chain.SetPhonoEqType(record.PhonoEQType);
            chain.SetInvert(record.InvertPhase);
        }
        if (auto* pcm = dynamic_cast<::CAudioFileConverterPcmOutput*>(detect.GetConverter()))
            pcm->SetFilterType(dsdFilter_);
        {
            std::lock_guard lock(detectorLock_);
            detector_ = &detect;
            if (cancelled_) detect.Cancel();
        }
        const float gain = detect.Detect();
        {
            // Withdrawn before detect goes out of scope, or getProgress() could reach a destroyed
            // object.
            std::lock_guard lock(detectorLock_);
            detector_ = nullptr;
        }
        if (cancelled_) break;
        gains_[k] = gain;
        measured_[k] = true;
    }
    // The lowest measured gain goes to every measured song, which keeps their levels relative to
    // each other: 3.0 and -1.5 dB both become -1.5, while an unmeasured song stays at 0.
    if (commonGain_ && !cancelled_) {
        bool any = false;
        float smallest = 0.0f;
        for (size_t k = 0; k < gains_.size(); ++k)
            if (measured_[k]) {
                smallest = any ? std::min(smallest, gains_[k]) : gains_[k];
                any = true;
            }
        for (size_t k = 0; k < gains_.size(); ++k)
            if (measured_[k]) gains_[k] = smallest;
    }
    // Set after a cancel too, because the sessions poll it to end their wait.
    finished_ = true;
}

}  // namespace Lumivex
