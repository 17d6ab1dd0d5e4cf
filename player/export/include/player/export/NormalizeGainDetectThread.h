#pragma once
// Measures the normalise gain of library songs, one after another: the gain
// that brings each song's highest sample, after its own sound settings and
// the export's rate conversion, to -0.25 dBFS. Nothing is written anywhere:
// the gains stay with the caller.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CNormalizeGainDetect;
class LumivexPlaylist;

namespace Lumivex {

class NormalizeGainDetectThread : public juce::Thread {
public:
    // commonGain: every measured song gets the smallest measured gain.
    NormalizeGainDetectThread(std::vector<uint64_t> songIds, LumivexPlaylist* table, int sampleRate, int dsdFilter,
                              bool commonGain);
    ~NormalizeGainDetectThread() override;

    void run() override;
    bool isFinished() const { return finished_.load(); }
    // The song being measured (0-based) and its progress (0 to 100).
    int getCurrentIndex() const { return current_.load(); }
    float getProgress() const;
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // A paused thread starts no further song until resumed; the song being
    // measured runs to its end (the detector has no pause of its own).
    void pause() { paused_ = true; }
    void resume();
    bool isPaused() const { return paused_.load(); }
    // One gain (dB) per song once finished; 0.0 for songs that could not be
    // measured, which also never enter the common gain.
    const std::vector<float>& getGains() const { return gains_; }
    const std::vector<bool>& getMeasured() const { return measured_; }

private:
    std::vector<uint64_t> songIds_;
    LumivexPlaylist* table_;
    int sampleRate_;
    int dsdFilter_;
    bool commonGain_;
    std::vector<float> gains_;
    std::vector<bool> measured_;
    mutable std::mutex detectorLock_;
    CNormalizeGainDetect* detector_ = nullptr;  // the one measuring now
    std::atomic<int> current_{0};
    std::atomic<bool> finished_{false}, cancelled_{false}, paused_{false};
};

}  // namespace Lumivex
