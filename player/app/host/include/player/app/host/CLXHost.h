#pragma once
// The one object through which the application plays, pauses, seeks and
// follows the device: it owns the transports, keeps exactly one of them
// current and hands it the device's callbacks, keeps the player statuses in
// named parameters, and runs a 50 ms timer for the time display, the level
// meters, the ends of songs and the one-second switch of the device's rate.
//
// Everything but processAudio and the transport events runs on the message
// thread. The transport lock guards the current transport and every call on it.

#include <player/app/host/HostDevice.h>
#include <player/app/host/SongCatalogue.h>

#include <player/app/params/LXParameterManager.h>
#include <player/engine/transport/CAudioFileTransport.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLXPreferences;

namespace Lumivex {

class CLXHost : public HostDevice::Listener,
                public HostDevice::Processor,
                public CAudioFileTransportListener {
public:
    // The transports the host owns; the recorders and input monitors may be
    // absent (then recording and monitoring do nothing).
    struct Transports {
        std::unique_ptr<CAudioFilePlayer> pcmPlayer, dsdPlayer;
        std::unique_ptr<CAudioFileTransport> pcmRecorder, dsdRecorder, pcmMonitor, dsdMonitor;
    };
    // Runs a job on the message thread (posted, never inline from another thread).
    using Post = std::function<void(std::function<void()>)>;

    static constexpr int kTimerIntervalMs = 50;
    static constexpr int kRateChangeTicks = 20;  // one second of timer ticks
    static constexpr double kLevelFloorDb = -200.0;

    CLXHost(HostDevice& device, SongCatalogue& catalogue, LXParameterManager& registry, Transports transports,
            Post post);
    ~CLXHost() override;
    CLXHost(const CLXHost&) = delete;
    CLXHost& operator=(const CLXHost&) = delete;

    // ---- statuses and the current song ----
    int getPlayerStatus() const;
    int getPlayerSpeedStatus() const;
    int getFromToPlayStatus() const;
    int getRecorderStatus() const;
    void setPlayerStatus(int status);
    void setPlayerSpeedStatus(int speed);
    void setFromToPlayStatus(int mode);
    void setRecorderStatus(int status);
    void stop();
    // While an export, normalise or burn session runs (mode 1) the player is
    // stopped, its song closed and play and pause are refused; leaving it
    // (mode 0) opens the song again and pauses there.
    void setExportMode(int mode);
    int getExportMode() const { return exportMode_.load(); }
    bool setCurrentSong(int playlist, int64_t key, bool reshuffle);
    bool changeSong(bool forward, bool skip, int steps);
    bool nextSong(bool skip) { return changeSong(true, skip, 0); }
    bool previousSong(bool skip) { return changeSong(false, skip, 0); }
    bool openCurrentSong();
    // The current song was edited: its sound settings, marks and ReplayGain
    // go to the current player at once, and the host keeps the new record.
    // A record of another song changes nothing.
    void refreshCurrentSong(const SongRecord& record);
    void applySongSoundSettings(const SongRecord& record);
    void applySongMarkers(const SongRecord& record);
    bool needsSampleRateChange();
    double chooseDeviceSampleRate(double rate) const;
    void setSynchronizeSampleRate(bool on);
    void setIdealAudioDeviceSampleRate(double rate);
    int64_t getCurrentSongKey() const { return currentSongKey_; }
    int getCurrentPlaylist() const { return currentPlaylist_; }

    // ---- play order, seeking, displays ----
    void seekRelative(bool clampOnly, double steps);
    void seekToFraction(double fraction);
    // The current transport to seconds into the song.
    void locate(double seconds);
    void setTimeBarValue(int kind, double value);
    void setSeekHeld(bool held);
    double getPendingSeek() const { return pendingSeek_; }
    bool goToNextMark();
    bool goToPreviousMark();
    void rewindClick();
    void forwardClick();
    void goToSongStart();
    void setPlayerMode(int mode);
    int getPlayerMode() const { return playerMode_; }
    void setRepeat(bool on);
    bool getRepeat() const { return repeat_; }
    void applyRepeatModeToPlayers();
    void rebuildPlayOrder();
    // The song list's order of a playlist changed; only the current
    // playlist's order matters. reshuffle: its songs changed (not a sort or a move).
    void shownOrderChanged(int playlist, bool reshuffle);
    void shufflePlayOrder();
    const std::vector<int64_t>& getPlayOrder() const { return playOrder_; }
    const std::vector<int64_t>& getShuffleOrder() const { return shuffleOrder_; }
    void getTimeDisplay(int& hours, int& minutes, double& seconds);
    double getProgress();

    // ---- transports and the device ----
    CAudioFileTransport* getCurrentTransport() const;
    CAudioFilePlayer* getCurrentPlayer() const;
    double getCurrentPosition() const;
    // No from/to play, and the position lies strictly inside the current song.
    bool canDivideAtCurrentPosition() const;
    // No from/to play, and the current song has a mark strictly inside it.
    bool hasInnerMarks() const;
    // A recorder is armed or recording.
    bool isTransportBusy() const;
    bool isInputMonitoring() const;
    bool waitForTransportReady();
    void closeCurrentSong(bool wait);
    void setVolume(double db);
    double getVolume() const;
    bool isAudioReady() const noexcept { return audioReady_; }
    bool isRateChangePending() const noexcept { return rateChangePending_; }

    // ---- settings ----
    void restoreSettings(CLXPreferences& preferences);
    void saveSettings(CLXPreferences& preferences);
    void saveRecentPlaylistKey(CLXPreferences& preferences);
    int getPeakHoldMs() const { return peakHoldMs_; }
    int getClipHoldMs() const { return clipHoldMs_; }
    void setPeakHoldMs(int milliseconds) { peakHoldMs_ = milliseconds; }
    void setClipHoldMs(int milliseconds) { clipHoldMs_ = milliseconds; }
    bool getSynchronizeSampleRate() const { return synchronizeSampleRate_; }
    bool getAutoUpdate() const { return autoUpdate_; }
    void setAutoUpdate(bool on) { autoUpdate_ = on; }
    double getIdealAudioDeviceSampleRate() const { return idealSampleRate_; }
    double getWantedSampleRate() const { return wantedSampleRate_; }
    // The open song's rate; 0 without one.
    double getCurrentSongSampleRate() const;
    // The current song's record as the host last read it.
    const std::optional<SongRecord>& getCurrentSongRecord() const { return trackInfo_; }
    // Both players convert with their high-quality filters from now on.
    void setHighQuality(bool on);
    bool getHighQuality() const { return highQuality_; }
    // The rate and buffer size kept for the 2-channel DAC (true) or the multichannel device.
    void rememberDriverSettings(bool twoChannelDac, int rateHz, int bufferSize);
    // Where the 50 ms timer hands the meter levels (dB) and the clip state
    // (0 none, 1 over 0 dB, 2 overload); without one the host publishes the
    // clip state itself.
    using LevelSink = std::function<void(double left, double right, int clip)>;
    void setLevelSink(LevelSink sink) { levelSink_ = std::move(sink); }

    // The peak level held for the meters: up at once, down by 3 dB (1.5 dB
    // from -6 dB up) per tick, to the floor below -50 dB.
    static void decayPeakLevel(double& held, double level);
    // The 50 ms tick (the application's timer calls it; tests call it directly).
    void timerCallback();

    // HostDevice::Listener
    void audioDeviceChanged() override;
    void audioDeviceStopped() override {}
    void audioDeviceFailed() override { stop(); }
    // HostDevice::Processor
    void processAudio(const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                      int frames) override;
    // CAudioFileTransportListener (transport threads or the audio callback)
    void transportFinished(CAudioFileTransport&) override;
    void transportFailed(CAudioFileTransport&) override;

private:
    CAudioFilePlayer* playerForDeviceMode() const;
    CAudioFileTransport* recorderForDeviceMode() const;
    CAudioFileTransport* monitorForDeviceMode() const;
    bool isPlayer(const CAudioFileTransport* t) const;
    bool isDsdMode() const;
    const std::vector<int64_t>& orderInUse() const { return playerMode_ == 2 ? shuffleOrder_ : playOrder_; }
    void applyTransportMotion();
    void applyReplayGain();
    void updateLevelMeters();
    void resetLevelMeters();
    void publishTime();
    double songLength() const;
    void updateEnableStates();
    void setInt(LXParameter* p, int value);
    int getInt(const LXParameter* p) const;
    LXParameter* find(std::string_view name) const;

    HostDevice& device_;
    SongCatalogue& catalogue_;
    LXParameterManager& registry_;
    Transports transports_;
    Post post_;

    LXParameter* playerStatus_;
    LXParameter* recorderStatus_;
    LXParameter* speedStatus_;
    LXParameter* fromToStatus_;

    mutable std::recursive_mutex transportLock_;
    std::atomic<CAudioFileTransport*> currentTransport_{nullptr};
    std::atomic<bool> audioReady_{true};

    std::vector<int64_t> playOrder_, shuffleOrder_;
    std::unique_ptr<CAudioPlayerInput> songReader_;
    std::optional<SongRecord> trackInfo_;
    int currentPlaylist_ = -1;
    int64_t currentSongKey_ = 0;
    int64_t currentSongLocator_ = 0;
    double peakLevels_[2] = {kLevelFloorDb, kLevelFloorDb};

    int playerMode_ = 1;
    bool repeat_ = false;
    bool synchronizeSampleRate_ = false;
    int peakHoldMs_ = 0, clipHoldMs_ = 0;
    bool rateChangePending_ = false;
    std::atomic<int> exportMode_{0};
    int rateChangeCountdown_ = 0;
    double idealSampleRate_ = 0.0;
    double wantedSampleRate_ = 44100.0;
    int timeBarMode_ = 0;
    double pendingSeek_ = 0.0;
    double dragFraction_ = 0.0;
    double lastProgress_ = 0.0;
    bool seekHeld_ = false;
    bool autoUpdate_ = true;
    bool connectedTDDAC3R_ = false, connectedQoI_ = false;
    int tddac3rSampleRate_ = 5644800, tddac3rBufferSize_ = 65536;
    int qoiSampleRate_ = 11289600, qoiBufferSize_ = 65536;
    double inputLevel_ = 0.35;
    bool highQuality_ = false;
    LevelSink levelSink_;
};

// The host's time display as the browser shows it: "HH:MM:SS.mmm".
std::string formatTimeText(int hours, int minutes, double seconds);

}  // namespace Lumivex
