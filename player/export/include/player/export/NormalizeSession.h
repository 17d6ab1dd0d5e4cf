#pragma once
// Normalising the current song: its normalise gain is measured on a thread of
// its own, and the song's Gain is then set to it as one undoable step. The
// library is written only by that step, on the message thread: a cancelled
// or failed measurement leaves the song as it was and adds no step.
#include <player/export/ExportSession.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class LumivexPlaylist;

namespace Lumivex {

class NormalizeGainDetectThread;

class NormalizeSession : public ExportSession, private juce::Thread {
public:
    // What the session needs of the program around it.
    class Host {
    public:
        virtual ~Host() = default;
        // Playback stops before the song is measured.
        virtual void stopPlayback() {}
        // The open audio device's rate in Hz; 0 without one.
        virtual double deviceSampleRate() { return 0.0; }
        // On the message thread: one undoable step, named by the localised
        // "Action_Normalize", that sets the song's Gain. True when it was made.
        virtual bool applyNormalizedGain(LumivexPlaylist* table, uint64_t rowId, float gainDb) = 0;
    };

    NormalizeSession(Host& host, LumivexPlaylist* table, uint64_t rowId);
    ~NormalizeSession() override;

    const char* getTitleKey() const override { return kNormalizeTitle; }
    bool runChecks() override { return true; }  // nothing to check
    bool start() override;
    void cancel() override;
    void pause() override;
    void resume() override;
    bool isPaused() const override { return paused_.load(); }
    ExportSongIds getSongIds() const override { return {rowId_}; }
    void getPeakLevels(float* levels2, int& overload) const override;
    // The song's Gain was set to the measured gain.
    bool succeeded() const override { return gainApplied_.load(); }

    // The measured gain once detected; whether the measurement has ended
    // (it may have ended while the session is held by a pause).
    bool hasDetectedGain() const { return gainDetected_.load(); }
    float getDetectedGain() const { return detectedGain_.load(); }
    bool isDetectionFinished() const;
    // The rate the song is measured at: the device's, else the song's, else 44100 Hz.
    static int measuringRate(double deviceRate, uint32_t songRate);

private:
    void run() override;
    bool detect(const std::string& title, uint32_t songRate);

    Host& host_;
    LumivexPlaylist* table_;
    uint64_t rowId_;
    mutable std::mutex lock_;  // the detection thread pointer
    std::unique_ptr<NormalizeGainDetectThread> detector_;
    std::atomic<bool> cancelled_{false}, paused_{false}, gainDetected_{false}, gainApplied_{false};
    std::atomic<float> detectedGain_{0.0f};
};

}  // namespace Lumivex
